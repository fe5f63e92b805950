// The project's shaders on the no-op device: fragment shaders compiled once
// per file time and bound per wearing node, errors logged once while the last
// good pipeline keeps drawing, and Field Shape code generated, checked and
// installed only when the shape set changes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <filesystem>

#include "render/shaders.hpp"
#include "support/models_harness.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/material.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/raymarch.hpp"

namespace project_shaders_test {
using namespace vexmora_editor;
using namespace vexmora_editor::test_support;
using vexmora_core::ecs::Entity;
using vexmora_core::material::Material;
using vexmora_core::material::ObjectMaterials;
using vexmora_core::matter::Matter;
namespace fs = std::filesystem;

constexpr const char* kFlat = "shader Flat {\nstage fragment\nuniform tint: color = #00ff00\noutput color = tint\n}\n";
constexpr const char* kBall =
    "shader Ball {\nstage sdf\nuniform size: float = 1.0\noutput sdf = sphere(worldPos, size)\n"
    "output color = vec3(1, 0, 0)\n}\n";

// Gives the tests an editor over a fresh folder, with raster and raymarch objects for
// compile_shaders and compile_sdf_shapes to install code in. File times are set by hand because a
// shader is read again when its time changes, and two quick writes could carry the same time.
struct ShaderEditor {
  // Declared before e, whose initializer uses it: members are set up in the order of declaration.
  fs::path dir;
  std::unique_ptr<app::Editor> e;

  explicit ShaderEditor(const char* name) : dir(fresh_test_dir(name)), e(models_editor(dir, true)) {
    e->window.raster = vexmora_render::create_raster_pipelines(*e->window.gpu);
    e->window.raymarch = vexmora_render::create_raymarcher(*e->window.gpu);
  }
  // Writes a file and sets its time to `seconds` after 1970.
  void write(const std::string& ref, std::string_view text, long long seconds) {
    // In this order, since writing the file sets its time to now.
    write_file(dir / ref, text);
    touch(ref, seconds);
  }
  void touch(const std::string& ref, long long seconds) {
    // The epoch of file_clock differs between standard libraries, so the time is built on the
    // system clock and converted.
    const auto sys = std::chrono::sys_seconds(std::chrono::seconds(seconds));
    fs::last_write_time(dir / ref, std::chrono::file_clock::from_sys(sys));
  }
  // Spawns an entity with both a Matter and a Material. An empty shader gives a material that
  // wears none, which isn't the same as having no Material at all.
  Entity node(Matter matter, std::optional<std::string> shader) {
    const auto entity = e->world.entities.spawn();
    e->world.entities.insert(entity, std::move(matter));
    Material m;
    m.shader = std::move(shader);
    e->world.entities.insert(entity, m);
    return entity;
  }
  Entity cube(std::optional<std::string> shader) { return node(Matter{Matter::Primitive{}}, std::move(shader)); }
  Entity shape(std::optional<std::string> shader) { return node(Matter{Matter::FieldShape{}}, std::move(shader)); }
  // Dereferenced without a check, so n must have a Material, as the entities made by node do.
  Material& material(Entity n) { return *e->world.entities.get_mut<Material>(n.index); }
  render::ProjectShaders& shaders() { return e->render.shaders; }
  vexmora_render::Raster& raster() { return *e->window.raster; }
  vexmora_render::Raymarcher& raymarch() { return *e->window.raymarch; }
  // at() throws for an entity that has no binding, so tests of absence ask contains instead. The
  // result refers into the map and may change with the next compile; copy it to compare before and
  // after.
  const render::MaterialShaderBinding& binding(Entity n) { return shaders().node_bindings.at(n.to_bits()); }
  std::vector<std::pair<std::string, std::uint32_t>> console() const {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& entry : e->app.console.entries()) out.emplace_back(entry.text, entry.count);
    return out;
  }
};
using Log = std::vector<std::pair<std::string, std::uint32_t>>;

TEST(ShaderLookups, ParametersAndTilingByExactName) {
  const std::map<std::string, std::array<float, 4>> params{{"tint", {1, 2, 3, 4}}};
  EXPECT_EQ(render::slot_parameter(params, "tint"), (std::array<float, 4>{1, 2, 3, 4}));
  EXPECT_FALSE(render::slot_parameter(params, "Tint"));

  using vexmora_core::material::TriplanarTiling;
  using vexmora_core::material::UvTiling;
  const std::map<std::string, vexmora_core::material::Tiling> tiling{
      {"uv", UvTiling{{2, 3}, {0.5f, 0.25f}, 90.0f}}, {"tri", TriplanarTiling{4.0f, 8.0f}}};
  const auto uv = render::slot_tiling(tiling, "uv");
  ASSERT_TRUE(uv);
  // The first four values pass straight through. The fifth tells the kinds apart, 1 for UV and 2
  // for triplanar, and the sixth is the angle in radians: 90 degrees is 1.5707964. The triplanar
  // numbers go to the last two places, which a UV tiling leaves at 0.
  EXPECT_EQ(*uv, (std::array<float, 8>{2, 3, 0.5f, 0.25f, 1.0f, 1.5707964f, 0, 0}));
  EXPECT_EQ(render::slot_tiling(tiling, "tri"), (std::array<float, 8>{0, 0, 0, 0, 2.0f, 0, 4.0f, 8.0f}));
  EXPECT_FALSE(render::slot_tiling(tiling, "UV"));
}

TEST(ShaderLookups, CheckFailuresPointBackAtTheShaderText) {
  const std::string source = "shader Ä {\n  é = x\n}\n";  // two-byte characters count once
  const std::vector<vexmora_shader::LineMapEntry> map{{3, {12, 20}}, {6, {16, 20}}};
  struct Row {
    std::optional<std::uint32_t> line;
    const char* want;
  };
  const Row rows[] = {
      {std::nullopt, "bad"},  // no line at all
      {2, "bad"},             // before the first entry
      {3, "2:1: bad"},
      {5, "2:1: bad"},
      {9, "2:4: bad"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(render::shader_check_failure_text(source, map, {"bad", row.line}), row.want) << row.line.value_or(99);
  EXPECT_EQ(render::shader_check_failure_text(source, {}, {"bad", 4u}), "bad");
}

TEST(ShaderLookups, ErrorsAreReportedOncePerText) {
  ShaderEditor s("shaders_report_");
  render::FragmentShaderCache cache;
  // The right side of an assignment runs first, so the function sees the cache as the previous
  // call left it, and its result is then kept for the next comparison.
  auto report = [&](const char* text) {
    cache["a.vxsl"].error = render::report_shader_error(s.e->app.console, cache, "a.vxsl", text);
  };
  report("1:1: bad");
  report("1:1: bad");
  report("1:1: bad");
  report("2:1: worse");
  EXPECT_EQ(s.console(), (Log{{"◈ a.vxsl: 1:1: bad", 1}, {"◈ a.vxsl: 2:1: worse", 1}}));
}

TEST(ShaderLookups, InstanceTexturesTakeTheMaterialsSlotElseTheDefault) {
  render::FragmentShaderCache cache;
  // Makes an entry without a module, so the check after it is about an unset module, not about a
  // missing key.
  auto& entry = cache["m.vxsl"];
  EXPECT_FALSE(render::shader_module_instance(cache, "m.vxsl", Material{})) << "never compiled";
  entry.slot = 7;
  entry.module.emplace();
  entry.module->texture_slots = {"albedo", "mask", "detail"};
  // One default fewer than there are slots. The textures follow this list and come to two, while
  // the tiling blocks follow the slot list and come to three.
  entry.module->texture_defaults = {"textures/a.png", std::nullopt};
  Material m;
  // Names are matched exactly: Albedo doesn't match albedo, so that slot keeps its default, while
  // mask gets the material's texture in place of no default.
  m.shader_textures = {{"Albedo", "textures/wrong-case.png"}, {"mask", "textures/m.png"}};
  const auto instance = render::shader_module_instance(cache, "m.vxsl", m);
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->slot, 7u);
  EXPECT_EQ(instance->textures, (std::vector<std::optional<std::string>>{"textures/a.png", "textures/m.png"}));
  EXPECT_EQ(instance->block.size(), 3u * 32u) << "a tiling block per slot";
}

TEST(ShaderLookups, CollectorsSkipShapesWithoutShadersAndExcludeByGeneration) {
  ShaderEditor s("shaders_collect_");
  // Three kinds of Field Shape: without a Material, with one that names no shader, and with one
  // that does. The last is the one to be found.
  const Entity bare = s.e->world.entities.spawn();
  s.e->world.entities.insert(bare, Matter{Matter::FieldShape{}});
  s.shape(std::nullopt);
  const Entity ball = s.shape("shaders/ball.vxsl");
  std::vector<Entity> found;
  render::sdf_shape_material_lookup(s.e->world.entities, [&](Entity e, const std::string&) { found.push_back(e); });
  EXPECT_EQ(found, std::vector<Entity>{ball});

  const Entity cube = s.cube("shaders/flat.vxsl");
  ObjectMaterials parts;
  parts.parts["b"].shader = "shaders/flat.vxsl";
  parts.parts["a"].shader = "shaders/flat.vxsl";
  parts.parts["c"] = Material{};
  s.e->world.entities.insert(cube, parts);
  // Same index as cube under another generation. A list matched by index alone would leave the
  // cube out.
  const Entity stale{cube.index, cube.generation + 1};
  std::vector<Entity> nodes;
  render::shader_entry_collect(s.e->world.entities, std::vector<Entity>{stale, ball},
                               [&](Entity e, const Material&) { nodes.push_back(e); });
  EXPECT_EQ(nodes, std::vector<Entity>{cube}) << "another generation is another entity";
  std::vector<std::string> names;
  render::shader_btree_collect(s.e->world.entities, {},
                               [&](const std::string& part, Entity, const Material&) { names.push_back(part); });
  // Inserted as b, a, c: the parts come in name order, and c is passed over as it names no shader.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  names.clear();
  render::shader_btree_collect(s.e->world.entities, std::vector<Entity>{cube},
                               [&](const std::string& part, Entity, const Material&) { names.push_back(part); });
  EXPECT_TRUE(names.empty());
}

TEST(CompileShaders, OneCompilePerFileAndABindingPerWearer) {
  ShaderEditor s("shaders_two_");
  s.write("shaders/flat.vxsl", kFlat, 1000);
  const Entity a = s.cube("shaders/flat.vxsl");
  const Entity b = s.cube("shaders/flat.vxsl");
  s.material(b).shader_params["tint"] = {0, 0, 1, 1};
  const Entity shape = s.shape("shaders/flat.vxsl");  // a Field Shape is not a mesh
  ObjectMaterials parts;
  parts.parts["wheel"].shader = "shaders/flat.vxsl";
  s.e->world.entities.insert(a, parts);
  render::compile_shaders(*s.e);
  // The second run finds the same file time and the same materials, so it must add neither a log
  // line nor a slot.
  render::compile_shaders(*s.e);
  EXPECT_EQ(s.console(), (Log{{"◈ compiled shaders/flat.vxsl", 1}}));
  EXPECT_EQ(s.raster().vxsl_materials.size(), 1u);
  EXPECT_EQ(s.shaders().node_bindings.size(), 2u);
  EXPECT_FALSE(s.shaders().node_bindings.contains(shape.to_bits()));
  EXPECT_EQ(s.binding(a).shader_slot, s.binding(b).shader_slot);
  // Wearers share the pipeline and have a binding apiece, so a change of one material's values
  // doesn't touch the other.
  EXPECT_NE(s.binding(a).binding_slot, s.binding(b).binding_slot);
  EXPECT_EQ(s.shaders().part_bindings.size(), 1u);
  EXPECT_TRUE(s.shaders().part_bindings.contains({a.to_bits(), "wheel"}));
  // The uniform blocks: the default green, and the material's own blue.
  auto lane = [&](Entity n, int i) {
    float v;
    std::memcpy(&v, s.binding(n).block.data() + 4 * i, 4);
    return v;
  };
  EXPECT_EQ(lane(a, 1), 1.0f);
  EXPECT_EQ(lane(b, 2), 1.0f);
  EXPECT_EQ(lane(b, 1), 0.0f);
}

// The host's base-texture read takes the tiling with the uv; a material
// that reads its own texture compiles against the real raster text.
TEST(CompileShaders, AMaterialReadsItsOwnBaseTexture) {
  ShaderEditor s("shaders_base_texture_");
  s.write("shaders/tex.vxsl", "shader Tex {\nstage fragment\noutput color = baseTexture().rgb * instanceColor.rgb\n}\n",
          1000);
  s.cube("shaders/tex.vxsl");
  render::compile_shaders(*s.e);
  // A base-texture call that didn't fit the raster text would be logged as an error instead of
  // this line.
  EXPECT_EQ(s.console(), (Log{{"◈ compiled shaders/tex.vxsl", 1}}));
  EXPECT_EQ(s.raster().vxsl_materials.size(), 1u);
}

TEST(CompileShaders, AnErrorKeepsTheLastGoodPipelineAndTheFixReplacesItInItsSlot) {
  ShaderEditor s("shaders_edit_");
  s.write("shaders/flat.vxsl", kFlat, 1000);
  const Entity a = s.cube("shaders/flat.vxsl");
  const Entity b = s.cube("shaders/flat.vxsl");
  render::compile_shaders(*s.e);
  const auto before = std::pair{s.binding(a), s.binding(b)};
  const vx_gpu::RenderPipeline good = s.raster().vxsl_materials[0].pipeline;

  s.write("shaders/flat.vxsl", "shader Bad {\n  ;\n}\n", 2000);
  render::compile_shaders(*s.e);
  render::compile_shaders(*s.e);
  // The new time makes the file be read again; the error text is the same, so it isn't logged a
  // second time.
  s.touch("shaders/flat.vxsl", 3000);  // saved again, the same mistake
  render::compile_shaders(*s.e);
  EXPECT_EQ(s.console(), (Log{{"◈ compiled shaders/flat.vxsl", 1},
                              {"◈ shaders/flat.vxsl: 2:3: unexpected character `;`", 1}}));
  EXPECT_EQ(s.raster().vxsl_materials[0].pipeline.impl, good.impl);
  EXPECT_EQ(s.binding(a).binding_slot, before.first.binding_slot);
  EXPECT_EQ(s.binding(b).binding_slot, before.second.binding_slot);

  // The text is that of the first version, yet a new pipeline follows: the file time decides, not
  // the content.
  s.write("shaders/flat.vxsl", kFlat, 4000);
  render::compile_shaders(*s.e);
  // The console has this text already, but with the error in between it becomes a new entry and
  // doesn't raise the old count.
  EXPECT_EQ(s.console().back(), (std::pair<std::string, std::uint32_t>{"◈ compiled shaders/flat.vxsl", 1}));
  ASSERT_EQ(s.raster().vxsl_materials.size(), 1u) << "replaced in its slot";
  EXPECT_NE(s.raster().vxsl_materials[0].pipeline.impl, good.impl);
  // The bindings were made again, in the binding slots they gave back.
  const std::set<std::uint32_t> slots{s.binding(a).binding_slot, s.binding(b).binding_slot};
  // Compared as sets, since the test doesn't settle which of the two gets which slot back.
  EXPECT_EQ(slots, (std::set<std::uint32_t>{before.first.binding_slot, before.second.binding_slot}));
  EXPECT_EQ(s.raster().vxsl_instances.size(), 2u);

  fs::remove(s.dir / "shaders/flat.vxsl");
  render::compile_shaders(*s.e);
  ASSERT_EQ(s.console().size(), 4u);
  EXPECT_TRUE(s.console().back().first.starts_with("◈ shaders/flat.vxsl: can't read shader (")) << s.console().back().first;
  EXPECT_TRUE(s.shaders().node_bindings.contains(a.to_bits())) << "the last good module keeps drawing";
}

TEST(CompileShaders, UniformChangesRewriteTheBufferAndFreedSlotsAreReusedFirst) {
  ShaderEditor s("shaders_values_");
  s.write("shaders/flat.vxsl", kFlat, 1000);
  const Entity a = s.cube("shaders/flat.vxsl");
  const Entity b = s.cube("shaders/flat.vxsl");
  render::compile_shaders(*s.e);
  const auto made = s.binding(a);
  const vx_gpu::BindGroup group = s.raster().vxsl_instances[made.binding_slot].group;

  s.material(a).shader_params["tint"] = {1, 0, 0, 1};
  render::compile_shaders(*s.e);
  EXPECT_EQ(s.binding(a).binding_slot, made.binding_slot);
  EXPECT_NE(s.binding(a).block, made.block);
  EXPECT_EQ(s.raster().vxsl_instances[made.binding_slot].group.impl, group.impl) << "written, not re-created";

  const std::uint32_t freed = s.binding(b).binding_slot;
  s.material(b).shader.reset();
  render::compile_shaders(*s.e);
  EXPECT_FALSE(s.shaders().node_bindings.contains(b.to_bits()));
  EXPECT_EQ(s.shaders().node_free, std::vector<std::uint32_t>{freed});
  const Entity c = s.cube("shaders/flat.vxsl");
  render::compile_shaders(*s.e);
  EXPECT_EQ(s.binding(c).binding_slot, freed);
  EXPECT_TRUE(s.shaders().node_free.empty());
  // The new cube took over the freed place: without reuse there would be three.
  EXPECT_EQ(s.raster().vxsl_instances.size(), 2u);
}

TEST(CompileShaders, SdfShadersAndUnloadableTexturesOnMeshes) {
  ShaderEditor s("shaders_misc_");
  s.write("shaders/ball.vxsl", kBall, 1000);
  s.write("shaders/tex.vxsl",
          "shader Tex {\nstage fragment\ntexture ramp = \"textures/none.png\"\noutput color = sample(ramp, uv)\n}\n",
          1000);
  const Entity ball = s.cube("shaders/ball.vxsl");
  const Entity tex = s.cube("shaders/tex.vxsl");
  render::compile_shaders(*s.e);
  render::compile_shaders(*s.e);
  EXPECT_EQ(s.console(), (Log{{"◈ shaders/ball.vxsl: this is an sdf shader — assign it to a Field Shape, not a mesh "
                               "material",
                               1},
                              {"◈ compiled shaders/tex.vxsl", 1}}));
  EXPECT_FALSE(s.shaders().node_bindings.contains(ball.to_bits()));
  // The missing picture stops neither the compile nor the binding: the slot is there, without a
  // texture index.
  EXPECT_EQ(s.binding(tex).textures, (std::vector<std::optional<std::uint32_t>>{std::nullopt}));
}

TEST(FieldShapes, SplicedOnceAndRebuiltOnlyWhenTheShapeSetChanges) {
  ShaderEditor s("shapes_splice_");
  s.write("shaders/ball.vxsl", kBall, 1000);
  const Entity first = s.shape("shaders/ball.vxsl");
  render::compile_sdf_shapes(*s.e);
  EXPECT_EQ(s.console(), (Log{{"◈ field: 1 shape spliced into the scene field", 1}}));
  using Slots = std::vector<std::pair<Entity, std::uint32_t>>;
  EXPECT_EQ(s.shaders().field_shape_slots, (Slots{{first, 0}}));
  ASSERT_TRUE(s.raster().custom_field);
  ASSERT_TRUE(s.raymarch().custom_shapes);

  const Entity second = s.shape("shaders/ball.vxsl");
  render::compile_sdf_shapes(*s.e);
  EXPECT_EQ(s.console().back().first, "◈ field: 2 shapes spliced into the scene field");
  EXPECT_EQ(s.shaders().field_shapes.at("shaders/ball.vxsl").revision, 1u) << "one compile for both";
  EXPECT_EQ(s.shaders().field_shape_slots, (Slots{{first, 0}, {second, 1}}));
  // Refers into custom_field, which the last part of the test clears, so it mustn't be used after
  // that.
  const std::string& field = s.raster().custom_field->code;
  // A function is made per shape, not per file, and numbered by its slot: the second ball is shape
  // 1 although both come from one compile.
  EXPECT_NE(field.find("fn vxsl_shape1_d("), std::string::npos);
  EXPECT_NE(field.find("    d = min(d, vxsl_shape1_d(p));\n"), std::string::npos);

  // Moving a shape changes nothing here.
  const auto module = s.raster().module;
  vexmora_core::ecs::Transform moved;
  moved.position = {3.0, 1.0, -2.0};
  // The position isn't part of the generated code, so a shape can move without a rebuild.
  s.e->world.entities.insert(first, moved);
  render::compile_sdf_shapes(*s.e);
  EXPECT_EQ(s.raster().module.impl, module.impl);
  EXPECT_EQ(s.console().size(), 2u);

  s.e->world.entities.despawn(first);
  s.e->world.entities.despawn(second);
  render::compile_sdf_shapes(*s.e);
  EXPECT_TRUE(s.shaders().field_shape_slots.empty());
  EXPECT_FALSE(s.raster().custom_field);
  EXPECT_FALSE(s.raymarch().custom_shapes);
}

TEST(FieldShapes, FiveShapesWarnOncePerChangeAndABrokenFileTakesNoSlot) {
  ShaderEditor s("shapes_five_");
  s.write("shaders/ball.vxsl", kBall, 1000);
  s.write("shaders/bad.vxsl", "shader Bad {\n  ;\n}\n", 1000);
  // Spawned before the balls, so it is among the four shapes that are kept. It counts towards the
  // limit but takes no slot: of five shapes the last ball is cut, the broken one falls out, and
  // the three balls left get slots 0, 1 and 2.
  const Entity broken = s.shape("shaders/bad.vxsl");
  std::vector<Entity> balls;
  for (int i = 0; i < 4; ++i) balls.push_back(s.shape("shaders/ball.vxsl"));
  render::compile_sdf_shapes(*s.e);
  render::compile_sdf_shapes(*s.e);
  EXPECT_EQ(s.console(), (Log{{"◈ shaders/bad.vxsl: 2:3: unexpected character `;`", 1},
                              {"scene has more than 4 Field Shapes — extras don't render", 1},
                              {"◈ field: 3 shapes spliced into the scene field", 1}}));
  using Slots = std::vector<std::pair<Entity, std::uint32_t>>;
  EXPECT_EQ(s.shaders().field_shape_slots, (Slots{{balls[0], 0}, {balls[1], 1}, {balls[2], 2}}))
      << "numbered without a gap; the highest entity index is left out";
  (void)broken;
}

TEST(FieldShapes, ARejectedModuleKeepsTheInstalledCode) {
  ShaderEditor s("shapes_reject_");
  s.write("shaders/ball.vxsl", kBall, 1000);
  const Entity ball = s.shape("shaders/ball.vxsl");
  render::compile_sdf_shapes(*s.e);
  const std::string installed = s.raster().custom_field->code;
  // The undeclared name nope makes the check of the generated module fail before the raster code
  // is replaced, so the code from the good compile must survive.
  render::install_field_shape_code(*s.e, "fn custom_d(p: vec3<f32>) -> f32 { return nope; }\n",
                                   render::field_shape_color_dispatch(0), {{ball, 0}});
  ASSERT_EQ(s.console().size(), 2u);
  EXPECT_TRUE(s.console()[1].first.starts_with("◈ field shapes: generated raymarch module rejected: "))
      << s.console()[1].first;
  EXPECT_EQ(s.raster().custom_field->code, installed);

  // Opening a project forgets it all and puts both renderers on their stubs.
  render::reset_project_shaders(*s.e);
  EXPECT_FALSE(s.raster().custom_field);
  EXPECT_FALSE(s.raymarch().custom_shapes);
  EXPECT_TRUE(s.shaders().field_shapes.empty());
  EXPECT_TRUE(s.shaders().field_shape_slots.empty());
}

TEST(FieldShapes, DispatchPicksTheNearestShapeLowerSlotOnATie) {
  // The comparison is strict, so an equal distance doesn't displace the earlier shape: with d0 =
  // d1 = 2, m.d becomes 2 and 2 < 2 fails, leaving shape 0. Both functions compare in the same
  // order, so colour and index agree on a tie. When no distance is under 1e9, nearest_shape still
  // returns 0.
  EXPECT_EQ(render::field_shape_color_dispatch(2),
            "fn custom_col(p: vec3<f32>) -> Matter {\n"
            "    var m = Matter(1e9, vec3<f32>(0.0));\n"
            "    let d0 = vxsl_shape0_d(p);\n"
            "    if (d0 < m.d) { m = Matter(d0, vxsl_shape0_col(p)); }\n"
            "    let d1 = vxsl_shape1_d(p);\n"
            "    if (d1 < m.d) { m = Matter(d1, vxsl_shape1_col(p)); }\n"
            "    return m;\n}\n"
            "fn nearest_shape(p: vec3<f32>) -> i32 {\n"
            "    var bi = 0;\n    var bd = 1e9;\n"
            "    let s0 = vxsl_shape0_d(p);\n"
            "    if (s0 < bd) { bd = s0; bi = 0; }\n"
            "    let s1 = vxsl_shape1_d(p);\n"
            "    if (s1 < bd) { bd = s1; bi = 1; }\n"
            "    return bi;\n}\n");
}

}  // namespace project_shaders_test
