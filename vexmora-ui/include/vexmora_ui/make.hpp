#pragma once
// Building game-UI elements from script tables: the vocabulary of element
// kinds and camelCase property keys that `ui.make` accepts, the checks the
// script side runs on each property (with "did you mean" suggestions), the
// element record built from a description, the rebuild that keeps what the player
// changed (typed text, scroll offsets, dragged sliders, selections) and the
// pairing of a new child list with an element's existing children.
// Plain functions without state; main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vexmora_scene/ui_spec.hpp"

namespace vexmora_ui {

/// Four channels r, g, b, a, as a script table with any of those keys gives them.
struct UiColour {
  Color rgba{};
  bool operator==(const UiColour&) const = default;
};

/// One property value as the script side hands it over: Number, Flag, Text,
/// Colour or Numbers (the array part of any other table).
struct UiValue : std::variant<float, bool, std::string, UiColour, std::vector<float>> {
  using variant::variant;
  UiValue() : variant(0.0f) {}
  bool operator==(const UiValue& o) const {
    return static_cast<const variant&>(*this) == static_cast<const variant&>(o);
  }
};

/// The nine element kinds, stored as their index.
struct ElementKind {
  enum Value : std::uint8_t { Box = 0, Row, Col, Text, Image, Button, Field, Slider, Scroll };
  Value value = Box;

  constexpr ElementKind() = default;
  constexpr ElementKind(Value v) : value(v) {}  // NOLINT: a kind is its value
  /// Exact, case-sensitive; "column" and "label" are the second names of col and text.
  static std::optional<ElementKind> parse(std::string_view name);
  /// The canonical name ("box", "row", "col", ...).
  std::string_view name() const;
  bool operator==(const ElementKind&) const = default;
};

/// "box, row, col, text, image, button, field, slider, scroll".
std::string element_kind_names();

/// One element of a `ui.make` tree.
struct ElementDesc {
  std::string key;   // pairs children across rebuilds; empty for none
  std::string name;
  std::vector<std::pair<std::string, UiValue>> properties;  // in table order
  std::vector<ElementDesc> children;
  ElementKind kind;
  bool operator==(const ElementDesc&) const = default;
};

/// One step of pairing new child descriptions with existing children.
struct ChildOp {
  enum class Kind : std::uint8_t { Update, Create, Remove };
  Kind kind = Kind::Create;
  std::size_t existing = 0;  // Update, Remove
  std::size_t desc = 0;      // Update, Create
  static ChildOp update(std::size_t e, std::size_t d) { return {Kind::Update, e, d}; }
  static ChildOp create(std::size_t d) { return {Kind::Create, 0, d}; }
  static ChildOp remove(std::size_t e) { return {Kind::Remove, e, 0}; }
  bool operator==(const ChildOp&) const = default;
};

enum class ApplyResult : std::uint8_t { Applied = 0, UnknownKey = 1, RefusedValue = 2 };

/// A new element record with the kind's defaults.
ElementSpec default_element_spec(ElementKind kind);

/// Applies one property; an unknown key or a refused value leaves the element record unchanged.
ApplyResult apply_spec_key(ElementSpec& spec, std::string_view key, const UiValue& value);

/// What `apply_spec_key` would say of the key and value, without an element
/// record: UnknownKey for a key outside the vocabulary, RefusedValue for a
/// value name the key does not take, else Applied.
ApplyResult check_spec_key(std::string_view key, const UiValue& value);

/// A key of the vocabulary, found once, so that a reader checking the same
/// key on many elements looks it up only once.
enum class SpecKeyId : std::uint16_t {};
std::optional<SpecKeyId> find_spec_key(std::string_view key);
/// What `check_spec_key` says of a value for a key already found.
ApplyResult check_spec_value(SpecKeyId key, const UiValue& value);
/// Whether the key takes value names: only such a key refuses a value.
bool spec_key_takes_names(SpecKeyId key);

bool is_known_spec_key(std::string_view key);
/// False only when the key takes value names and `value` is not one of them.
bool spec_value_accepted(std::string_view key, const UiValue& value);
/// The names listed when a value is refused; none for keys without value names.
std::optional<std::span<const std::string_view>> accepted_value_names(std::string_view key);
/// At most four known keys close to an unknown one, best first.
std::vector<std::string_view> suggest_spec_keys(std::string_view key);

ElementSpec build_element_spec(const ElementDesc& desc);
/// Builds afresh, then carries over from `current` what the player changed
/// and the description does not set.
ElementSpec rebuild_element_spec(const ElementDesc& desc, const ElementSpec& current);

/// Pairs the new descriptions with the existing (key, kind) children: keyed
/// ones by key and kind, unkeyed ones in order. One Update or Create per
/// description in order, then a Remove per untaken child.
std::vector<ChildOp> match_children(std::span<const std::pair<std::string, ElementKind>> existing,
                                    std::span<const ElementDesc> descs);

/// What pairing works in, kept by a caller that pairs many child lists so
/// that the lists are not allocated again for each.
struct ChildMatchScratch {
  std::vector<bool> taken;
  std::vector<std::optional<std::size_t>> paired;
};
/// The same pairing, written into `ops`.
void match_children(std::span<const std::pair<std::string, ElementKind>> existing, std::span<const ElementDesc> descs,
                    std::vector<ChildOp>& ops, ChildMatchScratch& scratch);

/// Whether the element can ever fire the UI hook (an unknown hook: yes).
bool element_accepts_hook(const ElementSpec& spec, std::string_view hook);
/// The setting an element needs for the hook, as a warning names it.
std::string_view ui_event_setting(std::string_view hook);

// The value readers, which never fail.
float value_number(const UiValue& v);
bool value_flag(const UiValue& v);
Pair value_pair(const UiValue& v);
std::array<float, 4> value_four(const UiValue& v);
std::string value_text(const UiValue& v);
Color value_colour(const UiValue& v);
vexmora_scene::Size value_size(const UiValue& v);

}  // namespace vexmora_ui
