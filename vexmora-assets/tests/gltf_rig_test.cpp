/*
 * Builds small glTF documents in memory, writes them as GLB files and checks what the importer
 * makes of them: joints, skins, rest boxes, animation clips, and the entry points that choose
 * between a rigged and a static result. Most cases pass a builder to rig_of, which writes, loads
 * and imports it, and then read the outcome through rig, which turns an import error into a test
 * failure. Cases refer to nodes, meshes and accessors by literal index, so the order in which they
 * are added to the builder matters. Expected joint numbers are places in the depth-first walk of
 * the scene, not node indices, even where the two coincide.
 */
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "support/gltf_files.hpp"
#include "vexmora_assets/gltf_document.hpp"
#include "vexmora_assets/gltf_rig.hpp"

namespace vexmora_assets {
namespace {
using namespace test_support;
using nlohmann::json;
using V3 = std::array<float, 3>;

// A second call with the same name in one process writes to the same path, so a case that needs
// two files side by side must pass different names.
std::filesystem::path write_glb(Gltf& g, const std::string& name = "m.glb") {
  // One folder per process: the tests of this program run side by side.
  const auto dir = std::filesystem::path(testing::TempDir()) / ("assets_rig_" + std::to_string(::getpid()));
  write_bytes(dir / name, g.glb());
  vexmora_core::testing_support::hold_root_for_case(dir);
  return dir / name;
}

// A load failure comes back as the ImportError alternative, just like a failed rig import, so
// callers handle one outcome type. The builder is only read through glb() here, which lets a case
// edit g.doc afterwards and import again.
RigOutcome rig_of(Gltf& g) {
  auto loaded = gltf_load_document(write_glb(g), false);
  if (!loaded) return loaded.error();
  return gltf_import_rig("m.glb", *loaded->document, loaded->buffers, loaded->images);
}

// The result refers into the outcome, so the outcome must outlive it: cases keep it in a named
// variable before binding a reference. After an error the static empty rig keeps the reference
// valid, and the test goes on to its next expectation. NotRigged also yields the empty rig, but
// adds no failure by itself.
const ImportedRig& rig(const RigOutcome& outcome) {
  if (const auto* e = std::get_if<ImportError>(&outcome)) ADD_FAILURE() << e->text();
  static const ImportedRig empty;
  const auto* r = std::get_if<ImportedRig>(&outcome);
  return r ? *r : empty;
}

/// A document whose first mesh (index 0) is a ±1 cube's corners as triangles.
Gltf with_box_mesh() {
  Gltf g;
  // Four corners are enough to reach -1 and 1 on each axis, giving a box centred on the origin
  // with extent 2. The positions become accessor 0 and the indices accessor 1, numbers that
  // SkinStreams uses directly.
  const int pos = g.vec3({{-1, -1, -1}, {1, -1, -1}, {-1, 1, 1}, {1, 1, 1}});
  const int idx = g.indices({0, 1, 2, 1, 3, 2});
  g.mesh({{"POSITION", pos}}, idx);
  return g;
}

std::vector<std::string> joint_names(const ImportedRig& r) {
  std::vector<std::string> out;
  for (const auto& j : r.skeleton.joints) out.push_back(j.name);
  return out;
}

TEST(RigImport, JointsFollowTheSceneDepthFirstWithUniqueNames) {
  Gltf g = with_box_mesh();
  // Roots A (B with child E, C) and D; A and D carry the mesh.
  g.node({{"name", "A"}, {"children", {1, 3}}, {"mesh", 0}});
  // The nodes are numbered in depth-first order, so joint and node numbers agree here. A
  // breadth-first walk would give A, D, B, C, E instead.
  g.node({{"name", "B"}, {"children", {2}}});
  g.node({{"name", "E"}});
  g.node({{"name", "C"}});
  g.node({{"name", "D"}, {"mesh", 0}});
  g.scene({0, 4});
  const RigOutcome outcome = rig_of(g);
  const ImportedRig& r = rig(outcome);
  EXPECT_EQ(joint_names(r), (std::vector<std::string>{"A", "B", "E", "C", "D"}));
  std::vector<std::optional<std::uint32_t>> parents;
  for (const auto& j : r.skeleton.joints) parents.push_back(j.parent);
  // Parents are joint indices, and a parent stands before its children. E hangs on B (1), C
  // returns to A (0), and the two roots have none.
  EXPECT_EQ(parents, (std::vector<std::optional<std::uint32_t>>{std::nullopt, 0u, 1u, 0u, std::nullopt}));
  ASSERT_EQ(r.meshes.size(), 2u);
  EXPECT_EQ(r.meshes[0].joint, 0u);
  EXPECT_EQ(r.meshes[1].joint, 4u);
  EXPECT_FALSE(r.meshes[0].skin);
  EXPECT_EQ(r.meshes[0].vertices, r.meshes[1].vertices);

  // An unnamed node is called Node plus its node index, and a name already taken gets a suffix.
  // Node 0 has claimed "Node7", so unnamed node 7 becomes "Node7#2". The first holder in the walk
  // keeps the plain name.
  Gltf h = with_box_mesh();
  h.node({{"name", "Node7"}, {"mesh", 0}});
  h.node({{"name", "Hip"}, {"mesh", 0}});
  h.node({{"name", "Hip"}});
  for (int i = 3; i < 8; ++i) h.node(json::object());
  h.scene({0, 1, 2, 3, 4, 5, 6, 7});
  const RigOutcome named = rig_of(h);
  EXPECT_EQ(joint_names(rig(named)),
            (std::vector<std::string>{"Node7", "Hip", "Hip#2", "Node3", "Node4", "Node5", "Node6", "Node7#2"}));
}

// A single mesh node without skin or animation is not a rig; a second mesh node is enough to make
// one, even when both use the same mesh.
TEST(RigImport, NotARigAndTheRigTest) {
  Gltf one = with_box_mesh();
  one.scene({one.node({{"mesh", 0}})});
  EXPECT_TRUE(std::holds_alternative<NotRigged>(rig_of(one)));
  // A mesh node in no scene still counts for the test, but contributes nothing.
  one.node({{"mesh", 0}});
  const RigOutcome two = rig_of(one);
  EXPECT_EQ(rig(two).meshes.size(), 1u);
  // All mesh nodes outside the chosen scene: no triangles.
  one.doc["scenes"][0]["nodes"] = json::array();
  // Both nodes still count as mesh nodes, so the document passes the rig test and fails later for
  // want of triangles. That is why the outcome is an error and not NotRigged.
  const RigOutcome none = rig_of(one);
  ASSERT_TRUE(std::holds_alternative<ImportError>(none));
  EXPECT_EQ(std::get<ImportError>(none), ImportError::no_triangles());
}

TEST(RigImport, CyclesAreCutAndSharedNodesGetAJointPerPath) {
  // Only a node that is already its own ancestor is cut. The walk enters A, then B, skips A
  // because it is on the current path, and then visits C twice, since C is a repeated child and no
  // ancestor of itself.
  Gltf g = with_box_mesh();
  g.node({{"name", "A"}, {"children", {1}}, {"mesh", 0}});
  g.node({{"name", "B"}, {"children", {0, 2, 2}}, {"mesh", 0}});  // back to A: cut
  g.node({{"name", "C"}});
  g.scene({0});
  const RigOutcome outcome = rig_of(g);
  EXPECT_EQ(joint_names(rig(outcome)), (std::vector<std::string>{"A", "B", "C", "C#2"}));
}

TEST(RigImport, RestBoxIsReportedNotApplied) {
  Gltf g = with_box_mesh();
  // The ±1 corners land at x = 9 to 11, which gives centre 10 and extent 2. The bounds are
  // expressed relative to that centre, while the vertices stay in the mesh's own space, as the
  // last expectation shows.
  g.scene({g.node({{"mesh", 0}, {"translation", {10, 0, 0}}}), g.node({{"mesh", 0}, {"translation", {10, 0, 0}}})});
  const RigOutcome outcome = rig_of(g);
  const ImportedRig& r = rig(outcome);
  EXPECT_EQ(r.center, (V3{10, 0, 0}));
  EXPECT_FLOAT_EQ(r.extent, 2.0f);
  EXPECT_EQ(r.bounds_min, (V3{-1, -1, -1}));
  EXPECT_EQ(r.bounds_max, (V3{1, 1, 1}));
  ASSERT_FALSE(r.meshes.empty());
  EXPECT_EQ(r.meshes[0].vertices[0].position, (V3{-1, -1, -1}));

  // A corner that overflows poisons the box.
  g.doc["nodes"][1]["scale"] = {1e38, 1e38, 1e38};
  // The corner at x = 1 lands at 1e38 + 3e38 = 4e38, past the largest float of about 3.4e38, while
  // the one at x = -1 stays finite at 2e38. One bad corner must fail the whole import.
  g.doc["nodes"][1]["translation"] = {3e38, 0, 0};  // the far corner overflows
  const RigOutcome bad = rig_of(g);
  ASSERT_TRUE(std::holds_alternative<ImportError>(bad));
}

TEST(RigImport, SkinStreams) {
  Gltf g = with_box_mesh();
  // Four vertices with four influences each, all naming entry 0 of the skin's joint list.
  const std::array<std::uint8_t, 16> joints{};
  const std::array<std::uint8_t, 16> weights{255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 128, 0, 0, 0};
  const int j = g.accessor(joints.data(), 16, 5121, 4, "VEC4");
  const int w = g.accessor(weights.data(), 16, 5121, 4, "VEC4");
  // Normalized bytes map 0..255 to 0..1. The first three vertices get a full weight of 1 and the
  // last one 128/255, about 0.502, so its weights deliberately do not add up to 1.
  g.doc["accessors"][std::size_t(w)]["normalized"] = true;
  const int pos = 0, idx = 1;
  g.mesh({{"POSITION", pos}, {"JOINTS_0", j}, {"WEIGHTS_0", w}}, idx);  // mesh 1
  g.mesh({{"POSITION", pos}, {"JOINTS_0", j}}, idx);                    // mesh 2: no weights
  // Skin 0 names node 0, node 1 and node 4, which no scene holds.
  g.doc["skins"] = json::array({{{"joints", {0, 1, 4}}}});
  g.node({{"name", "root"}, {"children", {1, 2, 3}}});
  // Imported meshes follow the walk, so nodes 1, 2 and 3 become r.meshes[0], [1] and [2], whatever
  // mesh index they use.
  g.node({{"mesh", 1}, {"skin", 0}});
  g.node({{"mesh", 2}, {"skin", 0}});
  g.node({{"mesh", 0}});
  g.node({{"name", "stray"}});
  g.scene({0});
  // The warning is printed during the import, so the capture has to enclose rig_of.
  testing::internal::CaptureStderr();
  const RigOutcome outcome = rig_of(g);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line =
      "  [rig] skin joint node 4 is outside the default scene — binding it to the root (deform may look wrong)\n";
  EXPECT_EQ(err, line + line);  // once per skinned mesh node
  const ImportedRig& r = rig(outcome);
  ASSERT_EQ(r.meshes.size(), 3u);
  ASSERT_TRUE(r.meshes[0].skin);
  const RigMeshSkin& s = *r.meshes[0].skin;
  // The palette turns skin slots into joint indices. Slots 0 and 1 find their joints, and slot 2
  // names node 4, which has no joint and falls back to joint 0. The slot is kept, because dropping
  // it would shift the numbers that vertices use.
  EXPECT_EQ(s.palette, (std::vector<std::uint32_t>{0, 1, 0}));
  ASSERT_EQ(s.inverse_binds.size(), 3u);
  // The skin gives no inverse bind matrices, so each palette entry gets the identity.
  EXPECT_EQ(s.inverse_binds[2], (Mat4Columns{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  ASSERT_EQ(s.weights.size(), 4u);
  EXPECT_EQ(s.weights[0], (std::array<float, 4>{1, 0, 0, 0}));
  EXPECT_NEAR(s.weights[3][0], 128.0f / 255.0f, 1e-6f);  // not renormalised
  // Without WEIGHTS_0 the skin is still made, with zero weights for each vertex, so joints and
  // weights stay as long as the vertex list.
  const RigMeshSkin& bare = *r.meshes[1].skin;
  ASSERT_EQ(bare.weights.size(), 4u);
  EXPECT_EQ(bare.weights[2], (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(bare.joints.size(), 4u);
  EXPECT_FALSE(r.meshes[2].skin);
}

/// Adds an animation with one sampler per channel: {node, path, times, outputs, components, interpolation}.
struct Chan {
  int node;
  const char* path;
  std::vector<float> times;
  std::vector<float> outputs;
  // Floats per output element. The length of outputs must be a multiple of it, and a value other
  // than 1 or 3 is written as VEC4.
  int comps;
  const char* interpolation = "LINEAR";
};
void animation(Gltf& g, const char* name, const std::vector<Chan>& chans) {
  // Both arrays are created up front so that an animation without channels still has them. A null
  // name leaves the key out altogether, which is how the generated clip names are tested.
  json a = {{"channels", json::array()}, {"samplers", json::array()}};
  if (name) a["name"] = name;
  for (const Chan& c : chans) {
    const int in = g.accessor(c.times.data(), c.times.size() * 4, 5126, c.times.size(), "SCALAR");
    const char* type = c.comps == 1 ? "SCALAR" : c.comps == 3 ? "VEC3" : "VEC4";
    const int out = g.accessor(c.outputs.data(), c.outputs.size() * 4, 5126, c.outputs.size() / std::size_t(c.comps), type);
    // The sampler goes in before its channel, so size() - 1 on the next line is the index of this
    // sampler.
    a["samplers"].push_back({{"input", in}, {"output", out}, {"interpolation", c.interpolation}});
    a["channels"].push_back({{"sampler", a["samplers"].size() - 1}, {"target", {{"node", c.node}, {"path", c.path}}}});
  }
  g.doc["animations"].push_back(a);
}

Gltf ten_joints() {
  Gltf g = with_box_mesh();
  std::vector<int> roots;
  // Node i becomes joint i, because the ten roots are added in order. Only node 0 carries a mesh,
  // which alone would be NotRigged; the cases using this document add animations.
  for (int i = 0; i < 10; ++i) roots.push_back(g.node(i == 0 ? json{{"mesh", 0}} : json::object()));
  g.node(json::object());  // node 10: outside the scene
  g.scene(roots);
  return g;
}

TEST(ClipImport, NamesChannelsAndDurations) {
  Gltf g = ten_joints();
  const std::vector<float> v3{0, 0, 0, 1, 1, 1};
  // Channels are grouped per joint and come out in joint order 2, 5, 9, though the file lists 5
  // first. Joint 5 collects its translation and rotation into one entry.
  animation(g, "Walk", {{5, "translation", {0, 1.5f}, v3, 3}, {2, "scale", {0, 2.0f}, v3, 3, "STEP"},
                        {9, "translation", {0, 1}, v3, 3}, {5, "rotation", {0, 1}, {0, 0, 0, 1, 0, 0, 0, 1}, 4},
                        {5, "translation", {0, 1}, {7, 7, 7, 8, 8, 8}, 3}, {9, "weights", {0, 30}, {0, 1}, 1}});
  // Node 10 has no joint, so its channel is dropped and its 4 s do not count. The clip itself
  // stays, with no channels and the minimum duration of 0.001. The next clip reaches the same
  // minimum because both of its keys are at time 0.
  animation(g, "Walk", {{10, "translation", {0, 4}, v3, 3}});
  animation(g, nullptr, {{1, "translation", {0, 0}, v3, 3}});
  const RigOutcome outcome = rig_of(g);
  const ImportedRig& r = rig(outcome);
  ASSERT_EQ(r.clips.size(), 3u);
  EXPECT_EQ(r.clips[0].name, "Walk");
  EXPECT_EQ(r.clips[1].name, "Walk#2");
  EXPECT_EQ(r.clips[2].name, "Clip2");
  const auto& walk = r.clips[0];
  ASSERT_EQ(walk.channels.size(), 3u);
  EXPECT_EQ(walk.channels[0].joint, 2u);
  EXPECT_EQ(walk.channels[1].joint, 5u);
  EXPECT_EQ(walk.channels[2].joint, 9u);
  EXPECT_FLOAT_EQ(walk.duration, 2.0f);  // the weights channel's 30 s leaves no trace
  EXPECT_EQ(walk.channels[0].scale->default_mode, vexmora_anim::KeyMode::Hold);
  const auto& j5 = walk.channels[1];
  ASSERT_TRUE(j5.translation && j5.rotation);
  EXPECT_FALSE(j5.scale);
  EXPECT_EQ(j5.translation->values[0].x, 7.0f);  // the later translation channel replaces the earlier
  EXPECT_EQ(j5.translation->default_mode, vexmora_anim::KeyMode::Linear);
  EXPECT_TRUE(j5.translation->modes.empty());
  EXPECT_FALSE(walk.channels[2].rotation);
  EXPECT_TRUE(r.clips[1].channels.empty());
  EXPECT_FLOAT_EQ(r.clips[1].duration, 0.001f);
  EXPECT_FLOAT_EQ(r.clips[2].duration, 0.001f);

  // Names are settled in document order: the unnamed first animation takes the generated "Clip0",
  // so the one that really bears that name gets the suffix.
  Gltf h = ten_joints();
  animation(h, nullptr, {});
  animation(h, "Clip0", {});
  const RigOutcome second = rig_of(h);
  ASSERT_EQ(rig(second).clips.size(), 2u);
  EXPECT_EQ(rig(second).clips[0].name, "Clip0");
  EXPECT_EQ(rig(second).clips[1].name, "Clip0#2");
}

TEST(ClipImport, CubicSplinesKeepTheirValuesAndShortsNormalise) {
  Gltf g = ten_joints();
  std::vector<float> quats;
  // Each x equals the element's own index, so a surviving value tells where it came from.
  for (int i = 0; i < 6; ++i) quats.insert(quats.end(), {float(i), 0, 0, 1});
  std::vector<float> moves;
  for (int i = 0; i < 7; ++i) moves.insert(moves.end(), {float(i), 0, 0});
  // A cubic spline stores in-tangent, value and out-tangent per key, so the values sit at 1 and 4
  // and the tangents are dropped. The seven translation outputs hold two full triples, and the odd
  // last element is ignored. The keys are then played as Linear.
  animation(g, "Cubic", {{1, "rotation", {0, 1}, quats, 4, "CUBICSPLINE"}, {2, "translation", {0, 1}, moves, 3, "CUBICSPLINE"}});
  // Normalized shorts are divided by 32767, which puts -32768 slightly below -1; the result is
  // clamped to exactly -1.
  const std::array<std::int16_t, 8> shorts{-32768, 0, 0, 0, 32767, 0, 0, 0};
  const int in_times = g.accessor(std::array<float, 2>{0, 1}.data(), 8, 5126, 2, "SCALAR");
  const int out = g.accessor(shorts.data(), 16, 5122, 2, "VEC4");
  g.doc["accessors"][std::size_t(out)]["normalized"] = true;
  g.doc["animations"].push_back({{"channels", {{{"sampler", 0}, {"target", {{"node", 3}, {"path", "rotation"}}}}}},
                                 {"samplers", {{{"input", in_times}, {"output", out}}}}});
  const RigOutcome outcome = rig_of(g);
  const ImportedRig& r = rig(outcome);
  ASSERT_EQ(r.clips.size(), 2u);
  const auto& cubic = r.clips[0];
  ASSERT_EQ(cubic.channels.size(), 2u);
  ASSERT_EQ(cubic.channels[0].rotation->values.size(), 2u);
  EXPECT_EQ(cubic.channels[0].rotation->values[0].x, 1.0f);
  EXPECT_EQ(cubic.channels[0].rotation->values[1].x, 4.0f);
  EXPECT_EQ(cubic.channels[0].rotation->default_mode, vexmora_anim::KeyMode::Linear);
  ASSERT_EQ(cubic.channels[1].translation->values.size(), 2u);
  EXPECT_EQ(cubic.channels[1].translation->values[1].x, 4.0f);
  const auto& rot = *r.clips[1].channels.at(0).rotation;
  EXPECT_EQ(rot.values[0].x, -1.0f);
  EXPECT_EQ(rot.values[1].x, 1.0f);
  // Two values do not fill one triple, so nothing comes out.
  EXPECT_EQ(cubic_spline_values<int>(std::vector<int>{0, 1}), std::vector<int>{});
}

TEST(ImportEntries, RiggedStaticAndFallback) {
  Gltf one = with_box_mesh();
  one.scene({one.node({{"mesh", 0}})});
  const auto path_one = write_glb(one, "one.glb");
  testing::internal::CaptureStderr();
  // NotRigged is an ordinary answer, so the static import takes over without printing anything.
  // The rig-only entry hands NotRigged back to its caller instead.
  auto single = gltf_import_with_rig(path_one);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(single) << single.error().text();
  EXPECT_TRUE(std::holds_alternative<ImportedModel>(*single));
  EXPECT_TRUE(std::holds_alternative<NotRigged>(gltf_import_rig_only(path_one)));

  one.doc["scenes"][0]["nodes"].push_back(one.node({{"mesh", 0}}));
  auto two = gltf_import_with_rig(write_glb(one, "two.glb"));
  ASSERT_TRUE(two);
  EXPECT_TRUE(std::holds_alternative<ImportedRig>(*two));

  // No scene: the rigged import fails, the static one takes every mesh.
  one.doc.erase("scenes");
  const auto path_none = write_glb(one, "noscene.glb");
  testing::internal::CaptureStderr();
  auto fallback = gltf_import_with_rig(path_none);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "  rig import " + path_none.string() + " failed (glTF contained no triangle geometry); trying static\n");
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(std::holds_alternative<ImportedModel>(*fallback));
  // The rig-only entry has no static fallback, so the same file is an error here.
  EXPECT_TRUE(std::holds_alternative<ImportError>(gltf_import_rig_only(path_none)));
}

TEST(ImportEntries, CachedModelsAreSharedPerFileVersion) {
  const auto dir = fresh_dir();
  const auto file = dir / "cached.glb";
  auto missing = load_model_cached(file);
  ASSERT_FALSE(missing);  // nothing cached for the failure
  Gltf g = with_box_mesh();
  g.scene({g.node({{"mesh", 0}})});
  write_bytes(file, g.glb());
  auto first = load_model_cached(file);
  ASSERT_TRUE(first) << first.error().text();
  // A different spelling of the same path must reach the same cache entry; equal pointers prove
  // that the model is shared and not loaded again.
  auto again = load_model_cached(dir / "." / "cached.glb");
  ASSERT_TRUE(again);
  EXPECT_EQ(first->get(), again->get());
  EXPECT_TRUE((*first)->textures.empty());

  g.doc["nodes"][0]["scale"] = {2, 2, 2};
  write_bytes(file, g.glb());
  // Two writes in quick succession may get the same timestamp, so the time is pushed forward to
  // make the file count as a new version.
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
  auto changed = load_model_cached(file);
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->get(), first->get());
  EXPECT_FLOAT_EQ((*changed)->extent, 4.0f);
  EXPECT_FLOAT_EQ((*first)->extent, 2.0f);  // holders keep the old model
  // Had the cache kept the replaced model as well, the count would be 3.
  EXPECT_EQ(first->use_count(), 2);          // first and again: the cache let it go
}

}  // namespace
}  // namespace vexmora_assets
