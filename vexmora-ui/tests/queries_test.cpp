/*
 * Checks the questions asked of a laid-out element tree and the search for style files on disk.
 * The scroll cases pair a hand-built tree with a list of rectangles, so no layout runs. The name
 * case keeps names and specs in a world and only entity numbers in the tree, so the lookups depend
 * on the entity map. The file case builds a real folder tree under the temporary directory, scans
 * it before and after adding symbolic links, and removes it again.
 */
#include "vexmora_ui/queries.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "vexmora_core/matter.hpp"
#include "vexmora_core_testing/test_roots.hpp"

namespace queries_test {

using vexmora_ui::UiNode;
using vexmora_ui::UiRect;

UiNode scroll_area(float offset) {
  UiNode area;
  area.entity = 1;
  area.spec.scroll = vexmora_ui::ScrollSpec{offset, 0};
  UiNode content;
  content.entity = 2;
  area.children.push_back(content);
  return area;
}

// The bar targets its area by name, but no names exist here, so the cases hand over the pair of
// bar 3 and area 1 themselves.
UiNode vertical_bar() {
  UiNode bar;
  bar.entity = 3;
  bar.spec.scrollbar = vexmora_ui::ScrollBar{"area", vexmora_ui::Dir::Column};
  UiNode thumb;
  thumb.entity = 4;
  thumb.spec.part = vexmora_ui::SliderPart::Handle;
  bar.children.push_back(thumb);
  return bar;
}

TEST(UiQueries, ScrollRangeAndThumb) {
  struct Case {
    float offset;
    float content;
    float thumb_y;
    float thumb_h;
  };
  // Bar at y 0, 100 long; the area is 100 tall.
  for (const Case& c : {Case{100, 200, 50, 50}, Case{0, 50, 0, 100}, Case{-20, 200, 0, 50},
                        Case{0, 10000, 0, 5}}) {
    const std::vector<UiNode> roots{scroll_area(c.offset), vertical_bar()};
    // The content rectangle is given as already scrolled, so the range must come from its height:
    // at offset 100 its bottom edge is level with the area's, yet the range is still 100.
    const float shown = std::max(c.offset, 0.0f);
    std::vector<UiRect> rects{{0, 0, 100, 100, 1}, {0, -shown, 100, c.content, 2}, {100, 0, 10, 100, 3},
                              {100, 0, 10, 10, 4}};
    const auto range = vexmora_ui::scroll_range(roots, rects, 1);
    EXPECT_FLOAT_EQ(range[1], std::max(c.content - 100, 0.0f));
    const std::vector<vexmora_ui::EntityPair> bars{{3, 1}};
    // For offset 100 over content 200 the thumb covers 100/200 of the bar, 50 long, and sits at
    // the end of the 50 left over. Content of 10000 would give a length of 1, which is raised to
    // 5.
    vexmora_ui::place_scrollbar_thumbs(roots, rects, bars);
    EXPECT_FLOAT_EQ(rects[3].y, c.thumb_y) << c.content;
    EXPECT_FLOAT_EQ(rects[3].h, c.thumb_h) << c.content;
    EXPECT_EQ(rects[3].x, 100.0f);
  }
  // A long bar over huge content: the thumb is 5% of it; a short one never below 4.
  const std::vector<UiNode> roots{scroll_area(0), vertical_bar()};
  std::vector<UiRect> tiny{{0, 0, 100, 10, 1}, {0, 0, 100, 10000, 2}, {100, 0, 10, 40, 3}, {100, 0, 10, 10, 4}};
  vexmora_ui::place_scrollbar_thumbs(roots, tiny, std::vector<vexmora_ui::EntityPair>{{3, 1}});
  // The share would be 40 * 10 / 10000 = 0.04 and 5% of the bar is 2, so the floor of 4 decides.
  EXPECT_FLOAT_EQ(tiny[3].h, 4.0f);
}

TEST(UiQueries, NamesReachTheFirstNodeInPreOrder) {
  namespace ecs = vexmora_core::ecs;
  ecs::World world;
  vexmora_ui::EntityMap entities;
  // The returned node carries only its index; the map turns that back into the full entity handle.
  auto add = [&](const char* name, vexmora_ui::ElementSpec spec) {
    const ecs::Entity e = world.spawn();
    world.insert(e, vexmora_core::matter::Name{name});
    world.insert(e, std::move(spec));
    entities.emplace(e.index, e);
    UiNode n;
    n.entity = e.index;
    return n;
  };
  vexmora_ui::ElementSpec masking;
  masking.mask = vexmora_ui::MaskSpec{{"twin", "nobody"}};
  vexmora_ui::ElementSpec bar;
  bar.scrollbar = vexmora_ui::ScrollBar{"twin", vexmora_ui::Dir::Column};
  UiNode first = add("twin", {});
  UiNode mask = add("mask", masking);
  mask.children.push_back(add("twin", {}));
  UiNode scroll_bar = add("bar", bar);
  // `first` was spawned before the other twin but stands after it in the tree, so an answer taken
  // in spawn order would fail.
  const std::vector<UiNode> roots{mask, first, scroll_bar};
  // Pre-order: mask, its child "twin", then the root "twin".
  const auto masks = vexmora_ui::ui_draw_nodes(world, entities, roots);
  ASSERT_EQ(masks.size(), 1u);
  EXPECT_EQ(masks[0], (vexmora_ui::EntityPair{mask.entity, mask.children[0].entity}));
  const auto bars = vexmora_ui::ui_element_lookup(world, entities, roots);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].second, mask.children[0].entity);
  EXPECT_TRUE(vexmora_ui::ui_draw_nodes(world, {}, roots).empty());
}

TEST(UiQueries, StyleScanSkipsBuildsDotFoldersAndDepth) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("ui_style_scan_" + std::to_string(::getpid()));
  fs::remove_all(root);
  vexmora_core::testing_support::hold_root_for_case(root);
  auto touch = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "()";
  };
  // The leading dot rules out folders, not files, so this one is expected in the result.
  touch(root / ".tokens.ron");
  touch(root / "menu.uistyle.ron");
  touch(root / "notes.ron");
  touch(root / "builds" / "a.uistyle.ron");
  touch(root / ".git" / "b.uistyle.ron");
  touch(root / "target" / "c.uistyle.ron");
  fs::path deep = root;
  // Folders d1 to d8 are within the depth limit; level9 lies one step too deep.
  for (int i = 1; i <= 9; ++i) {
    deep /= "d" + std::to_string(i);
    touch(deep / ("level" + std::to_string(i) + ".tokens.ron"));
  }
  std::vector<vexmora_ui::StyleFileEntry> entries;
  vexmora_ui::scan_style_files(root, entries, 0);
  std::vector<std::string> names;
  for (const auto& e : entries) {
    names.push_back(e.path.filename().string());
    EXPECT_TRUE(e.modified.has_value());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected{".tokens.ron", "menu.uistyle.ron"};
  for (int i = 1; i <= 8; ++i) expected.push_back("level" + std::to_string(i) + ".tokens.ron");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  // Links: one out of the folder (to "/" as well), one back up to the root and
  // one to a folder already scanned add nothing; one to an unseen inner folder
  // is scanned through the link.
  const fs::path outside = root.string() + "_outside";
  // The outside folder's path begins with the root's path as text, so a containment test on string
  // prefixes alone would let this file in.
  touch(outside / "far.uistyle.ron");
  touch(root / "hidden_from_tree" / "x" / "y" / "z" / "w" / "v" / "u" / "t" / "s" / "inner.uistyle.ron");
  fs::create_directory_symlink(outside, root / "lnk");
  fs::create_directory_symlink("/", root / "disk");
  fs::create_directory_symlink(root, root / "up");
  fs::create_directory_symlink(root / "d1", root / "again");
  // Folder s is nine levels down by its own path, past the limit, but only one level down through
  // this link.
  fs::create_directory_symlink(root / "hidden_from_tree" / "x" / "y" / "z" / "w" / "v" / "u" / "t" / "s", root / "s");
  entries.clear();
  vexmora_ui::scan_style_files(root, entries, 0);
  names.clear();
  for (const auto& e : entries) names.push_back(e.path.filename().string());
  std::sort(names.begin(), names.end());
  expected.push_back("inner.uistyle.ron");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  fs::remove_all(outside);
  // remove_all deletes a symbolic link itself and does not follow it, so the link to "/" goes
  // without touching what it points to.
  fs::remove_all(root);
}

}  // namespace queries_test
