#pragma once
// The checks the `perf` readers share, and how a host is pointed at the
// frame profiler it reports to.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <vexmora_core/profile.hpp>
#include <vexmora_core/result.hpp>

namespace vexmora_script {

class ScriptHost;

/// Nothing while collection is on; otherwise the "nothing is being
/// measured" text naming `reader`.
std::optional<std::string> require_perf_enabled(bool enabled, std::string_view reader);

/// One bucket's (smoothed, worst) milliseconds, both 0 before its first
/// folded frame; the not-measuring error, or an unknown bucket's error
/// listing the eleven names.
vexmora_core::Result<std::pair<float, float>> read_perf_bucket(const vexmora_core::profile::FrameProfiler& profiler,
                                                               std::string_view bucket, std::string_view reader);

/// The eleven buckets' smoothed milliseconds added in bucket order, from
/// negative zero.
float perf_accounted_ms(const vexmora_core::profile::FrameProfiler& profiler);

/// Makes the host report to `profiler` and its `perf` table read it.
void attach_profiler(ScriptHost& host, std::shared_ptr<vexmora_core::profile::ProfilerCell> profiler);

}  // namespace vexmora_script
