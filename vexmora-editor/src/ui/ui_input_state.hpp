#pragma once
// What the UI input router keeps from one frame to the next: the frame's
// event queue, the button and navigation edges, the drag, the scroll
// captures, the tooltip hover and the text being edited. The pointer and
// focus targets themselves live beside it in `UiState`, where the style
// pass reads them.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "vexmora_ui/field.hpp"

namespace vexmora_editor::ui {

/// One queued UI event: the element's entity index and the event's name
/// (one of the router's fixed names).
struct UiEvent {
  std::uint32_t element = 0;
  std::string_view name;
  bool operator==(const UiEvent&) const = default;
};

/// Drag states: dragging over nothing (or waiting for the threshold), over
/// a drop target, idle.
inline constexpr std::uint32_t kDragFree = 0;
inline constexpr std::uint32_t kDragOver = 1;
inline constexpr std::uint32_t kDragIdle = 2;

struct UiDragFields {
  std::uint32_t state = kDragIdle;
  std::uint32_t dragged = 0;
  std::uint32_t target = 0;
  std::array<float, 2> press{};
  bool started = false;
};

/// The drag as scripts see it after each dispatch.
struct UiDragSnapshot {
  std::uint32_t dragged = 0;
  std::uint32_t state = kDragIdle;
  std::uint32_t target = 0;
};

/// The field being edited; `phase` 2 while none is, else 1 with the caret
/// shown and 0 with it hidden.
struct UiEditing {
  vexmora_ui::FieldCaret caret;
  std::uint32_t edited = 0;
  std::uint8_t phase = 2;
  float blink_timer = 0.0f;
};

inline constexpr std::uint8_t kNoNavDir = 255;

struct UiInputState {
  std::vector<UiEvent> events;
  bool prev_left_held = false;
  bool prev_submit = false;
  bool prev_cancel = false;
  float nav_timer = 0.0f;
  std::uint8_t nav_dir = kNoNavDir;
  bool nav_first = false;
  UiDragFields drag;
  UiDragSnapshot drag_snapshot;
  std::optional<std::uint32_t> scrollbar_capture;
  std::optional<std::pair<std::uint32_t, std::array<float, 2>>> drag_scroll;
  bool tip_hovered = false;
  std::uint32_t tip_element = 0;
  float tip_time = 0.0f;
  /// Set while some laid-out element takes the pointer; a locked cursor is
  /// let go then, so the player can reach it.
  bool pointer_claim = false;
  UiEditing editing;
};

}  // namespace vexmora_editor::ui
