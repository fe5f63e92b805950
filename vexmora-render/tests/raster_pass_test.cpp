// The raster's pipelines, draw batching and passes. Batching, buffer growth,
// the prepass cache and the field rebuild run on the no-op device; the
// pictures run on Mesa's software renderer, each building the pipelines once
// (shader compiles take seconds there) and drawing all of its cases with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <glm/gtc/matrix_transform.hpp>
#include <string>
#include <vector>

#include "support/render_fixture.hpp"
#include "vexmora_render/mesh.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/raymarch.hpp"
#include "vexmora_render/ssr.hpp"
#include "vx_wgsl/glsl.hpp"
#include "vx_wgsl/wgsl.hpp"

using namespace vexmora_render;
using namespace vx_gpu;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

namespace {

// The offset lands in the fourth column, so the tests read an instance's position back from `m3`:
// `translate({3, 0, 0})` gives `m3.x` of 3.
Mat4 translate(Vec3 t) { return glm::translate(Mat4(1.0f), t); }

// A square view from `eye` toward the world origin, camera-relative.
Mat4 view_toward_origin(Vec3 eye, float fov_degrees, float far) {
  // The eye sits at the origin and looks along `-eye`, so world positions have to be drawn with
  // `eye` already subtracted, as the prepass scenes do with `translate(position - eye)`. An `eye`
  // straight above or below the origin would make the view direction parallel to the up vector,
  // and `lookAt` has no answer for that.
  return glm::perspective(glm::radians(fov_degrees), 1.0f, 0.1f, far) *
         glm::lookAt(Vec3(0.0f), -eye, Vec3(0, 1, 0));
}

// Builds an instance with no rotation and unit scale, so what differs between two of them is what
// the arguments say. The default `extras` of 0 is the entry a new store already holds, and
// position zero with the same arguments gives bit-identical instances, which matters where opaque
// copies are folded into one.
RasterInstance instance_at(Vec3 position, float opacity, std::uint32_t extras = 0, std::int8_t terrain = 0,
                           Vec3 tint = Vec3(1.0f), bool unlit = false) {
  InstanceParams p;
  p.opacity = opacity;
  p.extras_index = extras;
  p.terrain_splat = terrain;
  p.tint = tint;
  p.unlit = unlit;
  return make_raster_instance(translate(position), p);
}

// Each test gets a fresh `Raster`, so interned extras, the prepass cache and buffer capacities
// start from their initial values and one test's counts cannot shift another's. The expected store
// sizes and capacities below depend on that.
struct RasterPassBatching : render_test::GpuTest {
  void SetUp() override {
    GpuTest::SetUp();
    // A skip raised in the base `SetUp` only returns from that function, so it has to be asked for
    // here before `gpu` is used to create pipelines.
    if (IsSkipped()) return;
    raster = create_raster_pipelines(gpu);
  }
  // Device errors are gathered as text while a test runs, so a call that the device rejects fails
  // the test here even when no expectation in the body looked at its result.
  void TearDown() override { EXPECT_EQ(all_errors(), ""); }
  Raster raster;
};

TEST_F(RasterPassBatching, GroupsByMeshAndTextureInOrderOfFirstAppearance) {
  // The x positions 1, 2 and 3 serve as labels. Mesh 1 appears first and collects items 0 and 2,
  // mesh 2 gets item 1, so the instances are written as 1, 3, 2 and the second batch starts at
  // instance 2.
  const std::vector<MeshDrawItem> items{{std::nullopt, 1, instance_at({1, 0, 0}, 1)},
                                        {std::nullopt, 2, instance_at({2, 0, 0}, 1)},
                                        {std::nullopt, 1, instance_at({3, 0, 0}, 1)}};
  std::vector<RasterInstance> instances;
  const auto batches = batch_mesh_instances(items, BatchMode::Opaque, {}, {}, instances);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].mesh, 1u);
  EXPECT_EQ(batches[0].first_instance, 0u);
  EXPECT_EQ(batches[0].instance_count, 2u);
  EXPECT_EQ(batches[1].mesh, 2u);
  EXPECT_EQ(batches[1].first_instance, 2u);
  EXPECT_EQ(batches[1].instance_count, 1u);
  ASSERT_EQ(instances.size(), 3u);
  EXPECT_EQ(instances[0].m3.x, 1.0f);
  EXPECT_EQ(instances[1].m3.x, 3.0f) << "A then C";
  EXPECT_EQ(instances[2].m3.x, 2.0f);

  // No texture and texture 0 are different bindings.
  const std::vector<MeshDrawItem> textured{{std::nullopt, 1, instance_at({}, 1)}, {0u, 1, instance_at({}, 1)}};
  instances.clear();
  EXPECT_EQ(batch_mesh_instances(textured, BatchMode::Opaque, {}, {}, instances).size(), 2u);
}

// An opaque copy of an instance that its batch draws again later adds
// nothing: only the last of the copies is drawn, where it was, and the rest
// keep their order. A copy that differs in any bit, a translucent copy and
// one in another batch are all drawn.
TEST_F(RasterPassBatching, AnOpaqueCopyDrawnAgainLaterInItsBatchIsDrawnOnce) {
  // Both sit at the origin with the same extras and opacity and differ in tint alone, which is
  // enough to keep them apart when copies are looked for.
  const RasterInstance red = instance_at({}, 1, 0, 0, Vec3(1, 0, 0));
  const RasterInstance blue = instance_at({}, 1, 0, 0, Vec3(0, 0, 1));
  RasterInstance red_minus_zero = red;
  // Negative zero equals zero under `==` but has another sign bit. A comparison by float value
  // would fold this instance into `red`; a comparison by bits keeps it.
  red_minus_zero.m3.x = -0.0f;
  // Mesh 1 receives red, blue, red, red with -0, red. The first two plain reds have a later copy
  // and fall out, which leaves blue, red with -0, red. Mesh 2 receives red twice and keeps one, so
  // four instances remain out of seven.
  const std::vector<MeshDrawItem> items{{std::nullopt, 1, red},  {std::nullopt, 1, blue},
                                        {std::nullopt, 2, red},  {std::nullopt, 1, red},
                                        {std::nullopt, 1, red_minus_zero}, {std::nullopt, 1, red},
                                        {std::nullopt, 2, red}};
  // Spells a batch as letters in draw order, so one string comparison checks both which instances
  // are left and how they are ordered. It reads only the range the batch names, so a wrong
  // `first_instance` shows up as wrong letters too.
  auto tints = [](std::span<const RasterInstance> drawn, const DrawBatch& b) {
    std::string out;
    for (const RasterInstance& i : drawn.subspan(b.first_instance, b.instance_count))
      out += i.color.r == 1 ? (std::signbit(i.m3.x) ? "r-" : "r") : "b";
    return out;
  };
  std::vector<RasterInstance> opaque;
  const auto batches = batch_mesh_instances(items, BatchMode::Opaque, {}, {}, opaque);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(tints(opaque, batches[0]), "br-r") << "the last red of mesh 1 stays after the -0 copy";
  EXPECT_EQ(tints(opaque, batches[1]), "r");
  EXPECT_EQ(opaque.size(), 4u);

  std::vector<RasterInstance> cast;
  // The casters go through the same folding as the opaque colour draw, so the same seven items
  // must give the same two batches with the same letters.
  const CasterBatches casters = batch_casters(raster, {items, {}, {}}, cast);
  ASSERT_EQ(casters.meshes.size(), 2u);
  EXPECT_EQ(tints(cast, casters.meshes[0]), "br-r");
  EXPECT_EQ(tints(cast, casters.meshes[1]), "r");

  // Blended copies add up; every one is drawn.
  std::vector<MeshDrawItem> faint = items;
  // An opacity of 0.5 moves the items from the opaque to the translucent part. The duplicates are
  // still there, and now all five instances of mesh 1 come out in list order: red, blue, red, red
  // with -0, red.
  for (MeshDrawItem& item : faint) item.instance.color.a = 0.5f;
  std::vector<RasterInstance> blended;
  const auto translucent = batch_mesh_instances(faint, BatchMode::Translucent, {}, {}, blended);
  ASSERT_EQ(translucent.size(), 2u);
  EXPECT_EQ(tints(blended, translucent[0]), "rbrr-r");

  // Skinned copies are the same only with the same palette.
  const std::vector<SkinnedDrawItem> skinned{{std::nullopt, 0, red, 5}, {std::nullopt, 0, red, 6},
                                             {std::nullopt, 0, red, 5}};
  // The instances are bit-identical and only the fourth field tells them apart. The first item
  // with 5 is repeated by the third and drops out, so 6 comes before 5. The number is carried in
  // `n0.w` as a float, which is where the expectations read it.
  std::vector<RasterInstance> posed;
  const auto poses = batch_skinned_instances(skinned, BatchMode::Opaque, {}, posed);
  ASSERT_EQ(poses.size(), 1u);
  ASSERT_EQ(poses[0].instance_count, 2u);
  EXPECT_EQ(posed[0].n0.w, 6.0f);
  EXPECT_EQ(posed[1].n0.w, 5.0f);
}

// Where each kind of item is drawn: the opaque or translucent part of the
// colour pass, the casters of the prepass and sun map, and the glass pass.
TEST_F(RasterPassBatching, SelectsEachItemForItsParts) {
  // Glass needs `physical` together with a transmission above zero; `clear_physical` differs in
  // the transmission alone and must be treated as an ordinary opaque surface. The dithered entry
  // has neither and only sets the retro flag.
  SurfaceExtrasRequest glass;
  glass.physical = true;
  glass.transmission = 0.5f;
  SurfaceExtrasRequest clear_physical = glass;
  clear_physical.transmission = 0.0f;
  SurfaceExtrasRequest dithered;
  dithered.retro.dither_alpha = true;
  const std::uint32_t e_glass = intern_surface_extras(raster.mat_ext, glass);
  const std::uint32_t e_physical = intern_surface_extras(raster.mat_ext, clear_physical);
  const std::uint32_t e_dither = intern_surface_extras(raster.mat_ext, dithered);
  // Fill the store to seven entries, every extra one glass and dithered, so
  // that only an index past the end reads no flags.
  for (float roughness : {0.1f, 0.2f, 0.3f}) {
    // The roughness makes each request distinct; equal requests would be interned to one entry and
    // the store would not grow. With the entry a new store starts with, the three above and these
    // three, it holds seven.
    SurfaceExtrasRequest both = glass;
    both.roughness = roughness;
    both.retro.dither_alpha = true;
    intern_surface_extras(raster.mat_ext, both);
  }
  ASSERT_EQ(raster.mat_ext.lanes.size(), 7u * EXT_LANES);

  // Material instance 0 is opaque, 1 alpha-blended; 2 names no material.
  raster.vxsl_materials = {VxslMaterial{}, VxslMaterial{}};
  // Material 0 keeps its defaults and counts as opaque, material 1 is blended. The third instance
  // names material 9, which does not exist, to check that such an item is left out of every part
  // instead of reading past the list.
  raster.vxsl_materials[1].opaque = false;
  raster.vxsl_materials[1].blend = 1;
  raster.vxsl_instances = {{{}, {}, 0}, {{}, {}, 1}, {{}, {}, 9}};

  // The entries run from 0 to 6, so index 7 is the first one past them. The packed value 2 * 7 + 1
  // = 15 is written into `n1.w` by hand after the instance is built. An opacity of 0.5 then shows
  // the item treated as plain translucent, with neither the dither nor the glass flag.
  RasterInstance past_store = instance_at({}, 0.5f);
  past_store.n1.w = 2 * 7 + 1;

  // Selects which of the three draw lists a row's instance goes into; the other two stay empty, so
  // every batch that is counted comes from that row.
  enum Kind { Mesh, Material, Skinned };
  // The four flags are independent expectations, not a choice of one. Skinned glass, for example,
  // is expected in the opaque part, among the casters and in the glass pass at once.
  struct Row {
    const char* name;
    Kind kind;
    RasterInstance instance;
    std::uint32_t material;
    bool opaque, translucent, caster, in_glass;
  };
  // The opaque part starts at opacity 0.999 inclusive, so 0.9989 is already translucent. Dithering
  // keeps an item opaque at any of the tested opacities but takes it out of the casters, while
  // fading terrain stays in both. Material items go by their material: glass extras and opacity
  // 0.2 change nothing for an opaque one.
  const Row rows[] = {
      {"opacity 0.999", Mesh, instance_at({}, 0.999f), 0, true, false, true, false},
      {"opacity 0.9989", Mesh, instance_at({}, 0.9989f), 0, false, true, false, false},
      {"dithered 0.9989", Mesh, instance_at({}, 0.9989f, e_dither), 0, true, false, false, false},
      {"dithered 0.5", Mesh, instance_at({}, 0.5f, e_dither), 0, true, false, false, false},
      {"terrain fading in at 0.3", Mesh, instance_at({}, 0.3f, 0, 1), 0, true, false, true, false},
      {"glass", Mesh, instance_at({}, 1.0f, e_glass), 0, false, false, false, true},
      {"physical, transmission 0", Mesh, instance_at({}, 1.0f, e_physical), 0, true, false, true, false},
      {"extras index past the store", Mesh, past_store, 0, false, true, false, false},
      {"skinned glass at opacity 1", Skinned, instance_at({}, 1.0f, e_glass), 0, true, false, true, true},
      {"skinned at 0.5", Skinned, instance_at({}, 0.5f), 0, false, true, false, false},
      {"opaque vxsl on a glass surface", Material, instance_at({}, 0.2f, e_glass), 0, true, false, true, false},
      {"alpha vxsl", Material, instance_at({}, 1.0f), 1, false, true, false, false},
      {"vxsl without a material", Material, instance_at({}, 1.0f), 2, false, false, false, false},
      {"vxsl past the instances", Material, instance_at({}, 1.0f), 3, false, false, false, false},
  };
  // The tables are made after the interning above, so they cover all seven entries. Both batching
  // calls and the caster call then judge a row by the same store contents.
  const auto glass_flags = glass_table(raster.mat_ext);
  const auto dither_flags = dither_table(raster.mat_ext);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<MeshDrawItem> meshes{{std::nullopt, 0, row.instance}};
    const std::vector<MaterialDrawItem> materials{{std::nullopt, 0, row.material, row.instance}};
    const std::vector<SkinnedDrawItem> skinned{{std::nullopt, 0, row.instance, 5}};
    // The lists refer to the vectors above instead of owning items, so those vectors have to
    // outlive the calls that use `lists`.
    RasterDrawLists lists;
    if (row.kind == Mesh) lists.meshes = meshes;
    if (row.kind == Material) lists.materials = materials;
    if (row.kind == Skinned) lists.skinned = skinned;

    std::size_t part[2];
    for (BatchMode mode : {BatchMode::Opaque, BatchMode::Translucent}) {
      std::vector<RasterInstance> out;
      // The mode's enumerator is the array index, so `Opaque` has to be 0 and `Translucent` 1 for
      // the two expectations below to read the right part. One list at most is filled, which makes
      // the sum of the three batch counts either 0 or 1.
      part[static_cast<int>(mode)] =
          batch_mesh_instances(lists.meshes, mode, glass_flags, dither_flags, out).size() +
          batch_material_instances(lists.materials, mode, raster.vxsl_materials, raster.vxsl_instances, out).size() +
          batch_skinned_instances(lists.skinned, mode, dither_flags, out).size();
    }
    EXPECT_EQ(part[0], row.opaque ? 1u : 0u) << "opaque part";
    EXPECT_EQ(part[1], row.translucent ? 1u : 0u) << "translucent part";

    std::vector<RasterInstance> cast;
    const CasterBatches casters = batch_casters(raster, lists, cast);
    EXPECT_EQ(casters.meshes.size() + casters.skinned.size(), row.caster ? 1u : 0u) << "caster";
    if (row.kind == Skinned && row.caster) {
      EXPECT_EQ(cast[0].n0.w, 5.0f) << "the skin meta index rides in n0.w";
    }

    std::vector<RasterInstance> glassed;
    // With no splits, layer 0 takes in all glass, so the count tells whether the row is drawn as
    // glass at all, whatever its distance.
    const GlassBatches in_glass = batch_glass_layer(raster, lists, {}, 0, glassed);
    EXPECT_EQ(in_glass.meshes.size() + in_glass.skinned.size(), row.in_glass ? 1u : 0u) << "glass pass";
  }
}

// An item's layer is the number of splits farther away than it is. With one split at 20, the item
// at 10 has one split beyond it and falls in layer 1; those at 20 and 30 have none and fall in
// layer 0. Layer 0 is therefore the farthest, and an item exactly on a split belongs to the
// farther side.
TEST_F(RasterPassBatching, GlassLayersCountTheSplitsBeyondEachItem) {
  SurfaceExtrasRequest glass;
  glass.physical = true;
  glass.transmission = 0.5f;
  const std::uint32_t e = intern_surface_extras(raster.mat_ext, glass);
  const std::vector<MeshDrawItem> meshes{{std::nullopt, 0, instance_at({0, 0, -10}, 1, e)},
                                         {std::nullopt, 0, instance_at({0, 0, -20}, 1, e)},
                                         {std::nullopt, 0, instance_at({0, 0, -30}, 1, e)}};
  const RasterDrawLists lists{meshes, {}, {}};
  const float splits[] = {20.0f};
  struct Case {
    std::span<const float> splits;
    std::uint32_t layer;
    std::vector<float> distances;
  };
  // Without splits there is a single layer 0 that holds all three items, and asking for layer 1
  // gives nothing, not an error.
  for (const Case& c : {Case{splits, 0, {30, 20}}, Case{splits, 1, {10}}, Case{{}, 0, {10, 20, 30}}, Case{{}, 1, {}}}) {
    std::vector<RasterInstance> out;
    batch_glass_layer(raster, lists, c.splits, c.layer, out);
    std::vector<float> distances;
    // The camera looks down -z from the origin, so the distance is `-m3.z`. Both lists are sorted
    // before they are compared, because the test is about which items a layer holds and not the
    // order they are drawn in.
    for (const RasterInstance& i : out) distances.push_back(-i.m3.z);
    std::sort(distances.begin(), distances.end());
    std::vector<float> want = c.distances;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(distances, want) << "layer " << c.layer << " of " << c.splits.size() << " splits";
  }
}

TEST_F(RasterPassBatching, BuffersGrowByPowersOfTwoAndNeverShrink) {
  // An instance takes 208 bytes, so the initial 16 make 3328. A count of 17 doubles the capacity
  // to 32 (6656 bytes), 33 gives 64 (13312 bytes), and a later count of 5 leaves it at 64.
  ASSERT_EQ(raster.instance_capacity, 16u);
  ASSERT_EQ(raster.instance_buffer.size(), 3328u);
  const struct {
    std::uint32_t count, capacity;
  } steps[] = {{17, 32}, {33, 64}, {5, 64}};
  for (const auto& s : steps) {
    ensure_instance_capacity(raster, gpu, s.count);
    EXPECT_EQ(raster.instance_capacity, s.capacity) << s.count;
    EXPECT_EQ(raster.instance_buffer.size(), s.capacity * 208ull) << s.count;
  }

  // Three palette matrices (the fallback and two joints): 192 bytes.
  const Mat4 joints[2] = {Mat4(1.0f), Mat4(2.0f)};
  push_skin_palette(raster, 1, Mat4(1.0f), joints);
  // Kept to compare with the group after the upload. The palette buffer is replaced when it grows
  // from its old size to 256 bytes, the power of two above 192, and a group that still named the
  // old buffer would feed the shader stale matrices.
  const BindGroup before = raster.globals_group;
  write_raster_frame_stores(raster, gpu, Globals{});
  EXPECT_FALSE(raster.skin_dirty);
  EXPECT_EQ(raster.skin_palette_buffer.size(), 256u);
  EXPECT_NE(raster.globals_group.impl, before.impl) << "a grown store is bound anew";

  // A pass with no items uploads the dirty stores and writes no instances.
  SurfaceExtrasRequest rough;
  rough.roughness = 0.25f;
  intern_surface_extras(raster.mat_ext, rough);
  // The pass below has no items and so needs no instance room. The buffer it leaves behind must be
  // this same one, while the extras store that was just interned into is still uploaded and loses
  // its dirty mark.
  const Buffer instances = raster.instance_buffer;
  const Texture color = gpu.device.create_texture({"color", {4, 4, 1}, 1, 1, TextureDimension::D2,
                                                   TextureFormat::Rgba16Float, TextureUsages::RENDER_ATTACHMENT, {}});
  const Texture depth = gpu.device.create_texture({"depth", {4, 4, 1}, 1, 1, TextureDimension::D2,
                                                   TextureFormat::Depth32Float, TextureUsages::RENDER_ATTACHMENT, {}});
  draw_raster_pass(raster, gpu, color.create_view(), depth.create_view(), Globals{}, {}, Color{0, 0, 0, 1},
                   std::nullopt);
  EXPECT_FALSE(raster.mat_ext.dirty);
  EXPECT_EQ(raster.mat_ext.capacity_lanes, 8u);
  EXPECT_EQ(raster.instance_buffer, instances);
}

TEST_F(RasterPassBatching, PrepassTargetsAreCachedForFourSizes) {
  // The prime texture can be copied into and sampled but not rendered to. The prepass therefore
  // draws into a target of its own and copies the result over, and it is those targets, kept by
  // size, that the test watches.
  auto prime = [&](std::uint32_t w, std::uint32_t h) {
    return gpu.device.create_texture({"prime", {w, h, 1}, 1, 1, TextureDimension::D2, TextureFormat::Depth32Float,
                                      TextureUsages::COPY_DST | TextureUsages::TEXTURE_BINDING, {}});
  };
  auto sizes = [&] {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const PrepassTarget& t : raster.prepass_targets) out.emplace_back(t.width, t.height);
    return out;
  };
  using Sizes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  const Texture hd = prime(1280, 720);
  // Two prepasses of one size share a cached target: the list still has one entry afterwards and
  // its texture is the one made by the first call.
  draw_depth_prepass(raster, gpu, Globals{}, {}, hd);
  const Texture first = raster.prepass_targets.at(0).texture;
  draw_depth_prepass(raster, gpu, Globals{}, {}, hd);
  EXPECT_EQ(sizes(), (Sizes{{1280, 720}}));
  EXPECT_EQ(raster.prepass_targets[0].texture, first) << "the second prepass only restamps it";

  // Together with 1280x720 these three sizes fill the four places. The next new size, 80x90, takes
  // place 0, so the 1280x720 target is gone; asking for that size again counts as new and takes
  // place 1 from 640x90. Places are reused in turn, without regard to which was used last.
  for (std::uint32_t w : {640u, 320u, 160u}) draw_depth_prepass(raster, gpu, Globals{}, {}, prime(w, 90));
  draw_depth_prepass(raster, gpu, Globals{}, {}, prime(80, 90));
  EXPECT_EQ(sizes(), (Sizes{{80, 90}, {640, 90}, {320, 90}, {160, 90}})) << "the fifth replaces the first";
  draw_depth_prepass(raster, gpu, Globals{}, {}, hd);
  EXPECT_EQ(sizes(), (Sizes{{80, 90}, {1280, 720}, {320, 90}, {160, 90}})) << "then the second goes";
  // After the last prepass the claim stands at 1, the place that was just refilled for 1280x720.
  EXPECT_EQ(raster.prepass_claim, 1u);
}

TEST_F(RasterPassBatching, CastersThatCannotDiscardSkipTheDepthFragmentStage) {
  // Four textures of the same opaque white pixels would look alike on screen, but they are told
  // apart by origin: no texture, the mesh's own, the table's shared white and a separately added
  // one. Only the first and the shared white are known to be opaque without looking at pixels.
  const std::uint32_t plain = upload_model_mesh(raster, gpu, make_cube_mesh(0.5f), std::nullopt);
  const std::uint8_t texel[4] = {255, 255, 255, 255};
  const std::uint32_t textured = upload_model_mesh(raster, gpu, make_cube_mesh(0.5f), Rgba8Image{1, 1, texel});
  const std::uint32_t white = white_texture_id(raster, gpu);
  const std::uint32_t other = add_texture(raster, gpu, Rgba8Image{1, 1, texel}, vexmora_render::FilterMode::Pixelated, WrapMode::Repeat);
  // Static storage lets the lambda in the last row read the value without a capture.
  static const float nan = std::numeric_limits<float>::quiet_NaN();
  // `change` edits the packed instance directly, so a row can hold states that the instance
  // builder is not asked for here, such as a NaN in `params.z`. `own_texture` picks the mesh,
  // while `texture` is the override on the item.
  struct Row {
    const char* what;
    std::optional<std::uint32_t> texture;
    bool own_texture;
    std::function<void(RasterInstance&)> change;
    bool solid;
  };
  // An opacity of 0.9995 is high enough to cast but still below 1, so a dithered surface could
  // drop fragments and the batch keeps its fragment stage. In `params.z` the values 0 and 1 are
  // solid, 2 is not, and NaN is taken as not solid since nothing can be concluded from it.
  const Row rows[] = {
      {"plain and opaque", std::nullopt, false, [](RasterInstance&) {}, true},
      {"unlit", std::nullopt, false, [](RasterInstance& i) { i.params.z = 1.0f; }, true},
      {"the table's white texture", white, false, [](RasterInstance&) {}, true},
      {"another texture, whatever it holds", other, false, [](RasterInstance&) {}, false},
      {"the mesh's own texture", std::nullopt, true, [](RasterInstance&) {}, false},
      {"dithered below full opacity", std::nullopt, false, [](RasterInstance& i) { i.color.a = 0.9995f; }, false},
      {"vertex paint", std::nullopt, false, [](RasterInstance& i) { i.params.z = 2.0f; }, false},
      {"terrain paint", std::nullopt, false, [](RasterInstance& i) { i.n0.w = 1.0f; }, false},
      {"a NaN paint base", std::nullopt, false, [](RasterInstance& i) { i.params.z = nan; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RasterInstance changed = instance_at({0, 0, 0}, 1);
    row.change(changed);
    // One solid instance first: a batch is solid only when all of it is.
    const std::uint32_t mesh = row.own_texture ? textured : plain;
    // The first instance stands one unit aside, so in the row that changes nothing the two are
    // still different and are not folded into one. It is solid in the rows without a texture of
    // their own, which leaves the verdict on the batch to the second instance.
    const std::vector<MeshDrawItem> items{{row.texture, mesh, instance_at({1, 0, 0}, 1)},
                                          {row.texture, mesh, changed}};
    std::vector<RasterInstance> instances;
    const CasterBatches casters = batch_casters(raster, {items, {}, {}}, instances);
    ASSERT_EQ(casters.meshes.size(), 1u);
    ASSERT_EQ(casters.solid.size(), 1u);
    // `solid` runs parallel to `meshes`, one byte per batch, so the two have to stay the same
    // length and in the same order.
    EXPECT_EQ(casters.solid[0] != 0, row.solid);
  }

  // Written, the table's white may hold anything: its casters keep the stage.
  const std::uint8_t clear[4] = {255, 255, 255, 0};
  // The write gives the shared white an alpha of 0. From then on the id is an ordinary texture:
  // its casters may discard, and the next request for the white must hand out another id, or
  // untextured draws that rely on it would vanish.
  write_texture_pixels(raster, gpu, white, Rgba8Image{1, 1, clear});
  std::vector<RasterInstance> instances;
  const std::vector<MeshDrawItem> items{{white, plain, instance_at({1, 0, 0}, 1)}};
  EXPECT_EQ(batch_casters(raster, {items, {}, {}}, instances).solid, std::vector<std::uint8_t>{0});
  EXPECT_NE(white_texture_id(raster, gpu), white) << "a new white";
}

TEST_F(RasterPassBatching, CustomFieldCodeIsSplicedAndEveryPipelineRebuilt) {
  EXPECT_EQ(raster_text_with_field_code(std::nullopt), raster_text());

  // `code` replaces the built-in field section and `support` is appended at the end of the text.
  // `custom_d` calls a function that is defined only in the support part, so a successful compile
  // proves that both pieces arrived; WGSL allows use before declaration at module scope.
  const FieldCode field{"fn custom_d(p: vec3<f32>) -> f32 { return field_extra(p); }",
                        "fn field_extra(p: vec3<f32>) -> f32 { return length(p) - 1.0; }"};
  const std::string text = raster_text_with_field_code(field);
  const std::string built_in(raster_text());
  // The section that is replaced runs from the start of the begin marker through the line break
  // after the end marker, hence the `+ 1`. Both markers go away with it, and the code gets a line
  // break of its own in exchange.
  const auto begin = built_in.find("//[vxsl-field-custom-begin]");
  const auto end_line = built_in.find('\n', built_in.find("//[vxsl-field-custom-end]")) + 1;
  EXPECT_EQ(text, built_in.substr(0, begin) + field.code + "\n" + built_in.substr(end_line) + "\n" + field.support);
  auto compiled = vx_wgsl::compile(text);
  ASSERT_TRUE(compiled.has_value()) << compiled.error().to_string();
  // With every part of `fs` left out the spliced text still translates, and
  // no other entry point reads the parts' constants.
  vx_wgsl::OverrideValues none;
  // Setting every part constant to zero asks for the smallest `fs`. Code that is needed outside
  // its own part would then be missing, and the translation would fail.
  for (std::string_view name : kRasterPartConstants) none[std::string(name)] = 0.0;
  // The bindings are worked out for the five entry points together, so a resource has the same
  // slot in each of them and the emitted stages can be used with one set of bind groups.
  const auto bindings = vx_wgsl::default_bindings(compiled->reflection, {"vs", "vs_skin", "fs", "fs_depth", "fs_mask"});
  ASSERT_TRUE(bindings.has_value());
  const auto lean = vx_wgsl::emit_glsl(*compiled->module, "fs", *bindings, none);
  EXPECT_TRUE(lean.has_value()) << lean.error().to_string();
  for (const char* entry : {"vs", "vs_skin", "fs_depth", "fs_mask"}) {
    const auto glsl = vx_wgsl::emit_glsl(*compiled->module, entry, *bindings, none);
    ASSERT_TRUE(glsl.has_value()) << entry;
    EXPECT_EQ(glsl->find("with_"), std::string::npos) << entry;
  }

  // Collects the four pipelines of both families in a fixed order, so the index printed on a
  // failure names the pipeline: 0 to 3 are plain, 4 to 7 skinned, in the order colour, prepass,
  // transparent, mask.
  auto handles = [&] {
    const RasterPipelineSet& p = raster.pipelines;
    return std::vector<RenderPipeline>{p.plain.color,   p.plain.prepass,   p.plain.transparent,   p.plain.mask,
                                       p.skinned.color, p.skinned.prepass, p.skinned.transparent, p.skinned.mask};
  };
  const auto old = handles();
  const BindGroup globals = raster.globals_group;
  // Changing the field code replaces all eight pipelines but not the globals group, so the buffers
  // and textures already bound stay valid for the new ones. Passing no code afterwards goes back
  // to the built-in field and empties `custom_field`.
  set_raster_custom_field(raster, gpu, field);
  ASSERT_TRUE(raster.custom_field);
  EXPECT_EQ(raster.custom_field->code, field.code);
  const auto rebuilt = handles();
  for (std::size_t i = 0; i < old.size(); ++i) {
    EXPECT_TRUE(rebuilt[i]) << i;
    EXPECT_NE(rebuilt[i].impl, old[i].impl) << i;
  }
  EXPECT_EQ(raster.globals_group.impl, globals.impl) << "bind groups stay";
  set_raster_custom_field(raster, gpu, std::nullopt);
  EXPECT_FALSE(raster.custom_field);
}

// Which parts of `fs` draw items reach: one row per item, against the parts
// it alone reaches.
TEST_F(RasterPassBatching, ItemsReachThePartsOfTheirSurface) {
  SurfaceExtras& store = raster.mat_ext;
  // Starts from a default request so an entry differs from plain only in what `edit` sets. The
  // returned index is what `instance_at` takes as its extras.
  auto entry = [&](auto edit) {
    SurfaceExtrasRequest r;
    edit(r);
    return intern_surface_extras(store, r);
  };
  const std::uint32_t vertex_lit = entry([](SurfaceExtrasRequest& r) { r.retro.vertex_lit = true; });
  const std::uint32_t dithered = entry([](SurfaceExtrasRequest& r) { r.retro.dither_alpha = true; });
  // Reflectivity 0 takes the reflection part out, which the `shiny` entry, at the default
  // reflectivity, does reach. The glass entry uses 0 as well, so that its row shows refraction
  // alone.
  const std::uint32_t matte = entry([](SurfaceExtrasRequest& r) {
    r.physical = true;
    r.reflectivity = 0.0f;
  });
  const std::uint32_t shiny = entry([](SurfaceExtrasRequest& r) { r.physical = true; });
  const std::uint32_t glass = entry([](SurfaceExtrasRequest& r) {
    r.physical = true;
    r.reflectivity = 0.0f;
    r.transmission = 0.5f;
  });
  // With entries numbered from 0, their count is the first index the store does not hold. It has
  // to be taken after the entries above are interned, or it would name one of them. For such an
  // item nothing is known, so all parts are kept.
  const std::uint32_t past_store = static_cast<std::uint32_t>(store.lanes.size() / EXT_LANES);
  constexpr std::uint32_t kClassic = RASTER_NORMAL_MAP | RASTER_CLASSIC;
  constexpr std::uint32_t kPhysical = RASTER_NORMAL_MAP | RASTER_PHYSICAL;
  // The same instance is tried as a mesh and as a skinned item. The expectations differ in the
  // terrain row alone, because skinned drawing ignores the terrain mark.
  struct Row {
    const char* name;
    RasterInstance instance;
    RasterParts mesh_parts, skinned_parts;
  };
  // The base map's tiling mode and rotation, packed into `rim.w` as the
  // records builder does.
  auto tiled = [](RasterInstance instance, std::uint8_t mode, float degrees) {
    // Lets the real builder do the packing and copies only `rim.w` from its result, so opacity,
    // extras and tint of the given instance are left as they were.
    InstanceParams p;
    p.tiling_mode = mode;
    p.tiling_rotation = degrees;
    instance.rim.w = make_raster_instance(translate({}), p).rim.w;
    return instance;
  };
  // Writes the code as it is, past the builder, to reach values on a rounding edge, negative ones
  // and NaN.
  auto coded = [](RasterInstance instance, float code) {
    instance.rim.w = code;
    return instance;
  };
  // Unlit surfaces drop the normal map and the shading parts but keep dithering and tiling, which
  // act on the base colour. Where a code may be read two ways, both parts are expected: 1.4999999
  // lies just under 1.5 and can round to 1 or 2. A part kept for nothing costs time; one left out
  // would change the picture.
  const Row rows[] = {
      {"plain", instance_at({}, 1.0f), kClassic, kClassic},
      {"terrain, never skinned", instance_at({}, 1.0f, 0, 1), RASTER_TERRAIN | kClassic, kClassic},
      {"unlit", instance_at({}, 1.0f, 0, 0, Vec3(1.0f), true), 0, 0},
      {"unlit dithered", instance_at({}, 0.5f, dithered, 0, Vec3(1.0f), true), RASTER_DITHER, RASTER_DITHER},
      {"dithered", instance_at({}, 0.5f, dithered), RASTER_DITHER | kClassic, RASTER_DITHER | kClassic},
      {"vertex-lit", instance_at({}, 1.0f, vertex_lit), RASTER_VERTEX_LIT, RASTER_VERTEX_LIT},
      {"physical, reflectivity 0", instance_at({}, 1.0f, matte), kPhysical, kPhysical},
      {"physical", instance_at({}, 1.0f, shiny), kPhysical | RASTER_REFLECTION, kPhysical | RASTER_REFLECTION},
      {"glass", instance_at({}, 1.0f, glass), kPhysical | RASTER_REFRACTION, kPhysical | RASTER_REFRACTION},
      {"an entry the store does not hold", instance_at({}, 1.0f, past_store), kRasterAllParts, kRasterAllParts},
      {"UV tiling", tiled(instance_at({}, 1.0f), 1, 0.0f), kClassic | RASTER_UV_TILING, kClassic | RASTER_UV_TILING},
      {"triplanar, turned", tiled(instance_at({}, 1.0f), 2, 90.0f), kClassic | RASTER_TRIPLANAR,
       kClassic | RASTER_TRIPLANAR},
      {"turned, not tiled", tiled(instance_at({}, 1.0f), 0, 45.0f), kClassic, kClassic},
      {"unlit, triplanar", tiled(instance_at({}, 1.0f, 0, 0, Vec3(1.0f), true), 2, 0.0f), RASTER_TRIPLANAR,
       RASTER_TRIPLANAR},
      // Interpolated, a code this close to a rounding edge may land on either side.
      {"a code on the edge of modes 1 and 2", coded(instance_at({}, 1.0f), 1.4999999f),
       kClassic | RASTER_UV_TILING | RASTER_TRIPLANAR, kClassic | RASTER_UV_TILING | RASTER_TRIPLANAR},
      {"a code on the edge of modes 0 and 1", coded(instance_at({}, 1.0f), 4.5f), kClassic | RASTER_UV_TILING,
       kClassic | RASTER_UV_TILING},
      {"a negative code reads as mode 0", coded(instance_at({}, 1.0f), -7.0f), kClassic, kClassic},
      {"a code that is not a number", coded(instance_at({}, 1.0f), std::numeric_limits<float>::quiet_NaN()),
       kClassic | RASTER_UV_TILING | RASTER_TRIPLANAR, kClassic | RASTER_UV_TILING | RASTER_TRIPLANAR},
  };
  for (const Row& row : rows) {
    const std::vector<MeshDrawItem> meshes{{std::nullopt, 0, row.instance}};
    const std::vector<SkinnedDrawItem> skinned{{std::nullopt, 0, row.instance, 0}};
    EXPECT_EQ(raster_surface_parts(store, {meshes, {}, {}}), row.mesh_parts) << row.name;
    EXPECT_EQ(raster_surface_parts(store, {{}, {}, skinned}), row.skinned_parts) << row.name;
  }
  // Material items have pipelines of their own.
  const std::vector<MaterialDrawItem> materials{{std::nullopt, 0, 0, instance_at({}, 1.0f, glass)}};
  // The item carries the glass extras, which would reach three parts as a mesh, and still yields 0
  // in the material list.
  EXPECT_EQ(raster_surface_parts(store, {{}, materials, {}}), 0u);
  // The result for a list is the union over its items. Rows 1 and 5 are picked by position,
  // terrain and vertex-lit, so rows added to the table have to go after them or these indices need
  // to follow.
  const std::vector<MeshDrawItem> both{{std::nullopt, 0, rows[1].instance}, {std::nullopt, 0, rows[5].instance}};
  EXPECT_EQ(raster_surface_parts(store, {both, {}, {}}), RASTER_TERRAIN | kClassic | RASTER_VERTEX_LIT);
}

// Only lists that can sample the terrain palette make the raster build it.
TEST(RasterTerrainReach, TerrainMarkedMeshAndMaterialItemsReachThePalette) {
  // `n2.w` carries the terrain mark. NaN fails every ordered comparison, so a plain test against a
  // threshold would drop it silently; the expectation below is that it counts as terrain.
  RasterInstance not_a_number = instance_at({}, 1.0f);
  not_a_number.n2.w = std::numeric_limits<float>::quiet_NaN();
  const RasterInstance plain = instance_at({}, 1.0f), terrain = instance_at({}, 1.0f, 0, 1);
  const std::vector<MeshDrawItem> meshes{{std::nullopt, 0, plain}, {std::nullopt, 0, terrain}};
  const std::vector<MeshDrawItem> odd{{std::nullopt, 0, not_a_number}};
  const std::vector<MaterialDrawItem> material{{std::nullopt, 0, 0, terrain}};
  const std::vector<SkinnedDrawItem> skinned{{std::nullopt, 0, terrain, 0}};
  EXPECT_FALSE(lists_reach_terrain({}));
  // `first(1)` cuts the list down to the plain item. The full list adds the terrain one behind it,
  // so the search must not stop at the first item that fails.
  EXPECT_FALSE(lists_reach_terrain({std::span(meshes).first(1), {}, {}}));
  EXPECT_TRUE(lists_reach_terrain({meshes, {}, {}}));
  EXPECT_TRUE(lists_reach_terrain({odd, {}, {}})) << "read as the shader might";
  EXPECT_TRUE(lists_reach_terrain({{}, material, {}}));
  EXPECT_FALSE(lists_reach_terrain({{}, {}, skinned})) << "the skinned vertex stage never marks terrain";
}

TEST_F(RasterPassBatching, UniformsReachThePartsTheySwitchOn) {
  // A zeroed record has every field feature off, which leaves the parts that come from `Globals`
  // as the only thing seen in this block. Passing null instead means that the field's settings are
  // unknown.
  const RaymarchGlobals none{};
  EXPECT_EQ(raster_scene_parts(Globals{}, &none), 0u) << "all switches off";

  // A zeroed cone would count as a spotlight; -1 in `x` stands for light in all directions, so it
  // is set on each lamp first. The edits below build on each other in the one record, and the
  // order of the steps matters.
  Globals g{};
  for (Vec4& cone : g.point_cone) cone.x = -1.0f;  // lamps that light all round
  g.point_count.x = 1.0f;
  g.sun_map.x = 1.0f;
  EXPECT_EQ(raster_scene_parts(g, &none), RASTER_POINTS | RASTER_SUN_MAP);
  g.point_count.x = 0.9f;
  EXPECT_EQ(raster_scene_parts(g, &none), RASTER_SUN_MAP) << "a count below one reads as none";
  g.point_count.x = std::nanf("");
  EXPECT_EQ(raster_scene_parts(g, &none), RASTER_POINTS | RASTER_SUN_MAP) << "not a number keeps the loop";
  // With a count of 2 the lamps 0 and 1 are read. A shape on lamp 2 therefore adds nothing, and
  // the same shape field on lamp 1 adds the area-light part.
  g.point_count.x = 2.0f;
  g.point_shape[2].x = 1.0f;
  EXPECT_EQ(raster_scene_parts(g, &none), RASTER_POINTS | RASTER_SUN_MAP) << "a shaped lamp past the count";
  g.point_shape[1].x = 0.6f;
  EXPECT_EQ(raster_scene_parts(g, &none), RASTER_POINTS | RASTER_AREA_LIGHTS | RASTER_SUN_MAP);
  // Taken back so that the cone steps are not mixed with the area-light part.
  g.point_shape[1].x = 0.0f;
  // A cone past the count is never read.
  g.point_cone[2].x = 0.5f;
  EXPECT_EQ(raster_scene_parts(g, &none), RASTER_POINTS | RASTER_SUN_MAP);
  // Anything that is not exactly all-round keeps the spot code: -0.999 is already a cone, and so
  // is a value that cannot be compared.
  g.point_cone[1].x = -0.999f;
  EXPECT_EQ(raster_scene_parts(g, &none), RASTER_POINTS | RASTER_SPOTS | RASTER_SUN_MAP) << "a cone at the edge";
  g.point_cone[1].x = std::nanf("");
  EXPECT_EQ(raster_scene_parts(g, &none), RASTER_POINTS | RASTER_SPOTS | RASTER_SUN_MAP);

  // Unknown field globals keep every part they switch, but the key light's
  // march where the sun map serves the one key light.
  constexpr RasterParts kField = RASTER_SCREEN_REFLECTION | RASTER_PROBES | RASTER_POINT_SHADOWS |
                                   RASTER_KEY_MARCH | RASTER_CONTACT_SHADOW | RASTER_AO | RASTER_GI | RASTER_FOG |
                                   RASTER_FIELD_CASTERS | RASTER_ATMOSPHERES | RASTER_VOLUMETRIC_FOG |
                                   RASTER_FOG_INJECTION | RASTER_FOG_SHAFTS | RASTER_FOG_DITHER | RASTER_BLOBS |
                                   RASTER_PROXIES | RASTER_SHAPES | RASTER_FOG_NOISE | RASTER_STARS |
                                   RASTER_SHADOW_BANDS | RASTER_VOLUMES;
  EXPECT_EQ(raster_scene_parts(Globals{}, nullptr), kField);
  // The sun map can stand in for the key light's march only while the key light is the one light.
  // `light_dir.w` above zero says that stars light the scene, so the march comes back even though
  // the map is on.
  Globals sun{};
  sun.sun_map.x = 1.0f;
  EXPECT_EQ(raster_scene_parts(sun, nullptr), (kField & ~RASTER_KEY_MARCH) | RASTER_SUN_MAP);
  sun.light_dir.w = 1.0f;  // stars light the scene
  EXPECT_EQ(raster_scene_parts(sun, nullptr), kField | RASTER_SUN_MAP);

  // The edits are plain function pointers, so the lambdas in the table must not capture anything.
  // `parts` leaves out the sun map bit, which the loop adds for rows with the map on.
  struct Row {
    const char* name;
    void (*edit)(RaymarchGlobals&);
    bool sun_map;
    RasterParts parts;
  };
  // Counts are cut to whole numbers, so 0.9 of a star is none, and two bands is the least that
  // adds banding (1.9 does not). Contact shadows and bands need `shadow_params.x` as well and
  // reach nothing without it. A value that is not a number keeps its part.
  const Row rows[] = {
      {"shadows, no map", [](RaymarchGlobals& f) { f.shadow_params.x = 1.0f; }, false, RASTER_KEY_MARCH},
      {"shadows, the map", [](RaymarchGlobals& f) { f.shadow_params.x = 1.0f; }, true, 0},
      {"one star, the map",
       [](RaymarchGlobals& f) {
         f.shadow_params.x = 1.0f;
         f.star_meta.x = 1.0f;
       },
       true, RASTER_STARS},
      {"two stars, the map",
       [](RaymarchGlobals& f) {
         f.shadow_params.x = 1.0f;
         f.star_meta.x = 2.0f;
       },
       true, RASTER_KEY_MARCH | RASTER_STARS},
      {"a star count below one", [](RaymarchGlobals& f) { f.star_meta.x = 0.9f; }, false, 0},
      {"a star count not a number", [](RaymarchGlobals& f) { f.star_meta.x = std::nanf(""); }, false, RASTER_STARS},
      {"contact shadows",
       [](RaymarchGlobals& f) {
         f.shadow_params.x = 1.0f;
         f.contact.x = 1.0f;
       },
       true, RASTER_CONTACT_SHADOW},
      {"contact without shadows", [](RaymarchGlobals& f) { f.contact.x = 1.0f; }, true, 0},
      {"shadow bands",
       [](RaymarchGlobals& f) {
         f.shadow_params.x = 1.0f;
         f.shadow_tint.w = 2.0f;
       },
       true, RASTER_SHADOW_BANDS},
      {"one band",
       [](RaymarchGlobals& f) {
         f.shadow_params.x = 1.0f;
         f.shadow_tint.w = 1.9f;
       },
       true, 0},
      {"bands without shadows", [](RaymarchGlobals& f) { f.shadow_tint.w = 4.0f; }, true, 0},
      {"screen reflections", [](RaymarchGlobals& f) { f.ssr.x = 1.0f; }, false, RASTER_SCREEN_REFLECTION},
      {"probes", [](RaymarchGlobals& f) { f.probe_meta.x = 2.0f; }, false, RASTER_PROBES},
      {"a lamp casting shadows", [](RaymarchGlobals& f) { f.point_shape[15].w = 3.0f; }, false,
       RASTER_POINT_SHADOWS},
      {"a two-sided lamp", [](RaymarchGlobals& f) { f.point_shape[0].w = 1.0f; }, false, 0},
      {"occlusion", [](RaymarchGlobals& f) { f.ao_params.x = 1.0f; }, false, RASTER_AO},
      {"baked bounce", [](RaymarchGlobals& f) { f.gi_meta.x = 1.0f; }, false, RASTER_GI},
      {"fog", [](RaymarchGlobals& f) { f.fog_params.z = 1.0f; }, false, RASTER_FOG},
      {"an atmosphere", [](RaymarchGlobals& f) { f.atmo_meta.x = 1.0f; }, false, RASTER_FOG | RASTER_ATMOSPHERES},
      // The fog's own parts follow the field module's rule.
      {"dithered fog",
       [](RaymarchGlobals& f) {
         f.fog_params.z = 1.0f;
         f.fog_color.w = 1.0f;
       },
       false, RASTER_FOG | RASTER_FOG_DITHER},
      {"lit fog with shafts",
       [](RaymarchGlobals& f) {
         f.fog_params.z = 1.0f;
         f.vol_fog_b.w = 1.0f;
         f.vol_fog_c = Vec4(1.0f, 0.0f, 16.0f, 1.0f);
         f.shadow_params.x = 1.0f;
       },
       true, RASTER_FOG | RASTER_VOLUMETRIC_FOG | RASTER_FOG_INJECTION | RASTER_FOG_SHAFTS},
      {"fog not a number", [](RaymarchGlobals& f) { f.fog_params.z = std::nanf(""); }, false, RASTER_FOG},
      // What a shadow ray can meet; the volume count is completed later, so
      // a volume in any slot counts.
      {"a blob", [](RaymarchGlobals& f) { f.params.y = 1.0f; }, false, RASTER_FIELD_CASTERS | RASTER_BLOBS},
      {"a proxy", [](RaymarchGlobals& f) { f.prox_count.x = 3.0f; }, false, RASTER_FIELD_CASTERS | RASTER_PROXIES},
      {"a shape", [](RaymarchGlobals& f) { f.shape_meta.x = 1.0f; }, false, RASTER_FIELD_CASTERS | RASTER_SHAPES},
      {"an occluder volume, no count yet", [](RaymarchGlobals& f) { f.vol_center[0].w = 2.0f; }, false,
       RASTER_FIELD_CASTERS | RASTER_VOLUMES},
      {"a volume in the last slot", [](RaymarchGlobals& f) { f.vol_center[31].w = 3.0f; }, false,
       RASTER_FIELD_CASTERS | RASTER_VOLUMES},
      {"a kind not a number", [](RaymarchGlobals& f) { f.vol_center[4].w = std::nanf(""); }, false,
       RASTER_FIELD_CASTERS | RASTER_VOLUMES},
      {"a count with every slot empty", [](RaymarchGlobals& f) { f.params.w = 2.0f; }, false, 0},
  };
  for (const Row& row : rows) {
    // A fresh zeroed record per row, so that no switch from the row before can lend it a part.
    RaymarchGlobals f{};
    row.edit(f);
    Globals globals{};
    globals.sun_map.x = row.sun_map ? 1.0f : 0.0f;
    // The cast gives both branches of the conditional the same integer type, so the bit can be
    // combined with the row's parts.
    const std::uint32_t map = row.sun_map ? static_cast<std::uint32_t>(RASTER_SUN_MAP) : 0u;
    EXPECT_EQ(raster_scene_parts(globals, &f), row.parts | map) << row.name;
  }
}

TEST(RasterTerrainReach, ThePaletteFiltersFollowTheNearestMask) {
  // A set bit means that a palette slot is sampled with the nearest filter, a clear one linear. A
  // mask of 0 needs linear code alone and all ones needs nearest alone; a single odd bit makes
  // both necessary.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0u, RASTER_TERRAIN_LINEAR},
      {1u, RASTER_TERRAIN_NEAREST | RASTER_TERRAIN_LINEAR},
      {0x80000000u, RASTER_TERRAIN_NEAREST | RASTER_TERRAIN_LINEAR},  // slot 31 and every slot past it
      {0xFFFFFFFFu, RASTER_TERRAIN_NEAREST},
  };
  for (const auto& [mask, parts] : cases) {
    Globals g{};
    g.terrain_bits[0] = mask;
    g.terrain_bits[1] = 0xFFFFFFFFu;  // the glow bits choose no filter
    EXPECT_EQ(raster_terrain_parts(g), parts) << std::hex << mask;
  }
}

TEST_F(RasterPassBatching, ColorPipelinesAreKeptPerPartSet) {
  const RasterPipelineFamily& plain = raster.pipelines.plain;
  // The set of all parts is served by the family's own two pipelines, compared here by address,
  // and adds nothing to the list of kept sets.
  EXPECT_EQ(&raster_color_pipeline(plain, kRasterAllParts, false), &plain.color);
  EXPECT_EQ(&raster_color_pipeline(plain, kRasterAllParts, true), &plain.transparent);
  EXPECT_TRUE(raster_part_sets(plain).empty());
  // A new set gets a pair of pipelines, opaque and transparent, under one entry, which is why the
  // list below holds `RASTER_CLASSIC` once after both were asked for. The family is taken by const
  // reference, yet asking adds to it.
  const PipelineOnUse& lean = raster_color_pipeline(plain, RASTER_CLASSIC, false);
  EXPECT_NE(&lean, &plain.color);
  EXPECT_NE(&raster_color_pipeline(plain, RASTER_CLASSIC, true), &lean);
  EXPECT_EQ(&raster_color_pipeline(plain, RASTER_CLASSIC, false), &lean) << "asked again, the same";
  // Asking for a pipeline only reserves it; the shader is compiled at the first `get()`. Looking
  // up a set is therefore cheap even if nothing is drawn with it.
  EXPECT_FALSE(lean.built()) << "built on first use";
  EXPECT_TRUE(lean.get());
  EXPECT_EQ(raster_part_sets(plain), std::vector<RasterParts>{RASTER_CLASSIC});
  EXPECT_TRUE(raster_part_sets(raster.pipelines.skinned).empty());

  // A pass adds what it reaches; the set only grows.
  Texture target = gpu.device.create_texture({"c", {4, 4, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba16Float,
                                              TextureUsages::RENDER_ATTACHMENT, {}});
  Texture depth = gpu.device.create_texture({"d", {4, 4, 1}, 1, 1, TextureDimension::D2, TextureFormat::Depth32Float,
                                             TextureUsages::RENDER_ATTACHMENT, {}});
  // One terrain item is enough to have the palette made: 1x1 with 2 layers before the pass,
  // 256x256 with 32 layers after it. The linear filter part comes in because the terrain bits in
  // `Globals` are zero.
  const std::vector<MeshDrawItem> terrain{{std::nullopt, 0, instance_at({}, 1.0f, 0, 1)}};
  EXPECT_FALSE(raster.terrain_palette_made) << "a stand-in until terrain is drawn";
  EXPECT_EQ(raster.terrain_palette.size(), (Extent3d{1, 1, 2}));
  draw_raster_pass(raster, gpu, target.create_view(), depth.create_view(), Globals{}, {terrain, {}, {}}, std::nullopt,
                   std::nullopt);
  EXPECT_EQ(raster.fs_parts, RASTER_TERRAIN | RASTER_TERRAIN_LINEAR | RASTER_NORMAL_MAP | RASTER_CLASSIC);
  EXPECT_TRUE(raster.terrain_palette_made);
  EXPECT_EQ(raster.terrain_palette.size(), (Extent3d{256, 256, 32}));
  // A pass without items reaches no parts itself, but `fs_parts` keeps what earlier passes
  // collected. This way a scene whose surfaces come and go settles on one set of pipelines instead
  // of compiling a new one at each change.
  draw_raster_pass(raster, gpu, target.create_view(), depth.create_view(), Globals{}, {}, std::nullopt,
                   std::nullopt);
  EXPECT_EQ(raster.fs_parts, RASTER_TERRAIN | RASTER_TERRAIN_LINEAR | RASTER_NORMAL_MAP | RASTER_CLASSIC);

  // Even without custom code this replaces the pipelines, so the collected parts and the kept sets
  // both start empty again.
  set_raster_custom_field(raster, gpu, std::nullopt);
  EXPECT_EQ(raster.fs_parts, 0u) << "new pipelines start over";
  EXPECT_TRUE(raster_part_sets(raster.pipelines.plain).empty());
}

// ---- pictures on the software renderer ----------------------------------------------

using render_test::half_to_float;

// Holds the real-device versions of the scenes as member functions, so that one test can run
// several of them on the same `Raster` and pay for a pipeline's compilation once. State such as
// `fs_parts`, the sun map and the extras store passes from one scene to the next.
struct RasterPassGpu : render_test::GlGpuTest {
  void SetUp() override {
    GlGpuTest::SetUp();
    if (IsSkipped()) return;
    raster = create_raster_pipelines(gpu);
    cube = upload_model_mesh(raster, gpu, make_cube_mesh(0.5f), std::nullopt);
    // A fatal failure in `SetUp` keeps the test body from running, so broken pipelines are
    // reported here and not as wrong pixels later.
    ASSERT_EQ(all_errors(), "");
  }
  void TearDown() override { EXPECT_EQ(all_errors(), ""); }

  struct Target {
    Texture color, depth;
  };
  // The copy-source use is for reading the result back. Depth can be copied into as well, because
  // the same kind of target serves as the prime a prepass fills and as the depth a colour pass
  // starts from.
  Target target(std::uint32_t size) {
    const std::uint32_t usage = TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC;
    return {gpu.device.create_texture(
                {"color", {size, size, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba16Float, usage, {}}),
            gpu.device.create_texture({"depth", {size, size, 1}, 1, 1, TextureDimension::D2,
                                       TextureFormat::Depth32Float, usage | TextureUsages::COPY_DST, {}})};
  }
  // Texels of a square texture (8 bytes a texel for colour, 4 for depth),
  // rows padded to 256 bytes.
  std::vector<std::uint8_t> read(const Texture& t, std::uint32_t texel_bytes) {
    // A buffer copy needs rows at a multiple of 256 bytes. At 48 texels of 8 bytes a row is 384
    // bytes and is padded to 512; at 64 texels of 4 bytes it is exactly 256. The width is used for
    // the height too, so the texture has to be square.
    const std::uint32_t size = t.width(), pitch = (size * texel_bytes + 255) / 256 * 256;
    Buffer b = gpu.device.create_buffer({"readback", std::uint64_t{pitch} * size,
                                         BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
    CommandEncoder enc = gpu.device.create_command_encoder("readback");
    enc.copy_texture_to_buffer({t, 0, {}, TextureAspect::All}, {b, {0, pitch, size}}, {size, size, 1});
    gpu.queue.submit(enc.finish());
    std::vector<std::uint8_t> bytes = read_buffer(b);
    std::vector<std::uint8_t> packed;
    // Drops the padding at each row's end, since its contents mean nothing and would spoil the
    // byte comparisons between pictures.
    for (std::uint32_t y = 0; y < size; ++y)
      packed.insert(packed.end(), bytes.begin() + y * pitch, bytes.begin() + y * pitch + size * texel_bytes);
    return packed;
  }
  std::vector<Vec4> colors(const Texture& t) {
    const auto bytes = read(t, 8);
    std::vector<Vec4> out(bytes.size() / 8);
    // A colour texel is four 16-bit halves, 8 bytes in all. They are copied out with `memcpy`
    // because the byte vector gives no promise that a 16-bit value may be read in place.
    for (std::size_t i = 0; i < out.size(); ++i) {
      std::uint16_t h[4];
      std::memcpy(h, bytes.data() + i * 8, 8);
      out[i] = Vec4(half_to_float(h[0]), half_to_float(h[1]), half_to_float(h[2]), half_to_float(h[3]));
    }
    return out;
  }
  std::vector<float> depths(const Texture& t) {
    // A depth texel is the float itself, so the bytes are taken over unchanged and two results can
    // be compared bit for bit.
    const auto bytes = read(t, 4);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }

  void sun_shadowed_scene();
  void blending_and_depth();
  void lean_pipelines_draw_the_same();

  Raster raster;
  std::uint32_t cube = 0;
};

// A 1.4-unit cube on a slab of albedo 0.6, lit by a sun toward (-1, 1, 0)
// with ambient 0.2 and the sun map at full strength.
void RasterPassGpu::sun_shadowed_scene() {
  Raymarcher field = create_raymarcher(gpu);
  // The sun stands 45 degrees above the slab, so its light falls on the flat top with a factor of
  // cos 45, about 0.707, and a box throws a shadow as long as it is high.
  const Vec3 sun = glm::normalize(Vec3(-1, 1, 0));
  RaymarchGlobals rg{};
  rg.light_dir = Vec4(sun, 0);
  rg.light_color = Vec4(1, 1, 1, 0);
  rg.shadow_params = Vec4(1, 0, 1, 0);  // on, strength 1, black
  upload_raymarch_globals(field, gpu, rg);

  constexpr std::uint32_t kSize = 96;
  const Vec3 eye(0.0f, 4.0f, 7.0f);
  // The scene is drawn relative to the camera: the eye is at the origin, and the point looked at
  // and each model matrix have `eye` subtracted.
  const Mat4 view_proj = glm::perspective(glm::radians(50.0f), 1.0f, 0.1f, 100.0f) *
                         glm::lookAt(Vec3(0.0f), Vec3(0, 0.5f, 0) - eye, Vec3(0, 1, 0));
  const SunShadow shadow = sun_shadow_view_proj(sun, view_proj, 20.0f);
  Globals g{};
  g.view_proj = view_proj;
  g.ambient = Vec4(0.2f, 0.2f, 0.2f, 0);
  g.sun_vp = shadow.view_proj;
  // `x` switches the map on and `w` is the size of one map texel in 0 to 1 coordinates. The third
  // value is scaled by the world size of a texel that `sun_shadow_view_proj` returned, so it
  // follows the area the map covers.
  g.sun_map = Vec4(1, 1.5f, 1.5f * shadow.texel, 1.0f / kSunMapSide);
  g.sun_extra = Vec4(2.0f * shadow.texel / (kSunMapSide * shadow.texel + 300.0f), 0, 0, 0);

  InstanceParams albedo;
  albedo.tint = Vec3(0.6f);
  // The slab is 0.2 thick around y = -0.1, which puts its top at y = 0. The box of side 1.4 is
  // centred at 0.7 and so stands on it, turned by 45 degrees with an edge toward +x.
  const Mat4 slab = glm::scale(translate(Vec3(0, -0.1f, 0) - eye), Vec3(12, 0.2f, 12));
  const Mat4 box = glm::scale(glm::rotate(translate(Vec3(0, 0.7f, 0) - eye), glm::radians(45.0f), Vec3(0, 1, 0)),
                              Vec3(1.4f));
  const std::vector<MeshDrawItem> items{{std::nullopt, cube, make_raster_instance(slab, albedo)},
                                        {std::nullopt, cube, make_raster_instance(box, albedo)}};
  const RasterDrawLists lists{items, {}, {}};

  // Off, the sun pass records nothing and leaves the record alone.
  Globals off = g;
  off.sun_map.x = 0.0f;
  // Waits for pending work before the counter is read, so calls from earlier submissions are not
  // charged to the pass being measured. The same is done again before the second reading.
  gpu.device.poll(true);
  const std::uint64_t calls = gpu.device.stats().gl_calls;
  draw_sun_shadow_map(raster, gpu, off, lists);
  gpu.device.poll(true);
  EXPECT_EQ(gpu.device.stats().gl_calls, calls);
  EXPECT_EQ(off.view_proj, view_proj);
  EXPECT_FALSE(raster.sun_map) << "no map until a pass draws one";

  // The sun pass overwrites `view_proj` in the record it is given with the sun's matrix. It gets a
  // copy, because `g` is still needed with the camera's matrix for the colour pass.
  Globals sun_pass = g;
  draw_sun_shadow_map(raster, gpu, sun_pass, lists);
  EXPECT_EQ(sun_pass.view_proj, g.sun_vp);
  EXPECT_EQ(raster.sun_map.size(), (Extent3d{kSunMapSide, kSunMapSide, 1}));
  const Target t = target(kSize);
  draw_raster_pass(raster, gpu, t.color.create_view(), t.depth.create_view(), g, lists, Color{0, 0, 0, 1},
                   field.field_group, &rg);
  // The map answers for the sun, so its march is left out.
  EXPECT_EQ(raster.fs_parts, RASTER_NORMAL_MAP | RASTER_CLASSIC | RASTER_SUN_MAP);
  const auto pixels = colors(t.color);
  // The pixel of a picture where a world point is seen.
  auto seen = [&](const auto& picture, Vec3 world) {
    // Projects the point and maps -1..1 to pixels; y is flipped since row 0 is at the top. There
    // is no range check, so the point must lie inside the view.
    const Vec4 c = view_proj * Vec4(world - eye, 1.0f);
    const auto x = std::uint32_t((c.x / c.w * 0.5f + 0.5f) * kSize);
    const auto y = std::uint32_t((0.5f - c.y / c.w * 0.5f) * kSize);
    return picture[y * kSize + x];
  };
  auto at = [&](Vec3 world) { return seen(pixels, world); };
  // Albedo times ambient plus the sun's cosine: 0.6 * (0.2 + 0.707) is about 0.544. In shadow the
  // sun term drops out and 0.6 * 0.2 = 0.12 is left, which is what the second point must show.
  const float lit = 0.6f * (0.2f + std::sqrt(0.5f));
  EXPECT_NEAR(at({-3.0f, 0.0f, 2.0f}).g, lit, 0.005f) << "lit slab";
  EXPECT_NEAR(at({1.4f, 0.0f, 0.0f}).g, 0.6f * 0.2f, 0.005f) << "0.7 inside the shadow";
  // The points are the centres of two upright faces: 0.7 from the axis along a diagonal is 0.495
  // in x and in z. The sunward face meets the light at a cosine of 0.5, giving 0.42, and the other
  // faces away and has 0.12, so the gap is about 0.3.
  const float sunward = at({-0.495f, 0.7f, 0.495f}).g, far_side = at({0.495f, 0.7f, 0.495f}).g;
  EXPECT_GT(sunward, far_side + 0.2f);

  // The map stays while nothing it is drawn from changes, and is drawn again
  // as soon as anything does.
  auto sun_calls = [&](const Globals& record, const RasterDrawLists& casters) {
    // Returns how many GL calls a sun pass caused; 0 means that the map was kept. The record still
    // gets the sun's matrix in that case, so a caller can rely on it whether or not anything was
    // drawn.
    gpu.device.poll(true);
    const std::uint64_t before = gpu.device.stats().gl_calls;
    Globals pass = record;
    draw_sun_shadow_map(raster, gpu, pass, casters);
    gpu.device.poll(true);
    EXPECT_EQ(pass.view_proj, record.sun_vp);
    return gpu.device.stats().gl_calls - before;
  };
  EXPECT_EQ(sun_calls(g, lists), 0u) << "the same casters and light";
  Globals turned = g;
  turned.sun_vp = sun_shadow_view_proj(glm::normalize(Vec3(-1, 1, 0.2f)), view_proj, 20.0f).view_proj;
  const Mat4 box_behind = glm::scale(
      glm::rotate(translate(Vec3(0, 0.7f, -2) - eye), glm::radians(45.0f), Vec3(0, 1, 0)), Vec3(1.4f));
  const std::vector<MeshDrawItem> moved{items[0], {std::nullopt, cube, make_raster_instance(box_behind, albedo)}};
  // Uses the shared white, which leaves the picture as it was but changes what the map is drawn
  // from. Asking for its id here also makes sure that `raster.white_texture` is set before a later
  // step writes to it.
  const std::vector<MeshDrawItem> textured{items[0], {white_texture_id(raster, gpu), cube, items[1].instance}};
  struct Change {
    const char* what;
    std::function<void()> make;
    const Globals* record;
    const std::vector<MeshDrawItem>* casters;
  };
  // The steps run in order on one map and each starts from what the one before it left. `make`
  // changes the raster's own data, while the record and the casters are swapped through pointers,
  // which must stay valid until the loop ends.
  const Change changes[] = {
      {"the light turns", [] {}, &turned, &items},
      {"back again", [] {}, &g, &items},
      {"a caster moves", [] {}, &g, &moved},
      {"a caster takes a texture", [] {}, &g, &textured},
      {"the texture's pixels change",
       [&] {
         const std::uint8_t clear[4] = {255, 255, 255, 0};
         write_texture_pixels(raster, gpu, *raster.white_texture, Rgba8Image{1, 1, clear});
       },
       &g, &textured},
      {"a mesh is added", [&] { upload_model_mesh(raster, gpu, make_cube_mesh(0.25f), std::nullopt); }, &g, &textured},
      {"the surface extras change",
       [&] {
         SurfaceExtrasRequest r;
         r.retro.jitter = 3.0f;
         intern_surface_extras(raster.mat_ext, r);
       },
       &g, &textured},
      {"an earlier caster list again", [] {}, &g, &moved},
  };
  // Every change but the first few lands back on a list drawn before: only
  // what the map was last drawn from counts.
  for (const Change& c : changes) {
    // The change is made once and the same input is then drawn twice. The first draw must do work
    // and the second none, which also shows that the first one recorded its new inputs.
    c.make();
    const RasterDrawLists changed{*c.casters, {}, {}};
    EXPECT_GT(sun_calls(*c.record, changed), 0u) << c.what;
    EXPECT_EQ(sun_calls(*c.record, changed), 0u) << c.what << ", unchanged the second time";
  }

  // Drawn again for the moved box, the shadow moves with it.
  const RasterDrawLists behind{moved, {}, {}};
  Globals moved_pass = g;
  draw_sun_shadow_map(raster, gpu, moved_pass, behind);
  draw_raster_pass(raster, gpu, t.color.create_view(), t.depth.create_view(), g, behind, Color{0, 0, 0, 1},
                   field.field_group, &rg);
  const auto after = colors(t.color);
  EXPECT_NEAR(seen(after, {1.4f, 0.0f, 0.0f}).g, lit, 0.005f) << "the old shadow is gone";
  EXPECT_NEAR(seen(after, {1.4f, 0.0f, -2.0f}).g, 0.6f * 0.2f, 0.005f) << "the new shadow";
}

void RasterPassGpu::blending_and_depth() {
  constexpr std::uint32_t kSize = 32;
  const Target t = target(kSize);
  Globals g{};
  g.view_proj = glm::perspective(glm::radians(60.0f), 1.0f, 0.1f, 50.0f);
  // Row 16, column 16 of the 32x32 picture, index 528; the cubes on the view axis cover it.
  const std::size_t centre = kSize / 2 * kSize + kSize / 2;

  // A clear colour and no items: the colour and depth 1.0.
  draw_raster_pass(raster, gpu, t.color.create_view(), t.depth.create_view(), g, {}, Color{0.25, 0.5, 0.75, 1},
                   std::nullopt);
  // The chosen values are exact in half floats, so an equality test holds without a tolerance.
  for (const Vec4& c : colors(t.color)) ASSERT_EQ(c, Vec4(0.25f, 0.5f, 0.75f, 1));
  for (float d : depths(t.depth)) ASSERT_EQ(d, 1.0f);

  // Red at half opacity, listed first, in front of opaque green: seen
  // through both of its faces.
  const std::vector<MeshDrawItem> items{
      {std::nullopt, cube, instance_at({0, 0, -2}, 0.5f, 0, 0, Vec3(1, 0, 0), true)},
      {std::nullopt, cube, instance_at({0, 0, -4}, 1.0f, 0, 0, Vec3(0, 1, 0), true)}};
  // Both faces of the red cube blend over the green at half strength. The first leaves red 0.5 and
  // green 0.5, the second red 0.75 and green 0.25. The items are unlit, so the tints reach the
  // blend unchanged. Being listed first does not matter, since the translucent part is drawn after
  // the opaque one.
  draw_raster_pass(raster, gpu, t.color.create_view(), t.depth.create_view(), g, {items, {}, {}},
                   Color{0, 0, 0, 1}, std::nullopt);
  const auto picture = colors(t.color);
  const auto depth = depths(t.depth);
  EXPECT_NEAR(picture[centre].r, 0.75f, 0.002f);
  EXPECT_NEAR(picture[centre].g, 0.25f, 0.002f);
  EXPECT_EQ(picture[centre].b, 0.0f);
  // The green cube's centre is at z = -4 and its half side is 0.5, so its front face lies at -3.5.
  // A depth from the red cube would be nearer than that.
  const Vec4 green_front = g.view_proj * Vec4(0, 0, -3.5f, 1);
  EXPECT_NEAR(depth[centre], green_front.z / green_front.w, 1e-5f) << "the blended cube wrote no depth";

  // No clear colour: what was drawn before stays, colour and depth.
  draw_raster_pass(raster, gpu, t.color.create_view(), t.depth.create_view(), g, {}, std::nullopt, std::nullopt);
  EXPECT_EQ(colors(t.color), picture);
  EXPECT_EQ(depths(t.depth), depth);

  // One draw per (mesh, texture): A(mesh 1), B(mesh 2), C(mesh 1).
  const std::uint32_t other = upload_model_mesh(raster, gpu, make_cube_mesh(0.25f), std::nullopt);
  const std::vector<MeshDrawItem> abc{{std::nullopt, cube, instance_at({-1, 0, -5}, 1)},
                                      {std::nullopt, other, instance_at({0, 0, -5}, 1)},
                                      {std::nullopt, cube, instance_at({1, 0, -5}, 1)}};
  // Three items but two distinct meshes without a texture: the first and third share one instanced
  // draw.
  const std::uint64_t draws = gpu.device.stats().draws;
  draw_raster_pass(raster, gpu, t.color.create_view(), t.depth.create_view(), g, {abc, {}, {}}, Color{0, 0, 0, 1},
                   std::nullopt);
  gpu.device.poll(true);
  EXPECT_EQ(gpu.device.stats().draws - draws, 2u);

  // Glass with no splits has one layer: layer 1 records nothing.
  SurfaceExtrasRequest glass;
  glass.physical = true;
  glass.transmission = 0.5f;
  const std::vector<MeshDrawItem> glassy{{std::nullopt, cube, instance_at({0, 0, -3}, 1, intern_surface_extras(raster.mat_ext, glass))}};
  gpu.device.poll(true);
  const std::uint64_t calls = gpu.device.stats().gl_calls;
  draw_glass_pass(raster, gpu, t.color.create_view(), t.depth.create_view(), g, {glassy, {}, {}}, std::nullopt, {}, 1);
  gpu.device.poll(true);
  EXPECT_EQ(gpu.device.stats().gl_calls, calls);

  // Glass, dithered half-opaque and alpha-blended vxsl items cast nothing:
  // the prime depth stays 1.0.
  SurfaceExtrasRequest dithered;
  dithered.retro.dither_alpha = true;
  // One blended material and one instance that points at it, so index 0 in the item below resolves
  // to an alpha-blended surface.
  raster.vxsl_materials = {VxslMaterial{}};
  raster.vxsl_materials[0].opaque = false;
  raster.vxsl_instances = {{{}, {}, 0}};
  const std::vector<MeshDrawItem> no_casters{
      glassy[0], {std::nullopt, cube, instance_at({0, 0, -3}, 0.5f, intern_surface_extras(raster.mat_ext, dithered))}};
  const std::vector<MaterialDrawItem> blended{{std::nullopt, cube, 0, instance_at({0, 0, -3}, 1)}};
  const Texture prime = gpu.device.create_texture(
      {"prime", {kSize, kSize, 1}, 1, 1, TextureDimension::D2, TextureFormat::Depth32Float,
       TextureUsages::COPY_DST | TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_SRC, {}});
  // The prime is filled by a copy from the prepass target, so a depth of 1.0 throughout means that
  // the target was cleared and no item wrote into it, not merely that nothing happened: the
  // texture started without that value being set here.
  draw_depth_prepass(raster, gpu, g, {no_casters, blended, {}}, prime);
  for (float d : depths(prime)) ASSERT_EQ(d, 1.0f);
}

// A scene of every kind of surface, with a point light, fog and the sun
// map, drawn through the colour pipelines of the parts it reaches and
// through those of all parts: the same bytes.
void RasterPassGpu::lean_pipelines_draw_the_same() {
  constexpr std::uint32_t kSize = 48;
  Raymarcher field = create_raymarcher(gpu);
  const Vec3 sun = glm::normalize(Vec3(-1, 2, 1));
  RaymarchGlobals rg{};
  rg.light_dir = Vec4(sun, 0);
  rg.light_color = Vec4(0.9f, 0.8f, 0.7f, 0);
  rg.shadow_params = Vec4(1, 0, 0.8f, 0);
  rg.fog_params = Vec4(1.0f, 9.0f, 1.0f, 0);
  rg.fog_color = Vec4(0.5f, 0.6f, 0.7f, 0);
  upload_raymarch_globals(field, gpu, rg);

  Globals g{};
  g.view_proj = glm::perspective(glm::radians(60.0f), 1.0f, 0.1f, 50.0f);
  g.ambient = Vec4(0.2f, 0.2f, 0.25f, 0);
  g.light_dir = rg.light_dir;
  g.light_color = rg.light_color;
  // One all-round point lamp: the cone starts with -1, so the spot part stays out of the expected
  // set. The sun map is on and serves the key light, so no march is expected either.
  g.point_count.x = 1.0f;
  g.point_pos[0] = Vec4(0.5f, 1.0f, -3.0f, 6.0f);
  g.point_color[0] = Vec4(1.0f, 0.5f, 0.2f, 0);
  g.point_cone[0] = Vec4(-1, -1, 0, 0);
  g.sun_vp = sun_shadow_view_proj(sun, g.view_proj, 20.0f).view_proj;
  g.sun_map = Vec4(1, 1.5f, 0.01f, 1.0f / kSunMapSide);

  auto extras = [&](auto edit) {
    SurfaceExtrasRequest r;
    edit(r);
    return intern_surface_extras(raster.mat_ext, r);
  };
  const std::uint32_t metal = extras([](SurfaceExtrasRequest& r) {
    r.physical = true;
    r.metallic = 0.7f;
    r.roughness = 0.3f;
  });
  const std::uint32_t vertex_lit = extras([](SurfaceExtrasRequest& r) { r.retro.vertex_lit = true; });
  const std::uint32_t dithered = extras([](SurfaceExtrasRequest& r) { r.retro.dither_alpha = true; });
  // A checker, so that the base map's tiling modes show.
  std::vector<std::uint8_t> checker_px;
  for (int i = 0; i < 16; ++i) {
    // The lowest bit of `i` is the column's parity and bit 2 the row's in a 4x4 image. Their
    // exclusive or alternates in both directions: texel 0 is 40, texel 1 is 230 and texel 4, the
    // start of the next row, is 230 again.
    const std::uint8_t v = ((i & 1) ^ ((i >> 2) & 1)) ? 230 : 40;
    checker_px.insert(checker_px.end(), {v, std::uint8_t(255 - v), 128, 255});
  }
  const std::uint32_t checker = add_texture(raster, gpu, {4, 4, checker_px}, vexmora_render::FilterMode::Pixelated,
                                               vexmora_render::WrapMode::Repeat);
  auto tiled = [](Vec3 at, std::uint8_t mode, float degrees, Vec4 tile) {
    InstanceParams p;
    p.tiling_mode = mode;
    p.tiling_rotation = degrees;
    p.tile = tile;
    return make_raster_instance(translate(at), p);
  };
  // Each cube stands for one kind of surface: UV-tiled, triplanar, plain, metal, vertex-lit,
  // dithered, terrain and translucent unlit. The last one makes the transparent pipelines take
  // part in the comparison too.
  const std::vector<MeshDrawItem> items{
      {checker, cube, tiled({-0.6f, 1.7f, -4}, 1, 30.0f, Vec4(2.0f, 3.0f, 0.1f, 0.2f))},
      {checker, cube, tiled({0.6f, 1.7f, -4}, 2, 0.0f, Vec4(0.4f, 4.0f, 0.0f, 0.0f))},
      {std::nullopt, cube, instance_at({-1.2f, 0.6f, -4}, 1.0f, 0, 0, Vec3(0.8f, 0.6f, 0.4f))},
      {std::nullopt, cube, instance_at({0.0f, 0.6f, -4}, 1.0f, metal, 0, Vec3(0.7f, 0.7f, 0.8f))},
      {std::nullopt, cube, instance_at({1.2f, 0.6f, -4}, 1.0f, vertex_lit)},
      {std::nullopt, cube, instance_at({-1.2f, -0.6f, -4}, 0.6f, dithered)},
      {std::nullopt, cube, instance_at({0.0f, -0.6f, -4}, 1.0f, 0, 1)},
      {std::nullopt, cube, instance_at({1.2f, -0.6f, -4}, 0.5f, 0, 0, Vec3(0.3f, 0.9f, 0.3f), true)}};
  const RasterDrawLists lists{items, {}, {}};
  const Target t = target(kSize);
  auto picture = [&](RasterParts parts_before) {
    // Sets what the pass believes was collected so far. From 0 it arrives at just the parts this
    // scene reaches; from all parts it is forced onto the full pipelines. The lean picture has to
    // come first or be reset like this, because the set does not shrink by itself.
    raster.fs_parts = parts_before;
    Globals sun_pass = g;
    draw_sun_shadow_map(raster, gpu, sun_pass, lists);
    draw_raster_pass(raster, gpu, t.color.create_view(), t.depth.create_view(), g, lists, Color{0.1, 0.1, 0.1, 1},
                     field.field_group, &rg);
    return read(t.color, 8);
  };
  const auto lean = picture(0);
  constexpr RasterParts kReached = RASTER_TERRAIN | RASTER_TERRAIN_LINEAR | RASTER_DITHER | RASTER_VERTEX_LIT |
                                     RASTER_NORMAL_MAP | RASTER_CLASSIC | RASTER_PHYSICAL | RASTER_REFLECTION |
                                     RASTER_POINTS | RASTER_SUN_MAP | RASTER_FOG | RASTER_UV_TILING |
                                     RASTER_TRIPLANAR;
  EXPECT_EQ(raster.fs_parts, kReached);
  const auto full = picture(kRasterAllParts);
  // Compared as raw half-float bytes with no tolerance. Leaving a part out must not even change a
  // rounding, or the picture would shift slightly when a new kind of surface enters the scene.
  EXPECT_TRUE(lean == full) << "the pictures differ";
  raster.fs_parts = 0;
}

// One test, so the pipelines are compiled once; each is built by the first
// pass that draws with it, and no pass here draws skinned meshes or masks.
// The colour passes draw with pipelines lean to the parts they reach; the
// full ones are built only to show they draw the same.
TEST_F(RasterPassGpu, ShadowsBlendingDrawCountsAndDepth) {
  // Reports eight flags: colour, prepass, transparent and mask for the plain family, then the same
  // for the skinned one. They are read through pointers, so that looking at a pipeline does not
  // build it.
  auto built = [&] {
    std::vector<bool> out;
    for (const RasterPipelineFamily* f : {&raster.pipelines.plain, &raster.pipelines.skinned})
      for (const PipelineOnUse* p : {&f->color, &f->prepass, &f->transparent, &f->mask}) out.push_back(p->built());
    return out;
  };
  EXPECT_EQ(built(), std::vector<bool>(8, false));
  sun_shadowed_scene();
  blending_and_depth();
  // The one flag set is the plain prepass with its fragment stage, which the textured casters of
  // the sun map needed. The colour passes used lean pipelines, so the full colour and transparent
  // ones are still unbuilt until the comparison below forces them.
  EXPECT_EQ(built(), (std::vector<bool>{false, true, false, false, false, false, false, false}));
  // The shadowed scene's parts, then the blended cubes' (no field, no sun map) added to them.
  constexpr RasterParts kShadowed = RASTER_NORMAL_MAP | RASTER_CLASSIC | RASTER_SUN_MAP;
  // The blended cubes are unlit or lit without a sun map and would need fewer parts, but the
  // collected set does not shrink, so they reuse the shadowed scene's pipelines and the list holds
  // one set.
  EXPECT_EQ(raster_part_sets(raster.pipelines.plain), std::vector<RasterParts>{kShadowed});
  const RasterPipelineFamily& plain = raster.pipelines.plain;
  EXPECT_TRUE(raster_color_pipeline(plain, kShadowed, false).built());
  EXPECT_TRUE(raster_color_pipeline(plain, kShadowed, true).built());
  lean_pipelines_draw_the_same();
  EXPECT_EQ(built(), (std::vector<bool>{true, true, true, false, false, false, false, false}));
}

TEST_F(RasterPassGpu, ASolidCasterPrimesTheSameDepthAsTheDiscardingStage) {
  constexpr std::uint32_t kSize = 64;
  Globals g{};
  const Vec3 eye(1.5f, 2.0f, 3.0f);
  g.view_proj = view_toward_origin(eye, 50.0f, 20.0f);
  const Mat4 box = glm::rotate(translate(-eye), glm::radians(30.0f), Vec3(0, 1, 0));
  // A white texture of its own: the same texels, but not the table's white,
  // so its batch keeps the fragment stage.
  const std::uint8_t texel[4] = {255, 255, 255, 255};
  const std::uint32_t white = add_texture(raster, gpu, Rgba8Image{1, 1, texel}, vexmora_render::FilterMode::Pixelated, WrapMode::Repeat);
  // Each call uses its own target but the same cube and matrix; only the texture differs, and with
  // it the choice between the solid and the discarding prepass pipeline.
  auto prime = [&](std::optional<std::uint32_t> texture) {
    const Target t = target(kSize);
    const std::vector<MeshDrawItem> items{{texture, cube, make_raster_instance(box, InstanceParams{})}};
    draw_depth_prepass(raster, gpu, g, {items, {}, {}}, t.depth);
    return depths(t.depth);
  };
  const std::vector<float> solid = prime(std::nullopt);
  // The order of the two calls matters: after the untextured one the solid pipeline is built and
  // the other is not, which proves that the fragment stage was really skipped.
  EXPECT_TRUE(raster.pipelines.plain.prepass_solid.built());
  EXPECT_FALSE(raster.pipelines.plain.prepass.built());
  const std::vector<float> staged = prime(white);
  EXPECT_TRUE(raster.pipelines.plain.prepass.built());
  ASSERT_EQ(solid.size(), staged.size());
  EXPECT_EQ(std::memcmp(solid.data(), staged.data(), solid.size() * sizeof(float)), 0) << "bit for bit";
  // Guards against two equal but empty results. At least 256 of the 4096 texels must be covered,
  // and some must be left at the far plane.
  const auto covered = std::count_if(solid.begin(), solid.end(), [](float d) { return d < 1.0f; });
  EXPECT_GT(covered, static_cast<long>(kSize * kSize / 16)) << "the cube fills part of the view";
  EXPECT_LT(covered, static_cast<long>(kSize * kSize)) << "and leaves the far plane around it";
}

// The camera and light both prepass tests look at their scene with.
Globals prepass_scene_globals(Vec3 eye) {
  // Sun map, lamps and fog stay zero, so the pictures depend on the camera, the key light and the
  // ambient term alone.
  Globals g{};
  g.view_proj = view_toward_origin(eye, 55.0f, 30.0f);
  g.light_dir = Vec4(glm::normalize(Vec3(0.3f, 1.0f, 0.2f)), 0);
  g.light_color = Vec4(0.8f, 0.8f, 0.8f, 0);
  g.ambient = Vec4(0.2f, 0.2f, 0.2f, 0);
  return g;
}

// An opaque pass that starts from its view's prepass depth draws the picture
// and leaves the depth a cleared start gives, bit for bit: a slab, a cube in
// front of it, a cube whose texture has a half-transparent column (the
// prepass leaves it out, the colour pass keeps it) and a translucent cube.
TEST_F(RasterPassGpu, AnOpaquePassStartedFromItsPrepassDrawsTheSamePicture) {
  constexpr std::uint32_t kSize = 64;
  const Vec3 eye(0.5f, 2.5f, 4.0f);
  const Globals g = prepass_scene_globals(eye);
  // Two texels side by side: the left one has alpha 255, the right one 180, about 0.7. The red,
  // green and blue values differ as well, so a texel that goes missing shows in the colour
  // comparison.
  const std::uint8_t texels[8] = {255, 200, 120, 255, 90, 160, 255, 180};
  const std::uint32_t cut = add_texture(raster, gpu, Rgba8Image{2, 1, texels},
                                        vexmora_render::FilterMode::Pixelated, WrapMode::Repeat);
  InstanceParams plain, clear_glaze;
  plain.tint = Vec3(0.7f, 0.6f, 0.5f);
  clear_glaze.opacity = 0.5f;
  const std::vector<MeshDrawItem> items{
      {std::nullopt, cube,
       make_raster_instance(glm::scale(translate(Vec3(0, -0.1f, 0) - eye), Vec3(6, 0.2f, 6)), plain)},
      {cut, cube,
       make_raster_instance(glm::rotate(translate(Vec3(0.4f, 0.6f, 0) - eye), 0.6f, Vec3(0, 1, 0)), plain)},
      {std::nullopt, cube, make_raster_instance(translate(Vec3(-0.3f, 0.5f, 1.2f) - eye), plain)},
      {std::nullopt, cube, make_raster_instance(translate(Vec3(0.9f, 0.5f, 1.6f) - eye), clear_glaze)}};
  const RasterDrawLists lists{items, {}, {}};
  // The prepass is drawn in both cases, into a target that is then thrown away. The two runs
  // differ in the last argument alone, which tells the pass to start from the prepass depth the
  // raster has kept for this size.
  auto draw = [&](bool after_prepass) {
    const Target t = target(kSize);
    draw_depth_prepass(raster, gpu, g, lists, target(kSize).depth);
    draw_raster_pass(raster, gpu, t.color.create_view(), t.depth.create_view(), g, lists,
                     Color{0.1, 0.2, 0.3, 1}, std::nullopt, nullptr, after_prepass);
    return std::pair{read(t.color, 8), depths(t.depth)};
  };
  const auto cleared = draw(false);
  const auto primed = draw(true);
  EXPECT_EQ(primed.first, cleared.first) << "the same colour in every texel";
  ASSERT_EQ(primed.second.size(), cleared.second.size());
  EXPECT_EQ(std::memcmp(primed.second.data(), cleared.second.data(), cleared.second.size() * sizeof(float)),
            0)
      << "the same depth, bit for bit";
  // Shows that the scene really has both covered and empty texels, with the empty ones under half
  // of 4096, so the equality above is not between two blank pictures.
  const auto far = std::count(cleared.second.begin(), cleared.second.end(), 1.0f);
  EXPECT_GT(far, 0) << "the view shows the far plane around the slab";
  EXPECT_LT(far, static_cast<long>(kSize * kSize / 2));

  // Nothing drawn after the prepass: a primed start keeps the prepass depth,
  // which is how the pass shows it started from it; the plain start clears.
  auto empty_pass = [&](bool after_prepass) {
    const Target t = target(kSize);
    draw_depth_prepass(raster, gpu, g, lists, target(kSize).depth);
    draw_raster_pass(raster, gpu, t.color.create_view(), t.depth.create_view(), g, {}, Color{0, 0, 0, 1},
                     std::nullopt, nullptr, after_prepass);
    return depths(t.depth);
  };
  const std::vector<float> kept = empty_pass(true);
  EXPECT_LT(std::count(kept.begin(), kept.end(), 1.0f), static_cast<long>(kSize * kSize / 2))
      << "the prepass depth";
  const std::vector<float> reset = empty_pass(false);
  EXPECT_EQ(std::count(reset.begin(), reset.end(), 1.0f), static_cast<long>(kSize * kSize));
  // A depth target of another size cannot take the prepass copy: it is cleared.
  const Target small = target(kSize / 2);
  draw_depth_prepass(raster, gpu, g, lists, target(kSize).depth);
  // The prepass is 64 texels wide and the depth target 32. The request to start from the prepass
  // is still made, but the pass falls back to clearing, so all 32 * 32 = 1024 texels read 1.0.
  draw_raster_pass(raster, gpu, small.color.create_view(), small.depth.create_view(), g, {},
                   Color{0, 0, 0, 1}, std::nullopt, nullptr, true);
  const std::vector<float> other = depths(small.depth);
  EXPECT_EQ(std::count(other.begin(), other.end(), 1.0f), static_cast<long>(kSize * kSize / 4));
}

// The prepass drawn for the opaque pass alone takes the light meshes and
// leaves the dense one out; the pass started from it draws the picture and
// the depth a cleared start gives, and with no light mesh nothing is drawn.
TEST_F(RasterPassGpu, AnOverdrawPrepassPrimesWithTheLightMeshesAloneAndTheSamePicture) {
  constexpr std::uint32_t kSize = 64;
  const Vec3 eye(0.5f, 2.5f, 4.0f);
  const Globals g = prepass_scene_globals(eye);
  const std::uint32_t ball = upload_model_mesh(raster, gpu, make_sphere_mesh(0.6f, 24, 24), std::nullopt);
  // The test needs the sphere to count as dense. If the limit were raised above its index count it
  // would join the prepass, and this assertion says so before the depth comparisons fail.
  ASSERT_GT(raster.meshes[ball].index_count, kOverdrawPrepassIndices);
  InstanceParams plain;
  plain.tint = Vec3(0.7f, 0.6f, 0.5f);
  const MeshDrawItem slab{std::nullopt, cube,
                          make_raster_instance(glm::scale(translate(Vec3(0, -0.1f, 0) - eye), Vec3(6, 0.2f, 6)), plain)};
  const MeshDrawItem block{std::nullopt, cube, make_raster_instance(translate(Vec3(-0.3f, 0.5f, 1.2f) - eye), plain)};
  const MeshDrawItem sphere{std::nullopt, ball, make_raster_instance(translate(Vec3(0.6f, 0.6f, 0.4f) - eye), plain)};
  const std::vector<MeshDrawItem> items{slab, sphere, block};
  const std::vector<MeshDrawItem> light{slab, block};

  // Three depths from one camera: the overdraw prepass of the whole list, a normal prepass of the
  // light items and a normal one of the whole list. The first must match the second and not the
  // third, which also proves that the sphere is visible from here.
  const Target overdraw = target(kSize), light_only = target(kSize), everything = target(kSize);
  EXPECT_TRUE(draw_overdraw_prepass(raster, gpu, g, {items, {}, {}}, overdraw.depth));
  draw_depth_prepass(raster, gpu, g, {light, {}, {}}, light_only.depth);
  draw_depth_prepass(raster, gpu, g, {items, {}, {}}, everything.depth);
  const std::vector<float> primed_depth = depths(overdraw.depth);
  const std::vector<float> light_depth = depths(light_only.depth);
  ASSERT_EQ(primed_depth.size(), light_depth.size());
  EXPECT_EQ(std::memcmp(primed_depth.data(), light_depth.data(), light_depth.size() * sizeof(float)), 0)
      << "the light meshes' depth, bit for bit";
  EXPECT_NE(primed_depth, depths(everything.depth)) << "the sphere is left out";

  auto draw = [&](bool after_prepass) {
    const Target t = target(kSize);
    // Unlike in the test before, the prepass is drawn just for the primed run. The sphere is
    // missing from it, so the colour pass has to write the sphere's depth itself to end at the
    // same result.
    if (after_prepass) {
      EXPECT_TRUE(draw_overdraw_prepass(raster, gpu, g, {items, {}, {}}, target(kSize).depth));
    }
    draw_raster_pass(raster, gpu, t.color.create_view(), t.depth.create_view(), g, {items, {}, {}},
                     Color{0.1, 0.2, 0.3, 1}, std::nullopt, nullptr, after_prepass);
    return std::pair{read(t.color, 8), depths(t.depth)};
  };
  const auto cleared = draw(false);
  const auto primed = draw(true);
  EXPECT_EQ(primed.first, cleared.first) << "the same colour in every texel";
  ASSERT_EQ(primed.second.size(), cleared.second.size());
  EXPECT_EQ(std::memcmp(primed.second.data(), cleared.second.data(), cleared.second.size() * sizeof(float)), 0)
      << "the same depth, bit for bit";

  // Only the dense mesh: nothing is drawn and the prime depth is left as it was.
  const std::vector<MeshDrawItem> dense{sphere};
  // The return value tells the caller whether there is a prepass to start from. On false the prime
  // keeps its old contents, so starting from it would use another frame's depth.
  EXPECT_FALSE(draw_overdraw_prepass(raster, gpu, g, {dense, {}, {}}, overdraw.depth));
  EXPECT_EQ(depths(overdraw.depth), primed_depth);

  // Past the total, the items that follow are left out: as many slabs as
  // fit, then the block, which is not in the prepass.
  const std::uint64_t fit = kOverdrawPrepassTotal / raster.meshes[cube].index_count;
  std::vector<MeshDrawItem> many;
  for (std::uint64_t i = 0; i < fit; ++i) {
    MeshDrawItem copy = slab;
    // Each slab is shifted by another 0.0001 in x. Identical opaque copies are drawn once, so
    // without the shift the list would shrink to a single slab.
    copy.instance = make_raster_instance(
        glm::scale(translate(Vec3(1e-4f * static_cast<float>(i), -0.1f, 0) - eye), Vec3(6, 0.2f, 6)), plain);
    many.push_back(copy);
  }
  const std::vector<MeshDrawItem> slabs = many;
  many.push_back(block);
  const Target capped = target(kSize), slabs_only = target(kSize);
  EXPECT_TRUE(draw_overdraw_prepass(raster, gpu, g, {many, {}, {}}, capped.depth));
  draw_depth_prepass(raster, gpu, g, {slabs, {}, {}}, slabs_only.depth);
  EXPECT_EQ(depths(capped.depth), depths(slabs_only.depth)) << "the block past the total is left out";
  EXPECT_NE(depths(capped.depth), light_depth) << "the block shows where it is drawn";
}

// A view looking down on the sun map's casters, with the sun map on.
Globals sun_map_globals() {
  // The camera looks forward and down from the origin, so the casters in the tests below are
  // placed relative to it, with the ground slab at y = -2 and the boxes just above.
  const Mat4 view_proj = glm::perspective(glm::radians(50.0f), 1.0f, 0.1f, 100.0f) *
                         glm::lookAt(Vec3(0.0f), Vec3(0, -1, -3), Vec3(0, 1, 0));
  Globals g{};
  g.view_proj = view_proj;
  g.sun_vp = sun_shadow_view_proj(glm::normalize(Vec3(-1, 1, 0.3f)), view_proj, 20.0f).view_proj;
  g.sun_map = Vec4(1, 1.5f, 0, 1.0f / kSunMapSide);
  return g;
}

// Casters that move patch the sun map where they were and where they are;
// the patched map equals one drawn whole from the same casters, bit for bit.
TEST_F(RasterPassGpu, ASunMapPatchedWhereCastersMovedEqualsOneDrawnWhole) {
  const Globals g = sun_map_globals();
  SurfaceExtrasRequest snapping;
  snapping.retro.jitter = 3.0f;
  const std::uint32_t jittered = intern_surface_extras(raster.mat_ext, snapping);
  // Scales first, then turns, then moves, so a box keeps its centre at `at` whatever its angle or
  // size.
  auto box = [&](Vec3 at, float turn, float scale, std::uint32_t extras = 0) {
    InstanceParams p;
    p.extras_index = extras;
    const Mat4 m = glm::scale(glm::rotate(translate(at), glm::radians(turn), Vec3(0, 1, 0)), Vec3(scale));
    return MeshDrawItem{std::nullopt, cube, make_raster_instance(m, p)};
  };
  const MeshDrawItem slab{std::nullopt, cube,
                          make_raster_instance(glm::scale(translate({0, -2, -3}), Vec3(16, 0.2f, 16)), {})};
  const std::vector<MeshDrawItem> still{slab, box({-2, -1, -4}, 0, 1), box({2, -1, -6}, 30, 1),
                                        box({0, -0.5f, -2}, 10, 0.6f)};
  // Draws from a copy of the record, since the sun pass replaces its `view_proj`; a changed record
  // would look like another light to the following call.
  auto pass = [&](const std::vector<MeshDrawItem>& items) {
    Globals record = g;
    draw_sun_shadow_map(raster, gpu, record, {items, {}, {}});
  };
  pass(still);
  std::vector<float> before = depths(raster.sun_map);

  // Replaces one item of the `still` list, where 0 is the slab and 1 to 3 are the boxes. The step
  // lists are all built from `still` and not from one another.
  auto with = [&](std::size_t i, MeshDrawItem item) {
    std::vector<MeshDrawItem> items = still;
    items[i] = item;
    return items;
  };
  std::vector<MeshDrawItem> fewer = still;
  fewer.pop_back();
  std::vector<MeshDrawItem> more = still;
  more.push_back(box({-3, -1, -1}, 60, 0.8f));
  struct Step {
    const char* what;
    std::vector<MeshDrawItem> items;
    bool patched;
  };
  // The map carries over, so a step changes more than its name says. When box 2 turns, box 1 also
  // goes back to its first place, and the patch has to cover both. The last step is drawn whole,
  // because a box that snaps to a screen grid does not offer a fixed area to patch.
  const Step steps[] = {
      {"a box moves", with(1, box({-1.5f, -1, -4}, 0, 1)), true},
      {"a box turns", with(2, box({2, -1, -6}, 45, 1)), true},
      {"a box goes", fewer, true},
      {"a box comes", more, true},
      {"a box snaps to a screen grid", with(1, box({-2, -1, -4}, 0, 1, jittered)), false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The counters keep running for the raster's whole life, so they are copied before the pass
    // and judged by their difference.
    const SunMapCounts counts = raster.sun_map_counts;
    pass(step.items);
    EXPECT_EQ(raster.sun_map_counts.patched - counts.patched, step.patched ? 1u : 0u);
    EXPECT_EQ(raster.sun_map_counts.drawn - counts.drawn, step.patched ? 0u : 1u);
    if (step.patched) {
      EXPECT_LT(raster.sun_map_counts.texels - counts.texels, std::uint64_t{kSunMapSide} * kSunMapSide / 8)
          << "only around the boxes that changed";
    }
    // Read before the map is drawn again, since the whole drawing goes into the same texture. The
    // whole one also becomes the base of the next step, so an error in one patch cannot hide in or
    // spread to the following ones.
    const std::vector<float> map = depths(raster.sun_map);
    // Forgetting what the map was drawn from draws it whole.
    raster.sun_map_inputs.clear();
    pass(step.items);
    const std::vector<float> whole = depths(raster.sun_map);
    ASSERT_EQ(map.size(), whole.size());
    EXPECT_EQ(std::memcmp(map.data(), whole.data(), map.size() * sizeof(float)), 0) << "bit for bit";
    EXPECT_NE(std::memcmp(map.data(), before.data(), map.size() * sizeof(float)), 0) << "the change shows";
    before = whole;
  }
  const SunMapCounts counts = raster.sun_map_counts;
  // The items are those of the last whole drawing, so the pass neither patches nor draws and
  // counts the map as kept.
  pass(steps[4].items);
  EXPECT_EQ(raster.sun_map_counts.kept - counts.kept, 1u) << "nothing changed";
}

// A skinned caster whose bones move patches the map where its palette put
// it and puts it now, as a mesh caster that moves does; the patched map
// equals one drawn whole. A block that cannot vouch for its vertices (a
// negative weight) draws the map whole when its caster changes.
TEST_F(RasterPassGpu, ASkinnedCasterPatchesTheSunMapWhereItsBonesMoved) {
  const Globals g = sun_map_globals();
  // The cube's vertices above its middle follow joint 1, the rest joint 0;
  // the second block weighs one vertex by -0.5 and 1.5.
  const MeshData mesh = make_cube_mesh(0.5f);
  std::vector<std::array<std::uint16_t, 4>> joints;
  std::vector<std::array<float, 4>> weights, odd;
  // Vertices in the upper half of the cube get joint 1 at full weight, the others joint 0. Moving
  // joint 1 therefore stretches the cube upward while its lower half stays, and the area to patch
  // is not simply the instance's box moved along.
  for (const MeshVertex& v : mesh.vertices) {
    joints.push_back({static_cast<std::uint16_t>(v.position[1] > 0.0f ? 1 : 0), 0, 0, 0});
    weights.push_back({1.0f, 0.0f, 0.0f, 0.0f});
  }
  odd = weights;
  // The weights still add up to 1, but with a negative one the vertex can lie outside the space
  // between its joints' positions. The area it may reach can then not be bounded by the joints,
  // which is why this block is drawn whole.
  odd[0] = {-0.5f, 1.5f, 0.0f, 0.0f};
  const std::uint32_t plain = upload_skinned_model(raster, gpu, joints, weights);
  const std::uint32_t unsure = upload_skinned_model(raster, gpu, joints, odd);
  const MeshDrawItem slab{std::nullopt, cube,
                          make_raster_instance(glm::scale(translate({0, -2, -3}), Vec3(16, 0.2f, 16)), {})};
  const std::vector<MeshDrawItem> meshes{slab};
  // The palette and its meta list are emptied first, so the item gets the same meta index and an
  // unchanged instance in each pass. A moved bone shows in the palette's matrices alone, and the
  // sun map has to notice it there.
  auto pass = [&](std::uint32_t base, Vec3 lift) {
    raster.skin_palette.clear();
    raster.skin_meta.clear();
    const Mat4 bones[2] = {Mat4(1.0f), translate(lift)};
    const std::uint32_t meta = push_skin_palette(raster, base, Mat4(1.0f), bones);
    const std::vector<SkinnedDrawItem> skinned{{std::nullopt, cube, instance_at({1, -1, -4}, 1.0f), meta}};
    Globals record = g;
    draw_sun_shadow_map(raster, gpu, record, {meshes, {}, skinned});
  };
  pass(plain, Vec3(0.0f));
  std::vector<float> before = depths(raster.sun_map);
  // The steps follow on from one another: the second repeats the first and must be kept, the third
  // returns to the rest pose and patches again. With the `unsure` block the map is drawn whole
  // both when the block is swapped in and when its bone moves.
  const struct {
    const char* what;
    std::uint32_t base;
    Vec3 lift;
    bool patched, kept;
  } steps[] = {
      {"a bone moves", plain, Vec3(0, 0.8f, 0), true, false},
      {"nothing moves", plain, Vec3(0, 0.8f, 0), false, true},
      {"the bone moves back", plain, Vec3(0.0f), true, false},
      {"a block with a negative weight", unsure, Vec3(0, 0.8f, 0), false, false},
      {"its bone moves", unsure, Vec3(0.0f), false, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const SunMapCounts counts = raster.sun_map_counts;
    pass(step.base, step.lift);
    EXPECT_EQ(raster.sun_map_counts.patched - counts.patched, step.patched ? 1u : 0u);
    EXPECT_EQ(raster.sun_map_counts.kept - counts.kept, step.kept ? 1u : 0u);
    // Exactly one of the three counters moves per pass: patched, kept or, when neither is
    // expected, drawn.
    EXPECT_EQ(raster.sun_map_counts.drawn - counts.drawn, step.patched || step.kept ? 0u : 1u);
    if (step.patched) {
      EXPECT_LT(raster.sun_map_counts.texels - counts.texels, std::uint64_t{kSunMapSide} * kSunMapSide / 8)
          << "only around the figure";
    }
    const std::vector<float> map = depths(raster.sun_map);
    raster.sun_map_inputs.clear();
    pass(step.base, step.lift);
    const std::vector<float> whole = depths(raster.sun_map);
    ASSERT_EQ(map.size(), whole.size());
    EXPECT_EQ(std::memcmp(map.data(), whole.data(), map.size() * sizeof(float)), 0) << "bit for bit";
    // The check that something changed applies to patched steps. A kept step has to look the same,
    // and for the `unsure` block the comparison with a whole drawing is all that is asked.
    if (!step.kept && step.base == plain) {
      EXPECT_NE(std::memcmp(map.data(), before.data(), map.size() * sizeof(float)), 0) << "the change shows";
    }
    before = whole;
  }
}

// Two panes of clear glass before a red wall, drawn in the scene renderer's
// order: the opaque pass, then a fresh history copy before each glass layer.
// In two layers the nearer pane refracts the farther one, so the wall reaches
// the eye through both panes' reflectance; in one layer both panes refract
// the wall alone.
TEST_F(RasterPassGpu, TheNearerGlassLayerRefractsTheFartherPane) {
  constexpr std::uint32_t kSize = 64;
  Raymarcher field = create_raymarcher(gpu);
  Globals g{};
  g.view_proj = glm::perspective(glm::radians(60.0f), 1.0f, 0.1f, 50.0f);
  RaymarchGlobals rg{};  // no light, no fog: the glass shows only what it refracts
  rg.view_proj = g.view_proj;
  rg.inv_view_proj = glm::inverse(g.view_proj);
  upload_raymarch_globals(field, gpu, rg);

  SurfaceExtrasRequest clear_glass;
  clear_glass.physical = true;
  clear_glass.transmission = 1.0f;
  clear_glass.reflectivity = 0.0f;
  clear_glass.roughness = 0.0f;  // unfrosted: the history's sharpest level
  const std::uint32_t glass = intern_surface_extras(raster.mat_ext, clear_glass);
  // Unlit pure red gives the wall a value of exactly 1 in the red channel, so the red seen through
  // the glass is the share of light that came through.
  InstanceParams red;
  red.tint = Vec3(1, 0, 0);
  red.unlit = true;
  const Mat4 wall = glm::scale(translate({0, 0, -10}), Vec3(30, 30, 1));
  const std::vector<MeshDrawItem> items{{std::nullopt, cube, make_raster_instance(wall, red)},
                                        {std::nullopt, cube, instance_at({0, 0, -4}, 1.0f, glass)},
                                        {std::nullopt, cube, instance_at({0, 0, -6}, 1.0f, glass)}};
  const RasterDrawLists lists{items, {}, {}};
  ASSERT_TRUE(any_glass_instance(raster.mat_ext, items));
  // The panes are 4 and 6 units away and the split falls midway at 5. The farther pane is then in
  // layer 0 and the nearer one in layer 1.
  const std::vector<float> two_layers = glass_layer_splits(raster.mat_ext, items, {}, 2);
  ASSERT_EQ(two_layers, std::vector<float>{5.0f});

  const std::uint32_t usage =
      TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC | TextureUsages::TEXTURE_BINDING;
  const Texture color = gpu.device.create_texture(
      {"color", {kSize, kSize, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba16Float, usage, {}});
  const Texture depth = gpu.device.create_texture(
      {"depth", {kSize, kSize, 1}, 1, 1, TextureDimension::D2, TextureFormat::Depth32Float, usage, {}});
  SceneHistory history = create_scene_history(gpu, kSize, kSize, TextureFormat::Rgba16Float);
  // The glass reads what lies behind it from the history texture, so its view and sampler have to
  // be bound to the field group before the first glass pass. The later copies go into that same
  // texture.
  set_raymarch_frame_inputs(field, gpu, std::nullopt, history.view, history.sampler);
  auto centre_through = [&](std::span<const float> splits) {
    // Clears and redraws the wall, so the second call does not start from the picture the first
    // one left.
    draw_raster_pass(raster, gpu, color.create_view(), depth.create_view(), g, lists, Color{0, 0, 0, 1},
                     field.field_group, &rg);
    // There is one layer more than there are splits, hence `<=`; without splits the loop still
    // runs once. Layers go from far to near, and the copy before each one puts the panes already
    // drawn into the history for the next to refract. Without it, layer 1 would see the bare wall.
    for (std::uint32_t layer = 0; layer <= splits.size(); ++layer) {
      copy_scene_history(history, gpu, color.create_view(), g.view_proj, {});
      draw_glass_pass(raster, gpu, color.create_view(), depth.create_view(), g, lists, field.field_group, splits,
                      layer, &rg);
    }
    return colors(color)[kSize / 2 * kSize + kSize / 2];
  };
  // Face-on, 4% of the light is reflected at each pane and the rest passes.
  const Vec4 two = centre_through(two_layers);
  // Two panes pass 0.96 * 0.96 = 0.9216 of the red, one layer 0.96. The gap of about 0.038 is well
  // above the tolerance of 0.01, so the two cases cannot be taken for each other.
  EXPECT_NEAR(two.r, 0.96f * 0.96f, 0.01f);
  EXPECT_NE(raster.fs_parts & RASTER_REFRACTION, 0u) << "the glass passes draw with the refraction part";
  EXPECT_EQ(Vec3(two.g, two.b, 0), Vec3(0));
  // With both panes in one layer they read the same history of the bare wall, so the nearer pane
  // covers the farther one and the loss is counted once.
  const Vec4 one = centre_through({});
  EXPECT_NEAR(one.r, 0.96f, 0.01f);
  EXPECT_EQ(Vec3(one.g, one.b, 0), Vec3(0));
}

}  // namespace
