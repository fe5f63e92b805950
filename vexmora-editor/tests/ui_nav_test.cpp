// The game UI answering input: synthetic window events recorded through the
// window handlers, then one routing pass per frame on the no-op device.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "play/play_step.hpp"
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

// A window that keeps the cursor state the handlers last asked for.
class LockWindow final : public win::Window {
 public:
  win::CursorGrab grab = win::CursorGrab::None;
  bool visible = true;
  void* native_handle() const override { return nullptr; }
  std::uint32_t id() const override { return 1; }
  std::string title() const override { return "lock"; }
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return {1280, 720}; }
  std::pair<std::uint32_t, std::uint32_t> logical_size() const override { return {1280, 720}; }
  vexmora_core::Status set_cursor_grab(win::CursorGrab g) override {
    grab = g;
    return {};
  }
  void set_cursor_visible(bool v) override { visible = v; }
  vexmora_core::Status set_cursor_position(std::uint32_t, std::uint32_t) override { return {}; }
  void set_fullscreen(bool) override {}
};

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
  // A world panel 1280 x 720 units whose top-left corner stands at `corner`;
  // with the view camera at the origin looking down -Z, a panel centred on
  // the axis has its middle (640, 360) under the window's middle.
  ecs::Entity panel(vexmora_core::math::DVec3 corner, float canvas_scale = 0.01f, std::int32_t z = 0,
                    vexmora_core::math::Quat rotation = vexmora_core::math::Quat(1, 0, 0, 0)) {
    const ecs::Entity e = world().spawn();
    ecs::Transform pose;
    pose.position = corner;
    pose.rotation = rotation;
    world().insert(e, pose);
    UiLayer settings;
    settings.design_height = 720;
    settings.z = z;
    settings.space = vexmora_ui::UiSpace::World;
    settings.canvas_scale = canvas_scale;
    world().insert(e, settings);
    return e;
  }
  void view_from_origin() {
    editor->window.free_camera = {};
    editor->window.free_camera.position = {0, 0, 0};
  }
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
  EXPECT_TRUE(vexmora_editor::play::collect_touches(editor->input).at(0).ui);  // as scripts read it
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
  EXPECT_FALSE(vexmora_editor::play::collect_touches(editor->input).at(0).ui);
  EXPECT_FALSE(editor->input.pointer_held[0]);
}

// What the drawing shows of content nested in two scroll areas (clipped by
// the outer one only) is what the pointer reaches.
TEST_F(UiNav, AButtonInTwoNestedScrollAreasIsHoveredWhereItIsDrawn) {
  const auto l0 = layer();
  ElementSpec area = at(100, 100, 400, 400);
  area.scroll.emplace();
  const auto outer = element(l0, area);
  area.place = vexmora_ui::PlaceFree{{0, 0}};
  area.size = {Size::fixed(300), Size::fixed(100)};
  const auto inner = element(outer, area);
  // Below the inner area's own rectangle, inside the outer one.
  const auto deep = element(inner, button_at(0, 150, 200, 40));
  move(150, 270);
  button(true);
  button(false);
  EXPECT_EQ(frame(), (Events{ev(deep, "hoverStart"), ev(deep, "pressed"), ev(deep, "released"), ev(deep, "clicked")}));
  // Outside the outer area it is neither drawn nor reached.
  world().get_mut<ElementSpec>(deep.index)->place = vexmora_ui::PlaceFree{{0, 450}};
  move(150, 570);
  EXPECT_EQ(frame(), Events{ev(deep, "hoverEnd")});
}

// An element that only shows a tooltip is hovered for it, and a press on it
// presses nothing, disabled or not; a disabled button still takes its press.
TEST_F(UiNav, AnElementWithOnlyATooltipTakesNoPress) {
  const auto l0 = layer();
  ElementSpec box = at(100, 100, 200, 40);
  box.tooltip = "Not yet";
  box.disabled = true;
  const auto tip = element(l0, box);
  move(150, 120);
  button(true);
  button(false);
  EXPECT_EQ(frame(), Events{ev(tip, "hoverStart")});
  EXPECT_FALSE(editor->ui.pressed);
  ElementSpec off = button_at(100, 300);
  off.disabled = true;
  off.tooltip = "Not yet";
  const auto dis = element(l0, off);
  move(150, 320);
  button(true);
  button(false);
  EXPECT_EQ(frame(), (Events{ev(tip, "hoverEnd"), ev(dis, "hoverStart"), ev(dis, "pressed"), ev(dis, "released"),
                             ev(dis, "clicked")}));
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

TEST_F(UiNav, AWorldPanelTakesThePointerWhereTheCameraRayMeetsIt) {
  view_from_origin();
  const auto p = panel({-6.4, 3.6, -10});
  const auto middle = element(p, button_at(540, 340));
  const auto corner = element(p, button_at(930, 130, 40, 40));
  // The middle of the window is the middle of the panel.
  move(640, 360);
  button(true);
  button(false);
  EXPECT_EQ(frame(),
            (Events{ev(middle, "hoverStart"), ev(middle, "pressed"), ev(middle, "released"), ev(middle, "clicked")}));
  EXPECT_TRUE(editor->ui.input.pointer_claim);
  // Panel point (950, 150) lies 3.1 right of and 2.1 above the axis at a
  // distance of 10: pixel (833.3, 229.1) under a 60 degree view at 16:9;
  // 17 pixels further right is 27 units along, past the button's edge.
  move(833, 229);
  frame();
  EXPECT_EQ(editor->ui.hovered, corner.index);
  move(850, 229);
  frame();
  EXPECT_FALSE(editor->ui.hovered);
  // Scripts read window rectangles of screen elements only.
  EXPECT_FALSE(editor->script.ui_rects->borrow()->contains(middle.index));

  // An active camera is the one that looks: an orthographic one 7.2 high
  // shows the panel edge to edge, so a pixel is a panel unit.
  const ecs::Entity cam = world().spawn();
  ecs::Transform at_panel;
  at_panel.rotation = vexmora_core::math::Quat(1, 0, 0, 0);
  world().insert(cam, at_panel);
  vexmora_core::matter::Matter::Camera ortho{true, true};
  ortho.ortho_height = 7.2f;
  world().insert(cam, vexmora_core::matter::Matter{ortho});
  const auto small = element(p, button_at(80, 30, 40, 40));
  move(100, 50);
  frame();
  EXPECT_EQ(editor->ui.hovered, small.index);
}

TEST_F(UiNav, TheNearestPanelWinsAndScreenLayersWinOverPanels) {
  view_from_origin();
  const auto far = element(panel({-6.4, 3.6, -10}, 0.01f, 9), button_at(540, 340));
  // Half as far with half the scale: the same middle, drawn in front.
  const auto near = element(panel({-3.2, 1.8, -5}, 0.005f, 0), button_at(540, 340));
  move(640, 360);
  EXPECT_EQ(frame(), Events{ev(near, "hoverStart")});
  const ecs::Entity screen = layer(-3);
  const auto over = element(screen, button_at(600, 340, 80, 40));
  EXPECT_EQ(frame(), (Events{ev(near, "hoverEnd"), ev(over, "hoverStart")}));
  world().despawn(over);
  world().despawn(near);
  EXPECT_EQ(frame(), (Events{ev(over, "hoverEnd"), ev(far, "hoverStart")}));
}

TEST_F(UiNav, APanelTakesThePointerOnlyWhereTheRayCanMeetIt) {
  view_from_origin();
  const double h = 0.70710678;
  const vexmora_core::math::Quat turned(static_cast<float>(h), 0, static_cast<float>(h), 0);  // its x runs along -Z
  struct Case {
    const char* name;
    vexmora_core::math::DVec3 corner;
    float canvas_scale;
    vexmora_core::math::Quat rotation;
    bool hovered;
  };
  const Case cases[] = {
      {"edge-on", {0, 3.6, -10}, 0.01f, turned, false},
      {"behind the camera", {-6.4, 3.6, 10}, 0.01f, vexmora_core::math::Quat(1, 0, 0, 0), false},
      // Half a millimetre per unit: short axes alone do not make the panel edge-on.
      {"small canvas scale", {-0.32, 0.18, -1}, 0.0005f, vexmora_core::math::Quat(1, 0, 0, 0), true},
  };
  move(640, 360);
  for (const Case& c : cases) {
    const auto p = panel(c.corner, c.canvas_scale, 0, c.rotation);
    const auto whole = element(p, button_at(0, 0, 1280, 720));
    frame();
    EXPECT_EQ(editor->ui.hovered.has_value(), c.hovered) << c.name;
    EXPECT_TRUE(editor->ui.input.pointer_claim) << c.name;
    world().despawn(whole);
    world().despawn(p);
  }
}

TEST_F(UiNav, AGameLockIsHeldOffWhileTheUiTakesThePointer) {
  auto window = std::make_shared<LockWindow>();
  editor->window.handle = window;
  auto locked = [&] { return window->grab == win::CursorGrab::Locked && !window->visible; };
  *editor->script.mouse_lock_request->borrow_mut() = vexmora_script::MouseLockRequest::lock;
  send(we::RedrawRequested{});
  ASSERT_TRUE(locked());

  // A menu with a button: the cursor is let go and reaches it; the game's
  // wish stays.
  const auto menu = layer();
  const auto play = element(menu, button_at(540, 292));
  send(we::RedrawRequested{});
  EXPECT_FALSE(locked());
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(editor->window.mouse_lock_wanted);
  move(640, 312);
  button(true);
  button(false);
  const Events got = frame();
  EXPECT_NE(std::find(got.begin(), got.end(), ev(play, "clicked")), got.end());

  // The menu closes: the lock comes back.
  world().get_mut<UiLayer>(menu.index)->enabled = false;
  send(we::RedrawRequested{});
  EXPECT_TRUE(locked());
  EXPECT_FALSE(editor->ui.input.pointer_claim);

  // Taken back by the player (Escape) over the menu, the click that ends
  // that leaves the cursor free and on the button; once the menu leaves,
  // the player's Escape still holds until the next click.
  world().get_mut<UiLayer>(menu.index)->enabled = true;
  send(we::RedrawRequested{});
  key("Escape");
  move(640, 312);
  button(true);
  button(false);
  EXPECT_FALSE(locked());
  const Events again = frame();
  EXPECT_NE(std::find(again.begin(), again.end(), ev(play, "clicked")), again.end());
  key("Escape");
  world().get_mut<UiLayer>(menu.index)->enabled = false;
  send(we::RedrawRequested{});
  EXPECT_FALSE(locked());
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

// Content scrolled out of an area is out of reach; a press on the area's
// empty space drags its content; a wheel over no area stays the game's.
TEST_F(UiNav, AScrolledAreaHidesItsContentFromThePointerAndDragsIt) {
  const auto l0 = layer();
  ElementSpec area = at(100, 100, 300, 100);
  area.scroll.emplace();
  area.scroll->offset = 100;
  area.scroll->drag = true;
  const auto box = element(l0, area);
  element(box, button_at(0, 0, 300, 40));  // scrolled up above the area
  element(box, at(0, 0, 300, 400));
  move(150, 20);
  EXPECT_EQ(frame(), Events{});
  EXPECT_FALSE(editor->ui.hovered);
  move(900, 600);
  send(we::MouseWheel{false, 0, -1});
  ui::dispatch_ui_events(*editor);
  EXPECT_FLOAT_EQ(editor->input.wheel_lines, -1.0f);
  frame();
  move(150, 150);
  button(true);
  frame();
  move(150, 140);
  frame();
  EXPECT_FLOAT_EQ(spec(box).scroll->offset, 110);
}

// A disabled draggable drags, never onto itself, and the drag holds still
// while the pointer is locked away.
TEST_F(UiNav, ADisabledDraggableDragsButNeverOntoItselfAndPausesWhileLocked) {
  const auto l0 = layer();
  ElementSpec card = at(500, 100, 50, 50);
  card.draggable = true;
  card.disabled = true;
  card.drop_target = true;
  const auto c = element(l0, card);
  move(520, 120);
  button(true);
  frame();
  move(530, 120);
  EXPECT_EQ(frame(), (Events{ev(c, "dragStart"), ev(c, "dragMove")}));
  editor->window.mouse_lock_wanted = true;
  move(540, 120);
  const Events paused = frame();
  EXPECT_EQ(std::count(paused.begin(), paused.end(), ev(c, "dragMove")), 0);
  EXPECT_FALSE(editor->script.ui_drag->borrow()->has_value());
}

// Enter clicks a focused button once however long it is held and leaves
// its `selected` alone; Escape only cancels.
TEST_F(UiNav, EnterClicksAFocusedButtonOnceAndEscapeOnlyCancels) {
  const auto l0 = layer();
  ElementSpec tb = button_at(100, 500);
  tb.focusable = true;
  tb.toggle = true;
  const auto t = element(l0, tb);
  move(1200, 10);
  frame();
  key("ArrowDown");
  key("ArrowDown", false);
  EXPECT_EQ(frame(), Events{ev(t, "focusEnter")});
  key("Enter");
  EXPECT_EQ(frame(), (Events{ev(t, "pressed"), ev(t, "released"), ev(t, "clicked")}));
  EXPECT_EQ(frame(), Events{});
  key("Enter", false);
  frame();
  EXPECT_FALSE(spec(t).selected);
  key("Escape");
  EXPECT_EQ(frame(), Events{ev(t, "cancelled")});
  EXPECT_EQ(editor->ui.focused, t.index);
}

// What a field lets in of the typed characters, and Ctrl+Backspace a word
// at a time.
TEST_F(UiNav, AFieldFiltersAndLimitsTypingAndDeletesWordsBack) {
  const auto l0 = layer();
  auto typed_into = [&](ElementSpec f, std::vector<std::string> chars) {
    const auto fe = element(l0, std::move(f));
    move(200, 620);
    button(true);
    button(false);
    frame();
    for (const auto& c : chars) {
      key("KeyA", true, c);
      key("KeyA", false);
    }
    frame();
    const std::string out = spec(fe).text->text;
    world().despawn(fe);
    frame();
    return out;
  };
  ElementSpec num = field_at(100, 600);
  num.field->numeric = true;
  EXPECT_EQ(typed_into(num, {"a", "1", "-", "b", ".", "2"}), "1-.2");
  ElementSpec up = field_at(100, 600);
  up.field->upper = true;
  EXPECT_EQ(typed_into(up, {"s", "t", "r", "a", "\xC3\x9F", "e"}), "STRASSE");
  ElementSpec lim = field_at(100, 600, "abcd");
  lim.field->max_len = 5;
  EXPECT_EQ(typed_into(lim, {"x", "y", "z"}), "abcdx");
  const auto hw = element(l0, field_at(100, 600, "hello world"));
  move(200, 620);
  button(true);
  button(false);
  frame();
  key("End");
  key("ControlLeft");
  key("Backspace");
  key("Backspace", false);
  frame();
  EXPECT_EQ(spec(hw).text->text, "hello ");
  key("Backspace");
  frame();
  EXPECT_EQ(spec(hw).text->text, "");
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
