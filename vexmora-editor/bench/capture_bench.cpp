// The per-frame costs of offscreen views on the CPU: repacking a 4096 x 4096
// read-back (pitched rows to tight rows, BGRA to RGBA) against a plain copy
// of the same bytes into a new buffer, and the render-target bookkeeping of
// eight cameras of which none is due against eight hash-map look-ups.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame/frame.hpp"
#include "render/viewports.hpp"
#include "vx_bench/ratios.hpp"

namespace {
using namespace vexmora_editor;

constexpr std::uint32_t kSide = 4096;

const std::vector<std::uint8_t>& mapped_picture() {
  static const std::vector<std::uint8_t> bytes = [] {
    // Sized by the pitched row, the layout the repacking reads. The copy benchmark takes its tight
    // byte count from the front of the same buffer.
    std::vector<std::uint8_t> b(std::size_t{frame::readback_bytes_per_row(kSide)} * kSide);
    // 131 is odd, so the low byte goes through 256 different values before it repeats. The first
    // pixel is 0, 131, 6, 137: its first and third bytes differ, so swapping them really changes
    // the data.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131u);
    return b;
  }();
  return bytes;
}

void BM_CopyPicture(benchmark::State& state) {
  const auto& src = mapped_picture();
  // Tight size: 4096 x 4 x 4096 = 67,108,864 bytes.
  const std::size_t n = std::size_t{kSide} * 4 * kSide;
  for (auto _ : state) {
    // Made anew in every iteration because the repacking returns a new vector each time. The
    // anchor thus pays for the allocation too, and for the zero fill this constructor does.
    std::vector<std::uint8_t> out(n);
    std::memcpy(out.data(), src.data(), n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_CopyPicture)->Unit(benchmark::kMillisecond);

void BM_RepackBgraPicture(benchmark::State& state) {
  const auto& src = mapped_picture();
  const std::uint32_t pitch = frame::readback_bytes_per_row(kSide);
  for (auto _ : state) {
    std::vector<std::uint8_t> out = frame::unpack_rows(src, kSide, kSide, pitch, true);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the tight output bytes, not the pitched input, so that the throughput compares directly
  // with the copy's.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::int64_t{kSide} * 4 * kSide));
}
BENCHMARK(BM_RepackBgraPicture)->Unit(benchmark::kMillisecond);

struct Targets {
  std::vector<render::CameraTarget> cameras;
  std::unordered_map<std::string, float> last_draw;
};

// Eight cameras at 10 Hz, each drawn a moment ago.
const Targets& targets() {
  static const Targets t = [] {
    Targets t;
    for (std::uint32_t i = 0; i < 8; ++i) {
      render::CameraTarget c;
      c.target = "screen" + std::to_string(i);
      c.entity.index = i;
      c.target_hz = 10.0f;
      t.cameras.push_back(c);
      t.last_draw[c.target] = 1.0f;
    }
    return t;
  }();
  return t;
}

// The anchor: one look-up by target name for each camera, summed so that the finds have a result
// to keep.
void BM_EightFinds(benchmark::State& state) {
  const Targets& t = targets();
  for (auto _ : state) {
    float sum = 0.0f;
    for (const render::CameraTarget& c : t.cameras) {
      const auto it = t.last_draw.find(c.target);
      if (it != t.last_draw.end()) sum += it->second;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_EightFinds);

void BM_TargetBookkeeping(benchmark::State& state) {
  // A copy of its own, because the sort reorders the cameras in place and the shared set is const.
  Targets t = targets();
  render::TargetPlan plan;
  for (auto _ : state) {
    render::sort_camera_targets(t.cameras);
    // At 10 Hz a target is due every 0.1 s. Drawn at 1.0 and asked at 1.05, only 0.05 s have
    // passed, so none is due and the plan stays empty.
    render::plan_camera_targets(t.cameras, t.last_draw, 1.05f, plan);
    benchmark::DoNotOptimize(plan.draws.data());
  }
  // Had a target been due, the timing would include planning a draw and no longer be the idle
  // case.
  if (!plan.draws.empty()) state.SkipWithError("a target was due");
}
BENCHMARK(BM_TargetBookkeeping);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_RepackBgraPicture", "BM_CopyPicture", "repack of a 4096 x 4096 BGRA read-back / memcpy", "at most 1.3"},
       {"BM_TargetBookkeeping", "BM_EightFinds", "bookkeeping of 8 targets, none due / 8 finds", "at most 2"}});
}
