// Textures by name on the no-op device: sizes fitted to the device, the
// cache by name and settings, and registered names that never touch disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/models_harness.hpp"
#include "support/temp_files.hpp"
#include "vexmora_assets/image_encode.hpp"

using namespace vexmora_editor;
using namespace vexmora_editor::test_support;
namespace fs = std::filesystem;

namespace {
void write_png(const fs::path& p, std::uint32_t w, std::uint32_t h) {
  const std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 120);
  const auto bytes = vexmora_assets::encode_png(px, w, h).value();
  write_file(p, std::string(bytes.begin(), bytes.end()));
}
}  // namespace

TEST(Textures, LargeImagesAreFittedToTheDevice) {
  const fs::path dir = fresh_test_dir("textures_");
  write_png(dir / "textures" / "wide.png", 128, 32);
  write_png(dir / "textures" / "line.png", 300, 1);
  write_png(dir / "textures" / "small.png", 8, 8);
  write_file(dir / "rt:cam", "not a texture");
  std::ostringstream out, err;
  ASSERT_EQ(run_models_harness({"--max-texture", "64", dir.string(), "tex:textures/wide.png", "tex:textures/line.png",
                                "tex:textures/small.png", "tex:textures/nope.png", "tex:rt:cam", "tex:img:pic"},
                               out, err),
            0)
      << err.str();
  EXPECT_EQ(out.str(),
            "tex textures/wide.png 0 64x16\n"
            "tex textures/line.png 1 64x1\n"
            "tex textures/small.png 2 8x8\n"
            "tex textures/nope.png none\n"
            "tex rt:cam none\n"
            "tex img:pic none\n");

  const auto fit = project::fit_texture_size;
  EXPECT_EQ(fit(16384, 4096, 8192), (std::pair<std::uint32_t, std::uint32_t>{8192, 2048}));
  EXPECT_EQ(fit(20000, 1, 8192), (std::pair<std::uint32_t, std::uint32_t>{8192, 1}));
  EXPECT_EQ(fit(100, 100, 100), (std::pair<std::uint32_t, std::uint32_t>{100, 100}));
}

TEST(Textures, CachedByNameUntilTheSettingsChange) {
  const fs::path dir = fresh_test_dir("textures_cache_");
  write_png(dir / "textures" / "a.png", 4, 4);
  auto e = models_editor(dir, false);
  const auto first = project::load_texture(*e, "textures/a.png");
  ASSERT_TRUE(first);
  EXPECT_EQ(project::load_texture(*e, "textures/a.png"), first);
  vexmora_scene::TexSetting smooth;
  smooth.filter = vexmora_render::FilterMode::Smooth;
  e->project.texture_settings["textures/a.png"] = smooth;
  const auto second = project::load_texture(*e, "textures/a.png");
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(e->window.raster->textures[*second].filter, vexmora_render::FilterMode::Smooth);
  EXPECT_EQ(project::load_texture(*e, "textures/a.png"), second);
  // With no settings left, the name cached with its smooth settings is not a
  // hit: it is made again with the default ones.
  e->project.texture_settings.clear();
  const auto third = project::load_texture(*e, "textures/a.png");
  ASSERT_TRUE(third);
  EXPECT_NE(third, second);
  EXPECT_EQ(e->window.raster->textures[*third].filter, vexmora_scene::TexSetting{}.filter);
  EXPECT_EQ(project::load_texture(*e, "textures/a.png"), third);

  project::register_texture_name(e->project.textures, "rt:cam", *first);
  EXPECT_EQ(project::load_texture(*e, "rt:cam"), first);

  // Without raster tables (a host that draws nothing) no texture is made.
  e->window.raster.reset();
  EXPECT_FALSE(project::load_texture(*e, "textures/b.png"));
}

// A texture file that is there but does not decode is named once, on
// standard error and in the Console; a missing one stays silent (it may be a
// name still to be made), and neither is cached as a texture.
TEST(Textures, ADamagedFileIsReportedOnceByName) {
  const fs::path dir = fresh_test_dir("textures_damaged_");
  write_png(dir / "textures" / "cut.png", 64, 64);
  const std::string whole = [&] {
    std::ifstream in(dir / "textures" / "cut.png", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  write_file(dir / "textures" / "cut.png", whole.substr(0, whole.size() - 30));
  auto e = models_editor(dir, false);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(project::load_texture(*e, "textures/cut.png"));
  EXPECT_FALSE(project::load_texture(*e, "textures/cut.png"));
  EXPECT_FALSE(project::load_texture(*e, "textures/missing.png"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  if (e->app.console.echo) {
    EXPECT_NE(err.find("could not read texture textures/cut.png: "), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  std::size_t named = 0;
  for (const auto& entry : e->app.console.entries())
    if (entry.text.starts_with("could not read texture textures/cut.png: ")) ++named;
  EXPECT_EQ(named, 1u);
}
