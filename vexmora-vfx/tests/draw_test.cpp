/*
 * Packs hand-placed particles into draw records and checks the records field by field. A test
 * bakes a document, makes an instance from it, fills the track stores through place instead of
 * simulating, and calls one of the vfx_pack functions, which append to the output records and
 * batches. Beams need no particles and depend on the instance's time instead. Most cameras and
 * matrices are identities or plain translations, so the expected numbers can be worked out by
 * hand.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "support/vfx_docs.hpp"
#include "vexmora_vfx/draw.hpp"

namespace draw_test {

using namespace vfx_test_support;
namespace vfx = vexmora_vfx;
using vfx::Mat4;
using vfx::Vec3;
using vfx::Vec4;

/// Puts still particles at the given positions and ages straight into a
/// track's store, with lifetime 2.
void place(vfx::TrackState& s, const std::vector<Vec4>& particles) {
  // The store is a set of parallel arrays, so a particle must be added to all of them or later
  // indices disagree. Age travels in the position's w and lifetime in the velocity's w. The hash
  // is the particle's index, taken before alive is raised, which keeps random draws repeatable.
  for (const Vec4& p : particles) {
    s.positions.push_back(p);
    s.velocities.push_back(Vec4(0.0f, 0.0f, 0.0f, 2.0f));
    s.orientations.push_back(Vec4(0.0f, 0.0f, 0.0f, 1.0f));
    s.factors.push_back(Vec4(1.0f, 1.0f, 0.0f, 0.0f));
    s.hashes.push_back(static_cast<std::uint32_t>(s.alive));
    // Trails exist just for tracks that have them; an empty list per particle lets a test fill
    // trails[i] afterwards.
    if (s.trails) s.trails->push_back({});
    ++s.alive;
  }
}

TEST(VfxPack, RecordLayouts) {
  // Six 16-byte vectors make 96 bytes, and the mesh record's five make 80, with the three axes in
  // the first 48. Adding or reordering a member shifts these offsets.
  EXPECT_EQ(sizeof(vfx::ParticleInstance), 96u);
  EXPECT_EQ(offsetof(vfx::ParticleInstance, size), 16u);
  EXPECT_EQ(offsetof(vfx::ParticleInstance, color), 32u);
  EXPECT_EQ(offsetof(vfx::ParticleInstance, basis_right), 48u);
  EXPECT_EQ(offsetof(vfx::ParticleInstance, basis_up), 64u);
  EXPECT_EQ(offsetof(vfx::ParticleInstance, params), 80u);
  EXPECT_EQ(sizeof(vfx::ParticleMeshInstance), 80u);
  EXPECT_EQ(offsetof(vfx::ParticleMeshInstance, position), 48u);
  EXPECT_EQ(offsetof(vfx::ParticleMeshInstance, color), 64u);
}

TEST(VfxPack, BillboardOrderAndBatches) {
  struct Case {
    sd::VfxBlendDoc blend;
    std::vector<float> depths;
  };
  // Alpha and Multiply depend on drawing order, so they are sorted from far to near. Additive and
  // Screen give the same result in any order, so they keep the order in which the particles were
  // placed: 2, 7, 5.
  const Case cases[] = {
      {sd::VfxBlendDoc::Alpha, {7, 5, 2}},
      {sd::VfxBlendDoc::Multiply, {7, 5, 2}},
      {sd::VfxBlendDoc::Additive, {2, 7, 5}},
      {sd::VfxBlendDoc::Screen, {2, 7, 5}},
  };
  for (const Case& c : cases) {
    auto track = still_track({});
    track.blend = c.blend;
    // This copy gets a particle of its own below, so a packer that ignored enabled would produce a
    // second batch.
    auto disabled = track;
    disabled.enabled = false;
    auto inst = vfx::VfxInstance::make(baked(effect_doc({track, disabled, still_track({})})), 1);
    place(inst.tracks[0], {Vec4(0, 0, -2, 0.1f), Vec4(0, 0, -7, 0.1f), Vec4(0, 0, -5, 0.1f)});
    place(inst.tracks[1], {Vec4(0, 0, -1, 0.1f)});
    std::vector<vfx::ParticleInstance> out;
    std::vector<vfx::ParticleBatch> batches;
    vfx::vfx_pack_billboards(inst, Mat4(1.0f), Mat4(1.0f), vfx::DrawCamera{}, out, batches);
    ASSERT_EQ(batches.size(), 1u);  // the disabled and the empty track add nothing
    EXPECT_FALSE(batches[0].texture.has_value());
    EXPECT_EQ(batches[0].instance_end, 3u);
    EXPECT_EQ(batches[0].blend, static_cast<std::uint8_t>(c.blend));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(-out[i].pos_rot.z, c.depths[i]);
    EXPECT_EQ(out[0].size, Vec4(0.25f, 0.25f, 0.0f, 0.0f));  // the default size, whole texture
    EXPECT_EQ(out[0].basis_right, Vec4(1, 0, 0, 1));
  }
}

TEST(VfxPack, FlipbookCells) {
  struct Case {
    sd::VfxFlipModeDoc mode;
    std::uint32_t cols, rows;
    float age;
    Vec4 expected;  // min u, min v, du, dv
  };
  const auto fps = sd::VfxFlipModeDoc::LoopFps, life = sd::VfxFlipModeDoc::OverLife;
  // At 10 frames a second, age 0.25 is frame 2: column 2, row 0, so u is 2/4. Age 1.25 is frame
  // 12, which wraps over the 8 cells to 4: column 0, row 1, so v is 1/2. A 1 by 1 sheet is the
  // whole texture.
  const Case cases[] = {
      {fps, 4, 2, 0.25f, Vec4(0.5f, 0.0f, 0.25f, 0.5f)},
      {fps, 4, 2, 1.25f, Vec4(0.0f, 0.5f, 0.25f, 0.5f)},
      {life, 4, 2, 1.6f, Vec4(0.5f, 0.5f, 0.25f, 0.5f)},  // life fraction 0.8: frame 6
      {fps, 1, 1, 1.25f, Vec4(0.0f, 0.0f, 1.0f, 1.0f)},
  };
  for (const Case& c : cases) {
    auto track = still_track({});
    track.flipbook = sd::VfxFlipbookDoc{c.cols, c.rows, c.mode, 10.0f};
    auto inst = vfx::VfxInstance::make(baked(effect_doc({track})), 1);
    place(inst.tracks[0], {Vec4(0, 0, -1, c.age)});
    std::vector<vfx::ParticleInstance> out;
    std::vector<vfx::ParticleBatch> batches;
    vfx::vfx_pack_billboards(inst, Mat4(1.0f), Mat4(1.0f), vfx::DrawCamera{}, out, batches);
    ASSERT_EQ(out.size(), 1u);
    // The texture rectangle is spread over spare components: its corner in size.zw, its extent in
    // the w of the two basis vectors.
    EXPECT_EQ(Vec4(out[0].size.z, out[0].size.w, out[0].basis_right.w, out[0].basis_up.w), c.expected) << c.age;
  }
}

TEST(VfxPack, TrailsTaperAlongTheirLength) {
  for (bool fade : {true, false}) {
    auto track = still_track({});
    track.trail = sd::VfxTrailDoc{1.0f, 0.3f, fade, std::string("smoke"), 0.0f, false};
    auto inst = vfx::VfxInstance::make(baked(effect_doc({track})), 1);
    place(inst.tracks[0], {Vec4(3, 0, 0, 0.5f), Vec4(1, 1, 1, 0.5f)});
    (*inst.tracks[0].trails)[0] = {Vec4(0, 0, 0, 0.1f), Vec4(1, 0, 0, 0.2f), Vec4(2, 0, 0, 0.3f)};
    (*inst.tracks[0].trails)[1] = {Vec4(1, 1, 1, 0.1f)};  // has not moved: nothing to draw
    Mat4 local(1.0f);
    local[3] = Vec4(0, 0, -5, 1);
    std::vector<vfx::ParticleInstance> out;
    std::vector<vfx::ParticleBatch> batches;
    vfx::vfx_pack_trails(inst, local, Mat4(1.0f), vfx::DrawCamera{}, out, batches);
    ASSERT_EQ(out.size(), 3u);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].texture, "smoke");
    // Three stored points plus the particle itself make three segments, oldest first. The taper is
    // taken at a segment's middle, (i + 0.5) / 3, and scales both width and alpha; without fade it
    // stays 1.
    const float tapers[3] = {1.0f / 6.0f, 0.5f, 5.0f / 6.0f};
    for (std::size_t i = 0; i < 3; ++i) {
      const float taper = fade ? tapers[i] : 1.0f;
      EXPECT_NEAR(out[i].size.x, 0.3f * taper, 1e-6f);
      EXPECT_NEAR(out[i].color.w, taper, 1e-6f);
      EXPECT_NEAR(out[i].size.w, static_cast<float>(i + 1) / 3.0f, 1e-6f);  // v at the segment's head end
      // The v extent is negative because v starts at the head end and runs back towards the tail.
      EXPECT_NEAR(out[i].basis_up.w, -1.0f / 3.0f, 1e-6f);
    }
    EXPECT_EQ(out[0].pos_rot, Vec4(0.5f, 0, -5, 0));
  }
}

TEST(VfxPack, Beams) {
  struct Case {
    const char* what;
    std::uint32_t segments;
    float scroll, time;
    sd::VfxPlaybackDoc playback;
    sd::VfxEndDoc end;
    std::size_t quads;
    float first_v;  // v at the first segment's far end
  };
  const auto loop = sd::VfxPlaybackDoc::Looping, once = sd::VfxPlaybackDoc::OneShot;
  const auto destroy = sd::VfxEndDoc::Destroy, persist = sd::VfxEndDoc::Persist;
  // v at the far end is 1 / segments plus scroll * time, so scroll 0.5 at 1 s gives 1.5. The
  // one-shot cases sit at time 2, exactly the effect's length, which already counts as finished.
  const Case cases[] = {
      {"segments 0 draws one", 0, 0.0f, 0.0f, loop, destroy, 1, 1.0f},
      {"scroll 0.5 at 1 s", 1, 0.5f, 1.0f, loop, destroy, 1, 1.5f},
      {"four segments", 4, 0.0f, 0.0f, loop, destroy, 4, 0.25f},
      {"finished one-shot destroyed", 1, 0.0f, 2.0f, once, destroy, 0, 0.0f},
      {"finished one-shot persisting", 1, 0.0f, 2.0f, once, persist, 1, 1.0f},
  };
  for (const Case& c : cases) {
    auto track = still_track({});
    track.render = sd::vfx_render_doc::Beam{};
    track.segments = c.segments;
    track.scroll = c.scroll;
    auto doc = effect_doc({track}, 2.0f, c.playback);
    doc.end = c.end;
    auto inst = vfx::VfxInstance::make(baked(doc), 1);
    inst.time = c.time;
    Mat4 local(1.0f);
    local[3] = Vec4(0, 0, -5, 1);
    std::vector<vfx::ParticleInstance> out;
    std::vector<vfx::ParticleBatch> batches;
    vfx::vfx_pack_beams(inst, local, Mat4(1.0f), vfx::DrawCamera{}, out, batches);
    ASSERT_EQ(out.size(), c.quads) << c.what;
    if (c.quads == 0) continue;
    EXPECT_NEAR(out[0].size.w, c.first_v, 1e-6f) << c.what;
    EXPECT_EQ(batches.size(), 1u);
    // Straight up from the emitter to (0, 5, 0), facing the camera across x.
    EXPECT_NEAR(out.back().pos_rot.y + out.back().basis_up.y / 2.0f, 5.0f, 1e-5f) << c.what;
    // The sign is left open: the quad may face the camera with its right side along either
    // direction of x.
    EXPECT_NEAR(std::abs(out[0].basis_right.x), 1.0f, 1e-6f) << c.what;
  }
  // An end point at the origin draws nothing.
  auto track = still_track({});
  track.render = sd::vfx_render_doc::Beam{};
  auto inst = vfx::VfxInstance::make(baked(effect_doc({track})), 1);
  inst.beam_end_override = Vec3(0.0f);
  std::vector<vfx::ParticleInstance> out;
  std::vector<vfx::ParticleBatch> batches;
  vfx::vfx_pack_beams(inst, Mat4(1.0f), Mat4(1.0f), vfx::DrawCamera{}, out, batches);
  EXPECT_TRUE(out.empty());
}

TEST(VfxPack, MeshParticles) {
  auto track = still_track({});
  track.render = sd::vfx_render_doc::Mesh{"models/rock.glb"};
  // Size 0 is raised to 0.0001 before squash applies. Squash 2 doubles x to 0.0002 and halves y to
  // 0.00005.
  track.size = sd::VfxValueDoc(0.0f);
  track.squash = sd::VfxValueDoc(2.0f);
  auto inst = vfx::VfxInstance::make(baked(effect_doc({track})), 1);
  place(inst.tracks[0], {Vec4(1, 2, 3, 0.5f)});
  Mat4 local(1.0f);
  local[3] = Vec4(10, 0, 0, 1);
  std::vector<vfx::ParticleMeshBatch> batches;
  vfx::vfx_pack_meshes(inst, local, Mat4(1.0f), batches);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].asset_path, "models/rock.glb");
  const auto& m = batches[0].instances.at(0);
  EXPECT_EQ(m.position, Vec4(11, 2, 3, 1));
  EXPECT_EQ(m.axis_x.w, 0.0f);
  EXPECT_EQ(m.axis_y.w, 0.0f);
  EXPECT_EQ(m.axis_z.w, 0.0f);
  EXPECT_FLOAT_EQ(m.axis_x.x, 0.0002f);  // the smallest size, times the squash
  EXPECT_FLOAT_EQ(m.axis_y.y, 0.00005f);
}

TEST(VfxPack, ConstantBillboardsPackAsTheirRangesDo) {
  // Every property constant takes a shorter way than a per-particle range;
  // a range from a value to itself must give the very same records.
  auto constant = still_track({});
  constant.size = sd::VfxValueDoc(0.4f);
  constant.squash = sd::VfxValueDoc(1.5f);
  constant.aspect = 2.0f;
  constant.blend = sd::VfxBlendDoc::Additive;  // kept in particle order
  constant.rotation = sd::VfxValueDoc(std::array<float, 3>{0.0f, 0.0f, 0.3f});
  constant.angular_velocity = sd::VfxValueDoc(std::array<float, 3>{0.0f, 0.0f, 2.0f});
  constant.color = sd::VfxValueDoc(std::array<float, 4>{1.0f, 0.5f, 0.25f, 0.8f});
  auto ranged = constant;
  // std::get throws if a property does not hold a plain value, so properties listed here must be
  // set as constants above.
  for (sd::VfxPropDoc* p : {&ranged.size, &ranged.squash, &ranged.rotation, &ranged.angular_velocity, &ranged.color}) {
    const auto v = std::get<sd::VfxValueDoc>(*p);
    *p = std::pair(v, v);
  }
  // Matrices are stored by column: this one is a quarter turn about z with a uniform scale of 2,
  // then a shift.
  Mat4 turned(1.0f);
  turned[0] = Vec4(0.0f, 2.0f, 0.0f, 0.0f);
  turned[1] = Vec4(-2.0f, 0.0f, 0.0f, 0.0f);
  turned[2] = Vec4(0.0f, 0.0f, 2.0f, 0.0f);
  turned[3] = Vec4(1.0f, 2.0f, 3.0f, 1.0f);
  std::vector<vfx::ParticleInstance> records[2];
  for (int k = 0; k < 2; ++k) {
    // Both passes use the same seed and the same hashes, so the records can differ just by the way
    // the properties are read.
    auto inst = vfx::VfxInstance::make(baked(effect_doc({k == 0 ? constant : ranged})), 1);
    place(inst.tracks[0], {Vec4(0, 0, -2, 0.1f), Vec4(1, -3, -7, 0.7f), Vec4(0.5f, 4, -5, 1.9f)});
    // One particle gets its own size factor, so a shortcut that shared one size across the track
    // would show.
    inst.tracks[0].factors[1].x = 3.0f;
    std::vector<vfx::ParticleBatch> batches;
    vfx::vfx_pack_billboards(inst, turned, turned, vfx::DrawCamera{}, records[k], batches);
  }
  ASSERT_EQ(records[0].size(), 3u);
  ASSERT_EQ(records[1].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Comparing bytes is stricter than comparing floats: it also tells 0 from -0.
    EXPECT_EQ(std::memcmp(&records[0][i], &records[1][i], sizeof(vfx::ParticleInstance)), 0) << "particle " << i;
  }
  // Rotation is the start angle plus spin times age: 0.3 + 2 * 0.7 = 1.7. The matrix's quarter
  // turn is not added to it.
  EXPECT_FLOAT_EQ(records[0][1].pos_rot.w, 0.3f + 2.0f * 0.7f);
  EXPECT_FLOAT_EQ(records[0][1].size.y, 0.4f * 3.0f * 2.0f / 1.5f);
}

}  // namespace draw_test
