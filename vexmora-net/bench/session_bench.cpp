// One host poll at full house: 64 admitted peers each deliver a 10-tick
// Input and a Ping. The anchor is the bare loop a poll cannot avoid: take
// the same events from the same link and decode every message. The session's
// own share (queueing the inputs, answering the pings) is the difference;
// the ratio is printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "vexmora_core/ecs.hpp"
#include "vexmora_net/session.hpp"
#include "vx_bench/ratios.hpp"

namespace {

namespace vn = vexmora_net;

constexpr vn::PeerId kSessionBenchPeers = 64;

// Hands out the same batch of events at every poll and drops every send.
class SessionBenchLink final : public vn::Transport {
 public:
  explicit SessionBenchLink(std::vector<vn::TransportEvent> batch) : batch_(std::move(batch)) {}
  void send(vn::PeerId, vn::DeliveryMode, std::span<const std::uint8_t> bytes) override { sent_ += bytes.size(); }
  std::vector<vn::TransportEvent> poll_events() override { return batch_; }
  std::uint64_t sent() const { return sent_; }

 private:
  std::vector<vn::TransportEvent> batch_;
  std::uint64_t sent_ = 0;
};

std::vector<vn::TransportEvent> session_bench_batch() {
  std::vector<vn::TransportEvent> batch;
  for (vn::PeerId peer = 1; peer <= kSessionBenchPeers; ++peer) {
    vn::wire::Input input;
    for (std::uint64_t t = 0; t < 10; ++t) {
      vn::NetInputTick tick;
      tick.tick = 5000 + t;
      tick.input = {0b1011, 0b1, 0, {0.25f, -1.0f}, {{0.7f, -0.7f}}, std::array<float, 2>{120.5f, 64.25f}};
      input.ticks.push_back(tick);
    }
    input.ack = 4990;
    batch.push_back({vn::TransportEvent::Message{vn::encode_wire_message(vn::WireMessage{std::move(input)}), peer,
                                                 vn::DeliveryMode::Sequenced}});
    batch.push_back({vn::TransportEvent::Message{vn::encode_wire_message(vn::WireMessage{vn::wire::Ping{7}}), peer,
                                                 vn::DeliveryMode::Unreliable}});
  }
  return batch;
}

void BM_BareDecodeLoop(benchmark::State& state) {
  SessionBenchLink link(session_bench_batch());
  std::size_t decoded = 0;
  for (auto _ : state) {
    for (auto& event : link.poll_events()) {
      auto& message = std::get<vn::TransportEvent::Message>(event.kind);
      auto m = vn::decode_wire_message(message.bytes);
      decoded += m.has_value();
      benchmark::DoNotOptimize(m);
    }
  }
  benchmark::DoNotOptimize(decoded);
}
BENCHMARK(BM_BareDecodeLoop)->Unit(benchmark::kMicrosecond);

// The bare loop keeping what it decodes until the next poll, as a host keeps
// each peer's inputs until its tick takes them. The bare loop decodes every
// message into the room the previous one just gave back; kept, the 64 inputs
// of ten ticks cover about 100 KB, written afresh at every poll.
void BM_DecodeAndKeepLoop(benchmark::State& state) {
  SessionBenchLink link(session_bench_batch());
  std::vector<vn::WireMessage> kept;
  for (auto _ : state) {
    kept.clear();
    for (auto& event : link.poll_events()) {
      auto& message = std::get<vn::TransportEvent::Message>(event.kind);
      auto m = vn::decode_wire_message(message.bytes);
      if (m) kept.push_back(std::move(*m));
    }
    benchmark::DoNotOptimize(kept.data());
  }
}
BENCHMARK(BM_DecodeAndKeepLoop)->Unit(benchmark::kMicrosecond);

void BM_PollSession(benchmark::State& state) {
  auto owned = std::make_unique<SessionBenchLink>(session_bench_batch());
  SessionBenchLink* link = owned.get();
  vn::NetSession session(std::move(owned), false);
  for (vn::PeerId peer = 1; peer <= kSessionBenchPeers; ++peer) {
    session.peers.push_back(peer);
    session.identities[peer] = vn::PeerIdentity{};
  }
  vexmora_core::ecs::World world;
  std::uint64_t tick = 5000;
  for (auto _ : state) {
    // The host's tick takes every peer's input before the next poll.
    for (auto& [peer, queue] : session.input_buffers) queue.clear();
    session.poll_session(world, ++tick);
  }
  if (session.input_buffers.size() != kSessionBenchPeers || link->sent() == 0 || session.refused_messages != 0)
    state.SkipWithError("the poll did not take the batch");
}
BENCHMARK(BM_PollSession)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_PollSession", "BM_BareDecodeLoop",
        "poll_session / bare decode loop (" + std::to_string(kSessionBenchPeers) + " peers)"},
       {"BM_DecodeAndKeepLoop", "BM_BareDecodeLoop",
        "decode-and-keep loop / bare decode loop (" + std::to_string(kSessionBenchPeers) + " peers)"},
       {"BM_PollSession", "BM_DecodeAndKeepLoop",
        "poll_session / decode-and-keep loop (" + std::to_string(kSessionBenchPeers) + " peers)"}});
}
