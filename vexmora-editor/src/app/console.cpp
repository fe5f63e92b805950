#include "app/console.hpp"

#include "app/stdio.hpp"

#include <vexmora_core/text.hpp>

#include <cstdint>

namespace vexmora_editor::app {

std::string console_echo_line(Level level, std::string_view text,
                              const std::optional<ConsoleLocation>& location) {
  std::string line = "vexmora: ";
  line += level == Level::Warning ? "warning" : "error";
  line += ": ";
  if (location) {
    line += location->file;
    line += ':';
    line += std::to_string(location->line);
    line += ": ";
  }
  line += text;
  line += '\n';
  return line;
}

void console_log(Console& console, Level level, std::string text,
                 std::optional<ConsoleLocation> location) {
  // One runaway line (a script printing a huge string) must not hold the
  // Console's memory or flood standard error.
  vexmora_core::text::cut_long_text(text, Console::kMaxTextBytes);
  auto& entries = console.entries_;
  // Callers often repeat a message every frame; only the last entry is compared,
  // and a repeat allocates nothing and writes nothing.
  if (!entries.empty()) {
    ConsoleEntry& last = entries.back();
    if (last.level == level && last.text == text) {
      // Saturate rather than wrap: a count never falls back to 0.
      if (last.count != UINT32_MAX) ++last.count;
      return;
    }
  }
  if (console.echo && level != Level::Info) write_stderr(console_echo_line(level, text, location));
  entries.push_back(ConsoleEntry{std::move(text), std::move(location), 1, level});
  while (entries.size() > Console::kMaxEntries) entries.pop_front();
}

void Console::write(const vexmora_core::log::Message& message) {
  console_log(*this, message.level, message.text, message.location);
}

}  // namespace vexmora_editor::app
