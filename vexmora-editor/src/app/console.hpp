#pragma once
// The in-game log every subsystem reports to. It keeps the newest 2000
// entries, folds an immediately repeated message into a counter, and echoes
// new warnings and errors to standard error as one line each.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vexmora_editor::app {

/// The source position a message is about (a script file and line).
struct ConsoleLocation {
  std::string path;
  std::uint32_t line = 0;
  bool operator==(const ConsoleLocation&) const = default;
};

struct ConsoleEntry {
  std::string text;
  std::optional<ConsoleLocation> location;
  std::uint32_t count = 1;
  std::uint8_t level = 0;  ///< 0 info, 1 warning, 2 error
};

class Console {
 public:
  static constexpr std::size_t kMaxEntries = 2000;

  /// Oldest first; never more than kMaxEntries.
  const std::deque<ConsoleEntry>& entries() const { return entries_; }

  /// When on (the default), new warnings and errors are written to standard error.
  bool echo = true;

  /// Releases every entry; the echo switch is left as it is.
  void clear() { entries_.clear(); }

 private:
  friend void console_log(Console&, std::uint8_t, std::string, std::optional<ConsoleLocation>);
  std::deque<ConsoleEntry> entries_;
};

/// The standard-error line for a warning or error: "vexmora: ", the level word,
/// ": ", "path:line: " when a location is given, the text and a newline.
std::string console_echo_line(std::uint8_t level, std::string_view text,
                              const std::optional<ConsoleLocation>& location);

/// Reports one message. A message with the level and text of the last entry
/// only raises that entry's count (and is not echoed again).
void console_log(Console& console, std::uint8_t level, std::string text,
                 std::optional<ConsoleLocation> location = std::nullopt);

}  // namespace vexmora_editor::app
