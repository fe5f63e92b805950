#pragma once
// Timing the GPU work of a frame pass by pass, without ever waiting for it.
// Each scope writes one timestamp as it opens, in a command buffer of its
// own, so it sits between the work submitted before and after it; the
// frame's closing timestamp follows at the end of the frame, with a mapping
// of a small buffer that completes once the GPU has passed it. Only then are
// the timestamps resolved and copied into a mappable buffer: a driver that
// answers a resolve on the CPU (a software rasteriser) would otherwise hold
// the frame until the GPU had finished it. A later frame finds the mappings
// done and turns the ticks into milliseconds; while a read-back is in flight
// no frame is timed, so the results arrive one or more frames late.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexmora_render/device.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_render {

/// Timestamps the query set holds; one stays free for the closing one.
inline constexpr std::uint32_t kGpuTimerQueries = 64;
inline constexpr std::uint32_t kGpuTimerMaxScopes = kGpuTimerQueries - 1;

struct GpuTimer {
  /// The scopes opened this frame, in order.
  std::vector<std::string> labels;
  /// The last frame read back: one (label, milliseconds) per scope.
  std::vector<std::pair<std::string, float>> results;
  vx_gpu::QuerySet queries;  ///< "gpu-timer"
  vx_gpu::Buffer resolve;    ///< "gpu-timer-resolve", 512 bytes
  vx_gpu::Buffer read;       ///< "gpu-timer-read", 512 bytes
  /// "gpu-timer-passed", 8 bytes: mapped behind the closing timestamp.
  vx_gpu::Buffer passed_mark;
  /// Set when a frame's closing timestamp was written; cleared once read.
  std::shared_ptr<std::atomic<bool>> pending = std::make_shared<std::atomic<bool>>(false);
  /// Set by the mark's mapping: the GPU has passed the closing timestamp.
  std::shared_ptr<std::atomic<bool>> passed = std::make_shared<std::atomic<bool>>(false);
  /// Set by the read buffer's mapping; taken by the read.
  std::shared_ptr<std::atomic<bool>> ready = std::make_shared<std::atomic<bool>>(false);
  float period = 1.0f;     ///< nanoseconds per tick
  std::uint32_t count = 0;  ///< timestamps written this frame
  float total = 0.0f;       ///< milliseconds, first to last timestamp of the last frame read
  /// Polled (without waiting) by the read, which completes finished mappings.
  vx_gpu::Device device;
};

/// None, and no GPU object made, when the device lacks timestamp queries or
/// timestamps written from an encoder.
std::optional<GpuTimer> create_gpu_timer(const Gpu& gpu);

/// False, changing nothing, while a read-back is pending; otherwise starts a
/// frame with no scopes.
bool begin_gpu_timer_frame(GpuTimer& timer);

/// Writes timestamp number `count` in a submit of its own and keeps the
/// label; nothing past the last free query or while a read-back is pending.
void gpu_timer_scope(GpuTimer& timer, const Gpu& gpu, std::string_view label);

/// Writes the closing timestamp and maps the mark behind it; nothing when no
/// scope was opened or a read-back is pending.
void resolve_gpu_timers(GpuTimer& timer, const Gpu& gpu);

/// Polls without waiting. Once the GPU has passed the closing timestamp:
/// resolves and copies the used prefix and asks for it to be mapped. When
/// that read-back has completed: replaces the results and the total and frees
/// the read buffer. Otherwise the previous results stay.
void read_gpu_timers(GpuTimer& timer, const Gpu& gpu);

/// Milliseconds per scope and in total from the frame's ticks: scope i runs
/// from tick i to tick i + 1, a tick that reads smaller than the one before
/// counts as no time, and a scope with no following tick is left out.
struct GpuTimings {
  std::vector<std::pair<std::string, float>> scopes;
  float total = 0.0f;
};
GpuTimings gpu_timings_of(std::span<const std::string> labels, std::span<const std::uint64_t> ticks, float period);

}  // namespace vexmora_render
