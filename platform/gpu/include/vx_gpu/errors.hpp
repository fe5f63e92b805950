#pragma once
// The player's side of the GPU layer's set-up and error reporting: the
// back-end set chosen by `WGPU_BACKEND`, and the process-wide lists of GPU
// error texts that the frame loop drains into the console.
#include <string>
#include <vector>

#include "vx_gpu/types.hpp"

namespace vx_gpu {

/// The back ends named by `WGPU_BACKEND` (a comma-separated, case-insensitive
/// list); all of them when it is unset, not UTF-8, blank, or names nothing
/// known (the last case writes one line to standard error).
Backends backends_from_env();

/// The uncaptured-error handler: reports each distinct text once per process,
/// to standard error ("GPU error: ...") and to the pending list.
void on_gpu_error(const GpuError& error);

/// Takes the pending error texts, leaving the list empty.
std::vector<std::string> take_gpu_errors();

}  // namespace vx_gpu
