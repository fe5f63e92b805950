#include "vexmora_scene/scene.hpp"

#include <cstring>

namespace vexmora_scene {

namespace {

// Length of the Unicode white-space character at `p`, or 0 when none stands there.
std::size_t white_space_at(std::string_view s, std::size_t p) {
  const auto b = [&](std::size_t k) { return p + k < s.size() ? static_cast<unsigned char>(s[p + k]) : 0u; };
  const unsigned c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;     // U+1680
  if (c == 0xE2 && b(1) == 0x80) {
    const unsigned t = b(2);
    if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

}  // namespace

std::string rewrite_bare_terrain(std::string_view text) {
  static constexpr std::string_view key = "matter:";
  static constexpr std::string_view word = "Terrain";
  static constexpr std::string_view replacement = "Terrain(id: 0)";
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t rest = 0;
  for (;;) {
    const std::size_t hit = text.find(key, rest);
    if (hit == std::string_view::npos) {
      out.append(text.substr(rest));
      return out;
    }
    std::size_t p = hit + key.size();
    while (std::size_t n = white_space_at(text, p)) p += n;
    out.append(text.substr(rest, p - rest));
    rest = p;
    if (text.substr(p, word.size()) == word && (p + word.size() == text.size() || text[p + word.size()] != '(')) {
      out.append(replacement);
      rest = p + word.size();
    }
  }
}

std::expected<SceneDoc, DocFileError> read_scene_text(std::string_view text) {
  const std::string rewritten = rewrite_bare_terrain(text);
  auto doc = ron::from_str<SceneDoc>(rewritten);
  if (!doc) return std::unexpected(DocFileError::parse_error(std::move(doc.error())));
  return std::move(*doc);
}

std::expected<SceneDoc, DocFileError> parse_scene(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return read_scene_text(*text);
}

}  // namespace vexmora_scene
