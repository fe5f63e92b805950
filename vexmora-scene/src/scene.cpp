#include "vexmora_scene/scene.hpp"

#include "vexmora_core/text.hpp"

namespace vexmora_scene {

namespace {

// Length of the Unicode white-space character at `p`, or 0 when none stands there.
std::size_t white_space_at(std::string_view s, std::size_t p) {
  if (p >= s.size()) return 0;
  const vexmora_core::text::DecodedChar c = vexmora_core::text::decode_utf8(s, p);
  return c.valid && vexmora_core::text::is_white_space(c.code_point) ? c.length : 0;
}

}  // namespace

std::string rewrite_bare_terrain(std::string_view text) {
  static constexpr std::string_view kKey = "matter:";
  static constexpr std::string_view kWord = "Terrain";
  static constexpr std::string_view kReplacement = "Terrain(id: 0)";
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t rest = 0;
  for (;;) {
    const std::size_t hit = text.find(kKey, rest);
    if (hit == std::string_view::npos) {
      out.append(text.substr(rest));
      return out;
    }
    std::size_t p = hit + kKey.size();
    while (std::size_t n = white_space_at(text, p)) p += n;
    out.append(text.substr(rest, p - rest));
    rest = p;
    if (text.substr(p, kWord.size()) == kWord &&
        (p + kWord.size() == text.size() || text[p + kWord.size()] != '(')) {
      out.append(kReplacement);
      rest = p + kWord.size();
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

// The one copy of the readers and writers of the records declared in scene.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_scene::SceneDoc);
