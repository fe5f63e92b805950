// Dynamic mesh slots and the terrain-colour store on the no-op device.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "support/render_fixture.hpp"
#include "vexmora_render/raster.hpp"

using namespace vexmora_render;
using render_test::LogCapture;

namespace {
// Takes dynamic slots through allocation, writing, freeing and reuse, and checks the capacities,
// buffer sizes and colour blocks left in the raster. Slots share one colour store, handed out by a
// cursor and by lists of freed blocks, so the expected bases depend on the order of calls. SetUp
// makes a new raster for every test, with the cursor just after the dummy entry. The last test
// follows the written positions into the distance query.
struct Slots : render_test::GpuTest {
  void SetUp() override {
    GpuTest::SetUp();
    if (IsSkipped()) return;
    raster = create_raster_tables(gpu);
  }
  // The contents stay at their defaults because just the lengths matter. The colour count is
  // separate from the vertex count so that a test can make them disagree.
  MeshData mesh(std::size_t vertices, std::size_t indices, std::optional<std::size_t> colors = std::nullopt) {
    MeshData m;
    m.vertices.resize(vertices);
    m.indices.resize(indices);
    if (colors) m.colors.emplace(*colors, 0xFF00FF00u);
    return m;
  }
  Raster raster;
};
}  // namespace

TEST(DynamicCapacity, PowersOfTwoFromOneAndAHalfTimes) {
  // 682 x 1.5 = 1023 fits 1024, while 683 x 1.5 = 1024.5 needs 2048. Zero still gets the minimum
  // of 1024, and the largest request stops at 2^31, the highest power of two in 32 bits.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 1024}, {682, 1024}, {683, 2048}, {1024, 2048}, {1365, 2048}, {1366, 4096}, {0xFFFFFFFFu, 0x80000000u}};
  for (auto [n, cap] : cases) EXPECT_EQ(dynamic_capacity(n), cap) << n;
}

TEST_F(Slots, AllocationReuseAndDoubleFree) {
  EXPECT_EQ(raster.tpaint_size, 4u);
  EXPECT_EQ(raster.tpaint_buf.size(), 4u);
  const std::uint32_t a = alloc_dynamic_slot(raster, gpu, 0, 0, true);
  // The reference is read only before the next allocation, which adds an entry and could move the
  // others; later checks go by index.
  const MeshEntry& first = raster.meshes[a];
  EXPECT_TRUE(first.dynamic);
  EXPECT_EQ(first.vertex_capacity, 1024u);
  EXPECT_EQ(first.index_capacity, 1024u);
  // A vertex is eight floats, 32 bytes: position, normal and uv. An index is four bytes.
  EXPECT_EQ(first.vertex_buffer.size(), 1024u * 32);
  EXPECT_EQ(first.index_buffer.size(), 1024u * 4);
  // The first block starts after the dummy; the store grows from 4 to 8192 bytes.
  EXPECT_EQ(first.color_base, 1u);
  EXPECT_EQ(first.color_len, 1024u);
  EXPECT_EQ(raster.tpaint_cursor, 1025u);
  EXPECT_EQ(raster.tpaint_size, 8192u);
  EXPECT_EQ(raster.tpaint_buf.size(), 8192u);

  // Without a colour block the base is 0, the dummy's place. 5000 x 1.5 = 7500 indices round up to
  // 8192.
  const std::uint32_t b = alloc_dynamic_slot(raster, gpu, 2000, 5000, false);
  EXPECT_EQ(raster.meshes[b].color_base, 0u);
  EXPECT_EQ(raster.meshes[b].index_capacity, 8192u);
  const vx_gpu::Buffer old = raster.meshes[a].vertex_buffer;
  free_dynamic_slot(raster, a);
  // A repeated free and an unknown index must add nothing: a slot listed twice could later be
  // handed to two owners.
  free_dynamic_slot(raster, a);
  free_dynamic_slot(raster, 99);
  EXPECT_EQ(raster.free_slots, std::vector<std::uint32_t>{a});
  // Freed blocks are filed under their length, here 1024, with their base as the value.
  EXPECT_EQ(raster.tpaint_free_blocks[1024], std::vector<std::uint32_t>{1});
  EXPECT_FALSE(raster.meshes[a].dynamic);
  EXPECT_FALSE(write_dynamic_slot(raster, gpu, a, mesh(3, 3)));
  EXPECT_FALSE(write_dynamic_slot(raster, gpu, 99, mesh(3, 3)));

  // Ten vertices round up to 1024 again, so the request matches the length of the freed block and
  // the cursor need not move.
  const std::uint32_t c = alloc_dynamic_slot(raster, gpu, 10, 10, true);
  EXPECT_EQ(c, a);
  EXPECT_FALSE(raster.meshes[c].vertex_buffer == old);
  EXPECT_EQ(raster.meshes[c].color_base, 1u);  // the freed block of the same size
  EXPECT_TRUE(raster.free_slots.empty());
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(Slots, WritesRegrowAndSwapTheColourBlock) {
  LogCapture log;
  const std::uint32_t s = alloc_dynamic_slot(raster, gpu, 682, 682, true);
  ASSERT_TRUE(write_dynamic_slot(raster, gpu, s, mesh(600, 900, 600)));
  EXPECT_EQ(raster.meshes[s].index_count, 900u);
  EXPECT_EQ(raster.meshes[s].vertex_capacity, 1024u);

  // 1025 vertices exceed the capacity and regrow it to 2048, as 1025 x 1.5 = 1537.5. The 30
  // indices fit, so the index side keeps its 1024.
  ASSERT_TRUE(write_dynamic_slot(raster, gpu, s, mesh(1025, 30, 1025)));
  const MeshEntry& e = raster.meshes[s];
  EXPECT_EQ(e.vertex_capacity, 2048u);
  EXPECT_EQ(e.index_capacity, 1024u);
  EXPECT_EQ(e.vertex_buffer.size(), 2048u * 32);
  EXPECT_EQ(e.index_count, 30u);
  EXPECT_EQ(e.color_len, 2048u);
  // The longer block comes from the cursor at 1025, and the old one at base 1 goes to the free
  // list for its length.
  EXPECT_EQ(e.color_base, 1025u);
  EXPECT_EQ(raster.tpaint_free_blocks[1024], std::vector<std::uint32_t>{1});
  EXPECT_EQ(raster.tpaint_cursor, 1025u + 2048u);

  // A colour list of the wrong length: geometry written, colours refused.
  log.messages->clear();
  ASSERT_TRUE(write_dynamic_slot(raster, gpu, s, mesh(8, 6, 7)));
  EXPECT_EQ(raster.meshes[s].index_count, 6u);
  ASSERT_EQ(log.messages->size(), 1u);
  EXPECT_EQ(log.messages->front().level, vexmora_core::log::Level::Error);
  EXPECT_EQ(log.messages->front().text, "chunk color stream is 7 long but has 8 vertices — ignoring the color");

  // 1024 entries of 1025 vertices, as the message's wording expects.
  log.messages->clear();
  // The block has room for 2048 colours, so the refusal below comes from the unequal counts and
  // not from a lack of space.
  const std::uint32_t plain = alloc_dynamic_slot(raster, gpu, 1025, 3, true);
  ASSERT_TRUE(write_dynamic_slot(raster, gpu, plain, mesh(1025, 3, 1024)));
  EXPECT_EQ(log.texts(), std::vector<std::string>{"chunk color stream is 1024 long but has 1025 vertices — ignoring the color"});

  // A slot without a block ignores any colour list.
  log.messages->clear();
  const std::uint32_t bare = alloc_dynamic_slot(raster, gpu, 3, 3, false);
  EXPECT_TRUE(write_dynamic_slot(raster, gpu, bare, mesh(3, 3, 1)));
  EXPECT_TRUE(log.messages->empty());
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(Slots, AFullColourStoreGivesBaseZeroWithoutMovingTheCursor) {
  LogCapture log;
  // Setting the cursor by hand leaves 1000 free entries, too few for 1024, without filling the
  // store for real.
  raster.tpaint_cursor = kTerrainColorLimit - 1000;
  EXPECT_EQ(alloc_terrain_colors(raster, gpu, 1024), 0u);
  EXPECT_EQ(raster.tpaint_cursor, kTerrainColorLimit - 1000);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"terrain color store full (16776216 verts): these chunks render "
                                                  "untinted. The n0.w lane holds ~16.7M terrain vertices per scene."});
  const std::uint32_t s = alloc_dynamic_slot(raster, gpu, 0, 0, true);
  // The slot stays usable when the store is full: it has its length but base 0, and writes with
  // matching colours still succeed.
  EXPECT_EQ(raster.meshes[s].color_base, 0u);
  EXPECT_EQ(raster.meshes[s].color_len, 1024u);
  EXPECT_TRUE(write_dynamic_slot(raster, gpu, s, mesh(4, 6, 4)));
  // A smaller request still fits.
  EXPECT_EQ(alloc_terrain_colors(raster, gpu, 1000), kTerrainColorLimit - 1000);
  EXPECT_EQ(raster.tpaint_cursor, kTerrainColorLimit);
  EXPECT_EQ(alloc_terrain_colors(raster, gpu, 0), 0u);
}

// The nearest distance a slot's surface reaches follows what was last
// written into it, through each item's model matrix and the view.
TEST_F(Slots, NearestViewDistanceFollowsTheWrittenContents) {
  using vexmora_core::math::Mat4;
  using vexmora_core::math::Vec3;
  auto quad_at = [](float z) {
    MeshData m;
    for (auto [x, y] : {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}})
      m.vertices.push_back(MeshVertex{{x, y, z}, {0, 0, 1}, {0, 0}});
    m.indices = {0, 1, 2, 0, 2, 3};
    return m;
  };
  // glm matrices are indexed by column, so m0 to m3 take the columns and m3 holds the translation.
  auto item = [](std::uint32_t mesh, const Mat4& model) {
    MeshDrawItem d;
    d.mesh = mesh;
    d.instance.m0 = model[0], d.instance.m1 = model[1], d.instance.m2 = model[2], d.instance.m3 = model[3];
    return d;
  };
  const std::uint32_t slot = alloc_dynamic_slot(raster, gpu, 4, 6, false);
  const Mat4 ahead = glm::translate(Mat4(1.0f), Vec3(0.0f, 0.0f, -10.0f));
  const Mat4 view(1.0f);
  // Written nothing yet: no bounds.
  EXPECT_EQ(nearest_view_distance(raster, view, std::vector{item(slot, ahead)}), std::nullopt);
  ASSERT_TRUE(write_dynamic_slot(raster, gpu, slot, quad_at(0.0f)));
  // The camera looks down negative z, so a surface at z = -10 is 10 units ahead.
  EXPECT_FLOAT_EQ(*nearest_view_distance(raster, view, std::vector{item(slot, ahead)}), 10.0f);
  // Tilted a quarter turn, its edge comes one unit nearer.
  const Mat4 tilted = glm::rotate(ahead, 1.5707964f, Vec3(1.0f, 0.0f, 0.0f));
  // The rotation is applied before the translation and turns the corners at y = -1 and 1 into z =
  // -11 and -9. The nearest corner over both items is then 9 away.
  EXPECT_NEAR(*nearest_view_distance(raster, view, std::vector{item(slot, ahead), item(slot, tilted)}), 9.0f, 1e-5f);
  // The camera turned half round sees it behind itself.
  const Mat4 behind = glm::rotate(Mat4(1.0f), 3.1415927f, Vec3(0.0f, 1.0f, 0.0f));
  // Distances behind the camera stay negative and are not clamped to zero.
  EXPECT_NEAR(*nearest_view_distance(raster, behind, std::vector{item(slot, ahead)}), -10.0f, 1e-5f);
  ASSERT_TRUE(write_dynamic_slot(raster, gpu, slot, quad_at(3.0f)));
  // The corners now lie at -10 + 3 = -7, so the stored bounds must have followed the second write.
  EXPECT_FLOAT_EQ(*nearest_view_distance(raster, view, std::vector{item(slot, ahead)}), 7.0f);
  // An item without known bounds makes the answer unknown, whereas an empty list has nothing near
  // and gives infinity.
  EXPECT_EQ(nearest_view_distance(raster, view, std::vector{item(99, ahead)}), std::nullopt);
  EXPECT_EQ(nearest_view_distance(raster, view, std::vector<MeshDrawItem>{}), INFINITY);
}
