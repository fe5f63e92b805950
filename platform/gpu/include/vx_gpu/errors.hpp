#pragma once
// The player's side of the GPU layer's set-up and error reporting: the
// back-end set chosen by `WGPU_BACKEND`, and the process-wide lists of GPU
// error texts that the frame loop drains into the console.
#include <functional>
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

/// Says, while it lives, what in a game asked for the GPU objects this
/// thread makes (a node and its document): an error reported on the thread
/// meanwhile ends with " (asked for by <who>)", so a buffer past the
/// device's limit names what made it. `who` is called only when an error is
/// reported; an inner asker stands for the outer one until it goes.
class GpuAsker {
 public:
  explicit GpuAsker(std::function<std::string()> who);
  ~GpuAsker();
  GpuAsker(const GpuAsker&) = delete;
  GpuAsker& operator=(const GpuAsker&) = delete;

 private:
  std::function<std::string()> who_;
  GpuAsker* outer_;
  friend void on_gpu_error(const GpuError& error);
};

/// Takes the pending error texts, leaving the list empty.
std::vector<std::string> take_gpu_errors();

}  // namespace vx_gpu
