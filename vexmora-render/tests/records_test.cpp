// The raster's records, the surface-extras store, the glass helpers, the sun
// map matrix and the splice of generated code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

#include "vexmora_render/camera.hpp"
#include "vexmora_render/raster.hpp"
#include "vx_wgsl/wgsl.hpp"

using namespace vexmora_render;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

// Holds the raster's C++ records to the values its shaders and helpers expect. The first test
// compiles the raster's WGSL and compares the reflected struct with Globals member by member, so a
// field moved or renamed on one side alone fails with its name. The instance test pins how flags
// and indices share single floats, among them n1.w, which carries twice the extras index. The
// extras tests start from fresh_store, and the glass tests put interned indices into n1.w through
// at(), from where the glass helpers find each item's extras. The sun map and splice tests stand
// alone.
TEST(RasterGlobals, HostLayoutIsTheShaderLayout) {
  auto compiled = vx_wgsl::compile(raster_text());
  ASSERT_TRUE(compiled) << compiled.error().message;
  const vx_wgsl::BindingInfo* g = compiled->reflection.binding(0, 0);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g->type->strct, nullptr);
  EXPECT_EQ(g->type->strct->name, "RasterGlobals");
  EXPECT_EQ(g->type->strct->size, sizeof(Globals));
  const std::pair<const char*, std::size_t> host[] = {
      {"view_proj", offsetof(Globals, view_proj)},     {"light_dir", offsetof(Globals, light_dir)},
      {"light_color", offsetof(Globals, light_color)}, {"ambient", offsetof(Globals, ambient)},
      {"point_count", offsetof(Globals, point_count)}, {"point_pos", offsetof(Globals, point_pos)},
      {"point_color", offsetof(Globals, point_color)}, {"point_shape", offsetof(Globals, point_shape)},
      {"point_rot", offsetof(Globals, point_rot)},     {"terrain_mask", offsetof(Globals, terrain_mask)},
      {"terrain_bits", offsetof(Globals, terrain_bits)}, {"point_cone", offsetof(Globals, point_cone)},
      {"sun_vp", offsetof(Globals, sun_vp)},           {"sun_map", offsetof(Globals, sun_map)},
      {"sun_extra", offsetof(Globals, sun_extra)},
  };
  const auto& members = g->type->strct->members;
  ASSERT_EQ(members.size(), std::size(host));
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].name, host[i].first);
    EXPECT_EQ(members[i].offset, host[i].second) << host[i].first;
  }
  EXPECT_EQ(sizeof(Globals), 1536u);
  EXPECT_EQ(offsetof(Globals, sun_extra), 1520u);
}

// Thirteen vec4 make the 208 bytes: four model columns from 0, three normal columns from 64, then
// six more from 112 to tile at 192. The w lanes of the normal columns carry packed integers, so a
// change of packing has to be made in the shader as well.
TEST(RasterInstanceRecord, LayoutAndPacking) {
  EXPECT_EQ(sizeof(RasterInstance), 208u);
  const std::size_t offsets[] = {offsetof(RasterInstance, m0),       offsetof(RasterInstance, m3),
                                 offsetof(RasterInstance, n0),       offsetof(RasterInstance, n2),
                                 offsetof(RasterInstance, color),    offsetof(RasterInstance, emissive),
                                 offsetof(RasterInstance, specular), offsetof(RasterInstance, params),
                                 offsetof(RasterInstance, rim),      offsetof(RasterInstance, tile)};
  const std::size_t expected[] = {0, 48, 64, 96, 112, 128, 144, 160, 176, 192};
  for (std::size_t i = 0; i < std::size(offsets); ++i) EXPECT_EQ(offsets[i], expected[i]);

  InstanceParams p;
  p.tint = {0.5f, 0.25f, 1.0f};
  p.opacity = 0.75f;
  p.vpaint_base = 5;
  p.unlit = true;
  p.extras_index = 3;
  p.modulate = true;
  p.terrain_color_base = 11;
  p.terrain_splat = -1;
  p.tile = {2, 3, 0.5f, 0.25f};
  // Scales of 2, 4 and 1 are unequal on purpose: the plain columns would give normals of 2 and 4,
  // while the inverse transpose gives 0.5 and 0.25.
  Mat4 model(1.0f);
  model[0] *= 2.0f;
  model[1] *= 4.0f;
  model[3] = Vec4(7, 8, 9, 1);
  const RasterInstance r = make_raster_instance(model, p);
  EXPECT_EQ(r.m3, Vec4(7, 8, 9, 1));
  EXPECT_EQ(Vec3(r.n0), Vec3(0.5f, 0, 0));  // the inverse transpose
  EXPECT_EQ(Vec3(r.n1), Vec3(0, 0.25f, 0));
  EXPECT_EQ(r.n0.w, 11.0f);
  EXPECT_EQ(r.n1.w, 7.0f);  // modulate + 2 x 3
  EXPECT_EQ(r.n2.w, -1.0f);
  EXPECT_EQ(r.color, Vec4(0.5f, 0.25f, 1.0f, 0.75f));
  EXPECT_EQ(r.params.z, 11.0f);  // unlit + 2 x 5
  EXPECT_EQ(r.tile, p.tile);

  // A zero scale axis keeps the model's own columns: no NaN.
  model[2] = Vec4(0);
  // With the third column zero the matrix has no inverse, so n0 comes back as (2, 0, 0) and not as
  // 0.5.
  const RasterInstance flat = make_raster_instance(model, p);
  EXPECT_EQ(Vec3(flat.n0), Vec3(model[0]));
  EXPECT_EQ(Vec3(flat.n2), Vec3(0));
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(std::isnan(flat.n1[k]));

  struct Tiling {
    std::uint8_t mode;
    float degrees;
    float packed;
  };
  // rim.w is mode + 4 x tenths of a degree, with the angle wrapped into one turn first. So -90
  // becomes 270 and packs as 1 + 4 x 2700 = 10801, 725 becomes 5 and packs as 4 x 50, and 360
  // packs like 0. Mode 5 comes out as 2, which keeps it inside the two low bits, and a NaN angle
  // counts as 0.
  const Tiling tilings[] = {{1, -90.0f, 1 + 4 * 2700.0f}, {1, 360.0f, 1}, {5, 0.0f, 2},
                            {2, 12.34f, 2 + 4 * 123.0f},  {0, 725.0f, 4 * 50.0f}, {1, NAN, 1}};
  for (const Tiling& t : tilings) {
    p.tiling_mode = t.mode;
    p.tiling_rotation = t.degrees;
    EXPECT_EQ(make_raster_instance(Mat4(1.0f), p).rim.w, t.packed) << int(t.mode) << " " << t.degrees;
  }
}

namespace {
// A store as it stands before any material: entry 0 alone, the neutral one. Each entry takes three
// lanes, so entry i begins at lanes[3 * i]; in the middle lane x holds the flags, y the jitter and
// w the transmission.
SurfaceExtras fresh_store() {
  SurfaceExtras s;
  s.lanes = {Vec4(1, 0, 1, 1), Vec4(0, 0, 1, 0), Vec4(1.5f, 0.5f, 0, 0)};
  return s;
}
}  // namespace

TEST(SurfaceExtrasStore, InternsSharesAndResets) {
  SurfaceExtras store = fresh_store();
  SurfaceExtrasRequest neutral;
  // A request that equals entry 0 gets index 0, adds no lanes and leaves dirty clear, so nothing
  // asks for an upload.
  EXPECT_EQ(intern_surface_extras(store, neutral), 0u);
  EXPECT_EQ(store.lanes.size(), 3u);
  EXPECT_FALSE(store.dirty);

  SurfaceExtrasRequest exempt = neutral;
  exempt.retro.exempt = true;
  EXPECT_EQ(intern_surface_extras(store, exempt), 1u);  // its own entry, equal values or not
  EXPECT_TRUE(store.dirty);

  SurfaceExtrasRequest glass;
  glass.physical = true;
  glass.transmission = 0.5f;
  glass.fog = false;
  const std::uint32_t g = intern_surface_extras(store, glass);
  EXPECT_EQ(g, 2u);
  EXPECT_EQ(intern_surface_extras(store, glass), g);  // identical extras share one index
  // Entry 2 starts at lane 6, so its middle lane is lane 7. Nine lanes are the neutral, exempt and
  // glass entries; the repeated request added none.
  EXPECT_EQ(store.lanes[3 * g + 1], Vec4(float(EXT_PHYSICAL | EXT_NO_FOG), 0, 1, 0.5f));
  EXPECT_EQ(store.lanes.size(), 9u);

  // The project's defaults merge into every material that is not exempt.
  store.dirty = false;
  // A change of defaults rewrites entry 0 and drops the other entries, so the indices handed out
  // before it (1 for exempt, 2 for glass) no longer hold and have to be interned again.
  set_surface_retro_defaults(store, 2.0f, true, false, true);
  EXPECT_TRUE(store.dirty);
  EXPECT_EQ(store.lanes, (std::vector<Vec4>{Vec4(1, 0, 1, 1), Vec4(float(EXT_AFFINE_UV | EXT_DITHER_ALPHA), 2, 1, 0),
                                            Vec4(1.5f, 0.5f, 0, 0)}));
  EXPECT_EQ(intern_surface_extras(store, neutral), 0u);
  SurfaceExtrasRequest own_affine = neutral;
  own_affine.retro.affine_uv = true;  // already the project's: still neutral
  EXPECT_EQ(intern_surface_extras(store, own_affine), 0u);
  SurfaceExtrasRequest jittery = neutral;
  jittery.retro.jitter = 3.0f;
  // The material's own jitter of 3 differs from the project's 2, so it needs an entry; lanes[4] is
  // the middle lane of entry 1.
  EXPECT_EQ(intern_surface_extras(store, jittery), 1u);
  EXPECT_EQ(store.lanes[4].y, 3.0f);
  EXPECT_EQ(intern_surface_extras(store, exempt), 2u);
  EXPECT_EQ(store.lanes[7], Vec4(0, 0, 1, 0));  // exempt keeps its own retro values

  // The same defaults again change nothing; negative jitter counts as 0.
  store.dirty = false;
  set_surface_retro_defaults(store, 2.0f, true, false, true);
  EXPECT_FALSE(store.dirty);
  // Still three entries: a repeated call with equal defaults must keep the indices already given
  // out.
  EXPECT_EQ(store.lanes.size(), 9u);
  set_surface_retro_defaults(store, -1.0f, false, false, false);
  EXPECT_EQ(store.lanes[1], Vec4(0, 0, 1, 0));
  EXPECT_EQ(intern_surface_extras(store, glass), 1u);  // started again from entry 0
}

namespace {
// A draw item straight ahead of a camera at the origin that looks down -z. The extras index is
// doubled because the lowest bit of n1.w is the modulate flag, left clear here.
MeshDrawItem at(float distance, std::uint32_t extras) {
  MeshDrawItem item;
  item.instance.m3 = Vec4(0, 0, -distance, 1);
  item.instance.n1.w = float(2 * extras);
  return item;
}
}  // namespace

TEST(GlassInstances, TestAndLayerSplits) {
  SurfaceExtras store = fresh_store();
  SurfaceExtrasRequest glass;
  glass.physical = true;
  glass.transmission = 0.5f;
  const std::uint32_t g = intern_surface_extras(store, glass);
  SurfaceExtrasRequest clear = glass;
  clear.transmission = 0.0f;
  const std::uint32_t c = intern_surface_extras(store, clear);

  // None of these is glass: the neutral entry, a physical material with zero transmission, and
  // index 99, which lies past the store's three entries.
  const MeshDrawItem plain[] = {at(5, 0), at(6, c), at(7, 99)};
  EXPECT_FALSE(any_glass_instance(store, plain));
  const MeshDrawItem some[] = {at(5, 0), at(10, g)};
  EXPECT_TRUE(any_glass_instance(store, some));
  MeshDrawItem negative = at(5, g);
  negative.instance.n1.w = -3.0f;  // saturates to entry 0
  EXPECT_FALSE(any_glass_instance(store, std::span(&negative, 1)));

  // The opaque item at 3 takes no part and the two at 10 leave no gap between them, so the only
  // split is halfway between 10 and 30. One layer, or one glass item, needs no split.
  const MeshDrawItem three[] = {at(10, g), at(10, g), at(30, g), at(3, 0)};
  EXPECT_EQ(glass_layer_splits(store, three, {}, 4), std::vector<float>{20.0f});
  EXPECT_TRUE(glass_layer_splits(store, three, {}, 1).empty());
  EXPECT_TRUE(glass_layer_splits(store, std::span(three, 1), {}, 4).empty());

  // Skinned glass counts too; the largest gaps win and come out far to near.
  SkinnedDrawItem skinned;
  skinned.instance = at(100, g).instance;
  const MeshDrawItem spread[] = {at(1, g), at(2, g), at(10, g), at(12, g)};
  // The glass stands at 1, 2, 10, 12 and 100. Three layers need two splits, and the widest gaps
  // are 12 to 100 and 2 to 10, with their middles at 56 and 6. Asking for 9 layers still gives
  // three splits, although there are four gaps.
  EXPECT_EQ(glass_layer_splits(store, spread, std::span(&skinned, 1), 3), (std::vector<float>{56.0f, 6.0f}));
  EXPECT_EQ(glass_layer_splits(store, spread, std::span(&skinned, 1), 9).size(), 3u);
}

TEST(SunShadow, MatrixAndTexel) {
  CameraInput cam;
  cam.vertical_extent = 1.0f;
  cam.near = 0.1f;
  cam.far = 500.0f;
  const Mat4 vp = camera_view_proj(cam, 16.0f / 9.0f);
  const SunShadow far = sun_shadow_view_proj({0.3f, 1.0f, 0.2f}, vp, 1000.0f);
  // The distance is held between 8 and 400. The box is 2 x 0.85 x distance wide over 2048 texels,
  // so 1000 counts as 400 and gives 680 / 2048 = 0.33203125, while 1 counts as 8.
  EXPECT_EQ(far.texel, 0.33203125f);
  const SunShadow capped = sun_shadow_view_proj({0.3f, 1.0f, 0.2f}, vp, 400.0f);
  EXPECT_EQ(far.view_proj, capped.view_proj);
  EXPECT_EQ(sun_shadow_view_proj({0.3f, 1.0f, 0.2f}, vp, 1.0f).texel, 2.0f * 0.85f * 8.0f / 2048.0f);

  // The box centre (a third of the distance ahead) lands in the middle of the
  // map, within a texel of snapping, and the sun's side is nearer.
  const Vec4 centre = capped.view_proj * Vec4(0, 0, -400.0f / 3.0f, 1);
  // The map spans 2 units of clip space over 2048 texels, so 2 / 2048 is one texel and the
  // tolerance is one and a half.
  EXPECT_NEAR(centre.x, 0.0f, 2.0f / 2048.0f * 1.5f);
  EXPECT_NEAR(centre.y, 0.0f, 2.0f / 2048.0f * 1.5f);
  const Vec3 sun = glm::normalize(Vec3(0.3f, 1.0f, 0.2f));
  const Vec4 toward = capped.view_proj * Vec4(Vec3(0, 0, -400.0f / 3.0f) + sun * 50.0f, 1);
  EXPECT_LT(toward.z, centre.z);
  EXPECT_GE(centre.z, 0.0f);
  EXPECT_LE(centre.z, 1.0f);

  // No usable sun direction falls back to straight up; nothing is NaN.
  const SunShadow up = sun_shadow_view_proj({0, 0, 0}, vp, 50.0f);
  // The vectors (0, 0, 0) and (0, 2, 0) give the same matrix, so the length of the direction does
  // not matter.
  EXPECT_EQ(up.view_proj, sun_shadow_view_proj({0, 2, 0}, vp, 50.0f).view_proj);
  // A NaN direction, a singular camera matrix and a NaN distance together must still give finite
  // numbers.
  const SunShadow odd = sun_shadow_view_proj({NAN, 1, 0}, Mat4(0.0f), NAN);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_TRUE(std::isfinite(odd.view_proj[c][r]));
}

TEST(Splice, ReplacesTheMarkedRegion) {
  const std::string_view b = "//[vxsl-field-custom-begin]", e = "//[vxsl-field-custom-end]";
  struct Case {
    const char* source;
    const char* code;
    const char* result;
  };
  // Where both markers stand, the result is the text before the begin marker, the code, one line
  // feed, then what follows the end marker's line. Code that already ends in a line feed therefore
  // leaves an empty line, as in the third case.
  const Case cases[] = {
      // No begin marker: unchanged, even with the end marker present.
      {"a\n//[vxsl-field-custom-end]\nb\n", "X", "a\n//[vxsl-field-custom-end]\nb\n"},
      // The end marker's whole line goes; code without a line feed gets one.
      {"a\n//[vxsl-field-custom-begin] stub\nold\r\n//[vxsl-field-custom-end] tail\r\nb\r\n", "X",
       "a\nX\nb\r\n"},
      // The end marker as the last line without a line feed.
      {"a\n//[vxsl-field-custom-begin]\nold\n//[vxsl-field-custom-end]", "X\n", "a\nX\n\n"},
      // Empty code.
      {"a\n//[vxsl-field-custom-begin]\nold\n//[vxsl-field-custom-end]\nb", "", "a\n\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(splice_custom_code(c.source, b, e, c.code), c.result) << c.source;
}
