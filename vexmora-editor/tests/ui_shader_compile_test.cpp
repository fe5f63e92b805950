// Ui-stage shaders that elements name, on the no-op device: one compile per
// file time shared by its wearers, one uniform block per element, a
// failure logged once, blocks rewritten in place and pruned slots reused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "render/shaders.hpp"
#include "support/models_harness.hpp"
#include "support/temp_files.hpp"
#include "ui/ui_frame.hpp"
#include "ui/ui_shaders.hpp"
#include "vexmora_render/ui.hpp"
#include "vexmora_scene/ui_spec.hpp"

namespace ui_shader_compile_test {
namespace fs = std::filesystem;
namespace ts = vexmora_editor::test_support;
using vexmora_core::ecs::Entity;

constexpr const char* kFlat =
    "shader Flat {\nstage ui\nuniform tint: color = #00ff00\noutput color = tint.rgb\n}\n";

struct UiShaderEditor {
  fs::path dir = ts::fresh_test_dir("ui_shader_compile");
  std::unique_ptr<vexmora_editor::app::Editor> e = ts::models_editor(dir, true);
  UiShaderEditor() {
    e->app.console.echo = false;
    e->window.ui = vexmora_render::create_ui_pipeline(*e->window.gpu);
  }
  void write(const std::string& ref, std::string_view text, long long seconds) {
    ts::write_file(dir / ref, text);
    const auto sys = std::chrono::sys_seconds(std::chrono::seconds(seconds));
    fs::last_write_time(dir / ref, std::chrono::file_clock::from_sys(sys));
  }
  Entity element(const std::string& shader) {
    const Entity entity = e->world.entities.spawn();
    vexmora_ui::ElementSpec spec;
    spec.shader = shader;
    e->world.entities.insert(entity, spec);
    return entity;
  }
  vexmora_ui::ElementSpec& spec(Entity n) { return *e->world.entities.get_mut<vexmora_ui::ElementSpec>(n.index); }
  vexmora_editor::render::ProjectShaders& shaders() { return e->render.shaders; }
  std::vector<std::string> log() {
    std::vector<std::string> out;
    for (const auto& entry : e->app.console.entries()) out.push_back(entry.text);
    return out;
  }
};

TEST(UiShaderCompile, WearersShareOneCompileAndOwnTheirBlocks) {
  UiShaderEditor t;
  t.write("shaders/flat.vxsl", kFlat, 1000);
  const Entity a = t.element("shaders/flat.vxsl");
  const Entity b = t.element("shaders/flat.vxsl");
  t.spec(b).shader_params["tint"] = {1, 0, 0, 1};
  t.element("");
  vexmora_editor::ui::compile_ui_shaders(*t.e);
  vexmora_editor::ui::compile_ui_shaders(*t.e);
  EXPECT_EQ(t.log(), (std::vector<std::string>{"◈ compiled shaders/flat.vxsl (ui)"}));
  ASSERT_EQ(t.shaders().ui_bindings.size(), 2u);
  EXPECT_EQ(t.e->window.ui->custom_pipelines.size(), 1u);
  EXPECT_EQ(t.e->window.ui->param_blocks.size(), 2u);
  // The draw lookup finds each element's own block.
  const auto slots_a = vexmora_editor::ui::ui_module_slot(t.e->ui, "shaders/flat.vxsl", a.index);
  const auto slots_b = vexmora_editor::ui::ui_module_slot(t.e->ui, "shaders/flat.vxsl", b.index);
  ASSERT_TRUE(slots_a && slots_b);
  EXPECT_NE(slots_a->second, slots_b->second);
  float tint[4];
  std::memcpy(tint, t.shaders().ui_bindings.at(b.index).block.data(), sizeof tint);
  EXPECT_EQ(tint[0], 1.0f);
  EXPECT_EQ(tint[1], 0.0f);

  // A value change rewrites the block in place.
  t.spec(a).shader_params["tint"] = {0, 0, 1, 1};
  vexmora_editor::ui::compile_ui_shaders(*t.e);
  EXPECT_EQ(t.e->window.ui->param_blocks.size(), 2u);
  EXPECT_EQ(t.shaders().ui_bindings.at(a.index).binding_slot, slots_a->second);

  // An element that stops wearing it frees its slot for the next one.
  t.spec(a).shader.clear();
  vexmora_editor::ui::compile_ui_shaders(*t.e);
  EXPECT_FALSE(t.shaders().ui_bindings.contains(a.index));
  const Entity c = t.element("shaders/flat.vxsl");
  vexmora_editor::ui::compile_ui_shaders(*t.e);
  EXPECT_EQ(t.shaders().ui_bindings.at(c.index).binding_slot, slots_a->second);
  EXPECT_EQ(t.e->window.ui->param_blocks.size(), 2u);
}

TEST(UiShaderCompile, AFailureIsLoggedOnceAndTheLastGoodModuleStays) {
  UiShaderEditor t;
  t.write("shaders/bad.vxsl", "shader Bad {\nstage ui\noutput color = nope\n}\n", 1000);
  const Entity bad = t.element("shaders/bad.vxsl");
  vexmora_editor::ui::compile_ui_shaders(*t.e);
  t.write("shaders/bad.vxsl", "shader Bad {\nstage ui\noutput color = nope\n}\n", 2000);
  vexmora_editor::ui::compile_ui_shaders(*t.e);
  auto log = t.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("◈ shaders/bad.vxsl: 3:", 0), 0u) << log[0];
  EXPECT_TRUE(t.shaders().ui_bindings.empty());
  EXPECT_FALSE(vexmora_editor::ui::ui_module_slot(t.e->ui, "shaders/bad.vxsl", bad.index));

  // Fixed, then broken again: the pipeline is replaced in its slot and the
  // element keeps drawing with the last good one.
  t.write("shaders/bad.vxsl", kFlat, 3000);
  vexmora_editor::ui::compile_ui_shaders(*t.e);
  t.write("shaders/bad.vxsl", kFlat, 4000);
  vexmora_editor::ui::compile_ui_shaders(*t.e);
  EXPECT_EQ(t.e->window.ui->custom_pipelines.size(), 1u);
  t.write("shaders/bad.vxsl", "shader Bad {", 5000);
  vexmora_editor::ui::compile_ui_shaders(*t.e);
  log = t.log();
  // (The console folds the repeated compile line into one entry.)
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], "◈ compiled shaders/bad.vxsl (ui)");
  EXPECT_EQ(t.e->app.console.entries()[1].count, 2u);
  EXPECT_EQ(log[2].rfind("◈ shaders/bad.vxsl: ", 0), 0u);
  EXPECT_TRUE(vexmora_editor::ui::ui_module_slot(t.e->ui, "shaders/bad.vxsl", bad.index));
}

}  // namespace ui_shader_compile_test
