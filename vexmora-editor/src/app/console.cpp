#include "app/console.hpp"

#include "app/stdio.hpp"

#include <vexmora_core/door.hpp>
#include <vexmora_core/text.hpp>

#include <cstdint>

#include "vexmora_scene/option_words.hpp"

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

void console_log(Console& console, Level level, std::string text, std::optional<ConsoleLocation> location,
                 std::string echo) {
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
  if (console.echo && level != Level::Info)
    write_stderr(echo.empty() ? console_echo_line(level, text, location) : std::move(echo));
  entries.push_back(ConsoleEntry{std::move(text), std::move(location), 1, level});
  while (entries.size() > Console::kMaxEntries) entries.pop_front();
}

void warn_unknown_keys(Console& console, std::string_view file, std::vector<vx_ron::UnknownKey> keys) {
  for (const vx_ron::UnknownKey& key : vx_ron::first_of_each(std::move(keys))) {
    if (!console.first_time(std::string(file) + '\n' + key.record + '\n' + key.key)) continue;
    console_log(console, Level::Warning, vx_ron::unknown_key_text(key), ConsoleLocation{std::string(file), key.line, 0});
  }
}

void warn_unknown_words(Console& console, std::string_view file, const vexmora_scene::SceneDoc& doc,
                        const std::filesystem::path& path) {
  // The scene's text gives the words their lines; read through the door as
  // the scene itself was.
  std::string text;
  if (auto read = vexmora_core::door::read_file(path)) text = std::move(*read);
  for (const vexmora_scene::UnknownWord& word : vexmora_scene::unknown_words(doc, text)) {
    if (!console.first_time(std::string(file) + '\n' + word.key + '\n' + word.word)) continue;
    console_log(console, Level::Warning, vexmora_scene::unknown_word_text(word),
                ConsoleLocation{std::string(file), word.line, 0});
  }
}

void Console::write(const vexmora_core::log::Message& message) {
  console_log(*this, message.level, message.text, message.location);
}

}  // namespace vexmora_editor::app
