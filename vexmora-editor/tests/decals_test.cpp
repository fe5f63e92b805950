// The decal manager on the no-op device: one mesh per texture built from the
// store, colours packed per vertex, groups rebuilt, dropped and warned about.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "frame/play_step.hpp"
#include "render/decals.hpp"
#include "support/model_files.hpp"
#include "support/models_harness.hpp"
#include "support/temp_files.hpp"
#include "vexmora_assets/image_encode.hpp"
#include "vexmora_render/raster.hpp"

namespace decals_test {
using namespace vexmora_editor;
using namespace vexmora_editor::test_support;
using vexmora_script::Decal;
using vexmora_script::DecalVertex;

// A triangle at its origin: vertex positions (0,0,0), (1,0,0), (0,0,1).
Decal triangle(const std::string& texture, vexmora_core::math::DVec3 origin, float alpha = 1.0f) {
  Decal d;
  d.texture = texture;
  d.origin = origin;
  // The corners lie flat in the y = 0 plane, wound in index order 0, 1, 2, so each expected
  // position below can be worked out by hand.
  for (int i = 0; i < 3; ++i) {
    DecalVertex v;
    v.position[0] = i == 1 ? 1.0f : 0.0f;
    v.position[2] = i == 2 ? 1.0f : 0.0f;
    v.alpha = alpha;
    d.vertices.push_back(v);
  }
  d.indices = {0, 1, 2};
  return d;
}

TEST(Decals, ColourChannelsPackRoundedAndClamped) {
  struct Case {
    float in;
    std::uint8_t out;
  };
  // 0.25 x 255 is 63.75 and rounds up to 64, and half a step above black becomes 1, so the
  // conversion rounds instead of truncating. NaN needs its own case because it fails every
  // comparison, and converting it to an integer is undefined.
  for (const Case c : {Case{0.25f, 64}, Case{1.0f, 255}, Case{1.5f, 255}, Case{-0.2f, 0}, Case{std::nanf(""), 0},
                       Case{0.5f / 255.0f, 1}})
    EXPECT_EQ(vexmora_editor::render::decal_channel_byte(c.in), c.out) << c.in;
}

TEST(Decals, OneMeshPerTextureShiftedByEarlierDecals) {
  vexmora_script::DecalStore store;
  store.decals[7] = triangle("mark.png", {1000.0, 0.0, 2.0}, 0.5f);
  store.decals[7].colour[0] = 1.0f;
  store.decals[7].colour[1] = 0.0f;
  store.decals[7].colour[2] = 0.0f;
  store.decals[7].colour[3] = 0.5f;
  // Id 3 is the lowest in the store but has another texture, so neither its origin nor its
  // vertices may reach the mark.png mesh.
  store.decals[3] = triangle("other.png", {0.0, 0.0, 0.0});
  store.decals[9] = triangle("mark.png", {1003.0, 1.0, 2.0});

  vexmora_core::math::DVec3 origin{};
  vexmora_render::MeshData mesh;
  // The origin and the mesh are both filled in by the call. Vertices are stored relative to that
  // origin, which keeps them small in single precision even when the decals lie far out.
  ASSERT_TRUE(vexmora_editor::render::decal_group_mesh(store, "mark.png", origin, mesh));
  EXPECT_EQ(origin, vexmora_core::math::DVec3(1000.0, 0.0, 2.0));  // the lowest id of the texture
  ASSERT_EQ(mesh.vertices.size(), 6u);
  // The second triangle's indices 0, 1, 2 are raised by the three vertices already in the mesh.
  EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(mesh.vertices[4].position[0], 4.0f);  // 1 + the 3 between the origins
  EXPECT_EQ(mesh.vertices[4].position[1], 1.0f);
  ASSERT_TRUE(mesh.colors);
  // Red sits in the lowest byte and alpha in the highest. The decal's alpha multiplies the
  // vertex's: 0.25 x 255 rounds to 64, which is 0x40.
  EXPECT_EQ((*mesh.colors)[0], 0x400000FFu);  // red 255, alpha 0.5 x 0.5 -> 64
  // Vertex 3 is the first of decal 9, whose colour was left alone, so the tint of decal 7 does not
  // carry over.
  EXPECT_EQ((*mesh.colors)[3], 0xFFFFFFFFu);
  EXPECT_FALSE(vexmora_editor::render::decal_group_mesh(store, "none.png", origin, mesh));
}

// An editor on a temporary project with one loadable picture. Edits go through add and remove,
// which also name the texture in the store's change set; update_decals then brings the groups into
// line.
struct DecalEditor {
  std::filesystem::path dir = model_project("decals_");
  std::unique_ptr<app::Editor> e = models_editor(dir, false);
  DecalEditor() {
    const std::vector<std::uint8_t> px(4 * 4 * 4, 200);
    const auto png = vexmora_assets::encode_png(px, 4, 4).value();
    write_file(dir / "textures" / "mark.png", std::string(png.begin(), png.end()));
  }
  void add(std::uint32_t id, Decal decal) {
    auto store = e->script.decals->borrow_mut();
    // The name has to be copied into the change set before the decal is moved from on the next
    // line.
    store->changed.insert(decal.texture);
    store->decals[id] = std::move(decal);
  }
  void remove(std::uint32_t id) {
    auto store = e->script.decals->borrow_mut();
    // The texture is read while the decal still exists; after the erase nothing would say which
    // group to rebuild. An unknown id throws here.
    store->changed.insert(store->decals.at(id).texture);
    store->decals.erase(id);
  }
  const render::DecalState& state() const { return e->render.decals; }
  std::size_t warnings(const std::string& text) const {
    std::size_t n = 0;
    // An entry carries a repeat count, so counting entries alone could miss a repeated warning.
    for (const auto& entry : e->app.console.entries())
      if (entry.text == text) n += entry.count;
    return n;
  }
};

TEST(Decals, GroupsFollowTheStoreAndABadPictureWarnsOnce) {
  DecalEditor s;
  s.add(1, triangle("textures/mark.png", {0.0, 0.0, 0.0}));
  s.add(2, triangle("textures/mark.png", {2.0, 0.0, 0.0}));
  render::update_decals(*s.e);
  ASSERT_EQ(s.state().groups.size(), 1u);
  // A copy, not a reference: the slot is still compared after the group has been erased from the
  // map.
  const render::DecalGroup group = s.state().groups.at("textures/mark.png");
  EXPECT_EQ(s.e->window.raster->meshes.at(group.slot).index_count, 6u);

  // Drawn as one translucent mesh item with its texture.
  vexmora_render::TerrainDrawInputs inputs;
  render::decal_draw_inputs(*s.e, inputs);
  ASSERT_EQ(inputs.decals.size(), 1u);
  EXPECT_EQ(inputs.decals[0].mesh, group.slot);
  EXPECT_EQ(inputs.decals[0].texture, group.texture);

  // A picture that does not load: warned about once, whatever changes.
  const std::string warning = "decals: the picture \"x.png\" will not load, so its marks are not drawn";
  s.add(3, triangle("x.png", {0.0, 0.0, 0.0}));
  s.add(4, triangle("x.png", {1.0, 0.0, 0.0}));
  render::update_decals(*s.e);
  // This marks x.png as changed again while decal 3 still uses it, so the next update meets the
  // bad picture a second time.
  s.remove(4);
  render::update_decals(*s.e);
  EXPECT_EQ(s.warnings(warning), 1u);
  EXPECT_FALSE(s.state().groups.contains("x.png"));

  // Removing one decal keeps the slot; removing the last frees it.
  s.remove(2);
  render::update_decals(*s.e);
  EXPECT_EQ(s.state().groups.at("textures/mark.png").slot, group.slot);
  EXPECT_EQ(s.e->window.raster->meshes.at(group.slot).index_count, 3u);
  s.remove(1);
  render::update_decals(*s.e);
  EXPECT_TRUE(s.state().groups.empty());
  // Exactly one slot is free, so the picture that failed to load left none behind.
  EXPECT_EQ(s.e->window.raster->free_slots, std::vector<std::uint32_t>{group.slot});
}

TEST(Decals, AReplacedStoreDropsEveryGroup) {
  DecalEditor s;
  s.add(1, triangle("textures/mark.png", {0.0, 0.0, 0.0}));
  render::update_decals(*s.e);
  ASSERT_EQ(s.state().groups.size(), 1u);
  // A cleared store: a new epoch and an empty change set.
  *s.e->script.decals->borrow_mut() = vexmora_script::fresh_decal_store();
  // The change set no longer names mark.png, so the group can only go because the store itself was
  // replaced.
  render::update_decals(*s.e);
  EXPECT_TRUE(s.state().groups.empty());

  // Starting Play does the same, keeping the store's limit.
  s.add(1, triangle("textures/mark.png", {0.0, 0.0, 0.0}));
  s.e->script.decals->borrow_mut()->max_decals = 5;
  render::update_decals(*s.e);
  ASSERT_EQ(s.state().groups.size(), 1u);
  // No update_decals call follows, so starting Play has to drop the groups itself.
  frame::start_play(*s.e);
  EXPECT_TRUE(s.state().groups.empty());
  EXPECT_TRUE(s.e->script.decals->borrow()->decals.empty());
  EXPECT_EQ(s.e->script.decals->borrow()->max_decals, 5u);
}

}  // namespace decals_test
