/*
 * Turns option words into small codes. The word parsers share one lookup that ignores ASCII case
 * and accepts whole words only, with a separate code for words it does not know. Some of them trim
 * white space first and give empty text its own meaning; others take the text exactly as it comes.
 */
#include "vexmora_core/options.hpp"

#include <initializer_list>
#include <string>
#include <utility>

#include "vexmora_core/text.hpp"

namespace vexmora_core::options {
namespace {

// Only the input is folded, so the listed words must be lowercase or they can never match.
std::uint8_t match(std::string_view text,
                   std::initializer_list<std::pair<std::string_view, std::uint8_t>> words,
                   std::uint8_t none) {
  const std::string folded = text::ascii_lowercase(text);
  for (const auto& [word, code] : words)
    if (folded == word) return code;
  return none;
}

}  // namespace

// Empty text means automatic, while an unknown word gives kFlatNone, so a caller can tell an unset
// option from a misspelt one. " 2D " gives kFlatFlat.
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

// There is no automatic choice here, so empty text and unknown words give the same code.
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

// Nothing is trimmed: " cube" with its leading space gives kShapeNone.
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

// The word "none" is a valid choice that gives kFilterOff; kFilterNone means the text was not
// recognised.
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

// Only the single letter counts, so "y axis" and empty text are false.
bool is_axis_y(std::string_view text) {
  text = trim_white_space(text);
  return text.size() == 1 && (text[0] == 'y' || text[0] == 'Y');
}

}  // namespace vexmora_core::options
