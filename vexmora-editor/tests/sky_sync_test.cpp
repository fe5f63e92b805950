// The sky refreshes on the no-op device: which Skybox node's shader and image
// are used, recompiles on a new file time, the built-in sky coming back, the
// last good sky kept through errors, and sky images that fail quietly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "render/scene_sync.hpp"
#include "support/models_harness.hpp"
#include "support/temp_files.hpp"
#include "vexmora_assets/image_encode.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_render/raymarch.hpp"

namespace sky_sync_test {
using namespace vexmora_editor;
using namespace vexmora_editor::test_support;
using vexmora_core::matter::Matter;
namespace fs = std::filesystem;

// A minimal valid sky shader. Its name, Flat, shows up in the console messages checked below, and
// its single uniform, top, in the compiled shader's uniform list.
constexpr const char* kGreen = "shader Flat {\nstage sky\nuniform top: color = #00ff00\noutput color = top.rgb\n}\n";

struct SkyEditor {
  fs::path dir;
  std::unique_ptr<app::Editor> e;

  // dir is declared before e and so is initialised first, which the editor needs because it opens
  // that folder. The raymarcher is created here because the tests read the sky's state from it.
  explicit SkyEditor(const char* name) : dir(fresh_test_dir(name)), e(models_editor(dir, true)) {
    e->window.raymarch = vexmora_render::create_raymarcher(*e->window.gpu);
  }
  vexmora_core::ecs::Entity sky(std::optional<std::string> shader, std::optional<std::string> texture = {}) {
    Matter::Skybox s;
    s.shader = std::move(shader);
    s.texture = std::move(texture);
    const auto entity = e->world.entities.spawn();
    e->world.entities.insert(entity, Matter{s});
    return entity;
  }
  // Sets the file's time to `seconds` after 1970.
  void touch(const std::string& ref, long long seconds) {
    // The file clock's epoch depends on the platform, so the time is built on the system clock and
    // converted. Explicit times also spare the tests from waiting for the file system to register
    // a newer write. The file must already exist, or last_write_time throws.
    const auto sys = std::chrono::sys_seconds(std::chrono::seconds(seconds));
    fs::last_write_time(dir / ref, std::chrono::file_clock::from_sys(sys));
  }
  void refresh() {
    render::refresh_skybox_texture(*e);
    render::refresh_sky_shaders(*e);
  }
  // Pairs each message with its repeat count: a repeated message raises the count of its entry
  // instead of adding another, so the counts tell how often something ran.
  std::vector<std::pair<std::string, std::uint32_t>> console() const {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& entry : e->app.console.entries()) out.emplace_back(entry.text, entry.count);
    return out;
  }
  const vexmora_render::Raymarcher& raymarch() const { return *e->window.raymarch; }
};

TEST(SkySync, ShaderFromTheFirstSkyboxNamingOneRecompiledWhenTouched) {
  SkyEditor s("sky_sync_touch_");
  write_file(s.dir / "shaders" / "green.vxsl", kGreen);
  s.touch("shaders/green.vxsl", 1000);
  // Spawned first and without a shader, so the refresh has to pass over this node to reach the one
  // that names a file.
  s.sky(std::nullopt);
  s.sky("shaders/green.vxsl");
  s.refresh();
  ASSERT_TRUE(s.e->render.sky_shader);
  EXPECT_EQ(s.e->render.sky_shader->reference, "shaders/green.vxsl");
  EXPECT_EQ(s.e->render.sky_shader->modified, 1000u);
  ASSERT_EQ(s.e->render.sky_shader->uniforms.size(), 1u);
  EXPECT_EQ(s.e->render.sky_shader->uniforms[0].name, "top");
  EXPECT_TRUE(s.raymarch().custom_sky);
  s.refresh();  // nothing changed: no second compile
  using Log = std::vector<std::pair<std::string, std::uint32_t>>;
  EXPECT_EQ(s.console(), (Log{{"◈ sky shader `Flat` compiled", 1}}));
  // The text of the file stays the same; the new time alone triggers the second compile.
  s.touch("shaders/green.vxsl", 2000);
  s.refresh();
  EXPECT_EQ(s.console(), (Log{{"◈ sky shader `Flat` compiled", 2}}));
  EXPECT_EQ(s.e->render.sky_shader->modified, 2000u);
}

TEST(SkySync, BrokenShaderKeepsTheLastGoodSkyAndRemovingItRestoresTheBuiltIn) {
  SkyEditor s("sky_sync_broken_");
  write_file(s.dir / "shaders" / "green.vxsl", kGreen);
  s.touch("shaders/green.vxsl", 1000);
  const auto node = s.sky("shaders/green.vxsl");
  s.refresh();
  const auto good = s.raymarch().custom_sky;
  ASSERT_TRUE(good);
  write_file(s.dir / "shaders" / "green.vxsl", "shader Bad {\n  ;\n}\n");
  // Set after the write, since writing stamps the file with the current time.
  s.touch("shaders/green.vxsl", 3000);
  s.refresh();
  s.refresh();
  EXPECT_EQ(s.raymarch().custom_sky, good);
  // The stored time stays that of the last good compile, 1000, while the file says 3000. The two
  // keep differing, so each refresh tries again, and two refreshes give the error a count of 2.
  EXPECT_EQ(s.e->render.sky_shader->modified, 1000u);
  ASSERT_EQ(s.console().size(), 2u);
  EXPECT_EQ(s.console()[1].first, "◈ sky shader shaders/green.vxsl: 2:3: unexpected character `;`");
  EXPECT_EQ(s.console()[1].second, 2u) << "retried every frame";

  s.e->world.entities.despawn(node);
  s.refresh();
  EXPECT_FALSE(s.e->render.sky_shader);
  EXPECT_FALSE(s.raymarch().custom_sky);
  const auto pipeline = s.raymarch().pipeline;
  s.refresh();  // once only: the pipelines stay
  EXPECT_TRUE(s.raymarch().pipeline.built() == pipeline.built());
  EXPECT_EQ(s.console().size(), 2u);
}

TEST(SkySync, SkyImagesLoadOnceAndFailQuietly) {
  SkyEditor s("sky_sync_image_");
  // 8 by 4 pixels at 4 bytes each, 128 bytes in all. The width of 8 tells this image from the
  // 1-pixel fallback below.
  const std::vector<std::uint8_t> px(8 * 4 * 4, 200);
  const auto png = vexmora_assets::encode_png(px, 8, 4).value();
  write_file(s.dir / "textures" / "sky.png", std::string(png.begin(), png.end()));
  const auto node = s.sky(std::nullopt, "textures/sky.png");
  s.refresh();
  EXPECT_EQ(s.e->render.skybox_reference, "textures/sky.png");
  EXPECT_EQ(s.raymarch().skybox.width(), 8u);
  const auto loaded = s.raymarch().skybox;
  s.refresh();
  EXPECT_TRUE(s.raymarch().skybox == loaded) << "the same reference is not reloaded";

  // Changes the reference on the same node, so the refresh must notice a new name rather than a
  // new entity.
  s.e->world.entities.get_mut<Matter>(node.index)->as<Matter::Skybox>()->texture = "textures/none.png";
  s.refresh();
  EXPECT_EQ(s.raymarch().skybox.width(), 1u) << "a missing image gives the white sky";
  const auto white = s.raymarch().skybox;
  s.refresh();
  // Unlike a broken shader, a failed image is remembered by its reference, so the second refresh
  // leaves the white texture in place.
  EXPECT_TRUE(s.raymarch().skybox == white) << "a failed decode is not retried";
  EXPECT_TRUE(s.console().empty());

  s.e->world.entities.despawn(node);
  s.refresh();
  EXPECT_FALSE(s.e->render.skybox_reference);
  // With no Skybox node left, the reference is cleared and the fallback for a failed image is
  // replaced too, so having no sky image and having a bad one are different states.
  EXPECT_FALSE(s.raymarch().skybox == white);
}

}  // namespace sky_sync_test
