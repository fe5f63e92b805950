// Reflection probe refresh: which probe nodes fill the slots, when a slot
// goes stale, and one capture per frame on the no-op device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "render/reflect_capture.hpp"
#include "support/models_harness.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"

namespace reflect_capture_test {
using namespace vexmora_editor;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;
using vexmora_core::math::DVec3;
namespace vm = vexmora_core::matter;

// At the default scale the 5 m half extents make a 10 by 10 by 10 m room, the size the capture
// lines below expect. An empty name adds no Name component.
Entity add_probe(vexmora_core::ecs::World& w, DVec3 at, bool enabled = true, std::string name = {}) {
  const Entity e = w.spawn();
  vm::Matter::ReflectionProbe p;
  p.half_extents = {5.0f, 5.0f, 5.0f};
  p.enabled = enabled;
  w.insert(e, vm::Matter{p});
  Transform t;
  t.position = at;
  w.insert(e, t);
  if (!name.empty()) w.insert(e, vm::Name{name});
  return e;
}

void move_to(vexmora_core::ecs::World& w, Entity e, DVec3 at) { w.get_mut<Transform>(e.index)->position = at; }

TEST(ReflectionProbes, NearestFourFillTheSlotsInDistanceOrder) {
  vexmora_core::ecs::World w;
  const Entity far5 = add_probe(w, {5, 0, 0});
  // At 0.5 m this would be the nearest of all, so counting it would push every expected slot along
  // by one.
  const Entity off = add_probe(w, {0.5, 0, 0}, false);  // switched off: never chosen
  const Entity d3 = add_probe(w, {0, 3, 0});
  const Entity d1 = add_probe(w, {1, 0, 0});
  const Entity d2a = add_probe(w, {0, 0, 2});
  const Entity d2b = add_probe(w, {0, -2, 0});  // same distance: column order
  w.insert(d2b, vm::Disabled{});                // a Disabled node still counts
  (void)far5;
  (void)off;
  std::vector<render::ReflectionSlotKey> slots;
  // The slot list is empty, so all four chosen probes need a capture and the pick is the lowest
  // slot, 0. The probe at 5 m is the one left out.
  const render::ReflectionPick pick = render::pick_reflection_slot(w, slots, {0, 0, 0}, 0);
  ASSERT_EQ(pick.kept.size(), 4u);
  const std::vector<std::uint32_t> want{d1.index, d2a.index, d2b.index, d3.index};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(pick.kept[i].index, want[i]) << i;
  ASSERT_TRUE(pick.slot);
  EXPECT_EQ(*pick.slot, 0u);
}

TEST(ReflectionProbes, SlotsGoStaleAtAMillimetreOrANewBake) {
  vexmora_core::ecs::World w;
  const Entity probe = add_probe(w, {0, 0, 0});
  std::vector<render::ReflectionSlotKey> slots;
  render::ReflectionPick pick = render::pick_reflection_slot(w, slots, {}, 3);
  ASSERT_TRUE(pick.slot);
  // Picking leaves the slot list alone; the caller stores the key to mark the slot as current.
  // Without this line the unchanged case would still ask for slot 0.
  slots.push_back(pick.key);
  EXPECT_FALSE(render::pick_reflection_slot(w, slots, {}, 3).slot) << "unchanged";
  // Keys hold whole millimetres: 0.0004 m is 0.4 and gives 0, the stored value, while 0.001 m
  // gives 1 and differs.
  move_to(w, probe, {0.0004, 0, 0});
  EXPECT_FALSE(render::pick_reflection_slot(w, slots, {}, 3).slot) << "0.4 mm";
  move_to(w, probe, {0.001, 0, 0});
  pick = render::pick_reflection_slot(w, slots, {}, 3);
  ASSERT_TRUE(pick.slot) << "1 mm";
  EXPECT_EQ(pick.key.position[0], 1);
  // Storing the moved key leaves the generation, then the scale, as the single difference in the
  // two checks that follow.
  slots[0] = pick.key;
  EXPECT_TRUE(render::pick_reflection_slot(w, slots, {}, 4).slot) << "a new bake generation";
  // A scale change of the room by a millimetre too.
  w.get_mut<Transform>(probe.index)->scale = {1.0002f, 1.0f, 1.0f};
  // The half extent becomes 5 m x 1.0002 = 5.001 m, so 5001 mm against the stored 5000. The
  // generation is back at 3 and plays no part.
  EXPECT_TRUE(render::pick_reflection_slot(w, slots, {}, 3).slot) << "scaled";
}

TEST(ReflectionProbes, KeysSaturateAndRaiseFlatRooms) {
  vexmora_core::ecs::World w;
  const Entity e = add_probe(w, {1e300, -1e300, std::nan("")});
  // Zero scale gives a flat room, whose half size is raised to 10 mm. The last axis comes to 5e15
  // mm, far beyond 32 bits, and stops at INT32_MAX.
  w.get_mut<Transform>(e.index)->scale = {0.0f, 1.0f, 1e12f};
  const render::ReflectionSlotKey key = render::reflection_slot_key(w, e, {5.0f, 5.0f, 5.0f}, 9);
  EXPECT_EQ(key.position, (std::array<std::int64_t, 3>{INT64_MAX, INT64_MIN, 0}));
  EXPECT_EQ(key.half_size, (std::array<std::int32_t, 3>{10, 5000, INT32_MAX}));
  EXPECT_EQ(key.bake_generation, 9u);
  EXPECT_EQ(render::reflection_capture_line("reflection probe", 2, {10, 5000, 2500}),
            "captured reflection probe into reflection slot 2 (0\u00D710\u00D75 m room)");
}

TEST(ReflectionProbes, OneSlotIsCapturedPerFrame) {
  auto e = test_support::models_editor(test_support::fresh_test_dir("reflect_"), false);
  // With the camera at the origin, P1 to P5 lie 1 to 5 m away, so P5 gets no slot.
  e->window.free_camera.position = {0, 0, 0};
  auto& w = e->world.entities;
  std::vector<Entity> probes;
  for (int i = 1; i <= 5; ++i) probes.push_back(add_probe(w, {double(i), 0, 0}, true, "P" + std::to_string(i)));
  auto captures = [&] {
    std::vector<std::string> out;
    for (const auto& c : e->app.console.entries())
      if (c.text.starts_with("captured ")) out.push_back(c.text);
    return out;
  };
  // Four frames fill the slots one by one; the two further frames must capture nothing, which the
  // count of four lines confirms.
  for (std::uint32_t frame = 1; frame <= 6; ++frame) {
    render::refresh_reflection_probes(*e);
    EXPECT_EQ(e->render.reflections.slots.size(), std::min(frame, 4u)) << frame;
  }
  const std::vector<std::string> lines = captures();
  ASSERT_EQ(lines.size(), 4u);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(lines[k], "captured P" + std::to_string(k + 1) + " into reflection slot " + std::to_string(k) +
                            " (10\u00D710\u00D710 m room)");
  EXPECT_EQ(render::reflection_slot_entities(e->render).size(), 4u);
  // A new bake re-captures, lowest slot first; the last probe gone drops the set.
  render::new_reflection_bake(e->render);
  render::refresh_reflection_probes(*e);
  // One refresh after the new bake leaves one slot, not four: captures of the earlier bake do not
  // stay in the set.
  EXPECT_EQ(e->render.reflections.slots.size(), 1u);
  for (const Entity p : probes) w.despawn(p);
  render::refresh_reflection_probes(*e);
  EXPECT_FALSE(e->render.reflections.probes);
  EXPECT_TRUE(e->render.reflections.slots.empty());
}

}  // namespace reflect_capture_test
