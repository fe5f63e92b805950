#include "app/startup_io.hpp"

#include "app/stdio.hpp"

namespace vexmora_editor::app {

StartupIo StartupIo::process() { return StartupIo{write_stdout, write_stderr}; }

// ENOENT, for example, reads "No such file or directory (os error 2)" in the C locale.
std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace vexmora_editor::app
