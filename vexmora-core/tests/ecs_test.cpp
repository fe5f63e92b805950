/*
 * Pins down the behaviour of the entity store: how entities are numbered, freed and reused, how
 * component columns keep their values, and what is counted or journaled on the way. Most tests
 * drive a World through spawn, insert, get_mut, remove and despawn, then compare three records
 * with each other: the change counter, the journal and the column's own version or layout stamp.
 * Expected counts are exact, so an extra counted step inside the World breaks them even when the
 * stored data is right. The churn tests run the same random operations on a plain std::map and
 * demand equal answers. The last tests go below the World to the byte list, the single column and
 * the hash map, and cover the reader that follows the journal.
 */
#include "vexmora_core/ecs.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vexmora_core/camera2d.hpp"
#include "vexmora_core/material.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/net.hpp"
#include "vexmora_core/script.hpp"
#include "vexmora_core/transform.hpp"

using namespace vexmora_core::ecs;
using vexmora_core::matter::Name;
using vexmora_core::matter::Tags;
using vexmora_core::matter::Trigger;

// Components declared outside the core module, the way other modules do it.
namespace vexmora_ui {
// Gives its name through a static member inside the type, while SaidValue below gets its name from
// a macro outside it. The label test reads both through component_id, so both ways of declaring
// must keep giving a full type name.
struct ElementSpec {
  static constexpr std::string_view component_type_name = "vexmora_ui::ElementSpec";
  int width = 0;
};
}  // namespace vexmora_ui
namespace vexmora_script::ui_make {
struct SaidValue {
  float value = 0;
};
}  // namespace vexmora_script::ui_make
// Stands at global scope, after the type's namespace has closed, and passes the fully qualified
// type. The string has to match that path because the label is cut from it.
VEXMORA_COMPONENT(vexmora_script::ui_make::SaidValue, "vexmora_script::ui_make::SaidValue");

namespace vexmora_core::ecs {
// Writes a slot's generation directly, without raising the change counter or adding to the
// journal. The index must belong to a slot that has already been spawned. Handles taken before the
// call keep the old generation and no longer match the slot.
struct WorldTestAccess {
  static void set_generation(World& w, std::uint32_t index, std::uint32_t generation) {
    w.generations_[index] = generation;
  }
};
}  // namespace vexmora_core::ecs

namespace {

// Keeps the journal's order and its repeats: an entity that was spawned, changed and despawned
// appears three times.
std::vector<std::uint32_t> indices_of(std::span<const JournalEntry> entries) {
  std::vector<std::uint32_t> out;
  for (const auto& e : entries) out.push_back(e.entity);
  return out;
}

// Lists the entities in the column's storage order, which is what the swap-removal test checks. A
// column that was never created and one that is empty both give an empty list, so a caller that
// cares must test column<T>() itself.
template <class T>
std::vector<std::uint32_t> dense_indices(const World& w) {
  std::vector<std::uint32_t> out;
  if (const auto* col = w.column<T>())
    for (const auto& e : col->dense()) out.push_back(e.entity.index);
  return out;
}

}  // namespace

TEST(Components, LabelsAreTheTextAfterTheLastPathSeparator) {
  struct Case {
    ComponentId id;
    std::string_view type_name;
    std::string_view label;
  };
  const Case cases[] = {
      {component_id<Name>(), "vexmora_core::matter::Name", "Name"},
      {component_id<vexmora_ui::ElementSpec>(), "vexmora_ui::ElementSpec", "ElementSpec"},
      {component_id<vexmora_script::ui_make::SaidValue>(), "vexmora_script::ui_make::SaidValue", "SaidValue"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.id->type_name, c.type_name);
    EXPECT_EQ(c.id->label, c.label);
    EXPECT_TRUE(c.id->journaled);
    // The label is a view into the type name, never a copy.
    EXPECT_EQ(c.id->label.data() + c.id->label.size(), c.id->type_name.data() + c.id->type_name.size());
  }
  // Transform is the exception that later tests build on: its writes raise the change counter but
  // leave no journal entry.
  EXPECT_FALSE(component_id<Transform>()->journaled);
  EXPECT_NE(component_id<Name>(), component_id<Tags>());
}

TEST(Components, CoreTypesCarryTheirFullTypeNames) {
  namespace m = vexmora_core::matter;
  const std::pair<ComponentId, std::string_view> cases[] = {
      {component_id<m::Name>(), "vexmora_core::matter::Name"},
      {component_id<m::Tags>(), "vexmora_core::matter::Tags"},
      {component_id<m::Layer>(), "vexmora_core::matter::Layer"},
      {component_id<m::Light>(), "vexmora_core::matter::Light"},
      {component_id<m::Matter>(), "vexmora_core::matter::Matter"},
      {component_id<m::Parent>(), "vexmora_core::matter::Parent"},
      {component_id<m::Sorting>(), "vexmora_core::matter::Sorting"},
      {component_id<m::Trigger>(), "vexmora_core::matter::Trigger"},
      {component_id<m::Visible>(), "vexmora_core::matter::Visible"},
      {component_id<m::Disabled>(), "vexmora_core::matter::Disabled"},
      {component_id<m::Parallax>(), "vexmora_core::matter::Parallax"},
      {component_id<m::SceneTag>(), "vexmora_core::matter::SceneTag"},
      {component_id<m::Shadow2D>(), "vexmora_core::matter::Shadow2D"},
      {component_id<m::RigidBody>(), "vexmora_core::matter::RigidBody"},
      {component_id<m::BoneAttach>(), "vexmora_core::matter::BoneAttach"},
      {component_id<m::CastShadow>(), "vexmora_core::matter::CastShadow"},
      {component_id<m::Collidable>(), "vexmora_core::matter::Collidable"},
      {component_id<m::Lighting2D>(), "vexmora_core::matter::Lighting2D"},
      {component_id<m::TerrainGen>(), "vexmora_core::matter::TerrainGen"},
      {component_id<m::VertexPaint>(), "vexmora_core::matter::VertexPaint"},
      {component_id<m::MeshCollider>(), "vexmora_core::matter::MeshCollider"},
      {component_id<m::TexturePaint>(), "vexmora_core::matter::TexturePaint"},
      {component_id<m::CelestialBody>(), "vexmora_core::matter::CelestialBody"},
      {component_id<m::AnimController>(), "vexmora_core::matter::AnimController"},
      {component_id<m::NavMeshExclude>(), "vexmora_core::matter::NavMeshExclude"},
      {component_id<m::ParticleSystem>(), "vexmora_core::matter::ParticleSystem"},
      {component_id<m::RepeatIndex>(), "vexmora_core::matter::RepeatIndex"},
      {component_id<m::Made>(), "vexmora_core::matter::Made"},
      {component_id<m::Persistent>(), "vexmora_core::matter::Persistent"},
      {component_id<m::Sprites>(), "vexmora_core::matter::Sprites"},
      {component_id<vexmora_core::script::Scripts>(), "vexmora_core::script::Scripts"},
      {component_id<vexmora_core::camera2d::Camera2D>(), "vexmora_core::camera2d::Camera2D"},
      {component_id<vexmora_core::material::Material>(), "vexmora_core::material::Material"},
      {component_id<vexmora_core::material::ObjectMaterials>(), "vexmora_core::material::ObjectMaterials"},
      {component_id<vexmora_core::material::Tint>(), "vexmora_core::material::Tint"},
      {component_id<vexmora_core::net::Replicated>(), "vexmora_core::net::Replicated"},
  };
  for (const auto& [id, name] : cases) {
    EXPECT_EQ(id->type_name, name);
    // Works out the label separately from the code under test. In "vexmora_core::matter::Name" the
    // last separator starts at position 20, so the label starts at 22. A name with no separator
    // would make rfind return npos, and adding 2 would wrap to 1, so names in this table need at
    // least one "::".
    EXPECT_EQ(id->label, name.substr(name.rfind("::") + 2));
  }
}

TEST(Components, EntityTravelsAsOne64BitValue) {
  // The index fills the low 32 bits and the generation the high 32. Both checks are
  // static_asserts, so a changed bit layout stops the build instead of failing at run time.
  constexpr Entity e{0x11223344u, 0xAABBCCDDu};
  static_assert(e.to_bits() == 0xAABBCCDD11223344ull);
  static_assert(Entity::from_bits(0xAABBCCDD11223344ull) == e);
}

TEST(World, SpawnCountsUpAndJournals) {
  World w;
  // The counter starts at 1, not 0. The absolute counts in later tests include that: 3 after one
  // spawn and one further change.
  EXPECT_EQ(w.changes(), 1u);
  EXPECT_EQ(w.spawn(), (Entity{0, 0}));
  EXPECT_EQ(w.changes(), 2u);
  EXPECT_EQ(w.spawn(), (Entity{1, 0}));
  EXPECT_EQ(w.changes(), 3u);
  ASSERT_EQ(w.journal().size(), 2u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(w.journal()[i].kind, kJournalStructural);
    EXPECT_EQ(w.journal()[i].label, "spawn/despawn");
    EXPECT_EQ(w.journal()[i].entity, i);
    EXPECT_EQ(w.journal()[i].component, nullptr);
  }
}

TEST(World, FreedSlotsAreReusedLastFreedFirstWithRaisedGeneration) {
  World w;
  for (int i = 0; i < 6; ++i) w.spawn();
  w.despawn(0, 0);
  EXPECT_EQ(w.spawn(), (Entity{0, 1}));
  // Slot 3 is freed before slot 5, so 5 comes back first. Once both are taken the free list is
  // empty and the next spawn opens index 6, since the six first spawns used 0 to 5.
  w.despawn(3, 0);
  w.despawn(5, 0);
  EXPECT_EQ(w.free_slots().size(), 2u);
  EXPECT_EQ(w.spawn(), (Entity{5, 1}));
  EXPECT_EQ(w.spawn(), (Entity{3, 1}));
  EXPECT_EQ(w.spawn(), (Entity{6, 0}));
  EXPECT_TRUE(w.is_alive(3, 1));
  EXPECT_FALSE(w.is_alive(3, 0));
  EXPECT_FALSE(w.is_alive(99, 0));
}

TEST(World, GenerationWrapsAfterTheLargestValue) {
  World w;
  const Entity e = w.spawn();
  // 2^32 reuses are too many for a test: bring the slot to its last generation.
  WorldTestAccess::set_generation(w, e.index, 0xFFFFFFFFu);
  // The raised generation is passed by hand because e still carries 0 and would be refused as
  // stale. Despawn is the step that raises the number, so 0xFFFFFFFF has already wrapped to 0
  // before the slot is spawned again.
  w.despawn(e.index, 0xFFFFFFFFu);
  EXPECT_EQ(w.generations()[e.index], 0u);
  EXPECT_EQ(w.spawn(), (Entity{e.index, 0}));
}

TEST(World, StaleOrRepeatedDespawnChangesNothing) {
  World w;
  const Entity a = w.spawn();
  w.insert(a, Name{"a"});
  w.despawn(a);
  const auto changes = w.changes();
  const auto journal = w.journal().size();

  w.despawn(a);                // already dead
  const Entity b = w.spawn();  // takes the slot with generation 1
  const auto after_spawn = w.changes();
  w.despawn(b.index, 0);  // live index, stale generation
  w.despawn(12345, 0);    // never created
  // One step separates the two counts, and the spawn accounts for it. The repeated despawn before
  // it therefore added nothing.
  EXPECT_EQ(changes + 1, after_spawn);
  EXPECT_EQ(w.changes(), after_spawn);
  EXPECT_EQ(w.journal().size(), journal + 1);
  EXPECT_TRUE(w.is_alive(b));
}

TEST(World, DespawnRemovesTheEntityFromEveryColumn) {
  World w;
  const Entity a = w.spawn(), b = w.spawn();
  w.insert(a, Name{"a"});
  w.insert(b, Name{"b"});
  w.insert(a, Tags{{"x"}});
  w.insert(a, Transform{});
  w.despawn(a);
  EXPECT_EQ(w.get<Name>(a.index), nullptr);
  EXPECT_EQ(w.get<Tags>(a.index), nullptr);
  EXPECT_EQ(w.get<Transform>(a.index), nullptr);
  EXPECT_EQ(w.column<Name>()->size(), 1u);
  // The column outlives its last value: it is still there to be asked and answers size 0.
  EXPECT_EQ(w.column<Tags>()->size(), 0u);
  ASSERT_NE(w.get<Name>(b.index), nullptr);
  EXPECT_EQ(w.get<Name>(b.index)->value, "b");
  // Despawn journals once, without per-component entries.
  EXPECT_EQ(w.journal().back().kind, kJournalStructural);
  EXPECT_EQ(w.journal().back().entity, a.index);
}

TEST(World, IdsComeFromOneProcessCounter) {
  World a;
  World b;
  // The difference is exactly 1 only because no other World is constructed between these two.
  EXPECT_EQ(b.world_id(), a.world_id() + 1);
  EXPECT_GE(a.world_id(), 1u);
}

TEST(TypedAccess, GetOnAnEmptyWorldCreatesNoColumn) {
  World w;
  const Entity e = w.spawn();
  EXPECT_EQ(w.get<Name>(e.index), nullptr);
  EXPECT_EQ(w.get<Transform>(e.index), nullptr);
  // A read must not create a column as a side effect. The counter below stays at 2, the starting 1
  // plus the spawn, so the reads were not counted either.
  EXPECT_EQ(w.column_count(), 0u);
  EXPECT_EQ(w.changes(), 2u);
}

TEST(TypedAccess, GetMutCountsAndVersionsEvenWhenAbsent) {
  World w;
  const Entity e = w.spawn();
  const auto journal = w.journal().size();
  EXPECT_EQ(w.get_mut<Name>(e.index), nullptr);
  // Start value 1, the spawn and this get_mut make 3. Asking for write access counts as a change
  // even when there is nothing to write to, and it creates the column, but with no value touched
  // the journal stays as it was.
  EXPECT_EQ(w.changes(), 3u);
  ASSERT_NE(w.column<Name>(), nullptr);
  EXPECT_EQ(w.column<Name>()->version(), 1u);
  EXPECT_EQ(w.journal().size(), journal);

  w.insert(e, Name{"n"});
  Name* n = w.get_mut<Name>(e.index);
  ASSERT_NE(n, nullptr);
  n->value = "changed";
  EXPECT_EQ(w.get<Name>(e.index)->value, "changed");
  // The version went from 1 to 2 through the second get_mut alone; the insert between them did not
  // move it. Code that watches the version therefore does not learn of inserts from it.
  EXPECT_EQ(w.column<Name>()->version(), 2u);
  EXPECT_EQ(w.journal().back().kind, kJournalComponent);
  EXPECT_EQ(w.journal().back().label, "Name");
  EXPECT_EQ(w.journal().back().component, component_id<Name>());

  // Transforms count changes and versions but never reach the journal.
  w.insert(e, Transform{});
  const auto before = w.journal().size();
  ASSERT_NE(w.get_mut<Transform>(e.index), nullptr);
  EXPECT_EQ(w.journal().size(), before);
  EXPECT_EQ(w.column<Transform>()->version(), 1u);
}

// A reader that keeps the column's entities by position relies on the stamp
// moving whenever they might differ, and on nothing else moving it.
TEST(TypedAccess, TheLayoutStampMovesOnlyWithTheColumnsEntities) {
  World w;
  const Entity a = w.spawn();
  const Entity b = w.spawn();
  const Entity c = w.spawn();
  w.insert(a, Transform{});
  w.insert(b, Transform{});
  w.insert(c, Transform{});
  // The pointer is taken once and used through all the changes below, so the column object has to
  // stay in place while its contents grow and shrink.
  const auto* column = w.column<Transform>();
  auto stamp = column->layout();

  // Value writes, in place or through a whole-column pass, keep it.
  w.get_mut<Transform>(b.index)->position.x = 3.0;
  w.insert(b, Transform{});
  w.column_mut<Transform>().dense_mut()[0].value.position.y = 1.0;
  EXPECT_EQ(column->layout(), stamp);

  // The order matters, since each step starts from the list the one before it left. Removing a
  // turns a, b, c into c, b, and inserting it again gives c, b, a. The despawn frees c's index and
  // the last step takes that index with a higher generation: the same number, but another entity,
  // so the stamp has to move there too.
  const std::function<void()> changes[] = {
      [&] { (void)w.remove<Transform>(a.index, a.generation); },  // swap-removal
      [&] { w.insert(a, Transform{}); },                          // append
      [&] { w.despawn(c); },                                      // despawn takes it
      [&] { w.insert(w.spawn(), Transform{}); },                  // the freed index again
  };
  for (const auto& change : changes) {
    change();
    EXPECT_NE(column->layout(), stamp);
    // Taken afresh after each change, so every step is compared with the state just before it and
    // not with the first stamp.
    stamp = column->layout();
  }
  // Removing what is not there changes nothing in the list.
  const Entity bare = w.spawn();
  (void)w.remove<Transform>(bare.index, bare.generation);
  EXPECT_EQ(column->layout(), stamp);

  // Another column, even of another World, never shares a stamp.
  World other;
  other.insert(other.spawn(), Transform{});
  EXPECT_NE(other.column<Transform>()->layout(), column->layout());
}

TEST(TypedAccess, InsertOnAStaleOrDeadHandleChangesNothing) {
  World w;
  const Entity old = w.spawn();
  w.despawn(old);
  const Entity now = w.spawn();  // same slot, generation 1
  const auto changes = w.changes();
  const auto journal = w.journal().size();
  w.insert(old, Name{"stale"});
  w.insert(Entity{7, 0}, Name{"never"});
  EXPECT_EQ(w.changes(), changes);
  EXPECT_EQ(w.journal().size(), journal);
  // A refused insert leaves no empty column behind, so the handle has to be checked before the
  // column is created.
  EXPECT_EQ(w.column_count(), 0u);
  EXPECT_EQ(w.get<Name>(now.index), nullptr);
}

TEST(TypedAccess, IndexOnlyOperationsReachTheSlotsNewOccupant) {
  World w;
  const Entity old = w.spawn();
  w.despawn(old);
  const Entity now = w.spawn();
  w.insert(now, Name{"new"});
  // get, get_mut and remove take the index alone: a stale handle's index
  // finds the new occupant.
  EXPECT_EQ(w.get<Name>(old.index)->value, "new");
  EXPECT_NE(w.get_mut<Name>(old.index), nullptr);
  EXPECT_EQ(w.remove<Name>(old.index, old.generation)->value, "new");
  EXPECT_EQ(w.get<Name>(now.index), nullptr);
}

TEST(TypedAccess, SecondInsertReplacesInPlace) {
  World w;
  const Entity a = w.spawn(), b = w.spawn();
  w.insert(a, Name{"a1"});
  w.insert(b, Name{"b"});
  const auto changes = w.changes();
  const auto journal = w.journal().size();
  w.insert(a, Name{"a2"});
  EXPECT_EQ(w.changes(), changes + 1);
  EXPECT_EQ(w.journal().size(), journal + 1);
  const auto* col = w.column<Name>();
  ASSERT_EQ(col->size(), 2u);
  EXPECT_EQ(col->dense()[0].entity, a);
  EXPECT_EQ(col->dense()[0].value.value, "a2");
  // Three inserts, one of them a replacement, leave the version at 0. The replacement shows up in
  // the change counter and the journal instead.
  EXPECT_EQ(col->version(), 0u);
}

TEST(TypedAccess, InsertOfATransformIsNotJournaled) {
  World w;
  const Entity e = w.spawn();
  const auto journal = w.journal().size();
  w.insert(e, Transform{});
  EXPECT_EQ(w.changes(), 3u);
  EXPECT_EQ(w.journal().size(), journal);
}

TEST(TypedAccess, RemoveSwapsTheLastPairIntoTheHole) {
  World w;
  const Entity a = w.spawn(), b = w.spawn(), c = w.spawn();
  for (Entity e : {a, b, c}) w.insert(e, Name{std::to_string(e.index)});

  // A component the entity lacks: none, no journal, but counted.
  const auto changes = w.changes();
  const auto journal = w.journal().size();
  EXPECT_FALSE(w.remove<Tags>(a.index, a.generation).has_value());
  EXPECT_EQ(w.changes(), changes + 1);
  EXPECT_EQ(w.journal().size(), journal);

  // First of three: the third moves to position 0.
  EXPECT_EQ(w.remove<Name>(a.index, a.generation)->value, "0");
  EXPECT_EQ(dense_indices<Name>(w), (std::vector<std::uint32_t>{c.index, b.index}));
  // The moved pair's entry in the index map has to follow it from position 2 to 0. If it kept the
  // old position, looking up c would point past the end of the shortened list.
  EXPECT_EQ(*w.column<Name>()->find(c.index), 0u);
  EXPECT_EQ(w.get<Name>(c.index)->value, "2");
  EXPECT_EQ(w.journal().back().label, "Name");
  EXPECT_EQ(w.journal().back().entity, a.index);

  // The last pair: nothing moves.
  EXPECT_TRUE(w.remove<Name>(b.index, b.generation).has_value());
  EXPECT_EQ(dense_indices<Name>(w), (std::vector<std::uint32_t>{c.index}));
  // The only pair: the column stays, empty.
  EXPECT_TRUE(w.remove<Name>(c.index, c.generation).has_value());
  ASSERT_NE(w.column<Name>(), nullptr);
  EXPECT_TRUE(w.column<Name>()->empty());
}

TEST(TypedAccess, MarkerRemovalAnswersWhetherSomethingWasRemoved) {
  World w;
  const Entity e = w.spawn();
  w.insert(e, Trigger{});
  EXPECT_TRUE(w.remove<Trigger>(e.index, e.generation).has_value());
  EXPECT_FALSE(w.remove<Trigger>(e.index, e.generation).has_value());
}

// Thousands of entities across several index pages and many list growths,
// with one column whose values move as bytes (Transform) and one whose values
// own memory (Name); the World is moved halfway. Every read must agree with a
// plain map, and every column's index map with its dense list.
TEST(TypedAccess, ColumnsAgreeWithAReferenceModelUnderRandomChurn) {
  World w;
  std::map<std::uint32_t, double> ref_x;
  std::map<std::uint32_t, std::string> ref_name;
  std::vector<Entity> live;
  std::mt19937 rng(11);
  for (int step = 0; step < 60000; ++step) {
    if (step == 30000) {
      World moved = std::move(w);
      w = std::move(moved);
    }
    // With fewer than 50 live entities the step is forced to spawn, which also keeps the modulo by
    // live.size() below from dividing by zero. Otherwise 0 to 2 spawn, 3 despawns, 4 to 6 insert
    // or remove components and 7 edits a Transform in place. Operation 0 also gives the new entity
    // a Name.
    const unsigned op = live.size() < 50 ? 0 : rng() % 8;
    if (op <= 2) {
      const Entity e = w.spawn();
      live.push_back(e);
      w.insert(e, Transform{.position = DVec3{double(step), 0, 0}});
      ref_x[e.index] = step;
      if (op == 0) {
        w.insert(e, Name{"n" + std::to_string(step)});
        ref_name[e.index] = "n" + std::to_string(step);
      }
      continue;
    }
    const std::size_t pick = rng() % live.size();
    const Entity e = live[pick];
    switch (op) {
      case 3:  // despawn
        w.despawn(e);
        ref_x.erase(e.index);
        ref_name.erase(e.index);
        // The live list is itself shrunk by swapping the last handle into the hole. Its order is
        // of no account because entities are picked at random.
        live[pick] = live.back();
        live.pop_back();
        break;
      case 4:  // replace in place or add
        w.insert(e, Name{"r" + std::to_string(step)});
        ref_name[e.index] = "r" + std::to_string(step);
        break;
      case 5:
        // Both sides do their removal inside the check. The map's erase returns 1 or 0, so the
        // World must report a removed value exactly when the model had one.
        EXPECT_EQ(w.remove<Name>(e.index, e.generation).has_value(), ref_name.erase(e.index) == 1);
        break;
      case 6:
        EXPECT_EQ(w.remove<Transform>(e.index, e.generation).has_value(), ref_x.erase(e.index) == 1);
        break;
      default:
        if (Transform* t = w.get_mut<Transform>(e.index)) t->position.x += 0.5;
        if (ref_x.contains(e.index)) ref_x[e.index] += 0.5;
        break;
    }
  }
  // Guards the test's own reach. Three operations in eight spawn and one despawns, so about a
  // quarter of the 60000 steps add a live entity, roughly 15000, against the 12288 slots needed
  // here. Changing the mix of operations can make this fail with nothing wrong in the store.
  ASSERT_GT(w.generations().size(), 3u * 4096u);
  ASSERT_EQ(w.column<Transform>()->size(), ref_x.size());
  ASSERT_EQ(w.column<Name>()->size(), ref_name.size());
  // Runs 4096 indices past the last slot, so lookups of entities that never existed are also
  // required to find nothing.
  for (std::uint32_t i = 0; i < w.generations().size() + 4096; ++i) {
    const Transform* t = w.get<Transform>(i);
    const Name* n = w.get<Name>(i);
    ASSERT_EQ(t != nullptr, ref_x.contains(i)) << i;
    ASSERT_EQ(n != nullptr, ref_name.contains(i)) << i;
    if (t) {
      // Exact comparison is fine here: each value is a whole step number plus some halves, which
      // floating point holds without rounding.
      EXPECT_EQ(t->position.x, ref_x[i]) << i;
    }
    if (n) {
      EXPECT_EQ(n->value, ref_name[i]) << i;
    }
  }
  const auto* names = w.column<Name>();
  for (std::uint32_t p = 0; p < names->size(); ++p) EXPECT_EQ(names->find(names->dense()[p].entity.index), p);
}

// Lists past a couple of megabytes leave the C library's heap for blocks of
// their own; growing across that size and on, moving, shrinking and freeing
// must keep every value.
TEST(ByteListTest, ValuesSurviveGrowthPastTheMappedSizeAndMoves) {
  vexmora_core::ecs::detail::ByteList<std::uint64_t> list;
  // Sized from the block limit itself, three times over in bytes, so the list still crosses it if
  // the constant changes.
  constexpr std::uint64_t kCount = 3 * vexmora_core::ecs::detail::kMappedBlock / sizeof(std::uint64_t);
  for (std::uint64_t i = 0; i < kCount; ++i) list.push_back(i * 7);
  ASSERT_EQ(list.size(), kCount);
  for (std::uint64_t i = 0; i < kCount; i += 997) ASSERT_EQ(list[i], i * 7) << i;
  vexmora_core::ecs::detail::ByteList<std::uint64_t> other;
  other.push_back(1);
  other = std::move(list);  // a small block freed, a mapped one taken over
  EXPECT_EQ(other.back(), (kCount - 1) * 7);
  vexmora_core::ecs::detail::ByteList<std::uint64_t> third;
  // 300000 values of eight bytes take 2.4 million bytes, so this list has outgrown the ordinary
  // heap before the next line replaces its block.
  for (int i = 0; i < 300000; ++i) third.push_back(1);
  third = std::move(other);  // a mapped block released for another
  EXPECT_EQ(third.size(), kCount);
  EXPECT_EQ(third[kCount / 2], kCount / 2 * 7);
  third.clear();
  third.push_back(5);
  EXPECT_EQ(third[0], 5u);
}

TEST(TypedAccess, BigColumnsKeepTheirValuesAcrossGrowthAndRemoval) {
  World w;
  constexpr std::uint32_t kCount = 60000;  // Transform pairs past the mapped size
  for (std::uint32_t i = 0; i < kCount; ++i) {
    const Entity e = w.spawn();
    Transform t;
    t.position.x = i;
    w.insert(e, t);
  }
  World moved = std::move(w);
  // Uses i as the entity index, which works because a fresh World hands out 0, 1, 2 and so on. The
  // generation is read from the moved-to World, as despawn ignores a stale one.
  for (std::uint32_t i = 0; i < kCount; i += 2) moved.despawn(i, moved.generations()[i]);
  ASSERT_EQ(moved.column<Transform>()->size(), kCount / 2);
  // The odd indices survive, 30000 of them. Removals have shuffled their pairs inside the column,
  // so each value must be found through the index map and not by position.
  for (std::uint32_t i = 1; i < kCount; i += 2) {
    const Transform* t = moved.get<Transform>(i);
    ASSERT_NE(t, nullptr) << i;
    EXPECT_EQ(t->position.x, i);
  }
}

TEST(ColumnTest, TakeOfAnAbsentIndexChangesNothing) {
  ComponentColumn<Name> col;
  col.append(Entity{4, 0}, Name{"x"});
  EXPECT_FALSE(col.take(5).has_value());
  EXPECT_EQ(col.size(), 1u);
  // The entity's index is 4 but its place in the list is 0. find answers with the place, and the
  // failed take of index 5 must not have disturbed it.
  EXPECT_EQ(*col.find(4), 0u);
  // The interface's remove destroys by index alone.
  Column& erased = col;
  erased.remove(4, 99);
  EXPECT_TRUE(col.empty());
}

TEST(ColumnTest, TypeErasedViewConvertsOnlyToItsOwnType) {
  ComponentColumn<Name> col;
  const Column& erased = col;
  EXPECT_EQ(erased.as_any().downcast<ComponentColumn<Name>>(), &col);
  EXPECT_EQ(erased.as_any().downcast<ComponentColumn<Tags>>(), nullptr);
  EXPECT_NE(erased.type_id(), column_type_id<ComponentColumn<Tags>>());
}

TEST(TypedAccessDeathTest, ColumnOfTheWrongTypeStopsWrites) {
  World w;
  const Entity e = w.spawn();
  // Files a Tags column under the id of Name, a mismatch the typed calls do not produce. Reads and
  // writes then differ: a read finds nothing, while a write has no correct column to use and ends
  // the process.
  w.put_column(component_id<Name>(), std::make_unique<ComponentColumn<Tags>>());
  EXPECT_EQ(w.get<Name>(e.index), nullptr);  // a read answers none
  // The statement dies in a child process, so w is unchanged in this one and the insert on the
  // next line meets the same mismatched column.
  EXPECT_DEATH(w.get_mut<Name>(e.index), "column type matches TypeId key");
  EXPECT_DEATH(w.insert(e, Name{"x"}), "column type matches TypeId key");
}

TEST(Journal, OverflowKeepsOnlyTheNewEntryAndCountsTheDropped) {
  World w;
  const Entity e = w.spawn();
  while (w.journal().size() < kJournalCap) w.journal_change<Name>(e.index);
  EXPECT_EQ(w.journal_dropped(), 0u);
  w.spawn();
  ASSERT_EQ(w.journal().size(), 1u);
  EXPECT_EQ(w.journal()[0].kind, kJournalStructural);
  // The count is one more than the kJournalCap entries that were cleared. A position equal to the
  // old end therefore lies below it, in keeping with the reader test, where a reader that had
  // caught up must still rebuild.
  EXPECT_EQ(w.journal_dropped(), kJournalCap + 1);
}

TEST(Journal, ReaderFollowsChangesAndResyncsAfterOverflow) {
  World w;
  JournalReader reader;
  // The first read also brings the reader up to date, so the next one returns just what was
  // journaled after it.
  EXPECT_TRUE(reader.read(w).rebuild);  // first sight of this World

  const Entity a = w.spawn();
  w.insert(a, Name{"a"});
  w.insert(a, Transform{});
  w.despawn(a);
  JournalRead r = reader.read(w);
  ASSERT_FALSE(r.rebuild);
  // Four operations give three entries, because the Transform insert is not journaled.
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0].label, "spawn/despawn");
  EXPECT_EQ(r.entries[1].label, "Name");
  EXPECT_EQ(r.entries[2].label, "spawn/despawn");
  EXPECT_EQ(indices_of(r.entries), (std::vector<std::uint32_t>{0, 0, 0}));

  r = reader.read(w);
  EXPECT_FALSE(r.rebuild);
  EXPECT_TRUE(r.entries.empty());

  // A caught-up reader still resyncs after an overflow.
  const Entity b = w.spawn();
  // Four entries are already in the journal, three from a and one from spawning b, so kJournalCap
  // more are certain to overflow it.
  for (std::size_t i = 0; i < kJournalCap; ++i) w.journal_change<Name>(b.index);
  EXPECT_TRUE(reader.read(w).rebuild);
  // Asking for a rebuild also moves the cursor to the end. Without that the spawn below would
  // bring another rebuild instead of a single entry.
  EXPECT_EQ(reader.cursor(), w.journal_end());
  w.spawn();
  r = reader.read(w);
  EXPECT_FALSE(r.rebuild);
  EXPECT_EQ(r.entries.size(), 1u);

  // A replaced World is rebuilt from, whatever the cursor says.
  World replacement;
  EXPECT_TRUE(reader.read(replacement).rebuild);
}

TEST(KeyedMapTest, AgreesWithAReferenceMapUnderRandomChurn) {
  KeyedMap<std::uint32_t, std::uint32_t> map;
  std::map<std::uint32_t, std::uint32_t> ref;
  std::mt19937 rng(7);
  for (int step = 0; step < 20000; ++step) {
    // A small key space gives long probe runs and many erasures; the strided
    // keys share their low bits and so collide on purpose.
    const std::uint32_t key = (step % 2) ? rng() % 512 : (rng() % 64) * 4096;
    // Two cases in three set and one erases, so keys are overwritten, erased and set again many
    // times. Erasing an absent key must answer false, as the model does.
    switch (rng() % 3) {
      case 0:
      case 1:
        map.set(key, static_cast<std::uint32_t>(step));
        ref[key] = static_cast<std::uint32_t>(step);
        break;
      case 2:
        EXPECT_EQ(map.erase(key), ref.erase(key) == 1);
        break;
    }
  }
  ASSERT_EQ(map.size(), ref.size());
  // Covers the whole key space the loop can draw from: 0 to 511, and the multiples of 4096 up to
  // 63 * 4096 = 258048. Keys that were erased or never set are therefore checked as absent too.
  // Key 0 is in both groups and is simply probed twice.
  std::vector<std::uint32_t> probes;
  for (std::uint32_t key = 0; key < 512; ++key) probes.push_back(key);
  for (std::uint32_t key = 0; key < 64; ++key) probes.push_back(key * 4096);
  for (std::uint32_t key : probes) {
    const std::uint32_t* v = map.find(key);
    auto it = ref.find(key);
    ASSERT_EQ(v != nullptr, it != ref.end()) << key;
    if (v) {
      EXPECT_EQ(*v, it->second);
    }
  }
  std::size_t visited = 0;
  map.for_each([&](std::uint32_t, std::uint32_t) { ++visited; });
  // Together with the lookups above, the equal count shows that for_each neither skips an entry
  // nor visits an erased one.
  EXPECT_EQ(visited, ref.size());
}

TEST(KeyedMapTest, EveryMapTakesItsOwnKey) {
  const HashKey a = next_hash_key();
  const HashKey b = next_hash_key();
  // The two keys share k1 and differ by one in k0. The exact step holds because nothing takes a
  // key between the two calls, so creating a map there would break the test.
  EXPECT_EQ(b.k0, a.k0 + 1);
  EXPECT_EQ(b.k1, a.k1);
}
