#pragma once
// The game UI answering the player: once a frame while the game plays, the
// pointer, the wheel, the navigation keys, pad and UI actions and the typed
// text become hover, press, focus, toggles, slider values, scroll offsets,
// drags, tooltips and field edits, and an ordered queue of events that the
// scripts' UI listeners receive later in the same play step.
#include <cstdint>
#include <optional>
#include <string>

#include "ui/ui_input_state.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::ui {

/// The frame's routing; with the game not playing it clears every target,
/// the queue, the drag and the editing instead.
void dispatch_ui_events(app::Editor& editor);

/// Clears every target, the queue, the drag and the editing, as a frame
/// without play does: a full scene switch starts the new scene this way, so
/// no focus or edit of the old one lands on a node that reuses its index.
void reset_ui_routing(app::Editor& editor);

/// Moves the focus, queueing "focusExit" for the old and "focusEnter" for
/// the new element; nothing when the focus stays.
void queue_focus_events(app::Editor& editor, std::optional<std::uint32_t> focus);

/// Takes the frame's events out of the queue, runs the scripts' UI
/// listeners with them, then carries out a focus change a script asked for
/// (its events reach the listeners next frame).
void run_ui_listener_step(app::Editor& editor);

/// Puts text on the system clipboard, trying a few times; the error text
/// when it could not.
std::optional<std::string> put_on_clipboard(const std::string& text);

}  // namespace vexmora_editor::ui
