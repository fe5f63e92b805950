// Models and clips that ask for many pieces, each within its own bound, so
// that only their sum is past what the player may spend: buffers naming one
// big file over and over, forty pictures of the largest size, a JSON text of
// bare numbers, sixteen long clips played at once. Each is weighed before
// its memory is spent; the game plays on under the address limit with the
// refused piece named once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/hostile_play.hpp"
#include "vexmora_assets/image_encode.hpp"

namespace hostile_loads_test {
namespace fs = std::filesystem;
using player_test::wav_header;
using player_test::write;
using player_test::write_repeated;

using PlayerHostileLoads = player_test::HostilePlay;

const char* const kModelNode = R"((name: "Model", matter: Mesh(asset_path: "models/m.gltf")))";

// Positions and texture coordinates of one triangle: 60 bytes.
const char* const kTriangleBytes =
    "data:application/octet-stream;base64,"
    "AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAAAAAAAAAAAAIA/AAAAAAAAAAAAAIA/";

// One triangle read from buffer 0, after which `buffers` and `views` (JSON
// objects) are listed; `primitives` copies of it wear materials 0, 1, ...
// when `materials` (JSON text, with its images and textures) is given.
// `tail` is more JSON after the scenes.
std::string model(const std::vector<std::string>& buffers, const std::vector<std::string>& views,
                  const std::string& materials = "", int primitives = 1, const std::string& tail = "") {
  std::string doc = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":60,"uri":")" + std::string(kTriangleBytes) +
                    "\"}";
  for (const std::string& b : buffers) doc += "," + b;
  doc += R"(],"bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":24})";
  for (const std::string& v : views) doc += "," + v;
  doc += R"(],"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],)"
         R"("max":[1,1,0]},{"bufferView":1,"componentType":5126,"count":3,"type":"VEC2"}],)";
  std::string prims;
  for (int k = 0; k < primitives; ++k)
    prims += std::string(k ? "," : "") + R"({"attributes":{"POSITION":0,"TEXCOORD_0":1})" +
             (materials.empty() ? "" : ",\"material\":" + std::to_string(k)) + "}";
  doc += materials + R"("meshes":[{"primitives":[)" + prims + R"(]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}])";
  return doc + tail + "}";
}

// A file of `size` bytes that takes no room on the disk.
void sparse_file(const fs::path& path, std::uint64_t size, const std::string& head = "") {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << head;
  out.close();
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

TEST_F(PlayerHostileLoads, AModelsBufferReadsAreSummedBeforeAnyIsRead) {
  constexpr std::uint64_t k400MB = 400000000, k300MB = 300000000;
  std::vector<std::string> unviewed, viewed, views, two, two_views;
  for (int k = 1; k <= 12; ++k) {
    unviewed.push_back(R"({"uri":"big.bin","byteLength":1})");
    viewed.push_back(R"({"uri":"big.bin","byteLength":)" + std::to_string(k400MB) + "}");
    views.push_back(R"({"buffer":)" + std::to_string(k) + R"(,"byteOffset":)" + std::to_string(k400MB - 4) +
                    R"(,"byteLength":4})");
  }
  for (int k = 1; k <= 2; ++k) {
    two.push_back(R"({"uri":")" + std::string(k == 1 ? "a" : "b") + R"(.bin","byteLength":)" + std::to_string(k300MB) +
                  "}");
    two_views.push_back(R"({"buffer":)" + std::to_string(k) + R"(,"byteLength":4})");
  }
  play_each({
      {"twelve buffers of one byte naming one 400 MB file, which no view reads",
       [&](const fs::path& p, const fs::path&) {
         sparse_file(p / "models" / "big.bin", k400MB);
         write(p / "models" / "m.gltf", model(unviewed, {}));
       },
       kModelNode, {"  imported models/m.gltf\n"}, {"did not load"}},
      {"twelve viewed buffers naming one 400 MB file, read once",
       [&](const fs::path& p, const fs::path&) {
         sparse_file(p / "models" / "big.bin", k400MB);
         write(p / "models" / "m.gltf", model(viewed, views));
       },
       kModelNode, {"  imported models/m.gltf\n"}, {"did not load"}},
      {"two viewed buffers of 300 MB files, past what one model may read",
       [&](const fs::path& p, const fs::path&) {
         sparse_file(p / "models" / "a.bin", k300MB);
         sparse_file(p / "models" / "b.bin", k300MB);
         write(p / "models" / "m.gltf", model(two, two_views));
       },
       kModelNode,
       {"model models/m.gltf did not load: model m.gltf: buffer 2 names \"b.bin\", and reading it would take the "
        "model's files past the 512 MiB one model may read"},
       {}},
  });
}

TEST_F(PlayerHostileLoads, AModelsPicturesShareThePictureBudget) {
  play_each({
      {"forty pictures of 8192 x 4096 in one model, each worn by a part",
       [](const fs::path& p, const fs::path&) {
         const std::vector<std::uint8_t> pixels(8192u * 4096u * 4u, 90);
         const auto png = vexmora_assets::encode_png(pixels, 8192, 4096).value();
         write(p / "models" / "p0.png", std::string(png.begin(), png.end()));
         std::string images, textures, materials;
         for (int k = 0; k < 40; ++k) {
           if (k) fs::create_hard_link(p / "models" / "p0.png", p / "models" / ("p" + std::to_string(k) + ".png"));
           const std::string sep = k ? "," : "";
           images += sep + R"({"uri":"p)" + std::to_string(k) + R"(.png"})";
           textures += sep + R"({"source":)" + std::to_string(k) + "}";
           materials += sep + R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":)" + std::to_string(k) + "}}}";
         }
         write(p / "models" / "m.gltf", model({}, {},
                                              R"("images":[)" + images + R"(],"textures":[)" + textures +
                                                  R"(],"materials":[)" + materials + "],",
                                              40));
       },
       kModelNode,
       {"model models/m.gltf: could not read texture p4.png: not enough memory \u2014 a picture of 128 MB would take "
        "the textures past the 512 MB they may hold between them; it is left out, and so are 35 more of the model's "
        "pictures\n",
        "  imported models/m.gltf\n"},
       {"could not read texture p5.png"}},
  });
}

TEST_F(PlayerHostileLoads, AModelsJsonIsBoundedByItsText) {
  // 84 MB of "0," after the model's own JSON.
  constexpr std::size_t kZeros = 42000000;
  const auto with = [](const std::string& key) {
    return [key](const fs::path& p, const fs::path&) {
      std::string doc = model({}, {});
      doc.pop_back();
      write_repeated(p / "models" / "m.gltf", doc + ",\"" + key + "\":[", "0,", kZeros, "0]}");
    };
  };
  play_each({
      {"84 MB of extras", with("extras"), kModelNode, {"  imported models/m.gltf\n"}, {"did not load"}},
      {"84 MB of numbers in a field of its own", with("padding"), kModelNode,
       {"model models/m.gltf did not load: the JSON text of 81 MiB would take more than 256 MiB once read, more than "
        "a model's JSON may take (16 times its text, at most 256 MiB)"},
       {}},
  });
}

TEST_F(PlayerHostileLoads, WhatAModelsJsonAsksForIsBoundedBeforeItIsMade) {
  // 8 million vertices of positions in a sparse file of 96 MB, a mesh shown
  // at a hundred nodes: a hundred copies of a 300 MB mesh.
  constexpr std::uint64_t kVertices = 8000000;
  std::string nodes = R"({"children":[)";
  for (int k = 1; k <= 100; ++k) nodes += (k > 1 ? "," : "") + std::to_string(k);
  nodes += "]}";
  for (int k = 1; k <= 100; ++k) nodes += R"(,{"mesh":0,"translation":[)" + std::to_string(k) + ",0,0]}";
  const std::string instanced = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" +
                                std::to_string(kVertices * 12) + R"(,"uri":"pos.bin"}],"bufferViews":[{"buffer":0,)"
                                R"("byteLength":)" + std::to_string(kVertices * 12) +
                                R"(}],"accessors":[{"bufferView":0,"componentType":5126,"count":)" +
                                std::to_string(kVertices) +
                                R"(,"type":"VEC3","min":[0,0,0],"max":[1,1,1]}],"meshes":[{"primitives":[{"attributes":)"
                                R"({"POSITION":0}}]}],"nodes":[)" + nodes + R"(],"scenes":[{"nodes":[0]}]})";
  play_each({
      {"one mesh of 8 million vertices shown at a hundred nodes",
       [&](const fs::path& p, const fs::path&) {
         sparse_file(p / "models" / "pos.bin", kVertices * 12);
         write(p / "models" / "m.gltf", instanced);
       },
       kModelNode,
       {"model models/m.gltf did not load: the model's meshes and clips, made once for every node and primitive that "
        "uses them, would take more than 512 MiB (at node 2); the most a model may hold is 512 MiB"},
       {}},
      {"a million arrays nested in one another",
       [](const fs::path& p, const fs::path&) {
         std::string doc = model({}, {});
         doc.pop_back();
         write_repeated(p / "models" / "m.gltf", doc + ",\"padding\":", "[        ", 1000000,
                        std::string(1000000, ']') + "}");
       },
       kModelNode,
       {"model models/m.gltf did not load: the JSON text nests more than 64 arrays and objects inside one another, "
        "deeper than a model's JSON may"},
       {}},
      {"a buffer's data URI of 270 MB",
       [](const fs::path& p, const fs::path&) {
         const std::string doc = model({R"({"byteLength":1,"uri":"data:application/octet-stream;base64,@"})"}, {});
         const std::size_t at = doc.find('@');
         write_repeated(p / "models" / "m.gltf", doc.substr(0, at), std::string(1000, 'A'), 270000, doc.substr(at + 1));
       },
       kModelNode,
       {"model models/m.gltf did not load: the JSON text of 258 MiB would take more than 256 MiB once read, more than "
        "a model's JSON may take (16 times its text, at most 256 MiB)"},
       {}},
  });
}

TEST_F(PlayerHostileLoads, TheModelsOfAGameShareOneBudgetOfGeometry) {
  // Sixteen models of 8 million vertices each (288 MB made apiece, within a
  // model's own bound): together past what the game's models may hold. The
  // scene's models are all weighed and made as it opens, before its first
  // frame, and that frame draws the three that fit: one frame shows it all,
  // where each later one only shades their 24 million vertices again on the
  // software renderer (about 10 s of processor time under the checker).
  constexpr std::uint64_t kVertices = 8000000;
  constexpr int kModels = 16;
  const fs::path proj = root / "proj";
  write(proj / "project.ron", R"((entry_scene: Some("scenes/main.ron")))");
  sparse_file(proj / "models" / "pos.bin", kVertices * 12);
  std::string nodes;
  for (int k = 0; k < kModels; ++k) {
    const std::string name = "m" + std::to_string(k) + ".gltf";
    write(proj / "models" / name,
          R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(kVertices * 12) +
              R"(,"uri":"pos.bin"}],"bufferViews":[{"buffer":0,"byteLength":)" + std::to_string(kVertices * 12) +
              R"(}],"accessors":[{"bufferView":0,"componentType":5126,"count":)" + std::to_string(kVertices) +
              R"(,"type":"VEC3","min":[0,0,0],"max":[1,1,1]}],"meshes":[{"primitives":[{"attributes":)"
              R"({"POSITION":0}}]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})");
    nodes += R"(, (name: "Model)" + std::to_string(k) + R"(", matter: Mesh(asset_path: "models/)" + name + "\"))";
  }
  write(proj / "scenes" / "main.ron", "(name: \"Main\", nodes: [" + player_test::kCamera + nodes + "])");
  const player_test::Outcome r = player_test::run_address_limited(
      {"vexmora-player", "proj", "--frames", "1", "--shot", "out.png"}, root,
      // Freed blocks held back by the address checker would count as in use.
      {"SDL_AUDIODRIVER=dummy", std::string("ASAN_OPTIONS=") + (std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                                    ":quarantine_size_mb=16"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(root / "out.png")) << r.err;
  EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
  // Which three fit depends on which imports finish first; each of the
  // others is named once, in the importer's words.
  const std::string refusal =
      " did not load: not enough memory \u2014 the model's meshes and clips, made once for every node and primitive "
      "that uses them, would take the models past the 1024 MiB they may hold between them (at node 0)";
  int imported = 0, refused = 0;
  for (int k = 0; k < kModels; ++k) {
    const std::string ref = "models/m" + std::to_string(k) + ".gltf";
    const auto count = [&](const std::string& line) {
      int n = 0;
      for (auto at = r.err.find(line); at != std::string::npos; at = r.err.find(line, at + 1)) ++n;
      return n;
    };
    const int in = count("  imported " + ref + "\n"), out = count("model " + ref + refusal);
    EXPECT_EQ(in + out, 1) << ref << "\n" << r.err;
    imported += in;
    refused += out;
  }
  EXPECT_EQ(imported, 3) << r.err;
  EXPECT_EQ(refused, kModels - 3) << r.err;
  // Three models' buffers on the GPU (process memory under llvmpipe) and
  // the import of the last of them.
  EXPECT_LT(player_test::last_peak_rss_kib, 1600L * 1024) << r.err;
}

TEST_F(PlayerHostileLoads, DecodedSoundIsSummedAcrossTheClips) {
  constexpr std::uint32_t k120MB = 120000000;
  std::string speakers;
  for (int k = 0; k < 16; ++k)
    speakers += std::string(k ? ", " : "") + "(name: \"S" + std::to_string(k) +
                "\", audio: Some(AudioSource(clip: \"sfx/c" + std::to_string(k) + ".wav\", params: (mode: Flat))))";
  play_each({
      {"sixteen clips of 120 MB (one sparse file and its links) played at once",
       [](const fs::path& p, const fs::path&) {
         sparse_file(p / "sfx" / "c0.wav", 44 + k120MB, wav_header(k120MB));
         for (int k = 1; k < 16; ++k)
           fs::create_hard_link(p / "sfx" / "c0.wav", p / "sfx" / ("c" + std::to_string(k) + ".wav"));
       },
       speakers,
       {".wav: not enough memory \u2014 a clip of 229 MB would take the sounds past the 512 MB they may hold between "
        "them"},
       {"bad_alloc"},
       120},
  });
}

}  // namespace hostile_loads_test
