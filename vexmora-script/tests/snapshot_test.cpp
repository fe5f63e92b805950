#include <gtest/gtest.h>

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/matter.hpp>
#include <vexmora_core/script.hpp>

#include "vexmora_script/host.hpp"
#include "vexmora_script/snapshot.hpp"

namespace vs = vexmora_script;
namespace matter = vexmora_core::matter;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;
using vexmora_core::ecs::World;

namespace {

struct Snap : testing::Test {
  Entity node(const std::string& name = {}) {
    Entity e = world.spawn();
    world.insert(e, Transform{});
    if (!name.empty()) world.insert(e, matter::Name{name});
    return e;
  }
  void check() { vs::check_scene_resync(host, world); }
  const vs::NodeSnapshot& snap() { return *host.snapshot->borrow(); }
  std::optional<std::string> cause() { return host.stats.last_rebuild_cause; }

  vs::ScriptHost host = vs::make_bare_host();
  World world;
};

}  // namespace

TEST_F(Snap, RebuildCauses) {
  check();
  EXPECT_EQ(cause(), "first sync");
  EXPECT_EQ(host.stats.snapshot_rebuilds, 1u);
  node("a");
  check();  // a spawn is patched in
  EXPECT_EQ(host.stats.snapshot_rebuilds, 1u);
  EXPECT_EQ(snap().nodes.size(), 1u);

  world = World{};
  node("b");
  check();
  EXPECT_EQ(cause(), "the scene was replaced, or a whole component column was rewritten");
  EXPECT_EQ(host.stats.snapshot_rebuilds, 2u);

  for (int i = 0; i < 16385; ++i) world.journal_change<matter::Name>(0);
  check();
  EXPECT_EQ(host.stats.snapshot_rebuilds, 3u);

  // No change: no rebuild, transforms refreshed, marks emptied.
  host.snapshot->borrow_mut()->dirty_transforms.insert(0);
  world.get_mut<Transform>(0)->position.x = 4;
  check();
  EXPECT_EQ(host.stats.snapshot_rebuilds, 3u);
  EXPECT_EQ(snap().node_transforms.at(0).position.x, 4);
  EXPECT_TRUE(snap().dirty_transforms.empty());
}

TEST_F(Snap, TransformAttachedOrRemoved) {
  for (int i = 0; i < 7; ++i) node();
  Entity barrel = world.spawn();
  world.insert(barrel, matter::Name{"barrel"});
  ASSERT_EQ(barrel.index, 7u);
  check();
  world.insert(barrel, Transform{});
  check();
  EXPECT_EQ(cause(), "a Transform was attached or removed ('barrel' (node 7))");
  EXPECT_TRUE(snap().node_entities.contains(7));
  world.remove<Transform>(7, barrel.generation);
  check();
  EXPECT_EQ(cause(), "a Transform was attached or removed ('barrel' (node 7))");
  EXPECT_FALSE(snap().node_entities.contains(7));
}

// Syncs back to back skip the copy while the World is unchanged, yet every
// World change is still seen, and so is an unwritten host change.
TEST_F(Snap, RepeatedSyncsFollowEveryWorldChange) {
  const Entity a = node("a");
  check();
  const auto rebuilds = host.stats.snapshot_rebuilds;
  check();
  check();
  EXPECT_EQ(host.stats.snapshot_rebuilds, rebuilds);

  world.get_mut<Transform>(a.index)->position.x = 5.0;
  check();
  EXPECT_EQ(snap().node_transforms.at(a.index).position.x, 5.0);

  // A host write the World never got is taken back, as a full sync would.
  {
    auto s = host.snapshot->borrow_mut();
    s->node_transforms.at(a.index).position.x = 9.0;
    s->dirty_transforms.insert(a.index);
  }
  check();
  EXPECT_EQ(snap().node_transforms.at(a.index).position.x, 5.0);
  EXPECT_TRUE(snap().dirty_transforms.empty());

  world.insert(a, Transform{});
  check();
  EXPECT_EQ(snap().node_transforms.at(a.index).position.x, 0.0);

  // The same change count on another World is not the same World.
  World other;
  while (other.changes() < world.changes()) other.spawn();
  world = std::move(other);
  check();
  EXPECT_EQ(host.stats.snapshot_rebuilds, rebuilds + 1);
  EXPECT_TRUE(snap().node_transforms.empty());
}

TEST_F(Snap, StructureChangesOnWrittenNodes) {
  for (int i = 0; i < 7; ++i) node();
  Entity barrel = node("barrel");
  world.insert(barrel, matter::Tags{{"a", "b"}});
  check();
  world.get_mut<matter::Tags>(7)->values = {"b", "a"};
  check();
  EXPECT_EQ(cause(), "the tags changed on 'barrel' (node 7) (a Tags write)");
  // A write that keeps the structure re-reads the node only.
  const auto rebuilds = host.stats.snapshot_rebuilds;
  world.insert(barrel, matter::Layer{"walls"});
  world.get_mut<matter::Tags>(7);
  check();
  EXPECT_EQ(host.stats.snapshot_rebuilds, rebuilds);
  EXPECT_EQ(snap().layers.at(7), "walls");
  // The newest entry of the batch names the write.
  world.get_mut<matter::Name>(7)->value = "crate";
  world.insert(barrel, matter::Layer{"floor"});
  check();
  EXPECT_EQ(cause(), "the name changed on 'crate' (node 7) (a Layer write)");
}

TEST_F(Snap, SpawnsDespawnsAndIndices) {
  Entity a = node("same"), b = node("same"), c = node("c");
  world.insert(c, matter::Parent{a});
  vexmora_core::script::Scripts s;
  s.entries.push_back({"door"});
  world.insert(c, s);
  check();
  EXPECT_EQ(snap().name_index.at("same"), a.index);
  EXPECT_EQ(snap().children.at(a.index), std::vector<std::uint32_t>{c.index});
  EXPECT_EQ(snap().script_index.at("door"), std::vector<std::uint32_t>{c.index});

  const auto counter = snap().structure_counter;
  Entity d = node("d");
  check();
  EXPECT_EQ(snap().structure_counter, counter + 1);
  EXPECT_EQ(snap().name_index.at("d"), d.index);

  world.despawn(a);
  check();
  EXPECT_FALSE(snap().node_entities.contains(a.index));
  EXPECT_EQ(snap().name_index.at("same"), b.index);
  const auto* col = world.column<Transform>();
  std::vector<std::uint32_t> dense;
  for (auto& e : col->dense()) dense.push_back(e.entity.index);
  EXPECT_EQ(snap().nodes, dense);

  // Despawned and spawned again in one batch: removed and added, not replaced.
  world.despawn(d);
  Entity d2 = node("d2");
  ASSERT_EQ(d2.index, d.index);
  const auto rebuilds = host.stats.snapshot_rebuilds;
  check();
  EXPECT_EQ(host.stats.snapshot_rebuilds, rebuilds);
  EXPECT_EQ(snap().node_entities.at(d2.index), d2);
  EXPECT_EQ(snap().names.at(d2.index), "d2");

  // An entity without a Transform is no node.
  Entity bare = world.spawn();
  world.insert(bare, matter::Name{"bare"});
  check();
  EXPECT_FALSE(snap().node_entities.contains(bare.index));
}

TEST_F(Snap, ComponentMirror) {
  Entity m = node();
  world.insert(m, matter::Matter{matter::Matter::Mesh{""}});
  world.insert(m, matter::Sorting{"fg", 3, true});
  Entity t = node();
  matter::Matter::Tilemap tm;
  tm.data = {1, 2, 3};
  tm.tileset = "a.png";
  world.insert(t, matter::Matter{tm});
  Entity sp = node();
  world.insert(sp, matter::Matter{matter::Matter::Sprite{}});
  check();
  EXPECT_EQ(snap().meshes.at(m.index), "");
  EXPECT_EQ(snap().sortings.at(m.index).mode, "y");
  const auto* cells = snap().tilemap_grids.at(t.index).data.data();

  // Unchanged cells keep their storage; a new tileset replaces only the path.
  world.get_mut<matter::Matter>(t.index)->as<matter::Matter::Tilemap>()->tileset = "b.png";
  check();
  EXPECT_EQ(snap().tilemap_grids.at(t.index).data.data(), cells);
  EXPECT_EQ(snap().tilemap_grids.at(t.index).tileset, "b.png");

  // Sprite to sprite batch.
  world.insert(sp, matter::Matter{matter::Matter::SpriteBatch{}});
  check();
  EXPECT_TRUE(snap().sprite_batches.contains(sp.index));
  EXPECT_FALSE(snap().sprites.contains(sp.index));

  // clear_node_fields leaves the structure and the tilemap alone.
  {
    auto s = host.snapshot->borrow_mut();
    vs::clear_node_fields(*s, t.index);
    EXPECT_TRUE(s->tilemap_grids.contains(t.index));
    EXPECT_TRUE(s->node_transforms.contains(t.index));
  }
  // A full rebuild drops the grid of a node that is no longer a tilemap.
  world.insert(t, matter::Matter{matter::Matter::Mesh{"rock.glb"}});
  world = [&] {
    World w;
    Entity n = w.spawn();
    w.insert(n, Transform{});
    w.insert(n, matter::Matter{matter::Matter::Mesh{"rock.glb"}});
    return w;
  }();
  check();
  EXPECT_TRUE(snap().tilemap_grids.empty());
}
