/*
 * Bundles the stdout and stderr writers into a StartupIo and turns error codes into text ending
 * like "(os error 2)".
 */
#include "vexmora_editor/startup_io.hpp"

#include "vexmora_editor/stdio.hpp"

namespace vexmora_editor {

StartupIo StartupIo::process() { return StartupIo{write_stdout, write_stderr}; }

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace vexmora_editor
