/*
 * Checks `ui.make` from the Lua table to the nodes in the world. A call is read into `ElementDesc`
 * trees and handlers and queued on the host as a request; `apply_script_requests` later builds the
 * queue into the world. The reading tests stop at the queue or at the error text, while the
 * building tests skip Lua and hand descriptions to `rebuild_make_tree` through `MadeWorld`.
 * Building again under the same container matches new elements with the nodes already there, so
 * most checks build twice and compare entities. The last tests join both halves and follow the
 * handlers kept in the Lua registry.
 */
#include "vexmora_script/ui_make.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "script_support.hpp"
#include "vexmora_script/ui_api.hpp"
#include "vexmora_scene/ui_spec.hpp"

namespace ui_make_test {

namespace ecs = vexmora_core::ecs;
namespace matter = vexmora_core::matter;
namespace um = vexmora_script::ui_make;
using vexmora_ui::ElementDesc;
using vexmora_ui::ElementKind;
using vexmora_ui::UiValue;

// What `pcall(ui.make, ...)` returns as its error, for the argument text.
std::string make_error(const std::string& args) {
  // A call that goes through prints `ok`, so a case that should have failed shows up as a plain
  // mismatch.
  return vexmora_script_test::printed("local ok, e = pcall(ui.make, " + args + ") print(ok and 'ok' or e)");
}

TEST(UiMakeScript, ErrorsNameWhereTheyAre) {
  struct Case {
    std::string args;
    std::string want;
  };
  // The breadcrumb names the elements around the fault, not the faulty one: "Banana" inside a row
  // inside a box reads `Box > Row`, and a fault in the outermost table has no crumb. Positions
  // count the kind too, so in `{"text", "oops"}` the bad child is number 2. A table whose first
  // entry is a table is read as a list of trees, hence "entry 2 of the tree" for `{{}, 5}`, while
  // `{5}` is one element with a bad child 1.
  const std::vector<Case> cases = {
      {R"({__id = 1}, {"button", posx = 5})",
       "ui.make: no UI property called `posx` (did you mean posX, pos, x, posY?)"},
      {R"({__id = 1}, {"box", {"row", {"Banana"}}})",
       "ui.make > Box > Row: no element kind called 'Banana' (have: box, row, col, text, image, button, field, "
       "slider, scroll)"},
      {R"({__id = 1}, {"row", dir = "Row"})", "ui.make: `dir` does not take `Row`; it takes row, column"},
      // A number is named by its float's own digits, never with an exponent.
      {R"({__id = 1}, {"row", dir = 1e-7})", "ui.make: `dir` does not take the number 0.0000001; it takes row, column"},
      {R"({__id = 1}, {"row", dir = 1e30})",
       "ui.make: `dir` does not take the number 1000000000000000000000000000000; it takes row, column"},
      {R"(nil, {})", "ui.make expects (node, table)"},
      {R"({__id = -1}, {})", "ui.make expects (node, table)"},
      {R"({__id = 1}, {"text", "oops"})", "ui.make: child 2 is not an element table"},
      {R"({__id = 1}, {{}, 5})",
       "ui.make: entry 2 of the tree is not an element table (it is a integer). An element is a table; leave it "
       "out or set it to nil to show nothing."},
      {R"({__id = 1}, {5})", "ui.make: child 1 is not an element table"},
      {R"({__id = 1}, {"Box"})",
       "ui.make: no element kind called 'Box' (have: box, row, col, text, image, button, field, slider, scroll)"},
      {R"({__id = 1}, {onClicked = 5})", "ui.make: onClicked must be a function"},
      {R"({__id = 1}, {onTap = function() end})",
       "ui.make: `onTap` is set to something that isn't a number, string, boolean, colour or list"},
      {R"({__id = 1}, {items = {1}})", "ui.make: `items` needs a function child to turn each item into an element"},
      {R"({__id = 1}, {items = 3})", "ui.make: `items` must be a table"},
      {R"({__id = 1}, {items = {1, 2}, function(item) if item == 1 then return {"text"} end return 5 end})",
       "ui.make: the function for item 2 returned something that isn't an element table"},
      {R"({__id = 1}, {function() return 5 end})", "ui.make: a function child must return an element table or nil"},
      {R"({__id = 1}, {pin = "middle"})",
       "ui.make: `pin` does not take `middle`; it takes topLeft, top, topRight, left, center, right, bottomLeft, "
       "bottom, bottomRight, topCenter, bottomCenter, leftCenter, rightCenter"},
      {R"({__id = 1}, {fill = {1, "x"}})",
       "ui.make: `fill` is set to something that isn't a number, string, boolean, colour or list"},
      {R"({__id = 1}, {function() error("boom", 0) end})", "boom"},
      // A wrong kind is told first, then a wrong `items`, whatever else the table holds.
      {R"({__id = 1}, {"Banana", zzz = 1, onClicked = 5})",
       "ui.make: no element kind called 'Banana' (have: box, row, col, text, image, button, field, slider, scroll)"},
      {R"({__id = 1}, {"col", zzz = 1, items = 5, onClicked = 5})", "ui.make: `items` must be a table"},
      // What a function child changes in a table read after it is seen.
      {R"({__id = 1}, (function()
          local later = {"text", text = "x"}
          return {"col", function() later.text = nil later.bogus = 1 end, later}
        end)())",
       "ui.make > Col: no UI property called `bogus`"},
  };
  for (const auto& c : cases) EXPECT_EQ(make_error(c.args), c.want) << c.args;
}

// One call builds a bounded tree, and a text past the bound is cut with a
// warning that names where it is.
TEST(UiMakeScript, TreesAndTextsAreBounded) {
  // The `col` counts as well: with 65536 children the tree has 65537 elements, one more than
  // allowed.
  const std::string e = make_error(
      "{__id = 1}, (function() local t = {'col'} for i = 1, 65536 do t[#t + 1] = {'text'} end return t end)()");
  // The start and the end are checked apart, so the breadcrumb between them is left open.
  EXPECT_TRUE(e.starts_with("ui.make")) << e;
  EXPECT_TRUE(e.ends_with(": the tree has more than the 65536 elements one call may hold \u2014 nothing was built"))
      << e;
  auto host = vexmora_script::install_global_api();
  // 1048577 bytes is one past the bound of 1024 * 1024.
  ASSERT_TRUE(vexmora_script_test::run(host, "ui.make({__id = 1}, {'col', {'text', text = string.rep('a', 1048577)}})"));
  const auto lines = vexmora_script::drain_console(host);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 1);
  EXPECT_EQ(lines[0].text,
            "ui.make > Col: `text` of 1048577 bytes is more than the 1048576 a UI text may hold \u2014 it is cut there");
  // Unlike a tree with too many elements, a text that is too long does not stop the call: the
  // request is still queued.
  EXPECT_EQ(host.ui_make_requests->borrow()->size(), 1u);
}

TEST(UiMakeScript, ATableThatHoldsItselfIsRefusedNotFollowed) {
  // `t` is its own first entry, so reading it would never end without a depth bound. The message
  // shows three levels at each end and counts the 194 between them, 200 in all.
  const std::string e = make_error("{__id = 1}, (function() local t = {} t[1] = t return t end)()");
  EXPECT_EQ(e, "ui.make > Box > Box > Box > … 194 more levels … > Box > Box > Box: the tree is nested too deeply");
}

TEST(UiMakeScript, AShallowBreadcrumbIsKeptWhole) {
  // Two levels are few enough to be listed without the shortened middle part. `label` is accepted
  // as a kind here, so the fault found is its `pin`.
  EXPECT_EQ(make_error(R"({__id = 1}, {"col", {"row", {"label", pin = "middle"}}})"),
            "ui.make > Col > Row: `pin` does not take `middle`; it takes topLeft, top, topRight, left, center, "
            "right, bottomLeft, bottom, bottomRight, topCenter, bottomCenter, leftCenter, rightCenter");
}

TEST(UiMakeScript, ReadsKindsChildrenPathsAndHandlers) {
  auto host = vexmora_script::install_global_api();
  // `items` calls the function once for each entry with the item and its position. For "b" the
  // position is 2 and the function returns nothing, so just "a" becomes a child, after the two
  // written out.
  ASSERT_TRUE(vexmora_script_test::run(host, R"(
    ui.make({__id = 4}, {"col", key = 7, name = 1.5, gap = 16, fill = {r = 1},
      {"label", text = "Main Menu"},
      {"button", onclicked = function() end, onHoverStart = function() end},
      items = {"a", "b"}, function(item, k) if k == 1 then return {"text", text = item} end end})
    ui.make({__id = 4}, {})
  )"));
  const auto queue = host.ui_make_requests->borrow();
  // Both calls name container 4 and both stay queued, in call order; the later one does not
  // replace the earlier at this stage.
  ASSERT_EQ(queue->size(), 2u);
  const auto& req = (*queue)[0];
  EXPECT_EQ(req.container, 4u);
  ASSERT_EQ(req.elements.size(), 1u);
  const ElementDesc& col = req.elements[0];
  // The number given as key and the one given as name have both become text, and `label` below is
  // stored as the kind `Text`.
  EXPECT_EQ(col.kind, ElementKind{ElementKind::Col});
  EXPECT_EQ(col.key, "7");
  EXPECT_EQ(col.name, "1.5");
  ASSERT_EQ(col.children.size(), 3u);
  EXPECT_EQ(col.children[0].kind, ElementKind{ElementKind::Text});
  EXPECT_EQ(col.children[1].kind, ElementKind{ElementKind::Button});
  // The made child carries its text alone; the `items` list and the function leave no property
  // behind.
  EXPECT_EQ(col.children[2].properties,
            (std::vector<std::pair<std::string, UiValue>>{{"text", UiValue{std::string("a")}}}));
  for (const auto& [k, v] : col.properties) {
    // Colour parts left out of `{r = 1}` are 0, except for alpha, which is 1.
    const UiValue red{vexmora_ui::UiColour{{1, 0, 0, 1}}};
    if (k == "fill") {
      EXPECT_EQ(v, red);
    }
    if (k == "gap") {
      EXPECT_EQ(v, UiValue{16.0f});
    }
  }
  ASSERT_EQ(req.handlers.size(), 2u);
  // A set, because Lua visits the named keys of a table in no fixed order.
  std::set<std::string_view> hooks;
  for (const auto& h : req.handlers) {
    // A path lists positions from the outside in, counted from 0: first root, second child, which
    // is the button.
    EXPECT_EQ(h.path, (um::ElementPath{0, 1}));
    hooks.insert(h.hook);
  }
  EXPECT_EQ(hooks, (std::set<std::string_view>{"clicked", "hoverStart"}));
  // An empty tree is one bare box.
  ASSERT_EQ((*queue)[1].elements.size(), 1u);
  // The box also equals a default `ElementDesc`, so it has no key, name, properties or children.
  EXPECT_EQ((*queue)[1].elements[0], ElementDesc{});
}

// A key or a name given as another kind of value is read as the text the
// element is then known by.
TEST(UiMakeScript, KeysAndNamesOfOtherKindsReadAsText) {
  struct Case {
    std::string value;
    std::string want;
  };
  // Numbers are written out in full, without exponent or trailing ".0": 2^40 is a float in Lua and
  // still reads as plain digits. A boolean, a table and a string that is not valid UTF-8, such as
  // one with the byte 255, give an empty text and no error.
  const std::vector<Case> cases = {
      {"7", "7"},           {"-0", "0"},  {"2.5", "2.5"}, {"1e-7", "0.0000001"}, {"2^40", "1099511627776"},
      {"0/0", "NaN"},       {"true", ""}, {"{}", ""},     {R"("caf\u{e9}")", "caf\u00e9"},
      {R"("a\255b")", ""},
  };
  for (const auto& c : cases) {
    auto host = vexmora_script::install_global_api();
    // The same value serves as key of the outer element and as name of the inner one, so both are
    // held to one reading.
    ASSERT_TRUE(vexmora_script_test::run(host, "ui.make({__id = 1}, {'col', key = " + c.value +
                                                   ", {'text', name = " + c.value + "}})"))
        << c.value;
    const auto queue = host.ui_make_requests->borrow();
    ASSERT_EQ(queue->size(), 1u);
    const ElementDesc& col = (*queue)[0].elements.at(0);
    EXPECT_EQ(col.key, c.want) << c.value;
    EXPECT_EQ(col.children.at(0).name, c.want) << c.value;
  }
}

// A tree read into the storage of one done with is the tree a fresh read gives.
TEST(UiMakeScript, ATreeReadIntoAnOldOneIsReadAfresh) {
  auto host = vexmora_script::install_global_api();
  lua_State* L = host.state();
  // Reads one tree, taking over the storage of `reuse`. A failed read returns an empty list.
  const auto read = [&](const std::string& tree, std::vector<ElementDesc> reuse) {
    EXPECT_EQ(luaL_dostring(L, ("return " + tree).c_str()), 0) << tree;
    // The table that `return` left is on top of the stack, hence index -1. The result is held in
    // C++ values, so the stack can be cleared before it is looked at.
    auto got = um::ui_make_roots(L, -1, std::move(reuse));
    lua_settop(L, 0);
    auto* t = std::get_if<um::ReadTree>(&got);
    return t != nullptr ? std::move(t->roots) : std::vector<ElementDesc>{};
  };
  // The trees differ in number of roots, depth, properties and text length, so going from one to
  // another has to drop children, keys and values as well as add them.
  const std::vector<std::string> trees = {
      R"({"col", key = "menu", name = "Menu", gap = 4, {"text", text = "a", w = 10}, {"button", text = "b"}})",
      R"({{"row", text = 5}, {"text"}, {"box", w = 1, h = 2, fill = {r = 1}}})",
      R"({gap = 2, {"col", {"row", {"text", text = "deep"}}}})",
      R"({"text", text = "a much longer text than any short one", textSize = 14})",
      R"({})",
  };
  for (const auto& before : trees) {
    for (const auto& after : trees) {
      // All 25 pairs are tried, a tree followed by itself included. A key, child or property left
      // over from `before` would make the two sides differ.
      EXPECT_EQ(read(after, read(before, {})), read(after, {})) << before << " then " << after;
    }
  }
}

TEST(UiMakeScript, HookKeys) {
  // The letter after `on` may be upper or lower case; the rest has to match the hook name exactly.
  // So `onCLICKED` names no hook, and neither does `on` with nothing after it.
  EXPECT_EQ(um::ui_hook_from_key("onClicked"), "clicked");
  EXPECT_EQ(um::ui_hook_from_key("onclicked"), "clicked");
  EXPECT_EQ(um::ui_hook_from_key("onDragCancel"), "dragCancel");
  EXPECT_FALSE(um::ui_hook_from_key("onCLICKED"));
  EXPECT_FALSE(um::ui_hook_from_key("on"));
}

// A world with a container node, and builds under it; with `remembered`,
// the builds keep what each record was built from, as the host does.
struct MadeWorld {
  explicit MadeWorld(bool remembered = false) : remembered(remembered) {}
  bool remembered;
  // Lives as long as the world beside it, so that one build can use what the build before it
  // noted.
  um::BuiltRecords records;
  ecs::World world;
  // Has to be declared after `world`, because members are initialised in order of declaration and
  // this one adds a node to it.
  ecs::Entity container = vexmora_script_test::add_test_node(world, "menu");
  std::vector<um::MadeNode> made;
  std::vector<std::uint32_t> despawn;

  void build(const std::vector<ElementDesc>& roots) {
    // Cleared first, so that both lists tell of the latest build alone.
    made.clear();
    despawn.clear();
    // A null `records` is how a build is told to remember nothing. Paths are asked for because
    // `entity_at` looks nodes up by them.
    um::rebuild_make_tree(world, container.index, roots, made, despawn,
                          {.paths = true, .records = remembered ? &records : nullptr});
  }
  std::uint32_t entity_at(const um::ElementPath& path) const {
    for (const auto& m : made)
      if (m.path == path) return m.entity;
    // No node at that path. The value stands for "none", so it must not be used to look something
    // up in the world.
    return 0xFFFFFFFFu;
  }
};

// Children are not taken here; a test sets them on the result.
ElementDesc element(ElementKind kind, std::string key = {},
                    std::vector<std::pair<std::string, UiValue>> props = {}) {
  ElementDesc d;
  d.kind = kind;
  d.key = std::move(key);
  d.properties = std::move(props);
  return d;
}

// Every build behaves the same whether or not it remembers what each record
// was built from.
class UiMakeBuild : public testing::TestWithParam<bool> {};
// Runs each `UiMakeBuild` test twice, with false and with true, which the tests pass on to
// `MadeWorld`.
INSTANTIATE_TEST_SUITE_P(RecordsRemembered, UiMakeBuild, testing::Bool());

TEST_P(UiMakeBuild, AnUnchangedTreeWritesNothing) {
  MadeWorld w(GetParam());
  ElementDesc col = element(ElementKind::Col, "", {{"gap", UiValue{16.0f}}});
  col.children = {element(ElementKind::Text, "", {{"text", UiValue{std::string("Menu")}}}),
                  element(ElementKind::Button)};
  w.build({col});
  ASSERT_EQ(w.made.size(), 3u);
  const std::uint32_t button = w.entity_at({0, 1});
  // With neither key nor name given, the node is named after its kind and its position among its
  // siblings: the second child, a button, is `button1`.
  EXPECT_EQ(w.world.get<matter::Name>(button)->value, "button1");
  EXPECT_EQ(*w.world.get<matter::Made>(button), (matter::Made{"", "button", 1}));
  EXPECT_EQ(w.world.get<vexmora_ui::ElementSpec>(button)->order, 1);
  // Writes to the world move the end of its journal, so an equal end after the second build means
  // that not even a same-valued write was made.
  const auto end = w.world.journal_end();
  const auto first = w.made;
  // The tree is the same in content, so the nodes have to be listed again, in the same order and
  // with the same entities.
  w.build({col});
  EXPECT_EQ(w.world.journal_end(), end);
  EXPECT_TRUE(w.despawn.empty());
  ASSERT_EQ(w.made.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(w.made[i].entity, first[i].entity);
}

TEST_P(UiMakeBuild, KeyedRowsSwapAndUnkeyedKindsMatchInOrder) {
  MadeWorld w(GetParam());
  w.build({element(ElementKind::Row, "a"), element(ElementKind::Row, "b")});
  const std::uint32_t a = w.entity_at({0}), b = w.entity_at({1});
  // The rows trade places. Keys decide the match, so no node is made or dropped; each keeps its
  // entity and takes a new index and order.
  w.build({element(ElementKind::Row, "b"), element(ElementKind::Row, "a")});
  EXPECT_TRUE(w.despawn.empty());
  EXPECT_EQ(w.entity_at({0}), b);
  EXPECT_EQ(w.entity_at({1}), a);
  EXPECT_EQ(w.world.get<matter::Made>(b)->index, 0u);
  EXPECT_EQ(w.world.get<vexmora_ui::ElementSpec>(a)->order, 1);

  MadeWorld u(GetParam());
  // Without keys, the kind decides and the old order counts: going from text, button to button,
  // text keeps the text node and makes a new button.
  u.build({element(ElementKind::Text), element(ElementKind::Button)});
  const std::uint32_t text = u.entity_at({0}), button = u.entity_at({1});
  // A node a script hung under the old button goes with it.
  const auto extra = vexmora_script_test::add_test_node(
      u.world, "extra", {}, ecs::Entity{button, 0});
  u.build({element(ElementKind::Button), element(ElementKind::Text)});
  EXPECT_NE(u.entity_at({0}), button);
  EXPECT_EQ(u.entity_at({1}), text);
  // The old button comes first, then the node hung under it, although no build made that one.
  EXPECT_EQ(u.despawn, (std::vector<std::uint32_t>{button, extra.index}));
}

TEST_P(UiMakeBuild, ADraggedSliderStaysWhileTheScriptRepeatsItself) {
  MadeWorld w(GetParam());
  // Builds the description a script would repeat each frame, with the value as the sole
  // difference.
  const auto slider = [](float v) {
    return element(ElementKind::Slider, "", {{"interact", UiValue{true}}, {"value", UiValue{v}}});
  };
  w.build({slider(0.3f)});
  const std::uint32_t node = w.entity_at({0});
  // Stands in for the player dragging the slider away from the 0.3 the script gave.
  w.world.get_mut<vexmora_ui::ElementSpec>(node)->slider->value = 0.7f;
  // The script says 0.3 again, the same as last time, so the 0.7 stays. What counts is whether the
  // script's own value changed, not whether it differs from the slider's.
  w.build({slider(0.3f)});
  EXPECT_EQ(w.world.get<vexmora_ui::ElementSpec>(node)->slider->value, 0.7f);
  // Now 0.4 differs from the 0.3 said before, so it is written over the player's 0.7 and
  // remembered in `SaidValue`.
  w.build({slider(0.4f)});
  EXPECT_EQ(w.world.get<vexmora_ui::ElementSpec>(node)->slider->value, 0.4f);
  EXPECT_EQ(w.world.get<um::SaidValue>(node)->value, 0.4f);
  // With no value in the description the remembered one is removed, while the slider keeps the 0.4
  // it had.
  w.build({element(ElementKind::Slider, "", {{"interact", UiValue{true}}})});
  EXPECT_EQ(w.world.get<um::SaidValue>(node), nullptr);
  EXPECT_EQ(w.world.get<vexmora_ui::ElementSpec>(node)->slider->value, 0.4f);
}

// What the player or a script changed on a record while the tree stayed the
// same: values the description does not set stay, the rest are set again.
TEST_P(UiMakeBuild, ARecordChangedSinceTheLastBuildIsBuiltAgain) {
  MadeWorld w(GetParam());
  // The field describes its width but no text, the label describes its text. That is why the two
  // react differently to the edits below.
  const std::vector<ElementDesc> tree = {element(ElementKind::Field, "name", {{"w", UiValue{120.0f}}}),
                                         element(ElementKind::Text, "", {{"text", UiValue{std::string("Hi")}}})};
  w.build(tree);
  const std::uint32_t field = w.entity_at({0}), text = w.entity_at({1});
  // A second build of the same tree comes before the edits, so they meet records that have already
  // been found unchanged once.
  w.build(tree);
  w.world.get_mut<vexmora_ui::ElementSpec>(field)->text->text = "typed";
  w.world.get_mut<vexmora_ui::ElementSpec>(text)->visible = false;
  w.world.get_mut<vexmora_ui::ElementSpec>(text)->text->text = "changed";
  w.world.insert(ecs::Entity{text, 0}, matter::Name{"renamed"});
  // The tree is still the same, so the edits can be noticed just by looking at the world and not
  // at the descriptions.
  w.build(tree);
  EXPECT_EQ(w.world.get<vexmora_ui::ElementSpec>(field)->text->text, "typed");
  // `visible` comes back as true although the tree does not name it; the typed text of the field
  // is what survives.
  EXPECT_TRUE(w.world.get<vexmora_ui::ElementSpec>(text)->visible);
  EXPECT_EQ(w.world.get<vexmora_ui::ElementSpec>(text)->text->text, "Hi");
  EXPECT_EQ(w.world.get<matter::Name>(text)->value, "text1");
  // A node put in another place takes its new order even though its description is the same.
  w.build({tree[1], tree[0]});
  EXPECT_EQ(w.world.get<vexmora_ui::ElementSpec>(field)->order, 1);
  EXPECT_EQ(w.world.get<vexmora_ui::ElementSpec>(text)->order, 0);
}

// The made nodes a build lists serve the next build only while nothing has
// changed them: a build that adds a node, a node despawned by hand and a node
// hung elsewhere by hand are all seen by the build after.
TEST_P(UiMakeBuild, TheListedNodesFollowTheWorld) {
  MadeWorld w(GetParam());
  const std::vector<ElementDesc> one = {element(ElementKind::Row, "a")};
  const std::vector<ElementDesc> two = {element(ElementKind::Row, "a"), element(ElementKind::Row, "b")};
  w.build(one);
  // Building twice lets the list of made nodes settle before the next build adds a row to it.
  w.build(one);
  const std::uint32_t a = w.entity_at({0});
  w.build(two);
  const std::uint32_t b = w.entity_at({1});
  w.build(two);
  EXPECT_EQ(w.entity_at({0}), a);
  EXPECT_EQ(w.entity_at({1}), b);
  const auto* made = w.world.column<matter::Made>();
  ASSERT_NE(made, nullptr);
  // Two rows and no more: the builds in between left no doubles behind.
  EXPECT_EQ(made->size(), 2u);
  // Taken before the despawn, because an entity is told apart from a later user of its slot by the
  // generation.
  const auto generation = w.world.generations()[b];
  w.world.despawn(ecs::Entity{b, generation});
  // Row `b` is missing from the world, so it is made anew while `a` is kept. The slot may be used
  // again, which is why the check below reads the generation afresh.
  w.build(two);
  EXPECT_EQ(w.entity_at({0}), a);
  EXPECT_TRUE(w.world.is_alive(ecs::Entity{w.entity_at({1}), w.world.generations()[w.entity_at({1})]}));
  EXPECT_EQ(w.world.column<matter::Made>()->size(), 2u);
  // The node removed by hand is already gone and is not listed for removal a second time.
  EXPECT_TRUE(w.despawn.empty());
  // The second row, hung under the first: the container has lost a child and
  // the first row has one its description does not give.
  w.build(two);
  const std::uint32_t moved = w.entity_at({1});
  // Changes the parent directly, without a build, so the container and row `a` both have other
  // children than the last build gave them.
  w.world.insert(ecs::Entity{moved, w.world.generations()[moved]}, matter::Parent{ecs::Entity{a, w.world.generations()[a]}});
  w.build(two);
  // The key alone does not bring the moved node back: a new row is made under the container, and
  // the moved one, now an extra child of `a`, is listed for removal.
  EXPECT_NE(w.entity_at({1}), moved);
  EXPECT_EQ(w.despawn, (std::vector<std::uint32_t>{moved}));
}

// Records kept for one world say nothing of another, even where its nodes
// have the same slots and descriptions.
TEST(UiMakeRecords, AnotherWorldIsBuiltInFull) {
  um::BuiltRecords records;
  const auto label = [](const char* text) {
    return std::vector<ElementDesc>{element(ElementKind::Text, "", {{"text", UiValue{std::string(text)}}})};
  };
  // Gives the entity of the first node made. `kept` decides whether this build shares records with
  // others.
  const auto build = [](ecs::World& world, ecs::Entity container, const std::vector<ElementDesc>& tree,
                        um::BuiltRecords* kept) {
    std::vector<um::MadeNode> made;
    std::vector<std::uint32_t> despawn;
    um::rebuild_make_tree(world, container.index, tree, made, despawn, {.paths = true, .records = kept});
    return made.at(0).entity;
  };
  ecs::World first;
  const auto in_first = vexmora_script_test::add_test_node(first, "menu");
  // The records now hold that this slot was built with the text "A".
  const std::uint32_t built = build(first, in_first, label("A"), &records);
  ecs::World second;
  const auto in_second = vexmora_script_test::add_test_node(second, "menu");
  // Built without records, so they hear nothing of "B". The slot has to be the same as in the
  // first world, or the last build could not confuse the two, hence the ASSERT.
  ASSERT_EQ(build(second, in_second, label("B"), nullptr), built);
  // Slot and description match what the records hold, yet this node shows "B". Trusting them here
  // would leave that text in place.
  const std::uint32_t node = build(second, in_second, label("A"), &records);
  EXPECT_EQ(second.get<vexmora_ui::ElementSpec>(node)->text->text, "A");
}

TEST(UiMakePaths, ATreeWithoutHandlersIsBuiltWithoutPaths) {
  MadeWorld w;
  ElementDesc row = element(ElementKind::Row);
  row.children = {element(ElementKind::Text), element(ElementKind::Text)};
  std::vector<um::MadeNode> made;
  std::vector<std::uint32_t> despawn;
  // Paths serve to tie handlers to nodes, so a tree without handlers can go without them; the
  // nodes are still listed.
  um::rebuild_make_tree(w.world, w.container.index, std::vector<ElementDesc>{row}, made, despawn, {.paths = false});
  ASSERT_EQ(made.size(), 3u);
  for (const auto& m : made) EXPECT_TRUE(m.path.empty());
  w.build({row});
  // Asking for paths the second time does not affect the match: the first text is the same entity
  // as before.
  EXPECT_EQ(w.made[1].entity, made[1].entity);
}

TEST_P(UiMakeBuild, ADeadContainerBuildsNothing) {
  MadeWorld w(GetParam());
  w.world.despawn(w.container);
  // The index still names the slot of the despawned container, so the build has to notice that
  // nothing lives there.
  w.build({element(ElementKind::Box)});
  EXPECT_TRUE(w.made.empty());
}

TEST(UiMakeApply, InlineHandlersFollowTheLatestTree) {
  auto host = vexmora_script::install_global_api();
  MadeWorld w;
  const std::string id = std::to_string(w.container.index);
  // Three keys but two hooks: `onClicked` and `onclicked` both mean `clicked`, so the table should
  // end up with two entries.
  ASSERT_TRUE(vexmora_script_test::run(host, "first = function() end second = function() end "
                                             "ui.make({__id = " + id + "}, {{'button', onClicked = first, "
                                             "onclicked = second, onPressed = first}})"));
  EXPECT_TRUE(vexmora_script::apply_script_requests(host, w.world).empty());
  std::uint32_t button = 0xFFFFFFFFu;
  // The button is the one made node in this world, so the first entry of the column is the right
  // one.
  if (const auto* made = w.world.column<matter::Made>()) button = made->dense()[0].entity.index;
  lua_State* L = host.state();
  {
    const auto table = host.ui_inline_handlers->borrow();
    ASSERT_EQ(table->size(), 2u);
    ASSERT_TRUE(table->contains({button, "pressed"}));
    ASSERT_TRUE(table->contains({button, "clicked"}));
    // Both keys name the one hook; whichever the table visited last stays,
    // and it is one of the two functions.
    lua_rawgeti(L, LUA_REGISTRYINDEX, table->at({button, "clicked"}));
    // The entry is a registry reference, so the function has to be pushed to see its type and
    // popped again to leave the stack even.
    EXPECT_EQ(lua_type(L, -1), LUA_TFUNCTION);
    lua_pop(L, 1);
  }
  // The same button stays, now with `onPressed` alone. A handler the latest tree does not give is
  // taken away, so `clicked` must be gone.
  ASSERT_TRUE(vexmora_script_test::run(host, "ui.make({__id = " + id + "}, {{'button', onPressed = second}})"));
  vexmora_script::apply_script_requests(host, w.world);
  {
    const auto table = host.ui_inline_handlers->borrow();
    EXPECT_EQ(table->size(), 1u);
    EXPECT_FALSE(table->contains({button, "clicked"}));
  }
  const std::uint32_t gone[] = {button};
  // For nodes that leave the world by another way than a rebuild: their handlers are dropped by
  // index.
  vexmora_script::forget_ui_handlers(host, gone);
  EXPECT_TRUE(host.ui_inline_handlers->borrow()->empty());

  ASSERT_TRUE(vexmora_script_test::run(host, "ui.make({__id = " + id + "}, {{'button', onPressed = second}})"));
  // Empties the queue without building it, so this last request never reaches the world.
  vexmora_script::discard_ui_make_requests(host);
  EXPECT_TRUE(host.ui_make_requests->borrow()->empty());
}

// Built trees are read into again, including by a ui.make a function child
// calls while its own tree is being read.
TEST(UiMakeApply, BuiltTreesServeTheNextCallsAndACallInsideOne) {
  auto host = vexmora_script::install_global_api();
  MadeWorld w;
  const std::string id = std::to_string(w.container.index);
  // The function child makes a whole call of its own and returns nothing, so it adds no child to
  // the outer `col`. While it runs, two trees are being read at once and must not share storage.
  const std::string frame = "ui.make({__id = " + id + "}, {'col', {'text', text = 'outer'}, function() "
                            "ui.make({__id = " + id + "}, {'row', {'button', text = 'inner ' .. n}}) end}) ";
  // The first round has no old trees to read into; the later ones do. The changing number in the
  // inner text shows up anything left from the round before.
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(vexmora_script_test::run(host, "n = " + std::to_string(n) + " " + frame));
    {
      // In a block of its own, so that the borrow of the queue ends before the requests are
      // applied.
      const auto queue = host.ui_make_requests->borrow();
      ASSERT_EQ(queue->size(), 2u);
      // The inner call returns first.
      const ElementDesc& inner = (*queue)[0].elements.at(0);
      EXPECT_EQ(inner.kind, ElementKind{ElementKind::Row});
      ASSERT_EQ(inner.children.size(), 1u);
      EXPECT_EQ(inner.children[0].properties,
                (std::vector<std::pair<std::string, UiValue>>{{"text", UiValue{"inner " + std::to_string(n)}}}));
      const ElementDesc& outer = (*queue)[1].elements.at(0);
      EXPECT_EQ(outer.kind, ElementKind{ElementKind::Col});
      // Just the text: neither the function child nor the inner call's elements have ended up in
      // the outer tree.
      ASSERT_EQ(outer.children.size(), 1u);
      EXPECT_EQ(outer.children[0].properties,
                (std::vector<std::pair<std::string, UiValue>>{{"text", UiValue{std::string("outer")}}}));
    }
    vexmora_script::apply_script_requests(host, w.world);
    // Both trees of the round are handed back after building. The count stays at 2 in all three
    // rounds, so the spares are taken up again and do not pile up.
    EXPECT_EQ(host.ui_make_spare_trees->borrow()->size(), 2u);
  }
}

TEST(UiMakeApply, AResetDropsRequestsAndHandlersOfNodesThatGo) {
  auto host = vexmora_script::install_global_api();
  ASSERT_TRUE(vexmora_script_test::run(host, "ui.make({__id = 3}, {onClicked = function() end}) "
                                             "ui.make({__id = 5}, {onClicked = function() end})"));
  // Put into the table directly, with no function behind them; `luaL_unref` does nothing for
  // `LUA_NOREF`, so dropping such an entry is harmless.
  host.ui_inline_handlers->borrow_mut()->insert({{7, "clicked"}, LUA_NOREF});
  host.ui_inline_handlers->borrow_mut()->insert({{8, "clicked"}, LUA_NOREF});
  // The ids given are the nodes that stay. Of the requests for 3 and 5 the second is left, and of
  // the handlers on 7 and 8 the one on 8.
  vexmora_script::reset_host(host, {5, 8});
  const auto queue = host.ui_make_requests->borrow();
  ASSERT_EQ(queue->size(), 1u);
  EXPECT_EQ((*queue)[0].container, 5u);
  const auto table = host.ui_inline_handlers->borrow();
  EXPECT_EQ(table->size(), 1u);
  EXPECT_TRUE(table->contains({8, "clicked"}));
}

}  // namespace ui_make_test
