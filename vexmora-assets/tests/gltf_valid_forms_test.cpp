// Valid glTF 2.0 files in forms the exporters of other tools write: each one
// imports as glTF defines it rather than being refused.
#include <gtest/gtest.h>

#include <cctype>

#include "gltf_accessor.hpp"
#include "support/gltf_files.hpp"
#include "vexmora_assets/gltf_document.hpp"
#include "vexmora_assets/gltf_rig.hpp"

namespace vexmora_assets {
namespace gltf_valid_forms_test {
namespace {
using namespace test_support;
using nlohmann::json;
using V3 = std::array<float, 3>;

/// Every integer in the document written as a float, the way some writers
/// print all numbers ("count": 3.0).
void as_floats(json& value) {
  if (value.is_number_integer()) {
    value = value.get<double>();
  } else if (value.is_structured()) {
    for (json& item : value) as_floats(item);
  }
}

std::vector<V3> positions(const ImportedModel& model) {
  std::vector<V3> out;
  for (const ImportedMesh& mesh : model.meshes)
    for (const ModelVertex& v : mesh.vertices) out.push_back(v.position);
  return out;
}

TEST(GltfValidForms, EachImportsAsGltfDefinesIt) {
  const auto dir = fresh_dir();
  struct Case {
    const char* name;
    Gltf model;
    std::vector<V3> want;  // the import centres the model on its box
    std::size_t warnings = 0;
  };
  std::vector<Case> cases;
  {
    Gltf g = triangle();
    g.doc["meshes"][0]["primitives"][0]["indices"] = g.indices({0, 1, 2});
    g.doc["buffers"] = json::array({{{"byteLength", g.bin.size()}}});
    as_floats(g.doc);
    ASSERT_TRUE(g.doc["accessors"][0]["count"].is_number_float());
    cases.push_back({"integers written as 1.0", g, {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}}});
  }
  {
    // An accessor without a buffer view reads as zeros; its sparse values
    // replace some of them.
    Gltf g = triangle();
    const std::uint32_t which[] = {1, 2};
    const float value[] = {2, 0, 0, 0, 2, 0};
    g.doc["accessors"].push_back({{"componentType", 5126},
                                  {"count", 3},
                                  {"type", "VEC3"},
                                  {"sparse",
                                   {{"count", 2},
                                    {"indices", {{"bufferView", g.view(which, 8)}, {"componentType", 5125}}},
                                    {"values", {{"bufferView", g.view(value, 24)}}}}}});
    g.doc["accessors"].push_back({{"componentType", 5126}, {"count", 3}, {"type", "VEC2"}});
    g.doc["meshes"][0]["primitives"][0]["attributes"] = {{"POSITION", 1}, {"TEXCOORD_0", 2}};
    cases.push_back({"accessors without a buffer view", g, {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}}});
  }
  {
    // Indices without a buffer view are zeros too; sparse values set the
    // last two, so the triangle is whole.
    Gltf g = triangle();
    const std::uint32_t which[] = {1, 2}, value[] = {1, 2};
    g.doc["accessors"].push_back({{"componentType", 5125},
                                  {"count", 3},
                                  {"type", "SCALAR"},
                                  {"sparse",
                                   {{"count", 2},
                                    {"indices", {{"bufferView", g.view(which, 8)}, {"componentType", 5125}}},
                                    {"values", {{"bufferView", g.view(value, 8)}}}}}});
    g.doc["meshes"][0]["primitives"][0]["indices"] = 1;
    cases.push_back({"indices without a buffer view", g, {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}}});
  }
  {
    // A data URI without ";base64" holds its bytes as they are, "%" and two
    // hex digits standing for one.
    Gltf g = triangle();
    std::string uri = "data:application/gltf-buffer,";
    for (const std::uint8_t b : g.bin) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      if (std::isalnum(b)) uri += static_cast<char>(b);
      else uri += {'%', kHex[b >> 4], kHex[b & 15]};
    }
    g.doc["buffers"] = json::array({{{"byteLength", g.bin.size()}, {"uri", uri}}});
    g.bin.clear();
    cases.push_back({"a buffer in a plain data URI", g, {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}}});
  }
  {
    Gltf g = triangle();
    g.doc["buffers"] = json::array({{{"byteLength", g.bin.size()}}, {{"byteLength", 64}}});
    cases.push_back({"an unused buffer without uri", g, {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}}});
  }
  {
    Gltf g = triangle();
    g.doc["images"] = json::array({{{"uri", "gone.png"}}, {{"uri", "here.png"}}});
    g.doc["textures"] = json::array({{{"source", 0}}, {{"source", 1}}});
    g.doc["materials"] = json::array({{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}});
    g.doc["meshes"][0]["primitives"][0]["material"] = 0;
    cases.push_back({"one unreadable image", g, {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}}, 1});
  }
  {
    // Quantized attributes: plain shorts for positions, normalised bytes
    // for normals, normalised unsigned shorts for texture coordinates.
    Gltf g;
    const std::int16_t pos[] = {0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0};  // VEC3 padded to 8 bytes each
    const int pv = g.view(pos, sizeof pos);
    g.doc["bufferViews"][pv]["byteStride"] = 8;
    g.doc["accessors"].push_back({{"bufferView", pv}, {"componentType", 5122}, {"count", 3}, {"type", "VEC3"}});
    const std::int8_t nrm[] = {0, 0, 127, 0, 0, 0, 127, 0, 0, 0, -128, 0};
    const int nv = g.view(nrm, sizeof nrm);
    g.doc["bufferViews"][nv]["byteStride"] = 4;
    g.doc["accessors"].push_back(
        {{"bufferView", nv}, {"componentType", 5120}, {"normalized", true}, {"count", 3}, {"type", "VEC3"}});
    const std::uint16_t uv[] = {0, 0, 65535, 0, 0, 65535};
    g.accessor(uv, sizeof uv, 5123, 3, "VEC2");
    g.doc["accessors"][2]["normalized"] = true;
    g.mesh({{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}});
    g.scene({g.node({{"mesh", 0}})});
    g.doc["extensionsUsed"] = {"KHR_mesh_quantization"};
    g.doc["extensionsRequired"] = {"KHR_mesh_quantization"};
    cases.push_back({"KHR_mesh_quantization", g, {{-1.5f, -1.5f, 0}, {1.5f, -1.5f, 0}, {-1.5f, 1.5f, 0}}});
  }
  write_bytes(dir / "here.png", png_file(2, 2));
  for (Case& c : cases) {
    write_bytes(dir / "m.glb", c.model.glb());
    auto got = gltf_import_with_rig(dir / "m.glb", dir);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    const auto* model = std::get_if<ImportedModel>(&*got);
    ASSERT_NE(model, nullptr) << c.name;
    EXPECT_EQ(positions(*model), c.want) << c.name;
    EXPECT_EQ(model->warnings.size(), c.warnings) << c.name;
    const std::string name = c.name;
    if (name == "accessors without a buffer view") {
      auto loaded = gltf_load_document(dir / "m.glb", false);
      ASSERT_TRUE(loaded);
      const detail::AccessorSource src{*loaded->document, loaded->buffers};
      EXPECT_EQ(detail::read_uv(src, 2), (std::vector<std::array<float, 2>>(3, {0, 0})));
      for (const ModelVertex& v : model->meshes[0].vertices) EXPECT_EQ(v.uv, (std::array<float, 2>{0, 0}));
    } else if (name == "one unreadable image") {
      // The texture of the missing image is unset; the other image decodes.
      EXPECT_EQ(model->meshes[0].base_color_image, std::nullopt);
      ASSERT_EQ(model->textures.size(), 2u);
      EXPECT_EQ(model->textures[1].width, 2u);
      EXPECT_EQ(model->warnings[0],
                "could not read texture gone.png: No such file or directory (os error 2); it is left out");
    } else if (name == "KHR_mesh_quantization") {
      const auto& v = model->meshes[0].vertices;
      EXPECT_EQ(v[0].normal, (V3{0, 0, 1}));
      EXPECT_EQ(v[2].normal, (V3{0, 0, -1}));  // -128 clamps to -1
      EXPECT_EQ(v[1].uv, (std::array<float, 2>{1, 0}));
      EXPECT_EQ(v[2].uv, (std::array<float, 2>{0, 1}));
    }
  }
}

TEST(GltfValidForms, FractionsStayAsWrittenAndExtrasArePassedOver) {
  // Only numbers without a fraction become integers: 1.5 as a count is
  // still refused. The author's extras, which nothing reads, are passed
  // over as they are parsed, whatever they hold.
  const auto dir = fresh_dir();
  Gltf g = triangle();
  g.doc["accessors"][0]["count"] = 1.5;
  write_bytes(dir / "m.glb", g.glb());
  auto got = gltf_load_document(dir / "m.glb", false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "glTF parse error: invalid glTF: /accessors/0/count: must be an integer of at least 1;");

  g = triangle();
  g.doc["extras"] = {{"weight", 2.0}, {"count", 1.5}, {"extras", {1, 2}}};
  g.doc["nodes"][0]["extras"] = json::array({1.5, {{"extras", nullptr}}});
  write_bytes(dir / "m.glb", g.glb());
  got = gltf_load_document(dir / "m.glb", false);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_FALSE(got->document->extras.IsObject());
  EXPECT_FALSE(got->document->nodes[0].extras.IsArray());
}

}  // namespace
}  // namespace gltf_valid_forms_test
}  // namespace vexmora_assets
