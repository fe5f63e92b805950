// Encoding and decoding of the two messages a session sends every tick: a
// 64-node snapshot (with body state, about 3.6 KB) and a client's 10-tick
// input. The anchor encodes the same snapshot one push_back per byte, the
// plain way of writing such an encoder; the ratio is printed.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdio>
#include <cstring>

#include "vexmora_net/wire.hpp"
#include "vx_bench/ratios.hpp"

namespace {

using namespace vexmora_net;
using W = WireMessage;

// Every node has a velocity and a grounded flag, and ids 1 to 64 fit one varint byte, so a node
// takes 1 + 24 + 16 + 13 + 2 = 56 bytes as push_back_snapshot() writes it, and all 64 take 3584.
WireMessage snapshot() {
  W::Snapshot s{3, 123456, false, {}, {}, {}};
  for (std::uint64_t i = 0; i < 64; ++i) {
    const double x = static_cast<double>(i);
    // The last value sets what the flag says, not whether it is there: odd i gives a present
    // false, which still costs its byte.
    s.transforms.push_back({i + 1, {x * 1.5, 2.0, -x}, {0.0f, 0.38f, 0.0f, 0.92f},
                            std::array<float, 3>{0.5f, 0.0f, -1.0f}, i % 2 == 0});
  }
  return {std::move(s)};
}

WireMessage input() {
  W::Input m;
  for (std::uint64_t t = 0; t < 10; ++t) {
    NetInputTick tick;
    tick.tick = 5000 + t;
    tick.input = {0b1011, 0b1, 0, {0.25f, -1.0f}, {{0.7f, -0.7f}}, std::array<float, 2>{120.5f, 64.25f}};
    m.ticks.push_back(tick);
  }
  m.ack = 4990;
  return {std::move(m)};
}

void BM_EncodeSnapshot(benchmark::State& state) {
  // Built before the loop so that only encoding is timed; the byte count comes from one more
  // encode after it.
  const WireMessage m = snapshot();
  for (auto _ : state) benchmark::DoNotOptimize(encode_wire_message(m));
  state.counters["bytes"] = static_cast<double>(encode_wire_message(m).size());
}
BENCHMARK(BM_EncodeSnapshot);

void BM_DecodeSnapshot(benchmark::State& state) {
  const auto bytes = encode_wire_message(snapshot());
  for (auto _ : state) benchmark::DoNotOptimize(decode_wire_message(bytes));
}
BENCHMARK(BM_DecodeSnapshot);

void BM_EncodeInput(benchmark::State& state) {
  const WireMessage m = input();
  for (auto _ : state) benchmark::DoNotOptimize(encode_wire_message(m));
}
BENCHMARK(BM_EncodeInput);

void BM_DecodeInput(benchmark::State& state) {
  const auto bytes = encode_wire_message(input());
  for (auto _ : state) benchmark::DoNotOptimize(decode_wire_message(bytes));
}
BENCHMARK(BM_DecodeInput);

// ---- anchor: the same snapshot bytes, one push_back per byte ----------------

void push_varint(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}
// Copies the value's bytes in the machine's own order, so the output is little-endian on a
// little-endian machine. T must be trivially copyable.
template <class T>
void push_le(std::vector<std::uint8_t>& out, T value) {
  std::uint8_t b[sizeof value];
  std::memcpy(b, &value, sizeof value);
  for (std::uint8_t x : b) out.push_back(x);
}

std::vector<std::uint8_t> push_back_snapshot(const W::Snapshot& s) {
  std::vector<std::uint8_t> out;
  out.push_back(8);
  out.push_back(s.epoch);
  push_varint(out, s.tick);
  out.push_back(s.full);
  push_varint(out, s.transforms.size());
  for (const auto& t : s.transforms) {
    push_varint(out, t.net_id);
    for (double p : t.position) push_le(out, p);
    for (float q : t.rotation) push_le(out, q);
    // An optional field is a presence byte, then the value only if there is one.
    out.push_back(t.velocity.has_value());
    if (t.velocity)
      for (float v : *t.velocity) push_le(out, v);
    out.push_back(t.grounded.has_value());
    if (t.grounded) out.push_back(*t.grounded);
  }
  // Fixed zeros, not read from s: the match holds for snapshot(), which leaves the members after
  // transforms empty.
  out.push_back(0);
  out.push_back(0);
  return out;
}

void BM_EncodeSnapshotPushBackAnchor(benchmark::State& state) {
  const WireMessage m = snapshot();
  const auto& s = std::get<W::Snapshot>(m.kind);
  // Compared once, outside the timing: a ratio between encoders that write different bytes would
  // mean nothing, so a change to the wire format has to be repeated in push_back_snapshot().
  if (push_back_snapshot(s) != encode_wire_message(m)) {
    state.SkipWithError("the anchor does not write the same bytes");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(push_back_snapshot(s));
}
BENCHMARK(BM_EncodeSnapshotPushBackAnchor);

}  // namespace

int main(int argc, char** argv) {
  // These strings repeat the names BENCHMARK takes from the functions, so renaming a function
  // means changing them too.
  return vx_bench::run_with_ratios(
      argc, argv, {{"BM_EncodeSnapshot", "BM_EncodeSnapshotPushBackAnchor", "snapshot encode / push_back anchor"}});
}
