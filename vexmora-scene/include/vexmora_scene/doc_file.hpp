#pragma once
// Reading the effect and animation document files: the failure value every
// document reader returns, and the one read of a document file's bytes. The
// RON codec stays out of this header; `doc_file_ron.hpp` (for the readers'
// own sources) parses the text into a record.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "vexmora_core/text.hpp"
#include "vx_ron/error.hpp"

namespace vexmora_scene {

/// Why a document file could not be read. Nothing of a failed document
/// survives: a reader returns the whole record or this.
struct DocReadError {
  enum class Kind : std::uint8_t {
    Io,   ///< the file could not be opened or read, or its bytes are not UTF-8
    Ron,  ///< the text is not a document of the expected form
  };
  Kind kind = Kind::Io;
  /// Io: which failure (a folder, a system error with its number, or bytes
  /// that are not UTF-8 with the index of the first bad one).
  vexmora_core::text::TextFileFailure io;
  /// Io: the system's message, or the decoding error of bytes that are not UTF-8.
  std::string io_message;
  /// Ron: the reading error with its kind, line, column and the names involved.
  vx_ron::Error ron;

  static DocReadError from_io(vexmora_core::text::TextFileFailure failure, std::string message);
  static DocReadError from_ron(vx_ron::Error error);

  /// An I/O error of the invalid-data kind: the bytes are not UTF-8.
  bool invalid_data() const {
    return kind == Kind::Io && io.kind == vexmora_core::text::TextFileFailure::Kind::NotUtf8;
  }
  /// The I/O text alone, or "line:column: message" for a RON error.
  std::string to_string() const;
};

/// The whole file at `path` as UTF-8 text, or the I/O error: the system's when
/// the file cannot be opened or read, the invalid-data one when its bytes are
/// not UTF-8 (naming the index of the first bad byte).
std::expected<std::string, DocReadError> read_doc_text(const std::filesystem::path& path);

/// The invalid-data error for `bytes` that are not UTF-8, or none: the same
/// check `read_doc_text` makes, for text that did not come from a file.
std::expected<void, DocReadError> check_doc_bytes(std::string_view bytes);

}  // namespace vexmora_scene
