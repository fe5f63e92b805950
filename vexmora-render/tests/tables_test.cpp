// The raster's tables and stores on the no-op device.
#include <gtest/gtest.h>

#include "support/render_fixture.hpp"
#include "vexmora_render/camera.hpp"
#include "vexmora_render/raster.hpp"

using namespace vexmora_render;
using render_test::LogCapture;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec4;

namespace {
// Checks how the raster's tables hand out ids, share GPU objects and answer odd input such as zero
// sizes, wrong lengths and full stores. It runs on the no-op device, so the checks read sizes,
// formats, handles, CPU copies and log text rather than rendered pixels. The fixture builds fresh
// tables for each of its tests, so texture and mesh ids count up from 0. The vertex-paint and
// skin-vertex stores start at entry 1 instead, which leaves 0 free as the answer for "nothing
// stored". Device errors gather in the inherited list, and many tests end by checking that it is
// still empty.
struct Tables : render_test::GpuTest {
  void SetUp() override {
    GpuTest::SetUp();
    // A skip raised in the base SetUp only leaves that function, so without this check the tables
    // would be created on a device that was never made.
    if (IsSkipped()) return;
    raster = create_raster_tables(gpu);
  }
  Raster raster;
};

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  // Widening w first makes the whole product std::size_t, so a large image cannot overflow 32
  // bits.
  return std::vector<std::uint8_t>(std::size_t{w} * h * 4, v);
}
}  // namespace

// The stores are not empty at the start: each holds a small neutral entry, so its buffer has a
// size above zero and index 0 can be read by a mesh without paint or skin.
TEST_F(Tables, CreatesTheStoresAndNeutralDefaults) {
  EXPECT_EQ(raster.vpaint_buffer.size(), 4u);
  // One opaque white entry of 4 bytes. Meshes without paint keep base 0 and so refer to this
  // entry.
  EXPECT_EQ(raster.vpaint, std::vector<std::uint32_t>{0xFFFFFFFFu});
  EXPECT_EQ(raster.skin_joints.size(), 16u);
  EXPECT_EQ(raster.skin_weights.size(), 16u);
  EXPECT_EQ(raster.skin_palette_buffer.size(), 64u);
  EXPECT_EQ(raster.skin_meta_buffer.size(), 16u);
  // The cursor is the next free vertex. It starts past the dummy, so a successful upload cannot
  // return 0.
  EXPECT_EQ(raster.skin_cursor, 1u);
  // Three lanes of four floats, 3 * 16 = 48 bytes, make up the default material extension listed
  // below.
  EXPECT_EQ(raster.mat_ext.buffer.size(), 48u);
  EXPECT_EQ(raster.mat_ext.lanes,
            (std::vector<Vec4>{Vec4(1, 0, 1, 1), Vec4(0, 0, 1, 0), Vec4(1.5f, 0.5f, 0, 0)}));
  EXPECT_TRUE(raster.surface_layout);
  EXPECT_EQ(raster.surface_layout.entries().size(), 10u);
  EXPECT_EQ(raster.white.width(), 1u);
  EXPECT_EQ(raster.flat_normal_view.format(), vx_gpu::TextureFormat::Rgba8Unorm);
  EXPECT_TRUE(raster.textures.empty());
  EXPECT_TRUE(raster.meshes.empty());
  EXPECT_TRUE(errors.empty()) << all_errors();
}

// The level count includes the full-size image while the chain holds only the reduced ones. A 256
// x 64 image therefore counts 9 levels, from 256 down to 1 on the longer side, but its chain has
// 8.
TEST(MipChain, LevelsSizesAndAveraging) {
  EXPECT_EQ(mip_level_count(1, 1), 1u);
  // An image with no extent still counts one level.
  EXPECT_EQ(mip_level_count(0, 0), 1u);
  EXPECT_EQ(mip_level_count(256, 64), 9u);
  const auto pixels = solid(256, 64, 7);
  const auto chain = build_mip_chain({256, 64, pixels});
  ASSERT_EQ(chain.size(), 8u);
  const std::uint32_t widths[] = {128, 64, 32, 16, 8, 4, 2, 1};
  // The shorter side reaches 1 first and stays there while the width goes on halving: 4 x 1, then
  // 2 x 1, then 1 x 1.
  const std::uint32_t heights[] = {32, 16, 8, 4, 2, 1, 1, 1};
  for (std::size_t i = 0; i < chain.size(); ++i) {
    EXPECT_EQ(chain[i].width, widths[i]);
    EXPECT_EQ(chain[i].height, heights[i]);
    // Averaging equal texels must return the same value at every level. A rounding error would add
    // up down the chain and show here.
    EXPECT_EQ(chain[i].pixels, solid(widths[i], heights[i], 7));
  }

  // 3 x 3 reduces to 1 x 1 from (0,0), (1,0), (0,1), (1,1); the third row and column are unused.
  std::vector<std::uint8_t> three(3 * 3 * 4, 200);
  // Writes one value to all four channels of a texel; rows are 3 texels wide, so texel (1, 1)
  // starts at byte 16.
  auto set = [&](int x, int y, std::uint8_t v) {
    for (int c = 0; c < 4; ++c) three[(y * 3 + x) * 4 + c] = v;
  };
  set(0, 0, 0);
  set(1, 0, 0);
  set(0, 1, 1);
  set(1, 1, 1);
  // The unused texels hold 200, so reading even one of them would push the result far above the
  // expected 1.
  const MipLevel one = next_mip_level(3, 3, three);
  EXPECT_EQ(one.width, 1u);
  EXPECT_EQ(one.height, 1u);
  EXPECT_EQ(one.pixels, (std::vector<std::uint8_t>{1, 1, 1, 1}));  // (0 + 0 + 1 + 1 + 2) / 4

  // A one-texel-wide level clamps its columns: each texel averages a pair twice.
  const std::uint8_t column[] = {10, 20, 30, 40, 11, 21, 31, 41};
  // The first channel is (10 + 10 + 11 + 11 + 2) / 4 = 11. The added 2 rounds to nearest; plain
  // truncation would give 10.
  EXPECT_EQ(next_mip_level(1, 2, column).pixels, (std::vector<std::uint8_t>{11, 21, 31, 41}));
  // A short image makes no chain rather than reading past its end.
  EXPECT_TRUE(build_mip_chain({4, 4, std::span<const std::uint8_t>(three)}).empty());
}

// An id is an index into the texture table. Releasing a texture must therefore keep its slot, or
// the ids handed out after it would point at other textures.
TEST_F(Tables, TexturesShareSamplersAndKeepTheirIds) {
  const auto px = solid(4, 4, 9);
  const std::uint32_t a = add_texture(raster, gpu, {4, 4, px}, vexmora_render::FilterMode::Smooth, vexmora_render::WrapMode::Mirror);
  const std::uint32_t b = add_texture(raster, gpu, {4, 4, px}, vexmora_render::FilterMode::Smooth, vexmora_render::WrapMode::Mirror);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 1u);
  // Samplers are cached by filter and wrap mode, so two textures with equal modes make one
  // sampler. That single entry is also why begin() below is sure to be the right one.
  EXPECT_EQ(raster.samplers.size(), 1u);
  const auto s = raster_sampler(raster, gpu, vexmora_render::FilterMode::Smooth, vexmora_render::WrapMode::Mirror);
  EXPECT_TRUE(s == raster.samplers.begin()->second);
  // One texture carries two views: the linear one reads stored bytes as they are, for data such as
  // normal maps, and the sRGB one decodes them as colour.
  EXPECT_EQ(raster.textures[a].linear_view.format(), vx_gpu::TextureFormat::Rgba8Unorm);
  EXPECT_EQ(raster.textures[a].color_view.format(), vx_gpu::TextureFormat::Rgba8UnormSrgb);
  const std::uint32_t mipped = add_texture(raster, gpu, {4, 4, px}, vexmora_render::FilterMode::SmoothMipmaps, vexmora_render::WrapMode::Repeat);
  // Only the mipmapped filter asks for a chain: 4 x 4, 2 x 2 and 1 x 1 make 3 levels, while the
  // Smooth texture of the same size keeps 1.
  EXPECT_EQ(raster.textures[mipped].texture.mip_level_count(), 3u);
  EXPECT_EQ(raster.textures[a].texture.mip_level_count(), 1u);

  // The white texture is made once; releasing it does nothing.
  const std::uint32_t white = white_texture_id(raster, gpu);
  EXPECT_EQ(white_texture_id(raster, gpu), white);
  // Keeps the handle from before the release, so the comparison shows that the entry was not
  // replaced by another texture.
  const vx_gpu::Texture before = raster.textures[white].texture;
  release_texture(raster, gpu, white);
  EXPECT_TRUE(raster.textures[white].texture == before);
  // Releasing another id keeps it usable: a 1 x 1 texture of the same modes.
  release_texture(raster, gpu, a);
  EXPECT_EQ(raster.textures[a].width, 1u);
  EXPECT_EQ(raster.textures[a].filter, vexmora_render::FilterMode::Smooth);
  EXPECT_EQ(raster.textures[a].wrap, vexmora_render::WrapMode::Mirror);
  EXPECT_TRUE(raster.textures[a].binding);
  release_texture(raster, gpu, 999);  // outside the table: ignored
  // Two smooth textures, the mipmapped one and the white one. Neither the releases nor the second
  // request for white changed the count.
  EXPECT_EQ(raster.textures.size(), 4u);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

// A render target is also an entry of the texture table, so a drawn scene can be used as a texture
// through its id. The test covers the zero size, the formats and the ids.
TEST_F(Tables, RenderTargetsAreSceneFormatTableEntries) {
  gpu.view_format = vx_gpu::TextureFormat::Bgra8UnormSrgb;  // the window's format plays no part
  // A texture cannot have a zero extent, so both sides are raised to 1.
  const RenderTarget zero = create_render_target(raster, gpu, 0, 0);
  EXPECT_EQ(zero.color.width(), 1u);
  EXPECT_EQ(zero.color.height(), 1u);
  EXPECT_EQ(zero.depth.width(), 1u);
  EXPECT_EQ(zero.color.format(), vx_gpu::TextureFormat::Rgba16Float);
  EXPECT_EQ(zero.depth.format(), vx_gpu::TextureFormat::Depth32Float);
  // The depth is never sampled: it is an attachment only.
  EXPECT_EQ(zero.depth.usage(), vx_gpu::TextureUsages::RENDER_ATTACHMENT);
  // This reference is used only before the next targets are created, since adding entries to the
  // table may move the existing ones.
  const TextureEntry& entry = raster.textures.at(zero.texture_id);
  // A 16-bit float format has no sRGB variant, so both views have the same format, unlike those of
  // an 8-bit texture.
  EXPECT_EQ(entry.linear_view.format(), vx_gpu::TextureFormat::Rgba16Float);
  EXPECT_EQ(entry.color_view.format(), vx_gpu::TextureFormat::Rgba16Float);
  EXPECT_EQ(entry.filter, vexmora_render::FilterMode::Smooth);
  EXPECT_EQ(entry.wrap, vexmora_render::WrapMode::Clamp);
  EXPECT_TRUE(entry.texture == zero.color);
  // Same size twice: two targets, consecutive ids.
  const RenderTarget a = create_render_target(raster, gpu, 64, 32);
  const RenderTarget b = create_render_target(raster, gpu, 64, 32);
  EXPECT_EQ(a.texture_id, zero.texture_id + 1);
  EXPECT_EQ(b.texture_id, a.texture_id + 1);
  // Equal sizes and formats do not make two textures equal: the comparison tells whether both
  // handles name the same texture.
  EXPECT_FALSE(a.color == b.color);
  EXPECT_EQ(a.width, 64u);
  EXPECT_EQ(a.height, 32u);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

// Pixels are replaced in place, so the new image must have exactly the size the texture was made
// with. A mismatch is logged and the write dropped before it can raise a device error.
TEST_F(Tables, TextureWritesMustMatchTheSize) {
  const auto big = solid(128, 128, 1);
  const std::uint32_t id = add_texture(raster, gpu, {128, 128, big}, vexmora_render::FilterMode::Pixelated, vexmora_render::WrapMode::Repeat);
  // Capture starts after the texture is made, so the count below covers the writes alone.
  LogCapture log;
  const auto small = solid(64, 64, 2);
  write_texture_pixels(raster, gpu, id, {64, 64, small});
  write_texture_pixels(raster, gpu, id + 7, {64, 64, small});  // outside the table: silent
  // Has to be an ASSERT: front() on an empty list would be undefined behaviour.
  ASSERT_EQ(log.messages->size(), 1u);
  EXPECT_EQ(log.messages->front().text, "update_texture size mismatch: 128×128 vs 64×64");
  EXPECT_EQ(log.messages->front().target, "vexmora_render::raster");
  EXPECT_EQ(log.messages->front().level, vexmora_core::log::Level::Error);
  write_texture_pixels(raster, gpu, id, {128, 128, big});
  // The matching write adds no record, so the count is still the one from the mismatch.
  EXPECT_EQ(log.messages->size(), 1u);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

// Meshes with equal images share one texture through a cache. The same vector is passed again and
// again, even after an edit, so equality must rest on the pixels and the shape and not on the
// address.
TEST_F(Tables, MeshUploadsShareEqualImages) {
  const MeshData cube = make_cube_mesh(0.5f);
  auto px = solid(8, 8, 50);
  const std::uint32_t a = upload_model_mesh(raster, gpu, cube, Rgba8Image{8, 8, px});
  const std::uint32_t b = upload_model_mesh(raster, gpu, cube, Rgba8Image{8, 8, px});
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 1u);
  ASSERT_TRUE(raster.meshes[a].own_texture && raster.meshes[b].own_texture);
  EXPECT_TRUE(*raster.meshes[a].own_texture == *raster.meshes[b].own_texture);
  // One changed byte, the second channel of texel 4, is enough to make a different image.
  px[17] = 51;
  const std::uint32_t c = upload_model_mesh(raster, gpu, cube, Rgba8Image{8, 8, px});
  EXPECT_FALSE(*raster.meshes[c].own_texture == *raster.meshes[a].own_texture);
  // The same pixels as a different shape are a different image.
  const std::uint32_t d = upload_model_mesh(raster, gpu, cube, Rgba8Image{4, 16, px});
  // 8 x 8 and 4 x 16 both hold 64 texels and the same 256 bytes, so a key made of the bytes alone
  // would confuse them.
  EXPECT_FALSE(*raster.meshes[d].own_texture == *raster.meshes[a].own_texture);
  // The cached images are the first 8 x 8 one, the edited 8 x 8 one and the 4 x 16 one.
  EXPECT_EQ(raster.mesh_texture_cache.size(), 3u);
  // A texture taken in hand for an equal image is the shared one; a mesh
  // uploaded with it wears it.
  const vx_gpu::Texture held = mesh_image_texture(raster, gpu, Rgba8Image{8, 8, px});
  EXPECT_TRUE(held == *raster.meshes[c].own_texture);
  // This call passes a finished texture instead of pixels, so the cache has nothing to add and
  // still counts 3 afterwards.
  const std::uint32_t e = upload_model_mesh(raster, gpu, cube, &held);
  ASSERT_TRUE(raster.meshes[e].own_texture);
  EXPECT_TRUE(*raster.meshes[e].own_texture == held);
  EXPECT_EQ(raster.mesh_texture_cache.size(), 3u);

  const std::uint32_t plain = upload_model_mesh(raster, gpu, cube, std::nullopt);
  EXPECT_FALSE(raster.meshes[plain].own_texture);
  // A mesh without an image still needs a bind group to be drawn.
  EXPECT_TRUE(raster.meshes[plain].binding);
  EXPECT_EQ(raster.meshes[plain].index_count, 36u);
  // Four vertices for each of six faces, because corners cannot share normals, at 32 bytes each:
  // position, normal and uv are eight floats. Two triangles per face give the 36 indices above.
  EXPECT_EQ(raster.meshes[plain].vertex_buffer.size(), 24u * 32);
  EXPECT_EQ(raster.meshes[plain].vpaint_base, 0u);

  // An empty mesh still gets buffers of 32 and 4 bytes.
  const MeshBuffers empty = create_mesh_buffers(gpu, MeshData{});
  EXPECT_EQ(empty.vertex_buffer.size(), 32u);
  EXPECT_EQ(empty.index_buffer.size(), 4u);
  EXPECT_EQ(empty.index_count, 0u);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

// A mesh's colours are appended to one shared store and the mesh keeps the index of its first
// entry. A list that does not match the vertex count is refused as a whole, and the mesh is still
// uploaded.
TEST_F(Tables, ColourStreamsGoToTheVertexPaintStore) {
  MeshData tri;
  tri.vertices.resize(3);
  tri.indices = {0, 1, 2};
  tri.colors = std::vector<std::uint32_t>{1, 2, 3};
  const std::uint32_t painted = upload_model_mesh(raster, gpu, tri, std::nullopt);
  EXPECT_EQ(raster.meshes[painted].vpaint_base, 1u);  // the first block starts after the dummy
  EXPECT_EQ(raster.vpaint, (std::vector<std::uint32_t>{0xFFFFFFFFu, 1, 2, 3}));
  EXPECT_EQ(raster.vpaint_buffer.size(), 16u);

  LogCapture log;
  // Four colours for three vertices: the mesh falls back to base 0, the white entry.
  tri.colors = std::vector<std::uint32_t>{1, 2, 3, 4};
  const std::uint32_t unpainted = upload_model_mesh(raster, gpu, tri, std::nullopt);
  EXPECT_EQ(raster.meshes[unpainted].vpaint_base, 0u);
  EXPECT_EQ(log.texts(),
            std::vector<std::string>{"mesh color stream is 4 long but has 3 vertices — ignoring the paint"});
  EXPECT_EQ(log.messages->front().target, "vexmora_render::raster");
  tri.colors = std::vector<std::uint32_t>{};
  tri.vertices.clear();
  // Here the lengths agree at zero, so it is the empty block and not a mismatch that leads to base
  // 0.
  EXPECT_EQ(raster.meshes[upload_model_mesh(raster, gpu, tri, std::nullopt)].vpaint_base, 0u);  // empty block
}

// Blocks follow one another without gaps: three entries from 1, then two from 4, which makes six
// with the dummy. An empty block takes no space and returns 0.
TEST_F(Tables, VertexPaintBlocksFillsAndWrites) {
  EXPECT_EQ(alloc_vertex_paint(raster, gpu, {}), 0u);
  EXPECT_EQ(fill_vertex_paint(raster, gpu, 3, 0), 1u);
  EXPECT_EQ(raster.vpaint, (std::vector<std::uint32_t>{0xFFFFFFFFu, 0, 0, 0}));
  EXPECT_EQ(fill_vertex_paint(raster, gpu, 2, 0xFF0000FFu), 4u);
  EXPECT_EQ(raster.vpaint_buffer.size(), 32u);  // 6 entries, next power of two of 24 bytes

  const std::uint32_t changes[] = {7, 8, 9};
  write_vertex_paint(raster, gpu, 4, changes);  // runs one past the end: only the CPU entries that exist change
  EXPECT_EQ(raster.vpaint, (std::vector<std::uint32_t>{0xFFFFFFFFu, 0, 0, 0, 7, 8}));
  // In 32 bits 0xFFFFFFFF + 3 wraps to 2, which would pass a plain check against the 6 entries and
  // write to the start of the store.
  write_vertex_paint(raster, gpu, 0xFFFFFFFFu, changes);  // wraps: nothing
  EXPECT_EQ(raster.vpaint.size(), 6u);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

// The dummy counts towards the limit, so the largest first block is one entry short of it. Once
// the store is full, both ways of adding paint must refuse even a single entry and leave the store
// as it was.
TEST_F(Tables, VertexPaintStoreLimit) {
  LogCapture log;
  // Base 1 + 8,388,607 entries ends exactly at the limit: accepted.
  EXPECT_EQ(fill_vertex_paint(raster, gpu, kStoreLimit - 1, 0xFFu), 1u);
  EXPECT_EQ(raster.vpaint.size(), std::size_t{kStoreLimit});
  EXPECT_TRUE(log.messages->empty());
  const std::uint32_t one[] = {5};
  EXPECT_EQ(alloc_vertex_paint(raster, gpu, one), 0u);
  EXPECT_EQ(fill_vertex_paint(raster, gpu, 1, 5), 0u);
  // One record for each refused call, with the same text from the allocating and the filling
  // function.
  EXPECT_EQ(log.texts(), (std::vector<std::string>(2, "vertex paint store full (8388608 verts): this mesh renders "
                                                      "unpainted. The params.z packing holds ~8.3M painted vertices "
                                                      "per scene.")));
  EXPECT_EQ(raster.vpaint.size(), std::size_t{kStoreLimit});
  EXPECT_TRUE(errors.empty()) << all_errors();
}

// Joints and weights are two parallel stores with one cursor, so a vertex is stored only where
// both lists have an entry. Palettes are collected on the CPU, and a dirty flag marks them as
// changed.
TEST_F(Tables, SkinStoresAndPalettes) {
  const std::vector<std::array<std::uint16_t, 4>> joints(10, {1, 2, 3, 65535});
  const std::vector<std::array<float, 4>> weights(8, {0.25f, 0.25f, 0.25f, 0.25f});
  EXPECT_EQ(upload_skinned_model(raster, gpu, joints, weights), 1u);
  EXPECT_EQ(raster.skin_cursor, 9u);  // 8 stored: the shorter list
  // Nine entries of 16 bytes, the dummy included, take 144 bytes, and the next power of two is
  // 256.
  EXPECT_EQ(raster.skin_joints.size(), 256u);
  EXPECT_EQ(raster.skin_weights.size(), 256u);
  // With no weights the shorter list is empty, so nothing is stored and the answer is 0.
  EXPECT_EQ(upload_skinned_model(raster, gpu, joints, {}), 0u);

  const std::uint32_t first = push_skin_palette(raster, 1, Mat4(2.0f), {});
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(raster.skin_palette.size(), 1u);  // the fallback even without joints
  const Mat4 bones[] = {Mat4(3.0f), Mat4(4.0f)};
  // Palette index 1 follows the single matrix of the first push. The returned 1 is the index of
  // this push's record, not of a matrix.
  EXPECT_EQ(push_skin_palette(raster, 9, Mat4(1.0f), bones), 1u);
  // The record pairs the first skin vertex, 9, with the first palette matrix, 1.
  EXPECT_EQ(raster.skin_meta[1], (std::array<std::uint32_t, 4>{9, 1, 0, 0}));
  // Each push puts its fallback matrix before its bones: entry 0 is the first fallback, 1 the
  // second, and 2 and 3 are the two bones.
  EXPECT_EQ(raster.skin_palette[3], Mat4(4.0f));
  EXPECT_TRUE(raster.skin_dirty);

  LogCapture log;
  // Moving the cursor by hand reaches the limit without uploading millions of vertices. Eight
  // places are left and the next part needs nine.
  raster.skin_cursor = kStoreLimit - 8;  // as if 8,388,599 vertices were stored
  const std::vector<std::array<float, 4>> nine(9, {1, 0, 0, 0});
  EXPECT_EQ(upload_skinned_model(raster, gpu, joints, nine), 0u);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"skinning store full (8388600 verts): this part falls back to the "
                                                  "CPU skin. The n0.w instance lane holds ~8.3M skinned vertices "
                                                  "per scene."});
  // A refused upload must not move the cursor, or the remaining places would be lost to later
  // parts.
  EXPECT_EQ(raster.skin_cursor, kStoreLimit - 8);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

// A skin variant is a second mesh entry with its own vertex buffer of the same size, so its
// vertices can differ from the source while the unchanged indices are shared.
TEST_F(Tables, SkinVariantsShareIndicesAndBinding) {
  const std::uint32_t cube = upload_model_mesh(raster, gpu, make_cube_mesh(0.5f), std::nullopt);
  // For an id outside the table the flag is false and the number is the current mesh count, so no
  // entry was added. The next successful call then gets that same id.
  EXPECT_EQ(make_skin_variant(raster, gpu, 5), (std::pair<bool, std::uint32_t>{false, 1}));
  const auto [made, id] = make_skin_variant(raster, gpu, cube);
  ASSERT_TRUE(made);
  EXPECT_EQ(id, 1u);
  // Both references are taken after the variant was added, because growing the table may move its
  // entries.
  const MeshEntry &variant = raster.meshes[id], &source = raster.meshes[cube];
  EXPECT_FALSE(variant.vertex_buffer == source.vertex_buffer);
  EXPECT_EQ(variant.vertex_buffer.size(), source.vertex_buffer.size());
  EXPECT_TRUE(variant.index_buffer == source.index_buffer);
  EXPECT_EQ(variant.index_count, 36u);
  EXPECT_FALSE(variant.own_texture);
  EXPECT_FALSE(variant.dynamic);
}

// Chunk data arrives as separate lists relative to an origin and is joined into ordinary mesh
// vertices. The second half checks the low-resolution targets, which follow the window's format,
// unlike the render targets in the texture table.
TEST_F(Tables, ChunkMeshesAndRetroTargets) {
  const vexmora_core::math::Vec3 positions[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const vexmora_core::math::Vec3 normals[] = {{0, 0, 1}, {0, 0, 1}};
  const std::uint32_t indices[] = {0, 1, 2};
  const std::uint32_t colors[] = {9, 9, 9};
  const MeshData m = chunk_mesh_data({positions, normals, indices, colors, {10, 20, 30}});
  ASSERT_EQ(m.vertices.size(), 2u);  // the shorter of positions and normals
  // The origin is added to the position: (1, 0, 0) + (10, 20, 30) = (11, 20, 30). The normal is a
  // direction and stays as it is, and the uv is zero.
  EXPECT_EQ(m.vertices[1], (MeshVertex{{11, 20, 30}, {0, 0, 1}, {0, 0}}));
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(m.colors, (std::vector<std::uint32_t>{9, 9, 9}));
  EXPECT_EQ(chunk_mesh_data({}).colors, std::vector<std::uint32_t>{});

  gpu.view_format = vx_gpu::TextureFormat::Bgra8UnormSrgb;
  const RetroTargets a = create_retro_targets(gpu, 320, 0);
  EXPECT_EQ(a.color.format(), vx_gpu::TextureFormat::Bgra8UnormSrgb);
  EXPECT_EQ(a.depth.format(), vx_gpu::TextureFormat::Depth32Float);
  EXPECT_EQ(a.width, 320u);
  // The zero height is raised to 1 in the recorded size as well as in the textures, so the two
  // agree.
  EXPECT_EQ(a.height, 1u);
  EXPECT_EQ(a.color.height(), 1u);
  const RetroTargets b = create_retro_targets(gpu, 320, 0);
  // The targets are not cached: a second call with the same size makes new textures.
  EXPECT_FALSE(a.color == b.color);
  EXPECT_TRUE(errors.empty()) << all_errors();
}
