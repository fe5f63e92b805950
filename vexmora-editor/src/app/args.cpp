/*
 * Turns the argument list into PlayerArgs and builds the help text. scan_args works in two stages:
 * a walk that ends once it has the project, then a lookup of each switch over the whole list, so a
 * switch placed after the project still counts. Nothing is kept between calls, and a value that
 * can't be used leaves its field at the default.
 */
#include "app/args.hpp"

#include <cstddef>

namespace vexmora_editor::app {
namespace {
bool starts_with(std::string_view s, char c) { return !s.empty() && s.front() == c; }

// The position of the first argument equal to `name`, the program name included.
std::optional<std::size_t> find_switch(std::span<const std::string> args, std::string_view name) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == name) return i;
  return std::nullopt;
}

// The value after a switch, unless it is missing or (not empty and) begins with "-".
std::optional<std::string> switch_value(std::span<const std::string> args, std::string_view name) {
  // Only the first occurrence counts: with "--frames -1 --frames 5" the "-1" is refused and the
  // later 5 is not tried.
  auto at = find_switch(args, name);
  if (!at || *at + 1 >= args.size()) return std::nullopt;
  const std::string& value = args[*at + 1];
  if (starts_with(value, '-')) return std::nullopt;
  return value;
}
}  // namespace

bool wants_help(std::span<const std::string> args) {
  for (const auto& a : args)
    if (a == "-h" || a == "--help") return true;
  return false;
}

std::string usage_text(std::string_view program, std::string_view version) {
  std::string text = "Vexmora";
  text += " player v";
  text += version;
  text += "\n\nUsage: ";
  text += program;
  text +=
      " [PROJECT] [--frames N --shot FILE]\n\nWith no argument, plays the game described by the vexmora-game.ron\n"
      "manifest beside this binary \u2014 which is what an exported build is.\n"
      "A PROJECT path plays that project directly, for development.\n\n"
      "  -h, --help     print this text and exit\n"
      "  --frames N     the frame --shot captures (60 when not given)\n"
      "  --shot FILE    write that frame as a PNG file, then exit\n";
  return text;
}

std::optional<std::uint32_t> parse_frames_value(std::string_view text) {
  if (starts_with(text, '+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps value at or below 4294967295 before the next multiplication,
    // so the 64-bit sum cannot wrap however long the text is.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

PlayerArgs scan_args(std::span<const std::string> args) {
  PlayerArgs out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Tested first because front() on an empty string is undefined.
    if (a.empty()) {
      out.project = a;
      break;
    }
    if (a.front() == '+') break;
    if (a == "--frames" || a == "--shot") {
      if (i + 1 >= args.size()) break;
      if (starts_with(args[i + 1], '+')) break;
      ++i;  // the value is the switch's, whatever it looks like
      continue;
    }
    // An unknown switch is skipped alone: in "--foo bar", bar becomes the project.
    if (a.front() == '-') continue;
    out.project = a;
    break;
  }
  if (auto shot = switch_value(args, "--shot")) out.shot = std::filesystem::path(*shot);
  // A value that does not parse, such as "12x", leaves frames at 60.
  if (auto frames = switch_value(args, "--frames"))
    if (auto n = parse_frames_value(*frames)) out.frames = *n;
  return out;
}

}  // namespace vexmora_editor::app
