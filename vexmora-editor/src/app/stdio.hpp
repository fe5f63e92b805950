#pragma once
// The shell's standard-stream writers are the core's, under its one
// process-wide standard-error lock.
#include "vexmora_core/stdio.hpp"

namespace vexmora_editor::app {

using vexmora_core::stdio::stderr_lock;
using vexmora_core::stdio::write_stderr;
using vexmora_core::stdio::write_stdout;

}  // namespace vexmora_editor::app
