#include "vexmora_scene/scene_error.hpp"

#include <cerrno>
#include <cstring>

#include "vexmora_core/text.hpp"

namespace vexmora_scene {

DocFileError DocFileError::io(std::string io_kind, std::string message) {
  DocFileError e;
  e.kind = Kind::Io;
  e.io_kind = std::move(io_kind);
  e.message = std::move(message);
  return e;
}

DocFileError DocFileError::parse_error(ron::Error error) {
  DocFileError e;
  e.kind = Kind::Parse;
  e.parse = std::move(error);
  return e;
}

DocFileError DocFileError::write(std::string message) {
  DocFileError e;
  e.kind = Kind::Write;
  e.message = std::move(message);
  return e;
}

std::string DocFileError::to_string() const {
  switch (kind) {
    case Kind::Io:
      return "scene io error: " + message;
    case Kind::Parse:
      if (parse.position.line == 0 && parse.position.column == 0) return "scene parse error: " + parse.message;
      return "scene parse error: " + parse.to_string();
    case Kind::Write:
      break;
  }
  return "scene write error: " + message;
}

namespace {
std::string io_kind_of(int err) {
  switch (err) {
    case ENOENT: return "not found";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "is a directory";
    default: return "other";
  }
}
}  // namespace

std::expected<std::string, DocFileError> read_text_file(const std::filesystem::path& path) {
  namespace text = vexmora_core::text;
  text::TextFileFailure failure;
  auto read = text::read_text_file(path, &failure);
  if (read) return std::move(*read);
  // The document family words its own messages: the system's text alone, or
  // the index of the first byte that is not UTF-8.
  if (failure.kind == text::TextFileFailure::Kind::NotUtf8)
    return std::unexpected(DocFileError::io(
        "invalid data", "stream did not contain valid UTF-8: invalid byte sequence at index " +
                            std::to_string(failure.bad_byte)));
  // What the file door refused on its own (a path leading out of the project,
  // a FIFO or device, a file past the cap) keeps the door's words; the
  // system's text alone would read "Invalid cross-device link".
  if (failure.os_error == EXDEV || failure.os_error == EINVAL || failure.os_error == EFBIG)
    return std::unexpected(DocFileError::io(io_kind_of(failure.os_error), read.error().message));
  return std::unexpected(DocFileError::io(io_kind_of(failure.os_error), std::strerror(failure.os_error)));
}

}  // namespace vexmora_scene
