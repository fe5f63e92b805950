#include "vexmora_render/gpu_timer.hpp"

#include <algorithm>
#include <cstring>

namespace vexmora_render {

namespace {
constexpr std::uint64_t kGpuTimerBytes = std::uint64_t{kGpuTimerQueries} * 8;

// Ticks from a to b in milliseconds; a counter that went backwards (a reset,
// or the driver reordering) reads as no time rather than a huge one.
double span_ms(std::uint64_t a, std::uint64_t b, float period) {
  const double ticks = b < a ? 0.0 : static_cast<double>(b - a);
  return static_cast<double>(period) * ticks / 1000000.0;
}
}  // namespace

std::optional<GpuTimer> create_gpu_timer(const Gpu& gpu) {
  if (!gpu.device.features().contains(vx_gpu::Features::TIMESTAMP_QUERY |
                                      vx_gpu::Features::TIMESTAMP_QUERY_INSIDE_ENCODERS))
    return std::nullopt;
  GpuTimer t;
  t.queries = gpu.device.create_query_set({"gpu-timer", vx_gpu::QueryType::Timestamp, kGpuTimerQueries});
  t.resolve = gpu.device.create_buffer(
      {"gpu-timer-resolve", kGpuTimerBytes, vx_gpu::BufferUsages::QUERY_RESOLVE | vx_gpu::BufferUsages::COPY_SRC, false});
  t.read = gpu.device.create_buffer(
      {"gpu-timer-read", kGpuTimerBytes, vx_gpu::BufferUsages::MAP_READ | vx_gpu::BufferUsages::COPY_DST, false});
  t.passed_mark = gpu.device.create_buffer(
      {"gpu-timer-passed", 8, vx_gpu::BufferUsages::MAP_READ | vx_gpu::BufferUsages::COPY_DST, false});
  t.period = gpu.queue.get_timestamp_period();
  t.device = gpu.device;
  return t;
}

bool begin_gpu_timer_frame(GpuTimer& timer) {
  if (timer.pending->load()) return false;
  timer.count = 0;
  timer.labels.clear();
  return true;
}

void gpu_timer_scope(GpuTimer& timer, const Gpu& gpu, std::string_view label) {
  if (timer.count >= kGpuTimerMaxScopes || timer.pending->load()) return;
  vx_gpu::CommandEncoder encoder = gpu.device.create_command_encoder("gpu-timer");
  encoder.write_timestamp(timer.queries, timer.count);
  gpu.queue.submit(encoder.finish());
  timer.labels.emplace_back(label);
  ++timer.count;
}

void resolve_gpu_timers(GpuTimer& timer, const Gpu& gpu) {
  if (timer.count == 0 || timer.pending->load()) return;
  vx_gpu::CommandEncoder encoder = gpu.device.create_command_encoder("gpu-timer");
  encoder.write_timestamp(timer.queries, timer.count);
  ++timer.count;
  gpu.queue.submit(encoder.finish());
  timer.pending->store(true);
  // The callbacks only raise flags: the read acts on them on the main thread.
  timer.passed_mark.map_async(vx_gpu::MapMode::Read, 0, 8,
                              [passed = timer.passed](vx_gpu::MapStatus) { passed->store(true); });
}

namespace {
// Every timestamp of the frame is behind the GPU: resolving them now waits
// for nothing.
void resolve_passed(GpuTimer& timer, const Gpu& gpu) {
  timer.passed_mark.unmap();
  const std::uint64_t bytes = std::uint64_t{timer.count} * 8;
  vx_gpu::CommandEncoder encoder = gpu.device.create_command_encoder("gpu-timer");
  encoder.resolve_query_set(timer.queries, 0, timer.count, timer.resolve, 0);
  encoder.copy_buffer_to_buffer(timer.resolve, 0, timer.read, 0, bytes);
  gpu.queue.submit(encoder.finish());
  timer.read.map_async(vx_gpu::MapMode::Read, 0, bytes,
                       [ready = timer.ready](vx_gpu::MapStatus) { ready->store(true); });
}
}  // namespace

void read_gpu_timers(GpuTimer& timer, const Gpu& gpu) {
  if (timer.device) (void)timer.device.poll(false);
  if (timer.passed->exchange(false)) {
    resolve_passed(timer, gpu);
    // A GPU with nothing queued finishes the copy at once.
    if (timer.device) (void)timer.device.poll(false);
  }
  if (!timer.ready->exchange(false)) return;
  const std::size_t n = std::min<std::size_t>(timer.labels.size() + 1, kGpuTimerQueries);
  std::vector<std::uint64_t> ticks(n, 0);
  const std::span<const std::uint8_t> mapped = timer.read.get_mapped_range();
  // A mapping that failed holds no bytes; the ticks then read as zeros.
  std::memcpy(ticks.data(), mapped.data(), std::min<std::size_t>(mapped.size(), n * 8));
  GpuTimings t = gpu_timings_of(timer.labels, ticks, timer.period);
  timer.results = std::move(t.scopes);
  timer.total = t.total;
  timer.read.unmap();
  timer.pending->store(false);
}

GpuTimings gpu_timings_of(std::span<const std::string> labels, std::span<const std::uint64_t> ticks, float period) {
  GpuTimings out;
  for (std::size_t i = 0; i < labels.size() && i + 1 < ticks.size(); ++i)
    out.scopes.emplace_back(labels[i], static_cast<float>(span_ms(ticks[i], ticks[i + 1], period)));
  if (!ticks.empty()) out.total = static_cast<float>(span_ms(ticks.front(), ticks.back(), period));
  return out;
}

}  // namespace vexmora_render
