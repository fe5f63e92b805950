// Saved paint beside the scene shows on the node it names: a white cube in
// front of the camera turns blue with its vertex paint, and paint files that
// do not fit or do not read are reported while the game goes on.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/run_player.hpp"
#include "vexmora_assets/image_encode.hpp"

namespace saved_paint_test {
namespace fs = std::filesystem;

// Low byte first: le(0x0102, 2) gives the bytes 02 01. Bits of v above the asked width are
// dropped, and bytes must stay at 8 or below, since a shift by 64 is undefined.
std::string le(std::uint64_t v, int bytes) {
  std::string s;
  for (int b = 0; b < bytes; ++b) s.push_back(char(v >> (8 * b)));
  return s;
}

// One record of id 1, one part of `count` opaque blue colours.
std::string blue_record(std::uint32_t count) {
  // The header is 30 bytes and each colour adds 4, so a count of 24 makes a 126-byte file.
  std::string s = "VXVP" + le(1, 2) + le(1, 4) + le(1, 4) + le(1, 4) + le(count, 4) + le(0, 8);
  // The explicit length 4 is needed because the literal begins with a zero byte; without it the
  // string would be built empty.
  for (std::uint32_t i = 0; i < count; ++i) s += std::string("\0\0\xFF\xFF", 4);
  return s;
}

// One record of id 2, one part: a side x side atlas of opaque red.
std::string red_atlas(std::uint32_t side) {
  std::vector<std::uint8_t> px(std::size_t(side) * side * 4, 0);
  // Only red and alpha are set; green and blue keep the zero fill.
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = 255, px[i + 3] = 255;
  const auto png = vexmora_assets::encode_png(px, side, side).value();
  // The picture's byte length goes ahead of its bytes, so both come from the one encoded buffer.
  return "VXTP" + le(2, 2) + le(1, 4) + le(2, 4) + le(1, 4) + le(side, 4) + le(0, 8) + le(png.size(), 4) +
         std::string(png.begin(), png.end());
}

class SavedPaint : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    player_test::write(root / "proj" / "project.ron", "(entry_scene: Some(\"scenes/first.ron\"), retro: false)");
    // White ambient light with intensity 0 and post-processing off leaves the cube's own colour to
    // decide the centre pixel. Some(1) must match the id blue_record writes.
    player_test::write(root / "proj" / "scenes" / "first.ron", R"(SceneDoc(
    name: "first",
    lighting: LightDoc(ambient: (1.0, 1.0, 1.0), intensity: 0.0),
    nodes: [
        (name: "Camera", transform: (translation: (0.0, 0.0, 3.0)), matter: Camera(fov_y: 1.0471976, active: true)),
        (name: "Post", matter: PostProcess(enabled: false)),
        (name: "Cube", matter: Primitive(shape: Cube, color: (1.0, 1.0, 1.0)), paint: Some(1)),
    ],
))");
  }
  // Frame 1 of the project; the centre pixel.
  std::array<int, 3> centre(std::string& err) {
    // Each call starts the player anew, so it picks up whatever paint files the test has written
    // by then, and err is replaced, not appended to.
    const auto r = player_test::run({"vexmora-player", "proj", "--shot", "out.png", "--frames", "1"}, root);
    EXPECT_EQ(r.code, 0) << r.err;
    err = r.err;
    const player_test::Picture p = player_test::read_png(root / "out.png");
    const auto c = p.at(p.width / 2, p.height / 2);
    return {int(c[0]), int(c[1]), int(c[2])};
  }
  fs::path paint(const char* ext) { return root / "proj" / "paint" / (std::string("first") + ext); }
};

TEST_F(SavedPaint, VertexPaintTurnsTheCubeBlueOnlyWhenItFits) {
  std::string err;
  const auto plain = centre(err);
  // The unpainted cube must not already pass as blue, or the checks after painting would prove
  // nothing.
  EXPECT_FALSE(plain[2] >= plain[0] + 40 && plain[2] >= plain[1] + 40) << plain[0] << " " << plain[1];

  player_test::write(paint(".vpaint"), blue_record(24));
  const auto blue = centre(err);
  EXPECT_GE(blue[2], blue[0] + 40);
  EXPECT_GE(blue[2], blue[1] + 40);
  // These bytes are the mark that begins the paint messages, so its absence means none was
  // reported.
  EXPECT_EQ(err.find("\xE2\x97\xA8"), std::string::npos) << err;

  player_test::write(paint(".vpaint"), blue_record(23));
  const auto refused = centre(err);
  EXPECT_NE(err.find("vexmora: warning: \xE2\x97\xA8 '@prim/0' part 0 changed since it was painted (23 verts "
                     "stored, 24 now) \xE2\x80\x94 that node's paint was NOT applied (re-paint it, or restore the "
                     "old model)\n"),
            std::string::npos)
      << err;
  // Exact equality, not a margin: one missing colour refuses the part whole, with no vertex
  // tinted.
  EXPECT_EQ(refused, plain);
}

TEST_F(SavedPaint, UnreadableFilesAreReportedAndIgnored) {
  // Nine bytes keep the magic and version but end inside the next 4-byte field, so a cut-off file
  // gets the same message as a wrong version.
  player_test::write(paint(".vpaint"), blue_record(24).substr(0, 9));
  // Version 1 here, where red_atlas writes 2.
  player_test::write(paint(".tpaint"), "VXTP" + le(1, 2) + le(0, 4));
  std::string err;
  const auto c = centre(err);
  EXPECT_NE(err.find("vexmora: error: \xE2\x97\xA8 vertex paint file is unreadable (wrong magic/version) "
                     "\xE2\x80\x94 ignoring\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("vexmora: error: \xE2\x97\xA8 texture paint file is unreadable (wrong magic/version) "
                     "\xE2\x80\x94 ignoring\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(c[2] >= c[0] + 40 && c[2] >= c[1] + 40);
}

TEST_F(SavedPaint, TexturePaintCoversTheCube) {
  std::string scene = player_test::slurp(root / "proj" / "scenes" / "first.ron");
  // 14 is the length of "paint: Some(1)". The node then names texture paint alone, under the id
  // red_atlas writes.
  scene.replace(scene.find("paint: Some(1)"), 14, "tex_paint: Some(2)");
  player_test::write(root / "proj" / "scenes" / "first.ron", scene);
  player_test::write(paint(".tpaint"), red_atlas(128));
  std::string err;
  const auto c = centre(err);
  EXPECT_EQ(err.find("\xE2\x97\xA8"), std::string::npos) << err;
  EXPECT_GE(c[0], c[1] + 40) << c[0] << " " << c[1] << " " << c[2];
  EXPECT_GE(c[0], c[2] + 40) << c[0] << " " << c[1] << " " << c[2];
}

}  // namespace saved_paint_test
