// The field resources on Mesa's software renderer, read back: the atlas
// bytes, the bind groups' prime input, probe resolves, scene-history copies,
// the probe grid and the palette.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "support/field_volumes.hpp"
#include "support/render_fixture.hpp"
#include "vexmora_render/raymarch.hpp"

using namespace vexmora_render;
using namespace vx_gpu;
using render_test::TestVolume;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

namespace {
// A colour texel read back as the 8-bit RGBA word it was uploaded from.
std::uint32_t packed_rgba8(const Vec4& c) {
  // A channel comes back as n / 255 in floating point, and times 255 it may land just under n, so
  // it is rounded, not truncated. Red goes in the low byte: 0x01020304 reads back as r 4/255, g
  // 3/255, b 2/255, a 1/255.
  return std::uint32_t(std::lround(c.r * 255)) | std::uint32_t(std::lround(c.g * 255)) << 8 |
         std::uint32_t(std::lround(c.b * 255)) << 16 | std::uint32_t(std::lround(c.a * 255)) << 24;
}

using render_test::half_to_float;

// Googletest builds a new fixture for each test, so every test starts from a raymarcher fresh out
// of create_raymarcher and no atlas state carries over between tests. The helpers hand back short
// or empty results when a readback fails; the callers' size and value checks turn that into a
// failure.
struct FieldGpu : render_test::GlGpuTest {
  void SetUp() override {
    GlGpuTest::SetUp();
    // A skip in the base SetUp returns only from that function. Without this check the raymarcher
    // would be created even though the test has been skipped.
    if (IsSkipped()) return;
    raymarcher = create_raymarcher(gpu);
  }

  /// A box of one mip level (array layers or depth slices along z), tightly packed.
  std::vector<std::uint8_t> read_texture(const Texture& t, std::uint32_t mip, Origin3d origin, Extent3d size) {
    const std::uint32_t bpp = bytes_per_texel(t.format());
    // Texture-to-buffer copies need a row pitch that is a multiple of 256 bytes. A row of 300
    // Rgba32Float texels is 4800 bytes and is padded to 4864; a single Rgba16Float texel still
    // takes 256.
    const std::uint32_t pitch = (size.width * bpp + 255) / 256 * 256;
    const std::uint64_t bytes = std::uint64_t{pitch} * size.height * size.depth_or_array_layers;
    Buffer b = gpu.device.create_buffer({"readback", bytes, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
    CommandEncoder enc = gpu.device.create_command_encoder("readback");
    enc.copy_texture_to_buffer({t, mip, origin, TextureAspect::All}, {b, {0, pitch, size.height}}, size);
    gpu.queue.submit(enc.finish());
    const auto padded = read_buffer(b);
    std::vector<std::uint8_t> out;
    // A short readback gives an empty vector, so the loops below never read past the end of the
    // buffer.
    if (padded.size() < bytes) return out;
    for (std::uint32_t z = 0; z < size.depth_or_array_layers; ++z)
      for (std::uint32_t y = 0; y < size.height; ++y) {
        // The copy stores size.height rows per slice with no gap between slices, so slice z starts
        // z * height rows in. Only the texel bytes of a row are kept and its padding is dropped.
        const std::uint8_t* row = padded.data() + (std::uint64_t{z} * size.height + y) * pitch;
        out.insert(out.end(), row, row + size.width * bpp);
      }
    return out;
  }
  /// The red channels of an Rgba16Float box.
  std::vector<float> reds(const Texture& t, std::uint32_t mip, Origin3d origin, Extent3d size) {
    const auto bytes = read_texture(t, mip, origin, size);
    std::vector<float> out;
    // A texel is four 16-bit halves, 8 bytes, with red in the first two. The loop condition leaves
    // out a partial texel at the end and copes with empty input.
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      std::uint16_t h;
      std::memcpy(&h, bytes.data() + i, 2);
      out.push_back(half_to_float(h));
    }
    return out;
  }
  // The pass draws nothing: its clear value does all the writing, with r in the three colour
  // channels and alpha 1. The view's texture needs RENDER_ATTACHMENT usage.
  void clear(const TextureView& view, double r) {
    CommandEncoder enc = gpu.device.create_command_encoder("clear");
    enc.begin_render_pass({"clear", {RenderPassColorAttachment{view, {}, Color{r, r, r, 1}}}, {}}).end();
    gpu.queue.submit(enc.finish());
  }

  /// Texels of a view as the shaders see them (for textures that cannot be
  /// copied out): each texel loaded into an Rgba32Float target, 3-D slices
  /// stacked down the rows.
  std::vector<Vec4> load_texels(const TextureView& view, TextureViewDimension dim, Extent3d size,
                                std::uint32_t layer = 0) {
    std::string decl, load;
    if (dim == TextureViewDimension::D3) {
      decl = "texture_3d<f32>";
      // Target row p.y holds row p.y % height of slice p.y / height. With height 2, row 7 is y 1
      // of slice 3. The result is therefore ordered x first, then y, then z, and callers index it
      // as (z * height + y) * width + x.
      load = "textureLoad(src, vec3<i32>(p.x, p.y % " + std::to_string(size.height) + ", p.y / " +
             std::to_string(size.height) + "), 0)";
    } else if (dim == TextureViewDimension::D2Array) {
      decl = "texture_2d_array<f32>";
      // Level 0 here means the first level of the view, not of the texture, so a view of a single
      // mip level can be read the same way.
      load = "textureLoad(src, p, " + std::to_string(layer) + ", 0)";
    } else {
      decl = "texture_2d<f32>";
      load = "textureLoad(src, p, 0)";
    }
    // Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), one triangle that covers the
    // whole target. Fragment positions lie at texel centres such as 0.5, so the conversion to i32
    // gives the texel's index.
    const std::string wgsl = "@group(0) @binding(0) var src: " + decl + R"(;
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  return vec4<f32>(select(-1.0, 3.0, i == 1u), select(-1.0, 3.0, i == 2u), 0.0, 1.0);
}
@fragment fn fs(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
  let p = vec2<i32>(pos.xy);
  return )" + load + ";\n}\n";
    // textureLoad does no filtering, so the entry asks for unfilterable floats, which also admits
    // 32-bit float formats. The dimension has to match both the view and the declaration in the
    // shader.
    BindGroupLayout layout = gpu.device.create_bind_group_layout(
        {"load-texels",
         {BindGroupLayoutEntry::texture(0, ShaderStages::FRAGMENT, TextureSampleType::UnfilterableFloat, dim)}});
    BindGroup group = gpu.device.create_bind_group({"load-texels", layout, {BindGroupEntry::of(0, view)}});
    const Extent3d out{size.width, size.height * size.depth_or_array_layers, 1};
    Texture target = draw_into(layout, group, wgsl, out);
    const auto bytes = read_texture(target, 0, {}, out);
    // An Rgba32Float texel is 16 bytes, the four floats of a Vec4. A failed readback leaves the
    // vector empty, and the copy is then left out.
    std::vector<Vec4> texels(bytes.size() / 16);
    if (!texels.empty()) std::memcpy(static_cast<void*>(texels.data()), bytes.data(), texels.size() * 16);
    return texels;
  }

  // Runs one full-target draw with the group bound at index 0. The WGSL must define the entry
  // points vs and fs and match the layout. The 32-bit float target without blending keeps the
  // written values as they are, and COPY_SRC lets read_texture fetch them.
  Texture draw_into(const BindGroupLayout& layout, const BindGroup& group, const std::string& wgsl, Extent3d size) {
    ShaderModule module = gpu.device.create_shader_module({"draw-into", wgsl});
    RenderPipelineDescriptor pd;
    pd.label = "draw-into";
    pd.layout = gpu.device.create_pipeline_layout({"draw-into", {layout}});
    pd.vertex.module = module;
    pd.vertex.entry_point = "vs";
    FragmentState fs;
    fs.module = module;
    fs.entry_point = "fs";
    fs.targets = {ColorTargetState{TextureFormat::Rgba32Float, std::nullopt, ColorWrites::ALL}};
    pd.fragment = fs;
    RenderPipeline pipeline = gpu.device.create_render_pipeline(pd);
    Texture target = gpu.device.create_texture({"draw-into", size, 1, 1, TextureDimension::D2, TextureFormat::Rgba32Float,
                                                TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC, {}});
    CommandEncoder enc = gpu.device.create_command_encoder("draw-into");
    {
      // The inner scope destroys the pass before enc.finish(), since an encoder cannot be finished
      // while a pass is still open on it.
      RenderPass pass = enc.begin_render_pass({"draw-into", {RenderPassColorAttachment{target.create_view(), {}, {}}}, {}});
      pass.set_pipeline(pipeline);
      pass.set_bind_group(0, group);
      pass.draw(3);
    }
    gpu.queue.submit(enc.finish());
    return target;
  }

  /// Draws one texel with a fragment shader that reads one binding of a
  /// group, and returns the red value it wrote.
  float read_through(const BindGroupLayout& layout, const BindGroup& group, const std::string& body) {
    // The body has to declare the binding and a function value() that returns f32. WGSL allows use
    // before declaration, so the order of the two parts does not matter.
    const std::string wgsl = body + R"(
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  return vec4<f32>(select(-1.0, 3.0, i == 1u), select(-1.0, 3.0, i == 2u), 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(value(), 0.0, 0.0, 1.0); }
)";
    const auto bytes = read_texture(draw_into(layout, group, wgsl, {1, 1, 1}), 0, {}, {1, 1, 1});
    // Stays at -1 when the readback fails, a value no caller expects, so the comparison fails
    // instead of passing on missing data.
    float r = -1.0f;
    if (bytes.size() == 16) std::memcpy(&r, bytes.data(), 4);
    return r;
  }

  Raymarcher raymarcher;
};
}  // namespace

TEST_F(FieldGpu, AtlasHoldsHalfDistancesAndColours) {
  EXPECT_TRUE(errors.empty()) << all_errors();  // create_raymarcher
  const auto distances = [&] {
    std::vector<float> out;
    for (const Vec4& t : load_texels(raymarcher.distance_atlas.create_view(), TextureViewDimension::D3,
                                     raymarcher.distance_atlas.size()))
      out.push_back(t.r);
    return out;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // With no volumes the atlas is one voxel at infinite distance, with a white colour voxel beside
  // it.
  EXPECT_EQ(distances(), std::vector<float>{inf});  // the placeholder voxel
  const auto white = load_texels(raymarcher.color_atlas.create_view(), TextureViewDimension::D3, {1, 1, 1});
  EXPECT_EQ(white, std::vector<Vec4>{Vec4(1.0f)});

  // An odd row length, so rows are not padded to four bytes; stacked on a
  // first volume of depth 3.
  TestVolume v({3, 2, 2}, Vec3(1.0f));
  // The largest finite half is 65504, so 1e9 and 70000 become infinity and -1e9 negative infinity.
  // 1e-5 lies below the smallest normal half, 2^-14, and is expected as 0 rather than as a
  // subnormal. The other values are exact in a half.
  v.distances = {1e9f, 70000.0f, 1e-5f, -3.0f, 0.5f, 1.0f, 2.0f, -1e9f, 0.25f, -0.5f, 8.0f, 16.0f};
  // The four bytes of a colour differ and scale with i + 1 without carrying into each other (the
  // twelfth is 0x0C182430), so swapped channels or shifted voxels would show.
  for (std::size_t i = 0; i < v.colors.size(); ++i) v.colors[i] = 0x01020304u * static_cast<std::uint32_t>(i + 1);
  TestVolume first({2, 1, 3}, Vec3(1.0f));
  std::vector<BakedVolumeView> views{first.view(), v.view()};
  ASSERT_EQ(sync_field_volumes(raymarcher, gpu, views), 2u);
  // Volumes stack along z: width and height are the larger of the two, 3 and 2, and the depths add
  // up, 3 + 2.
  ASSERT_EQ(raymarcher.distance_atlas.size(), (Extent3d{3, 2, 5}));
  auto all = distances();
  ASSERT_EQ(all.size(), 30u);
  const std::vector<float> want{inf, inf, 0.0f, -3.0f, 0.5f, 1.0f, 2.0f, -inf, 0.25f, -0.5f, 8.0f, 16.0f};
  // A slice of the atlas has 3 * 2 = 6 voxels, so the second volume starts after three slices, at
  // index 18.
  EXPECT_EQ(std::vector<float>(all.begin() + 18, all.end()), want);
  // The first volume's distances were never assigned, so 10 is what TestVolume starts with.
  EXPECT_EQ(all[0], 10.0f);  // the first volume at z 0
  const auto colors = load_texels(raymarcher.color_atlas.create_view(), TextureViewDimension::D3, {3, 2, 5});
  ASSERT_EQ(colors.size(), 30u);
  for (std::size_t i = 0; i < 12; ++i) {
    const Vec4 c = colors[18 + i];
    const std::uint32_t packed = packed_rgba8(c);
    EXPECT_EQ(packed, v.colors[i]) << i;
  }

  // A region update rewrites only its box.
  v.set(1, 1, 1, -3.0f);
  v.set(2, 1, 1, -3.0f);
  v.set(0, 0, 0, -3.0f);  // outside the region: stays in the atlas as it was
  // The box is in the volume's own voxels and its upper corner is exclusive, so {1, 1, 1} to {3,
  // 2, 2} covers just (1, 1, 1) and (2, 1, 1).
  upload_volume_atlas(raymarcher, gpu, 1, v.view(), {1, 1, 1}, {3, 2, 2});
  all = distances();
  ASSERT_EQ(all.size(), 30u);
  EXPECT_EQ(all[18], inf);
  // Voxel (1, 1, 1) of the second volume sits at 18 + 6 + 3 + 1 = 28 and (2, 1, 1) at 29. Index 27
  // is (0, 1, 1), just outside the box, and must keep its -0.5.
  EXPECT_EQ(all[28], -3.0f);
  EXPECT_EQ(all[29], -3.0f);
  EXPECT_EQ(all[27], -0.5f);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(FieldGpu, EveryVoxelConvertsAlikeWhateverItsPlaceInARow) {
  // Values for each rule of the conversion, spread over lanes and row ends:
  // rows of 300 (slices larger than one conversion block) and of 64 (several
  // slices per block).
  const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          1e9f, -70000.0f, 65536.0f, 65535.99f, 65504.0f, 0x1p-14f, -0x1p-14f,
                          0x1.fffffep-15f, 1e-5f, -1e-5f, 0.0f, -0.0f, 1.0f + 1.0f / 1536.0f, -3.0f, 0.3f, 2.75f};
  constexpr std::size_t kinds = std::size(values);
  TestVolume wide({300, 220, 2}, Vec3(1.0f)), tall({64, 64, 20}, Vec3(1.0f));
  const auto fill = [&](TestVolume& v, std::size_t shift) {
    for (std::size_t i = 0; i < v.distances.size(); ++i) {
      // There are 19 values, and 7 shares no factor with 19, so any 19 voxels in a row hold each
      // value once. Neither row length is a multiple of 19, so a value also moves to another
      // column from one row to the next.
      v.distances[i] = values[(i * 7 + shift) % kinds];
      // The multiplier is odd, so modulo 2^32 no two voxels of a volume get the same colour and a
      // misplaced voxel cannot pass unnoticed.
      v.colors[i] = static_cast<std::uint32_t>(i * 2654435761u + shift);
    }
  };
  fill(wide, 0);
  fill(tall, 3);
  const Extent3d size{300, 220, 22};
  // Compared as bits because NaN is not equal to itself, while -0.0 == 0.0 would hide a lost sign.
  const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  // Every voxel of the atlas against the two volumes (zero where neither is).
  const auto check = [&] {
    const auto texels = load_texels(raymarcher.distance_atlas.create_view(), TextureViewDimension::D3, size);
    ASSERT_EQ(texels.size(), std::size_t{300} * 220 * 22);
    std::size_t wrong = 0;
    for (std::uint32_t z = 0; z < 22; ++z)
      for (std::uint32_t y = 0; y < 220; ++y)
        for (std::uint32_t x = 0; x < 300; ++x) {
          float want = 0.0f;
          if (z < 2)
            want = wide.distances[(std::size_t{z} * 220 + y) * 300 + x];
          else if (x < 64 && y < 64)
            want = tall.distances[(std::size_t{z - 2} * 64 + y) * 64 + x];
          // The reference converts one value at a time with distance_to_half. The check is thus
          // that the upload agrees with that function at every position; the expected values
          // written out by hand are in AtlasHoldsHalfDistancesAndColours.
          want = half_to_float(distance_to_half(want));
          const float got = texels[(std::size_t{z} * 220 + y) * 300 + x].r;
          // The count goes up only on a mismatch. The first five are reported by position, and the
          // rest are only counted for the check below.
          if (bits(got) != bits(want) && wrong++ < 5) ADD_FAILURE() << x << " " << y << " " << z << ": " << got;
        }
    EXPECT_EQ(wrong, 0u);
  };
  std::vector<BakedVolumeView> views{wide.view(), tall.view()};
  ASSERT_EQ(sync_field_volumes(raymarcher, gpu, views), 2u);
  ASSERT_EQ(raymarcher.distance_atlas.size(), size);
  check();

  // Re-synced in place with other contents.
  const Texture distance = raymarcher.distance_atlas;
  fill(wide, 5);
  fill(tall, 11);
  // The views made earlier serve again: fill overwrites the volumes' vectors in place and never
  // resizes them.
  ASSERT_EQ(sync_field_volumes(raymarcher, gpu, views), 2u);
  // The same handle as before shows that unchanged shapes reuse the texture instead of making a
  // new one.
  ASSERT_EQ(raymarcher.distance_atlas, distance);
  check();

  // A region of the second volume: both textures change inside it only.
  TestVolume edited = tall;
  // Inverting a colour changes it in every voxel, so a write that strays outside the region is
  // caught wherever it lands.
  for (std::size_t i = 0; i < edited.distances.size(); ++i) {
    edited.distances[i] = -edited.distances[i];
    edited.colors[i] = ~edited.colors[i];
  }
  // The region is 45 x 54 x 2 voxels, smaller than the volume on every axis, so its rows and
  // slices are not contiguous in the source.
  const UVec3 lo{5, 6, 7}, hi{50, 60, 9};
  upload_volume_atlas(raymarcher, gpu, 1, edited.view(), lo, hi);
  const auto inside = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x >= lo[0] && x < hi[0] && y >= lo[1] && y < hi[1] && z >= lo[2] && z < hi[2];
  };
  const Extent3d box{64, 64, 22};
  const auto distances = load_texels(raymarcher.distance_atlas.create_view(), TextureViewDimension::D3, box);
  const auto colors = load_texels(raymarcher.color_atlas.create_view(), TextureViewDimension::D3, box);
  ASSERT_EQ(colors.size(), std::size_t{64} * 64 * 22);
  std::size_t wrong = 0;
  for (std::uint32_t z = 0; z < 20; ++z)
    for (std::uint32_t y = 0; y < 64; ++y)
      for (std::uint32_t x = 0; x < 64; ++x) {
        const TestVolume& from = inside(x, y, z) ? edited : tall;
        // The second volume begins at atlas slice 2, so voxel z is found at z + 2 in the readback.
        // The readback is 64 voxels wide like the volume, and the row arithmetic is the same for
        // both indices.
        const std::size_t i = (std::size_t{z} * 64 + y) * 64 + x, at = (std::size_t{z + 2} * 64 + y) * 64 + x;
        const Vec4 c = colors[at];
        const std::uint32_t packed = packed_rgba8(c);
        const bool same = bits(distances[at].r) == bits(half_to_float(distance_to_half(from.distances[i]))) &&
                          packed == from.colors[i];
        if (!same && wrong++ < 5) ADD_FAILURE() << x << " " << y << " " << z;
      }
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(FieldGpu, AnAtlasAnEmptyListGaveUpComesBackForTheSameShapesAsANewOneWouldHold) {
  // Two volumes stacked (the short one leaves voxels no entry covers), then
  // the empty list a scene switch makes, then the same shapes with other
  // contents: the first pair comes back and holds what a new pair would.
  TestVolume wide({40, 30, 3}, Vec3(1.0f)), narrow({16, 12, 5}, Vec3(1.0f));
  const auto fill = [&](std::uint32_t shift) {
    for (TestVolume* v : {&wide, &narrow})
      for (std::size_t i = 0; i < v->distances.size(); ++i) {
        // Whole numbers from -11 to 11 are exact in a half and include no NaN, so plain comparison
        // is enough in this test.
        v->distances[i] = static_cast<float>((i * 7 + shift) % 23) - 11.0f;
        v->colors[i] = static_cast<std::uint32_t>(i * 2654435761u + shift);
      }
  };
  const Extent3d size{40, 30, 8};
  const auto check = [&] {
    const auto d = load_texels(raymarcher.distance_atlas.create_view(), TextureViewDimension::D3, size);
    const auto c = load_texels(raymarcher.color_atlas.create_view(), TextureViewDimension::D3, size);
    ASSERT_EQ(d.size(), std::size_t{40} * 30 * 8);
    std::size_t wrong = 0;
    for (std::uint32_t z = 0; z < 8; ++z)
      for (std::uint32_t y = 0; y < 30; ++y)
        for (std::uint32_t x = 0; x < 40; ++x) {
          // Beside the 16 x 12 volume the slices from z 3 on belong to no entry. Distance and
          // colour must both be zero there, also after the pair has been put aside and taken back.
          float want = 0.0f;
          std::uint32_t color = 0;
          if (z < 3) {
            const std::size_t i = (std::size_t{z} * 30 + y) * 40 + x;
            want = wide.distances[i], color = wide.colors[i];
          } else if (x < 16 && y < 12) {
            const std::size_t i = (std::size_t{z - 3} * 12 + y) * 16 + x;
            want = narrow.distances[i], color = narrow.colors[i];
          }
          const std::size_t at = (std::size_t{z} * 30 + y) * 40 + x;
          const Vec4 got = c[at];
          const std::uint32_t packed = packed_rgba8(got);
          if ((d[at].r != half_to_float(distance_to_half(want)) || packed != color) && wrong++ < 5)
            ADD_FAILURE() << x << " " << y << " " << z;
        }
    EXPECT_EQ(wrong, 0u);
  };
  fill(0);
  std::vector<BakedVolumeView> views{wide.view(), narrow.view()};
  ASSERT_EQ(sync_field_volumes(raymarcher, gpu, views), 2u);
  const Texture first = raymarcher.distance_atlas;
  check();

  // An empty list puts the one-voxel placeholder in place and drops the entries, while the old
  // pair is kept aside.
  ASSERT_EQ(sync_field_volumes(raymarcher, gpu, {}), 0u);
  EXPECT_EQ(raymarcher.distance_atlas.size(), (Extent3d{1, 1, 1}));
  EXPECT_TRUE(raymarcher.atlas_entries.empty());
  ASSERT_EQ(sync_field_volumes(raymarcher, gpu, {}), 0u);  // still empty: still kept
  fill(5);
  ASSERT_EQ(sync_field_volumes(raymarcher, gpu, views), 2u);
  // Getting the first handle back shows that the kept pair was reused, and that the second empty
  // sync did not replace it with the placeholder.
  EXPECT_EQ(raymarcher.distance_atlas, first);
  ASSERT_EQ(raymarcher.atlas_entries.size(), 2u);
  EXPECT_EQ(raymarcher.atlas_entries[1].origin, (UVec3{0, 0, 3}));
  check();

  // A list that packs otherwise makes a pair of its own and ends the keeping.
  ASSERT_EQ(sync_field_volumes(raymarcher, gpu, {}), 0u);
  std::vector<BakedVolumeView> other{narrow.view()};
  ASSERT_EQ(sync_field_volumes(raymarcher, gpu, other), 1u);
  EXPECT_NE(raymarcher.distance_atlas, first);
  EXPECT_EQ(raymarcher.distance_atlas.size(), (Extent3d{16, 12, 5}));
  EXPECT_FALSE(raymarcher.spare_atlas.has_value());
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(FieldGpu, ALongListPacksAsEachVolumeWouldAlone) {
  // Enough voxels for the conversion to run beside the writes, with an
  // empty grid and a surfaceless volume between two with surface; packed
  // into a new pair, then again in place with other contents.
  TestVolume a({64, 64, 40}, Vec3(32.0f, 32.0f, 20.0f)), empty({0, 64, 4}, Vec3(1.0f)),
      air({64, 64, 30}, Vec3(32.0f, 32.0f, 15.0f)), b({64, 64, 3}, Vec3(32.0f, 32.0f, 1.5f));
  const TestVolume* volumes[] = {&a, &empty, &air, &b};
  // Each origin is the sum of the depths before it: 0, 40, 40 + 4, 44 + 30. The grid of width 0
  // has no voxels but still takes up its four slices, and the total depth is 74 + 3 = 77.
  const std::uint32_t at_z[] = {0, 40, 44, 74};
  const auto fill = [&](std::uint32_t shift) {
    for (TestVolume* v : {&a, &b})
      for (std::size_t i = 0; i < v->distances.size(); ++i) {
        // The background runs from 3 to 3 + 999 * 0.37 = 372.63, so the voxels set below hold the
        // only smaller values in a and b. air is not filled and stays as constructed.
        v->distances[i] = 3.0f + static_cast<float>((i * 2654435761u + shift) % 1000) * 0.37f;
        v->colors[i] = static_cast<std::uint32_t>(i * 40503u + shift);
      }
    // The positions depend on shift, so the content boxes move between the two rounds: this voxel
    // goes from (7, 9, 33) to (8, 9, 33). A box left over from the first sync would fail the
    // second check.
    a.set(7 + shift, 9, 33, -1.0f);
    a.set(50, 60 - shift, 2, 1.5f);
    b.set(63, 0, 2 - shift % 3, std::numeric_limits<float>::quiet_NaN());  // not a surface
    b.set(shift, 40, 1, 0.0f);
  };
  const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  const auto check = [&] {
    const Extent3d size{64, 64, 77};
    ASSERT_EQ(raymarcher.distance_atlas.size(), size);
    const auto read = [&](const Texture& t) {
      return load_texels(t.create_view(), TextureViewDimension::D3, size);
    };
    const auto distances = read(raymarcher.distance_atlas), colors = read(raymarcher.color_atlas);
    ASSERT_EQ(distances.size(), std::size_t{64} * 64 * 77);
    ASSERT_EQ(colors.size(), distances.size());
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const TestVolume& v = *volumes[k];
      const AtlasEntry& e = raymarcher.atlas_entries[k];
      EXPECT_EQ(e.origin, (UVec3{0, 0, at_z[k]})) << k;
      const auto box = volume_content_box(v.view(), {0, 0, 0}, v.dims);
      const Vec3 centre(v.dims[0] / 2.0f, v.dims[1] / 2.0f, v.dims[2] / 2.0f);
      // A volume without surface has no content box. Its entry then holds an empty box, with both
      // corners at the volume's centre in voxels: (32, 32, 15) for air.
      EXPECT_EQ(std::pair(e.content_min, e.content_max), box.value_or(std::pair(centre, centre))) << k;
      for (std::size_t i = 0; i < v.distances.size(); ++i) {
        // The volumes that have voxels are as wide and as high as the atlas, so voxel i lies at a
        // fixed offset from the start of its first slice. The empty grid runs this loop zero times
        // and has only its entry checked.
        const std::size_t at = std::size_t{at_z[k]} * 64 * 64 + i;
        const Vec4 c = colors[at];
        const std::uint32_t packed = packed_rgba8(c);
        const bool same = bits(distances[at].r) == bits(half_to_float(distance_to_half(v.distances[i]))) &&
                          packed == v.colors[i];
        if (!same && wrong++ < 5) ADD_FAILURE() << "volume " << k << " voxel " << i;
      }
    }
    EXPECT_EQ(wrong, 0u);
  };
  std::vector<BakedVolumeView> views;
  for (const TestVolume* v : volumes) views.push_back(v->view());
  fill(0);
  // The empty grid and the surfaceless volume count too, and they keep their places in
  // atlas_entries.
  ASSERT_EQ(sync_field_volumes(raymarcher, gpu, views), 4u);
  check();
  const Texture distance = raymarcher.distance_atlas;
  fill(1);
  ASSERT_EQ(sync_field_volumes(raymarcher, gpu, views), 4u);
  EXPECT_EQ(raymarcher.distance_atlas, distance);
  check();
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(FieldGpu, PrimeInputReachesOnlyTheFieldGroup) {
  // The depth prepass as the caller keeps it, cleared to 0.25.
  Texture depth = gpu.device.create_texture({"prime", {4, 4, 1}, 1, 1, TextureDimension::D2, TextureFormat::Depth32Float,
                                             TextureUsages::RENDER_ATTACHMENT | TextureUsages::TEXTURE_BINDING, {}});
  {
    CommandEncoder enc = gpu.device.create_command_encoder("prime");
    // Nothing is drawn, so the clear value 0.25 is the depth of every texel. It differs from the
    // default of 1, which tells the two sources apart.
    RenderPassDepthStencilAttachment d{depth.create_view(), Operations{}, 0.25f};
    enc.begin_render_pass({"prime", {}, d}).end();
    gpu.queue.submit(enc.finish());
  }
  const std::string field_prime =
      "@group(0) @binding(5) var prime: texture_2d<f32>;\n"
      "fn value() -> f32 { return textureLoad(prime, vec2<i32>(0, 0), 0).r; }\n";
  const std::string raymarch_prime =
      "@group(0) @binding(7) var prime: texture_2d<f32>;\n"
      "fn value() -> f32 { return textureLoad(prime, vec2<i32>(0, 0), 0).r; }\n";
  // Before any frame input is set, the field group's prime texture reads 1.
  EXPECT_EQ(read_through(raymarcher.field_layout, raymarcher.field_group, field_prime), 1.0f);
  set_raymarch_frame_inputs(raymarcher, gpu, depth.create_view(), std::nullopt, {});
  EXPECT_EQ(read_through(raymarcher.field_layout, raymarcher.field_group, field_prime), 0.25f);
  // The raymarch group has its prime input at binding 7, not 5, and must still read 1 after the
  // caller's depth was handed over.
  EXPECT_EQ(read_through(raymarcher.layout, raymarcher.raymarch_group, raymarch_prime), 1.0f);
  // Passing no depth view must bring the default back rather than leave the last one bound. The
  // group is read from the raymarcher again for each draw, so a replaced group is picked up.
  set_raymarch_frame_inputs(raymarcher, gpu, std::nullopt, std::nullopt, {});
  EXPECT_EQ(read_through(raymarcher.field_layout, raymarcher.field_group, field_prime), 1.0f);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(FieldGpu, ProbeFacesResolveIntoTheirSlot) {
  const ReflectionProbes probes = create_reflection_probes(gpu, 0);
  const auto paint_faces = [&](double base) {
    // Each face gets one flat value, base + f, so a resolved texel tells which face it came from.
    // Small whole numbers are exact in a half and can be compared with ==.
    for (std::uint32_t f = 0; f < 6; ++f) clear(probes.face_views[f], base + f);
  };
  const auto column = [&](std::uint32_t slot) {  // texels (128, 0), (128, 64), (128, 127)
    // Reads a one-texel-wide column over the full height of 128. A failed readback gives an empty
    // vector, which fails the comparison without indexing into it.
    const auto all = reds(probes.texture, 0, {128, 0, slot}, {1, 128, 1});
    return all.size() == 128 ? std::vector<float>{all[0], all[64], all[127]} : std::vector<float>{};
  };
  paint_faces(1.0);  // +X 1, -X 2, +Y 3, -Y 4, +Z 5, -Z 6
  resolve_reflection_probe(probes, gpu, 0);
  // The top row looks up to +Y (3), the middle row along +X (1) and the bottom row down to -Y (4).
  EXPECT_EQ(column(0), (std::vector<float>{3.0f, 1.0f, 4.0f}));
  // The last level is 1 x 1 and the chain averages the whole map.
  const auto last = reds(probes.texture, 8, {0, 0, 0}, {1, 1, 1});
  ASSERT_EQ(last.size(), 1u);
  // The faces hold 1 to 6, so an average over more than one of them lies strictly between those
  // ends.
  EXPECT_GT(last[0], 1.0f);
  EXPECT_LT(last[0], 6.0f);

  paint_faces(11.0);
  resolve_reflection_probe(probes, gpu, 3);
  resolve_reflection_probe(probes, gpu, 4);  // no such slot
  // With base 11 the same three directions give 13, 11 and 14. Slot 0 must keep its earlier
  // values, also after the call with slot 4.
  EXPECT_EQ(column(3), (std::vector<float>{13.0f, 11.0f, 14.0f}));
  EXPECT_EQ(column(0), (std::vector<float>{3.0f, 1.0f, 4.0f}));
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(FieldGpu, HistoryCopyFillsEveryLevel) {
  Texture view = gpu.device.create_texture({"view", {16, 6, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba16Float,
                                            TextureUsages::RENDER_ATTACHMENT | TextureUsages::TEXTURE_BINDING, {}});
  // 0.75 is exact in a half, and averaging equal texels gives the same value again, so all the
  // levels can be compared exactly whatever the filter's weights.
  clear(view.create_view(), 0.75);
  SceneHistory h = create_scene_history(gpu, 16, 6, TextureFormat::Rgba16Float);
  // The first level is half the view's size. Each further one halves again, rounding down but not
  // below 1, which is how a height of 3 becomes 1.
  ASSERT_EQ(h.levels.size(), 4u);  // 8 x 3, 4 x 1, 2 x 1, 1 x 1
  // There is no previous frame until the first copy, which then stores the matrix and camera it
  // was given.
  EXPECT_FALSE(h.previous);
  vexmora_core::math::Mat4 vp(2.0f);
  copy_scene_history(h, gpu, view.create_view(), vp, {1.0, 2.0, 3.0});
  const Extent3d sizes[] = {{8, 3, 1}, {4, 1, 1}, {2, 1, 1}, {1, 1, 1}};
  for (std::uint32_t level = 0; level < 4; ++level) {
    const auto texels = load_texels(h.levels[level], TextureViewDimension::D2, sizes[level]);
    ASSERT_EQ(texels.size(), std::size_t{sizes[level].width} * sizes[level].height);
    for (const Vec4& t : texels) EXPECT_EQ(t, Vec4(0.75f, 0.75f, 0.75f, 1.0f)) << "level " << level;
  }
  ASSERT_TRUE(h.previous);
  EXPECT_EQ(h.previous->prev_view_proj, vp);
  EXPECT_EQ(h.previous->camera, vexmora_core::math::DVec3(1.0, 2.0, 3.0));
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(FieldGpu, ProbeGridAndPaletteUploads) {
  // Each probe takes four texels side by side along x, so a grid of 3 x 2 x 5 probes becomes a
  // texture of 12 x 2 x 5. The numbering in red shows any texel out of order.
  std::vector<Vec4> texels(4 * 3 * 2 * 5);
  for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = Vec4(static_cast<float>(i), 0.5f, -1.0f, 1.0f);
  const GiProbeTexture grid = upload_gi_probes(gpu, {3, 2, 5}, Vec3(1), texels, Vec3(0), false, 0.0f);
  EXPECT_EQ(load_texels(grid.texture.create_view(), TextureViewDimension::D3, {12, 2, 5}), texels);

  // An image 255 wide does not fit the 256 x 256 layers. Its bytes are all 7, so the white
  // expected in layer 0 cannot have come from them.
  std::vector<std::uint8_t> narrow(255 * 256 * 4, 7), good(256 * 256 * 4, 0);
  std::vector<Rgba8Image> images(40, Rgba8Image{256, 256, good});
  images[0] = Rgba8Image{255, 256, narrow};
  const Texture palette = create_terrain_palette(gpu, images);
  TextureViewDescriptor layers;
  // The view has to be an array view to match the D2Array binding that load_texels declares.
  layers.dimension = TextureViewDimension::D2Array;
  const TextureView view = palette.create_view(layers);
  EXPECT_EQ(load_texels(view, TextureViewDimension::D2Array, {1, 1, 1}, 0), std::vector<Vec4>{Vec4(1.0f)});
  EXPECT_EQ(load_texels(view, TextureViewDimension::D2Array, {1, 1, 1}, 31), std::vector<Vec4>{Vec4(0.0f)});
  std::vector<std::uint8_t> empty;
  const Texture sky = create_skybox_texture(gpu, Rgba8Image{0, 0, empty});
  // A sky image without pixels gives a white texture that can still be bound and read.
  EXPECT_EQ(load_texels(sky.create_view(), TextureViewDimension::D2, {1, 1, 1}), std::vector<Vec4>{Vec4(1.0f)});
  EXPECT_TRUE(errors.empty()) << all_errors();
}
