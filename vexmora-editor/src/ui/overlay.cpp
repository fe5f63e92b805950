/*
 * Turns script shape and text requests, and the captions, into draw lists positioned in target
 * pixels. Shapes become surface items in `instances` and texts become runs in `text_runs`; both
 * list builders share the same shape conversion and the same plain run. Text is measured before it
 * is placed, because alignment, centring and the caption boxes all depend on its width or height.
 * Nothing is kept between calls: each list is built from the arguments alone.
 */
#include "ui/overlay.hpp"

#include <string>

#include "frame/frame_state.hpp"
#include "ui/ui_frame.hpp"
#include "vexmora_render/ui_text.hpp"
#include "vexmora_ui/text_lines.hpp"

namespace vexmora_editor::ui {

namespace vr = vexmora_render;

std::array<float, 2> measure_overlay_text(const vr::UiRenderer& ui, std::string_view text, std::string_view font,
                                          float size) {
  vexmora_ui::TextSpec spec;
  spec.text = std::string(text);
  spec.font = std::string(font);
  spec.size = size;
  spec.color = {1, 1, 1, 1};
  return measure_ui_spec(ui, spec, false, 0.0f);
}

namespace {

// A run in target pixels with every optional part off; the callers set its
// text, box and colour.
vexmora_ui::UiTextRun plain_overlay_run(std::string text, std::string font, std::array<float, 4> box,
                                        vexmora_ui::Color color, float size) {
  vexmora_ui::UiTextRun run;
  run.text = std::move(text);
  run.font = std::move(font);
  run.rect = box;
  run.color = color;
  run.size = size;
  run.edit_state = 2;
  run.align = static_cast<std::uint8_t>(vexmora_ui::Align::Start);
  run.valign = static_cast<std::uint8_t>(vexmora_ui::Align::Center);
  run.overflow = static_cast<std::uint8_t>(vexmora_ui::Overflow::Show);
  return run;
}

}  // namespace

vexmora_ui::UiDrawItem overlay_shape_item(const vexmora_script::ScreenShape& shape) {
  vexmora_ui::UiDrawItem item;
  item.rect = {shape.x, shape.y, shape.w, shape.h};
  // An outline of zero or less gives a filled shape with no border. Above zero the fill turns
  // fully transparent and the shape's colour shows only in the border.
  const bool outline = shape.outline > 0.0f;
  item.color = outline ? vexmora_ui::Color{0, 0, 0, 0} : shape.color;
  item.border_color = shape.color;
  const float border = outline ? shape.outline : 0.0f;
  item.border = {border, border, border, border};
  item.radius = {shape.radius, shape.radius, shape.radius, shape.radius};
  item.gradient_kind = 255;
  item.kind = vexmora_ui::UiInstanceKind::Surface;
  item.blend = 0;
  return item;
}

vexmora_ui::UiTextRun overlay_text_run(const vr::UiRenderer& ui, const vexmora_script::ScreenText& text) {
  const auto [w, h] = measure_overlay_text(ui, text.text, text.font, text.size);
  // The request's x is the right edge for align 2, the middle for 1 and the left edge for any
  // other value: with x 100 and a width of 40 the box starts at 60, 80 or 100. y is the top in
  // every case.
  const float x = text.align == 2 ? text.x - w : text.align == 1 ? text.x - w / 2.0f : text.x;
  return plain_overlay_run(text.text, text.font, {x, text.y, w, h}, text.color, text.size);
}

vexmora_ui::UiDrawList build_overlay_draw_list(const vr::UiRenderer& ui,
                                              std::span<const vexmora_script::ScreenShape> shapes,
                                              std::span<const vexmora_script::ScreenText> texts) {
  vexmora_ui::UiDrawList list;
  // Request order holds within the shapes and within the texts, but the list doesn't record how
  // the two were interleaved.
  list.instances.reserve(shapes.size());
  for (const auto& shape : shapes) list.instances.push_back(overlay_shape_item(shape));
  list.text_runs.reserve(texts.size());
  for (const auto& text : texts) list.text_runs.push_back(overlay_text_run(ui, text));
  list.snap_step = 0.0f;
  return list;
}

vexmora_ui::UiDrawList build_caption_draw_list(const frame::ShellAccess& access, const vr::UiRenderer& ui,
                                              float width, float height) {
  vexmora_ui::UiDrawList list;
  const float q = access.text_scale;
  const auto& captions = access.captions;
  const float size = 22.0f * q, pad = 8.0f * q, gap = 6.0f * q, radius = 4.0f * q;
  float y = height - 40.0f * q;
  for (auto it = captions.rbegin(); it != captions.rend(); ++it) {
    const auto [w, h] = measure_overlay_text(ui, it->text, "", size);
    // y is the top of the text, not of its box. At scale 1, height 720 and text 26 high, y goes
    // from 680 to 632 and the box spans 624 to 666; the next caption gets y 584 and a box ending
    // at 618, which leaves the gap of 6.
    y = y - gap - (h + 2.0f * pad);
    const float x = (width - w) / 2.0f;
    vexmora_script::ScreenShape box{x - pad, y - pad, w + 2.0f * pad, h + 2.0f * pad, {0, 0, 0, 0.72f}, 0, radius};
    list.instances.push_back(overlay_shape_item(box));
    list.text_runs.push_back(plain_overlay_run(it->text, "", {x, y, w, h}, {1, 1, 1, 1}, size));
  }
  list.snap_step = 0.0f;
  return list;
}

}  // namespace vexmora_editor::ui
