/*
 * Covers the project configuration's path from text or file to document and back, plus the rules
 * for data ids. `read_project_config` tells a missing file, a document and an error apart, while
 * `load_project_config` always yields a document, falling back to defaults. The text tests fix
 * accepted forms, error messages and the written layout, and rely on one another: fields omitted
 * by the writer must come back as the reader's defaults. File tests work in their own folder under
 * the temp directory, which they empty first and remove at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "vexmora_scene/project_config.hpp"
#include "vexmora_core_testing/test_roots.hpp"

using namespace vexmora_scene;
namespace fs = std::filesystem;

namespace {
// Gives `(read)` when the text is accepted, which contains none of the expected fragments, so a
// wrongly accepted text fails the search and shows up in the message.
std::string config_error_of(std::string_view text) {
  auto r = read_project_config_text(text);
  return r ? std::string("(read)") : r.error().to_string();
}

// The default document, exactly as the writer lays it out.
const char* const kDefaultText =
    "(\r\n"
    "    retro: true,\r\n"
    "    retro_height: 240,\r\n"
    "    vsync: On,\r\n"
    "    probe_detail: High,\r\n"
    "    matter: true,\r\n"
    "    mixer: (\r\n"
    "        master: (\r\n"
    "            name: \"Master\",\r\n"
    "            gain_db: 0.0,\r\n"
    "            pan: 0.0,\r\n"
    "            muted: false,\r\n"
    "            soloed: false,\r\n"
    "            effects: [],\r\n"
    "            output: None,\r\n"
    "        ),\r\n"
    "        tracks: [],\r\n"
    "    ),\r\n"
    ")";
}  // namespace

TEST(ProjectConfig, ReadOutcomesAndDefaults) {
  const fs::path dir = fs::path(testing::TempDir()) / "project_config_test";
  // A run that stopped early may have left files behind, and the first check needs `project.ron`
  // to be absent.
  fs::remove_all(dir);
  fs::create_directories(dir);
  vexmora_core::testing_support::hold_root_for_case(dir);
  const fs::path file = dir / "project.ron";
  // Each call replaces the whole file, and the temporary stream closes at the end of the
  // statement, so the next read sees the complete text.
  auto write = [&](const std::string& text) { std::ofstream(file, std::ios::binary) << text; };

  EXPECT_TRUE(std::holds_alternative<NoProjectFile>(read_project_config(file)));
  EXPECT_EQ(load_project_config(file), ProjectConfigDoc{});

  write("()");
  auto empty = read_project_config(file);
  ASSERT_TRUE(std::holds_alternative<ProjectConfigDoc>(empty));
  EXPECT_EQ(std::get<ProjectConfigDoc>(empty), ProjectConfigDoc{});
  // Reading reports the field as unset, but loading a file that exists and parses fills in
  // `Exact`. With no file at all, the load above returns plain defaults, where the field stays
  // unset.
  EXPECT_FALSE(std::get<ProjectConfigDoc>(empty).script_vec3);
  EXPECT_EQ(load_project_config(file).script_vec3, ScriptVec3Doc::Exact);

  write("ProjectConfigDoc(\n  retro: false,\n  steam: Some((app_id: 480)),\n  shadow_quality: 3,\n)");
  auto read = read_project_config(file);
  ASSERT_TRUE(std::holds_alternative<ProjectConfigDoc>(read));
  EXPECT_FALSE(std::get<ProjectConfigDoc>(read).retro);
  EXPECT_EQ(std::get<ProjectConfigDoc>(read).steam, SteamProjectSettings{480});

  // Broken files are errors; loading them gives the default document without a pin.
  const std::pair<std::string, std::string> broken[] = {
      {"(steam: None) x", "scene parse error: 1:15: Non-whitespace trailing characters"},
      {"(retro: true, retro: false)", "`retro`"},
      {"(steam: (app_id: 1)) \xff", "scene io error: stream did not contain valid UTF-8: invalid byte sequence at index 21"},
  };
  // The last row is checked as bytes before it is parsed: its bare `steam` value would be refused
  // by the parser too, yet the error is about the encoding. The index counts from 0, so `\xff`
  // after the 21 bytes before it is index 21.
  for (const auto& [text, part] : broken) {
    write(text);
    auto r = read_project_config(file);
    ASSERT_TRUE(std::holds_alternative<DocFileError>(r)) << text;
    EXPECT_NE(std::get<DocFileError>(r).to_string().find(part), std::string::npos)
        << std::get<DocFileError>(r).to_string();
    EXPECT_EQ(load_project_config(file), ProjectConfigDoc{}) << text;
  }
  // Depends on the loop's last row still being in the file, so the invalid UTF-8 text must stay
  // last in the table.
  EXPECT_EQ(std::get<DocFileError>(read_project_config(file)).io_kind, "invalid data");
  fs::remove(file);
  fs::create_directory(file);  // a folder of that name is an error, not a missing file
  EXPECT_TRUE(std::holds_alternative<DocFileError>(read_project_config(file)));
  fs::remove_all(dir);
}

TEST(ProjectConfig, ReadsEveryFormAndRefusesBadValues) {
  // One document mixes the lenient forms: optional struct names, trailing commas, and unknown
  // fields whose nested lists, maps and structs are skipped, at the top level and inside the
  // mixer.
  auto doc = read_project_config_text(
      "(title: Some(\"T\"), vsync: Adaptive, tick_overload: CatchUp, probe_detail: Ultra, retro_jitter: 0.5,"
      " steam: Some(SteamProjectSettings()), cloud: Some(()), script_vec3: None,"
      " no_collide: [(\"a\", \"b\",), (\"c\", \"d\")], layers: [\"a\", \"b\",], bloom: true,"
      " unknown: Thing(x: [1, {\"k\": (2, 3)}]),"
      " mixer: MixerDesc(master: (name: \"M\"), other: 1),)");
  ASSERT_TRUE(doc) << doc.error().to_string();
  EXPECT_EQ(doc->title, "T");
  EXPECT_EQ(doc->vsync, VsyncDoc::Adaptive);
  EXPECT_EQ(doc->tick_overload, TickOverloadDoc::CatchUp);
  EXPECT_EQ(doc->probe_detail, ProbeDetailDoc::Ultra);
  // `Some` with an empty record is a present value with app id 0, not the same as `None`.
  EXPECT_EQ(doc->steam, SteamProjectSettings{0});
  EXPECT_EQ(doc->cloud, CloudProjectSettings{});
  EXPECT_FALSE(doc->script_vec3);
  EXPECT_EQ(doc->no_collide.size(), 2u);
  EXPECT_EQ(doc->no_collide[1], (std::pair<std::string, std::string>{"c", "d"}));
  EXPECT_TRUE(doc->bloom);
  EXPECT_EQ(doc->mixer.master.name, "M");
  // `tracks` may be left out of a mixer, but `master` may not; the table below has the refusal.
  EXPECT_TRUE(doc->mixer.tracks.empty());

  auto implicit = read_project_config_text("#![enable(implicit_some)]\n(title: \"Bare\", script_vec3: Fast)");
  ASSERT_TRUE(implicit) << implicit.error().to_string();
  EXPECT_EQ(implicit->title, "Bare");
  EXPECT_EQ(implicit->script_vec3, ScriptVec3Doc::Fast);

  const std::pair<std::string_view, std::string_view> cases[] = {
      {"(title: \"Bare\")", "1:9: Expected option"},
      {"(vsync: Sometimes)", "1:9: Unexpected variant named `Sometimes` in enum `VsyncDoc`, expected one of `On`, "
                             "`Adaptive`, `Off` instead"},
      {"(mixer: (tracks: []))", "Unexpected missing field `master` in `MixerDesc`"},
      {"(mixer: Mixer(master: (name: \"M\")))", "`MixerDesc`"},
      {"(mixer: 3)", "Expected opening `(` for struct `MixerDesc`"},
      {"(steam: Some((app_id: 1, app_id: 2)))", "Unexpected duplicate field `app_id` in `SteamProjectSettings`"},
      {"(cloud: Some((key: \"a\", key: \"b\")))", "`key` in `CloudProjectSettings`"},
      {"(retro_height: 4294967296)", "Integer is out of bounds"},
      {"(no_collide: [(\"a\")])", "Expected a tuple of size 2 but found one element instead"},
      {"(no_collide: [(\"a\", \"b\", \"c\")])", "1:26: Expected closing `)`"},
      {"(retro: true retro_height: 1)", "Expected comma"},
      {"(script_vec3: Some(Slow))", "`ScriptVec3Doc`"},
      {"Project()", "`ProjectConfigDoc`"},
      {"", "1:1: "},
  };
  // Only a fragment is searched for, so rows without a position leave it open. 4294967296 is 2^32,
  // one more than a 32-bit unsigned integer holds. Empty text is an error, unlike `()`, which
  // gives the defaults.
  for (const auto& [text, want] : cases) {
    const std::string got = config_error_of(text);
    EXPECT_NE(got.find(want), std::string::npos) << text << " -> " << got;
  }
}

TEST(ProjectConfig, WritesTheCompactFormAndReadsItBack) {
  const ProjectConfigDoc defaults;
  // The default text has just six top-level fields. Others, such as `title` or `render_scale`,
  // appear only when they hold something to keep, so a change to a default changes both this text
  // and what older files mean.
  EXPECT_EQ(project_config_text(defaults), kDefaultText);
  EXPECT_EQ(read_project_config_text(kDefaultText), defaults);

  // Values differ from the defaults on purpose: a field left at its default would read back
  // correctly even if the writer had dropped it. `bloom` and `vignette_radius` are not set here
  // because they are never written, and would make the comparison fail.
  ProjectConfigDoc full;
  full.retro = false;
  full.retro_height = 200;
  full.retro_width = 320;
  full.retro_integer_scale = true;
  full.retro_jitter = 0.25f;
  full.retro_affine_uv = full.retro_vertex_lit = full.retro_dither_alpha = true;
  full.vsync = VsyncDoc::Off;
  full.tick_overload = TickOverloadDoc::CatchUp;
  full.shadow_volumes = 8;
  full.render_scale = 0.998f;
  full.probe_detail = ProbeDetailDoc::Low;
  full.matter = false;
  // The inner quotes check that strings are escaped on writing and restored on reading.
  full.title = "My \"Game\"";
  full.entry_scene = "scenes/main.ron";
  full.engine_version = "1.2";
  full.data_id = "my-game";
  full.studio = "acme";
  full.steam = SteamProjectSettings{480};
  full.cloud = CloudProjectSettings{"g", "k"};
  full.layers = {"Default", "Player"};
  full.no_collide = {{"Player", "Player"}};
  full.sorting_layers = {"Back"};
  full.ui_font = "fonts/ui.ttf";
  full.script_vec3 = ScriptVec3Doc::Fast;
  full.example_scripts = false;
  full.mixer.tracks.push_back(TrackDesc{.name = "Music", .gain_db = -6.0f, .output = "Master"});
  const std::string text = project_config_text(full);
  auto back = read_project_config_text(text);
  ASSERT_TRUE(back) << back.error().to_string() << "\n" << text;
  EXPECT_EQ(*back, full);
  for (std::string_view line : {"    no_collide: [\r\n        (\"Player\", \"Player\"),\r\n    ],\r\n",
                                "    steam: Some((\r\n        app_id: 480,\r\n    )),\r\n",
                                "    script_vec3: Some(Fast),\r\n", "    tick_overload: CatchUp,\r\n",
                                "    example_scripts: false,\r\n", "    render_scale: 0.998,\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;

  // Carried values that are never written, and scales that count as full.
  const std::pair<float, bool> scales[] = {{1.5f, false}, {0.999f, false}, {0.998f, true},
                                           {std::numeric_limits<float>::quiet_NaN(), true}};
  // From 0.999 up the scale counts as full and is omitted, so 1.5 comes back as 1.0. NaN must be
  // written, which constrains the comparison: a condition such as `scale < 0.999` is false for NaN
  // and would drop it.
  for (const auto& [scale, written] : scales) {
    ProjectConfigDoc doc;
    doc.render_scale = scale;
    doc.bloom = true;
    doc.vignette_radius = 0.1f;
    const std::string t = project_config_text(doc);
    EXPECT_EQ(t.find("render_scale") != std::string::npos, written) << scale;
    EXPECT_EQ(t.find("bloom"), std::string::npos);
    auto r = read_project_config_text(t);
    ASSERT_TRUE(r);
    // Restricted to omitted scales; the written ones include NaN, which never compares equal to
    // itself.
    if (!written) {
      EXPECT_EQ(r->render_scale, 1.0f);
    }
    EXPECT_FALSE(r->bloom);
    EXPECT_EQ(r->vignette_radius, 0.7f);
  }
  ProjectConfigDoc negative_zero;
  // Negative zero equals zero by value, so the field is still omitted. A comparison of bits would
  // write it and change the text.
  negative_zero.retro_jitter = -0.0f;
  EXPECT_EQ(project_config_text(negative_zero), kDefaultText);
}

TEST(ProjectConfig, WriteReplacesTheFile) {
  const fs::path dir = fs::path(testing::TempDir()) / "project_config_write";
  fs::remove_all(dir);
  fs::create_directories(dir);
  vexmora_core::testing_support::hold_root_for_case(dir);
  const fs::path file = dir / "project.ron";
  std::ofstream(file) << "(retro: false, much: \"longer text than the new document holds\" )";
  ProjectConfigDoc doc;
  doc.title = "T";
  ASSERT_TRUE(write_project_config(doc, file));
  auto back = read_project_config(file);
  ASSERT_TRUE(std::holds_alternative<ProjectConfigDoc>(back));
  EXPECT_EQ(std::get<ProjectConfigDoc>(back), doc);
  // No `.tmp` neighbour may remain after a successful write.
  EXPECT_FALSE(fs::exists(dir / "project.ron.tmp"));
  // The parent folder does not exist, and the writer reports an I/O error instead of creating it.
  auto failed = write_project_config(doc, dir / "missing" / "project.ron");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, DocFileError::Kind::Io);
  fs::remove_all(dir);
}

TEST(DataId, ValidityAndSanitising) {
  for (const char* ok : {"my-game_2", "a..b", "com5", "lpt4", "A", "x.y"}) EXPECT_TRUE(is_valid_data_id(ok)) << ok;
  // A dot may not come first or last, though `a..b` is fine. Reserved names are matched without
  // regard to case and also before a dot, as in `con.save`. The literal is split before `code`
  // because a hex escape takes every hex digit that follows, and `c` is one.
  for (const char* bad : {"", ".hidden", "game.", "my game", "\xC3\x9Cn\xC3\xAF" "code", "CON", "con.save", "Lpt1", "nul"})
    EXPECT_FALSE(is_valid_data_id(bad)) << bad;
  // 64 characters is the longest valid id.
  EXPECT_TRUE(is_valid_data_id(std::string(64, 'a')));
  EXPECT_FALSE(is_valid_data_id(std::string(65, 'a')));

  const std::pair<std::string, std::string> cases[] = {
      {"My Cool Game!", "my-cool-game"},
      {"  Hello  ", "hello"},
      {"A -- B", "a-b"},
      {"\xC3\x9C\xC3\x9C\xC3\x9C", "game"},
      {"Con", "game-con"},
      {"nul", "game-nul"},
      {"", "game"},
      {"caf\xC3\xA9 bar", "caf-bar"},
      {std::string(70, 'X'), std::string(64, 'x')},
      {std::string(63, 'a') + " b", std::string(63, 'a')},
  };
  // Letters become lower case, and each run of other characters becomes one dash, with none kept
  // at the ends. If nothing is left the id is `game`; reserved names get `game-` in front. The
  // last row shows why the end needs trimming after the cut: 63 letters plus `-b` make 65, cutting
  // to 64 leaves a final dash, and dropping it gives 63.
  for (const auto& [title, id] : cases) EXPECT_EQ(sanitize_data_id(title), id) << title;
}
