#pragma once
// The in-game log every subsystem reports to. It keeps the newest 2000
// entries, folds an immediately repeated message into a counter, and echoes
// new warnings and errors to standard error as one line each.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_core/log.hpp"
#include "vx_ron/error.hpp"

namespace vexmora_scene {
struct SceneDoc;
}

namespace vexmora_editor::app {

/// The source position a message is about (a script file and line).
using ConsoleLocation = vexmora_core::log::Location;
using vexmora_core::log::Level;

struct ConsoleEntry {
  std::string text;
  std::optional<ConsoleLocation> location;
  std::uint32_t count = 1;
  Level level = Level::Info;
};

/// The console is where the game's own messages land; it takes log messages
/// as a sink. It is never the process sink: diagnostic records stay out of it.
class Console final : public vexmora_core::log::Sink {
 public:
  static constexpr std::size_t kMaxEntries = 2000;
  /// The longest text one entry keeps, in bytes.
  static constexpr std::size_t kMaxTextBytes = 64 * 1024;

  /// Oldest first; never more than kMaxEntries.
  const std::deque<ConsoleEntry>& entries() const { return entries_; }

  /// When on (the default), new warnings and errors are written to standard error.
  bool echo = true;

  /// Releases every entry; the echo switch is left as it is.
  void clear() { entries_.clear(); }

  /// Logs the message's level, text and location (its target is not shown).
  void write(const vexmora_core::log::Message& message) override;

  /// True the first time `what` is asked about in this run: a document read
  /// again (a scene loaded once more) is not reported again.
  bool first_time(const std::string& what) { return told_.insert(what).second; }

 private:
  friend void console_log(Console&, Level, std::string, std::optional<ConsoleLocation>, std::string);
  std::deque<ConsoleEntry> entries_;
  std::set<std::string> told_;
};

/// The standard-error line for a warning or error: "vexmora: ", the level word,
/// ": ", "path:line: " when a location is given, the text and a newline.
std::string console_echo_line(Level level, std::string_view text,
                              const std::optional<ConsoleLocation>& location);

/// Reports one message. A message with the level and text of the last entry
/// only raises that entry's count (and is not echoed again). `echo`, when
/// not empty, is the whole standard-error line written instead of the usual.
void console_log(Console& console, Level level, std::string text,
                 std::optional<ConsoleLocation> location = std::nullopt, std::string echo = {});

/// Warns once per run of each word a text key of the scene `doc` (read from
/// `path`, named `file` as the project names it) does not know, at its line,
/// with the words the key takes.
void warn_unknown_words(Console& console, std::string_view file, const vexmora_scene::SceneDoc& doc,
                        const std::filesystem::path& path);

/// Warns of each key of the document `file` (as the project names it) that
/// matched no field, the first of each key of each record and once per run,
/// at its line.
void warn_unknown_keys(Console& console, std::string_view file, std::vector<vx_ron::UnknownKey> keys);

}  // namespace vexmora_editor::app
