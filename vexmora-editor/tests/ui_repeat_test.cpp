// UI repeaters keep `count` copies of a prefab under their element, numbered
// 0, 1, ... in the order of the parent links.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "play/commands.hpp"
#include "play/play_step.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_scene/ui_spec.hpp"
#include "vexmora_script/host.hpp"

namespace ui_repeat_test {

namespace fs = std::filesystem;
namespace m = vexmora_core::matter;
using vexmora_core::ecs::Entity;
namespace test_support = vexmora_editor::test_support;

// A playing editor over its own temporary project folder, so a test only has to spawn elements and
// call upkeep or the command step itself.
struct RepeatGame {
  RepeatGame() {
    // Members are built before this body runs, so the editor already exists when the prefab file
    // is written. Tests name it by the bare stem "dot", without folder or extension.
    test_support::write_file(dir / "prefabs" / "dot.prefab.ron", "[(name: \"Dot\")]");
    editor.frame.playing = true;
  }
  ~RepeatGame() { fs::remove_all(dir); }
  Entity repeater(std::string prefab, std::uint32_t count) {
    auto& w = editor.world.entities;
    const Entity e = w.spawn();
    w.insert(e, vexmora_core::ecs::Transform{});
    w.insert(e, m::Matter{m::Matter::Empty{}});
    vexmora_ui::ElementSpec spec;
    spec.repeater = vexmora_ui::RepeatSpec{std::move(prefab), count};
    w.insert(e, spec);
    return e;
  }
  void set_count(Entity e, std::uint32_t count) {
    // Works only on an entity made by repeater(), because the component and its optional are both
    // dereferenced unchecked.
    editor.world.entities.get_mut<vexmora_ui::ElementSpec>(e.index)->repeater->count = count;
  }
  // The element's children as (entity index, number), in parent-link order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> numbered(Entity e) const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    const auto& w = editor.world.entities;
    // A world can lack the Parent column altogether, which counts as having no children.
    if (w.column<m::Parent>() == nullptr) return out;
    for (const auto& entry : w.column<m::Parent>()->dense()) {
      if (entry.value.entity != e) continue;
      const auto* n = w.get<m::RepeatIndex>(entry.entity.index);
      // An unnumbered child is still listed, with 0xFFFFFFFF, so it fails a comparison with 0, 1,
      // ... instead of vanishing from the result.
      out.emplace_back(entry.entity.index, n ? n->value : 0xFFFFFFFFu);
    }
    return out;
  }
  // Must stay declared above `editor`, whose initializer reads it: members are initialized in
  // declaration order.
  fs::path dir = test_support::fresh_test_dir("ui_repeat_");
  vexmora_editor::app::Editor editor{vexmora_editor::app::EditorInit{"t", dir}};
};

TEST(UiRepeaters, KeepCountCopiesAndDropTheHighestNumbers) {
  RepeatGame g;
  const Entity list = g.repeater("dot", 5);
  vexmora_editor::play::upkeep_ui_repeaters(g.editor);
  auto children = g.numbered(list);
  ASSERT_EQ(children.size(), 5u);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(children[i].second, i);

  g.set_count(list, 2);
  vexmora_editor::play::upkeep_ui_repeaters(g.editor);
  const auto kept = g.numbered(list);
  ASSERT_EQ(kept.size(), 2u);
  // Equal entity indices prove that going from 5 to 2 kept the original copies 0 and 1 rather than
  // spawning two new ones.
  EXPECT_EQ(kept[0].first, children[0].first);
  EXPECT_EQ(kept[1].first, children[1].first);

  // Reaching the count again only renumbers: nothing new is spawned.
  vexmora_editor::play::upkeep_ui_repeaters(g.editor);
  EXPECT_EQ(g.numbered(list), kept);
}

TEST(UiRepeaters, AnEmptyTemplateOnlyRenumbersAndPlayOffDoesNothing) {
  RepeatGame g;
  // The count of 3 is more than the two children added by hand below, so a copy spawned by upkeep
  // would show up as a third child.
  const Entity list = g.repeater("", 3);
  auto& w = g.editor.world.entities;
  for (int i = 0; i < 2; ++i) {
    const Entity c = w.spawn();
    w.insert(c, vexmora_core::ecs::Transform{});
    w.insert(c, m::Parent{list});
    // Both start at 7, which neither of two children can be given: a 7 left in place shows that
    // upkeep did nothing, while 0 and 1 show that it renumbered.
    w.insert(c, m::RepeatIndex{7});
  }
  g.editor.frame.playing = false;
  vexmora_editor::play::upkeep_ui_repeaters(g.editor);
  EXPECT_EQ(g.numbered(list)[0].second, 7u);
  g.editor.frame.playing = true;
  vexmora_editor::play::upkeep_ui_repeaters(g.editor);
  const auto children = g.numbered(list);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].second, 0u);
  EXPECT_EQ(children[1].second, 1u);
}

TEST(UiMakeCommands, BuildsOnlyWhilePlaying) {
  RepeatGame g;
  auto& w = g.editor.world.entities;
  const Entity menu = w.spawn();
  w.insert(menu, vexmora_core::ecs::Transform{});
  // Queues a request for one default element inside `menu`. It is called once per phase, since
  // applying the commands empties the queue even when nothing is built.
  const auto queue = [&] {
    vexmora_script::ui_make::MakeRequest r;
    r.elements.resize(1);
    r.container = menu.index;
    g.editor.script.ui_make_requests->borrow_mut()->push_back(std::move(r));
  };
  *g.editor.script.playing->borrow_mut() = false;
  queue();
  (void)vexmora_editor::play::apply_script_commands(g.editor, 0.0f);
  EXPECT_TRUE(g.editor.script.ui_make_requests->borrow()->empty());
  EXPECT_EQ(w.column<m::Made>(), nullptr);
  bool warned = false;
  for (const auto& line : *g.editor.script.console->borrow()) {
    warned |= line.text == "ui.make builds only while the game is playing — nothing was created";
  }
  EXPECT_TRUE(warned);

  *g.editor.script.playing->borrow_mut() = true;
  queue();
  (void)vexmora_editor::play::apply_script_commands(g.editor, 0.0f);
  ASSERT_NE(w.column<m::Made>(), nullptr);
  // Exactly one: had the refused request been kept for later, there would be two.
  EXPECT_EQ(w.column<m::Made>()->size(), 1u);
}

}  // namespace ui_repeat_test
