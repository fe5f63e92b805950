// The field resources on the no-op device: the uniform block's layout, the
// atlas packing and content boxes, the globals completion, the probe, history
// and GI sizes, and the frustum test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "shader_rig.hpp"
#include "support/field_volumes.hpp"
#include "support/render_fixture.hpp"
#include "vexmora_render/draw_records.hpp"
#include "vexmora_render/raymarch.hpp"
#include "vx_wgsl/wgsl.hpp"

#include <glm/gtc/quaternion.hpp>

using namespace vexmora_render;
using render_test::TestVolume;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

// The shader's own reflection is the reference: member i of its struct has to carry the name and
// byte offset of entry i in the host table. A field that is renamed, moved or inserted on one side
// alone therefore fails at the first member it disturbs, with that member's name in the message.
TEST(RaymarchGlobalsLayout, HostLayoutIsTheShaderLayout) {
  // The module needs its host's declarations: the rig's stub supplies them.
  const std::string text = render_test::field_host_wgsl() + std::string(field_wgsl()) +
                           "@fragment fn fs() -> @location(0) vec4<f32> { return G.params; }\n";
  auto compiled = vx_wgsl::compile(text);
  ASSERT_TRUE(compiled) << compiled.error().message;
  const vx_wgsl::BindingInfo* b = compiled->reflection.binding(2, 0);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->type->strct, nullptr);
  EXPECT_EQ(b->type->strct->name, "Globals");
  EXPECT_EQ(b->type->strct->size, sizeof(RaymarchGlobals));
  // The line above proves that the two sides agree, but both could still change together. The
  // literal pins the size itself, so a change made alike in C++ and WGSL has to be acknowledged
  // here and in the buffer size test further down.
  EXPECT_EQ(sizeof(RaymarchGlobals), 10624u);
// The macro turns the field's name into a string, so the C++ spelling must be the WGSL spelling.
// The table has to follow the shader's declaration order, because the loop below pairs entries by
// index and does not search by name.
#define LANE(name) {#name, offsetof(RaymarchGlobals, name)}
  const std::pair<const char*, std::size_t> host[] = {
      LANE(view_proj), LANE(inv_view_proj), LANE(light_dir), LANE(light_color), LANE(ambient), LANE(bg),
      LANE(center), LANE(params), LANE(vol_center), LANE(vol_half), LANE(vol_atlas), LANE(vol_dims),
      LANE(terrain_tint), LANE(terrain_emissive), LANE(terrain_specular), LANE(terrain_params), LANE(terrain_rim),
      LANE(blobs), LANE(point_count), LANE(point_pos), LANE(point_color), LANE(blob_tint), LANE(blob_emissive),
      LANE(blob_specular), LANE(blob_params), LANE(blob_rim), LANE(sky_params), LANE(sky_tint), LANE(sky_rot0),
      LANE(sky_rot1), LANE(sky_rot2), LANE(ao_params), LANE(shadow_params), LANE(shadow_tint), LANE(shadow_extra),
      LANE(prox_count), LANE(prox_a), LANE(prox_b), LANE(prox_rot), LANE(fog_color), LANE(fog_params),
      LANE(vol_tight_c), LANE(vol_tight_h), LANE(shape_meta), LANE(shape_pos), LANE(shape_rot), LANE(shape_aux),
      LANE(shape_uniforms), LANE(shape_tint), LANE(shape_emissive), LANE(shape_specular), LANE(shape_params),
      LANE(shape_rim), LANE(sky_meta), LANE(sky_uniforms), LANE(atmo_meta), LANE(atmo_color), LANE(atmo_body),
      LANE(atmo_params), LANE(star_meta), LANE(star_pos), LANE(star_color), LANE(vol_fog_a), LANE(vol_fog_b),
      LANE(gi_meta), LANE(gi_dims), LANE(gi_center), LANE(gi_half), LANE(vol_fog_c), LANE(point_shape),
      LANE(point_rot), LANE(contact), LANE(ssr_prev_vp), LANE(ssr), LANE(point_steps), LANE(probe_meta),
      LANE(probe_pos), LANE(probe_half), LANE(point_cone), LANE(fog_extra), LANE(terrain_scale)};
#undef LANE
  const auto& members = b->type->strct->members;
  // This has to be an ASSERT: the loop runs to members.size() and indexes host with the same i, so
  // a longer shader struct would read past the table.
  ASSERT_EQ(members.size(), std::size(host));
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].name, host[i].first);
    EXPECT_EQ(members[i].offset, host[i].second) << host[i].first;
  }
  // A few fixed points of the table.
  EXPECT_EQ(offsetof(RaymarchGlobals, vol_center), 224u);
  // Offsets are sums of the members before them. For vol_center above, two matrices of 64 bytes
  // and six vectors of 16 give 128 + 96 = 224. These literals show where a shift began when
  // several members move at once.
  EXPECT_EQ(offsetof(RaymarchGlobals, vol_tight_c), 6144u);
  EXPECT_EQ(offsetof(RaymarchGlobals, gi_meta), 9376u);
  EXPECT_EQ(offsetof(RaymarchGlobals, ssr_prev_vp), 9984u);
  EXPECT_EQ(offsetof(RaymarchGlobals, terrain_scale), 10496u);
  // Four vectors of three 4-byte components: 4 x 12 = 48, so there is no padding between them.
  EXPECT_EQ(sizeof(AtlasEntry), 48u);
}

// The cases cover both ends of the half range. 65504 is the largest finite half, so 70000 becomes
// infinity. 1e-5 lies below the smallest normal half, about 6.1e-5, and becomes a zero that keeps
// its sign. Just above 1 the halves are 1/1024 apart, so 1/1536 is two thirds of a step: rounding
// would give 0x3C01, truncation stays at 0x3C00. NaN turns into positive infinity, which reads as
// far from any surface.
TEST(AtlasDistances, ConvertByTruncationWithoutSubnormals) {
  const std::pair<float, std::uint16_t> cases[] = {
      {1e9f, 0x7C00},   {70000.0f, 0x7C00}, {1e-5f, 0x0000},  {-3.0f, 0xC200},
      {-1e-5f, 0x8000}, {1.0f, 0x3C00},     {65504.0f, 0x7BFF}, {-1e9f, 0xFC00},
      {0.5f, 0x3800},   {1.0f + 1.0f / 1536.0f, 0x3C00},  // between two halves: truncated, not rounded
      {std::numeric_limits<float>::quiet_NaN(), 0x7C00},
  };
  // The comparison is on bit patterns, not on floats, so negative zero (0x8000) is told apart from
  // zero.
  for (const auto& [value, half] : cases) EXPECT_EQ(distance_to_half(value), half) << value;
}

TEST(ContentBox, FindsSurfaceWithAOneVoxelMargin) {
  TestVolume v({8, 8, 8}, Vec3(4.0f));  // one world unit per voxel: threshold 2
  // With no voxel at or below the threshold there is no box at all, which callers must tell apart
  // from a box of zero size.
  EXPECT_FALSE(volume_content_box(v.view(), {0, 0, 0}, v.dims));
  // The box runs from one voxel before the surface voxel to one past its far side, with an
  // exclusive end. Voxel 0 would give -1 to 2, and the start is clamped to 0.
  v.set(0, 0, 0, 0.0f);
  auto box = volume_content_box(v.view(), {0, 0, 0}, v.dims);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->first, Vec3(0.0f));  // not -1
  EXPECT_EQ(box->second, Vec3(2.0f));
  // Voxel (5, 3, 7) alone gives (4, 2, 6) to (7, 5, 9). Joined with the first surface the start
  // stays at 0, and the z end of 9 is cut to the grid's 8.
  v.set(5, 3, 7, 2.0f);  // exactly at the threshold counts
  box = volume_content_box(v.view(), {0, 0, 0}, v.dims);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->first, Vec3(0.0f));
  EXPECT_EQ(box->second, Vec3(7.0f, 5.0f, 8.0f));  // kept inside the grid
  // The search region starts at (4, 1, 4) and so leaves out voxel (0, 0, 0). What remains is the
  // start of the second surface's box, still counted from the grid's origin and not from the
  // region's.
  box = volume_content_box(v.view(), {4, 1, 4}, v.dims);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->first, Vec3(4.0f, 2.0f, 6.0f));
  // An incomplete volume has no box (its arrays are never read past).
  BakedVolumeView short_view = v.view();
  short_view.distances = short_view.distances.first(10);
  // The dims still promise 8 x 8 x 8 = 512 distances while the view holds 10, so the lengths have
  // to be checked before the search begins.
  EXPECT_FALSE(volume_content_box(short_view, {0, 0, 0}, v.dims));
}

namespace {
struct Field : render_test::GpuTest {
  void SetUp() override {
    GpuTest::SetUp();
    // A skip raised in the base SetUp returns from that function alone, so without this check the
    // raymarcher would be created on a device that may not be there.
    if (IsSkipped()) return;
    raymarcher = create_raymarcher(gpu);
  }
  // Returns how many volumes from the front of the list were packed, which can be fewer than were
  // given. The tests compare this count before they read atlas_entries.
  std::uint32_t sync(const std::vector<TestVolume*>& volumes) {
    std::vector<BakedVolumeView> views;
    for (TestVolume* v : volumes) views.push_back(v->view());
    return sync_field_volumes(raymarcher, gpu, views);
  }
  Raymarcher raymarcher;
};
}  // namespace

// The atlas is as wide and as high as its largest volume and as deep as all of them together. Here
// that is max(64, 16) = 64, max(32, 128) = 128 and 64 + 16 = 80, and the second volume starts
// where the first one's 64 slices end.
TEST_F(Field, PackingStacksVolumesAlongZ) {
  EXPECT_EQ(raymarcher.distance_atlas.size(), (vx_gpu::Extent3d{1, 1, 1}));
  EXPECT_EQ(sync({}), 0u);
  EXPECT_EQ(raymarcher.distance_atlas.size(), (vx_gpu::Extent3d{1, 1, 1}));
  EXPECT_TRUE(raymarcher.atlas_entries.empty());

  TestVolume a({64, 32, 64}, Vec3(1.0f)), b({16, 128, 16}, Vec3(1.0f));
  EXPECT_EQ(sync({&a, &b}), 2u);
  EXPECT_EQ(raymarcher.distance_atlas.size(), (vx_gpu::Extent3d{64, 128, 80}));
  EXPECT_EQ(raymarcher.color_atlas.size(), (vx_gpu::Extent3d{64, 128, 80}));
  ASSERT_EQ(raymarcher.atlas_entries.size(), 2u);
  EXPECT_EQ(raymarcher.atlas_entries[0].origin, (UVec3{0, 0, 0}));
  EXPECT_EQ(raymarcher.atlas_entries[1].origin, (UVec3{0, 0, 64}));
  EXPECT_EQ(raymarcher.atlas_entries[1].dims, (UVec3{16, 128, 16}));
  // Surfaceless: the degenerate box at the centre.
  EXPECT_EQ(raymarcher.atlas_entries[1].content_min, Vec3(8.0f, 64.0f, 8.0f));
  // The box is counted in the volume's own voxels, not in the atlas's: its z is 16 / 2 = 8,
  // although the volume starts at slice 64.
  EXPECT_EQ(raymarcher.atlas_entries[1].content_max, Vec3(8.0f, 64.0f, 8.0f));
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(Field, PackingStopsAtTheFirstVolumeThatDoesNotFit) {
  const std::uint32_t limit = gpu.device.limits().max_texture_dimension_3d;
  // For an even limit the first two depths add up to limit + 1, one slice too many. Packing ends
  // there instead of skipping ahead, so entry k remains the k-th volume of the list, and slots
  // that name entries by index stay right.
  TestVolume first({4, 4, limit / 2}, Vec3(1.0f)), second({4, 4, limit / 2 + 1}, Vec3(1.0f)), third({4, 4, 2}, Vec3(1.0f));
  EXPECT_EQ(sync({&first, &second, &third}), 1u);  // the third would have fitted
  EXPECT_EQ(raymarcher.atlas_entries.size(), 1u);

  TestVolume complete({2, 2, 2}, Vec3(1.0f)), incomplete({2, 2, 2}, Vec3(1.0f));
  // 2 x 2 x 2 needs 8 distances. An incomplete volume ends the packing just as an oversized one
  // does, so the complete volume behind it is left out as well.
  incomplete.distances.resize(7);
  EXPECT_EQ(sync({&complete, &incomplete, &third}), 1u);

  // Each volume is one slice deep, so the 70 are held back by the cap of 64 entries and not by the
  // texture's depth.
  std::vector<TestVolume> many(70, TestVolume({1, 1, 1}, Vec3(1.0f)));
  std::vector<TestVolume*> all;
  for (auto& v : many) all.push_back(&v);
  EXPECT_EQ(sync(all), 64u);
  EXPECT_EQ(raymarcher.distance_atlas.size(), (vx_gpu::Extent3d{1, 1, 64}));
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(Field, ResyncingOneVolumeOfEqualDimsKeepsTheTextures) {
  TestVolume v({8, 4, 2}, Vec3(4.0f, 2.0f, 1.0f));
  ASSERT_EQ(sync({&v}), 1u);
  const vx_gpu::Texture distance = raymarcher.distance_atlas;
  // The bind group refers to the textures, so the two have to be kept or replaced together: a
  // group left over from an older pair would go on sampling the old atlas.
  const auto group = raymarcher.field_group.impl;
  v.set(3, 1, 1, -1.0f);
  ASSERT_EQ(sync({&v}), 1u);
  EXPECT_EQ(raymarcher.distance_atlas, distance);
  EXPECT_EQ(raymarcher.field_group.impl, group);
  // Keeping the textures does not keep the box. The new surface at voxel (3, 1, 1) moves the start
  // to (2, 0, 0), one voxel before it on every axis.
  EXPECT_EQ(raymarcher.atlas_entries[0].content_min, Vec3(2.0f, 0.0f, 0.0f));  // recomputed
  TestVolume other({8, 4, 3}, Vec3(1.0f));
  ASSERT_EQ(sync({&other}), 1u);
  EXPECT_FALSE(raymarcher.distance_atlas == distance);
  EXPECT_NE(raymarcher.field_group.impl, group);
}

TEST_F(Field, ResyncingTheSameLayoutKeepsTheTextures) {
  TestVolume a({8, 4, 2}, Vec3(1.0f)), b({4, 6, 3}, Vec3(1.0f)), c({2, 2, 2}, Vec3(1.0f));
  ASSERT_EQ(sync({&a, &b}), 2u);
  const vx_gpu::Texture distance = raymarcher.distance_atlas;
  const auto group = raymarcher.field_group.impl;
  b.set(1, 2, 1, -1.0f);
  ASSERT_EQ(sync({&a, &b}), 2u);  // the same dims in the same order
  EXPECT_EQ(raymarcher.distance_atlas, distance);
  EXPECT_EQ(raymarcher.field_group.impl, group);
  EXPECT_EQ(raymarcher.atlas_entries[1].origin, (UVec3{0, 0, 2}));
  EXPECT_EQ(raymarcher.atlas_entries[1].content_min, Vec3(0.0f, 1.0f, 0.0f));  // recomputed
  // Another order, one volume more or fewer: a new pair.
  for (const std::vector<TestVolume*>& list : std::vector<std::vector<TestVolume*>>{{&b, &a}, {&a, &b, &c}, {&a}}) {
    // Taken anew on each turn, since every list is compared with the layout just before it.
    // Swapping the two volumes leaves the atlas at 8 x 6 x 5 but moves the origins (b starts at
    // slice 2 in one order, a at slice 3 in the other), so the total size alone cannot decide
    // whether the textures may stay.
    const vx_gpu::Texture before = raymarcher.distance_atlas;
    ASSERT_EQ(sync(list), list.size());
    EXPECT_FALSE(raymarcher.distance_atlas == before) << list.size();
  }
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(Field, PackedBoxesAreTheContentBoxesOfTheWholeGrid) {
  // Rows long enough to be converted in runs of lanes, with surface in the
  // runs and in the ends that do not fill one; one volume's slices are
  // larger than the block packing converts at a time.
  TestVolume wide({300, 220, 2}, Vec3(150.0f, 110.0f, 1.0f)), tall({64, 64, 20}, Vec3(32.0f, 32.0f, 10.0f)),
      tail({21, 1, 1}, Vec3(10.5f, 0.5f, 0.5f)), air({40, 3, 3}, Vec3(1.0f));
  wide.set(1, 3, 0, 0.0f);
  wide.set(299, 7, 1, -5.0f);
  wide.set(150, 219, 1, std::numeric_limits<float>::quiet_NaN());  // not a surface
  wide.set(150, 218, 1, 2.0f);  // exactly at the threshold
  tall.set(17, 5, 3, 0.0f);
  tall.set(40, 63, 19, 0.0f);
  tail.set(18, 0, 0, 0.0f);
  ASSERT_EQ(sync({&wide, &tall, &tail, &air}), 4u);
  // Each box is the surface voxels' range widened by one and cut to the grid. For the second
  // volume, voxels (17, 5, 3) and (40, 63, 19) give a start of (16, 4, 2) and an end of (42, 65,
  // 21), cut to (42, 64, 20). The last volume has no surface and collapses to its centre, which
  // falls on half voxels where a dimension is odd.
  const std::vector<std::pair<Vec3, Vec3>> want{{Vec3(0, 2, 0), Vec3(300, 220, 2)},
                                                {Vec3(16, 4, 2), Vec3(42, 64, 20)},
                                                {Vec3(17, 0, 0), Vec3(20, 1, 1)},
                                                {Vec3(20, 1.5f, 1.5f), Vec3(20, 1.5f, 1.5f)}};
  const TestVolume* volumes[] = {&wide, &tall, &tail, &air};
  for (std::size_t k = 0; k < want.size(); ++k) {
    const AtlasEntry& e = raymarcher.atlas_entries[k];
    EXPECT_EQ(e.content_min, want[k].first) << k;
    EXPECT_EQ(e.content_max, want[k].second) << k;
    const auto box = volume_content_box(volumes[k]->view(), {0, 0, 0}, volumes[k]->dims);
    // The search gives nothing for the volume of air, while its packed entry holds the collapsed
    // box, so there is no pair to compare.
    if (box) {
      EXPECT_EQ(*box, std::pair(e.content_min, e.content_max)) << k;
    }
  }
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(Field, RegionUpdatesOnlyWidenTheBox) {
  TestVolume v({8, 8, 8}, Vec3(4.0f));
  v.set(0, 0, 0, 0.0f);
  ASSERT_EQ(sync({&v}), 1u);
  // Held by reference so that each check reads the live entry. A further sync could replace the
  // entries and leave it dangling; the region uploads below change the entry in place.
  const AtlasEntry& e = raymarcher.atlas_entries[0];
  ASSERT_EQ(e.content_max, Vec3(2.0f));
  v.set(0, 0, 0, 10.0f);  // the old surface is gone, a new one appears
  v.set(5, 5, 5, 0.0f);
  const auto unchanged = [&] { return e.content_min == Vec3(0.0f) && e.content_max == Vec3(2.0f); };
  // One bad axis is enough to drop the whole update: x runs from 6 down to 2, while y and z are
  // valid ranges.
  upload_volume_atlas(raymarcher, gpu, 0, v.view(), {6, 0, 0}, {2, 8, 8});  // end below start
  EXPECT_TRUE(unchanged());
  upload_volume_atlas(raymarcher, gpu, 0, v.view(), {9, 0, 0}, {12, 8, 8});  // start past dims
  EXPECT_TRUE(unchanged());
  upload_volume_atlas(raymarcher, gpu, 1, v.view(), {0, 0, 0}, {8, 8, 8});  // no such entry
  EXPECT_TRUE(unchanged());
  TestVolume resized({8, 8, 7}, Vec3(4.0f));
  resized.set(5, 5, 5, 0.0f);
  upload_volume_atlas(raymarcher, gpu, 0, resized.view(), {0, 0, 0}, {8, 8, 8});  // other dims
  EXPECT_TRUE(unchanged());
  // The end is cut from 100 to 8. The surface at (5, 5, 5) gives the box 4 to 7, and its union
  // with the old 0 to 2 is 0 to 7.
  upload_volume_atlas(raymarcher, gpu, 0, v.view(), {4, 4, 4}, {100, 100, 100});  // clamped to the grid
  EXPECT_EQ(e.content_min, Vec3(0.0f));
  EXPECT_EQ(e.content_max, Vec3(7.0f));
  // This region holds the voxel whose surface was removed, yet the box does not shrink. A region
  // sees part of the grid and cannot tell whether surface remains elsewhere; a full sync computes
  // the box afresh.
  upload_volume_atlas(raymarcher, gpu, 0, v.view(), {0, 0, 0}, {3, 3, 3});  // no surface there now
  EXPECT_EQ(e.content_max, Vec3(7.0f));
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(Field, GlobalsTakeTheirPlacementFromTheEntries) {
  TestVolume a({8, 8, 8}, Vec3(4.0f)), b({4, 2, 6}, Vec3(1.0f));
  a.set(0, 0, 0, 0.0f);
  ASSERT_EQ(sync({&a, &b}), 2u);

  RaymarchGlobals g;
  for (auto& c : g.vol_center) c.w = 1.0f;
  g.vol_center[0] = Vec4(10.0f, 0.0f, 0.0f, 1.0f);
  g.vol_half[0] = Vec4(4.0f, 4.0f, 4.0f, 0.3f);
  // The w lane holds the entry's index plus one, and zero means the entry with the slot's own
  // number. Slots 0 and 1 thus take entries 0 and 1, while slot 6 and those after it ask for
  // entries that two volumes do not provide and become absent.
  g.vol_atlas[2].w = 2.0f;  // entry 1
  g.vol_atlas[3].w = 3.0f;  // entry 2 of two: absent
  g.vol_atlas[4].w = 0.75f;  // rounds down to entry -1: absent
  g.vol_atlas[5].w = std::numeric_limits<float>::quiet_NaN();
  const RaymarchGlobals before = g;
  complete_raymarch_globals(raymarcher.atlas_entries, g);
  EXPECT_EQ(g.vol_atlas[0], Vec4(0, 0, 0, 0));
  EXPECT_EQ(g.vol_dims[0], Vec4(8, 8, 8, 0));
  // The slot spans 8 units over 8 voxels, so voxels 0 to 2 cover x from 6 to 8: centre 7, half
  // extent 1. On y and z the same voxels cover -4 to -2, hence -3.
  EXPECT_EQ(Vec3(g.vol_tight_c[0]), Vec3(7.0f, -3.0f, -3.0f));  // voxels 0..2 of a box from 6 to 14
  EXPECT_EQ(Vec3(g.vol_tight_h[0]), Vec3(1.0f));
  EXPECT_EQ(g.vol_atlas[1], Vec4(0, 0, 8, 0));
  EXPECT_EQ(g.vol_atlas[2], Vec4(0, 0, 8, 2));
  EXPECT_EQ(g.vol_dims[2], Vec4(4, 2, 6, 0));
  EXPECT_EQ(g.vol_center[2].w, 1.0f);
  for (int slot : {3, 4, 5, 6, 31}) EXPECT_EQ(g.vol_center[slot].w, 0.0f) << slot;
  // One past the highest slot still present, not the number of present slots. Slot 2 is the last
  // here, which gives 3; in the sparse block below, slot 5 gives 6 although only two slots are
  // filled.
  EXPECT_EQ(g.params.w, 3.0f);

  // Slots 0 and 5 present, the rest absent.
  RaymarchGlobals sparse;
  sparse.vol_center[0].w = 1.0f;
  sparse.vol_center[5].w = 2.0f;
  sparse.vol_atlas[5].w = 1.0f;  // entry 0
  complete_raymarch_globals(raymarcher.atlas_entries, sparse);
  EXPECT_EQ(sparse.params.w, 6.0f);

  // The upload completes a copy: the caller's block stays as it was.
  upload_raymarch_globals(raymarcher, gpu, before);
  RaymarchGlobals again = before;
  EXPECT_EQ(std::memcmp(&again, &before, sizeof before), 0);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST(VolumeTurn, RidesInTheSpareLanesAndTheBoundsStayWorldBoxes) {
  using vexmora_core::math::Quat;
  const Quat upright = glm::angleAxis(1.5707964f, Vec3(0.0f, 0.0f, 1.0f));  // its x to the world's y
  struct Case {
    const char* what;
    Quat given, read;
  };
  for (const Case& c : {Case{"a unit turn", upright, upright}, Case{"its negation turns alike", -upright, upright},
                        Case{"not of unit length", upright * 3.0f, upright},
                        Case{"zero is none", Quat(0.0f, 0.0f, 0.0f, 0.0f), Quat{}},
                        Case{"NaN is none", Quat(std::nanf(""), 0.0f, 0.0f, 1.0f), Quat{}}}) {
    RaymarchGlobals g;
    set_volume_turn(g, 3, c.given);
    const Quat got = volume_turn(g, 3);
    // Compared lane by lane, so the sign counts: a quaternion and its negation are the same
    // rotation, and both have to read back in the one form. Zero and NaN cannot be scaled to unit
    // length and read as no turn.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.read[k], 1e-6f) << c.what << ", lane " << k;
    EXPECT_EQ(volume_turn(g, 2), Quat{}) << c.what << ": the other slots keep none";
  }
  // No turn leaves the lanes zero: such a slot is exactly an unturned one.
  const RaymarchGlobals zero{};
  RaymarchGlobals none;
  set_volume_turn(none, 0, Quat{});
  EXPECT_EQ(std::memcmp(&none, &zero, sizeof none), 0);

  // A bar 8 x 2 x 2 whose surface fills its upper x half, standing upright at
  // (10, 0, 0): its bounds are the world box around the turned content.
  const AtlasEntry entry{{0, 0, 0}, {8, 2, 2}, Vec3(4.0f, 0.0f, 0.0f), Vec3(8.0f, 2.0f, 2.0f)};
  RaymarchGlobals g;
  g.vol_center[0] = Vec4(10.0f, 0.0f, 0.0f, 2.0f);
  g.vol_half[0] = Vec4(4.0f, 1.0f, 1.0f, 0.0f);
  // The slot stores the turn from the world into the bake's own frame, so a model standing at a
  // rotation passes in the conjugate of it.
  set_volume_turn(g, 0, glm::conjugate(upright));
  const Quat before = volume_turn(g, 0);
  complete_raymarch_globals(std::span<const AtlasEntry>(&entry, 1), g);
  // Voxels 4 to 8 along x are the local range 0 to 4: centre (2, 0, 0), half extent (2, 1, 1). The
  // quarter turn takes x to y, giving centre (0, 2, 0) and half extent (1, 2, 1), and the slot's
  // position adds 10 on x.
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(g.vol_tight_c[0][a], Vec3(10.0f, 2.0f, 0.0f)[a], 1e-5f) << a;
    EXPECT_NEAR(g.vol_tight_h[0][a], Vec3(1.0f, 2.0f, 1.0f)[a], 1e-5f) << a;
  }
  EXPECT_EQ(Vec3(g.vol_dims[0]), Vec3(8.0f, 2.0f, 2.0f));
  EXPECT_EQ(volume_turn(g, 0), before) << "the completion keeps the turn";
}

TEST_F(Field, AnEmptyAtlasUploadsEverySlotAsAbsent) {
  RaymarchGlobals g;
  for (auto& c : g.vol_center) c.w = 1.0f;
  complete_raymarch_globals(raymarcher.atlas_entries, g);
  for (const auto& c : g.vol_center) EXPECT_EQ(c.w, 0.0f);
  EXPECT_EQ(g.params.w, 0.0f);
}

TEST_F(Field, StandInsAndSharedTextures) {
  EXPECT_TRUE(raymarcher.raymarch_group);
  EXPECT_TRUE(raymarcher.field_group);
  EXPECT_EQ(raymarcher.globals.size(), 10624u);
  EXPECT_EQ(raymarcher.prime_fallback.format(), vx_gpu::TextureFormat::R32Float);
  EXPECT_EQ(raymarcher.terrain_palette.size(), (vx_gpu::Extent3d{1, 1, 2})) << "a stand-in until asked for";
  // This replaces the palette texture, and the bind group is checked again afterwards because it
  // has to exist for the new texture too.
  ensure_terrain_palette(raymarcher, gpu);
  EXPECT_EQ(raymarcher.terrain_palette.size(), (vx_gpu::Extent3d{256, 256, 32}));
  EXPECT_TRUE(raymarcher.raymarch_group);
  EXPECT_EQ(raymarcher.skybox.size(), (vx_gpu::Extent3d{1, 1, 1}));
  std::vector<std::uint8_t> none;
  EXPECT_EQ(create_skybox_texture(gpu, Rgba8Image{0, 0, none}).size(), (vx_gpu::Extent3d{1, 1, 1}));
  // A 4 x 4 image needs 64 bytes. Ten are too few, so the result is the 1 x 1 texture that an
  // empty image gets as well.
  std::vector<std::uint8_t> short_pixels(10);
  EXPECT_EQ(create_skybox_texture(gpu, Rgba8Image{4, 4, short_pixels}).size(), (vx_gpu::Extent3d{1, 1, 1}));
  std::vector<std::uint8_t> px(8 * 2 * 4);
  EXPECT_EQ(create_skybox_texture(gpu, Rgba8Image{8, 2, px}).size(), (vx_gpu::Extent3d{8, 2, 1}));
  EXPECT_EQ(raymarcher.env_map.texture.size(), (vx_gpu::Extent3d{256, 128, 1}));
  // Halving 256 down to 1 makes 9 levels, and filling them takes 8 steps, one group for each level
  // after the first.
  EXPECT_EQ(raymarcher.env_map.texture.mip_level_count(), 9u);
  EXPECT_EQ(raymarcher.env_map.down_groups.size(), 8u);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(Field, ProbeSetSizesFollowTheQuality) {
  // The width is 256 doubled once per quality step and held at step 3, so quality 7 gives the same
  // 2048 as quality 3. The level count is log2 of the width plus one.
  const std::tuple<std::uint8_t, std::uint32_t, std::uint32_t> cases[] = {{0, 256, 9}, {1, 512, 10}, {3, 2048, 12}, {7, 2048, 12}};
  for (const auto& [q, w, m] : cases) {
    const ReflectionProbes p = create_reflection_probes(gpu, q);
    EXPECT_EQ(p.texture.size(), (vx_gpu::Extent3d{w, w / 2, 4})) << int(q);
    EXPECT_EQ(p.texture.mip_level_count(), m);
    EXPECT_EQ(p.faces.size(), (vx_gpu::Extent3d{w / 2, w / 2, 6}));
    ASSERT_EQ(p.level_views.size(), 4u);
    EXPECT_EQ(p.level_views[3].size(), m);
    EXPECT_EQ(p.down_groups[3].size(), m - 1);
  }
  const EmptyReflectionProbes empty = empty_reflection_probes(gpu);
  EXPECT_EQ(empty.texture.size(), (vx_gpu::Extent3d{1, 1, 1}));
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(Field, SceneHistorySizes) {
  SceneHistory h = create_scene_history(gpu, 1920, 1080, vx_gpu::TextureFormat::Rgba16Float);
  EXPECT_EQ(h.texture.size(), (vx_gpu::Extent3d{960, 540, 1}));
  EXPECT_EQ(h.texture.mip_level_count(), 10u);
  EXPECT_EQ(h.levels.size(), 10u);
  EXPECT_EQ(h.down_groups.size(), 9u);
  EXPECT_FALSE(h.previous);
  const auto texture = h.texture;
  EXPECT_FALSE(h.ensure_scene_history(gpu, 1920, 1080, vx_gpu::TextureFormat::Rgba16Float));
  // The history is half the picture's size, rounded down: 1921 and 1081 still give 960 x 540, so
  // nothing is rebuilt and the kept picture survives.
  EXPECT_FALSE(h.ensure_scene_history(gpu, 1921, 1081, vx_gpu::TextureFormat::Rgba16Float));
  EXPECT_EQ(h.texture, texture);
  // Set by hand to show that a rebuild clears it: the new texture does not hold the picture that
  // this state describes.
  h.previous = PreviousPicture{};
  EXPECT_TRUE(h.ensure_scene_history(gpu, 1920, 1080, vx_gpu::TextureFormat::Rgba8Unorm));
  EXPECT_FALSE(h.previous);
  EXPECT_TRUE(h.ensure_scene_history(gpu, 0, 0, vx_gpu::TextureFormat::Rgba8Unorm));
  EXPECT_EQ(h.texture.size(), (vx_gpu::Extent3d{1, 1, 1}));
  EXPECT_EQ(h.levels.size(), 1u);
  EXPECT_TRUE(h.down_groups.empty());
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(Field, GiProbeTextureAndLanes) {
  const GiProbeTexture placeholder = create_gi_probe_texture(gpu);
  EXPECT_EQ(placeholder.texture.size(), (vx_gpu::Extent3d{4, 1, 1}));
  RaymarchGlobals g;
  g.gi_meta = Vec4(1.0f);
  // The centre is stored relative to the position given here: the placeholder's 0 minus 5 is -5,
  // and the grid below gets 10 - 4 = 6 on y.
  copy_gi_probe_lanes(placeholder, {5.0, 0.0, 0.0}, g);
  EXPECT_EQ(g.gi_meta.x, 0.0f);  // GI off: the flat ambient stays
  EXPECT_EQ(g.gi_dims, Vec4(1, 1, 1, 0));
  EXPECT_EQ(g.gi_half, Vec4(1, 1, 1, 0));
  EXPECT_EQ(g.gi_center, Vec4(-5, 0, 0, 0));

  // Each probe takes four texels side by side along x, so 3 x 2 x 5 probes need 120 texels and a
  // texture 12 wide.
  std::vector<Vec4> texels(4 * 3 * 2 * 5, Vec4(0.5f));
  const GiProbeTexture grid = upload_gi_probes(gpu, {3, 2, 5}, Vec3(1, 2, 3), texels, Vec3(0, 10, 0), true, 0.25f);
  EXPECT_EQ(grid.texture.size(), (vx_gpu::Extent3d{12, 2, 5}));
  copy_gi_probe_lanes(grid, {0.0, 4.0, 0.0}, g);
  // A spacing is the full extent over the gaps between probes: 2 / 2 = 1, 4 / 1 = 4 and 6 / 4 =
  // 1.5.
  EXPECT_EQ(g.gi_meta, Vec4(1.0f, 1.0f, 0.25f, 1.0f));  // spacings 1, 4 and 1.5
  EXPECT_EQ(g.gi_dims, Vec4(3, 2, 5, 0));
  EXPECT_EQ(g.gi_center, Vec4(0, 6, 0, 0));
  EXPECT_EQ(upload_gi_probes(gpu, {0, 0, 0}, Vec3(1), {}, Vec3(0), false, 0).texture.size(), (vx_gpu::Extent3d{1, 1, 1}));
  EXPECT_EQ(upload_gi_probes(gpu, {2, 2, 2}, Vec3(1), {}, Vec3(0), false, 0).texture.size(), (vx_gpu::Extent3d{8, 2, 2}));
  // The NaN axis is passed over and the zero extent is raised to the floor of 0.0001, so the
  // smallest spacing never reaches zero. In the next line the y axis decides: 8 / 8 = 1 against 10
  // on z.
  EXPECT_EQ(gi_min_spacing({2, 2, 2}, Vec3(std::nanf(""), 3.0f, 0.0f)), 0.0001f);
  EXPECT_EQ(gi_min_spacing({1, 9, 2}, Vec3(std::nanf(""), 4.0f, 5.0f)), 1.0f);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST(Frustum, SphereMustReachInsideEveryPlane) {
  Frustum f;
  // The first normal has length 2 on purpose. At x = -1 the raw plane value is -2, which a radius
  // of 1.01 would not outweigh; divided by the normal's length it is -1, and the sphere reaches
  // inside.
  f.planes = {Vec4(2, 0, 0, 0), Vec4(-1, 0, 0, 100), Vec4(0, 1, 0, 100),
              Vec4(0, -1, 0, 100), Vec4(0, 0, 1, 100), Vec4(0, 0, -1, 100)};
  EXPECT_TRUE(sphere_in_frustum(cull_frustum(f), Vec3(5, 0, 0), 1.0f));
  EXPECT_FALSE(sphere_in_frustum(cull_frustum(f), Vec3(-1, 0, 0), 1.0f));  // touching from outside: outside
  EXPECT_TRUE(sphere_in_frustum(cull_frustum(f), Vec3(-1, 0, 0), 1.01f));
  EXPECT_FALSE(sphere_in_frustum(cull_frustum(f), Vec3(50, 0, 102), 1.0f));
  // Comparisons with NaN are false, so the test has to ask whether the sphere is inside. Asking
  // whether it is outside would let a NaN centre through.
  EXPECT_FALSE(sphere_in_frustum(cull_frustum(f), Vec3(std::nanf(""), 0, 0), 1.0f));
}
