#include "vexmora_core/options.hpp"

#include <initializer_list>
#include <string>
#include <utility>

namespace vexmora_core::options {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the code point starting at text[pos]; returns its length, or 0 when
// the bytes there are not a well-formed sequence.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  std::size_t len;
  char32_t cp;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (pos + len > text.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(b)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  out = cp;
  return len;
}

std::string fold_ascii(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

std::uint8_t match(std::string_view text,
                   std::initializer_list<std::pair<std::string_view, std::uint8_t>> words,
                   std::uint8_t none) {
  const std::string folded = fold_ascii(text);
  for (const auto& [word, code] : words)
    if (folded == word) return code;
  return none;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t c;
    const std::size_t len = decode(text, start, c);
    if (len == 0 || !is_white_space(c)) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && end - lead < 4 && is_continuation(static_cast<unsigned char>(text[lead]))) --lead;
    char32_t c;
    const std::size_t len = decode(text, lead, c);
    if (len == 0 || lead + len != end || !is_white_space(c)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

std::uint8_t parse_flat_mode(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return kFlatAuto;
  return match(text,
               {{"auto", kFlatAuto},
                {"2d", kFlatFlat},
                {"flat", kFlatFlat},
                {"yes", kFlatFlat},
                {"3d", kFlatFull},
                {"no", kFlatFull}},
               kFlatNone);
}

std::uint8_t parse_auto_bool(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return kAutoBoolAuto;
  return match(text,
               {{"auto", kAutoBoolAuto},
                {"on", kAutoBoolOn},
                {"yes", kAutoBoolOn},
                {"true", kAutoBoolOn},
                {"off", kAutoBoolOff},
                {"no", kAutoBoolOff},
                {"false", kAutoBoolOff}},
               kAutoBoolNone);
}

std::uint8_t parse_option_word(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return kProjectionNone;
  return match(text,
               {{"perspective", kProjectionPerspective},
                {"persp", kProjectionPerspective},
                {"3d", kProjectionPerspective},
                {"orthographic", kProjectionOrthographic},
                {"ortho", kProjectionOrthographic},
                {"orthogonal", kProjectionOrthographic},
                {"2d", kProjectionOrthographic}},
               kProjectionNone);
}

std::uint8_t parse_node_keyword(std::string_view text) {
  return match(text,
               {{"cube", kShapeCube},
                {"box", kShapeCube},
                {"sphere", kShapeSphere},
                {"ball", kShapeSphere},
                {"capsule", kShapeCapsule},
                {"plane", kShapePlane},
                {"quad", kShapePlane}},
               kShapeNone);
}

std::uint8_t parse_color_filter(std::string_view text) {
  return match(text,
               {{"off", kFilterOff},
                {"none", kFilterOff},
                {"protan", kFilterProtan},
                {"protanopia", kFilterProtan},
                {"deutan", kFilterDeutan},
                {"deuteranopia", kFilterDeutan},
                {"tritan", kFilterTritan},
                {"tritanopia", kFilterTritan}},
               kFilterNone);
}

bool is_axis_y(std::string_view text) {
  text = trim_white_space(text);
  return text.size() == 1 && (text[0] == 'y' || text[0] == 'Y');
}

}  // namespace vexmora_core::options
