// The frame's UI events reaching the element's own scripts, the handler
// `ui.make` built into it and the `ui.on` listeners, in that order.
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "script_support.hpp"
#include "vexmora_scene/ui_spec.hpp"
#include "vexmora_script/ui_api.hpp"

namespace ui_listeners_test {

using vexmora_script_test::drain_texts;
using vexmora_script_test::run;

// Leaves the Lua stack as it found it: `lua_getglobal` pushes the value and `luaL_ref` pops it
// into the registry. A global that does not exist gives `LUA_REFNIL`.
int global_ref(vexmora_script::ScriptHost& host, const char* name) {
  lua_getglobal(host.state(), name);
  return luaL_ref(host.state(), LUA_REGISTRYINDEX);
}

// Element 5 gets handlers of all three sorts, two of which raise. The console then shows the order
// in which they ran and who is named for each failure.
TEST(UiListeners, OwnScriptThenBuiltHandlerThenListenersAndFailuresDoNotStopTheRest) {
  auto host = vexmora_script::install_global_api();
  vexmora_core::ecs::World world;
  // `own` plays the environment of a script on the element. Its `pressed` is a number, so the
  // pressed event has to pass over it without a message.
  ASSERT_TRUE(run(host, R"(
    own = {clicked = function(n) print("own " .. n.__id) end, pressed = 3}
    built = function(n) print("built " .. n.__id) end
  )"));
  *host.current_script->borrow_mut() = vexmora_script::CurrentScript{1, "menu"};
  // These two are registered while the script `menu` is current; that name is what the failure of
  // `pressed` is later reported under.
  ASSERT_TRUE(run(host, R"(
    ui.on({__id = 5}, "clicked", function(n, hook) print("listener " .. n.__id .. " " .. hook) end)
    ui.on({__id = 5}, "pressed", function() error("boom") end)
  )"));
  // With no script kind set, this `clicked` listener belongs to no script. It does not replace the
  // one from `menu` on the same element and hook, so replacing also depends on who registers.
  host.current_script->borrow_mut()->kind.reset();
  ASSERT_TRUE(run(host, R"(
    ui.on({__id = 5}, "clicked", function() error("bad") end)
    ui.on({__id = 6}, "clicked", function() print("other element") end)
  )"));
  *host.current_script->borrow_mut() = vexmora_script::CurrentScript{2, "hud"};
  // Registered after the listener that raises "bad", so its line in the output shows that a
  // failure does not end the round.
  ASSERT_TRUE(run(host, R"(ui.on({__id = 5}, "clicked", function() print("second listener") end))"));
  host.current_script->borrow_mut()->kind.reset();
  // The environment is found by element id and script kind, the built handler below by element id
  // and hook.
  host.environments->borrow_mut()->emplace(vexmora_script::InstanceKey{5, "button"}, global_ref(host, "own"));
  host.ui_inline_handlers->borrow_mut()->emplace(std::pair<std::uint32_t, std::string>{5, "clicked"},
                                                 global_ref(host, "built"));
  (void)drain_texts(host);

  // `pressed` comes first, yet its failure is printed after the output of `clicked`. There is no
  // event for element 6, so its listener stays silent.
  const std::vector<vexmora_script::UiEvent> events = {{5, "pressed"}, {5, "clicked"}};
  vexmora_script::run_ui_listeners(host, world, events);
  const auto lines = drain_texts(host);
  // Four printed lines and two failures: own script, built handler, the `menu` listener, the `hud`
  // listener, then "boom" and "bad".
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "own 5");
  EXPECT_EQ(lines[1], "built 5");
  EXPECT_EQ(lines[2], "listener 5 clicked");
  EXPECT_EQ(lines[3], "second listener");
  // The failures come after everything ran, named after the registering script.
  EXPECT_EQ(lines[4].rfind("menu: pressed listener: ", 0), 0u) << lines[4];
  EXPECT_NE(lines[4].find("boom"), std::string::npos);
  // A listener registered outside a script is reported under `ui.on` in place of a script name.
  // `rfind(prefix, 0) == 0` tests that the line starts with the prefix; the rest may hold a chunk
  // position.
  EXPECT_EQ(lines[5].rfind("ui.on: clicked listener: ", 0), 0u) << lines[5];
  // Running the listeners leaves no script marked as current, as it was before the call.
  EXPECT_TRUE(host.current_script->borrow()->kind == std::nullopt);
}

TEST(UiBindings, TextsAreShownAsPlayersReadThemAndARaisingBindingIsDroppedOnce) {
  auto host = vexmora_script::install_global_api();
  vexmora_core::ecs::World world;
  std::vector<vexmora_core::ecs::Entity> nodes;
  for (int i = 0; i < 6; ++i) {
    nodes.push_back(vexmora_script_test::add_test_node(world, ""));
    // The snapshot has to know each node by its index, which is also the `__id` the script uses.
    host.snapshot->borrow_mut()->node_entities[nodes.back().index] = nodes.back();
  }
  // The indices are written into the chunk because the world hands them out. The first four nodes
  // get plain values, the fifth a function that raises, the sixth a style name.
  const std::string chunk = "local n = {" + std::to_string(nodes[0].index) + ", " + std::to_string(nodes[1].index) +
                            ", " + std::to_string(nodes[2].index) + ", " + std::to_string(nodes[3].index) + ", " +
                            std::to_string(nodes[4].index) + ", " + std::to_string(nodes[5].index) + "}" + R"(
    local values = {3.0, 2.5, 1e16, true}
    for i = 1, 4 do ui.bind({__id = n[i]}, "text", function() return values[i] end) end
    ui.bind({__id = n[5]}, "text", function() error("no score") end)
    ui.bind({__id = n[6]}, "style", function() return "warning" end)
  )";
  ASSERT_TRUE(run(host, chunk));
  (void)drain_texts(host);
  vexmora_script::run_ui_bindings(host);
  // The second run shows that the raising binding is gone: had it stayed, there would be two error
  // lines instead of one.
  vexmora_script::run_ui_bindings(host);
  const auto texts = *host.ui_text_writes->borrow();
  // A whole float loses its ".0", 1e16 is written out without an exponent, and a boolean becomes
  // its word.
  const char* want[] = {"3", "2.5", "10000000000000000", "true"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(texts.at(nodes[i].index), want[i]) << i;
  EXPECT_FALSE(texts.contains(nodes[4].index));
  EXPECT_EQ(host.ui_style_writes->borrow()->at(nodes[5].index), "warning");
  const auto lines = drain_texts(host);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("ui.bind(text): ", 0), 0u) << lines[0];
  // Six bindings less the one that raised.
  EXPECT_EQ(host.ui_bindings->borrow()->size(), 5u);
}

TEST(UiBindings, NumbersFlagsAndColoursBecomeWritesOfTheOwningComponent) {
  auto host = vexmora_script::install_global_api();
  vexmora_core::ecs::World world;
  std::vector<std::uint32_t> n;
  for (int i = 0; i < 5; ++i) {
    const auto e = vexmora_script_test::add_test_node(world, "");
    host.snapshot->borrow_mut()->node_entities[e.index] = e;
    n.push_back(e.index);
  }
  {
    // A numeric property is written to the component that lists its key in the snapshot. Here
    // `value` leads to `UiSlider`.
    auto snap = host.snapshot->borrow_mut();
    snap->component_numbers[n[0]]["UiSlider"]["value"] = 0;
    // The same key in both tables: a colour goes to the colour fields' owner.
    snap->component_numbers[n[2]]["Light"]["tint"] = 0;
    snap->component_colors[n[2]]["UiText"]["tint"] = {1, 1, 1, 1};
  }
  std::string ids = "local n = {";
  for (std::uint32_t id : n) ids += std::to_string(id) + ", ";
  // Node by node: a number, a flag, a colour with mixed keys, a numeric style, and a table where a
  // text is wanted.
  ASSERT_TRUE(run(host, ids + R"(}
    ui.bind({__id = n[1]}, "value", function() return 0.25 end)
    ui.bind({__id = n[2]}, "selected", function() return true end)
    ui.bind({__id = n[3]}, "tint", function() return {0.2, 0.5, b = "x", r = 1} end)
    ui.bind({__id = n[4]}, "style", function() return 5 end)
    ui.bind({__id = n[5]}, "text", function() return {1, 2, 3} end)
  )"));
  vexmora_script::run_ui_bindings(host);
  const auto numbers = *host.number_property_writes->borrow();
  const auto colours = *host.color_property_writes->borrow();
  using Key = vexmora_script::ComponentTextKey;
  EXPECT_EQ(numbers.size(), 3u);
  EXPECT_EQ(numbers.at(Key{"UiSlider", "value", n[0]}), 0.25);
  // True is written as 1.0. The snapshot lists no owner for `selected` or `style`, and both go to
  // `UiElement`.
  EXPECT_EQ(numbers.at(Key{"UiElement", "selected", n[1]}), 1.0);
  EXPECT_EQ(numbers.at(Key{"UiElement", "style", n[3]}), 5.0);
  ASSERT_EQ(colours.size(), 1u);
  // The named `r = 1` wins over the 0.2 in first place, green is the 0.5 in second place, blue is
  // 0 because "x" is no number, and the alpha left out is 1.
  EXPECT_EQ(colours.at(Key{"UiText", "tint", n[2]}), (vexmora_script::ComponentColour{1, 0.5f, 0, 1}));
  // A table bound to `text` gives no write and no message, and the numeric style above did not go
  // through the style names.
  EXPECT_TRUE(host.ui_text_writes->borrow()->empty());
  EXPECT_TRUE(host.ui_style_writes->borrow()->empty());
  EXPECT_TRUE(drain_texts(host).empty());
}

TEST(UiBindings, AListenerOnAnElementThatCannotFireItIsPointedOut) {
  auto host = vexmora_script::install_global_api();
  vexmora_core::ecs::World world;
  const auto title = vexmora_script_test::add_test_node(world, "title");
  // `title` has a text and nothing that takes a click, while `play` is a button; both get the same
  // listener.
  vexmora_ui::ElementSpec text;
  text.text.emplace();
  world.insert(title, text);
  const auto play = vexmora_script_test::add_test_node(world, "play");
  vexmora_ui::ElementSpec button;
  button.button = true;
  world.insert(play, button);
  for (auto e : {title, play}) host.snapshot->borrow_mut()->node_entities[e.index] = e;
  ASSERT_TRUE(run(host, "ui.on({__id = " + std::to_string(title.index) + "}, 'clicked', print) ui.on({__id = " +
                            std::to_string(play.index) + "}, 'clicked', print)"));
  (void)drain_texts(host);
  vexmora_script::check_ui_listeners(host, world);
  // Checking again adds no second line, so a listener is pointed out once.
  vexmora_script::check_ui_listeners(host, world);
  const auto lines = drain_texts(host);
  ASSERT_EQ(lines.size(), 1u);
  // The element is named by its node name, not its id, and the working listener on `play` is not
  // mentioned.
  EXPECT_EQ(lines[0],
            "ui.on(\"title\", \"clicked\", …): \"title\" doesn't take that interaction, so the listener will never "
            "fire — turn on Button (or Focusable, for pad input).");
}

}  // namespace ui_listeners_test
