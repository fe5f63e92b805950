/*
 * Writes whole texts to stdout or stderr, each stream under its own lock, and flushes after each
 * write.
 */
#include "vexmora_core/stdio.hpp"

#include <cstdio>

namespace vexmora_core::stdio {
namespace {
std::mutex g_stdout_lock;

void write_whole(std::FILE* stream, std::string_view text) {
  if (text.empty()) return;
  (void)std::fwrite(text.data(), 1, text.size(), stream);
  (void)std::fflush(stream);
  std::clearerr(stream);
}
}  // namespace

// Recursive, so a thread already holding it can still call write_stderr.
std::recursive_mutex& stderr_lock() {
  static std::recursive_mutex lock;
  return lock;
}

void write_stderr(std::string_view text) {
  std::lock_guard guard(stderr_lock());
  write_whole(stderr, text);
}

void write_stdout(std::string_view text) {
  std::lock_guard guard(g_stdout_lock);
  write_whole(stdout, text);
}

}  // namespace vexmora_core::stdio
