// The 2D lighting inputs of a view: the light record, the ranks reached and
// which surfaces receive and cast.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_render/draw_records.hpp"

namespace light2d_inputs_test {
using namespace vexmora_render;
namespace m = vexmora_core::matter;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

// Shared setup for these tests. A test fills the world and the view through the helpers, then
// passes both to light2d_inputs, so the order is helpers first, call last.
struct Scene {
  World world;
  ViewState view;
  Scene() {
    // Layer i has rank i. Seventy layers run past rank 63, the last one a 64-bit reach can hold,
    // so a test can place a node on rank 64.
    for (int i = 0; i < 70; ++i) view.sorting_layers.push_back(i == 0 ? "Default" : "L" + std::to_string(i));
    // Neither factor is the identity, so a record holding an uninverted or empty matrix fails the
    // round trip: (1, -2, 0.5) maps to (1.5, 1, 3.25) and must come back.
    view.view_proj = glm::translate(Mat4(1.0f), Vec3(1, 2, 3)) * glm::scale(Mat4(1.0f), Vec3(0.5f));
  }
  // The rank indexes sorting_layers unchecked, so it must stay below 70. Without a rank the entity
  // gets no Sorting at all, and the tests expect it to count as rank 0.
  Entity add(m::Matter matter, std::optional<std::uint32_t> rank = std::nullopt) {
    const Entity e = world.spawn();
    world.insert(e, std::move(matter));
    if (rank) world.insert(e, m::Sorting{view.sorting_layers[*rank], 0, false});
    return e;
  }
  void ambient(float r, float g, float b) {
    view.light.ambient_2d = {r, g, b};
  }
  // Appends at the current count, so the first call fills slot 0. Lights added this way differ
  // only in their mask.
  void light(std::array<std::uint32_t, 4> mask) {
    const std::uint32_t i = view.lights_2d.count++;
    view.lights_2d.pos[i] = Vec4(1, 2, 3, 4);
    view.lights_2d.color[i] = Vec4(0.5f, 0.25f, 1, 0);
    view.lights_2d.falloff[i] = Vec4(0.5f, 3, 1, 0);
    view.lights_2d.mask[i] = mask;
  }
};

TEST(Light2dInputs, FillsTheRecordFromTheViewAndItsLightBlock) {
  Scene s;
  s.ambient(0.2f, 0.3f, 0.4f);
  s.light({1, 2, 3, 4});
  const Light2dInputs in = light2d_inputs(s.world, s.view);
  EXPECT_EQ(in.lights.count, Vec4(1, 0, 0, 0));
  EXPECT_EQ(in.lights.ambient, Vec4(0.2f, 0.3f, 0.4f, 0));
  // The inverse may leave a w other than 1, hence the divide by w before comparing.
  const Vec4 back = in.lights.inv_view_proj * (s.view.view_proj * Vec4(1, -2, 0.5f, 1));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i] / back.w, (Vec4(1, -2, 0.5f, 1))[i], 1e-5f);
  // The view matrix and viewport still hold placeholders at this stage; complete_light2d_lights
  // sets both when the pass is drawn.
  EXPECT_EQ(in.lights.view_proj, Mat4(0.0f));
  EXPECT_EQ(in.lights.viewport, Vec4(1, 1, 0, 0));
  EXPECT_EQ(in.lights.pos[0], Vec4(1, 2, 3, 4));
  EXPECT_EQ(in.lights.color[0], Vec4(0.5f, 0.25f, 1, 0));
  EXPECT_EQ(in.lights.falloff[0], Vec4(0.5f, 3, 1, 0));
  EXPECT_EQ(in.lights.mask[0], (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
  // The light's own mask names just a few ranks, so a full reach here can come only from the
  // ambient.
  EXPECT_EQ(in.reach, ~std::uint64_t{0}) << "a dim ambient reaches every rank";
}

TEST(Light2dInputs, ReceiversFollowTheAmbientTheLightMasksAndTheRanks) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::array<float, 3> ambient;
    std::vector<std::array<std::uint32_t, 4>> lights;
    // Whether the optional receiver map exists at all, which is distinct from a map that is empty.
    bool built;
    std::vector<bool> receives;  // sprite on rank 0, 3, 4, 40, 63, 64; tilemap and batch on rank 0
  };
  // A rank's mask bit is rank % 32 in word rank / 32: rank 40 is bit 8 of word 1 and rank 63 is
  // bit 31 of word 1. Rank 64 would fall in word 2 and receives nothing, even under a dim ambient.
  const Case cases[] = {
      {"white, no light", {1, 1, 1}, {}, false, {false, false, false, false, false, false, false, false}},
      {"white, empty mask", {1, 1, 1}, {{0, 0, 0, 0}}, false, {false, false, false, false, false, false, false, false}},
      {"white, ranks past 63 only", {1, 1, 1}, {{0, 0, ~0u, 0}}, false,
       {false, false, false, false, false, false, false, false}},
      {"dim ambient", {0.5f, 0.5f, 0.5f}, {}, true, {true, true, true, true, true, false, true, true}},
      {"NaN ambient", {1, kNaN, 1}, {}, true, {true, true, true, true, true, false, true, true}},
      {"light on rank 3", {1, 1, 1}, {{1u << 3, 0, 0, 0}}, true, {false, true, false, false, false, false, false, false}},
      {"lights on 40 and 63", {1, 1, 1}, {{0, 1u << 8, 0, 0}, {0, 1u << 31, 0, 0}}, true,
       {false, false, false, true, true, false, false, false}},
  };
  for (const Case& c : cases) {
    // A fresh scene for each case, since lights and entities would otherwise pile up.
    Scene s;
    s.ambient(c.ambient[0], c.ambient[1], c.ambient[2]);
    for (const auto& mask : c.lights) s.light(mask);
    std::vector<Entity> nodes;
    // The order of insertion must match the columns of receives, which are compared by index
    // below.
    for (std::uint32_t rank : {0u, 3u, 4u, 40u, 63u, 64u}) nodes.push_back(s.add(m::Matter::Sprite{}, rank));
    nodes.push_back(s.add(m::Matter::Tilemap{}));
    nodes.push_back(s.add(m::Matter::SpriteBatch{}));
    // Kept out of nodes on purpose: if the primitive received, only the size check below would
    // notice.
    s.add(m::Matter::Primitive{});
    const Light2dInputs in = light2d_inputs(s.world, s.view);
    ASSERT_EQ(in.receivers.has_value(), c.built) << c.name;
    if (!in.receivers) continue;
    for (std::size_t i = 0; i < nodes.size(); ++i)
      EXPECT_EQ(in.receivers->count(nodes[i].to_bits()), c.receives[i] ? 1u : 0u) << c.name << " node " << i;
    EXPECT_EQ(in.receivers->size(), static_cast<std::size_t>(std::count(c.receives.begin(), c.receives.end(), true)))
        << c.name << ": nothing else receives";
  }
}

TEST(Light2dInputs, CastingAndThreeDLighting) {
  Scene s;
  // A dim ambient reaches ranks 0 to 63, so a node missing from the map is missing because of its
  // own components.
  s.ambient(0.5f, 0.5f, 0.5f);
  const Entity solid_map = s.add(m::Matter::Tilemap{}, 2u);
  s.world.insert(solid_map, m::Collidable{});
  const Entity map = s.add(m::Matter::Tilemap{});
  const Entity sprite = s.add(m::Matter::Sprite{});
  const Entity shadowed = s.add(m::Matter::Sprite{});
  s.world.insert(shadowed, m::Shadow2D{1});
  const Entity off_map = s.add(m::Matter::Tilemap{});
  // Collidable alone makes a tilemap cast, as solid_map shows; the Shadow2D value 2 added next
  // must override it.
  s.world.insert(off_map, m::Collidable{});
  s.world.insert(off_map, m::Shadow2D{2});
  const Entity three_d = s.add(m::Matter::Sprite{});
  s.world.insert(three_d, m::Lighting2D{2});
  const Entity two_d = s.add(m::Matter::Sprite{});
  s.world.insert(two_d, m::Lighting2D{1});

  const Light2dInputs in = light2d_inputs(s.world, s.view);
  ASSERT_TRUE(in.receivers);
  const auto& r = *in.receivers;
  struct Want {
    const char* name;
    Entity e;
    std::uint32_t rank;
    bool casts;
  };
  const Want wants[] = {{"collidable tilemap", solid_map, 2, true}, {"plain tilemap", map, 0, false},
                        {"sprite", sprite, 0, false},              {"sprite with Shadow2D on", shadowed, 0, true},
                        {"tilemap with Shadow2D off", off_map, 0, false}, {"2D lighting", two_d, 0, false}};
  for (const Want& w : wants) {
    const auto it = r.find(w.e.to_bits());
    // Stops the test before the iterator is dereferenced below.
    ASSERT_NE(it, r.end()) << w.name;
    EXPECT_EQ(it->second.rank, w.rank) << w.name;
    EXPECT_EQ(it->second.casts, w.casts) << w.name;
  }
  EXPECT_EQ(r.count(three_d.to_bits()), 0u) << "3D lighting never receives";
}

}  // namespace light2d_inputs_test
