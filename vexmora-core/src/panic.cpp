/*
 * Holds one process-wide hook behind a mutex, and ends the process with abort after the hook or a
 * stderr message has reported the panic.
 */
#include "vexmora_core/panic.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vexmora_core {
namespace {
std::mutex g_hook_mutex;
PanicHook g_hook;
thread_local bool t_panicking = false;
}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(g_hook_mutex);
  std::swap(g_hook, hook);
  return hook;
}

void panic(std::string_view message, std::source_location where) {
  PanicInfo info{std::string(message), where.file_name(), where.line(), where.column()};
  // Calling a copy with the mutex released lets the hook itself call set_panic_hook without
  // deadlock.
  PanicHook hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  // A panic inside the hook must not recurse into it.
  if (hook && !t_panicking) {
    t_panicking = true;
    hook(info);
  } else {
    std::fprintf(stderr, "panicked at %s:%u:%u:\n%s\n", info.file.c_str(), info.line, info.column,
                 info.message.c_str());
  }
  std::fflush(stderr);
  std::abort();
}

}  // namespace vexmora_core
