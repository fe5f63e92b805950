#pragma once
// The style pass: gives every element of a built tree that names a loaded
// style the look of that style in the element's interaction state, blending
// the animated values from the old look to the new one over the style's
// transition. Results go into the nodes' copies of the element records; the only
// state kept between uses is one transition record per styled entity.
#include <array>
#include <cstdint>
#include <optional>
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_ui/style.hpp"
#include "vexmora_ui/tree.hpp"

namespace vexmora_ui {

/// The state whose block an element wears.
enum class StyleState : std::uint8_t { Base = 0, Disabled = 1, Pressed = 2, Hover = 3, Focus = 4, Selected = 5 };

/// The shell's pointer and focus targets, by entity index.
struct UiInteraction {
  std::optional<std::uint32_t> hovered;
  std::optional<std::uint32_t> pressed;
  std::optional<std::uint32_t> focused;
};

/// The animated values of an element: 34 floats.
struct UiLook {
  Color fill{};
  Color border_color{};
  Color text_color{};
  Color tint{};
  std::array<float, 4> radius{};
  std::array<float, 4> border{};
  Color gradient_to{};
  Pair scale{};
  float opacity = 0.0f;
  float rotation = 0.0f;
  float text_size = 0.0f;
  float tracking = 0.0f;
  bool operator==(const UiLook&) const = default;
};
inline constexpr std::size_t kUiLookFloats = 34;
static_assert(sizeof(UiLook) == kUiLookFloats * sizeof(float));

/// One styled entity's blend from `from` to `to`.
struct StyleTransition {
  std::uint32_t entity = 0;
  /// The entity as the world first answered for its index.
  std::optional<vexmora_core::ecs::Entity> identity;
  UiLook from;
  UiLook to;
  /// The frame counter when `elapsed` last moved.
  std::uint64_t frame = 0;
  float elapsed = 0.0f;
  float duration = 0.0f;
  StyleState state = StyleState::Base;
  Ease ease = Ease::OutCubic;
};

/// The transition records by entity index: a dense list of records and, per
/// index, where its record stands, so a lookup touches two places at most.
class StyleTransitionMap {
 public:
  StyleTransition* find(std::uint32_t entity) {
    if (entity >= slot_of_.size() || slot_of_[entity] == 0) return nullptr;
    return &records_[slot_of_[entity] - 1];
  }
  const StyleTransition* find(std::uint32_t entity) const {
    return const_cast<StyleTransitionMap*>(this)->find(entity);
  }
  /// The record of `entity`, made (with its key set) when missing; true when made.
  std::pair<StyleTransition*, bool> try_emplace(std::uint32_t entity) {
    if (StyleTransition* found = find(entity)) return {found, false};
    if (entity >= slot_of_.size()) slot_of_.resize(std::size_t{entity} + 1, 0);
    records_.push_back(StyleTransition{});
    records_.back().entity = entity;
    slot_of_[entity] = static_cast<std::uint32_t>(records_.size());
    return {&records_.back(), true};
  }
  bool contains(std::uint32_t entity) const { return find(entity) != nullptr; }
  /// Removes the record at `i` of the list; the last record takes its place.
  void erase_at(std::size_t i) {
    slot_of_[records_[i].entity] = 0;
    if (i + 1 != records_.size()) {
      records_[i] = std::move(records_.back());
      slot_of_[records_[i].entity] = static_cast<std::uint32_t>(i + 1);
    }
    records_.pop_back();
  }
  /// Forgets every record; the storage stays.
  void clear() {
    std::fill(slot_of_.begin(), slot_of_.end(), 0u);
    records_.clear();
  }
  bool empty() const { return records_.empty(); }
  std::size_t size() const { return records_.size(); }
  std::vector<StyleTransition>& records() { return records_; }
  const std::vector<StyleTransition>& records() const { return records_; }

 private:
  std::vector<std::uint32_t> slot_of_;  // 0: none; else the position + 1
  std::vector<StyleTransition> records_;
};

/// What the pass keeps between uses; the shell advances `frame` once a
/// frame and sets `reduced_motion` before each use.
struct UiStyleState {
  StyleTransitionMap transitions;
  std::uint64_t frame = 0;
  std::set<std::string, std::less<>> missing;
  bool reduced_motion = false;
};

/// Styles the node and its descendants (hidden ones too). `dt` is the
/// frame's delta time, already clamped by the shell.
void apply_styles(UiNode& node, const StyleSheet& styles, const Tokens& tokens, const UiInteraction& interaction,
                  UiStyleState& state, float dt);

/// The look with the block's look fields laid over it.
UiLook resolve_look(UiLook look, const StyleBlock& block, const Tokens& tokens);

/// Copies the block's fields that are not look fields into the element record.
void apply_style_block(ElementSpec& spec, const StyleBlock& block, const Tokens& tokens);

/// The transition's current look.
UiLook blend_look(const StyleTransition& transition);

/// Drops the records of entities that are gone or whose index now holds
/// another entity.
void retain_transitions(UiStyleState& state, const vexmora_core::ecs::World& world);

/// The style names asked for and not loaded since the last call, in name
/// order; the set is left empty.
std::vector<std::string> take_missing_styles(UiStyleState& state);

}  // namespace vexmora_ui
