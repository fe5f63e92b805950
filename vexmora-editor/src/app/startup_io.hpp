#pragma once
// Where start-up writes: standard output for the usage text, the first-start
// copy notes and the banner; standard error for everything else. Tests swap in
// their own sinks.
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace vexmora_editor::app {

struct StartupIo {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;

  /// Writes to the process's standard output and standard error.
  static StartupIo process();
};

/// An operating-system error as the player words it: the system's message,
/// then " (os error ", the number and ")".
std::string os_error_text(const std::error_code& ec);

}  // namespace vexmora_editor::app
