#pragma once
// The process log: messages with a level, the module they come from and an
// optional source location, handed to one installed sink. With no sink
// installed a message is dropped where it is made (nothing is formatted).
// Sinks may be called from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexmora_core::log {

/// The numbers are the ones the console stores and compares: 0 information,
/// 1 warning, 2 error.
enum class Level : std::uint8_t { Info = 0, Warning = 1, Error = 2 };

constexpr std::uint8_t level_number(Level level) { return static_cast<std::uint8_t>(level); }
/// 0 is information, 1 a warning, and 2 or any larger number an error.
constexpr Level level_from_number(std::uint8_t number) {
  return number == 0 ? Level::Info : number == 1 ? Level::Warning : Level::Error;
}
/// "info", "warning" or "error".
constexpr std::string_view level_word(Level level) {
  return level == Level::Info ? "info" : level == Level::Warning ? "warning" : "error";
}

/// The source position a message is about. A line or column of 0 is unknown.
struct Location {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool operator==(const Location&) const = default;
};

struct Message {
  Level level = Level::Info;
  /// The module path the message comes from ("vexmora_editor::worker");
  /// empty when it has none.
  std::string target;
  std::string text;
  std::optional<Location> location;
  bool operator==(const Message&) const = default;
};

/// Where messages go.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Message& message) = 0;
};

/// A sink that calls `write` for every message.
std::shared_ptr<Sink> make_sink(std::function<void(const Message&)> write);

/// Installs the process sink (none: messages are dropped); returns the one it
/// replaces. A message being written when the sink is replaced still reaches
/// the old sink, which stays alive until that write returns.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink);
/// The installed sink, or none.
std::shared_ptr<Sink> sink();

/// Hands the message to the installed sink, or drops it.
void write(const Message& message);
/// The same, building the message only when a sink is installed.
void write(Level level, std::string_view target, std::string_view text);
inline void info(std::string_view target, std::string_view text) { write(Level::Info, target, text); }
inline void warning(std::string_view target, std::string_view text) { write(Level::Warning, target, text); }
inline void error(std::string_view target, std::string_view text) { write(Level::Error, target, text); }

}  // namespace vexmora_core::log
