#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/vfx_docs.hpp"
#include "vexmora_vfx/sim.hpp"

namespace sim_test {

using namespace vfx_test_support;
namespace vfx = vexmora_vfx;
using vfx::Vec3;
using vfx::Vec4;

const Vec3 kNoGravity(0.0f);

bool near3(Vec3 a, Vec3 b) { return std::abs(a.x - b.x) < 1e-6f && std::abs(a.y - b.y) < 1e-6f && std::abs(a.z - b.z) < 1e-6f; }

/// Spawn times of the particles a step added, oldest index first: the window
/// end minus each new particle's age.
std::vector<float> spawn_times(const vfx::TrackState& s, std::size_t before, float window_end) {
  std::vector<float> out;
  for (std::size_t j = before; j < s.alive; ++j) out.push_back(window_end - s.positions[j].w);
  return out;
}

TEST(VfxStep, NothingChangesWithoutTimeOrPlay) {
  auto inst = vfx::VfxInstance::make(baked(effect_doc({still_track({rate_clip(0.0f, 1.0f, 10.0f)})})), 1);
  vfx::EmitterTransform moved;
  moved.translation = vfx::DVec3(5.0, 0.0, 0.0);
  vfx::vfx_simulate(inst, 0.0f, kNoGravity, moved);
  vfx::vfx_simulate(inst, -1.0f, kNoGravity, moved);
  inst.playing = false;
  vfx::vfx_simulate(inst, 0.5f, kNoGravity, moved);
  EXPECT_EQ(inst.time, 0.0f);
  EXPECT_EQ(inst.tracks[0].alive, 0u);
  EXPECT_FALSE(inst.reference_valid);
}

TEST(VfxStep, RateEmissionAcrossCycles) {
  auto inst = vfx::VfxInstance::make(baked(effect_doc({still_track({rate_clip(0.0f, 1.0f, 10.0f)})})), 1);
  auto& s = inst.tracks[0];
  const float expected[4][3] = {{0.1f, 0.2f, -1}, {0.3f, 0.4f, 0.5f}, {0.6f, 0.7f, -1}, {0.8f, 0.9f, 1.0f}};
  const std::size_t counts[4] = {2, 3, 2, 3};
  for (int k = 0; k < 4; ++k) {
    const std::size_t before = s.alive;
    vfx::vfx_simulate(inst, 0.25f, kNoGravity, {});
    const float window_end = 0.25f * static_cast<float>(k + 1);
    const auto times = spawn_times(s, before, window_end);
    ASSERT_EQ(times.size(), counts[k]) << "step " << k;
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expected[k][i], 1e-5f) << "step " << k;
  }
  EXPECT_EQ(inst.time, 0.0f);  // the cycle ended and a new one began
  EXPECT_EQ(inst.previous_time, vfx::kCycleStartPrevious);
  // A carry left over is dropped when the next cycle's window reaches the clip start.
  s.rate_carry[0] = 0.7f;
  const std::uint32_t counter = s.spawn_counter;
  vfx::vfx_simulate(inst, 0.25f, kNoGravity, {});
  EXPECT_EQ(s.spawn_counter - counter, 2u);
  EXPECT_NEAR(s.rate_carry[0], 0.5f, 1e-5f);
}

TEST(VfxStep, BurstsPulsesAndLongSteps) {
  // Pulses at start, +0.5 and +1.0 of a clip starting at 0.2.
  auto once = vfx::VfxInstance::make(
      baked(effect_doc({still_track({burst_clip(0.2f, 3.0f, 1, 3, 0.5f)})}, 4.0f, sd::VfxPlaybackDoc::OneShot)), 1);
  std::vector<float> fired;
  for (int k = 0; k < 40; ++k) {
    const std::size_t before = once.tracks[0].alive;
    vfx::vfx_simulate(once, 0.05f, kNoGravity, {});
    for (float t : spawn_times(once.tracks[0], before, once.time)) fired.push_back(t);
  }
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_NEAR(fired[0], 0.2f, 1e-5f);
  EXPECT_NEAR(fired[1], 0.7f, 1e-5f);
  EXPECT_NEAR(fired[2], 1.2f, 1e-5f);

  // A 2.5 s step over a 1 s looping effect runs three cycles' windows.
  auto loop = vfx::VfxInstance::make(baked(effect_doc({still_track({burst_clip(0.0f, 5.0f, 5)})})), 1);
  vfx::vfx_simulate(loop, 2.5f, kNoGravity, {});
  EXPECT_FLOAT_EQ(loop.time, 0.5f);
  EXPECT_EQ(loop.tracks[0].spawn_counter, 15u);
  // The same burst played once fires once.
  auto single = vfx::VfxInstance::make(
      baked(effect_doc({still_track({burst_clip(0.0f, 5.0f, 5)})}, 1.0f, sd::VfxPlaybackDoc::OneShot)), 1);
  vfx::vfx_simulate(single, 2.5f, kNoGravity, {});
  EXPECT_EQ(single.time, 1.0f);
  EXPECT_EQ(single.tracks[0].spawn_counter, 5u);
  // Intensity 0 emits nothing.
  auto dark = vfx::VfxInstance::make(baked(effect_doc({still_track({burst_clip(0.0f, 5.0f, 5)})})), 1);
  dark.intensity = 0.0f;
  vfx::vfx_simulate(dark, 0.5f, kNoGravity, {});
  EXPECT_EQ(dark.tracks[0].spawn_counter, 0u);
}

// A pulse asking for billions of particles that are exactly as old as they
// can live when born: each is born dead, so the pulse only moves the counter
// by its size, and does so at once; a full track refuses them instead.
TEST(VfxStep, AHugePulseBornAtTheEndOfItsLifeOnlyCounts) {
  auto inst = vfx::VfxInstance::make(
      baked(effect_doc({still_track({burst_clip(0.0f, 0.0f, 200)})}, 1.0f, sd::VfxPlaybackDoc::OneShot)), 1);
  inst.intensity = 1e30f;
  vfx::vfx_simulate(inst, 0.001f, kNoGravity, {});
  EXPECT_EQ(inst.tracks[0].alive, 0u);
  EXPECT_EQ(inst.tracks[0].dropped, 0u);
  EXPECT_EQ(inst.tracks[0].spawn_counter, 0xFFFFFFFFu);

  // A full track refuses such a pulse before drawing: refusals, not draws.
  auto track = still_track({burst_clip(0.0f, 10.0f, 1), burst_clip(0.5f, 0.5f, 5)});
  track.max_alive = 1;
  auto full = vfx::VfxInstance::make(baked(effect_doc({track}, 10.0f, sd::VfxPlaybackDoc::OneShot)), 1);
  vfx::vfx_simulate(full, 0.25f, kNoGravity, {});
  vfx::vfx_simulate(full, 0.5f, kNoGravity, {});
  EXPECT_EQ(full.tracks[0].alive, 1u);
  EXPECT_EQ(full.tracks[0].dropped, 5u);
  EXPECT_EQ(full.tracks[0].spawn_counter, 1u);
}

TEST(VfxStep, MotionDragAndReferenceShift) {
  auto moving = still_track({burst_clip(0.0f, 5.0f, 1)});
  moving.velocity = sd::VfxValueDoc(sd::VfxVec3{10.0f, 0.0f, 0.0f});
  moving.drag = 2.0f;
  auto inst = vfx::VfxInstance::make(baked(effect_doc({moving}, 10.0f)), 1);
  vfx::vfx_simulate(inst, 0.1f, kNoGravity, {});
  vfx::vfx_simulate(inst, 0.1f, kNoGravity, {});
  EXPECT_NEAR(inst.tracks[0].velocities[0].x, 8.187308f, 1e-5f);

  auto world = still_track({burst_clip(0.0f, 5.0f, 1)});
  world.space = sd::VfxSpaceDoc::World;
  world.trail = sd::VfxTrailDoc{};
  auto local = world;
  local.space = sd::VfxSpaceDoc::Local;
  auto fx = vfx::VfxInstance::make(baked(effect_doc({world, local}, 10.0f)), 1);
  vfx::vfx_simulate(fx, 0.1f, kNoGravity, {});
  const Vec4 world_before = fx.tracks[0].positions[0], local_before = fx.tracks[1].positions[0];
  vfx::EmitterTransform far;
  far.translation = vfx::DVec3(1000.0, 0.0, 0.0);
  vfx::vfx_simulate(fx, 0.1f, kNoGravity, far);
  EXPECT_FLOAT_EQ(fx.tracks[0].positions[0].x, world_before.x - 1000.0f);
  EXPECT_FLOAT_EQ((*fx.tracks[0].trails)[0].front().x, world_before.x - 1000.0f);
  EXPECT_EQ(fx.tracks[1].positions[0].x, local_before.x);
  EXPECT_EQ((*fx.tracks[1].trails)[0].front().x, local_before.x);
  EXPECT_EQ(fx.reference_translation, far.translation);
}

TEST(VfxStep, DeathSwapsTheLastParticleIn) {
  auto inst = vfx::VfxInstance::make(baked(effect_doc({still_track({burst_clip(0.0f, 1.0f, 3)})}, 10.0f)), 1);
  vfx::vfx_simulate(inst, 0.01f, kNoGravity, {});
  auto& s = inst.tracks[0];
  ASSERT_EQ(s.alive, 3u);
  const std::uint32_t last_hash = s.hashes[2];
  s.positions[0].w = 0.95f;
  s.velocities[0].w = 1.0f;
  vfx::vfx_simulate(inst, 0.1f, kNoGravity, {});
  ASSERT_EQ(s.alive, 2u);
  EXPECT_EQ(s.hashes[0], last_hash);
  EXPECT_NEAR(s.positions[0].w, 0.11f, 1e-6f);  // the moved particle was itself advanced
  EXPECT_EQ(s.positions.size(), 2u);
  EXPECT_EQ(s.hashes.size(), 2u);
}

TEST(VfxStep, TrailsKeepSpacingAndLimit) {
  auto track = still_track({burst_clip(0.0f, 100.0f, 1)});
  track.velocity = sd::VfxValueDoc(sd::VfxVec3{0.0f, 1.0f, 0.0f});
  track.trail = sd::VfxTrailDoc{100.0f, 0.1f, true, std::nullopt, 0.0f, false};
  auto inst = vfx::VfxInstance::make(baked(effect_doc({track}, 200.0f)), 1);
  vfx::vfx_simulate(inst, 0.01f, kNoGravity, {});
  // Moves of 0.00005 stay under the smallest spacing.
  vfx::vfx_simulate(inst, 0.00005f, kNoGravity, {});
  EXPECT_EQ((*inst.tracks[0].trails)[0].size(), 1u);
  for (int k = 0; k < 40; ++k) vfx::vfx_simulate(inst, 0.1f, kNoGravity, {});
  const auto& points = (*inst.tracks[0].trails)[0];
  EXPECT_EQ(points.size(), 32u);
  EXPECT_NEAR(points.back().y, inst.tracks[0].positions[0].y, 1e-5f);
}

TEST(VfxSpawn, BudgetShapesAndFactors) {
  // A full track counts the refusal and leaves the counter alone.
  auto one = still_track({burst_clip(0.0f, 1.0f, 3)});
  one.max_alive = 1;
  auto full = vfx::VfxInstance::make(baked(effect_doc({one})), 1);
  vfx::vfx_simulate(full, 0.1f, kNoGravity, {});
  EXPECT_EQ(full.tracks[0].alive, 1u);
  EXPECT_EQ(full.tracks[0].dropped, 2u);
  EXPECT_EQ(full.tracks[0].spawn_counter, 1u);

  struct Case {
    const char* what;
    sd::VfxShapeDoc shape;
    bool (*check)(Vec3 offset, Vec3 dir);
  };
  const Case cases[] = {
      {"point", sd::vfx_shape_doc::Point{}, [](Vec3 o, Vec3 d) { return o == Vec3(0.0f) && near3(d, Vec3(0, 1, 0)); }},
      {"cone of angle 0", sd::vfx_shape_doc::Cone{0.0f, 2.0f},
       [](Vec3 o, Vec3 d) { return o.y == 0.0f && std::hypot(o.x, o.z) <= 2.0f && std::abs(d.y - 1.0f) < 1e-6f; }},
      {"sphere shell", sd::vfx_shape_doc::Sphere{2.0f, true},
       [](Vec3 o, Vec3 d) { return std::abs(std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z) - 2.0f) < 1e-5f && near3(o * 0.5f, d); }},
      {"edge", sd::vfx_shape_doc::Edge{4.0f},
       [](Vec3 o, Vec3 d) { return std::abs(o.x) <= 2.0f && o.y == 0.0f && o.z == 0.0f && near3(d, Vec3(0, 0, 1)); }},
      {"ring", sd::vfx_shape_doc::Ring{1.0f},
       [](Vec3 o, Vec3 d) {
         return std::abs(std::hypot(o.x, o.z) - 1.0f) < 1e-5f && o.y == 0.0f && std::abs(o.x - d.x) < 1e-6f;
       }},
      {"box", sd::vfx_shape_doc::Box{{2.0f, 0.0f, 2.0f}},
       [](Vec3 o, Vec3 d) { return std::abs(o.x) <= 1.0f && o.y == 0.0f && std::abs(o.z) <= 1.0f && near3(d, Vec3(0, 1, 0)); }},
  };
  const vfx::EmitterTransform identity;
  for (const Case& c : cases) {
    auto track = still_track({burst_clip(0.0f, 1.0f, 1)});
    track.shape = c.shape;
    track.velocity = sd::VfxValueDoc(sd::VfxVec3{0.0f, 1.0f, 0.0f});
    auto inst = vfx::VfxInstance::make(baked(effect_doc({track})), 7);
    for (int k = 0; k < 16; ++k) {
      vfx::SpawnContext ctx;
      ctx.time = ctx.window_end = 0.5f;
      ctx.transform = &identity;
      vfx::vfx_spawn(inst.tracks[0], inst.effect->tracks[0], ctx);
    }
    const auto& s = inst.tracks[0];
    for (std::size_t j = 0; j < s.alive; ++j) {
      // The stored velocity is the unit emission direction.
      const Vec3 dir(s.velocities[j]);
      EXPECT_TRUE(c.check(Vec3(s.positions[j]), dir)) << c.what << " particle " << j;
    }
  }

  const Vec4 down = vfx::orientation_from_up(Vec3(0.0f, -1.0f, 0.0f));
  EXPECT_EQ(down, Vec4(0.0f, 0.0f, -1.0f, -0.00000004371139f));
  EXPECT_NEAR(vfx::rotate_by(down, Vec3(0, 1, 0)).y, -1.0f, 1e-6f);

  for (auto [intensity, factor] : {std::pair{2.0f, 1.45f}, {5.0f, 1.45f}, {1.0f, 1.0f}, {0.0f, 0.55f}}) {
    auto inst = vfx::VfxInstance::make(baked(effect_doc({still_track({})})), 1);
    vfx::SpawnContext ctx;
    ctx.transform = &identity;
    ctx.intensity = intensity;
    vfx::vfx_spawn(inst.tracks[0], inst.effect->tracks[0], ctx);
    EXPECT_FLOAT_EQ(inst.tracks[0].factors[0].x, factor) << intensity;
  }
}

TEST(VfxSpawn, CatchUpAndInheritance) {
  auto track = still_track({});
  track.velocity = sd::VfxValueDoc(sd::VfxVec3{0.0f, 2.0f, 0.0f});
  track.gravity = 1.0f;
  track.space = sd::VfxSpaceDoc::World;
  track.inherit_velocity = 0.5f;
  track.max_alive = 4;
  auto inst = vfx::VfxInstance::make(baked(effect_doc({track})), 1);
  const vfx::EmitterTransform identity;
  vfx::SpawnContext ctx;
  ctx.transform = &identity;
  ctx.time = 0.3f;
  ctx.window_end = 0.5f;
  ctx.clip_span = 1.0f;
  ctx.gravity = Vec3(0.0f, -10.0f, 0.0f);
  ctx.emitter_velocity = Vec3(4.0f, 0.0f, 0.0f);
  vfx::vfx_spawn(inst.tracks[0], inst.effect->tracks[0], ctx);
  const auto& s = inst.tracks[0];
  ASSERT_EQ(s.alive, 1u);
  EXPECT_NEAR(s.positions[0].w, 0.2f, 1e-6f);
  EXPECT_NEAR(s.positions[0].x, 0.4f, 1e-6f);  // half the emitter's velocity for 0.2 s
  EXPECT_NEAR(s.positions[0].y, 0.4f, 1e-6f);  // no gravity in the catch-up
  EXPECT_NEAR(s.velocities[0].y, 2.0f - 2.0f, 1e-6f);
  EXPECT_NEAR(s.velocities[0].x, 2.0f, 1e-6f);

  // Born dead: skipped, but the counter has moved on.
  ctx.time = 0.0f;
  ctx.window_end = 2.0f;
  vfx::vfx_spawn(inst.tracks[0], inst.effect->tracks[0], ctx);
  EXPECT_EQ(s.alive, 1u);
  EXPECT_EQ(s.spawn_counter, 2u);
}

TEST(VfxStep, SameSeedSameParticles) {
  auto track = still_track({rate_clip(0.0f, 1.0f, 50.0f, 0.5f)});
  track.shape = sd::vfx_shape_doc::Sphere{1.0f, false};
  track.forces.push_back(sd::vfx_force_doc::Turbulence{1.5f, 2.0f});
  track.forces.push_back(sd::vfx_force_doc::Point{{0.0f, 0.0f, 0.0f}, 1.0f});
  track.velocity = sd::VfxValueDoc(sd::VfxVec3{0.0f, 1.0f, 0.0f});
  const auto effect = baked(effect_doc({track}));
  auto a = vfx::VfxInstance::make(effect, 1), b = vfx::VfxInstance::make(effect, 1),
       c = vfx::VfxInstance::make(effect, 2);
  for (int k = 0; k < 20; ++k) {
    for (auto* inst : {&a, &b, &c}) vfx::vfx_simulate(*inst, 1.0f / 30.0f, Vec3(0, -10, 0), {});
  }
  EXPECT_EQ(a.tracks[0].positions, b.tracks[0].positions);
  EXPECT_EQ(a.tracks[0].hashes, b.tracks[0].hashes);
  EXPECT_NE(a.tracks[0].hashes, c.tracks[0].hashes);
  // The noise stays in [-1, 1).
  for (float x : {-3.7f, 0.0f, 0.5f, 1e9f, NAN}) {
    const float n = vfx::vfx_noise(Vec3(x, 0.25f, -x), 0x9E3779B1u);
    EXPECT_TRUE(std::isnan(n) || (n >= -1.0f && n < 1.0f)) << x;
  }
}

// Quads born together cover the same pixels over and over: an effect whose
// billboards may cover more than the fill budget is held to fewer particles,
// every billboard track in the same proportion, and one within it is kept.
TEST(VfxFill, BillboardsPastTheFillBudgetAreHeldInProportion) {
  const auto track = [](float size, std::uint32_t max_alive) {
    auto t = still_track({burst_clip(0.0f, 1e30f, 1000000000u)});
    t.size = sd::VfxValueDoc(size);
    t.max_alive = max_alive;
    return t;
  };
  // Within the budget: 20 quads one unit across, at up to 1.45 times their
  // size (intensity 2), cover 42.05 square units.
  auto glow = vfx::bake_vfx_effect(effect_doc({track(1.0f, 20)}));
  EXPECT_NEAR(vfx::vfx_effect_fill(glow), 20 * 1.45 * 1.45, 1e-4);
  EXPECT_FALSE(vfx::bound_vfx_fill(glow));
  EXPECT_EQ(glow.tracks[0].max_alive, 20u);

  // Two tracks past it, and a mesh track, which is not a quad, left alone.
  auto mesh = track(1.0f, 65536);
  mesh.render = sd::VfxRenderDoc(sd::vfx_render_doc::Mesh{"builtin://cube"});
  auto big = vfx::bake_vfx_effect(effect_doc({track(0.25f, 65536), track(0.5f, 1000), mesh}));
  const double fill = vfx::vfx_effect_fill(big);
  EXPECT_NEAR(fill, (65536 * 0.0625 + 1000 * 0.25) * 1.45 * 1.45, 1e-2);
  ASSERT_TRUE(vfx::bound_vfx_fill(big));
  EXPECT_LE(vfx::vfx_effect_fill(big), vfx::kEffectFillBudget);
  EXPECT_EQ(big.tracks[0].max_alive, static_cast<std::uint32_t>(65536 * vfx::kEffectFillBudget / fill));
  EXPECT_EQ(big.tracks[1].max_alive, static_cast<std::uint32_t>(1000 * vfx::kEffectFillBudget / fill));
  EXPECT_EQ(big.tracks[2].max_alive, 65536u);

  // A quad without bound keeps one particle; sizes that are not numbers
  // draw nothing and weigh nothing.
  auto endless = vfx::bake_vfx_effect(effect_doc({track(INFINITY, 100), track(NAN, 100)}));
  EXPECT_TRUE(vfx::bound_vfx_fill(endless));
  EXPECT_EQ(endless.tracks[0].max_alive, 1u);
  EXPECT_EQ(endless.tracks[1].max_alive, 100u);
}

}  // namespace sim_test
