#include "vexmora_scene/scene.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

constexpr std::string_view kMatterKey = "matter:";
constexpr std::string_view kTerrainWord = "Terrain";

// Where the next `matter:` at or past `from` starts, as string_view::find
// says. A scene is mostly numbers and names full of 'm', where find would
// stop to compare at each: sixteen places are tried at once by their first
// and last bytes, and only those that match both are compared.
std::size_t find_matter_key(std::string_view text, std::size_t from) {
  if (from > text.size()) return std::string_view::npos;
  const char* const begin = text.data();
  const char* p = begin + from;
  const char* const end = begin + text.size();
#if defined(__SSE2__)
  constexpr std::size_t n = kMatterKey.size();
  const __m128i first = _mm_set1_epi8(kMatterKey.front()), last = _mm_set1_epi8(kMatterKey.back());
  while (static_cast<std::size_t>(end - p) >= 16 + n - 1) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1));
    auto both = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (both != 0) {
      const auto i = static_cast<std::size_t>(std::countr_zero(both));
      if (std::memcmp(p + i + 1, kMatterKey.data() + 1, n - 2) == 0) return static_cast<std::size_t>(p - begin) + i;
      both &= both - 1;
    }
    p += 16;
  }
#endif
  const std::size_t rest = std::string_view(p, static_cast<std::size_t>(end - p)).find(kMatterKey);
  return rest == std::string_view::npos ? rest : static_cast<std::size_t>(p - begin) + rest;
}

// Where the next bare `Terrain` after a `matter:` key at or past `from`
// stands; npos when none.
std::size_t next_bare_terrain(std::string_view text, std::size_t from) {
  for (;;) {
    const std::size_t hit = find_matter_key(text, from);
    if (hit == std::string_view::npos) return std::string_view::npos;
    std::size_t p = hit + kMatterKey.size();
    while (std::size_t n = white_space_at(text, p)) p += n;
    if (text.substr(p, kTerrainWord.size()) == kTerrainWord &&
        (p + kTerrainWord.size() == text.size() || text[p + kTerrainWord.size()] != '('))
      return p;
    from = p;
  }
}

}  // namespace

std::string rewrite_bare_terrain(std::string_view text) {
  static constexpr std::string_view kReplacement = "Terrain(id: 0)";
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t rest = 0;
  for (;;) {
    const std::size_t p = next_bare_terrain(text, rest);
    if (p == std::string_view::npos) {
      out.append(text.substr(rest));
      return out;
    }
    out.append(text.substr(rest, p - rest));
    out.append(kReplacement);
    rest = p + kTerrainWord.size();
  }
}

std::expected<SceneDoc, DocFileError> read_scene_text(std::string_view text, std::vector<ron::UnknownKey>* unknown) {
  // Most scenes name no bare terrain: they are read where they stand, not
  // copied first.
  std::string rewritten;
  if (next_bare_terrain(text, 0) != std::string_view::npos) {
    rewritten = rewrite_bare_terrain(text);
    text = rewritten;
  }
  auto doc = ron::from_str<SceneDoc>(text, ron::ReadOptions{.unknown_keys = unknown});
  if (!doc) return std::unexpected(DocFileError::parse_error(std::move(doc.error())));
  return std::move(*doc);
}

std::expected<SceneDoc, DocFileError> parse_scene(const std::filesystem::path& path,
                                                  std::vector<ron::UnknownKey>* unknown) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return read_scene_text(*text, unknown);
}

}  // namespace vexmora_scene

// The one copy of the readers and writers of the records declared in scene.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_scene::SceneDoc);
