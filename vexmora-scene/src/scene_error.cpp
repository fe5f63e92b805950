#include "vexmora_scene/scene_error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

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

std::size_t utf8_valid_up_to(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > n) return i;
    std::uint32_t cp = c & (0x7Fu >> len);
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (s[i + k] & 0x3Fu);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return i;
    i += len;
  }
  return n;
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
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    return std::unexpected(DocFileError::io(io_kind_of(EISDIR), std::strerror(EISDIR)));
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    const int err = errno;
    return std::unexpected(DocFileError::io(io_kind_of(err), std::strerror(err)));
  }
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(buf, 1, sizeof buf, f.get());
    text.append(buf, got);
    if (got < sizeof buf) break;
  }
  if (std::ferror(f.get())) {
    const int err = errno ? errno : EIO;
    return std::unexpected(DocFileError::io(io_kind_of(err), std::strerror(err)));
  }
  const std::size_t valid = utf8_valid_up_to(text);
  if (valid != text.size())
    return std::unexpected(DocFileError::io(
        "invalid data", "stream did not contain valid UTF-8: invalid byte sequence at index " + std::to_string(valid)));
  return text;
}

}  // namespace vexmora_scene
