#pragma once
// Option words: short words from scene documents and script calls turned into
// the numeric codes that components store. Words are compared after folding
// ASCII letters to lower case; non-ASCII bytes are compared as they are.
// The codes, including the "not recognised" values, are stored and compared
// by number: never renumber them.
#include <cstdint>
#include <string_view>

#include "vexmora_core/text.hpp"

namespace vexmora_core::options {

// parse_flat_mode
inline constexpr std::uint8_t kFlatAuto = 0;
inline constexpr std::uint8_t kFlatFlat = 1;
inline constexpr std::uint8_t kFlatFull = 2;
inline constexpr std::uint8_t kFlatNone = 255;
// parse_auto_bool
inline constexpr std::uint8_t kAutoBoolAuto = 0;
inline constexpr std::uint8_t kAutoBoolOn = 1;
inline constexpr std::uint8_t kAutoBoolOff = 2;
inline constexpr std::uint8_t kAutoBoolNone = 255;
// parse_option_word (camera projection)
inline constexpr std::uint8_t kProjectionPerspective = 0;
inline constexpr std::uint8_t kProjectionOrthographic = 1;
inline constexpr std::uint8_t kProjectionNone = 2;
// parse_node_keyword (primitive shape, in the Primitive node kind's order)
inline constexpr std::uint8_t kShapeCube = 0;
inline constexpr std::uint8_t kShapeSphere = 1;
inline constexpr std::uint8_t kShapeCapsule = 2;
inline constexpr std::uint8_t kShapePlane = 3;
inline constexpr std::uint8_t kShapeNone = 255;
// parse_color_filter
inline constexpr std::uint8_t kFilterOff = 0;
inline constexpr std::uint8_t kFilterProtan = 1;
inline constexpr std::uint8_t kFilterDeutan = 2;
inline constexpr std::uint8_t kFilterTritan = 3;
inline constexpr std::uint8_t kFilterNone = 255;

/// Whether a node renders flat (2D) or full (3D): "auto"; "2d", "flat", "yes";
/// "3d", "no". Trims; empty text is auto.
std::uint8_t parse_flat_mode(std::string_view text);
/// A tri-state switch: "auto"; "on", "yes", "true"; "off", "no", "false".
/// Trims; empty text is auto.
std::uint8_t parse_auto_bool(std::string_view text);
/// A camera projection: "perspective", "persp", "3d"; "orthographic",
/// "ortho", "orthogonal", "2d". Trims; empty text is not recognised.
std::uint8_t parse_option_word(std::string_view text);
/// A primitive shape: "cube", "box"; "sphere", "ball"; "capsule"; "plane",
/// "quad". Does not trim.
std::uint8_t parse_node_keyword(std::string_view text);
/// A colour-vision filter: "off", "none"; "protan", "protanopia"; "deutan",
/// "deuteranopia"; "tritan", "tritanopia". Does not trim.
std::uint8_t parse_color_filter(std::string_view text);
/// True for "y" (trimmed, any case).
bool is_axis_y(std::string_view text);

/// `text` without leading and trailing Unicode white space; see text.hpp.
using text::trim_white_space;

}  // namespace vexmora_core::options
