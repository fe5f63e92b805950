#pragma once
// Whole-message writes to the process's standard streams. Every writer to
// standard error (console echo, crash notice, start-up messages, importer
// diagnostics) goes through one process-wide re-entrant lock so lines from
// different threads never interleave. Write errors are dropped: a closed
// stream never stops the game.
#include <mutex>
#include <string_view>

namespace vexmora_core::stdio {

/// The process-wide standard-error lock.
std::recursive_mutex& stderr_lock();

/// Writes `text` to standard error in one piece under the lock.
void write_stderr(std::string_view text);

/// Writes `text` to standard output in one piece under the output stream's lock.
void write_stdout(std::string_view text);

}  // namespace vexmora_core::stdio
