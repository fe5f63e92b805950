#pragma once
// The action map: a game's inputs by name (digital actions, one- and
// two-dimensional axes, directional motions), kept in `input.ron`. The
// reader and writer of that document live in map.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vexmora_core/result.hpp"
#include "vexmora_input/keys.hpp"

namespace vx_ron {
struct UnknownKey;
}

namespace vexmora_input {

/// An action is held while any binding is active.
struct Binding {
  Source source;
  std::vector<Source> modifiers;  ///< all must be active too (threshold 0.5)
  float threshold = 0.5f;         ///< for analog sources
  std::optional<std::uint8_t> player;  ///< only this local player; absent: every player
  bool operator==(const Binding&) const = default;
};

struct Action {
  std::string name;
  std::vector<Binding> bindings;
  bool operator==(const Action&) const = default;
};

/// How two opposite keys held together resolve.
enum class Socd : std::uint8_t { Neutral = 0, LastWins = 1, Positive = 2, Negative = 3 };
/// The response to an analog magnitude past its dead zone.
enum class Curve : std::uint8_t { Linear = 0, Expo = 1 };

namespace axis1 {
struct Keys {
  Source minus, plus;
  std::optional<std::uint8_t> player;
  bool operator==(const Keys&) const = default;
};
struct Analog {
  Source source;
  std::optional<std::uint8_t> player;
  float deadzone = 0.15f;
  float sensitivity = 1.0f;
  bool invert = false;
  Curve curve = Curve::Linear;
  std::vector<Source> gate;  ///< all must be active (threshold 0.5), else 0
  bool operator==(const Analog&) const = default;
};
}  // namespace axis1

struct Axis1Binding : std::variant<axis1::Keys, axis1::Analog> {
  using variant::variant;
};

namespace axis2 {
struct Keys {
  Source up, down, left, right;
  std::optional<std::uint8_t> player;
  bool operator==(const Keys&) const = default;
};
struct Stick {
  PadId id;
  PadAxis x = PadAxis::LeftStickX, y = PadAxis::LeftStickY;
  std::optional<std::uint8_t> player;
  float deadzone = 0.15f;
  float sensitivity = 1.0f;
  bool invert_y = false;
  Curve curve = Curve::Linear;
  bool operator==(const Stick&) const = default;
};
/// The mouse feeds every player.
struct Mouse {
  float sensitivity = 1.0f;
  bool invert_y = false;
  bool rate = true;  ///< movement per second rather than per step
  std::vector<Source> gate;
  bool operator==(const Mouse&) const = default;
};
}  // namespace axis2

struct Axis2Binding : std::variant<axis2::Keys, axis2::Stick, axis2::Mouse> {
  using variant::variant;
};

struct Axis1 {
  std::string name;
  Socd socd = Socd::Neutral;
  std::vector<Axis1Binding> bindings;  ///< the largest candidate wins
  bool operator==(const Axis1&) const = default;
};

struct Axis2 {
  std::string name;
  Socd socd = Socd::Neutral;
  std::vector<Axis2Binding> bindings;
  bool operator==(const Axis2&) const = default;
};

/// A sequence of numpad directions (1..9, 5 neutral) entered within `window` ticks.
struct Motion {
  std::string name;
  std::vector<std::uint8_t> dirs;
  std::uint16_t window = 0;
  std::uint16_t charge = 0;  ///< ticks the first direction must be held
  bool operator==(const Motion&) const = default;
};

struct InputMap {
  std::vector<Action> actions;  ///< an action's position is its index everywhere
  std::vector<Axis1> axes1;
  std::vector<Axis2> axes2;
  std::vector<Motion> motions;
  std::uint8_t players = 1;                ///< 0 counts as 1
  std::optional<std::string> motion_axis;  ///< absent: the axis "Move"
  bool operator==(const InputMap&) const = default;
};

/// The document text of `input.ron`: record names, CR LF line ends, four
/// spaces per level, no line end after the last parenthesis.
vexmora_core::Result<std::string> input_map_to_ron(const InputMap& map);
/// `text`, an `input.ron` that reads as `before`, with the entries `after`
/// holds beyond `before`'s (actions, axes and motions added at the ends of
/// their lists) written into it; everything else in the text stays as it was.
vexmora_core::Result<std::string> input_map_extend_ron(std::string_view text, const InputMap& before,
                                                       const InputMap& after);

/// Reads one whole `input.ron` document. The error text is
/// "line:column: message" and no partial map is returned.
/// With `unknown`, the keys that match no field are noted there (they are
/// skipped either way).
vexmora_core::Result<InputMap> input_map_read_ron(std::string_view text,
                                                  std::vector<vx_ron::UnknownKey>* unknown = nullptr);

/// Whether a float field is written: it differs from its default by the
/// 32-bit float epsilon or more (NaN always differs).
bool differs_from_default(float value, float default_value);

}  // namespace vexmora_input
