/*
 * Gives document reading a single error type for file, encoding and RON failures, and supplies the
 * text and UTF-8 checks. `kind` records which half of the error was filled, and `to_string` picks
 * the message by it.
 */
#include "vexmora_scene/doc_file.hpp"

namespace vexmora_scene {

namespace text = vexmora_core::text;

DocReadError DocReadError::from_io(text::TextFileFailure failure, std::string message) {
  DocReadError e;
  e.kind = Kind::Io;
  e.io = failure;
  e.io_message = std::move(message);
  return e;
}

DocReadError DocReadError::from_ron(vx_ron::Error error) {
  DocReadError e;
  e.kind = Kind::Ron;
  e.ron = std::move(error);
  return e;
}

std::string DocReadError::to_string() const { return kind == Kind::Io ? io_message : ron.to_string(); }

std::expected<std::string, DocReadError> read_doc_text(const std::filesystem::path& path) {
  text::TextFileFailure failure;
  auto read = text::read_text_file(path, &failure);
  if (!read) return std::unexpected(DocReadError::from_io(failure, std::move(read.error().message)));
  return std::move(*read);
}

std::expected<void, DocReadError> check_doc_bytes(std::string_view bytes) {
  const std::size_t valid = text::utf8_valid_prefix(bytes);
  if (valid == bytes.size()) return {};
  // Bad encoding is reported as an Io error, like a failed file read; the length of the valid
  // prefix goes along as the position where decoding stopped.
  return std::unexpected(DocReadError::from_io({text::TextFileFailure::Kind::NotUtf8, 0, valid},
                                               text::utf8_error_text(bytes)));
}

}  // namespace vexmora_scene
