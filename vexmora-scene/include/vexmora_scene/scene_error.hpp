#pragma once
// The error of the scene module's document files (scene files and
// `project.ron`): a failed read or write of the file, a reading error of its
// RON text, or a writer error.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "vx_ron/error.hpp"

namespace vexmora_scene {

namespace ron = vx_ron;

struct DocFileError {
  enum class Kind : std::uint8_t { Io, Parse, Write };
  Kind kind = Kind::Io;
  /// Io: the kind of failure ("not found", "invalid data", ...).
  std::string io_kind;
  /// Io: the system's message; Write: the writer's message.
  std::string message;
  /// Parse: the reading error with its position in the text that was read.
  ron::Error parse;

  static DocFileError io(std::string io_kind, std::string message);
  static DocFileError parse_error(ron::Error error);
  static DocFileError write(std::string message);

  /// "scene io error: ...", "scene parse error: line:column: message" (the
  /// message alone when the position is 0:0) or "scene write error: ...".
  std::string to_string() const;
  bool operator==(const DocFileError&) const = default;
};

/// The whole file as text: an Io error when it cannot be read, or when its
/// bytes are not UTF-8 (kind "invalid data", naming the first bad byte).
std::expected<std::string, DocFileError> read_text_file(const std::filesystem::path& path);

}  // namespace vexmora_scene
