/*
 * Checks the static import, which applies node transforms to the vertices, merges the geometry by
 * material and re-centres the result. Most cases build a glTF document in memory and hand it to
 * import_glb, which writes a GLB file and imports it; model names, pixel conversion and smooth
 * normals are tested by direct calls with literal input. Nodes, meshes and accessors are referred
 * to by index, so the order of the builder calls matters. Since positions are moved to the centre
 * of the box, expectations use centred coordinates or differences between vertices.
 */
#include <unistd.h>
#include <gtest/gtest.h>

#include <cmath>

#include "support/gltf_files.hpp"
#include "vexmora_assets/gltf_document.hpp"

namespace vexmora_assets {
namespace {
using namespace test_support;
using nlohmann::json;
using V3 = std::array<float, 3>;

// Failures are returned and not reported here, so a case can expect an error. The file name
// matters too, as the model is named after it: the default gives "m".
ImportResult<ImportedModel> import_glb(Gltf& g, const std::string& name = "m.glb") {
  // One folder per process: the tests of this program run side by side.
  const auto dir = std::filesystem::path(testing::TempDir()) / ("assets_static_" + std::to_string(::getpid()));
  write_bytes(dir / name, g.glb());
  vexmora_core::testing_support::hold_root_for_case(dir);
  return import_static_model(dir / name, true);
}

TEST(StaticImport, MeshesFollowMaterialsAndNodes) {
  Gltf g;
  const int pos = g.vec3({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  g.doc["materials"] = json::array({{{"name", "Red"}, {"pbrMetallicRoughness", {{"baseColorFactor", {1, 0, 0, 0.5}}}}},
                                    json::object(), json::object()});
  g.mesh({{"POSITION", pos}}, -1, 0);  // mesh 0: Red
  g.mesh({{"POSITION", pos}}, -1, 2);  // mesh 1: unnamed material 2
  g.mesh({{"POSITION", pos}}, -1, 0);  // mesh 2: Red again
  g.mesh({{"POSITION", pos}});         // mesh 3: no material
  // Elements of a braced list are evaluated left to right, so these calls number the nodes 0 to 4
  // as written.
  g.scene({g.node({{"mesh", 0}, {"children", {1, 2}}}), g.node({{"mesh", 1}, {"translation", {5, 0, 0}}}),
           g.node({{"mesh", 2}}), g.node({{"mesh", 3}}), g.node({{"mesh", 0}, {"scale", {2, 2, 2}}})});
  // Nodes 1 and 2 are children of node 0 and roots too: each path is walked.
  g.doc["scenes"][0]["nodes"] = {0, 3, 4};
  auto model = import_glb(g);
  ASSERT_TRUE(model) << model.error().text();
  // One mesh per material, in the order the walk first meets it: Red at node 0, material 2 at node
  // 1, no material at node 3. Node 2 adds to the Red mesh that already exists.
  ASSERT_EQ(model->meshes.size(), 3u);
  EXPECT_EQ(model->meshes[0].name, "Red");
  EXPECT_EQ(model->meshes[0].base_color, (V3{1, 0, 0}));
  EXPECT_EQ(model->meshes[0].vertices.size(), 9u);  // node 0, node 2, node 4
  // The primitives have no indices, so each copy counts 0, 1, 2, and the second copy begins at
  // vertex 3.
  EXPECT_EQ(model->meshes[0].indices[3], 3u);       // the second copy's indices are offset
  // Unnamed materials are numbered from 1, so index 2 becomes "Material 3"; "Material 0" is left
  // for primitives without a material.
  EXPECT_EQ(model->meshes[1].name, "Material 3");
  EXPECT_EQ(model->meshes[2].name, "Material 0");
  EXPECT_EQ(model->meshes[2].base_color, (V3{1, 1, 1}));
  EXPECT_FALSE(model->meshes[2].base_color_image);
  // Node 4 scales its copy by 2 with unit normals.
  const auto& scaled = model->meshes[0].vertices[6 + 1];
  const auto& plain = model->meshes[0].vertices[1];
  EXPECT_FLOAT_EQ(scaled.position[0] - model->meshes[0].vertices[6].position[0], 2.0f);
  EXPECT_FLOAT_EQ(plain.position[0] - model->meshes[0].vertices[0].position[0], 1.0f);
  EXPECT_NEAR(scaled.normal[2], 1.0f, 1e-6);
}

TEST(StaticImport, SceneChoice) {
  struct Case {
    const char* name;
    json scenes;
    std::optional<int> default_scene;
    std::size_t vertices;
  };
  // Each mesh is one triangle, so the count shows what was visited: two nodes of scene 1 give 6
  // vertices, one node of scene 0 gives 3, and three meshes without a scene give 9.
  const Case cases[] = {
      {"default scene 1", json::array({{{"nodes", {0}}}, {{"nodes", {1, 2}}}}), 1, 6},
      {"no default: scene 0", json::array({{{"nodes", {0}}}, {{"nodes", {1, 2}}}}), std::nullopt, 3},
      {"no scenes: every mesh once", json(), std::nullopt, 9},
  };
  for (const Case& c : cases) {
    Gltf g;
    const int pos = g.vec3({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    for (int i = 0; i < 3; ++i) g.mesh({{"POSITION", pos}});
    g.node({{"mesh", 0}});
    g.node({{"mesh", 1}});
    g.node({{"mesh", 1}});
    // A null value leaves the "scenes" key out, which is different from an empty list.
    if (!c.scenes.is_null()) g.doc["scenes"] = c.scenes;
    if (c.default_scene) g.doc["scene"] = *c.default_scene;
    auto model = import_glb(g);
    ASSERT_TRUE(model) << c.name << ": " << model.error().text();
    EXPECT_EQ(model->meshes[0].vertices.size(), c.vertices) << c.name;
  }
}

TEST(StaticImport, AttributesAndTheirDefaults) {
  Gltf g;
  const int pos = g.vec3({{2, 0, 0}, {4, 0, 0}, {2, 2, 0}, {2, 0, 2}, {4, 2, 2}, {3, 1, 1}});
  const std::array<std::uint8_t, 12> rgb{10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3};
  // Four colours for six positions: those present are used, and the remaining vertices become
  // white. Texture coordinates behave differently, as a short list is ignored as a whole.
  const int col = g.accessor(rgb.data(), rgb.size(), 5121, 4, "VEC3");  // shorter than the positions
  const std::array<std::uint16_t, 4> uv{0, 65535, 65535, 0};
  const int uvs = g.accessor(uv.data(), 8, 5123, 2, "VEC2");  // too short: absent
  g.doc["meshes"] = json::array({{{"primitives",
                                   {{{"attributes", {{"POSITION", pos}}}},  // no colours, no indices
                                    {{"attributes", {{"POSITION", pos}, {"COLOR_0", col}, {"TEXCOORD_0", uvs}}}}}}}});
  g.scene({g.node({{"mesh", 0}})});
  auto model = import_glb(g);
  ASSERT_TRUE(model) << model.error().text();
  const ImportedMesh& mesh = model->meshes[0];
  ASSERT_EQ(mesh.vertices.size(), 12u);
  EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  // Both primitives share one mesh, so one coloured primitive forces a colour for each vertex. The
  // first primitive fills 0 to 5 with white, and the second starts at 6 with alpha 255 added to
  // its RGB.
  ASSERT_TRUE(mesh.colors);
  ASSERT_EQ(mesh.colors->size(), 12u);
  EXPECT_EQ((*mesh.colors)[0], (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ((*mesh.colors)[6], (std::array<std::uint8_t, 4>{10, 20, 30, 255}));
  EXPECT_EQ((*mesh.colors)[9], (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
  EXPECT_EQ((*mesh.colors)[10], (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(mesh.vertices[6].uv, (std::array<float, 2>{0, 0}));
  // The box (2,0,0)..(4,2,2) is re-centred on (3,1,1).
  EXPECT_EQ(mesh.vertices[0].position, (V3{-1, -1, -1}));
  EXPECT_EQ(model->extent, 2.0f);
  EXPECT_EQ(model->bounds_min, (V3{-1, -1, -1}));
  EXPECT_EQ(model->bounds_max, (V3{1, 1, 1}));
  EXPECT_EQ(model->name, "m");
}

TEST(StaticImport, DegenerateScaleKeepsNormalsFinite) {
  Gltf g;
  const int pos = g.vec3({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  // Flattening z turns the first normal into zero, leaves the second alone and cuts the third to
  // (0.6, 0, 0), which is rescaled to length 1. The zero one must stay zero, since dividing it by
  // its length would give NaN.
  const int nrm = g.vec3({{0, 0, 1}, {1, 0, 0}, {0.6f, 0, 0.8f}});
  g.mesh({{"POSITION", pos}, {"NORMAL", nrm}});
  g.scene({g.node({{"mesh", 0}, {"scale", {1, 1, 0}}})});
  auto model = import_glb(g);
  ASSERT_TRUE(model) << model.error().text();
  const auto& v = model->meshes[0].vertices;
  EXPECT_EQ(v[0].normal, (V3{0, 0, 0}));  // collapsed to nothing
  EXPECT_EQ(v[1].normal, (V3{1, 0, 0}));
  EXPECT_NEAR(v[2].normal[0], 1.0f, 1e-6);
}

TEST(StaticImport, AllPositionsEqualGiveTheSmallestExtent) {
  Gltf g;
  const int pos = g.vec3({{5, 5, 5}, {5, 5, 5}, {5, 5, 5}});
  g.mesh({{"POSITION", pos}});
  g.scene({g.node({{"mesh", 0}})});
  auto model = import_glb(g);
  ASSERT_TRUE(model) << model.error().text();
  // The extent has a floor of 0.000001, so a model shrunk to a point never reports zero.
  EXPECT_EQ(model->extent, 0.000001f);
  EXPECT_EQ(model->bounds_min, (V3{0, 0, 0}));
  EXPECT_EQ(model->meshes[0].vertices[0].normal, (V3{0, 0, 0}));
}

TEST(StaticImport, NoTriangleGeometry) {
  struct Case {
    const char* name;
    int mode;
    bool with_position;
  };
  // Only plain triangle lists count. Strips are not unrolled, and a primitive without POSITION is
  // skipped, so all three documents end in the same error and not in an empty model.
  for (const Case c : {Case{"lines only", 1, true}, Case{"strips only", 5, true}, Case{"no POSITION", 4, false}}) {
    Gltf g;
    const int pos = g.vec3({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    g.mesh(c.with_position ? json{{"POSITION", pos}} : json{{"NORMAL", pos}}, -1, -1, c.mode);
    g.scene({g.node({{"mesh", 0}})});
    auto model = import_glb(g);
    ASSERT_FALSE(model) << c.name;
    EXPECT_EQ(model.error().text(), "glTF contained no triangle geometry") << c.name;
  }
}

TEST(StaticImport, NodeWalkEndsOnCycles) {
  Gltf g = triangle();
  g.doc["nodes"][0]["children"] = {1};
  // The walk visits node 0, then node 1, and drops both of its children because they are already
  // on the path. Two visits of one triangle give 6 vertices.
  g.node({{"mesh", 0}, {"children", {0, 1}}});  // back to its parent and to itself
  auto model = import_glb(g);
  ASSERT_TRUE(model) << model.error().text();
  EXPECT_EQ(model->meshes[0].vertices.size(), 6u);
}

TEST(StaticImport, BaseColourImageNamesTheTexturesSource) {
  Gltf g = triangle();
  const auto png = png_file(2, 2);
  g.doc["images"] = json::array({{{"bufferView", g.view(png.data(), png.size())}, {"mimeType", "image/png"}}});
  g.doc["textures"] = json::array({{{"source", 0}}});
  g.doc["materials"] = json::array({{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}});
  g.doc["meshes"][0]["primitives"][0]["material"] = 0;
  auto model = import_glb(g);
  ASSERT_TRUE(model) << model.error().text();
  // The material names a texture, the texture names its source, and the mesh keeps that image
  // index. The 2x2 picture becomes 2 * 2 * 4 = 16 bytes of RGBA.
  EXPECT_EQ(model->meshes[0].base_color_image, 0u);
  ASSERT_EQ(model->textures.size(), 1u);
  EXPECT_EQ(model->textures[0].rgba.size(), 16u);
}

TEST(StaticImport, ModelNames) {
  EXPECT_EQ(model_name("models/ship.glb"), "ship");
  // Only the last extension is removed, and a leading dot does not start one. A path that leaves
  // no usable name falls back to "model".
  EXPECT_EQ(model_name("models/.hidden"), ".hidden");
  EXPECT_EQ(model_name("a.b.gltf"), "a.b");
  EXPECT_EQ(model_name("models/.."), "model");
  EXPECT_EQ(model_name(""), "model");
}

TEST(TextureConversion, PixelFormatsToRgba8) {
  auto bytes = [](std::initializer_list<int> v) {
    std::vector<std::uint8_t> out;
    for (int b : v) out.push_back(std::uint8_t(b));
    return out;
  };
  auto floats = [](std::initializer_list<float> v) {
    std::vector<std::uint8_t> out(v.size() * 4);
    std::memcpy(out.data(), std::data(v), out.size());
    return out;
  };
  struct Case {
    PixelFormat format;
    std::vector<std::uint8_t> pixel;
    std::array<std::uint8_t, 4> want;
  };
  // One channel is spread over RGB as grey, and the second of two channels becomes alpha. 16-bit
  // values are little-endian and keep just their high byte, so 0x01FF gives 1. Floats are clamped
  // to 0..1, multiplied by 255 and truncated: 0.999 gives 254 and 0.5 gives 127. NaN becomes 0.
  const Case cases[] = {
      {PixelFormat::R8, bytes({9}), {9, 9, 9, 255}},
      {PixelFormat::R8G8, bytes({200, 10}), {200, 200, 200, 10}},
      {PixelFormat::R8G8B8, bytes({1, 2, 3}), {1, 2, 3, 255}},
      {PixelFormat::R16, bytes({0xFF, 0x01}), {1, 1, 1, 255}},
      {PixelFormat::R16G16, bytes({0, 0x80, 0xFF, 0x10}), {0x80, 0x80, 0x80, 0x10}},
      {PixelFormat::R16G16B16A16, bytes({0, 1, 0, 2, 0, 3, 0, 4}), {1, 2, 3, 4}},
      {PixelFormat::R32G32B32Float, floats({0.999f, 1.0f, -0.2f}), {254, 255, 0, 255}},
      {PixelFormat::R32G32B32A32Float, floats({1.5f, 0.5f, NAN, INFINITY}), {255, 127, 0, 255}},
  };
  for (const Case& c : cases) {
    const auto out = images_to_rgba8(std::vector<DecodedImage>{{c.pixel, c.format, 1, 1}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rgba, std::vector<std::uint8_t>(c.want.begin(), c.want.end())) << int(c.format);
  }
  const auto empty = images_to_rgba8(std::vector<DecodedImage>{{{}, PixelFormat::R8, 0, 0}});
  EXPECT_EQ(empty[0].width, 0u);
  EXPECT_TRUE(empty[0].rgba.empty());
  // Short pixel data is never read past its end.
  const auto short_data = images_to_rgba8(std::vector<DecodedImage>{{bytes({1, 2, 3}), PixelFormat::R8G8B8, 2, 1}});
  // Two RGB pixels need six bytes and only three exist. The first pixel is converted, and the
  // second stays zero throughout, alpha included.
  EXPECT_EQ(short_data[0].rgba, bytes({1, 2, 3, 255, 0, 0, 0, 0}));
}

TEST(SmoothNormals, EdgeCases) {
  const std::vector<V3> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
  // Counter-clockwise seen from +z points to +z; the unused vertex gets nothing.
  auto n = smooth_normals(p, std::vector<std::uint32_t>{0, 1, 2, 3});
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0], (V3{0, 0, 1}));
  EXPECT_EQ(n[3], (V3{0, 0, 0}));
  // Equal and opposite faces cancel; degenerate faces give nothing; indices
  // past the end are skipped.
  n = smooth_normals(p, std::vector<std::uint32_t>{0, 1, 2, 0, 2, 1, 3, 3, 3, 0, 1, 99});
  // Triangles 0, 1, 2 and 0, 2, 1 add up to a zero vector, which must stay zero and not be
  // normalised into NaN. The triangle with index 99 is dropped whole, so it adds nothing to vertex
  // 0 either.
  EXPECT_EQ(n[0], (V3{0, 0, 0}));
  EXPECT_EQ(n[3], (V3{0, 0, 0}));
}

}  // namespace
}  // namespace vexmora_assets
