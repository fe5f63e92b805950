#pragma once
// The one path for broken invariants. A panic runs the installed hook (the
// crash report) and then ends the process; it never returns.
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace vexmora_core {

struct PanicInfo {
  std::string message;
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
};

using PanicHook = std::function<void(const PanicInfo&)>;

/// Replaces the hook run by `panic`; returns the previous one. With no hook
/// the message is written to standard error.
PanicHook set_panic_hook(PanicHook hook);

[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace vexmora_core

/// Checks an invariant in every build type; on failure panics with `msg`.
#define VEXMORA_ENSURE(cond, msg)                   \
  do {                                              \
    if (!(cond)) ::vexmora_core::panic(msg);        \
  } while (0)
