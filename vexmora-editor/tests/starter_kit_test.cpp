// The starter scripts and example shaders a project folder receives: which
// files land where and when, their line ends, that every script runs its
// top level on a fresh host with the tunables it documents, and that every
// shader compiles for its stage into a module the GPU layer accepts.
#include <gtest/gtest.h>

extern "C" {
#include <lua.h>
}

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "project/scaffold.hpp"
#include "project/starter_texts.hpp"
#include "render/shaders.hpp"
#include "support/temp_files.hpp"
#include "ui/ui_shaders.hpp"
#include "vexmora_render/post.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/raymarch.hpp"
#include "vexmora_render/ui.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_shader/transpile.hpp"
#include "vx_luau/state.hpp"

namespace starter_kit_test {
namespace fs = std::filesystem;
namespace vs = vexmora_shader;
namespace vr = vexmora_render;
using vexmora_editor::project::scaffold_project;
using vexmora_editor::test_support::fresh_test_dir;
using vexmora_editor::test_support::slurp;
using vexmora_editor::test_support::write_file;

// Two halves share the starter text tables. The first scaffolds temporary projects and compares
// the folders with those tables and with the list here, sometimes scaffolding again after files
// were deleted or put in place by hand. The second works on the texts in memory: scripts are
// loaded into a Luau state, each in an environment of its own, and shaders go through the compiler
// and a check of the finished module. The expected names, tunables and uniforms are written out by
// hand, so adding or renaming a starter file means changing these tables and the counts in the
// tests.
const std::vector<std::string> kScripts = {
    "freelook.lua",  "rotate.lua",     "pulsate.lua",    "float.lua",
    "first_person.lua", "third_person.lua", "third_person_camera.lua", "fighter.lua",
    "rts_camera.lua", "rts_unit.lua",  "rts_commander.lua", "web_login.lua"};

// The files in a folder (not below it), sorted.
std::vector<std::string> files_in(const fs::path& folder) {
  // Names carry their ending but no folder, so lists from different projects can be compared.
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code given, a folder that doesn't exist yields an empty list instead of an
  // exception. The test that deletes the examples folder depends on that.
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  // A directory is walked in no fixed order, so without the sort the comparisons could fail at
  // random.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives the file names of a text table, endings included, in the same sorted order as files_in(),
// so that the two can be compared directly.
std::vector<std::string> stems_of(std::span<const vexmora_editor::project::StarterText> texts, const char* ext) {
  std::vector<std::string> names;
  for (const auto& t : texts) names.push_back(std::string(t.file));
  std::sort(names.begin(), names.end());
  (void)ext;
  return names;
}

// Makes a project that holds nothing but its project file. The default "()" sets no option, so the
// defaults apply; the caller does the scaffolding, after adding any files of its own.
fs::path new_project(const std::string& project_ron = "()") {
  const fs::path root = fresh_test_dir("starter_");
  write_file(root / "project.ron", project_ron);
  return root;
}

// Checks both directions: each LF must follow a CR and each CR must come before an LF. "a\r\nb"
// passes, while "a\n" and "a\r\r\n" fail. A text without any line end passes too, so the caller
// also checks how the text ends.
bool crlf_only(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The test for i == 0 comes first, since there is no character before the first one to look
    // at.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
  }
  return true;
}

TEST(StarterKit, AnEmptyFolderGetsEveryStarterFile) {
  const fs::path root = new_project();
  scaffold_project(root);

  // Sorted in a copy, because the list above is kept in its own order and files_in() returns names
  // sorted.
  std::vector<std::string> scripts = kScripts;
  std::sort(scripts.begin(), scripts.end());
  EXPECT_EQ(files_in(root / "scripts"), scripts);
  for (const std::string& name : kScripts) {
    const std::string text = slurp(root / "scripts" / name);
    EXPECT_TRUE(text.starts_with("--")) << name;
    // Scripts are written with CR LF on every platform; the shaders further down are held to plain
    // LF.
    EXPECT_TRUE(crlf_only(text)) << name << " has a line that does not end in CR LF";
    EXPECT_TRUE(text.ends_with("\r\n")) << name;
  }

  const auto examples = files_in(root / "shaders/examples");
  const auto ui = files_in(root / "shaders/examples/ui");
  // The ui folder lies inside examples, but files_in() doesn't go down into it, so its 9 files are
  // not among these 20.
  EXPECT_EQ(examples.size(), 20u);
  EXPECT_EQ(ui.size(), 9u);
  // Compared with the table too, so that the right number of wrong files would not pass.
  EXPECT_EQ(examples, stems_of(vexmora_editor::project::example_shaders(), "vxsl"));
  EXPECT_EQ(ui, stems_of(vexmora_editor::project::ui_example_shaders(), "vxsl"));
  for (const auto& [folder, names] : {std::pair{root / "shaders/examples", examples}, {root / "shaders/examples/ui", ui}})
    for (const std::string& name : names) {
      const std::string text = slurp(folder / name);
      EXPECT_EQ(text.find('\r'), std::string::npos) << name;
      EXPECT_TRUE(text.starts_with("//")) << name;
    }
  EXPECT_TRUE(fs::is_regular_file(root / ".vexmora/examples_seeded"));
  // The marker is an empty file: its being there is all it says.
  EXPECT_EQ(fs::file_size(root / ".vexmora/examples_seeded"), 0u);
}

TEST(StarterKit, WithExampleScriptsOffOnlyTheFlyCameraIsWritten) {
  const fs::path root = new_project("(example_scripts: false)");
  // Put there before the scaffold, under the name of a starter script, to show that the option
  // neither removes nor replaces a script the user has.
  write_file(root / "scripts/rotate.lua", "-- my own spinner\n");
  scaffold_project(root);
  EXPECT_EQ(files_in(root / "scripts"), (std::vector<std::string>{"freelook.lua", "rotate.lua"}));
  EXPECT_EQ(slurp(root / "scripts/rotate.lua"), "-- my own spinner\n");
  // The shaders are not scripts: they come all the same.
  EXPECT_EQ(files_in(root / "shaders/examples").size(), 20u);
}

// What comes back after the user deleted part of the examples.
TEST(StarterKit, DeletedExamplesComeBackByTheMarkerRule) {
  // A row says what is deleted between two scaffolds and how many files examples/ holds after the
  // second. With drop_examples false, a single shader is deleted instead of the folder.
  struct Case {
    const char* what;
    bool drop_examples;
    bool drop_marker;
    std::size_t examples_after;
  };
  // The marker matters only when the whole folder is gone: with it the examples stay away, without
  // it all 20 return. While the folder exists, a missing file is filled in even though the marker
  // is there.
  const Case cases[] = {
      {"examples deleted, marker kept", true, false, 0},
      {"examples and marker deleted", true, true, 20},
      {"one example deleted", false, false, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new project for each row, so no marker or folder is carried over from the row before.
    const fs::path root = new_project();
    // The first scaffold only sets up the files and the marker; the one after the deletions is
    // what the row is about.
    scaffold_project(root);
    if (c.drop_examples)
      fs::remove_all(root / "shaders/examples");
    else
      fs::remove(root / "shaders/examples/water.vxsl");
    if (c.drop_marker) fs::remove(root / ".vexmora/examples_seeded");
    scaffold_project(root);
    std::vector<std::string> examples = files_in(root / "shaders/examples");
    EXPECT_EQ(examples.size(), c.examples_after);
    // Deleting examples/ took the ui folder below it as well. Those nine files come back in each
    // row, so the marker doesn't hold them off.
    EXPECT_EQ(files_in(root / "shaders/examples/ui").size(), 9u);
    if (c.examples_after) {
      EXPECT_TRUE(fs::exists(root / "shaders/examples/water.vxsl"));
    }
  }
}

TEST(StarterKit, WhatIsThereIsNeverWrittenAgain) {
  const fs::path root = new_project();
  // Each of the three things set up here takes the place of a starter file: a script, a folder and
  // a shader. All must survive, whatever they hold.
  write_file(root / "scripts/fighter.lua", "-- my fighter\r\n");
  // A folder under a script's name counts as occupying the place; it must be neither replaced nor
  // written into.
  fs::create_directories(root / "scripts/rotate.lua");
  write_file(root / "shaders/examples/ui/ui_glow.vxsl", "shader mine {}\n");
  scaffold_project(root);
  EXPECT_EQ(slurp(root / "scripts/fighter.lua"), "-- my fighter\r\n");
  EXPECT_TRUE(fs::is_directory(root / "scripts/rotate.lua"));
  EXPECT_EQ(slurp(root / "shaders/examples/ui/ui_glow.vxsl"), "shader mine {}\n");
  // An occupied name may not stop the rest, so a script nobody touched still arrives.
  EXPECT_TRUE(fs::exists(root / "scripts/rts_unit.lua"));

  // A second opening leaves every one of the files as it found it, down to
  // the time it was last written.
  std::map<fs::path, fs::file_time_type> times;
  // A full day back, so that any rewrite shows. Against the real time of writing, a rewrite
  // moments later could carry the same stamp.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const fs::path& folder : {root / "scripts", root / "shaders/examples", root / "shaders/examples/ui"})
    for (const auto& e : fs::directory_iterator(folder))
      if (e.is_regular_file()) {
        fs::last_write_time(e.path(), old);
        times[e.path()] = old;
      }
  ASSERT_EQ(times.size(), 11u + 20u + 9u);  // the folder rotate.lua holds no script
  // Run again on a complete project, where nothing is left to add.
  scaffold_project(root);
  for (const auto& [path, when] : times) EXPECT_EQ(fs::last_write_time(path), when) << path;
}

// The tunables each script documents, in any order.
const std::map<std::string, std::set<std::string>> kDefaults = {
    {"freelook.lua", {"speed", "boost", "sensitivity"}},
    {"rotate.lua", {"speed"}},
    {"pulsate.lua", {"amplitude", "speed", "base"}},
    {"float.lua", {"height", "speed", "spin"}},
    {"first_person.lua",
     {"walk", "run", "crouch_walk", "jump", "slope_limit", "ground_ray", "sensitivity", "stand_height",
      "crouch_height", "debug_ray"}},
    {"third_person.lua",
     {"walk", "run", "double_tap", "jump", "turn", "walk_anim_at", "run_anim_at", "ground_ray", "slope_limit",
      "debug_ray"}},
    {"third_person_camera.lua",
     {"distance", "min_distance", "max_distance", "height", "sensitivity", "zoom_speed", "start_pitch"}},
    {"fighter.lua", {"player", "speed", "jump", "buffer", "startup", "active", "recovery", "spacing"}},
    {"rts_camera.lua",
     {"pitch", "yaw", "ground_y", "pan_speed", "fast_pan", "edge_pan", "edge_margin", "distance", "min_distance",
      "max_distance", "zoom_speed", "zoom_repeat", "rotate_speed", "smoothing", "bounds"}},
    {"rts_unit.lua",
     {"speed", "accel", "arrive", "give_up_after", "turn_speed", "radius", "avoid", "show_path", "ring",
      "ring_radius"}},
    {"rts_commander.lua",
     {"ground_y", "pick_range", "formation_spacing", "marker_effect", "marker_time", "drag_threshold"}},
    {"web_login.lua", {"api", "poll_every", "give_up_after", "open_browser"}},
};

// Every script loads and runs its top level on a fresh host, declares
// exactly its tunables in `defaults`, reads each one back through `params`
// and defines a hook to run.
TEST(StarterKit, EveryScriptLoadsWithItsTunables) {
  // One host serves all the scripts, so the stack must be back at its starting height at the end
  // of each round.
  auto host = vexmora_script::install_global_api();
  lua_State* L = host.state();
  for (const auto& s : vexmora_editor::project::starter_scripts()) {
    const std::string name(s.file);
    SCOPED_TRACE(name);
    // The leading "=" makes Lua use the rest as the chunk's name as it stands, so error messages
    // show the plain file name.
    const auto status = vx_luau::load(L, s.text, "=" + name);
    ASSERT_TRUE(status.has_value()) << status.error().message;
    // The script gets a table of its own for globals. What it defines lands there and can be
    // looked up afterwards, and no script sees the functions of the one before.
    vx_luau::new_environment(L);
    // A second reference to the environment, because setting it on the function uses one up and
    // the checks below need the other.
    lua_pushvalue(L, -1);
    vx_luau::set_environment(L, -3);
    lua_insert(L, -2);  // environment below the function
    // The call takes the function off the stack and returns nothing, which leaves the environment
    // on top.
    const auto ran = vx_luau::pcall(L, 0, 0);
    ASSERT_TRUE(ran.has_value()) << ran.error().message;

    lua_getfield(L, -1, "defaults");
    ASSERT_TRUE(lua_istable(L, -1));
    std::set<std::string> keys;
    // A nil key starts the walk over the table.
    lua_pushnil(L);
    while (lua_next(L, -2)) {
      // Only the value is popped; the key has to stay, since lua_next continues from it.
      lua_pop(L, 1);
      // lua_tostring changes a number key in place, which would upset the walk. It can be used
      // here because the tunables are named by strings.
      keys.insert(lua_tostring(L, -1));
    }
    lua_pop(L, 1);
    // Sets are compared, so an extra tunable fails as well as a missing one, and a script without
    // an entry in the table makes at() throw.
    EXPECT_EQ(keys, kDefaults.at(name));
    // A search of the source text: the script has to spell the read as params.name for it to
    // count.
    for (const std::string& key : keys)
      EXPECT_NE(s.text.find("params." + key), std::string_view::npos) << key << " is never read through params";

    // One of the three is enough. The sign-in script is excused below, as it is driven by timers
    // and replies, not by frames.
    bool hook = false;
    for (const char* h : {"update", "fixedUpdate", "lateUpdate"}) {
      lua_getfield(L, -1, h);
      hook = hook || lua_isfunction(L, -1);
      lua_pop(L, 1);
    }
    EXPECT_TRUE(hook || name == "web_login.lua") << "no per-frame hook";
    // Drops the environment, the last thing this script left on the stack.
    lua_pop(L, 1);
  }
}

TEST(StarterKit, TheDocumentedValuesOfTheFlyCameraAndTheCommander) {
  auto host = vexmora_script::install_global_api();
  lua_State* L = host.state();
  // Runs a script and leaves its defaults table on top of the stack for the caller to pop. It
  // returns nothing because FAIL() contains a bare return, which needs a void function.
  auto defaults_of = [&](std::string_view file) {
    for (const auto& s : vexmora_editor::project::starter_scripts()) {
      if (s.file != file) continue;
      EXPECT_TRUE(vx_luau::load(L, s.text, "=t").has_value());
      vx_luau::new_environment(L);
      lua_pushvalue(L, -1);
      vx_luau::set_environment(L, -3);
      lua_insert(L, -2);
      EXPECT_TRUE(vx_luau::pcall(L, 0, 0).has_value());
      lua_getfield(L, -1, "defaults");
      // Takes the environment out from under the table, so that the caller has one thing to pop
      // and not two.
      lua_remove(L, -2);
      return;
    }
    FAIL() << file;
  };
  // Reads from the table on top of the stack and leaves the stack as it was. A missing key reads
  // as 0, which none of the expected values is.
  auto number = [&](const char* key) {
    lua_getfield(L, -1, key);
    const double v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return v;
  };
  defaults_of("freelook.lua");
  EXPECT_EQ(number("speed"), 8);
  EXPECT_EQ(number("boost"), 3);
  EXPECT_EQ(number("sensitivity"), 1);
  lua_pop(L, 1);
  defaults_of("rotate.lua");
  EXPECT_EQ(number("speed"), 45);
  lua_pop(L, 1);
  defaults_of("rts_commander.lua");
  lua_getfield(L, -1, "marker_effect");
  EXPECT_STREQ(lua_tostring(L, -1), "vfx/MoveMarker");
  // Pops both the string and the table. The text is compared before this, since the pointer
  // belongs to Lua.
  lua_pop(L, 2);
}

// The uniforms are listed in the order in which the shader declares them; they are compared as a
// vector, so order counts.
struct ShaderCase {
  const char* file;
  vs::ShaderStage stage;
  std::vector<std::string> uniforms;
};

// One row for each shader, 20 examples and 9 for the ui. The static is built on the first call and
// then shared, so callers can hold the reference.
const std::vector<ShaderCase>& shader_cases() {
  using S = vs::ShaderStage;
  static const std::vector<ShaderCase> cases = {
      {"plasma.vxsl", S::Fragment, {"speed", "swirl", "steps", "tint"}},
      {"water.vxsl", S::Fragment,
       {"shallowColor", "deepColor", "speed", "waveScale", "foam", "foamEdge", "foamNoise", "clarity"}},
      {"lavaFlow.vxsl", S::Fragment, {"flow", "heat"}},
      {"toonPrint.vxsl", S::Fragment, {"bands", "ink", "tint"}},
      {"hologram.vxsl", S::Fragment, {"glowColor", "scanlines", "flicker"}},
      {"dissolve.vxsl", S::Fragment, {"progress", "edgeColor", "edgeWidth"}},
      {"forceField.vxsl", S::Fragment, {"fieldColor", "cells", "pulse"}},
      {"fieldGlow.vxsl", S::Fragment, {"auraColor", "reach"}},
      {"dayBreeze.vxsl", S::Sky, {"zenith", "horizon", "cloudColor", "sunDir", "cover", "drift"}},
      {"sunsetStreaks.vxsl", S::Sky, {"glow", "band", "dusk", "sunDir", "streaks", "scroll"}},
      {"stormNight.vxsl", S::Sky, {"cloudDark", "cloudLit", "horizonGlow", "flash", "boil", "strikes"}},
      {"starryNight.vxsl", S::Sky, {"skyLow", "skyHigh", "density", "twinkle", "spin", "milkyWay", "bandPole"}},
      {"moonlitClouds.vxsl", S::Sky, {"night", "haze", "moonGlow", "moonDir", "cover", "drift"}},
      {"auroraVeil.vxsl", S::Sky, {"low", "high", "night", "intensity", "sway"}},
      {"retroSun.vxsl", S::Sky, {"top", "bandColor", "sunTop", "sunLow", "grid", "sunDir", "scroll"}},
      {"nebulaDream.vxsl", S::Sky, {"deep", "density", "swirl", "hueDrift"}},
      {"wobbleOrb.vxsl", S::Sdf, {"wobble", "blend"}},
      {"ringTower.vxsl", S::Sdf, {"spacing", "major", "minor"}},
      {"inkOutline.vxsl", S::Post, {"inkColor", "thickness", "silhouette", "crease", "softness"}},
      {"crtScanlines.vxsl", S::Post, {"lines", "darkness", "bulge", "roll"}},
      {"ui_outline.vxsl", S::Ui, {"tint", "width", "speed", "strength"}},
      {"ui_gradient.vxsl", S::Ui, {"top", "bottom", "angle"}},
      {"ui_gloss.vxsl", S::Ui, {"tint", "speed", "width", "strength"}},
      {"ui_glow.vxsl", S::Ui, {"tint", "speed", "strength"}},
      {"ui_wobble.vxsl", S::Ui, {"tint", "amp", "freq", "speed"}},
      {"ui_scanline.vxsl", S::Ui, {"tint", "count", "strength", "speed"}},
      {"ui_holo.vxsl", S::Ui, {"speed", "strength", "scale"}},
      {"ui_frosted.vxsl", S::Ui, {"tint", "tintAmount", "blur", "alpha"}},
      {"ui_grain.vxsl", S::Ui, {"strength", "scale"}},
  };
  return cases;
}

// Keeps the order of declaration, for the ordered comparison with the table.
std::vector<std::string> names_of(const std::vector<vs::UniformDecl>& uniforms) {
  std::vector<std::string> names;
  for (const auto& u : uniforms) names.push_back(u.name);
  return names;
}

// The outcome of a shader that got through its own compiler. An error there means no Compiled at
// all; a failure of the finished module is kept in rejected, which is empty when the module was
// accepted.
struct Compiled {
  std::string name;
  std::vector<std::string> uniforms;
  std::optional<vs::ModuleCheckFailure> rejected;
};

// The stage's compile entry, then the check of the whole module the
// renderer would build from it.
std::expected<Compiled, std::string> compile_for_stage(std::string_view text, vs::ShaderStage stage) {
  // Needed by the sky and distance-field stages, which hand it to the builder of the raymarch
  // source.
  const std::string support(vs::vxsl_support_prelude());
  switch (stage) {
    case vs::ShaderStage::Fragment: {
      auto r = vs::vxsl_compile_fragment(text);
      if (!r) return std::unexpected(r.error());
      // The generated code is checked together with the host text it will be joined to, since it
      // can be well formed alone and still clash with what surrounds it.
      return Compiled{r->name, names_of(r->uniforms), vs::vxsl_validate_module(vr::raster_text(), r->wgsl)};
    }
    case vs::ShaderStage::Post: {
      auto r = vs::vxsl_compile_post(text);
      if (!r) return std::unexpected(r.error());
      return Compiled{r->name, names_of(r->uniforms), vs::vxsl_validate_module(vr::post_host_text(), r->wgsl)};
    }
    case vs::ShaderStage::Ui: {
      auto r = vs::vxsl_compile_ui(text);
      if (!r) return std::unexpected(r.error());
      // The ui host is two texts put together: the renderer's shader and the editor's own
      // addition. The line break keeps the last line of one from running into the first of the
      // other.
      const std::string host = std::string(vr::ui_shader_text()) + "\n" + std::string(vexmora_editor::ui::kUiFieldShim);
      return Compiled{r->name, names_of(r->uniforms), vs::vxsl_validate_module(host, r->wgsl)};
    }
    case vs::ShaderStage::Sky: {
      auto r = vs::vxsl_compile_sky(text);
      if (!r) return std::unexpected(r.error());
      // A sky becomes part of the complete raymarch shader, so the whole source is built first and
      // then checked in one piece.
      return Compiled{r->name, names_of(r->uniforms),
                      vs::vxsl_validate_wgsl(vr::build_raymarch_shader(std::nullopt, r->wgsl, support))};
    }
    case vs::ShaderStage::Sdf: {
      auto r = vs::vxsl_compile_sdf(text);
      if (!r) return std::unexpected(r.error());
      // A distance field needs this extra step, which turns the compiled shape into separate
      // distance and colour functions. It can fail by itself, and its error is passed on like one
      // from the compiler.
      auto shape = vs::vxsl_wrap_sdf(r->shader, r->checked, 0);
      if (!shape) return std::unexpected(shape.error().message);
      namespace er = vexmora_editor::render;
      // Each function is followed by the dispatch code that calls it, so the check covers the call
      // as well as the shape.
      const vr::ShapeCode code{shape->distance_wgsl + er::field_shape_distance_dispatch(1),
                               shape->color_wgsl + er::field_shape_color_dispatch(1)};
      return Compiled{r->shader.name, names_of(r->shader.uniforms),
                      vs::vxsl_validate_wgsl(vr::raymarch_source_for_shapes(code, support))};
    }
  }
  // Reached only by a value outside the five stages above, each of which returns.
  return std::unexpected("no stage");
}

TEST(StarterKit, EveryExampleShaderCompilesForItsStage) {
  // Both tables go into one map by file name. A name found in both would overwrite its twin and
  // make the count below come up short.
  std::map<std::string, std::string_view> texts;
  for (const auto& t : vexmora_editor::project::example_shaders()) texts[std::string(t.file)] = t.text;
  for (const auto& t : vexmora_editor::project::ui_example_shaders()) texts[std::string(t.file)] = t.text;
  // Equal counts, together with the lookup of each row, mean that no shader is left without a row
  // and no row without a shader.
  ASSERT_EQ(texts.size(), shader_cases().size());
  for (const ShaderCase& c : shader_cases()) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(texts.contains(c.file));
    const std::string_view text = texts[c.file];
    auto compiled = compile_for_stage(text, c.stage);
    ASSERT_TRUE(compiled.has_value()) << compiled.error();
    const std::string file(c.file);
    // The shader's declared name must be its file name without the five characters of ".vxsl":
    // water.vxsl has to declare water.
    EXPECT_EQ(compiled->name, file.substr(0, file.size() - 5));
    EXPECT_EQ(compiled->uniforms, c.uniforms);
    // A value here means the module was refused. The message is read only when the check fails, so
    // an empty optional is not followed.
    EXPECT_FALSE(compiled->rejected.has_value()) << compiled->rejected->message;
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
  }
}

// The sign-in script on a fresh host with stand-ins for the web, the timers,
// the save slot and the log. `answers` are the replies to the token polls in
// order, each a Lua table expression; the driver returns what happened.
std::string sign_in_with(const std::string& answers) {
  // A new host for each run, so that a token saved in one run can't show up in the next.
  auto host = vexmora_script::install_global_api();
  lua_State* L = host.state();
  std::string_view text;
  for (const auto& s : vexmora_editor::project::starter_scripts())
    if (s.file == "web_login.lua") text = s.text;
  // From here to the call, the steps are those of the load test: the script runs in its own
  // environment, which stays on the stack.
  EXPECT_TRUE(vx_luau::load(L, text, "=web_login").has_value());
  vx_luau::new_environment(L);
  lua_pushvalue(L, -1);
  vx_luau::set_environment(L, -3);
  lua_insert(L, -2);
  EXPECT_TRUE(vx_luau::pcall(L, 0, 0).has_value());
  // The driver replaces waiting with a list: after() only stores its function, and the loop runs
  // the stored ones, moving the clock by 2 each time, the interval given in the first reply. It
  // ends when the script sets no further timer. Each poll must carry the device code from that
  // first reply, and once the prepared answers run out the reply is a plain status 500.
  const std::string driver = R"(
    local posts, timers, saved, lines = {}, {}, {}, {}
    http = { post = function(url, body, opts, cb) posts[#posts + 1] = { url = url, body = body, cb = cb } end }
    after = function(seconds, fn) timers[#timers + 1] = fn end
    save = { get = function(k, d) return saved[k] or d end, set = function(k, v) saved[k] = v end,
             flush = function() end }
    log = function(text) lines[#lines + 1] = text end
    openUrl = function() end
    params = { api = "https://game.test/api", poll_every = 5, give_up_after = 600, open_browser = false }
    time = 0
    start({})
    posts[1].cb({ ok = true, status = 200, json = { device_code = "D1", user_code = "WXYZ",
                 verification_uri = "https://game.test/device", interval = 2, expires_in = 300 } })
    local answers = { )" + answers + R"( }
    local polled = 0
    while #timers > 0 do
      local fn = table.remove(timers, 1)
      time = time + 2
      fn()
      polled = polled + 1
      local p = posts[#posts]
      assert(p.url == "https://game.test/api/device/token" and p.body.device_code == "D1")
      p.cb(answers[polled] or { ok = false, status = 500 })
    end
    return string.format("polls %d posts %d token %s status %s | %s", polled, #posts,
                         tostring(saved.web_login_token), status, table.concat(lines, " | "))
  )";
  std::string report;
  EXPECT_TRUE(vx_luau::load(L, driver, "=driver").has_value());
  lua_pushvalue(L, -2);
  vx_luau::set_environment(L, -2);
  const auto ran = vx_luau::pcall(L, 0, 1);
  EXPECT_TRUE(ran.has_value()) << ran.error().message;
  // Copied into a string, because Lua's memory goes with the host at the end of this function. If
  // the driver failed, the report stays empty and the caller's comparison fails too.
  if (ran) report = lua_tostring(L, -1);
  return report;
}

TEST(StarterKit, TheSignInPollsUntilTheTokenComesAndKeepsIt) {
  // The reply for a user who hasn't entered the code yet. It comes with status 400 but must lead
  // to another poll, not to giving up.
  const std::string pending = "{ ok = false, status = 400, json = { error = \"authorization_pending\" } }";
  // Two pending replies and then the token make 3 polls. Posts are one more, 4, because the first
  // asked for the device code.
  EXPECT_EQ(sign_in_with(pending + ", " + pending + ", { ok = true, status = 200, json = { access_token = \"T9\" } }"),
            "polls 3 posts 4 token T9 status signed_in | web_login: go to https://game.test/device and enter WXYZ"
            " | web_login: signed in");
  // The same status 400 with another error ends the sign-in: 2 polls, no timer after them, and
  // nothing saved, which prints as nil.
  EXPECT_EQ(sign_in_with(pending + ", { ok = false, status = 400, json = { error = \"expired_token\" } }"),
            "polls 2 posts 3 token nil status failed | web_login: go to https://game.test/device and enter WXYZ"
            " | web_login: sign-in failed: expired_token");
}

}  // namespace starter_kit_test
