#pragma once
// What the screen UI draws without nodes: the shapes and texts scripts ask
// for this frame, and the captions. Both become draw lists in target pixels
// (scale 1, no text snap) that draw above every layer, the captions last.
#include <array>
#include <span>

#include "vexmora_render/ui.hpp"
#include "vexmora_script/draw_lists.hpp"
#include "vexmora_ui/draw_list.hpp"

namespace vexmora_editor::frame {
struct ShellAccess;
}

namespace vexmora_editor::ui {

/// A text's block size on one line, in pixels, in the named font (empty:
/// the default) at `size`.
std::array<float, 2> measure_overlay_text(const vexmora_render::UiRenderer& ui, std::string_view text,
                                          std::string_view font, float size);

/// One shape request as a shape item: an outline above 0 draws only a border
/// of that width.
vexmora_ui::UiDrawItem overlay_shape_item(const vexmora_script::ScreenShape& shape);

/// One text request as a text run, its box anchored by the request's align.
vexmora_ui::UiTextRun overlay_text_run(const vexmora_render::UiRenderer& ui, const vexmora_script::ScreenText& text);

/// The frame's shape and text requests, in request order.
vexmora_ui::UiDrawList build_overlay_draw_list(const vexmora_render::UiRenderer& ui,
                                              std::span<const vexmora_script::ScreenShape> shapes,
                                              std::span<const vexmora_script::ScreenText> texts);

/// The captions on screen stacked up from the bottom of a width x height
/// target, newest lowest, sized by the player's text scale.
vexmora_ui::UiDrawList build_caption_draw_list(const frame::ShellAccess& access, const vexmora_render::UiRenderer& ui,
                                              float width, float height);

}  // namespace vexmora_editor::ui
