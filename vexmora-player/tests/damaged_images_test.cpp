// Projects whose pictures are damaged still play: a model whose texture is a
// broken JPEG or a PNG cut short after its first image-data chunk costs a line
// naming the file, and the frame is still drawn and written. A material
// texture made of the same bytes plays too (Play does not read material
// textures yet; the editor's texture tests check its message).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_player.hpp"
#include "vexmora_assets/image_encode.hpp"

namespace damaged_images_test {
namespace fs = std::filesystem;
using player_test::count_of;
using player_test::slurp;
using player_test::write;
// A PNG of noise, big enough that its encoder splits the data over several
// IDAT chunks, cut right after the first of them.
std::string png_cut_after_first_idat() {
  const std::uint32_t side = 256;
  std::vector<std::uint8_t> rgba(side * side * 4);
  std::uint32_t x = 12345;
  for (auto& b : rgba) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  const auto png = vexmora_assets::encode_png(rgba, side, side).value();
  std::size_t at = 8;  // after the signature
  int idats = 0;
  std::size_t cut = 0;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) |
                                 (std::uint32_t(png[at + 2]) << 8) | png[at + 3];
    const std::string type(png.begin() + static_cast<long>(at + 4), png.begin() + static_cast<long>(at + 8));
    at += 12 + length;
    if (type == "IDAT" && ++idats == 1) cut = at;
  }
  EXPECT_GE(idats, 2) << "the noise should need more than one IDAT chunk";
  return std::string(png.begin(), png.begin() + static_cast<long>(cut));
}

std::string textured_triangle(const std::string& image_uri) {
  // One triangle with positions and texture coordinates, its material's base
  // colour texture the given image.
  return std::string(R"({"asset":{"version":"2.0"},)") +
         R"("buffers":[{"byteLength":60,"uri":"data:application/octet-stream;base64,)"
         R"(AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAAAAAAAAAAAAIA/AAAAAAAAAAAAAIA/"}],)"
         R"("bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":24}],)"
         R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
         R"({"bufferView":1,"componentType":5126,"count":3,"type":"VEC2"}],)"
         R"("images":[{"uri":")" +
         image_uri +
         R"("}],"textures":[{"source":0}],)"
         R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)"
         R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"material":0}]}],)"
         R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})";
}

struct Damaged {
  const char* name;
  std::string file;   // project path of the damaged picture
  std::string bytes;  // its contents
  bool through_model;
};

TEST(PlayerDamagedImages, AProjectWithABrokenPicturePlaysAndNamesIt) {
  const std::string jpeg = slurp(fs::path(VEXMORA_TEST_DATA_DIR) / "damaged.jpg");
  ASSERT_FALSE(jpeg.empty());
  const std::string png = png_cut_after_first_idat();
  const Damaged cases[] = {
      {"model-jpeg", "models/bad.jpg", jpeg, true},
      {"material-jpeg", "textures/bad.jpg", jpeg, false},
      {"model-png", "models/cut.png", png, true},
      {"material-png", "textures/cut.png", png, false},
  };
  for (const Damaged& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root =
        fs::path(testing::TempDir()) / ("damaged_" + std::string(c.name) + "_" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path proj = root / "proj";
    write(proj / "project.ron", R"((entry_scene: Some("scenes/main.ron")))");
    write(proj / c.file, c.bytes);
    std::string node;
    if (c.through_model) {
      write(proj / "models" / "tri.gltf", textured_triangle(fs::path(c.file).filename().string()));
      node = "(name: \"Model\", matter: Mesh(asset_path: \"models/tri.gltf\"))";
    } else {
      node =
          "(name: \"Box\", matter: Primitive(shape: Cube, color: (1.0, 1.0, 1.0)), material: Some((texture: "
          "Some(\"" +
          c.file + "\"))))";
    }
    write(proj / "scenes" / "main.ron",
          "(name: \"Main\", nodes: [(name: \"Camera\", transform: (translation: (0.0, 0.0, 4.0)), "
          "matter: Camera(fov_y: 1.0, active: true)), " +
              node + "])");
    const auto r = player_test::run({"vexmora-player", "proj", "--shot", "shot.png", "--frames", "2"}, root);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(root / "shot.png")) << r.err;
    const std::string named =
        "could not read texture " + (c.through_model ? fs::path(c.file).filename().string() : c.file) + ": ";
    if (c.through_model) {
      EXPECT_GE(count_of(r.err, named), 1u) << r.err;
    }
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
    fs::remove_all(root);
  }
}

}  // namespace damaged_images_test
