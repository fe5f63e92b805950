#include "vexmora_scene/project_config.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vexmora_scene {
namespace {
bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += len;
  }
  return true;
}
}  // namespace

std::variant<ProjectConfigDoc, NoProjectFile, ProjectConfigError> read_project_config(
    const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return NoProjectFile{};
  if (std::filesystem::is_directory(status)) return ProjectConfigError{std::strerror(EISDIR)};
  std::string text;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return ProjectConfigError{std::strerror(errno)};
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return ProjectConfigError{"read failed"};
  } catch (const std::exception& e) {
    // The stream buffer throws on some read errors; they are errors like any other.
    return ProjectConfigError{e.what()};
  }
  if (!valid_utf8(text)) return ProjectConfigError{"stream did not contain valid UTF-8"};
  auto doc = ron::from_str<ProjectConfigDoc>(text);
  if (!doc) return ProjectConfigError{doc.error().to_string()};
  return std::move(*doc);
}

ProjectConfigDoc load_project_config(const std::filesystem::path& path) {
  auto result = read_project_config(path);
  if (auto* doc = std::get_if<ProjectConfigDoc>(&result)) return std::move(*doc);
  return ProjectConfigDoc{};
}

}  // namespace vexmora_scene
