#pragma once
// The crash report: on the first panic of the process, crash.txt in the
// game's save folder tells the game's makers what happened.
#include <filesystem>
#include <string>
#include <string_view>

#include "vexmora_core/panic.hpp"

namespace vexmora_editor::app {

struct CrashReportHook {
  std::string name;
  std::filesystem::path save_folder;
  vexmora_core::PanicHook previous;  ///< empty: the default panic message
};

/// The whole text of crash.txt: name, "Vexmora <version>", "linux x86_64", a
/// blank line, "panic: <message>", "at file:line:column", a blank line and
/// the backtrace.
std::string crash_report_text(std::string_view name, std::string_view version, const vexmora_core::PanicInfo& info,
                              std::string_view backtrace);

/// The backtrace of the calling thread, one frame per line.
std::string capture_backtrace();

/// The hook's body: runs the previous hook, then, for the first panic of the
/// process only, writes crash.txt and a notice on standard error.
void crash_report_hook(const CrashReportHook& hook, const vexmora_core::PanicInfo& info);

/// Takes the installed panic hook out and installs the crash report in its place.
void install_crash_report(std::string name, std::filesystem::path save_folder);

}  // namespace vexmora_editor::app
