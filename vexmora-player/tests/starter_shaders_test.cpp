// Every example shader a new project receives, on the node it is made for:
// it compiles without a word on standard error and changes the picture of
// the scene it is put into. The pictures are kept beside the test build
// (starter-shader-pictures) for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_player.hpp"

namespace starter_shaders_test {
namespace fs = std::filesystem;
using player_test::count_of;
using player_test::Picture;

struct Kind {
  const char* from;  // the scene text the shader goes into
  const char* to;    // with {} for the shader's path
};

constexpr int kFrames = 4;

class StarterShaders : public player_test::PlayerTest {
 protected:
  // Plays the scene once as it is, then once per shader on its node, and
  // checks each picture against the first. A shader is compiled when its
  // scene opens and draws from the first frame; a few frames are enough, and
  // on the software renderer each frame of a sky marches every pixel.
  void each_changes_the_picture(const Kind& kind, const std::vector<std::string>& shaders) {
    copy_fixture("starter-shaders");
    const Picture plain = shot(kFrames);
    ASSERT_GT(plain.width, 0);
    const fs::path kept = fs::current_path() / "starter-shader-pictures";
    fs::create_directories(kept);
    for (const std::string& path : shaders) {
      SCOPED_TRACE(path);
      copy_fixture("starter-shaders");
      std::string to = kind.to;
      to.replace(to.find("{}"), 2, path);
      edit(kind.from, to);
      const Picture p = shot(kFrames);
      ASSERT_EQ(p.width, plain.width);
      EXPECT_EQ(count_of(last.err, "\xE2\x97\x88"), 0u) << last.err;  // "◈": a shader message
      EXPECT_EQ(count_of(last.err, "vexmora: error"), 0u) << last.err;
      std::size_t changed = 0;
      for (std::size_t i = 0; i < p.rgb.size(); i += 3) {
        int d = 0;
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(p.rgb[i + c]) - int(plain.rgb[i + c])));
        if (d > 8) ++changed;
      }
      EXPECT_GT(changed, 500u) << "the picture hardly changed";
      std::error_code ec;
      fs::copy_file(root / "out.png", kept / (fs::path(path).stem().string() + ".png"),
                    fs::copy_options::overwrite_existing, ec);
    }
  }
};

TEST_F(StarterShaders, MeshMaterials) {
  each_changes_the_picture({"material: Some((color: (0.8, 0.8, 0.8)))", "material: Some((shader: Some(\"{}\")))"},
                           {"shaders/examples/plasma.vxsl", "shaders/examples/water.vxsl",
                            "shaders/examples/lavaFlow.vxsl", "shaders/examples/toonPrint.vxsl",
                            "shaders/examples/hologram.vxsl", "shaders/examples/dissolve.vxsl",
                            "shaders/examples/forceField.vxsl", "shaders/examples/fieldGlow.vxsl"});
}

// The skies march every pixel on the software renderer: two halves keep
// each test well inside its time.
TEST_F(StarterShaders, DaySkies) {
  each_changes_the_picture({"Skybox(color: (0.2, 0.2, 0.2))", "Skybox(shader: Some(\"{}\"))"},
                           {"shaders/examples/dayBreeze.vxsl", "shaders/examples/sunsetStreaks.vxsl",
                            "shaders/examples/retroSun.vxsl", "shaders/examples/nebulaDream.vxsl"});
}

TEST_F(StarterShaders, NightSkies) {
  each_changes_the_picture({"Skybox(color: (0.2, 0.2, 0.2))", "Skybox(shader: Some(\"{}\"))"},
                           {"shaders/examples/stormNight.vxsl", "shaders/examples/starryNight.vxsl",
                            "shaders/examples/moonlitClouds.vxsl", "shaders/examples/auroraVeil.vxsl"});
}

TEST_F(StarterShaders, FieldShapes) {
  each_changes_the_picture({"matter: FieldShape(radius: 1.2),",
                            "matter: FieldShape(radius: 1.2), material: Some((shader: Some(\"{}\"))),"},
                           {"shaders/examples/wobbleOrb.vxsl", "shaders/examples/ringTower.vxsl"});
}

TEST_F(StarterShaders, ScreenShaders) {
  each_changes_the_picture({"PostProcess(ao: Off)", "PostProcess(ao: Off, screen_shaders: [(shader: \"{}\")])"},
                           {"shaders/examples/inkOutline.vxsl", "shaders/examples/crtScanlines.vxsl"});
}

TEST_F(StarterShaders, UiElements) {
  each_changes_the_picture(
      {"order: 0,", "order: 0, shader: \"{}\","},
      {"shaders/examples/ui/ui_outline.vxsl", "shaders/examples/ui/ui_gradient.vxsl",
       "shaders/examples/ui/ui_gloss.vxsl", "shaders/examples/ui/ui_glow.vxsl", "shaders/examples/ui/ui_wobble.vxsl",
       "shaders/examples/ui/ui_scanline.vxsl", "shaders/examples/ui/ui_holo.vxsl",
       "shaders/examples/ui/ui_frosted.vxsl", "shaders/examples/ui/ui_grain.vxsl"});
}

}  // namespace starter_shaders_test
