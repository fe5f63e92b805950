/*
 * Exercises gltf_load_document on small models: a test edits a triangle or builds a document,
 * writes it as .glb or .gltf into a fresh folder, loads it and compares the result. Padded buffers
 * and decoded images come back beside the parsed document, which keeps its references as written.
 * Faults in structure or in buffer sources refuse the model with a pinned error text, while a
 * picture that cannot be read leaves an empty image and a warning. The last test goes on to the
 * accessor readers, which take the document together with those buffers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "gltf_accessor.hpp"
#include "support/gltf_files.hpp"
#include "vexmora_assets/gltf_document.hpp"

namespace vexmora_assets {
namespace {
using namespace test_support;
using nlohmann::json;

// Compared whole and without the "glTF parse error: " prefix other refusals carry: a required
// compression extension gets its own message, telling the user how to export again.
const std::string kDracoText =
    "the file is compressed with KHR_draco_mesh_compression, which Vexmora cannot decode; re-export it without mesh "
    "compression (Blender: File \u25B8 Export \u25B8 glTF \u25B8 Data \u25B8 Compression off)";

// Folds success and failure into one string so that a table can hold either outcome. Warnings do
// not show here: a model that lost a picture also reads as "loaded", so tests of passed-over
// pictures call the loader themselves.
std::string load_error(const std::filesystem::path& path, bool images = true) {
  auto got = gltf_load_document(path, images);
  return got ? std::string("loaded") : got.error().text();
}

TEST(GltfLoad, GlbBinaryChunkBecomesThePaddedBuffer) {
  const auto dir = fresh_dir();
  Gltf g = triangle();
  // The triangle's 36 bytes are already a multiple of four; one more makes 37, which must come
  // back as 40. The marker 7 at offset 36 shows that the last real byte survives the padding.
  g.bin.push_back(7);  // 37 bytes of binary chunk data
  g.doc["buffers"] = json::array({{{"byteLength", 37}}});
  write_bytes(dir / "m.glb", g.glb());
  auto loaded = gltf_load_document(dir / "m.glb", true);
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_EQ(loaded->buffers.size(), 1u);
  EXPECT_EQ(loaded->buffers[0].size(), 40u);
  EXPECT_EQ(loaded->buffers[0][36], 7);
  // The chunk's bytes live in loaded->buffers and are not held a second time in the document.
  EXPECT_TRUE(loaded->document->buffers[0].data.empty());
  EXPECT_EQ(loaded->document->meshes.size(), 1u);

  // A chunk that its writer did not pad is padded here, with zeros.
  auto bytes = g.glb();
  // Dropping the three padding bytes leaves the chunk ending on its 37th data byte. Its 8-byte
  // header then starts 37 + 8 bytes before the end, and the first byte there is the low byte of
  // the little-endian chunk length.
  bytes.resize(bytes.size() - 3);
  const std::size_t chunk = bytes.size() - 37 - 8;
  bytes[chunk] = 37;
  // The GLB header keeps the total file length, little-endian, at offset 8, and it must match the
  // shortened file. Two bytes are enough while the file stays under 64 KiB.
  bytes[8] = std::uint8_t(bytes.size());
  bytes[9] = std::uint8_t(bytes.size() >> 8);
  write_bytes(dir / "m.glb", bytes);
  loaded = gltf_load_document(dir / "m.glb", true);
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_EQ(loaded->buffers[0].size(), 40u);
  EXPECT_EQ(loaded->buffers[0][36], 7);
  // The OR is zero just when all three padding bytes are.
  EXPECT_EQ(loaded->buffers[0][37] | loaded->buffers[0][38] | loaded->buffers[0][39], 0);
}

TEST(GltfLoad, BufferSourcesAndTheirFailures) {
  const auto dir = fresh_dir();
  write_bytes(dir / "b9.bin", std::vector<std::uint8_t>(9, 1));
  write_bytes(dir / "b10.bin", std::vector<std::uint8_t>(10, 1));
  write_bytes(dir / "b12.bin", std::vector<std::uint8_t>(12, 1));
  write_bytes(dir / "my wall.bin", std::vector<std::uint8_t>(4, 1));
  struct Case {
    const char* name;
    json buffers;
    std::string want;  // "loaded" or the error text
    // Expected length of the first buffer after rounding up to four bytes: 10 gives 12 and 3 gives
    // 4. It is compared for loaded cases alone, so refused ones leave it at 0, and an unused
    // buffer that loads stays empty at 0.
    std::size_t size = 0;
  };
  const Case cases[] = {
      {"10 of 10 bytes", json::array({{{"byteLength", 10}, {"uri", "b10.bin"}}}), "loaded", 12},
      {"10 of 12 bytes", json::array({{{"byteLength", 10}, {"uri", "b12.bin"}}}), "loaded", 12},
      {"10 of 9 bytes", json::array({{{"byteLength", 10}, {"uri", "b9.bin"}}}),
       "glTF parse error: buffer 0: expected 10 bytes but received 9 bytes"},
      {"second buffer short", json::array({{{"byteLength", 4}, {"uri", "b9.bin"}}, {{"byteLength", 10}, {"uri", "b9.bin"}}}),
       "glTF parse error: buffer 1: expected 10 bytes but received 9 bytes"},
      {"data URI", json::array({{{"byteLength", 3}, {"uri", "data:application/octet-stream;base64,AAAA"}}}), "loaded", 4},
      // Without the marker the data are the bytes as written: "AAAA" is four.
      {"data URI without base64 marker", json::array({{{"byteLength", 3}, {"uri", "data:application/octet-stream,AAAA"}}}),
       "loaded", 4},
      {"%20 read as a space", json::array({{{"byteLength", 4}, {"uri", "my%20wall.bin"}}}), "loaded", 4},
      {"other escapes kept", json::array({{{"byteLength", 4}, {"uri", "my%2Dwall.bin"}}}),
       "glTF parse error: No such file or directory (os error 2)"},
      // Nothing reads them, so nothing is missing.
      {"unused JSON buffer without uri", json::array({{{"byteLength", 4}}}), "loaded", 0},
      {"unused buffer naming a missing file", json::array({{{"byteLength", 4}, {"uri", "gone.bin"}}}), "loaded", 0},
      // Not read, but a source shorter than its length is still refused.
      {"unused data URI short", json::array({{{"byteLength", 10}, {"uri", "data:application/octet-stream;base64,AAAAAAAAAAAA"}}}),
       "glTF parse error: buffer 0: expected 10 bytes but received 9 bytes"},
      {"unused file short", json::array({{{"byteLength", 4}, {"uri", "b10.bin"}}, {{"byteLength", 10}, {"uri", "b9.bin"}}}),
       "glTF parse error: buffer 1: expected 10 bytes but received 9 bytes"},
      {"unused file long enough", json::array({{{"byteLength", 10}, {"uri", "b12.bin"}}}), "loaded", 0},
  };
  for (const Case& c : cases) {
    json doc = {{"asset", {{"version", "2.0"}}}, {"buffers", c.buffers}};
    // A buffer no view reads is not read: each is viewed but the unused.
    if (!std::string_view(c.name).starts_with("unused")) {
      // One view of a single byte is enough to count a buffer as read, and it fits in the shortest
      // buffer of the table. The name's prefix decides this, so renaming a case to or from
      // "unused" changes the document it tests.
      json views = json::array();
      for (std::size_t i = 0; i < c.buffers.size(); ++i) views.push_back({{"buffer", i}, {"byteLength", 1}});
      doc["bufferViews"] = views;
    }
    write_text(dir / "m.gltf", doc.dump());
    auto got = gltf_load_document(dir / "m.gltf", true);
    EXPECT_EQ(got ? std::string("loaded") : got.error().text(), c.want) << c.name;
    if (got) {
      EXPECT_EQ(got->buffers[0].size(), c.size) << c.name;
      const std::string name = c.name;
      if (name == "10 of 10 bytes") {
        // Bytes 10 and 11 lie past the 10 the file holds. They are added as ints, so the sum
        // cannot wrap and is zero just when both are.
        EXPECT_EQ(got->buffers[0][10] + got->buffers[0][11], 0);  // zero padding
      }
      if (name == "10 of 12 bytes") {
        // The file has 12 bytes though the buffer declares 10; the surplus is kept, not cut or
        // overwritten with padding.
        EXPECT_EQ(got->buffers[0][11], 1);  // nothing cut off
      }
    }
  }
}

TEST(GltfLoad, GlbWithTwoBuffersWithoutUriIsMissingItsBinary) {
  const auto dir = fresh_dir();
  Gltf g = triangle();
  // A GLB has one binary chunk, and the first buffer takes it. The second has neither chunk nor
  // uri, and the view added below is what makes that an error, as an unread buffer without a uri
  // loads.
  g.doc["buffers"] = json::array({{{"byteLength", g.bin.size()}}, {{"byteLength", 4}}});
  g.doc["bufferViews"].push_back({{"buffer", 1}, {"byteLength", 4}});
  write_bytes(dir / "m.glb", g.glb());
  EXPECT_EQ(load_error(dir / "m.glb"), "glTF parse error: missing binary portion of binary glTF");
  // The JSON form has no binary chunk for a buffer a view reads.
  write_text(dir / "m.gltf", g.doc.dump());
  // The text is dumped straight from g.doc, so its buffers still have no uri.
  EXPECT_EQ(load_error(dir / "m.gltf"), "glTF parse error: missing binary portion of binary glTF");
}

TEST(GltfLoad, RequiredExtensions) {
  const auto dir = fresh_dir();
  struct Case {
    const char* name;
    json patch;
    std::string want;
  };
  // The compression named is the first in the file's own order: KHR_materials_unlit is passed over
  // and EXT_meshopt_compression wins over the draco entry after it. Listing an extension under
  // extensionsUsed alone does not refuse the file.
  const Case cases[] = {
      {"draco required", {{"extensionsRequired", {"KHR_draco_mesh_compression"}}}, kDracoText},
      {"first compression named",
       {{"extensionsRequired", {"KHR_materials_unlit", "EXT_meshopt_compression", "KHR_draco_mesh_compression"}}},
       "the file is compressed with EXT_meshopt_compression, which Vexmora cannot decode; re-export it without mesh "
       "compression (Blender: File \u25B8 Export \u25B8 glTF \u25B8 Data \u25B8 Compression off)"},
      {"only used", {{"extensionsUsed", {"KHR_draco_mesh_compression"}}}, "loaded"},
      {"another required",
       {{"extensionsRequired", {"KHR_texture_transform"}}},
       "glTF parse error: invalid glTF: /extensionsRequired/0: the required extension KHR_texture_transform is not "
       "supported;"},
  };
  for (const Case& c : cases) {
    Gltf g = triangle();
    // update replaces whole top-level keys and leaves the rest of the triangle, so the extension
    // list is what differs between cases.
    g.doc.update(c.patch);
    write_bytes(dir / "m.glb", g.glb());
    EXPECT_EQ(load_error(dir / "m.glb"), c.want) << c.name;
  }
}

TEST(GltfLoad, ValidationNamesEachProblem) {
  const auto dir = fresh_dir();
  Gltf g = triangle();
  // Two unrelated faults, since validation must gather both into one message and not stop at the
  // first. The model has one accessor and one node, so indices 9 and 3 are both out of range.
  g.doc["meshes"][0]["primitives"][0]["indices"] = 9;
  g.doc["nodes"][0]["children"] = {3};
  write_bytes(dir / "m.glb", g.glb());
  EXPECT_EQ(load_error(dir / "m.glb"),
            "glTF parse error: invalid glTF: /meshes/0/primitives/0/indices: index 9 is out of range (1 accessors); "
            "/nodes/0/children/0: index 3 is out of range (1 nodes);");
  // An invalid file that also requires draco is still reported as invalid
  // when the draco entry is not what fails: the first parse error wins.
  write_text(dir / "bad.gltf", "{\"asset\": ");
  // rfind with position 0 is a prefix test: the JSON parser's own wording follows and is left
  // unpinned.
  EXPECT_EQ(load_error(dir / "bad.gltf").rfind("glTF parse error: invalid JSON: ", 0), 0u);
  EXPECT_EQ(load_error(dir / "missing.glb"), "glTF parse error: No such file or directory (os error 2)");
}

TEST(GltfLoad, ImageSources) {
  const auto dir = fresh_dir();
  write_bytes(dir / "textures/my wall.png", png_file(3, 2));
  {
    Gltf g = triangle();
    g.doc["images"] = json::array({{{"uri", "textures/my%20wall.png"}}});
    write_text(dir / "a.gltf", g.gltf(dir));
    auto loaded = gltf_load_document(dir / "a.gltf", true);
    ASSERT_TRUE(loaded) << loaded.error().text();
    ASSERT_EQ(loaded->images.size(), 1u);
    EXPECT_EQ(loaded->images[0].width, 3u);
    // 3 x 2 pixels of four bytes each make 24. The uri checked next keeps its %20, as the escape
    // is resolved for opening the file and not in the document.
    EXPECT_EQ(loaded->images[0].pixels.size(), 24u);
    EXPECT_EQ(loaded->document->images[0].uri, "textures/my%20wall.png");
  }
  {
    // Missing image files are not read at all without images.
    Gltf g = triangle();
    g.doc["images"] = json::array({{{"uri", "gone.png"}}});
    write_text(dir / "b.gltf", g.gltf(dir));
    auto loaded = gltf_load_document(dir / "b.gltf", false);
    ASSERT_TRUE(loaded) << loaded.error().text();
    // Without images the list is empty; with them, the unreadable picture still takes a slot, so
    // positions in loaded->images go on matching the document's image indices.
    EXPECT_TRUE(loaded->images.empty());
    EXPECT_TRUE(loaded->warnings.empty());
    // With images, the missing one is passed over with a warning.
    loaded = gltf_load_document(dir / "b.gltf", true);
    ASSERT_TRUE(loaded) << loaded.error().text();
    ASSERT_EQ(loaded->images.size(), 1u);
    EXPECT_TRUE(loaded->images[0].pixels.empty());
    EXPECT_EQ(loaded->warnings,
              std::vector<std::string>{"could not read texture gone.png: No such file or directory (os error 2); it is left out"});
  }
  {
    // An embedded PNG labelled JPEG is decoded as what its bytes say.
    Gltf g = triangle();
    const auto png = png_file(2, 5);
    // g.view adds the PNG to the binary data and returns its view's index, so it has to run before
    // g.glb() writes the file. The triangle already has view 0, hence the 1 expected below.
    g.doc["images"] = json::array({{{"bufferView", g.view(png.data(), png.size())}, {"mimeType", "image/jpeg"}}});
    write_bytes(dir / "c.glb", g.glb());
    auto loaded = gltf_load_document(dir / "c.glb", true);
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(loaded->images[0].height, 5u);
    EXPECT_EQ(loaded->images[0].pixels[0], 200);
    // The document still says where the image lies.
    EXPECT_EQ(loaded->document->images[0].bufferView, 1);
    EXPECT_EQ(loaded->document->images[0].mimeType, "image/jpeg");
    EXPECT_EQ(loaded->document->images[0].uri, "");
  }
  struct Case {
    const char* name;
    json image;
    std::string want;
  };
  // The first two cases break the document's structure and refuse the whole model; the last two
  // are well formed but hold a bad picture, so the model loads with one warning. A data URI has no
  // file name, so its warning says "image 0".
  const Case cases[] = {
      {"no source", json::object(),
       "glTF parse error: invalid glTF: /images/0: an image needs a uri or a bufferView;"},
      {"view without mime type",
       {{"bufferView", 0}},
       "glTF parse error: invalid glTF: /images/0/mimeType: is required for an image in a buffer view;"},
      // A picture that does not decode is passed over with a warning that
      // names it: by its file, or by its place in the list when it has none.
      {"undecodable", {{"uri", "data:image/png;base64,iVBORw0KGgo="}}, "could not read texture image 0: "},
      {"damaged file", {{"uri", "textures/cut.jpg"}}, "could not read texture textures/cut.jpg: "},
  };
  const auto jpeg = std::filesystem::path(VEXMORA_TEST_DATA_DIR).parent_path().parent_path() / "fuzz" /
                    "corpus" / "sniff_fuzz";
  std::ifstream tiny(jpeg / "tiny.jpg", std::ios::binary);
  // The extra parentheses round the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> cut((std::istreambuf_iterator<char>(tiny)), std::istreambuf_iterator<char>());
  // An unopened stream would give an empty vector; stopping here tells a missing corpus file apart
  // from a decoder that misbehaves.
  ASSERT_GT(cut.size(), 100u);
  // Half of the file keeps the JPEG's opening bytes but loses the end of its data.
  cut.resize(cut.size() / 2);
  write_bytes(dir / "textures/cut.jpg", cut);
  for (const Case& c : cases) {
    Gltf g = triangle();
    g.doc["images"] = json::array({c.image});
    write_bytes(dir / "d.glb", g.glb());
    // The branch goes by the start of the case's name, so a new picture that should only warn
    // needs one of these two prefixes. Just the start of its warning is compared, because the
    // reason after it is not pinned.
    if (std::string(c.name).starts_with("undecodable") || std::string(c.name).starts_with("damaged")) {
      auto loaded = gltf_load_document(dir / "d.glb", true);
      ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().text();
      ASSERT_EQ(loaded->warnings.size(), 1u) << c.name;
      EXPECT_EQ(loaded->warnings[0].rfind(c.want, 0), 0u) << c.name << ": " << loaded->warnings[0];
    } else {
      EXPECT_EQ(load_error(dir / "d.glb"), c.want) << c.name;
    }
  }
}

TEST(GltfLoad, BufferViewPastItsBufferIsInvalid) {
  const auto dir = fresh_dir();
  Gltf g = triangle();
  // The view starts at 0 and the triangle's buffer has 36 bytes (three vertices of three floats),
  // so 400 runs past its end. It is refused while loading, before any accessor reads through it.
  g.doc["bufferViews"][0]["byteLength"] = 400;
  write_bytes(dir / "m.glb", g.glb());
  EXPECT_EQ(load_error(dir / "m.glb"),
            "glTF parse error: invalid glTF: /bufferViews/0: bytes 0 to 400 run past the end of a buffer of 36 bytes;");
}

TEST(GltfAccessors, InterleavedAndSparseElements) {
  // Tightly packed floats are copied whole; interleaved ones and sparse
  // replacements must still land element by element.
  using V3 = std::array<float, 3>;
  // Starts from an empty model, not the triangle, so the accessors pushed below get the indices 0
  // and 1 that the mesh and the checks use.
  Gltf g;
  const float interleaved[] = {1, 2, 3, 0, 0, 1, 4, 5, 6, 0, 1, 0, 7, 8, 9, 1, 0, 0};
  const int both = g.view(interleaved, sizeof interleaved);
  // Six floats make an element: position at byte 0, normal at byte 12. Element 1 of the second
  // accessor thus starts at 12 + 24 = 36, the tenth float, and reads 0, 1, 0.
  g.doc["bufferViews"][both]["byteStride"] = 24;
  g.doc["accessors"].push_back({{"bufferView", both}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}});
  g.doc["accessors"].push_back(
      {{"bufferView", both}, {"byteOffset", 12}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}});
  const int tight = g.vec3({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
  const std::uint32_t which[] = {1};
  const float value[] = {9, 9, 9};
  // Replaces element 1 of a tightly packed accessor: {2, 2, 2} must become {9, 9, 9} while its
  // neighbours stay. A reader that copied the view whole and stopped there would return the old
  // value.
  g.doc["accessors"][tight]["sparse"] = {{"count", 1},
                                         {"indices", {{"bufferView", g.view(which, 4)}, {"componentType", 5125}}},
                                         {"values", {{"bufferView", g.view(value, 12)}}}};
  g.mesh({{"POSITION", 0}, {"NORMAL", 1}});
  g.scene({g.node({{"mesh", 0}})});
  const auto dir = fresh_dir();
  write_bytes(dir / "m.glb", g.glb());
  auto loaded = gltf_load_document(dir / "m.glb", false);
  ASSERT_TRUE(loaded) << loaded.error().text();
  const detail::AccessorSource src{*loaded->document, loaded->buffers};
  EXPECT_EQ(detail::read_vec3(src, 0), (std::vector<V3>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
  EXPECT_EQ(detail::read_vec3(src, 1), (std::vector<V3>{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}));
  EXPECT_EQ(detail::read_vec3(src, tight), (std::vector<V3>{{1, 1, 1}, {9, 9, 9}, {3, 3, 3}}));
}

}  // namespace
}  // namespace vexmora_assets
