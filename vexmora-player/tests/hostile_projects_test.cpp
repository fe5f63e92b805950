// Projects from strangers, generated here: a model whose accessor claims a
// billion vertices, eight images naming one enormous picture, a four-hour
// clip, a model that is a FIFO and buffers that point at /dev/zero or out of
// the project. Each plays to the end: the frame is written, the refusal is
// named on standard error, and the player's memory stays small.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/limited_run.hpp"
#include "support/run_player.hpp"
#include "vexmora_assets/image_encode.hpp"

namespace hostile_projects_test {
namespace fs = std::filesystem;
using player_test::slurp;
using player_test::write;

// One triangle with positions and texture coordinates in the buffer at
// `buffer`; `more` adds accessors after its two, `position` is the accessor
// its POSITION names, and `images` (JSON objects) become textures, the first
// of them its material's.
std::string triangle(const std::string& buffer, const std::string& more = "", int position = 0,
                     const std::vector<std::string>& images = {}, std::uint64_t byte_length = 60) {
  std::string doc = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(byte_length) +
                    R"(,"uri":")" + buffer + R"("}],)"
                    R"("bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":24}],)"
                    R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],)"
                    R"("max":[1,1,0]},{"bufferView":1,"componentType":5126,"count":3,"type":"VEC2"})" +
                    more + "],";
  std::string material;
  if (!images.empty()) {
    std::string list, textures;
    for (std::size_t k = 0; k < images.size(); ++k) {
      list += (k ? "," : "") + images[k];
      textures += std::string(k ? "," : "") + R"({"source":)" + std::to_string(k) + "}";
    }
    doc += R"("images":[)" + list + R"(],"textures":[)" + textures +
           R"(],"materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)";
    material = R"(,"material":0)";
  }
  return doc + R"("meshes":[{"primitives":[{"attributes":{"POSITION":)" + std::to_string(position) +
         R"(,"TEXCOORD_0":1})" + material + R"(}]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})";
}

const char* const kTriangleBytes =
    "data:application/octet-stream;base64,"
    "AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAAAAAAAAAAAAIA/AAAAAAAAAAAAAIA/";

// A 1 x 1 PNG whose header claims `side` x `side` pixels (CRC mended).
std::string png_claiming(std::uint32_t side) {
  const auto png = vexmora_assets::encode_png(std::vector<std::uint8_t>{255, 0, 0, 255}, 1, 1).value();
  std::string b(png.begin(), png.end());
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (24 - 8 * k));
  };
  put32(16, side);
  put32(20, side);
  std::uint32_t crc = 0xFFFFFFFFu;  // over the chunk type and data
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<std::uint8_t>(b[i]);
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  put32(29, ~crc);
  return b;
}

// The test tone as FLAC with its stream header claiming `seconds` of sound.
std::string flac_claiming(double seconds) {
  std::string b = slurp(fs::path(VEXMORA_TEST_DATA_DIR) / "tone.flac");
  EXPECT_GT(b.size(), 26u);
  if (b.size() <= 26) return b;
  // The 64 bits after the frame sizes: rate (20), channels (3), bits (5),
  // total samples (36), big-endian.
  std::uint64_t word = 0;
  for (int k = 0; k < 8; ++k) word = word << 8 | static_cast<std::uint8_t>(b[18 + k]);
  const std::uint64_t rate = word >> 44;
  const auto total = static_cast<std::uint64_t>(seconds * static_cast<double>(rate));
  const std::uint64_t mask = (std::uint64_t{1} << 36) - 1;
  word = (word & ~mask) | (total & mask);
  for (int k = 7; k >= 0; --k, word >>= 8) b[18 + k] = static_cast<char>(word);
  return b;
}

const char* const kModelNode = R"((name: "Model", matter: Mesh(asset_path: "models/m.gltf")))";

struct Hostile {
  const char* name;
  std::function<void(const fs::path& proj)> make;  // writes the hostile files
  std::string node;                                 // the scene node that uses them
  std::string message;                              // what standard error must say
};

class PlayerHostileProjects : public player_test::PlayerTest {};

TEST_F(PlayerHostileProjects, EachPlaysWithItsRefusalNamedAndLittleMemory) {
  const Hostile cases[] = {
      {"a sparse accessor claiming a billion vertices",
       [](const fs::path& p) {
         write(p / "models" / "m.gltf",
               triangle(kTriangleBytes,
                        R"(,{"count":1000000000,"componentType":5126,"type":"VEC3","name":"bomb","sparse":{"count":1,)"
                        R"("indices":{"bufferView":0,"componentType":5125},"values":{"bufferView":0}}})",
                        2));
       },
       kModelNode, "accessor 2 (\"bomb\") claims 1000000000 vertices; the most a model may have is 8388608"},
      {"eight images naming one 11000 x 11000 picture",
       [](const fs::path& p) {
         write(p / "models" / "huge.png", png_claiming(11000));
         write(p / "models" / "m.gltf",
               triangle(kTriangleBytes, "", 0, std::vector<std::string>(8, R"({"uri":"huge.png"})")));
       },
       kModelNode,
       "could not read texture huge.png: the image is 11000\u00D711000 pixels; the largest texture is "
       "8192\u00D78192"},
      {"a four-hour clip",
       [](const fs::path& p) { write(p / "sfx" / "long.flac", flac_claiming(4 * 3600.0)); },
       R"((name: "Speaker", audio: Some(AudioSource(clip: "sfx/long", params: (mode: Flat, end: Loop)))))",
       "240.0 minutes of sound is more than a clip may hold ("},
      {"a model that is a FIFO",
       [](const fs::path& p) {
         fs::create_directories(p / "models");
         ASSERT_EQ(::mkfifo((p / "models" / "m.gltf").c_str(), 0600), 0);
       },
       kModelNode, "not a regular file"},
      {"a buffer of /dev/zero",
       [](const fs::path& p) { write(p / "models" / "m.gltf", triangle("/dev/zero", "", 0, {}, 1u << 30)); },
       kModelNode, "buffer 0 names \"/dev/zero\", which is outside the project folder"},
      {"a buffer climbing out to /etc/hostname",
       [](const fs::path& p) { write(p / "models" / "m.gltf", triangle("../../../../etc/hostname")); },
       kModelNode, "buffer 0 names \"../../../../etc/hostname\", which is outside the project folder"},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path proj = root / "proj";
    fs::remove_all(proj);
    fs::remove(root / "out.png");
    write(proj / "project.ron", R"((entry_scene: Some("scenes/main.ron")))");
    c.make(proj);
    write(proj / "scenes" / "main.ron",
          "(name: \"Main\", nodes: [(name: \"Camera\", transform: (translation: (0.0, 0.0, 4.0)), "
          "matter: Camera(fov_y: 1.0, active: true)), " +
              c.node + "])");
    // A sound device of SDL's that plays nowhere, so the clip is loaded.
    const player_test::Outcome r =
        player_test::run_address_limited({"vexmora-player", "proj", "--frames", "3", "--shot", "out.png"},
                             root, {"SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(root / "out.png")) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
    EXPECT_LT(player_test::last_peak_rss_kib, 1024 * 1024) << r.err;
  }
}

// Links inside the project that lead out of it: a script reads, writes and
// removes through them, and every file outside is left as it was.
TEST_F(PlayerHostileProjects, LinksOutOfTheProjectReachNothingOutside) {
  const fs::path proj = root / "proj", outside = root / "outside";
  write(outside / "file.txt", "outside text");
  write(outside / "victim.txt", "victim");
  write(outside / "target.txt", "target");
  write(proj / "project.ron", R"((entry_scene: Some("scenes/main.ron")))");
  write(proj / "scripts" / "links.lua",
        "function start(node)\n"
        "  local text, err = assets.readText('lnk/file.txt')\n"
        "  log('read: ' .. tostring(text))\n"
        "  assets.writeText('lnk/new.txt', 'x')\n"
        "  assets.writeText('lnk/file.txt', 'x')\n"
        "  assets.writeText('user://ulnkfile.txt', 'x')\n"
        "  assets.writeText('user://ulnk/new.txt', 'x')\n"
        "  assets.remove('user://ulnk/victim.txt')\n"
        "  log('links tried')\n"
        "end\n");
  write(proj / "scenes" / "main.ron",
        "(name: \"Main\", nodes: [(name: \"Camera\", transform: (translation: (0.0, 0.0, 4.0)), "
        "matter: Camera(fov_y: 1.0, active: true), scripts: [(kind: \"links\")])])");
  fs::create_directories(proj / "save" / "user");
  fs::create_directory_symlink(outside, proj / "lnk");
  fs::create_directory_symlink(outside, proj / "save" / "user" / "ulnk");
  fs::create_symlink(outside / "target.txt", proj / "save" / "user" / "ulnkfile.txt");
  const player_test::Outcome r =
      player_test::run_address_limited({"vexmora-player", "proj", "--frames", "3", "--shot", "out.png"},
                           root, {"SDL_AUDIODRIVER=dummy"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("links tried"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("read: nil"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("assets.readText(\"lnk/file.txt\"): a path is relative to the project and stays inside it"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(slurp(outside / "file.txt"), "outside text");
  EXPECT_EQ(slurp(outside / "victim.txt"), "victim");
  EXPECT_EQ(slurp(outside / "target.txt"), "target");
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
  EXPECT_LT(player_test::last_peak_rss_kib, 1024 * 1024) << r.err;
}

}  // namespace hostile_projects_test
