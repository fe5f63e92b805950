// The game UI answering input: synthetic window events recorded through the
// window handlers, then one routing pass per frame on the no-op device.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "support/captured_output.hpp"
#include "support/frame_harness.hpp"
#include "support/models_harness.hpp"
#include "support/temp_files.hpp"
#include "ui/ui_frame.hpp"
#include "ui/ui_nav.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_render/ui.hpp"
#include "vexmora_scene/ui_layer.hpp"
#include "vexmora_scene/ui_spec.hpp"
#include "vexmora_script/host.hpp"
#include "window/window_loop.hpp"

namespace ui_nav_test {

namespace ecs = vexmora_core::ecs;
namespace ui = vexmora_editor::ui;
namespace win = vexmora_editor::window;
namespace we = vexmora_editor::window::event;
using vexmora_scene::Size;
using vexmora_ui::ElementSpec;
using vexmora_ui::UiLayer;

struct NavLoop : vexmora_editor::test_support::CapturedOutput {
  win::EventLoop loop{[](const win::WindowSettings&) -> vexmora_core::Result<std::shared_ptr<win::Window>> {
                        return vexmora_core::fail("no windows in this test");
                      },
                      loop_output()};
};

ElementSpec at(float x, float y, float w, float h) {
  ElementSpec s;
  s.place = vexmora_ui::PlaceFree{{x, y}};
  s.size = {Size::fixed(w), Size::fixed(h)};
  return s;
}

ElementSpec button_at(float x, float y, float w = 200, float h = 40) {
  ElementSpec s = at(x, y, w, h);
  s.button = true;
  return s;
}

ElementSpec field_at(float x, float y, std::string text = {}) {
  ElementSpec s = at(x, y, 200, 40);
  s.focusable = true;
  s.field.emplace();
  s.text.emplace();
  s.text->text = std::move(text);
  s.text->size = 20;
  return s;
}

struct UiNav : testing::Test {
  std::unique_ptr<vexmora_editor::app::Editor> editor;
  std::filesystem::path dir;
  NavLoop l;
  void SetUp() override {
    dir = vexmora_editor::test_support::fresh_test_dir("ui_nav_");
    std::filesystem::create_directories(dir);
    editor = vexmora_editor::test_support::models_editor(dir, false);
    editor->window.ui = vexmora_render::create_ui_pipeline(*editor->window.gpu);
    auto window = std::make_shared<vexmora_editor::test_support::RefreshWindow>();
    window->size = {1280, 720};
    editor->window.handle = window;
    editor->frame.playing = true;
    editor->frame.ui_dt = 1.0f / 60.0f;
  }
  void TearDown() override {
    editor.reset();
    std::filesystem::remove_all(dir);
  }
  ecs::World& world() { return editor->world.entities; }
  ecs::Entity node(std::optional<ecs::Entity> parent) {
    const ecs::Entity e = world().spawn();
    world().insert(e, ecs::Transform{});
    if (parent) world().insert(e, vexmora_core::matter::Parent{*parent});
    return e;
  }
  ecs::Entity layer(std::int32_t z = 0) {
    const ecs::Entity e = node(std::nullopt);
    UiLayer settings;
    settings.design_height = 720;
    settings.z = z;
    world().insert(e, settings);
    return e;
  }
  ecs::Entity element(ecs::Entity parent, ElementSpec spec) {
    const ecs::Entity e = node(parent);
    world().insert(e, std::move(spec));
    return e;
  }
  const ElementSpec& spec(ecs::Entity e) { return *world().get<ElementSpec>(e.index); }

  void send(const win::WindowEvent& event) { win::on_window_event(*editor, l.loop, event); }
  void move(double x, double y) { send(we::CursorMoved{x, y}); }
  void button(bool down) { send(we::MouseInput{0, down}); }
  void key(const std::string& code, bool down = true, std::optional<std::string> text = std::nullopt) {
    send(we::KeyboardInput{code, down, std::move(text)});
  }
  // One frame: the routing, then the events it queued (taken, as the
  // listener step takes them), each as "<entity> <name>".
  std::vector<std::string> frame() {
    ui::dispatch_ui_events(*editor);
    std::vector<std::string> out;
    for (const ui::UiEvent& ev : std::exchange(editor->ui.input.events, {}))
      out.push_back(std::to_string(ev.element) + " " + std::string(ev.name));
    // The frame's input edges close, as the frame loop closes them.
    editor->input.typed_text_frame.clear();
    editor->input.text_edit_commands.clear();
    editor->input.wheel_lines = 0.0f;
    editor->input.frame_pressed_sources.clear();
    editor->input.frame_released_sources.clear();
    return out;
  }
  std::string ev(ecs::Entity e, const char* name) { return std::to_string(e.index) + " " + name; }
};

using Events = std::vector<std::string>;

TEST_F(UiNav, AClickInOneFrameHoversPressesReleasesAndClicksAndReachesScriptsAndStyles) {
  const auto l0 = layer();
  const auto play = element(l0, button_at(540, 292));
  move(640, 312);
  button(true);
  button(false);
  EXPECT_EQ(frame(), (Events{ev(play, "hoverStart"), ev(play, "pressed"), ev(play, "released"), ev(play, "clicked")}));
  EXPECT_EQ(editor->ui.hovered, play.index);  // the style pass's hover state
  EXPECT_FALSE(editor->ui.pressed);
  EXPECT_TRUE(editor->ui.input.pointer_claim);
  const auto events = *editor->script.ui_events->borrow();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3].hook, "clicked");
  EXPECT_EQ(*editor->script.ui_hovered->borrow(), play.index);
  const auto rect = editor->script.ui_rects->borrow()->at(play.index);
  EXPECT_EQ(rect, (std::array<float, 4>{540, 292, 200, 40}));
  EXPECT_EQ(frame(), Events{});  // nothing more while the pointer rests
}

TEST_F(UiNav, ATouchBeginningOverAnElementIsClaimedAndPressesLikeTheLeftButton) {
  const auto l0 = layer();
  const auto play = element(l0, button_at(540, 292));
  auto touch = [this](std::uint64_t id, vexmora_input::TouchPhase phase, double x, double y) {
    send(we::Touch{id, phase, x, y, std::nullopt});
  };
  // The frame ends a finished touch's record and its claim.
  auto forget_touches = [this] {
    editor->input.touches.clear();
    editor->input.primary_touch.reset();
  };
  using vexmora_input::TouchPhase;
  touch(1, TouchPhase::Started, 640, 312);
  EXPECT_EQ(frame(), (Events{ev(play, "hoverStart"), ev(play, "pressed")}));
  EXPECT_EQ(editor->input.primary_touch, 1u);
  EXPECT_TRUE(editor->input.touches.at(1).drives_pointer);
  EXPECT_FALSE(editor->input.pending_touch_press);
  touch(1, TouchPhase::Ended, 640, 312);
  EXPECT_EQ(frame(), (Events{ev(play, "released"), ev(play, "clicked")}));
  forget_touches();

  // A tap that begins and ends between two frames still presses, then lets
  // go in the next frame.
  touch(2, TouchPhase::Started, 600, 300);
  touch(2, TouchPhase::Ended, 600, 300);
  EXPECT_EQ(frame(), Events{ev(play, "pressed")});
  EXPECT_EQ(frame(), (Events{ev(play, "released"), ev(play, "clicked")}));
  EXPECT_EQ(frame(), Events{});
  forget_touches();

  // Over empty space the touch stays the game's.
  touch(3, TouchPhase::Started, 100, 600);
  EXPECT_EQ(frame(), Events{ev(play, "hoverEnd")});
  EXPECT_FALSE(editor->input.primary_touch);
  EXPECT_FALSE(editor->input.touches.at(3).drives_pointer);
  EXPECT_FALSE(editor->input.pointer_held[0]);
}

TEST_F(UiNav, PointerRules) {
  const auto l0 = layer();
  const auto a = element(l0, button_at(100, 100));
  const auto b = element(l0, button_at(400, 100));
  // Release over another element: released, no click.
  move(150, 120);
  button(true);
  frame();
  move(450, 120);
  button(false);
  EXPECT_EQ(frame(), (Events{ev(a, "hoverEnd"), ev(b, "hoverStart"), ev(a, "released")}));

  // Of two overlapping buttons the later is hovered and a higher layer wins
  // over both; a plain panel over them does not stop the pointer.
  const auto over = element(l0, button_at(420, 110));
  ElementSpec panel = at(0, 0, 1280, 720);
  element(l0, panel);
  move(460, 130);
  frame();
  EXPECT_EQ(editor->ui.hovered, over.index);
  const auto top = element(layer(5), button_at(450, 120, 50, 50));
  frame();
  EXPECT_EQ(editor->ui.hovered, top.index);

  // A disabled button still gets its events but claims no pointer.
  ElementSpec off = button_at(100, 400);
  off.disabled = true;
  for (auto e : {a, b, over, top}) world().despawn(e);
  const auto dis = element(l0, off);
  move(150, 420);
  button(true);
  button(false);
  const Events got = frame();
  EXPECT_NE(std::find(got.begin(), got.end(), ev(dis, "clicked")), got.end());
  EXPECT_FALSE(editor->ui.input.pointer_claim);

  // With the cursor locked nothing is hovered.
  editor->window.mouse_lock_wanted = true;
  EXPECT_EQ(frame(), (Events{ev(dis, "hoverEnd")}));
  EXPECT_FALSE(editor->ui.hovered);
}

TEST_F(UiNav, AGroupClickSelectsOneUnderItsOwnLayerOnly) {
  const auto l0 = layer(), l1 = layer(1);
  ElementSpec g = button_at(100, 100);
  g.group = "mode";
  const auto a = element(l0, g);
  g.place = vexmora_ui::PlaceFree{{400, 100}};
  g.selected = true;
  const auto b = element(l0, g);
  g.place = vexmora_ui::PlaceFree{{700, 600}};
  const auto other = element(l1, g);
  move(150, 120);
  button(true);
  button(false);
  frame();
  EXPECT_TRUE(spec(a).selected);
  EXPECT_FALSE(spec(b).selected);
  EXPECT_TRUE(spec(other).selected);
}

TEST_F(UiNav, TooltipShowsAfterItsDelayNearThePointerAndStaysOnScreen) {
  const auto l0 = layer();
  ElementSpec tipped = button_at(1100, 100);
  tipped.tooltip = "Starts the game";
  element(l0, tipped);
  ElementSpec box = at(0, 0, 150, 30);
  box.tooltip_box = true;
  box.visible = false;
  box.text.emplace();
  const auto tip = element(l0, box);
  editor->frame.ui_dt = 0.125f;
  move(1250, 120);
  int shown_at = 0;
  for (int i = 1; i <= 10 && shown_at == 0; ++i) {
    frame();
    if (spec(tip).visible) shown_at = i;
  }
  // Hover time gathers from the second frame on: four frames reach 0.5 s.
  EXPECT_EQ(shown_at, 6);
  EXPECT_EQ(spec(tip).text->text, "Starts the game");
  frame();  // laid out now, so placed by the pointer
  const auto& pos = std::get<vexmora_ui::PlaceFree>(spec(tip).place).pos;
  EXPECT_FLOAT_EQ(pos[0], 1280 - 150 - 4);
  EXPECT_FLOAT_EQ(pos[1], 140);
  move(10, 10);
  frame();
  EXPECT_FALSE(spec(tip).visible);
}

TEST_F(UiNav, KeysMoveTheFocusWithRepeatAndSubmitOrCancel) {
  const auto l0 = layer();
  world().get_mut<UiLayer>(l0.index)->nav_delay = 0.4f;
  world().get_mut<UiLayer>(l0.index)->nav_repeat = 0.1f;
  ElementSpec b = button_at(100, 100);
  b.focusable = true;
  b.toggle = true;
  std::vector<ecs::Entity> column;
  for (int i = 0; i < 8; ++i) {
    b.place = vexmora_ui::PlaceFree{{100, 50.0f + 60.0f * i}};
    column.push_back(element(l0, b));
  }
  key("ArrowDown");
  EXPECT_EQ(frame(), (Events{ev(column[0], "focusEnter")}));  // nothing focused: the first
  std::vector<int> steps;
  for (int i = 1; i <= 60; ++i)
    if (!frame().empty()) steps.push_back(i);
  // 0.4 s gathers on the 24th held frame, then every 0.1 s (6 frames).
  EXPECT_EQ(steps, (std::vector<int>{24, 30, 36, 42, 48, 54, 60}));
  key("ArrowDown", false);
  const auto focused = *editor->ui.focused;
  key("Enter");
  EXPECT_EQ(frame(), (Events{std::to_string(focused) + " pressed", std::to_string(focused) + " released",
                             std::to_string(focused) + " clicked"}));
  EXPECT_EQ(frame(), Events{});  // held: once
  EXPECT_FALSE(world().get<ElementSpec>(focused)->selected);
  key("Enter", false);
  frame();
  // A tap between two frames still submits.
  key("Enter");
  key("Enter", false);
  EXPECT_EQ(frame().size(), 3u);
  key("Escape");
  EXPECT_EQ(frame(), (Events{std::to_string(focused) + " cancelled"}));
  EXPECT_EQ(editor->ui.focused, focused);
}

TEST_F(UiNav, EscapeLeavesAFieldAndAMapWithUiActionsTakesOverTheArrows) {
  const auto l0 = layer();
  const auto name = element(l0, field_at(100, 100));
  key("ArrowDown");
  EXPECT_EQ(frame(), (Events{ev(name, "focusEnter")}));
  key("ArrowDown", false);
  key("Escape");
  EXPECT_EQ(frame(), (Events{ev(name, "cancelled"), ev(name, "focusExit")}));
  EXPECT_FALSE(editor->ui.focused);
  key("Escape", false);

  {
    auto actions = editor->script.input_actions->borrow_mut();
    actions->map.actions = {vexmora_input::Action{"UiCancel", {}}};
  }
  key("ArrowDown");
  EXPECT_EQ(frame(), Events{});
}

TEST_F(UiNav, AFieldTakesTypingBeforeItsCommandsAndKeepsItFromScripts) {
  const auto l0 = layer();
  const auto name = element(l0, field_at(540, 352));
  move(640, 372);
  button(true);
  button(false);
  frame();
  ASSERT_EQ(editor->ui.focused, name.index);
  key("KeyA", true, "a");
  key("Backspace");
  key("KeyB", true, "b");
  EXPECT_EQ(frame(), (Events{ev(name, "changed")}));
  EXPECT_EQ(spec(name).text->text, "a");
  EXPECT_TRUE(editor->input.typed_text_tick.empty());  // not for the scripts
  // The screen step draws the caret after the one character.
  const auto lists = ui::build_screen_ui_lists(*editor, 1280, 720);
  ASSERT_FALSE(lists.empty());
  ASSERT_EQ(lists[0].list.text_runs.size(), 1u);
  EXPECT_EQ(lists[0].list.text_runs[0].edit_state, 1);
  EXPECT_EQ(lists[0].list.text_runs[0].caret, 1u);

  // The caret blinks: shown 0.625 s, hidden 0.625 s, shown again on a key.
  std::string phases;
  for (int i = 0; i < 80; ++i) {
    frame();
    if (i % 10 == 9) phases += std::to_string(editor->ui.input.editing.phase);
  }
  EXPECT_EQ(phases, "11100001");
  key("End");
  frame();
  EXPECT_EQ(editor->ui.input.editing.phase, 1);
}

TEST_F(UiNav, AMaskedFieldNeitherCopiesNorCuts) {
  const auto l0 = layer();
  ElementSpec secret = field_at(100, 100, "hunter2");
  secret.field->mask = true;
  const auto pass = element(l0, secret);
  key("ArrowDown");
  frame();
  key("ArrowDown", false);
  ASSERT_EQ(editor->ui.focused, pass.index);
  editor->input.ctrl_held = true;
  for (const char* k : {"KeyA", "KeyC", "KeyX"}) key(k);
  EXPECT_EQ(frame(), Events{});
  EXPECT_EQ(spec(pass).text->text, "hunter2");
}

TEST_F(UiNav, WheelScrollsTheInnerAreaAndAFlippedSliderReadsMaxAtTheTop) {
  const auto l0 = layer();
  ElementSpec area = at(100, 100, 300, 200);
  area.scroll.emplace();
  area.scroll->speed = 40;
  const auto outer = element(l0, area);
  element(outer, at(0, 0, 300, 900));
  area.place = vexmora_ui::PlaceFree{{0, 0}};
  area.size = {Size::fixed(200), Size::fixed(100)};
  const auto inner = element(outer, area);
  element(inner, at(0, 0, 200, 130));
  move(150, 150);
  send(we::MouseWheel{false, 0, -1});
  frame();
  EXPECT_FLOAT_EQ(spec(inner).scroll->offset, 30);  // at most its range
  EXPECT_FLOAT_EQ(spec(outer).scroll->offset, 0);
  EXPECT_FLOAT_EQ(editor->input.wheel_lines, 0);

  ElementSpec slider = at(600, 300, 20, 200);
  slider.slider = vexmora_ui::SliderSpec{0, 10, 5, vexmora_ui::Dir::Column, true, true};
  const auto volume = element(l0, slider);
  move(610, 300);
  button(true);
  EXPECT_EQ(frame(), (Events{ev(volume, "hoverStart"), ev(volume, "pressed"), ev(volume, "changed")}));
  EXPECT_FLOAT_EQ(spec(volume).slider->value, 10);
  move(610, 700);  // past the end: clamped
  frame();
  EXPECT_FLOAT_EQ(spec(volume).slider->value, 0);
  EXPECT_EQ(frame(), Events{});
}

TEST_F(UiNav, DragStartsAtFiveUnitsMovesBetweenTargetsAndDrops) {
  const auto l0 = layer();
  ElementSpec card = at(100, 100, 50, 50);
  card.draggable = true;
  const auto dragged = element(l0, card);
  ElementSpec target = at(300, 100, 200, 200);
  target.drop_target = true;
  const auto a = element(l0, target);
  target.place = vexmora_ui::PlaceFree{{400, 100}};
  const auto b = element(l0, target);

  move(120, 120);
  button(true);
  frame();
  move(124, 120);
  EXPECT_EQ(frame(), Events{});
  move(125, 120);
  EXPECT_EQ(frame(), (Events{ev(dragged, "dragStart"), ev(dragged, "dragMove")}));
  move(350, 150);
  EXPECT_EQ(frame(),
            (Events{ev(dragged, "hoverEnd"), ev(a, "dragEnter"), ev(dragged, "dragMove"), ev(a, "dragOver")}));
  move(450, 150);
  EXPECT_EQ(frame(),
            (Events{ev(a, "dragLeave"), ev(b, "dragEnter"), ev(dragged, "dragMove"), ev(b, "dragOver")}));
  EXPECT_EQ(editor->script.ui_drag->borrow()->value().target, b.index);
  button(false);
  EXPECT_EQ(frame(), (Events{ev(dragged, "released"), ev(b, "dropped"), ev(dragged, "dropped")}));

  move(120, 120);
  button(true);
  frame();
  move(140, 400);
  frame();
  button(false);
  const Events end = frame();
  EXPECT_EQ(end.back(), ev(dragged, "dragCancel"));
}

TEST_F(UiNav, AScriptsFocusRequestMovesTheFocusAndItsEventsLeadTheNextFrame) {
  const auto l0 = layer();
  const auto name = element(l0, field_at(100, 100, "Ann"));
  *editor->script.ui_focus_request->borrow_mut() = vexmora_script::UiFocusRequest{name.index};
  ui::run_ui_listener_step(*editor);
  EXPECT_EQ(editor->ui.focused, name.index);
  EXPECT_FALSE(*editor->script.ui_focus_request->borrow());
  key("KeyX", true, "x");
  EXPECT_EQ(frame(), (Events{ev(name, "focusEnter"), ev(name, "changed")}));
  EXPECT_EQ(spec(name).text->text, "Annx");  // the caret starts at the end
}

TEST_F(UiNav, StoppingPlayForgetsEverything) {
  const auto l0 = layer();
  element(l0, field_at(100, 100, "x"));
  key("ArrowDown");
  frame();
  ASSERT_TRUE(editor->ui.focused);
  editor->frame.playing = false;
  EXPECT_EQ(frame(), Events{});
  EXPECT_FALSE(editor->ui.focused);
  EXPECT_EQ(editor->ui.input.editing.phase, 2);
  EXPECT_TRUE(editor->script.ui_events->borrow()->empty());
}

}  // namespace ui_nav_test
