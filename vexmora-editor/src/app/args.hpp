#pragma once
// The player's small command line, scanned by hand: a help switch, one
// optional PROJECT folder and the development switches --frames and --shot.
// Nothing on the command line is an error; what is not recognised is ignored.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexmora_editor::app {

struct PlayerArgs {
  std::optional<std::string> project;
  std::optional<std::filesystem::path> shot;
  std::uint32_t frames = 60;
  bool operator==(const PlayerArgs&) const = default;
};

/// True when any argument, the program's own name included, is exactly "-h" or "--help".
bool wants_help(std::span<const std::string> args);

/// The usage text for the given program name and engine version.
std::string usage_text(std::string_view program, std::string_view version);

/// Scans the argument list (program name first) into PlayerArgs. Never fails.
PlayerArgs scan_args(std::span<const std::string> args);

/// Reads a --frames value: an optional single "+", then one or more ASCII
/// digits, at most 4294967295; anything else is no number.
std::optional<std::uint32_t> parse_frames_value(std::string_view text);

}  // namespace vexmora_editor::app
