// A two-player session game played frame by frame on two application
// records joined by the in-process link: the host's held key moves the
// host's own capsule on both records, and synced values of a node that is
// not networked are named once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "net/commands.hpp"
#include "net/join.hpp"
#include "net/net.hpp"
#include "project/asset_refs.hpp"
#include "support/play_fixture.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_input/input_state.hpp"
#include "vexmora_script/synced.hpp"

namespace net_game_test {
namespace fs = std::filesystem;
namespace net = vexmora_editor::net;
using vexmora_editor::app::Editor;
namespace vs = vexmora_script;

// Walks along x as the Move axis says.
constexpr const char* kWalker = R"(
function fixedUpdate(node, dt)
  local x = input.axis2("Move")
  node.vx = x * 4
end
)";
// Counts its ticks in a synced value; `replicated` makes it a live one.
constexpr const char* kCounter = R"(
replicated = { n = 0 }
function fixedUpdate(node, dt)
  if net.isServer() then synced.n = synced.n + 1 end
end
)";

// Two player slots (P1 the host's, P2 the first joiner's) on a floor, a
// networked Score and a plain Counter, both counting in `synced`.
std::unique_ptr<Editor> open_game(const std::string& name) {
  const fs::path root = vexmora_editor::test_support::fresh_test_dir("net_game_" + name + "_") / "proj";
  using vexmora_editor::test_support::write_file;
  write_file(root / "project.ron", "(title: Some(\"Keys\"), entry_scene: Some(\"scenes/main.ron\"))");
  const std::string slot = "matter: Primitive(shape: Capsule, color: (0.8, 0.2, 0.2)), "
                           "rigidbody: Some((capsule: true, radius: 0.4, height: 1.8)), "
                           "net: Some((predicted: true)), scripts: [(kind: \"walker\")]";
  write_file(root / "scenes/main.ron",
             "SceneDoc(name: \"Main\", nodes: [(name: \"Ground\", transform: (translation: (0.0, -0.5, 0.0), "
             "scale: (20.0, 1.0, 20.0)), matter: Primitive(shape: Cube, color: (0.3, 0.4, 0.3)), collidable: true), "
             "(name: \"P1\", transform: (translation: (-2.0, 1.0, 0.0)), " + slot + "), "
             "(name: \"P2\", transform: (translation: (2.0, 1.0, 0.0)), " + slot + "), "
             "(name: \"Score\", net: Some(()), scripts: [(kind: \"counter\")]), "
             "(name: \"Counter\", scripts: [(kind: \"counter\")])])");
  write_file(root / "scripts/walker.lua", kWalker);
  write_file(root / "scripts/counter.lua", kCounter);
  return vexmora_editor::test_support::open_in_play(root, "keys");
}

std::uint32_t node(const Editor& e, const std::string& name) {
  for (const auto& entry : e.world.entities.column<vexmora_core::matter::Name>()->dense())
    if (entry.value.value == name) return entry.entity.index;
  ADD_FAILURE() << "no node " << name;
  return 0;
}

double x_of(const Editor& e, const std::string& name) {
  return e.world.entities.get<vexmora_core::ecs::Transform>(node(e, name))->position.x;
}

double synced_n(Editor& e, const std::string& name) {
  for (const auto& state : vs::collect_synced(e.script))
    if (state.node == node(e, name))
      for (const auto& [key, value] : state.values)
        if (const double* n = std::get_if<double>(&value.value); key == "n" && n) return *n;
  return -1.0;
}

std::size_t count_logged(const Editor& e, const std::string& part) {
  std::size_t n = 0;
  for (const auto& entry : e.app.console.entries()) n += entry.text.find(part) != std::string::npos;
  return n;
}

// Plays both records one frame of one tick at a time.
void play(Editor& a, Editor& b, int frames) {
  for (int k = 0; k < frames; ++k) {
    vexmora_editor::frame::play_frame_step(a, 1.0f / 60.0f);
    vexmora_editor::frame::play_frame_step(b, 1.0f / 60.0f);
  }
}

struct Pair {
  std::unique_ptr<Editor> a = open_game("a"), b = open_game("b");
  Pair() {
    a->script.net_commands->borrow_mut()->push_back(vs::HostSession{});
    net::apply_net_commands(*a);
    net::start_joining(*b, vexmora_net::local_hub_connect(a->net.link_hub), "local test");
    play(*a, *b, 60);
  }
};

// The joiner's slot runs its hooks on the joiner's input; the host's own
// slot, and every other script, read the host's own keys again afterwards.
TEST(NetGame, TheHostsHeldKeyMovesItsOwnSlotOnBothRecords) {
  Pair p;
  Editor& a = *p.a;
  Editor& b = *p.b;
  ASSERT_EQ(b.script.net_status->borrow()->join_state, "joined");
  const double p1 = x_of(a, "P1");
  vexmora_input::record_key_press(a.input, "KeyD", std::nullopt);
  play(a, b, 60);
  vexmora_input::record_key_release(a.input, "KeyD");
  play(a, b, 20);
  EXPECT_GT(x_of(a, "P1"), p1 + 2.0);
  EXPECT_GT(x_of(b, "P1"), p1 + 2.0);
}

// The joiner's held key moves the joiner's slot on the host, and the host's
// slot stays where the host's own (idle) keys leave it.
TEST(NetGame, TheJoinersHeldKeyMovesItsOwnSlotOnBothRecords) {
  Pair p;
  Editor& a = *p.a;
  Editor& b = *p.b;
  ASSERT_EQ(b.script.net_status->borrow()->join_state, "joined");
  const double p1 = x_of(a, "P1");
  const double p2 = x_of(a, "P2");
  vexmora_input::record_key_press(b.input, "KeyD", std::nullopt);
  play(a, b, 60);
  vexmora_input::record_key_release(b.input, "KeyD");
  play(a, b, 20);
  EXPECT_GT(x_of(a, "P2"), p2 + 2.0);
  EXPECT_GT(x_of(b, "P2"), p2 + 2.0);
  EXPECT_NEAR(x_of(a, "P1"), p1, 0.05);
  EXPECT_NEAR(x_of(b, "P1"), p1, 0.05);
}

TEST(NetGame, SyncedValuesOfAPlainNodeAreNamedOnceAndANetworkedNodesArrive) {
  Pair p;
  Editor& a = *p.a;
  Editor& b = *p.b;
  play(a, b, 30);
  EXPECT_GT(synced_n(a, "Counter"), 60.0);
  EXPECT_GT(synced_n(b, "Score"), 30.0);
  EXPECT_EQ(synced_n(b, "Counter"), 0.0);
  EXPECT_EQ(count_logged(a, "counter: synced vars of \"Counter\" never reach the clients \u2014 the node is not "
                            "networked, and synced values travel with a node's net id. Give it `net: Some(())` "
                            "(Networked) to replicate them."),
            1u);
  EXPECT_EQ(count_logged(a, "synced vars of \"Score\""), 0u);
}

}  // namespace net_game_test
