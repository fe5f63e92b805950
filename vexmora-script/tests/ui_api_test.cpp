// The `ui` table's polls, focus, listeners and bindings.
#include "vexmora_script/ui_api.hpp"

#include <gtest/gtest.h>

#include "script_support.hpp"

namespace ui_api_test {

using vexmora_script_test::printed;
using vexmora_script_test::run;

// A node is a table carrying `__id`, so plain numbers, strings and nil are refused. `select(2,
// pcall(...))` keeps the message alone, and it is compared whole, so added or missing text fails
// too.
TEST(UiTable, ArgumentErrors) {
  EXPECT_EQ(printed("print(select(2, pcall(ui.focus, 5)))"), "ui.focus expects a node or nil");
  // Hook names are matched by exact case: `Clicked` is refused although `clicked` heads the list
  // in the message.
  EXPECT_EQ(printed("print(select(2, pcall(ui.on, {__id = 1}, 'Clicked', print)))"),
            "ui.on: \"Clicked\" is not a UI hook (one of: clicked, pressed, released, hoverStart, hoverEnd, changed, "
            "submitted, cancelled, focusEnter, focusExit, dragStart, dragMove, dragEnter, dragOver, dragLeave, "
            "dragCancel, dropped)");
  EXPECT_EQ(printed("print(select(2, pcall(ui.on, 3, 'clicked', print)))"), "ui.on expects (element, hook, function)");
  EXPECT_EQ(printed("print(select(2, pcall(ui.off, 'x')))"), "ui.off expects an element");
  EXPECT_EQ(printed("print(select(2, pcall(ui.bind, 1, 'text', print)))"),
            "ui.bind expects (node, property, function)");
  EXPECT_EQ(printed("print(select(2, pcall(ui.unbind, nil)))"), "ui.unbind expects a node");
  EXPECT_EQ(printed("print(select(2, pcall(ui.make, {__id = 1}, 3)))"), "ui.make expects (node, table)");
}

// The cells a frame would fill are set by hand here, then one chunk reads them back through the
// polls.
TEST(UiTable, PollsReadTheFramesCells) {
  auto host = vexmora_script::install_global_api();
  *host.ui_hovered->borrow_mut() = 4;
  host.ui_events->borrow_mut()->push_back({4, "clicked"});
  host.ui_events->borrow_mut()->push_back({5, "dropped"});
  *host.ui_drag->borrow_mut() = vexmora_script::UiDrag{6, std::nullopt};
  // `hovered` with a node answers true or false. With no argument, or with one that is no node
  // such as "x", it gives the hovered node itself. Nothing is held, so `held()` is nil while
  // `held(n)` is false.
  ASSERT_TRUE(run(host, R"(
    local n = {__id = 4}
    print(ui.hovered(n), ui.hovered().__id, ui.hovered("x").__id, ui.held(), ui.held(n))
    print(ui.clicked(n), ui.event(n, "clicked"), ui.pressed(n), ui.event(7, "clicked"))
    local rows = ui.events()
    print(#rows, rows[1].node.__id, rows[1].event, rows[2].event, #ui.events("dropped"), #ui.events("changed"))
    print(ui.dragging().__id, ui.dropTarget())
    print(ui.focused(n)) ui.focus(n) print(ui.focused(n), ui.focused().__id) ui.focus() print(ui.focused())
  )"));
  EXPECT_EQ(vexmora_script_test::drain_texts(host),
            (std::vector<std::string>{"true\t4\t4\tnil\tfalse", "true\ttrue\tfalse\tfalse", "2\t4\tclicked\tdropped\t1\t0",
                                      "6\tnil", "false", "true\t4", "nil"}));
  // `ui.focus()` came last, so the request for node 4 has been replaced by a default one. Within
  // the chunk `ui.focused` already followed each request.
  EXPECT_EQ(*host.ui_focus_request->borrow(), vexmora_script::UiFocusRequest{});
}

// Each call makes a new `{__id = 9}` table, so matches rest on the id and not on the table.
TEST(UiTable, ListenersAndBindingsReplaceRatherThanPileUp) {
  auto host = vexmora_script::install_global_api();
  ASSERT_TRUE(run(host, R"(
    local b = {__id = 9}
    ui.on(b, "clicked", function() end)
    ui.on(b, "clicked", function() end)
    ui.on(b, "pressed", function() end)
    ui.bind(b, "text", function() return 1 end)
    ui.bind(b, "value", function() return 2 end)
    ui.bind(b, "text", function() return 3 end)
  )"));
  // Three `ui.on` calls leave two listeners, since the second `clicked` took the place of the
  // first.
  EXPECT_EQ(host.ui_listeners->borrow()->size(), 2u);
  EXPECT_EQ(host.ui_registrations->borrow()->size(), 2u);
  {
    const auto bindings = host.ui_bindings->borrow();
    ASSERT_EQ(bindings->size(), 2u);
    // Binding `text` again drops the old entry and appends the new one, which leaves `value` in
    // front.
    EXPECT_EQ((*bindings)[0].property, "value");
    EXPECT_EQ((*bindings)[1].property, "text");
  }
  // A hook nobody listens to is no error and removes nothing; the named hook and property take
  // away just their own entry.
  ASSERT_TRUE(run(host, "ui.off({__id = 9}, 'nothing') ui.off({__id = 9}, 'pressed') ui.unbind({__id = 9}, 'text')"));
  ASSERT_EQ(host.ui_listeners->borrow()->size(), 1u);
  EXPECT_EQ((*host.ui_listeners->borrow())[0].hook, "clicked");
  EXPECT_EQ(host.ui_bindings->borrow()->size(), 1u);
  // Without a hook or property, all that is left on the element goes.
  ASSERT_TRUE(run(host, "ui.off({__id = 9}) ui.unbind({__id = 9})"));
  EXPECT_TRUE(host.ui_listeners->borrow()->empty());
  EXPECT_TRUE(host.ui_bindings->borrow()->empty());
}

}  // namespace ui_api_test
