/*
 * Routes pointer, touch, keyboard and gamepad input to the UI's elements and reports the outcome
 * to scripts as events. Each dispatch lays the layers out again with the drawing's own helpers and
 * records in one NavFrame what the pointer could meet; focus, hover, press, scroll, drag, text
 * editing and tooltips then read that record in a fixed order. Later steps rely on earlier ones: a
 * press needs the hover, and editing needs the focus. State that outlasts the frame lives in the
 * editor's UI state. Events gather in one queue, which the dispatch publishes and the listener
 * step empties.
 */
#include "ui/ui_nav.hpp"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <type_traits>
#include <variant>
#include <unordered_map>
#include <utility>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "frame/main_view.hpp"
#include "ui/ui_frame.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_input/input_state.hpp"
#include "vexmora_input/raw.hpp"
#include "vexmora_input/system.hpp"
#include "vexmora_script/ui_api.hpp"
#include "vexmora_script/view_api.hpp"
#include "vexmora_ui/draw_list.hpp"
#include "vexmora_ui/field.hpp"
#include "vexmora_ui/layout.hpp"
#include "vexmora_ui/nav.hpp"
#include "vexmora_ui/queries.hpp"
#include "window/window.hpp"

namespace vexmora_editor::ui {

namespace {

namespace ecs = vexmora_core::ecs;
namespace vi = vexmora_input;
using vexmora_ui::ElementSpec;
using vexmora_ui::UiNode;
using vexmora_ui::UiRect;
// Element rectangles in window pixels, as scripts read them.
using ByNodeRects = std::unordered_map<std::uint32_t, std::array<float, 4>>;

// One element the pointer can land on, with what the later steps need of it.
struct NavHit {
  // Rectangle and clip are in the layer's own units, to be compared with that layer's `px` and
  // `py`, never with window pixels.
  UiRect rect;
  std::optional<UiRect> clip;
  std::optional<vexmora_ui::SliderSpec> slider;  // interactive sliders only
  // Index into NavFrame::layers, which stays in `z` order, while the hits themselves are stored in
  // pointer order.
  std::size_t layer = 0;
  bool field = false;
  // A press lands on it: a button, an interactive slider, a field, a
  // draggable or focusable element. One with only a tooltip is hovered for
  // its tooltip and takes no press.
  bool presses = false;
};

// One layer as the dispatch sees it, with its size, rectangles and pointer position all in the
// layer's design units. A screen layer and a world panel look the same to the steps that follow.
struct NavLayer {
  UiLayerTrees trees;
  std::vector<UiRect> rects;
  std::vector<UiRect> focusables;
  // Points into `trees`, so the trees must be in their final place before this is filled and must
  // not move or change afterwards. nav_collect reserves the layer list and fills it completely
  // before it builds any index.
  std::unordered_map<std::uint32_t, const UiNode*> nodes;
  float width = 0.0f, height = 0.0f;
  float px = 0.0f, py = 0.0f;
  // Set when the pointer has a place on this layer. Without it `px` and `py` mean nothing, though
  // the layer still takes part in focus navigation.
  bool valid = false;
  double distance = 0.0;  // along the pointer ray, for a world panel it meets
};

struct NavScrollArea {
  std::uint32_t element = 0;
  // The furthest offsets, x first and then y; 0 or less on an axis means there is nothing to
  // scroll that way.
  std::array<float, 2> max{};
};

struct NavScrollBar {
  UiRect rect;
  vexmora_ui::Dir axis = vexmora_ui::Dir::Column;
  // `element` is the bar itself and `target` the scroll area it moves.
  std::uint32_t element = 0;
  std::uint32_t target = 0;
  std::array<float, 2> pointer{};
};

// The frame's records, dropped at the end of the dispatch.
struct NavFrame {
  std::vector<NavLayer> layers;  // by z, as focus navigation reads them
  // Filled bottom layer first, so the last match is the topmost; the hover search walks it
  // backwards. It also holds elements the pointer is not over, which lets a pressed slider keep
  // following from outside its rectangle.
  std::vector<NavHit> hits;
  std::vector<std::uint32_t> drops;  // drop targets under the pointer, in layer order
  std::vector<NavScrollArea> areas;  // scroll areas under the pointer
  // One position for the whole list: it is overwritten with each area added, so it is in the units
  // of the last, topmost one.
  std::array<float, 2> area_pointer{};
  std::vector<NavScrollBar> bars;
  std::optional<std::pair<std::uint32_t, std::array<float, 2>>> wheel;  // (area, offset_x, offset)
};

// Both edges count as inside: a rectangle at x = 10 with width 20 takes 10 and 30. Where two
// elements share an edge both match, and the caller's search order decides.
bool nav_inside(const UiRect& r, float px, float py) {
  return r.x <= px && px <= r.x + r.w && r.y <= py && py <= r.y + r.h;
}

// An element scrolled partly out of its area is reached only through the part still showing.
bool nav_under(const UiRect& r, const std::optional<UiRect>& clip, float px, float py) {
  return nav_inside(r, px, py) && (!clip || nav_inside(*clip, px, py));
}

// The live element record at an index, for writing; none for a stale index
// or an entity that lost its transform or its element record.
ElementSpec* nav_spec_mut(ecs::World& world, std::uint32_t index) {
  // The record is checked with plain reads first, so write access is asked for only when there is
  // something to write. The pointer is for immediate use; callers fetch it anew for each write.
  if (!entity_if_alive(world, index) || world.get<ecs::Transform>(index) == nullptr) return nullptr;
  if (world.get<ElementSpec>(index) == nullptr) return nullptr;
  return world.get_mut<ElementSpec>(index);
}

const ElementSpec* nav_spec(const ecs::World& world, std::uint32_t index) {
  if (!entity_if_alive(world, index) || world.get<ecs::Transform>(index) == nullptr) return nullptr;
  return world.get<ElementSpec>(index);
}

// The event keeps a view of the name and not a copy, so names must outlive the queue. The callers
// here pass string literals.
void nav_queue(UiInputState& st, std::uint32_t element, std::string_view name) { st.events.push_back({element, name}); }

// ---- text fields -----------------------------------------------------------------

std::optional<vexmora_ui::FieldSpec> nav_field_spec(const ecs::World& world, std::uint32_t index) {
  const ElementSpec* spec = nav_spec(world, index);
  if (spec == nullptr || !spec->field) return std::nullopt;
  // Returned by value, so the editing step can go on using the rules of the field while it writes
  // to the element.
  return *spec->field;
}

std::uint64_t nav_char_count(std::string_view text) {
  std::uint64_t n = 0;
  // Counts characters by skipping UTF-8 continuation bytes, those of the form 10xxxxxx: "aé" is
  // three bytes and counts as 2. Caret and anchor are positions in these units, not in bytes.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Brings the editing state in line with the focus. It can be called repeatedly: while the same
// field stays focused the caret, anchor and blink are left alone.
void sync_field_editing(app::Editor& e) {
  UiEditing& ed = e.ui.input.editing;
  const auto focused = e.ui.focused;
  const ElementSpec* spec = focused ? nav_spec(e.world.entities, *focused) : nullptr;
  // Covers no focus, a focused element that is gone and one that is no field. Phase 2 ends the
  // edit, and the caret and element left behind are not used while it holds.
  if (spec == nullptr || !spec->field) {
    ed.phase = 2;
    return;
  }
  if (ed.phase != 2 && ed.edited == *focused) return;
  // A newly focused field starts with the caret behind its last character and no selection, as
  // caret and anchor are equal.
  const std::uint64_t n = spec->text ? nav_char_count(spec->text->text) : 0;
  ed = UiEditing{{n, n}, *focused, 1, 0.0f};
}

void place_caret_from_pointer(app::Editor& e, std::uint32_t element, const UiRect& rect, float px, bool extend) {
  if (!e.window.ui) return;
  const ElementSpec* spec = nav_spec(e.world.entities, element);
  if (spec == nullptr || !spec->text || !spec->field) return;
  const vexmora_ui::TextSpec& text = *spec->text;
  std::string shown = text.text;
  // A masked field is measured as it is drawn, with one mask character for each real one. The
  // counts match, so the index found in the shown string is valid in the hidden text as well.
  if (spec->field->mask) {
    shown.clear();
    std::string one;
    vexmora_core::text::append_utf8(one, spec->field->mask_char);
    for (std::uint64_t i = 0, n = nav_char_count(text.text); i < n; ++i) shown += one;
  }
  vexmora_ui::TextSpec scratch = text;
  const vexmora_render::UiRenderer& renderer = *e.window.ui;
  auto measure = [&](std::string_view s) { return measure_ui_text(renderer, scratch, s); };
  const float w = measure(shown);
  float x0 = rect.x;
  // Finds where the drawn line starts. In a rectangle at x = 100 with width 200, a text 50 wide
  // starts at 175 when centred, at 250 when aligned to the end and at 100 otherwise.
  if (text.align == vexmora_scene::Align::Center) x0 += (rect.w - w) / 2.0f;
  if (text.align == vexmora_scene::Align::End) x0 += rect.w - w;
  UiEditing& ed = e.ui.input.editing;
  // The current caret matters to the lookup only if this field is the one being edited; a caret
  // left over from another field would be meaningless here.
  const bool holds = ed.phase != 2 && ed.edited == element;
  const std::uint64_t i =
      vexmora_ui::caret_from_pointer(shown, x0, rect.x, rect.y, rect.w, rect.h, holds, ed.caret.caret, px, 2.0f, measure);
  // Extending keeps the old anchor, so the selection runs from there to the pointer; otherwise
  // both ends meet at the new place. On a press the dispatch calls sync_field_editing first, so
  // the anchor already belongs to this field.
  const std::uint64_t anchor = extend && ed.phase != 2 ? ed.caret.anchor : i;
  ed = UiEditing{{i, anchor}, element, 1, 0.0f};
}

vexmora_ui::EditCommand::Kind nav_edit_kind(vi::TextEditCommand c) {
  using K = vexmora_ui::EditCommand::Kind;
  switch (c) {
    case vi::TextEditCommand::Backspace: return K::DeleteBack;
    case vi::TextEditCommand::BackspaceWord: return K::DeleteWordBack;
    case vi::TextEditCommand::Delete: return K::DeleteForward;
    case vi::TextEditCommand::Left: return K::Left;
    case vi::TextEditCommand::Right: return K::Right;
    case vi::TextEditCommand::WordLeft: return K::WordLeft;
    case vi::TextEditCommand::WordRight: return K::WordRight;
    case vi::TextEditCommand::Home: return K::Home;
    case vi::TextEditCommand::End: return K::End;
    case vi::TextEditCommand::SelectAll: return K::SelectAll;
    case vi::TextEditCommand::Copy: return K::Copy;
    case vi::TextEditCommand::Cut: return K::Cut;
  }
  // Reached only by a value with no case above. nav_edit_step pairs the kind with empty text, so
  // it would ask for an insertion of nothing.
  return K::Insert;
}

// Cuts by characters from `from` up to but not including `to`: "héllo" from 1 to 3 gives "él".
// Whole UTF-8 sequences are copied, so no character is split.
std::string nav_char_slice(std::string_view text, std::uint64_t from, std::uint64_t to) {
  std::string out;
  std::uint64_t i = 0;
  for (std::size_t b = 0; b < text.size();) {
    std::size_t len = 1;
    while (b + len < text.size() && (static_cast<unsigned char>(text[b + len]) & 0xC0) == 0x80) ++len;
    if (i >= from && i < to) out.append(text.substr(b, len));
    b += len;
    ++i;
  }
  return out;
}

// Applies the frame's typing and edit commands to a copy of the text, then writes it back once and
// queues one "changed" event however many edits were made.
void nav_edit_step(app::Editor& e) {
  UiInputState& st = e.ui.input;
  UiEditing& ed = st.editing;
  vi::InputState& in = e.input;
  const std::optional<vexmora_ui::FieldSpec> field =
      ed.phase != 2 ? nav_field_spec(e.world.entities, ed.edited) : std::nullopt;
  if (!field) {
    // Commands meant for a field must not wait for the next one to be focused, so they are dropped
    // when none is being edited. The typed text is left in place here.
    in.text_edit_commands.clear();
    return;
  }
  const std::vector<vi::TextEdit> commands = std::exchange(in.text_edit_commands, {});
  // Taking the typed text, and clearing the tick's copy too, keeps what is written into a field
  // from also being read as input by whatever looks at these buffers later.
  const std::string typed = std::exchange(in.typed_text_frame, {});
  in.typed_text_tick.clear();
  const ElementSpec* spec = nav_spec(e.world.entities, ed.edited);
  const std::string old = spec && spec->text ? spec->text->text : std::string();
  std::string text = old;
  bool applied = false;
  if (!typed.empty()) {
    (void)vexmora_ui::field_edit(text, ed.caret, {vexmora_ui::EditCommand::Kind::Insert, typed}, false, *field);
    // Typed text goes in before the commands, whatever order the keys came in. Any input, a copy
    // included, counts as activity for the caret's blink.
    applied = true;
  }
  for (const vi::TextEdit& c : commands) {
    applied = true;
    const auto kind = nav_edit_kind(c.command);
    using K = vexmora_ui::EditCommand::Kind;
    if (kind == K::Copy || kind == K::Cut) {
      const std::uint64_t n = nav_char_count(text);
      // Both ends are clamped to the text's length, as the text may have become shorter than the
      // caret remembers. Caret 5 and anchor 2 in a text of 4 characters give the range 2 to 4.
      const std::uint64_t s = std::min({ed.caret.caret, ed.caret.anchor, n});
      const std::uint64_t t = std::min(std::max(ed.caret.caret, ed.caret.anchor), n);
      // A masked field keeps its text off the clipboard, and a cut of it
      // deletes nothing either.
      if (field->mask || s == t) continue;
      if (auto failure = put_on_clipboard(nav_char_slice(text, s, t)))
        app::console_log(e.app.console, app::Level::Warning,
                         "could not put the selection on the clipboard: " + *failure);
      // The selection is known not to be empty here, so the deletion has a range to act on.
      if (kind == K::Cut)
        (void)vexmora_ui::field_edit(text, ed.caret, {K::DeleteForward, {}}, false, *field);
      continue;
    }
    (void)vexmora_ui::field_edit(text, ed.caret, {kind, {}}, c.extend_selection, *field);
  }
  if (applied) {
    // The caret is shown steadily from the last input on, so it does not vanish in the middle of
    // typing.
    ed.phase = 1;
    ed.blink_timer = 0.0f;
  } else {
    ed.blink_timer += e.frame.ui_dt;
    // The timer times 1.6 is rounded down, and even numbers show the caret, so each half of the
    // blink lasts 0.625 seconds: 0.5 s gives 0 and shows it, 1.0 s gives 1 and hides it, 1.3 s
    // gives 2 and shows it again.
    ed.phase = static_cast<std::int64_t>(std::floor(ed.blink_timer * 1.6f)) % 2 == 0 ? 1 : 0;
  }
  // Compared with the text at the start, so caret moves, and edits that cancel each other out,
  // queue no event.
  if (text == old) return;
  if (ElementSpec* live = nav_spec_mut(e.world.entities, ed.edited); live && live->text) live->text->text = text;
  nav_queue(st, ed.edited, "changed");
}

// ---- navigation ------------------------------------------------------------------

struct NavInput {
  // 0 is up, 1 down, 2 left and 3 right. The order of the action names, the link choice and the
  // cast to NavDirection all depend on these numbers.
  std::uint8_t dir = kNoNavDir;
  bool submit = false;
  bool cancel = false;
};

// Turns a stick position into one direction, with y pointing up. Below 0.55 on both axes it is at
// rest; beyond that the larger axis wins and a tie goes sideways: (0.6, -0.8) is down, (0.7, 0.7)
// is right.
std::uint8_t nav_stick(float x, float y) {
  if (std::fabs(x) < 0.55f && std::fabs(y) < 0.55f) return kNoNavDir;
  if (std::fabs(x) >= std::fabs(y)) return x > 0 ? 3 : 2;
  return y < 0 ? 1 : 0;
}

NavInput nav_read_input(app::Editor& e) {
  NavInput out;
  const auto actions = e.script.input_actions->borrow();
  const std::vector<vi::Action>& list = actions->map.actions;
  std::optional<std::size_t> axis;
  for (std::size_t i = 0; i < actions->map.axes2.size(); ++i)
    if (actions->map.axes2[i].name == "UiMove") {
      axis = i;
      break;
    }
  // The first four stand at their direction's number, followed by submit at 4 and cancel at 5;
  // held() below is called with these positions.
  const char* names[] = {"UiUp", "UiDown", "UiLeft", "UiRight", "UiSubmit", "UiCancel"};
  std::optional<std::size_t> index[6];
  bool any = axis.has_value();
  for (int i = 0; i < 6; ++i) {
    index[i] = vi::find_action_index(list, names[i]);
    any = any || index[i].has_value();
  }
  // One UI action or the "UiMove" axis in the project's map is enough to switch the built-in keys
  // off altogether. A project that defines just "UiSubmit" therefore has no arrow-key navigation
  // unless it also maps the directions.
  if (any) {
    const vi::InputFrame* frame = actions->frame_frames.empty() ? nullptr : &actions->frame_frames[0];
    auto held = [&](int i) {
      // The held actions are bits of one 64-bit mask, so an action at index 64 or above cannot be
      // read from it and counts as not held.
      return frame && index[i] && *index[i] < 64 && ((frame->held >> *index[i]) & 1u) != 0;
    };
    // With several directions held the lowest number wins, so up beats down and both beat the
    // sides. The axis is asked only when no direction action is held.
    for (std::uint8_t d = 0; d < 4 && out.dir == kNoNavDir; ++d)
      if (held(d)) out.dir = d;
    if (out.dir == kNoNavDir && axis && frame && *axis < frame->axis2.size())
      out.dir = nav_stick(frame->axis2[*axis][0], frame->axis2[*axis][1]);
    out.submit = held(4);
    out.cancel = held(5);
    return out;
  }
  const vi::RawInput& raw = e.input.raw;
  // A key tapped between two frames is down and up again before the frame
  // looks; its press still counts as held for this one frame.
  auto key = [&](std::string_view code) {
    const vi::Source source = vi::Source::key(vi::key_index(code));
    return vi::binding_source_active(raw, source, 0, 0.5f) || e.input.frame_pressed_sources.contains(source);
  };
  auto button = [&](vi::PadButton b) {
    const auto [found, value] = vi::pad_control_value(raw.pads, vi::PadId::any(), vi::PadControl::button(b), 0);
    return found && value > 0.5f;
  };
  const bool dirs[4] = {key("ArrowUp") || button(vi::PadButton::DPadUp),
                        key("ArrowDown") || button(vi::PadButton::DPadDown),
                        key("ArrowLeft") || button(vi::PadButton::DPadLeft),
                        key("ArrowRight") || button(vi::PadButton::DPadRight)};
  // The keys and the directional pad come before the stick, which is read only if none of them is
  // held.
  for (std::uint8_t d = 0; d < 4 && out.dir == kNoNavDir; ++d)
    if (dirs[d]) out.dir = d;
  if (out.dir == kNoNavDir) {
    auto stick = [&](vi::PadAxis a) {
      return vi::pad_control_value(raw.pads, vi::PadId::any(), vi::PadControl::axis(a), 0).second;
    };
    out.dir = nav_stick(stick(vi::PadAxis::LeftStickX), stick(vi::PadAxis::LeftStickY));
  }
  out.submit = key("Enter") || key("Space") || button(vi::PadButton::South);
  out.cancel = key("Escape") || button(vi::PadButton::East);
  return out;
}

// Moves the focus within one layer and turns submit and cancel into events. It runs before the
// hover and press handling, so a press in the same frame can still move the focus elsewhere.
void nav_focus_step(app::Editor& e, const NavFrame& f) {
  UiInputState& st = e.ui.input;
  NavInput input = nav_read_input(e);
  // While a field is edited, left and right belong to its caret; up and down still leave the
  // field.
  if (st.editing.phase != 2 && (input.dir == 2 || input.dir == 3)) input.dir = kNoNavDir;
  const NavLayer* active = nullptr;
  // Navigation belongs to the topmost layer by `z` that has anything to focus, so a menu laid over
  // another keeps the focus from reaching the one beneath.
  for (auto it = f.layers.rbegin(); it != f.layers.rend(); ++it)
    if (!it->focusables.empty()) {
      active = &*it;
      break;
    }
  // Has to run on both ways out of this function. Missing it once would make a button still held
  // look newly pressed on the next frame.
  auto store_edges = [&] {
    st.prev_submit = input.submit;
    st.prev_cancel = input.cancel;
  };
  if (active == nullptr) {
    if (e.ui.focused) queue_focus_events(e, std::nullopt);
    st.nav_timer = 0.0f;
    st.nav_dir = kNoNavDir;
    store_edges();
    return;
  }
  const auto& list = active->focusables;
  auto at = [&](std::uint32_t element) -> const UiRect* {
    for (const UiRect& r : list)
      if (r.entity == element) return &r;
    return nullptr;
  };
  // Null when the focused element is not among this layer's candidates, for example because it was
  // hidden or sits in a lower layer. The code below then treats the focus as lost.
  const UiRect* current = e.ui.focused ? at(*e.ui.focused) : nullptr;
  bool step = false;
  if (input.dir == kNoNavDir) {
    st.nav_timer = 0.0f;
    st.nav_dir = kNoNavDir;
    st.nav_first = false;
  } else if (input.dir != st.nav_dir) {
    // A new direction steps at once and starts the longer first wait.
    st.nav_dir = input.dir;
    st.nav_timer = 0.0f;
    st.nav_first = true;
    step = true;
  } else {
    st.nav_timer += e.frame.ui_dt;
    // Holding a direction waits `nav_delay` once and `nav_repeat` after that. With 0.4 and 0.1 the
    // steps come at about 0, 0.4, 0.5 and 0.6 seconds. The lower bound of 0.01 keeps a repeat time
    // of zero from stepping on every frame however short.
    const float threshold = st.nav_first ? std::max(active->trees.settings.nav_delay, 0.0f)
                                         : std::max(active->trees.settings.nav_repeat, 0.01f);
    if (threshold <= st.nav_timer) {
      st.nav_timer = 0.0f;
      st.nav_first = false;
      step = true;
    }
  }
  if (step) {
    std::optional<std::uint32_t> target;
    if (current == nullptr) {
      // The first step without a focus in this layer picks the first candidate, whichever
      // direction was pushed.
      target = list.front().entity;
    } else {
      const ElementSpec* spec = nav_spec(e.world.entities, current->entity);
      if (spec && spec->nav) {
        // An explicit link is tried before geometry. The first entity with that name decides: if
        // it is not a candidate of this layer the search ends, and the choice falls back to the
        // position on screen.
        const std::string& link = input.dir == 0   ? spec->nav->up
                                  : input.dir == 1 ? spec->nav->down
                                  : input.dir == 2 ? spec->nav->left
                                                   : spec->nav->right;
        if (!link.empty())
          if (const auto* names = e.world.entities.column<vexmora_core::matter::Name>())
            for (const auto& entry : names->dense())
              if (entry.value.value == link) {
                if (at(entry.entity.index)) target = entry.entity.index;
                break;
              }
      }
      const auto dir = static_cast<vexmora_ui::NavDirection>(input.dir);
      if (!target) target = vexmora_ui::focus_in_direction(*current, list, dir);
      if (!target && active->trees.settings.nav_wrap) target = vexmora_ui::focus_wrap_target(*current, list, dir);
      // With no neighbour and no wrapping the focus stays put; queue_focus_events then sees no
      // change and queues nothing.
      if (!target) target = current->entity;
    }
    queue_focus_events(e, target);
  } else if (current == nullptr && e.ui.focused) {
    // Drops a focus this layer does not hold, even when no direction is pushed.
    queue_focus_events(e, std::nullopt);
  }
  // Read again after the step, so a submit in the same frame goes to the newly focused element.
  if (const auto focused = e.ui.focused) {
    const ElementSpec* spec = nav_spec(e.world.entities, *focused);
    const bool field = spec && spec->field;
    // Acts on the frame the button goes down, not while it is held. A field reports "submitted";
    // anything else gets the three events of a full click, so scripts need not tell pointer and
    // pad apart.
    if (input.submit && !st.prev_submit) {
      if (field) {
        nav_queue(st, *focused, "submitted");
      } else {
        nav_queue(st, *focused, "pressed");
        nav_queue(st, *focused, "released");
        nav_queue(st, *focused, "clicked");
      }
    }
    if (input.cancel && !st.prev_cancel) {
      nav_queue(st, *focused, "cancelled");
      if (field) {
        nav_queue(st, *focused, "focusExit");
        // Cancelling also leaves the field. The focus is cleared directly because its "focusExit"
        // was queued just above, and sync_field_editing ends the edit later in the same dispatch.
        e.ui.focused.reset();
      }
    }
  }
  store_edges();
}

// ---- the frame's layers ----------------------------------------------------------

bool nav_pointer_available(const app::Editor& e) {
  const window::WindowState& w = e.window;
  const auto& cursor = e.input.cursor_position;
  // A locked mouse has no meaningful position on the UI. nav_collect dereferences the cursor on
  // the strength of this test when it builds the pointer's ray.
  if (window::mouse_lock_in_force(w) || !cursor || !w.handle) return false;
  const auto [width, height] = w.handle->inner_size();
  return cursor->x >= 0 && cursor->y >= 0 && cursor->x <= static_cast<float>(width) &&
         cursor->y <= static_cast<float>(std::max(height, 1u));
}

// Where the pointer's ray meets a world panel: the point in the panel's
// units and how far along the ray; none when the ray runs along the panel
// or the panel lies behind it.
struct NavPanelPoint {
  float x = 0.0f, y = 0.0f;
  double distance = 0.0;
};

// Solves ray origin + t * direction = panel origin + x * right + y * down with cross products. A
// ray from (0, 0, 0) along (0, 0, -1) meets a panel at (-1, 1, -5) with right (0.01, 0, 0) and
// down (0, -0.01, 0) at t = 5, x = 100, y = 100. The point may lie outside the panel's size; the
// rectangle tests sort that out.
std::optional<NavPanelPoint> nav_panel_point(const vexmora_script::ViewRay& ray, const UiPanelPlane& plane) {
  using V = vexmora_core::math::DVec3;
  const V d(ray.direction.x, ray.direction.y, ray.direction.z);
  const V r(plane.right[0], plane.right[1], plane.right[2]);
  const V v(plane.down[0], plane.down[1], plane.down[2]);
  // Edge-on is judged on the unit axes: a panel with a small canvas scale
  // has short axes, which alone would make every ray look edge-on.
  const double det = glm::dot(d, glm::cross(r, v));
  const double lengths = glm::length(r) * glm::length(v);
  // Written as a negation so that a determinant that is not a number is refused too, not just one
  // near zero.
  if (!(std::fabs(det) > 0.000001 * lengths)) return std::nullopt;
  const V rel = plane.origin - ray.origin;  // 64-bit before anything is cut
  const double t = glm::dot(rel, glm::cross(r, v)) / det;
  // At zero or below, the panel is at or behind the ray's origin and the pointer cannot be on it.
  if (!(t > 0.0)) return std::nullopt;
  const double u = -glm::dot(d, glm::cross(rel, v)) / det;
  const double w = -glm::dot(d, glm::cross(r, rel)) / det;
  return NavPanelPoint{static_cast<float>(u), static_cast<float>(w), t};
}

// The pointer's ray through the camera the frame draws with: the active
// camera, else the view camera.
vexmora_script::ViewRay nav_pointer_ray(const app::Editor& e, std::uint32_t width, std::uint32_t height) {
  const frame::MainCamera camera =
      frame::main_camera(e.world.entities, e.window.free_camera, frame::RenderSettings{}, width, height);
  // The cursor must be known here; the caller asks for a ray only after nav_pointer_available has
  // said yes.
  const vi::Vec2 c = *e.input.cursor_position;
  return vexmora_script::screen_to_ray(frame::script_view_of(camera, width, height), c.x, c.y);
}

// The order the pointer meets the layers in, bottom first: world panels
// from the farthest to the nearest, then the screen layers by z, which are
// drawn over the scene.
std::vector<std::size_t> nav_pointer_order(const std::vector<NavLayer>& layers) {
  std::vector<std::size_t> order(layers.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts by group, then by distance. Panels the ray misses rank 0, met panels 1 and screen layers
  // 2; the distance is negated so the farthest comes first. Panels at 10 and 4 with one screen
  // layer give (1, -10), (1, -4), (2, 0). The stable sort leaves the screen layers in their `z`
  // order.
  auto rank = [&](std::size_t i) {
    const NavLayer& l = layers[i];
    if (l.trees.settings.space == vexmora_ui::UiSpace::Screen) return std::pair{2, 0.0};
    return l.valid ? std::pair{1, -l.distance} : std::pair{0, 0.0};
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
  return order;
}

// Fills the frame's record in two passes. The first places the layers and finds the pointer on
// each, since the pointer order needs the distances of all panels; the second lays them out and
// notes what can be hit. The window must exist, which the dispatch checks before calling.
void nav_collect(app::Editor& e, NavFrame& f, bool pointer, ByNodeRects& window_rects) {
  const auto [width, height] = e.window.handle->inner_size();
  ensure_ui_fonts(e);
  vexmora_ui::EntityMap live;
  std::vector<UiLayerTrees> trees = collect_ui_layers(e, std::nullopt, live);
  if (!e.window.ui) return;
  const vexmora_render::UiRenderer& renderer = *e.window.ui;
  vexmora_ui::TextBlockSizes& kept = e.ui.text_sizes;
  auto measure = [&renderer, &kept](const vexmora_ui::TextSpec& spec, bool wrap, float wrap_width) {
    return measure_ui_spec(renderer, spec, wrap, wrap_width, &kept);
  };
  const float wheel = e.input.wheel_lines;
  const bool shift = e.input.shift_held;
  bool claim = false;
  std::optional<vexmora_script::ViewRay> ray;
  std::vector<float> scales(trees.size(), 1.0f);
  // Reserving up front keeps the layers from moving as they are added, and with them the trees
  // that the node index will point into.
  f.layers.reserve(trees.size());
  for (UiLayerTrees& t : trees) {
    NavLayer& layer = f.layers.emplace_back();
    layer.trees = std::move(t);
    if (layer.trees.settings.space == vexmora_ui::UiSpace::Screen) {
      const float scale = screen_ui_scale(layer.trees.settings, width, height);
      scales[f.layers.size() - 1] = scale;
      layer.width = static_cast<float>(width) / scale;
      layer.height = static_cast<float>(height) / scale;
      layer.valid = pointer;
      // Window pixels become layer units: a cursor at 900 on a layer with scale 1.5 is at 600.
      layer.px = e.input.cursor_position ? e.input.cursor_position->x / scale : 0.0f;
      layer.py = e.input.cursor_position ? e.input.cursor_position->y / scale : 0.0f;
      continue;
    }
    const auto size = world_panel_size(layer.trees.settings,
                                       static_cast<float>(width) / static_cast<float>(std::max(height, 1u)));
    layer.width = size[0];
    layer.height = size[1];
    if (!pointer) continue;
    // One ray serves all world panels, and a frame without any never computes the camera for it.
    if (!ray) ray = nav_pointer_ray(e, width, height);
    if (const auto at = nav_panel_point(*ray, world_panel_plane(e.world.entities, layer.trees))) {
      layer.valid = true;
      layer.px = at->x;
      layer.py = at->y;
      layer.distance = at->distance;
    }
  }
  // Walking bottom to top is what lets later steps take the last entry of the hits, drops, areas
  // and bars as the topmost.
  for (const std::size_t li : nav_pointer_order(f.layers)) {
    NavLayer& layer = f.layers[li];
    const float scale = scales[li];
    const auto& roots = layer.trees.roots;
    layer.rects = vexmora_ui::ui_layout(roots, layer.width, layer.height, measure);
    const std::vector<vexmora_ui::EntityPair> bars = vexmora_ui::ui_element_lookup(e.world.entities, live, roots);
    vexmora_ui::place_scrollbar_thumbs(roots, layer.rects, bars);
    // Scripts get window pixels, so the layer's scale is put back. World panels are left out, as
    // they have no upright rectangle in the window.
    if (layer.trees.settings.space == vexmora_ui::UiSpace::Screen)
      for (const UiRect& r : layer.rects) window_rects[r.entity] = {r.x * scale, r.y * scale, r.w * scale, r.h * scale};
    // The clips the drawing uses, so that what is drawn is what the pointer
    // reaches: content nested in two scroll areas is clipped by the outer one.
    const vexmora_ui::ClipMap clips = vexmora_ui::collect_clip_regions(roots, layer.rects);
    std::unordered_map<std::uint32_t, std::uint32_t> bar_target;
    for (const auto& [bar, area] : bars) bar_target.emplace(bar, area);
    // Built here, once every layer's trees have reached their final place.
    layer.nodes = vexmora_ui::ui_node_index(roots);
    const float px = layer.px, py = layer.py;
    for (const UiRect& r : layer.rects) {
      const auto node = layer.nodes.find(r.entity);
      if (node == layer.nodes.end()) continue;
      const ElementSpec& spec = node->second->spec;
      std::optional<UiRect> clip;
      if (auto c = clips.find(r.entity); c != clips.end()) {
        const auto& [cx, cy, cw, ch] = c->second.rect;
        clip = UiRect{cx, cy, cw, ch, r.entity};
      }
      const bool slider = spec.slider && spec.slider->interact;
      const bool field = spec.field.has_value();
      // Decides who can be hovered. Being focusable is not enough by itself; it only makes an
      // element take presses when something here, such as a tooltip, already makes it a hit.
      if (spec.button || slider || field || spec.draggable || !spec.tooltip.empty()) {
        NavHit hit{r, clip, std::nullopt, li, field, spec.button || slider || field || spec.draggable || spec.focusable};
        if (slider) hit.slider = *spec.slider;
        f.hits.push_back(hit);
      }
      // Comes before the pointer test below on purpose: with the cursor locked no layer has a
      // valid pointer, yet the claim must still be raised, since it is what gets the cursor
      // released. Disabled elements and ones with only a tooltip do not claim.
      if (!spec.disabled && (spec.button || slider || field || spec.draggable)) claim = true;
      if (!layer.valid) continue;
      const bool under = nav_under(r, clip, px, py);
      if (under && spec.drop_target) f.drops.push_back(r.entity);
      if (under && spec.scroll) {
        const auto max = vexmora_ui::scroll_range(roots, layer.rects, r.entity);
        f.areas.push_back({r.entity, max});
        // Overwritten for each area, so it ends up in the units of the same area that stands last
        // in the list.
        f.area_pointer = {px, py};
        if (wheel != 0.0f) {
          const auto [mx, my] = max;
          // Shift turns the wheel sideways, and so does an area that can only scroll sideways.
          const bool horizontal = shift || (my <= 0.0f && mx > 0.0f);
          float ox = spec.scroll->offset_x, oy = spec.scroll->offset;
          if (horizontal)
            ox = std::min(mx, std::max(0.0f, ox - spec.scroll->speed * wheel));
          else
            oy = std::min(my, std::max(0.0f, oy - spec.scroll->speed * wheel));
          // Replaces what an earlier area put here, so only the last area under the pointer
          // scrolls.
          f.wheel.emplace(r.entity, std::array<float, 2>{ox, oy});
        }
      }
      if (spec.scrollbar && nav_inside(r, px, py))
        if (auto t = bar_target.find(r.entity); t != bar_target.end())
          f.bars.push_back({r, spec.scrollbar->axis, r.entity, t->second, {px, py}});
    }
    layer.focusables = vexmora_ui::focus_candidates(roots, layer.rects);
  }
  e.ui.input.pointer_claim = claim;
}

// ---- sliders, scrolling, drags ---------------------------------------------------

void nav_slider_follow(app::Editor& e, std::uint32_t element, const NavHit& hit, const NavLayer& layer) {
  const vexmora_ui::SliderSpec& s = *hit.slider;
  const bool row = s.dir == vexmora_ui::Dir::Row;
  const float p = row ? layer.px : layer.py;
  const float start = row ? hit.rect.x : hit.rect.y;
  const float size = row ? hit.rect.w : hit.rect.h;
  float t = std::clamp((p - start) / std::max(size, 0.001f), 0.0f, 1.0f);
  if (s.flip) t = 1.0f - t;
  const float value = s.min + t * (s.max - s.min);
  ElementSpec* live = nav_spec_mut(e.world.entities, element);
  // An unchanged value writes nothing and queues nothing, so holding a slider still does not send
  // "changed" on every frame.
  if (live == nullptr || !live->slider || live->slider->value == value) return;
  live->slider->value = value;
  nav_queue(e.ui.input, element, "changed");
}

void nav_scroll_captures(app::Editor& e, const NavFrame& f, bool press, bool held) {
  UiInputState& st = e.ui.input;
  if (press && !f.bars.empty()) st.scrollbar_capture = f.bars.back().element;
  // A drag of the content starts only where the press caught no element, so pressing a button
  // inside a scroll area does not also scroll it. This is why the step runs after the dispatch has
  // settled the pressed element.
  if (press && !e.ui.pressed && !f.areas.empty()) {
    const std::uint32_t top = f.areas.back().element;
    const ElementSpec* spec = nav_spec(e.world.entities, top);
    if (spec && spec->scroll && spec->scroll->drag) st.drag_scroll.emplace(top, f.area_pointer);
  }
  if (!held) {
    st.scrollbar_capture.reset();
    st.drag_scroll.reset();
    return;
  }
  auto area_of = [&](std::uint32_t element) -> const NavScrollArea* {
    for (const NavScrollArea& a : f.areas)
      if (a.element == element) return &a;
    return nullptr;
  };
  if (st.scrollbar_capture) {
    // Bars and areas are recorded only while under the pointer, so a captured bar stands still
    // when the pointer slides off it and goes on when the pointer returns with the button still
    // down.
    for (const NavScrollBar& bar : f.bars) {
      if (bar.element != *st.scrollbar_capture) continue;
      const NavScrollArea* area = area_of(bar.target);
      if (area == nullptr) break;
      const int a = bar.axis == vexmora_ui::Dir::Row ? 0 : 1;
      const float m = area->max[a];
      const float size = a == 0 ? bar.rect.w : bar.rect.h;
      if (m <= 0.0f || size <= 0.0f) break;
      // The pointer's share of the bar becomes the same share of the range: 50 units down a bar
      // 200 long, with a range of 400, sets the offset to 100.
      const float t = std::clamp((bar.pointer[a] - (a == 0 ? bar.rect.x : bar.rect.y)) / size, 0.0f, 1.0f);
      if (ElementSpec* live = nav_spec_mut(e.world.entities, bar.target); live && live->scroll)
        (a == 0 ? live->scroll->offset_x : live->scroll->offset) = m * t;
      e.input.wheel_lines = 0.0f;
      break;
    }
  }
  if (st.drag_scroll && !f.areas.empty()) {
    auto& [element, last] = *st.drag_scroll;
    if (const NavScrollArea* area = area_of(element)) {
      ElementSpec* live = nav_spec_mut(e.world.entities, element);
      for (int a = 0; a < 2 && live && live->scroll; ++a) {
        if (area->max[a] <= 0.0f) continue;
        float& offset = a == 0 ? live->scroll->offset_x : live->scroll->offset;
        // The content follows the hand: moving the pointer 10 units down lowers the offset by 10,
        // within 0 and the range.
        offset = std::min(area->max[a], std::max(0.0f, offset - (f.area_pointer[a] - last[a])));
        e.input.wheel_lines = 0.0f;
      }
    }
    // Brought up to date even when the captured area is not under the pointer, so its content does
    // not jump by the whole distance when the pointer comes back.
    last = f.area_pointer;
  }
}

void nav_drag_step(app::Editor& e, const NavFrame& f, bool press, bool held) {
  UiInputState& st = e.ui.input;
  UiDragFields& d = st.drag;
  // The pointer in the units of the dragged element's own layer (of the
  // hovered one when the drag may start): layers differ in scale, and a
  // world panel has units of its own.
  std::optional<std::array<float, 2>> pointer;
  const std::optional<std::uint32_t> owner = d.state != kDragIdle ? std::optional{d.dragged} : e.ui.hovered;
  if (owner)
    for (const NavHit& h : f.hits)
      if (h.rect.entity == *owner) {
        if (f.layers[h.layer].valid) pointer = std::array<float, 2>{f.layers[h.layer].px, f.layers[h.layer].py};
        break;
      }
  std::vector<UiEvent> out;
  UiDragSnapshot snap;  // idle unless the drag moves
  if (press && e.ui.hovered && pointer) {
    const ElementSpec* spec = nav_spec(e.world.entities, *e.ui.hovered);
    // A press only arms the drag. It becomes a real one, with events, once the pointer has moved
    // far enough.
    if (spec && spec->draggable) d = UiDragFields{kDragFree, *e.ui.hovered, 0, *pointer, false};
  }
  if (held) {
    if (d.state != kDragIdle && pointer &&
        (d.started || std::max(std::fabs((*pointer)[0] - d.press[0]), std::fabs((*pointer)[1] - d.press[1])) >= 5.0f)) {
      if (!d.started) out.push_back({d.dragged, "dragStart"});
      std::optional<std::uint32_t> target;
      for (auto it = f.drops.rbegin(); it != f.drops.rend(); ++it) {
        // Only the topmost drop target is looked at. If that is the dragged element itself, there
        // is no target, even with another one beneath it.
        if (*it != d.dragged) target = *it;
        break;
      }
      if (target && d.state == kDragFree) {
        out.push_back({*target, "dragEnter"});
        d.state = kDragOver;
        d.target = *target;
      } else if (target && d.target != *target) {
        // The old target hears "dragLeave" before the new one hears "dragEnter", so scripts never
        // see two targets entered at once.
        out.push_back({d.target, "dragLeave"});
        out.push_back({*target, "dragEnter"});
        d.target = *target;
      } else if (!target && d.state == kDragOver) {
        out.push_back({d.target, "dragLeave"});
        d.state = kDragFree;
      }
      out.push_back({d.dragged, "dragMove"});
      if (target) out.push_back({*target, "dragOver"});
      d.started = true;
      snap = {d.dragged, d.state, d.target};
    }
  } else {
    const std::uint32_t was = d.state;
    d.state = kDragIdle;
    // A press let go before the threshold leaves no drag events behind, which keeps an ordinary
    // click on a draggable element a click.
    if (was != kDragIdle && d.started) {
      if (was == kDragOver) {
        // The target is told first and the dragged element second, both with the same event name.
        out.push_back({d.target, "dropped"});
        out.push_back({d.dragged, "dropped"});
      } else {
        out.push_back({d.dragged, "dragCancel"});
      }
      // The last snapshot keeps the state from before the release, so scripts can still read what
      // was dropped and where in the frame that reports it.
      snap = {d.dragged, was, d.target};
    }
  }
  st.drag_snapshot = snap;
  st.events.insert(st.events.end(), out.begin(), out.end());
}

// ---- clicks and tooltips ---------------------------------------------------------

std::optional<std::uint32_t> nav_layer_root(const ecs::World& world, std::uint32_t index) {
  // Starts with the element itself and climbs through its parents. The limit of 64 steps ends the
  // climb even if parents form a loop.
  for (int i = 0; i < 64; ++i) {
    if (world.get<vexmora_ui::UiLayer>(index) != nullptr) return index;
    const auto* parent = world.get<vexmora_core::matter::Parent>(index);
    if (parent == nullptr) return std::nullopt;
    index = parent->entity.index;
  }
  return std::nullopt;
}

void nav_apply_toggle(app::Editor& e, std::uint32_t element) {
  ecs::World& world = e.world.entities;
  const ElementSpec* spec = nav_spec(world, element);
  if (spec == nullptr) return;
  if (!spec->group.empty()) {
    // Copied because the loop at the end writes to element records, this one among them.
    const std::string group = spec->group;
    const auto root = nav_layer_root(world, element);
    const auto clicked = entity_if_alive(world, element);
    // Changes are collected first and applied afterwards, so no record is opened for writing while
    // the column is being walked.
    std::vector<std::pair<std::uint32_t, bool>> writes;
    for (const auto& entry : world.column<ElementSpec>()->dense()) {
      // A group is bounded by its layer: the same group name in another layer is a separate set.
      if (entry.value.group != group || nav_layer_root(world, entry.entity.index) != root) continue;
      writes.emplace_back(entry.entity.index, clicked && entry.entity == *clicked);
    }
    // Selects the clicked member and clears the others. Clicking the selected one again leaves it
    // on, and records that already hold the right value are not touched.
    for (const auto& [index, on] : writes)
      if (ElementSpec* live = nav_spec_mut(world, index); live && live->selected != on) live->selected = on;
  } else if (spec->toggle) {
    if (ElementSpec* live = nav_spec_mut(world, element)) live->selected = !live->selected;
  }
}

std::optional<std::uint32_t> nav_first_descendant(const ecs::World& world, const vexmora_ui::ChildrenMap& children,
                                                  std::uint32_t from, bool (*pick)(const ElementSpec&),
                                                  std::uint32_t depth = 0) {
  const auto it = children.find(from);
  if (it == children.end() || depth > vexmora_ui::kMaxUiDepth) return std::nullopt;
  // Goes depth first: a child is tested, then everything below it, before its next sibling. `from`
  // itself is never returned, and the depth limit ends the search if the tree loops.
  for (std::uint32_t child : it->second) {
    if (const ElementSpec* spec = world.get<ElementSpec>(child); spec && pick(*spec)) return child;
    if (auto below = nav_first_descendant(world, children, child, pick, depth + 1)) return below;
  }
  return std::nullopt;
}

void nav_tooltips(app::Editor& e, const NavFrame& f) {
  UiInputState& st = e.ui.input;
  ecs::World& world = e.world.entities;
  const auto hovered = e.ui.hovered;
  std::optional<vexmora_ui::ChildrenMap> children;
  for (const NavLayer& layer : f.layers) {
    // Built once for all layers, and not at all when no layer was collected.
    if (!children) children = vexmora_ui::build_children_map(world);
    const auto box = nav_first_descendant(world, *children, layer.trees.layer.index,
                                          [](const ElementSpec& s) { return s.tooltip_box; });
    if (!box) continue;
    const ElementSpec* tipped = hovered ? nav_spec(world, *hovered) : nullptr;
    // The tip waits until the same element has been hovered for the layer's delay and never shows
    // during a drag. The time compared here is what earlier frames added up, as the timer moves on
    // only after this loop.
    const bool shown = tipped && st.tip_hovered && st.tip_element == *hovered &&
                       st.tip_time >= layer.trees.settings.tooltip_delay && !tipped->tooltip.empty() &&
                       st.drag.state == kDragIdle;
    const std::string text = shown ? tipped->tooltip : std::string();
    ElementSpec* spec = nav_spec_mut(world, *box);
    if (spec == nullptr) continue;
    if (spec->visible != shown) spec->visible = shown;
    if (!shown) continue;
    std::optional<std::uint32_t> holder;
    // The text goes into the box itself if it has one, else into the first text found below it.
    if (spec->text)
      holder = *box;
    else
      holder = nav_first_descendant(world, *children, *box, [](const ElementSpec& s) { return s.text.has_value(); });
    if (holder)
      if (ElementSpec* h = nav_spec_mut(world, *holder); h && h->text && h->text->text != text) h->text->text = text;
    if (!layer.valid) continue;
    const UiRect* rect = nullptr;
    // The rectangles were laid out before this step changed anything, so the position uses the
    // box's size from that layout. A box with no rectangle in it is shown now and placed by a
    // later dispatch.
    for (const UiRect& r : layer.rects)
      if (r.entity == *box) rect = &r;
    if (rect == nullptr) continue;
    // Keeps the box 4 units inside the layer: with a width of 800, a box 200 wide and the pointer
    // at 700, it stands at 596 instead of 716. The outer bound is applied last, so a box too big
    // for the layer keeps its top-left corner in view.
    const float x = std::max(std::min(layer.px + 16.0f, layer.width - rect->w - 4.0f), 4.0f);
    const float y = std::max(std::min(layer.py + 20.0f, layer.height - rect->h - 4.0f), 4.0f);
    ElementSpec* moved = nav_spec_mut(world, *box);
    std::visit(
        [&](auto& place) {
          using P = std::decay_t<decltype(place)>;
          if constexpr (std::is_same_v<P, vexmora_ui::PlaceFree>) {
            place.pos = {x, y};
          } else if constexpr (std::is_same_v<P, vexmora_ui::PlacePin>) {
            place.offset = {x, y};
          } else {
            // An element placed by neither position nor offset is moved through the first two of
            // its margins.
            place.margin[0] = x;
            place.margin[1] = y;
          }
        },
        moved->place);
  }
  // Moving to another element starts the wait again. The first frame on an element counts as zero,
  // since the previous element is stored only below.
  if (hovered && st.tip_hovered && st.tip_element == *hovered)
    st.tip_time += e.frame.ui_dt;
  else
    st.tip_time = 0.0f;
  st.tip_hovered = hovered.has_value();
  st.tip_element = hovered.value_or(0);
}

void nav_hand_over(app::Editor& e, ByNodeRects rects) {
  vexmora_script::ScriptHost& h = e.script;
  const UiInputState& st = e.ui.input;
  std::vector<vexmora_script::UiEvent> events;
  events.reserve(st.events.size());
  // Copies the queue without emptying it: scripts can read the events now, and
  // run_ui_listener_step takes the same ones for the listeners afterwards.
  for (const UiEvent& ev : st.events) events.push_back({ev.element, std::string(ev.name)});
  vexmora_script::publish_ui_state(h, events, e.ui.hovered, e.ui.focused);
  *h.ui_held->borrow_mut() = e.ui.pressed;
  std::optional<vexmora_script::UiDrag> drag;
  if (st.drag_snapshot.state != kDragIdle) {
    drag = vexmora_script::UiDrag{st.drag_snapshot.dragged, std::nullopt};
    // The target is passed on only while over one, as the stored index may be left from a target
    // the pointer has since left.
    if (st.drag_snapshot.state == kDragOver) drag->target = st.drag_snapshot.target;
  }
  *h.ui_drag->borrow_mut() = drag;
  *h.ui_rects->borrow_mut() = std::move(rects);
}

void nav_reset(app::Editor& e) {
  UiInputState& st = e.ui.input;
  // Replacing the whole state ends drags, captures, edits and waiting events together, without
  // sending any closing events for them.
  st = UiInputState{};
  e.ui.hovered.reset();
  e.ui.pressed.reset();
  e.ui.focused.reset();
  e.input.text_edit_commands.clear();
  e.input.typed_text_frame.clear();
  vexmora_script::ScriptHost& h = e.script;
  h.ui_events->borrow_mut()->clear();
  h.ui_hovered->borrow_mut()->reset();
  h.ui_held->borrow_mut()->reset();
  h.ui_drag->borrow_mut()->reset();
}

}  // namespace

void reset_ui_routing(app::Editor& e) {
  // The button may still be down from the press that switched: its release
  // must not read as a fresh press on whatever the next scene puts there.
  const bool held = e.ui.input.prev_left_held;
  nav_reset(e);
  // Put back last, because the reset wipes the whole input state, this flag included.
  e.ui.input.prev_left_held = held;
}

void queue_focus_events(app::Editor& e, std::optional<std::uint32_t> focus) {
  // Asking for the focus already held queues nothing, so callers may ask on every frame. On a
  // change the exit always comes before the enter.
  if (focus == e.ui.focused) return;
  if (e.ui.focused) nav_queue(e.ui.input, *e.ui.focused, "focusExit");
  if (focus) nav_queue(e.ui.input, *focus, "focusEnter");
  e.ui.focused = focus;
}

void dispatch_ui_events(app::Editor& e) {
  UiInputState& st = e.ui.input;
  vi::InputState& in = e.input;
  // 1. The button's edges: a press and a release between two frames both count.
  bool held = in.pointer_held[0];
  // With the button up, a press counts only if one was recorded since the last dispatch. A click
  // that fell wholly between two frames thus gives press and release both true while `held` is
  // false.
  bool press = held ? !st.prev_left_held : in.left_pressed;
  const bool release = in.left_released || (!held && st.prev_left_held);
  st.prev_left_held = held;
  // Both flags are used up here, before the early return below, so a click made while the game is
  // not playing is not kept for later.
  in.left_pressed = false;
  in.left_released = false;
  if (!e.frame.playing) {
    nav_reset(e);
    return;
  }
  const bool pointer = nav_pointer_available(e);
  NavFrame f;
  ByNodeRects rects;
  bool sized = false;
  if (e.window.handle) {
    const auto [w, h] = e.window.handle->inner_size();
    // A window smaller than 2 pixels either way is not laid out; the record stays empty, and the
    // steps below find nothing to hit.
    sized = w >= 2 && h >= 2;
  }
  if (sized)
    nav_collect(e, f, pointer, rects);
  else
    st.pointer_claim = false;
  if (f.wheel)
    if (ElementSpec* live = nav_spec_mut(e.world.entities, f.wheel->first); live && live->scroll) {
      live->scroll->offset_x = f.wheel->second[0];
      live->scroll->offset = f.wheel->second[1];
      // Wheel movement that scrolled an area is used up for the frame and for the tick, so it does
      // not also reach the game. Without an area under the pointer both values stay.
      in.wheel_lines = 0.0f;
      in.tick_wheel_lines = 0.0f;
    }

  nav_focus_step(e, f);

  // Hover: the topmost candidate under the pointer.
  std::optional<std::uint32_t> hovered;
  const NavHit* hovered_hit = nullptr;
  // Walks from the last hit to the first, which is from the topmost layer down. `hovered_hit`
  // points into the frame's hits, which do not change after the collection.
  for (auto it = f.hits.rbegin(); it != f.hits.rend(); ++it) {
    const NavLayer& layer = f.layers[it->layer];
    if (layer.valid && nav_under(it->rect, it->clip, layer.px, layer.py)) {
      hovered = it->rect.entity;
      hovered_hit = &*it;
      break;
    }
  }
  if (hovered != e.ui.hovered) {
    // The element left is told before the one entered.
    if (e.ui.hovered) nav_queue(st, *e.ui.hovered, "hoverEnd");
    if (hovered) nav_queue(st, *hovered, "hoverStart");
    e.ui.hovered = hovered;
  }

  // A touch that begins over an element is the UI's pointer: it presses
  // like the left button this frame, and one already lifted lets go next
  // frame so the press still ends in a release.
  if (hovered && in.pending_touch_press) {
    const std::uint64_t id = *in.pending_touch_press;
    const auto touch = in.touches.find(id);
    if (touch != in.touches.end()) touch->second.drives_pointer = true;
    in.primary_touch = id;
    vi::record_mouse_button(in, 0, true);
    in.left_pressed = false;
    // The edges for this frame were worked out above, so the press is set by hand and stored as
    // the previous state. The next frame then sees either a button still held or a plain release,
    // not a second press.
    st.prev_left_held = true;
    press = true;
    held = true;
    // A missing record is a touch already gone: leaving the button down
    // would hold it for good, since nothing would ever lift it.
    if (touch == in.touches.end() || touch->second.ended_as) vi::record_mouse_button(in, 0, false);
  }
  // Cleared in any case: a touch that began over no element is not turned into a UI press later,
  // when something happens to lie under it.
  in.pending_touch_press.reset();

  if (press && hovered && hovered_hit->presses) {
    const std::uint32_t el = *hovered;
    e.ui.pressed = el;
    bool takes_focus = false;
    for (const NavLayer& layer : f.layers)
      if (auto n = layer.nodes.find(el); n != layer.nodes.end())
        takes_focus = takes_focus || n->second->spec.focusable || n->second->spec.field.has_value();
    // The focus moves before "pressed" is queued, so scripts read the focus events first. Pressing
    // an element that takes no focus leaves the focus where it was.
    if (takes_focus) queue_focus_events(e, el);
    nav_queue(st, el, "pressed");
    if (hovered_hit->field && f.layers[hovered_hit->layer].valid) {
      // The edit must belong to the pressed field before the caret is placed, or a press with
      // shift held would extend from another field's anchor.
      sync_field_editing(e);
      place_caret_from_pointer(e, el, hovered_hit->rect, f.layers[hovered_hit->layer].px, in.shift_held);
    }
  } else if (held && e.ui.pressed) {
    for (const NavHit& hit : f.hits) {
      if (hit.rect.entity != *e.ui.pressed || !f.layers[hit.layer].valid) continue;
      // Moving with the button down extends the selection from the place of the press.
      if (hit.field) place_caret_from_pointer(e, hit.rect.entity, hit.rect, f.layers[hit.layer].px, true);
      break;
    }
  }
  // A press released within the same frame (a quick click, at a low frame
  // rate most clicks) never shows the button held; the slider still takes
  // the value at the point of the click.
  const bool clicked_within_frame = press && release && !held;
  if ((held || clicked_within_frame) && e.ui.pressed)
    for (const NavHit& hit : f.hits)
      if (hit.rect.entity == *e.ui.pressed && f.layers[hit.layer].valid) {
        if (hit.slider) nav_slider_follow(e, hit.rect.entity, hit, f.layers[hit.layer]);
        break;
      }

  if (release && e.ui.pressed) {
    const std::uint32_t el = *e.ui.pressed;
    e.ui.pressed.reset();
    nav_queue(st, el, "released");
    // A click needs the release over the element that was pressed. Pressing a button, sliding off
    // and letting go ends with "released" alone, and no toggle or group changes.
    if (e.ui.hovered == el) {
      nav_queue(st, el, "clicked");
      nav_apply_toggle(e, el);
    }
  }

  nav_scroll_captures(e, f, press, held);
  // With the button up and the pointer gone, nothing could release the element any more, so the
  // press is dropped without events.
  if (!held && !pointer) e.ui.pressed.reset();
  nav_drag_step(e, f, press, held);
  // Run again after all focus changes of this frame, so the text typed in it goes to the field
  // focused now. The edit step comes right after and depends on it.
  sync_field_editing(e);
  nav_edit_step(e);
  nav_tooltips(e, f);
  // Comes last, so scripts get the events of every step above and the final hover, focus and
  // press.
  nav_hand_over(e, std::move(rects));
}

void run_ui_listener_step(app::Editor& e) {
  // The queue is emptied before listeners run, so events added while they run, or by the focus
  // request below, wait for the next dispatch to publish them and the next listener step.
  const std::vector<UiEvent> events = std::exchange(e.ui.input.events, {});
  std::vector<vexmora_script::UiEvent> owned;
  owned.reserve(events.size());
  for (const UiEvent& ev : events) owned.push_back({ev.element, std::string(ev.name)});
  vexmora_script::run_ui_listeners(e.script, e.world.entities, owned);
  // A script's request is taken once and goes through queue_focus_events, so it brings the same
  // exit and enter events as a focus change by pointer or pad.
  if (auto request = std::exchange(*e.script.ui_focus_request->borrow_mut(), std::nullopt)) {
    queue_focus_events(e, request->node);
    *e.script.ui_focus->borrow_mut() = e.ui.focused;
  }
}

// Returns none on success, else the error of the last try. It makes up to six attempts with 5 ms
// between them, so a clipboard that stays unavailable holds the caller for at least 25 ms.
std::optional<std::string> put_on_clipboard(const std::string& text) {
  std::string error;
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (SDL_SetClipboardText(text.c_str()) == 0) return std::nullopt;
    // Copied into a string at once, as SDL may reuse its message buffer on a later call.
    error = SDL_GetError();
  }
  return error;
}

}  // namespace vexmora_editor::ui
