// Models from strangers: special files, accessors that claim more than a
// mesh may hold, oversized pictures and pictures named many times are all
// refused or shared before anything large is allocated.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>

#include "support/gltf_files.hpp"
#include "vexmora_assets/gltf_document.hpp"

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
    json doc = {{"asset", {{"version", "2.0"}}}, {"buffers", json::array({{{"byteLength", 16}, {"uri", uri}}})}};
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
