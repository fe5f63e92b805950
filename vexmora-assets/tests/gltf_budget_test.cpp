// Models from strangers: special files, accessors that claim more than a
// mesh may hold, oversized pictures and pictures named many times are all
// refused or shared before anything large is allocated.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>

#include <jpeglib.h>

#include "support/gltf_files.hpp"
#include "vexmora_assets/gltf_document.hpp"
#include "vexmora_assets/gltf_rig.hpp"

namespace gltf_budget_test {
using namespace vexmora_assets;
using namespace vexmora_assets::test_support;
using nlohmann::json;

std::string outcome(const std::filesystem::path& path) {
  auto got = gltf_load_document(path, true);
  return got ? std::string("loaded") : got.error().text();
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A PNG whose header claims the size over a 1 x 1 image's pixel data: the
// size is known before any pixel is decoded.
std::vector<std::uint8_t> png_header_only(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> png = png_file(1, 1);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) png[at + k] = std::uint8_t(v >> (24 - 8 * k));
  };
  put32(16, w);
  put32(20, h);
  std::uint32_t crc = 0xFFFFFFFFu;  // over the chunk type and data
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= png[i];
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  put32(29, ~crc);
  return png;  // the pixel data is a 1 x 1 image's
}

TEST(GltfBudget, SpecialFilesAreRefusedWithoutWaiting) {
  const auto dir = fresh_dir();
  ASSERT_EQ(::mkfifo((dir / "pipe.gltf").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(dir / "pipe.gltf"), "glTF parse error: not a regular file");
  // A device named by its absolute path is under no root of the door: no
  // project file, whether or not the import refused the absolute form first.
  for (const auto& [uri, why] : {std::pair{"pipe.bin", "not a regular file"},
                                 std::pair{"/dev/zero", "the path leads out of its folder"}}) {
    json doc = {{"asset", {{"version", "2.0"}}},
                {"buffers", json::array({{{"byteLength", 16}, {"uri", uri}}})},
                {"bufferViews", json::array({{{"buffer", 0}, {"byteLength", 16}}})}};
    write_text(dir / "m.gltf", doc.dump());
    EXPECT_EQ(outcome(dir / "m.gltf"), std::string("glTF parse error: ") + why) << uri;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(GltfBudget, AccessorsThatClaimTooMuchAreRefusedBeforeDecoding) {
  const auto dir = fresh_dir();
  struct Case {
    const char* name;
    std::function<void(Gltf&)> change;
    std::string want;
  };
  const Case cases[] = {
      {"a sparse accessor of a billion vertices in a few bytes",
       [](Gltf& g) {
         g.doc["accessors"].push_back({{"count", 1000000000},
                                       {"componentType", 5126},
                                       {"type", "VEC3"},
                                       {"name", "bomb"},
                                       {"sparse",
                                        {{"count", 1},
                                         {"indices", {{"bufferView", 0}, {"componentType", 5125}}},
                                         {"values", {{"bufferView", 0}}}}}});
         g.doc["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = 1;
       },
       "accessor 1 (\"bomb\") claims 1000000000 vertices; the most a model may have is 8388608"},
      {"indices above the index limit",
       [](Gltf& g) {
         g.doc["accessors"].push_back({{"count", 67108865}, {"componentType", 5125}, {"type", "SCALAR"}});
         g.doc["meshes"][0]["primitives"][0]["indices"] = 1;
       },
       "accessor 1 claims 67108865 indices; the most a model may have is 67108864"},
      {"the limit itself is no refusal, the model budget is",
       [](Gltf& g) {
         for (int k = 0; k < 5; ++k)
           g.doc["accessors"].push_back({{"count", 8388608}, {"componentType", 5126}, {"type", "VEC4"}});
       },
       "the accessors would decode to more than 512 MiB (at accessor 4); the most a model may hold is 512 MiB"},
  };
  const long before = peak_rss_kib();
  for (const Case& c : cases) {
    Gltf g = triangle();
    c.change(g);
    write_text(dir / "m.gltf", g.gltf(dir));
    EXPECT_EQ(outcome(dir / "m.gltf"), c.want) << c.name;
  }
  EXPECT_LT(peak_rss_kib() - before, 300 * 1024);
  // Three of them and the triangle stay within the budget.
  Gltf g = triangle();
  for (int k = 0; k < 3; ++k) g.doc["accessors"].push_back({{"count", 8388608}, {"componentType", 5126}, {"type", "VEC4"}});
  write_text(dir / "ok.gltf", g.gltf(dir));
  EXPECT_EQ(outcome(dir / "ok.gltf"), "loaded");
}

TEST(GltfBudget, PicturesAreCheckedBeforeDecodingAndDecodedOncePerSource) {
  const auto dir = fresh_dir();
  write_bytes(dir / "huge.png", png_header_only(11000, 11000));
  write_bytes(dir / "wide.png", png_header_only(8193, 1));
  write_bytes(dir / "wall.png", png_file(4, 2));
  const long before = peak_rss_kib();
  for (const char* name : {"huge.png", "wide.png"}) {
    Gltf g = triangle();
    for (int k = 0; k < 8; ++k) g.doc["images"].push_back({{"uri", name}});
    write_text(dir / "m.gltf", g.gltf(dir));
    const std::string want = std::string(name) == "huge.png"
                                 ? "could not read texture huge.png: the image is 11000\u00D711000 pixels; the largest "
                                   "texture is 8192\u00D78192"
                                 : "could not read texture wide.png: the image is 8193\u00D71 pixels; the largest "
                                   "texture is 8192\u00D78192";
    // The picture is passed over once, with a warning; the model loads.
    auto loaded = gltf_load_document(dir / "m.gltf", true);
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(loaded->warnings, std::vector<std::string>{want + "; it is left out"});
  }
  EXPECT_LT(peak_rss_kib() - before, 300 * 1024);

  // Eight images of one file (spelt two ways) and one of another: two decodes,
  // and every texture reads the first image of its file.
  Gltf g = triangle();
  for (int k = 0; k < 8; ++k) g.doc["images"].push_back({{"uri", k % 2 ? "./wall.png" : "wall.png"}});
  write_bytes(dir / "other.png", png_file(1, 3));
  g.doc["images"].push_back({{"uri", "other.png"}});
  for (int k = 0; k < 9; ++k) g.doc["textures"].push_back({{"source", k}});
  write_text(dir / "shared.gltf", g.gltf(dir));
  auto loaded = gltf_load_document(dir / "shared.gltf", true);
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_EQ(loaded->images.size(), 9u);
  EXPECT_EQ(loaded->images[0].width, 4u);
  for (int k = 1; k < 8; ++k) {
    EXPECT_TRUE(loaded->images[k].pixels.empty()) << k;
    EXPECT_EQ(loaded->document->textures[k].source, 0) << k;
  }
  EXPECT_EQ(loaded->images[8].height, 3u);
  EXPECT_EQ(loaded->document->textures[8].source, 8);
  // The images left empty convert to empty textures.
  const std::vector<ImportedTexture> textures = images_to_rgba8(loaded->images);
  ASSERT_EQ(textures.size(), 9u);
  EXPECT_EQ(textures[0].rgba.size(), 4u * 2 * 4);
  EXPECT_TRUE(textures[1].rgba.empty());
}

// A file of `size` bytes that takes no room on the disk.
void sparse_file(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream(path, std::ios::binary).close();
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

TEST(GltfBudget, AModelsReadsAreSummedWithEachFileReadOnce) {
  const auto dir = fresh_dir();
  write_bytes(dir / "small.bin", std::vector<std::uint8_t>(10, 3));
  sparse_file(dir / "a.bin", 300u << 20);
  sparse_file(dir / "b.bin", 300u << 20);
  const auto with_buffers = [&](const std::vector<std::pair<std::string, bool>>& buffers) {
    Gltf g = triangle();
    json doc = json::parse(g.gltf(dir));
    for (const auto& [uri, viewed] : buffers) {
      if (viewed) doc["bufferViews"].push_back({{"buffer", doc["buffers"].size()}, {"byteLength", 4}});
      doc["buffers"].push_back({{"uri", uri}, {"byteLength", 4}});
    }
    write_text(dir / "m.gltf", doc.dump());
    return gltf_load_document(dir / "m.gltf", false);
  };
  // Named twice (spelt two ways), read once; not viewed, never opened.
  auto loaded = with_buffers({{"small.bin", true}, {"./small.bin", true}, {"missing.bin", false}, {"a.bin", false}});
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->buffers[1].data(), loaded->buffers[2].data());
  EXPECT_EQ(loaded->buffers[1].size(), 12u);
  EXPECT_TRUE(loaded->buffers[3].empty());
  EXPECT_TRUE(loaded->buffers[4].empty());
  // One big file fits; two are refused by their sizes before either is read.
  const long before = peak_rss_kib();
  EXPECT_TRUE(with_buffers({{"a.bin", true}, {"a.bin", true}, {"b.bin", false}}));
  loaded = with_buffers({{"a.bin", true}, {"b.bin", true}});
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(),
            "model m.gltf: buffer 2 names \"b.bin\", and reading it would take the model's files past the 512 MiB one "
            "model may read");
  EXPECT_LT(peak_rss_kib() - before, 400 * 1024);
}

TEST(GltfBudget, AModelsPicturesTakeTheirShareOfTheSharedBudget) {
  const auto dir = fresh_dir();
  // 16 x 16 pictures of 1 KiB each, five of them, in a budget of 3 KiB of
  // which another texture holds 1 KiB.
  write_bytes(dir / "p.png", png_file(16, 16));
  Gltf g = triangle();
  for (int k = 0; k < 5; ++k) {
    std::filesystem::copy_file(dir / "p.png", dir / ("p" + std::to_string(k) + ".png"));
    g.doc["images"].push_back({{"uri", "p" + std::to_string(k) + ".png"}});
  }
  write_text(dir / "m.gltf", g.gltf(dir));
  auto budget = std::make_shared<vexmora_core::MemoryBudget>(3 * 1024);
  budget->take(1024);
  {
    auto loaded = gltf_load_document(dir / "m.gltf", true, std::nullopt, budget);
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(loaded->images[1].width, 16u);
    EXPECT_TRUE(loaded->images[2].pixels.empty());
    EXPECT_EQ(loaded->warnings,
              std::vector<std::string>{"could not read texture p2.png: not enough memory \u2014 a picture of 1 MB "
                                       "would take the textures past the 1 MB they may hold between them; it is "
                                       "left out, and so are 2 more of the model's pictures"});
    EXPECT_EQ(budget->held(), 3u * 1024);
    // The share stays with the model's pictures, wherever they go.
    const auto textures = images_to_rgba8(std::move(loaded->images));
    EXPECT_EQ(textures[0].rgba.size(), 1024u);
    auto held = std::move(loaded->pictures);
    loaded = std::unexpected(ImportError::no_triangles());
    EXPECT_EQ(budget->held(), 3u * 1024);
  }
  EXPECT_EQ(budget->held(), 1024u);
}

TEST(GltfBudget, AModelsJsonIsParsedWithinABoundOfItsText) {
  const auto dir = fresh_dir();
  const auto with_list = [&](const std::string& key, const std::string& item, std::size_t count) {
    json doc = json::parse(triangle().gltf(dir));
    std::string text = doc.dump();
    text.pop_back();
    text += ",\"" + key + "\":[";
    for (std::size_t i = 0; i < count; ++i) text += item + ",";
    text += item + "]}";
    write_text(dir / "m.gltf", text);
    return gltf_load_document(dir / "m.gltf", false);
  };
  // A megabyte and a half of empty lists takes more than sixteen times its text;
  // as the author's extras they are passed over.
  auto loaded = with_list("padding", "[]", 1u << 19);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(),
            "the JSON text of 2 MiB would take more than 26 MiB once read, more than a model's JSON may take (16 "
            "times its text, at most 256 MiB)");
  EXPECT_TRUE(with_list("extras", "[]", 1u << 19));
  // A dense document of fields stays well inside it.
  EXPECT_TRUE(with_list("padding", R"({"buffer":0,"byteLength":1234})", 1u << 16));
}

TEST(GltfBudget, FilesOutsideTheProjectAreRefusedWithTheModelsName) {
  const auto root = fresh_dir();
  const auto project = root / "project", outside = root / "elsewhere";
  write_bytes(outside / "secret.bin", std::vector<std::uint8_t>(4096, 7));
  write_bytes(outside / "secret.png", png_file(1, 1));
  std::filesystem::create_directories(project / "models");
  std::filesystem::create_symlink(outside / "secret.bin", project / "models/link.bin");
  std::filesystem::create_directory_symlink(outside, project / "models/away");
  // The same triangle with its bytes in the project but beside another folder.
  Gltf g = triangle();
  std::filesystem::create_directories(project / "shared");
  write_text(project / "models/m.gltf", g.gltf(project / "models", "../shared/tri.bin"));
  ASSERT_TRUE(gltf_load_document(project / "models/m.gltf", true, project));
  const json good = json::parse(g.gltf(project / "models", "../shared/tri.bin"));

  for (const std::string uri :
       {"/dev/zero", "../../../../../../etc/hostname", "../../elsewhere/secret.bin", "link.bin", "away/secret.bin"}) {
    json doc = good;
    doc["buffers"][0]["uri"] = uri;
    write_text(project / "models/m.gltf", doc.dump());
    auto got = gltf_load_document(project / "models/m.gltf", true, project);
    ASSERT_FALSE(got) << uri;
    EXPECT_EQ(got.error().text(), "glTF parse error: model m.gltf: buffer 0 names \"" + uri +
                                      "\", which is outside the project folder");
    // Callers that give no project folder read as before.
    if (uri == "link.bin") {
      EXPECT_TRUE(gltf_load_document(project / "models/m.gltf", true)) << uri;
    }
  }
  json doc = good;
  doc["images"] = json::array({{{"uri", "away/secret.png"}}});
  write_text(project / "models/m.gltf", doc.dump());
  EXPECT_EQ(gltf_load_document(project / "models/m.gltf", true, project).error().text(),
            "glTF parse error: model m.gltf: image 0 names \"away/secret.png\", which is outside the project folder");
}

}  // namespace gltf_budget_test

namespace gltf_budget_test {

// A mesh is made anew at every node that shows it and a primitive every time
// its mesh lists it: each use is weighed from its accessors' counts before it
// is read, so a few bytes of JSON cannot multiply a mesh past the bound.
TEST(GltfBudget, EveryUseOfAMeshIsWeighedBeforeItIsMade) {
  const auto dir = fresh_dir();
  // One triangle whose indices claim the most an accessor may hold, half
  // the bound once made, over a view of a few bytes: they cannot be read,
  // and the triangle's own stand in for them, but the claim is weighed.
  const auto big_mesh = [] {
    Gltf g = triangle();
    g.doc["accessors"].push_back({{"bufferView", 0}, {"count", 67108864}, {"componentType", 5125}, {"type", "SCALAR"}});
    g.doc["meshes"][0]["primitives"][0]["indices"] = 1;
    return g;
  };
  struct Case {
    const char* name;
    std::function<void(Gltf&)> change;
    std::string at;
  };
  const Case cases[] = {
      {"the mesh at two nodes (the rigged import)",
       [](Gltf& g) {
         g.doc["nodes"] = json::array({{{"children", {1, 2}}}, {{"mesh", 0}}, {{"mesh", 0}}});
         g.doc["scenes"][0]["nodes"] = {0};
       },
       "node 2"},
      {"the primitive listed twice (the static import)",
       [](Gltf& g) { g.doc["meshes"][0]["primitives"].push_back(g.doc["meshes"][0]["primitives"][0]); }, "node 0"},
      {"two channels reading one long sampler",
       [](Gltf& g) {
         g.doc["accessors"].push_back({{"bufferView", 0}, {"count", 8388608}, {"componentType", 5126}, {"type", "SCALAR"}});
         g.doc["accessors"].push_back({{"bufferView", 0}, {"count", 8388608}, {"componentType", 5126}, {"type", "VEC4"}});
         const json channel = {{"sampler", 0}, {"target", {{"node", 0}, {"path", "rotation"}}}};
         g.doc["animations"] = json::array(
             {{{"samplers", json::array({{{"input", 2}, {"output", 3}}})}, {"channels", json::array({channel, channel})}}});
       },
       "animation 0"},
  };
  for (const Case& c : cases) {
    Gltf g = big_mesh();
    c.change(g);
    write_text(dir / "m.gltf", g.gltf(dir));
    auto got = gltf_import_with_rig(dir / "m.gltf");
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(),
              "the model's meshes and clips, made once for every node and primitive that uses them, would take more "
              "than 512 MiB (at " +
                  c.at + "); the most a model may hold is 512 MiB")
        << c.name;
  }
  // Once, it is made.
  Gltf g = big_mesh();
  write_text(dir / "m.gltf", g.gltf(dir));
  EXPECT_TRUE(gltf_import_with_rig(dir / "m.gltf"));
}

// A model past what the loaded models hold is refused before its meshes are
// made, a refused one keeps nothing of what it took on the way, and a
// released one gives its share back.
TEST(GltfBudget, TheLoadedModelsShareOneBudgetOfGeometry) {
  const auto dir = fresh_dir();
  write_text(dir / "m.gltf", triangle().gltf(dir));
  Gltf rig = triangle();
  rig.doc["nodes"] = json::array({{{"children", {1, 2}}}, {{"mesh", 0}}, {{"mesh", 0}}});
  rig.doc["scenes"][0]["nodes"] = {0};
  write_text(dir / "r.gltf", rig.gltf(dir));
  const auto import = [&](const char* name, const std::shared_ptr<vexmora_core::MemoryBudget>& budget) {
    return gltf_import_with_rig(dir / name, std::nullopt, nullptr, budget);
  };
  auto measure = std::make_shared<vexmora_core::MemoryBudget>(1u << 20);
  const std::uint64_t one = [&] {
    auto got = import("m.gltf", measure);
    return got ? measure->held() : 0;
  }();
  ASSERT_GT(one, 0u);
  EXPECT_EQ(measure->held(), 0u);

  // Room for two and a half.
  auto budget = std::make_shared<vexmora_core::MemoryBudget>(one * 5 / 2);
  std::optional<ImportResult<ModelImport>> first(import("m.gltf", budget));
  auto second = import("m.gltf", budget);
  ASSERT_TRUE(*first && second);
  EXPECT_EQ(budget->held(), 2 * one);
  auto refused = import("m.gltf", budget);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "not enough memory \u2014 the model's meshes and clips, made once for every node and primitive that uses "
            "them, would take the models past the 0 MiB they may hold between them (at node 0)");
  EXPECT_EQ(budget->held(), 2 * one);
  first.reset();
  EXPECT_EQ(budget->held(), one);
  EXPECT_TRUE(import("m.gltf", budget));

  // The rig takes its joints and its first mesh before its second is past
  // the budget: what it took goes back.
  const std::uint64_t whole = [&] {
    auto got = import("r.gltf", measure);
    return got ? measure->held() : 0;
  }();
  ASSERT_GT(whole, one);
  auto tight = std::make_shared<vexmora_core::MemoryBudget>(whole - 1);
  auto partial = import("r.gltf", tight);
  ASSERT_FALSE(partial);
  EXPECT_NE(partial.error().text().find("(at node 2)"), std::string::npos) << partial.error().text();
  EXPECT_EQ(tight->held(), 0u);
}

// The walks over the parsed tree recurse once a level: a text nesting
// arrays deeper than a document needs is refused before any walk.
TEST(GltfBudget, AModelsJsonNestsAtMostSixtyFourDeep) {
  const auto dir = fresh_dir();
  const auto nested = [&](const std::string& key, std::size_t depth) {
    std::string text = json::parse(triangle().gltf(dir)).dump();
    text.pop_back();
    // Padded so that the tree stays well within its bound of the text.
    text += ",\"" + key + "\":";
    for (std::size_t i = 0; i < depth; ++i) text += "[                ";
    text += std::string(depth, ']') + "}";
    write_text(dir / "m.gltf", text);
    return outcome(dir / "m.gltf");
  };
  const std::string deep =
      "the JSON text nests more than 64 arrays and objects inside one another, deeper than a model's JSON may";
  EXPECT_EQ(nested("padding", 63), "loaded");
  EXPECT_EQ(nested("padding", 64), deep);
  EXPECT_EQ(nested("padding", 1000000), deep);
  EXPECT_EQ(nested("extras", 1000000), "loaded");
}

// A 16 x 16 progressive JPEG whose every coefficient is sent bit by bit,
// each bit a scan of its own: 2112 scans.
std::vector<std::uint8_t> jpeg_of_many_scans() {
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = c.image_height = 16;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
  std::vector<jpeg_scan_info> scans;
  for (int comp = 0; comp < 3; ++comp)
    for (int k = 0; k < 64; ++k)
      for (int al = 10; al >= 0; --al) scans.push_back({1, {comp}, k, k, al == 10 ? 0 : al + 1, al});
  c.scan_info = scans.data();
  c.num_scans = int(scans.size());
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(16 * 3, 128);
  for (int y = 0; y < 16; ++y) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// A picture refused by its header, or failing past it (damaged, or of more
// scans than a picture may take the time of), holds nothing of the budget
// the game's textures share.
TEST(GltfBudget, APictureThatIsNotDecodedHoldsNothing) {
  const auto dir = fresh_dir();
  std::vector<std::uint8_t> damaged = png_file(16, 16);
  // The pixel data, after the 33 bytes of signature and header.
  for (std::size_t i = 41; i < damaged.size() - 12; ++i) damaged[i] ^= 0x5A;
  write_bytes(dir / "damaged.png", damaged);
  write_bytes(dir / "huge.png", png_header_only(30000, 30000));
  write_bytes(dir / "scans.jpg", jpeg_of_many_scans());
  write_bytes(dir / "good.png", png_file(16, 16));
  Gltf g = triangle();
  for (const char* name : {"damaged.png", "huge.png", "scans.jpg", "good.png"}) g.doc["images"].push_back({{"uri", name}});
  write_text(dir / "m.gltf", g.gltf(dir));
  auto budget = std::make_shared<vexmora_core::MemoryBudget>(1024);
  auto loaded = gltf_load_document(dir / "m.gltf", true, std::nullopt, budget);
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_EQ(loaded->warnings.size(), 3u);
  EXPECT_TRUE(loaded->warnings[0].starts_with("could not read texture damaged.png: ")) << loaded->warnings[0];
  EXPECT_EQ(loaded->warnings[1],
            "could not read texture huge.png: the image is 30000\u00D730000 pixels; the largest texture is "
            "8192\u00D78192; it is left out");
  EXPECT_EQ(loaded->warnings[2], "could not read texture scans.jpg: the image has more than 64 scans; it is left out");
  EXPECT_EQ(loaded->images[3].width, 16u);
  EXPECT_EQ(budget->held(), 1024u);
}

}  // namespace gltf_budget_test
