/*
 * Turns a panic into a crash.txt file and a notice on standard error. install_crash_report wraps
 * the hook already in place; on a panic, crash_report_hook runs that earlier hook first, then
 * collects the calling thread's backtrace, formats the report and writes it. One process-wide flag
 * stands behind every installed hook, so at most one report is attempted.
 */
#include "app/crash_report.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "app/stdio.hpp"
#include "app/version.hpp"
#include "vexmora_core/door.hpp"

namespace vexmora_editor::app {
namespace {
std::atomic<bool> g_reported{false};

// "binary(mangled+0x12) [0xaddr]" becomes "binary(demangled+0x12) [0xaddr]".
std::string demangle_frame(const char* raw) {
  std::string line(raw);
  auto open = line.find('(');
  // The search starts at the bracket so that a plus in the path is passed over: in
  // "libstdc++.so.6(_Znwm+0x1c)" it finds the one before 0x1c, leaving _Znwm as the name.
  auto plus = line.find('+', open == std::string::npos ? 0 : open);
  // A frame without a symbol name, such as "game(+0x12)", is returned as it came.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return line;
  std::string mangled = line.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                               std::free);
  if (status != 0 || !plain) return line;
  return line.substr(0, open + 1) + plain.get() + line.substr(plus);
}
}  // namespace

std::string capture_backtrace() {
  void* frames[128];
  int n = ::backtrace(frames, 128);
  std::string out;
  char** symbols = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    char index[16];
    std::snprintf(index, sizeof index, "%4d: ", i);
    out += index;
    out += symbols ? demangle_frame(symbols[i]) : std::string("<unknown>");
    out += '\n';
  }
  // backtrace_symbols allocates the array and its strings as one block, so this single free
  // releases them all, and it does nothing when symbols is null.
  std::free(symbols);
  return out;
}

std::string crash_report_text(std::string_view name, std::string_view version, const vexmora_core::PanicInfo& info,
                              std::string_view backtrace) {
  std::string text;
  text += name;
  text += "\nVexmora ";
  text += version;
  text += "\nlinux x86_64\n\npanic: ";
  text += info.message;
  text += "\nat ";
  text += info.file + ":" + std::to_string(info.line) + ":" + std::to_string(info.column);
  text += "\n\n";
  text += backtrace;
  if (text.back() != '\n') text += '\n';
  return text;
}

void crash_report_hook(const CrashReportHook& hook, const vexmora_core::PanicInfo& info) {
  if (hook.previous) {
    hook.previous(info);
  } else {
    std::string line = "panicked at " + info.file + ":" + std::to_string(info.line) + ":" +
                       std::to_string(info.column) + ":\n" + info.message + "\n";
    write_stderr(line);
  }
  // The exchange is atomic, so of two threads panicking together only one goes on. The flag is set
  // before the write, so a later panic does not retry a failed one.
  if (g_reported.exchange(true)) return;

  std::string text = crash_report_text(hook.name, read_engine_version(), info, capture_backtrace());
  // Through the file door, beneath the folder that holds `save`: a `save`
  // that is a link out of it takes no report.
  const auto path = hook.save_folder / "crash.txt";
  const vexmora_core::door::RootScope root(hook.save_folder.parent_path());
  if (!vexmora_core::door::write_file(path, text, true)) return;
  std::error_code abs_ec;
  auto full = std::filesystem::absolute(path, abs_ec);
  write_stderr("\n" + hook.name + " crashed; the details are in " + (abs_ec ? path : full).string() + "\n");
}

void install_crash_report(std::string name, std::filesystem::path save_folder) {
  // Read the old hook and install the new one as two steps; start-up does this
  // once on the main thread before any worker exists.
  auto previous = vexmora_core::set_panic_hook({});
  auto hook = std::make_shared<CrashReportHook>(CrashReportHook{std::move(name), std::move(save_folder),
                                                                std::move(previous)});
  // The lambda shares ownership of the record, which keeps it alive after this function returns.
  vexmora_core::set_panic_hook([hook](const vexmora_core::PanicInfo& info) { crash_report_hook(*hook, info); });
}

}  // namespace vexmora_editor::app
