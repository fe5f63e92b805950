// The project's screen shaders on the no-op device: the governing
// PostProcess node's list compiled per file, one pass per enabled entry with
// its own uniform block, errors reported once also for entries switched off.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "render/shaders.hpp"
#include "support/models_harness.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/matter.hpp"

namespace post_shaders_test {
using namespace vexmora_editor;
using namespace vexmora_editor::test_support;
using vexmora_core::ecs::Entity;
using vexmora_core::matter::Matter;
namespace fs = std::filesystem;

// Three uniforms with distinct defaults, so a value found in the block also tells which uniform it
// came from.
constexpr const char* kTinted =
    "shader Tinted {\nstage post\nuniform a: float = 1.0\nuniform b: float = 2.0\nuniform c: float = 3.0\n"
    "output color = sceneColor().rgb * a * b * c\n}\n";
constexpr const char* kPlain = "shader Plain {\nstage post\noutput color = sceneColor().rgb\n}\n";
// The stray semicolon follows two spaces on the second line, which is where the 2:3 in the
// expected error comes from.
constexpr const char* kBroken = "shader Bad {\n  ;\n}\n";

// Reads one four-float vector out of a uniform block by index: vector 1 starts at byte 16 and ends
// before byte 32. Nothing checks the bounds, so assert the block's size first. The copy avoids
// reading floats through a byte pointer.
std::array<float, 4> floats_at(const std::vector<std::uint8_t>& bytes, std::size_t vector) {
  std::array<float, 4> out{};
  std::memcpy(out.data(), bytes.data() + vector * 16, 16);
  return out;
}

TEST(PostShaderBlock, OverridesByExactNameElseDefaults) {
  auto module = vexmora_shader::vxsl_compile_post(kTinted);
  ASSERT_TRUE(module) << module.error();
  // "b" replaces all four components of its vector, while "C" matches no uniform and must leave c
  // at its default of 3.
  const vexmora_core::matter::ShaderParams params{{"b", {9, 8, 7, 6}}, {"C", {5, 5, 5, 5}}};
  const auto block = render::post_shader_block(*module, params);
  // Each scalar uniform takes a whole 16-byte vector, so three make 48 bytes, in the order they
  // are declared.
  ASSERT_EQ(block.size(), 48u);
  EXPECT_EQ(floats_at(block, 0)[0], 1.0f);
  EXPECT_EQ(floats_at(block, 1), (std::array<float, 4>{9, 8, 7, 6}));
  EXPECT_EQ(floats_at(block, 2)[0], 3.0f) << "names match by exact bytes";
  auto plain = vexmora_shader::vxsl_compile_post(kPlain);
  ASSERT_TRUE(plain);
  // A shader without uniforms still gets one 16-byte vector rather than an empty block.
  EXPECT_EQ(render::post_shader_block(*plain, {}).size(), 16u);
}

// An editor on a fresh project folder, with helpers to write shader files and spawn PostProcess
// nodes. The folder is declared first because the editor is built from it.
struct PostEditor {
  fs::path dir;
  std::unique_ptr<app::Editor> e;

  explicit PostEditor(const char* name) : dir(fresh_test_dir(name)), e(models_editor(dir, true)) {}
  // Sets the modification time by hand, so a rewrite with the same text still counts as a change
  // and no test waits for the clock to move. The time is set after the write, which would
  // otherwise overwrite it.
  void write(const std::string& ref, std::string_view text, long long seconds) {
    write_file(dir / ref, text);
    const auto sys = std::chrono::sys_seconds(std::chrono::seconds(seconds));
    fs::last_write_time(dir / ref, std::chrono::file_clock::from_sys(sys));
  }
  // Each call spawns a new entity. The order of calls matters, since the tests expect the first
  // node spawned to govern.
  Entity post_node(std::vector<vexmora_core::matter::ScreenShader> list, bool enabled = true) {
    Matter::PostProcess post;
    post.enabled = enabled;
    post.screen_shaders = std::move(list);
    const Entity n = e->world.entities.spawn();
    e->world.entities.insert(n, Matter{post});
    return n;
  }
  const vexmora_render::PostShaderSet& set() const { return *e->render.post_shaders; }
  std::vector<std::string> console() const {
    std::vector<std::string> out;
    for (const auto& entry : e->app.console.entries()) out.push_back(entry.text);
    return out;
  }
};

vexmora_core::matter::ScreenShader screen(const char* path, bool enabled = true,
                                          vexmora_core::matter::ShaderParams params = {}) {
  return {path, enabled, std::move(params)};
}

TEST(CompilePostShaders, OneCompilePerFileAndAPassPerEnabledEntry) {
  PostEditor s("post_shaders_passes_");
  s.write("shaders/tinted.vxsl", kTinted, 1000);
  s.write("shaders/plain.vxsl", kPlain, 1000);
  // The tinted file is listed twice with different parameters: one compile has to serve two
  // passes, and their values must not mix.
  s.post_node({screen("shaders/tinted.vxsl"), screen("shaders/plain.vxsl", false),
               screen("shaders/tinted.vxsl", true, {{"a", {4, 0, 0, 0}}})});
  render::compile_post_shaders(*s.e);
  // The second run finds nothing changed and must add no console lines.
  render::compile_post_shaders(*s.e);
  // The lines come in path order, not list order: plain precedes tinted although the node lists
  // tinted first.
  EXPECT_EQ(s.console(), (std::vector<std::string>{"◈ compiled shaders/plain.vxsl (screen)",
                                                   "◈ compiled shaders/tinted.vxsl (screen)"}))
      << "every listed file, the switched-off one too, once";
  ASSERT_EQ(s.set().entries.size(), 2u);
  const std::uint32_t tinted = s.e->render.shaders.post.at("shaders/tinted.vxsl").slot;
  EXPECT_EQ(s.set().entries[0].slot, tinted);
  EXPECT_EQ(s.set().entries[1].slot, tinted);
  EXPECT_NE(s.set().entries[0].buffer, s.set().entries[1].buffer) << "each pass has its own block";
  // Pipelines are counted per compiled file and entries per enabled pass. Plain is switched off,
  // so it has a pipeline but no entry.
  EXPECT_EQ(s.set().pipelines.size(), 2u);

  // A changed file is built again into the slot it had.
  s.write("shaders/tinted.vxsl", kTinted, 2000);
  // The text is the same but the file time went from 1000 to 2000, which is enough to build it
  // again. The pipeline count staying at 2 shows the old one was replaced, not added to.
  render::compile_post_shaders(*s.e);
  EXPECT_EQ(s.e->render.shaders.post.at("shaders/tinted.vxsl").slot, tinted);
  EXPECT_EQ(s.set().pipelines.size(), 2u);

  // A new project starts with none.
  render::reset_project_shaders(*s.e);
  EXPECT_TRUE(s.set().pipelines.empty());
  EXPECT_TRUE(s.set().entries.empty());
  EXPECT_TRUE(s.e->render.shaders.post.empty());
}

TEST(CompilePostShaders, TheGoverningNodeDecides) {
  struct Case {
    const char* name;
    bool first_disabled_component;
    bool first_enabled;
    std::size_t passes;
  };
  // The first node lists one pass and the second lists two, so the count alone tells which node
  // governed: 1 for the first, 2 for the second, 0 when the governing node is switched off.
  const Case cases[] = {
      {"the first node counts", false, true, 1},
      {"a first node carrying Disabled is passed over", true, true, 2},
      {"the governing node switched off clears the passes", false, false, 0},
  };
  for (const Case& c : cases) {
    PostEditor s("post_shaders_governing_");
    s.write("shaders/plain.vxsl", kPlain, 1000);
    s.write("shaders/other.vxsl", kPlain, 1000);
    const Entity first = s.post_node({screen("shaders/plain.vxsl")});
    s.post_node({screen("shaders/plain.vxsl"), screen("shaders/plain.vxsl")});
    render::compile_post_shaders(*s.e);
    // Passes exist before the node is changed, so the last case proves that they are cleared and
    // not merely never made.
    ASSERT_EQ(s.set().entries.size(), 1u) << c.name;
    // The two ways of turning a node off differ. The Disabled component hands control to the next
    // node, while the enabled flag leaves the first node governing with no passes.
    if (c.first_disabled_component) s.e->world.entities.insert(first, vexmora_core::matter::Disabled{});
    if (!c.first_enabled)
      s.e->world.entities.get_mut<Matter>(first.index)->as<Matter::PostProcess>()->enabled = false;
    render::compile_post_shaders(*s.e);
    EXPECT_EQ(s.set().entries.size(), c.passes) << c.name;
  }
}

TEST(CompilePostShaders, ABrokenFileIsReportedOnceEvenWhenItsEntryIsOff) {
  PostEditor s("post_shaders_broken_");
  s.write("shaders/plain.vxsl", kPlain, 1000);
  s.write("shaders/bad.vxsl", kBroken, 1000);
  s.post_node({screen("shaders/plain.vxsl"), screen("shaders/bad.vxsl", false)});
  // Three runs over unchanged files: a failure has to be remembered, or the error would be printed
  // every frame.
  for (int frame = 0; frame < 3; ++frame) render::compile_post_shaders(*s.e);
  EXPECT_EQ(s.console(), (std::vector<std::string>{"◈ shaders/bad.vxsl: 2:3: unexpected character `;`",
                                                   "◈ compiled shaders/plain.vxsl (screen)"}));
  EXPECT_EQ(s.set().entries.size(), 1u);

  // Switched on, it still has no module: the others run.
  s.e->world.entities.get_mut<Matter>(0)->as<Matter::PostProcess>()->screen_shaders[1].enabled = true;
  // Enabling the entry changes neither the file nor its failed result, so it is skipped and the
  // count stays at 1.
  render::compile_post_shaders(*s.e);
  EXPECT_EQ(s.set().entries.size(), 1u);
}

// Each of a file's check errors is a console line of its own, named by its
// file, so none reads as a stray line without a source; the same failure is
// still told only once.
TEST(CompilePostShaders, EachCheckErrorIsALineOfItsOwn) {
  PostEditor s("post_shaders_several_");
  s.write("shaders/bad.vxsl",
          "shader Bad {\nstage post\nlet a = nosuchop(1.0)\nlet b = vec3(1.0).q\noutput color = vec3(1.0, 2.0)\n}\n",
          1000);
  s.post_node({screen("shaders/bad.vxsl")});
  for (int frame = 0; frame < 2; ++frame) render::compile_post_shaders(*s.e);
  // Checking goes on after the first error, and the lines follow source order. Each column is
  // where the expression starts: 4:9 points at vec3, not at the bad component after it.
  EXPECT_EQ(s.console(), (std::vector<std::string>{"◈ shaders/bad.vxsl: 3:9: unknown op `nosuchop`",
                                                   "◈ shaders/bad.vxsl: 4:9: bad swizzle component `q`",
                                                   "◈ shaders/bad.vxsl: 5:16: vec3(…) needs 3 components, got 2"}));
}

}  // namespace post_shaders_test
