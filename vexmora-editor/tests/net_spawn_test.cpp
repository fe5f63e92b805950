// What a replicated spawn's path stands for: a prefab found by name before a
// scene file of the same path, a ".prefab.ron" path always read as a prefab,
// the first root and its subtree kept, and the warnings for a file that does
// not read or has no root.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "net/spawn.hpp"
#include "support/play_fixture.hpp"
#include "support/temp_files.hpp"

namespace net_spawn_test {
namespace fs = std::filesystem;
namespace net = vexmora_editor::net;
using vexmora_editor::app::Editor;
using vexmora_editor::test_support::write_file;

std::unique_ptr<Editor> open_spawner() {
  const fs::path root = vexmora_editor::test_support::fresh_test_dir("spawn_") / "proj";
  write_file(root / "project.ron", "(title: Some(\"Spawner\"), entry_scene: Some(\"scenes/main.ron\"))");
  write_file(root / "scenes/main.ron", "SceneDoc(name: \"Main\", nodes: [(name: \"Ground\")])");
  // A prefab and a scene file answer to the same path; the prefab wins.
  write_file(root / "prefabs/props/barrel.prefab.ron",
             "//vexmora-nodes-v1\n[(name: \"Barrel\"), (name: \"Hoop\", parent: Some(0))]");
  write_file(root / "props/barrel", "SceneDoc(name: \"Scene\", nodes: [(name: \"SceneBarrel\")])");
  // A scene: the stray child of a missing parent is the first root; the
  // later root and the first node's child are left out.
  write_file(root / "props/crate.ron",
             "SceneDoc(name: \"Crate\", nodes: [(name: \"Orphan\", parent_id: Some(9)), "
             "(name: \"Lid\", transform: (translation: (0.0, 0.6, 0.0)), parent: Some(0)), (name: \"Other\")])");
  // Found by its own path though it sits outside `prefabs`.
  write_file(root / "odd/thing.prefab.ron", "[(name: \"Thing\")]");
  write_file(root / "loop.ron",
             "SceneDoc(name: \"Loop\", nodes: [(name: \"A\", id: Some(1), parent_id: Some(2)), "
             "(name: \"B\", id: Some(2), parent_id: Some(1))])");
  write_file(root / "broken.prefab.ron", "[(name: ]");
  return vexmora_editor::test_support::open_in_play(root, "spawner");
}

std::vector<std::string> names(const std::optional<std::vector<vexmora_scene::NodeDoc>>& nodes) {
  std::vector<std::string> out;
  if (nodes)
    for (const auto& n : *nodes) out.push_back(n.name);
  return out;
}

std::vector<std::string> warnings(Editor& e) {
  std::vector<std::string> out;
  for (const auto& entry : e.app.console.entries())
    if (entry.level == vexmora_editor::app::Level::Warning) out.push_back(entry.text);
  e.app.console.clear();
  return out;
}

TEST(NetSpawn, APathLoadsAPrefabBeforeASceneAndKeepsTheFirstRootsSubtree) {
  auto e = open_spawner();
  using Names = std::vector<std::string>;
  EXPECT_EQ(names(net::load_spawn_nodes(*e, "props/barrel", std::nullopt)), (Names{"Barrel", "Hoop"}));
  EXPECT_EQ(names(net::load_spawn_nodes(*e, "odd/thing.prefab.ron", std::nullopt)), (Names{"Thing"}));
  const auto crate = net::load_spawn_nodes(*e, "props/crate.ron", vexmora_core::math::DVec3(2.0, 0.0, -1.0));
  EXPECT_EQ(names(crate), (Names{"Orphan", "Lid"}));
  ASSERT_TRUE(crate);
  EXPECT_EQ((*crate)[0].transform.translation, (std::array<double, 3>{2.0, 0.0, -1.0}));
  // The child keeps its own place and now points at the root's position.
  EXPECT_EQ((*crate)[1].transform.translation, (std::array<double, 3>{0.0, 0.6, 0.0}));
  EXPECT_EQ((*crate)[1].parent, std::optional<std::uint64_t>(0));
  EXPECT_TRUE(warnings(*e).empty());
}

TEST(NetSpawn, AFileThatDoesNotReadOrHasNoRootIsWarnedAboutAndGivesNothing) {
  auto e = open_spawner();
  EXPECT_FALSE(net::load_spawn_nodes(*e, "loop.ron", std::nullopt));
  EXPECT_EQ(warnings(*e), std::vector<std::string>{"net.spawn(\"loop.ron\"): no nodes in it"});

  struct Case {
    const char* path;
    const char* starts;
  };
  for (const Case& c : {Case{"missing.ron", "net.spawn(\"missing.ron\"): scene io error: "},
                        Case{"broken.prefab.ron", "net.spawn(\"broken.prefab.ron\"): "},
                        Case{"absent.prefab.ron", "net.spawn(\"absent.prefab.ron\"): "}}) {
    EXPECT_FALSE(net::load_spawn_nodes(*e, c.path, std::nullopt)) << c.path;
    const auto said = warnings(*e);
    ASSERT_EQ(said.size(), 1u) << c.path;
    EXPECT_TRUE(said[0].starts_with(c.starts)) << said[0];
    EXPECT_GT(said[0].size(), std::string(c.starts).size()) << said[0];
  }
}

}  // namespace net_spawn_test
