// Opening a project: the entry scene and its fallbacks, the settings, the
// stray scene copies and the old project-level post-processing.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "app/editor.hpp"
#include "project/asset_refs.hpp"
#include "project/open_project.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vexmora_script/api.hpp"

namespace fs = std::filesystem;
using namespace vexmora_editor;
using namespace vexmora_editor::project;
using test_support::fresh_test_dir;
using test_support::slurp;
using test_support::write_file;

namespace {
std::string scene_named(std::string_view name) { return "(name: \"" + std::string(name) + "\")"; }

struct Opened {
  std::string err;
  std::unique_ptr<app::Editor> editor;
};

// Builds an editor, then captures stderr around open_project alone, so err holds the lines of the
// opening and nothing the constructor printed. GoogleTest allows one stderr capture at a time, so
// a caller mustn't have its own running.
Opened open(const fs::path& root) {
  Opened o;
  o.editor = std::make_unique<app::Editor>(app::EditorInit{"t", "elsewhere", std::nullopt, std::nullopt,
                                                           std::nullopt, 60});
  // Turned off before the opening: console entries would otherwise be mixed into err, which the
  // tests compare as exact text.
  o.editor->app.console.echo = false;
  testing::internal::CaptureStderr();
  open_project(*o.editor, root);
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

// Drops level and count, which the tests read from entries() where they matter. A message repeated
// in a row takes one place here, as it raises the count of its entry.
std::vector<std::string> console_texts(const app::Editor& e) {
  std::vector<std::string> out;
  for (const auto& entry : e.app.console.entries()) out.push_back(entry.text);
  return out;
}
}  // namespace

TEST(ProjectOpen, EntrySceneAndItsFallbacks) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // project-relative path, content
    std::string scene, path, err;
  };
  // The text is 16 characters long and stops inside the struct, so the parser reports the end at
  // 1:17.
  const std::string broken = "(name: \"broken\",";
  // The entry is trimmed and looked for under scenes/ with .ron added, so " levels/intro " finds
  // scenes/levels/intro.ron; "scenes/main.ron" works as it stands. A folder counts as missing, and
  // the x.ron inside it is no fallback. A broken file met while falling back is passed over
  // without a word: with a.ron broken, b.ron is taken before c.ron and err is empty. With nothing
  // to load, a scene called "first" comes back under scenes/first.ron, though no such file is
  // there.
  const std::vector<Case> cases = {
      {"trimmed_entry_under_scenes",
       {{"project.ron", "(entry_scene: Some(\" levels/intro \"))"},
        {"scenes/levels/intro.ron", scene_named("intro")},
        {"scenes/first.ron", scene_named("first-file")}},
       "intro", "scenes/levels/intro.ron", ""},
      {"entry_in_project_folder",
       {{"project.ron", "(entry_scene: Some(\"scenes/main.ron\"))"}, {"scenes/main.ron", scene_named("main")}},
       "main", "scenes/main.ron", ""},
      {"missing_entry",
       {{"project.ron", "(entry_scene: Some(\"levels/nope\"))"}, {"scenes/first.ron", scene_named("first-file")}},
       "first-file", "scenes/first.ron", "  entry scene levels/nope doesn't exist; falling back\n"},
      {"entry_names_a_folder",
       {{"project.ron", "(entry_scene: Some(\"levels\"))"}, {"scenes/levels/x.ron", scene_named("x")}},
       "first", "scenes/first.ron", "  entry scene levels doesn't exist; falling back\n"},
      {"broken_entry",
       {{"project.ron", "(entry_scene: Some(\"e\"))"}, {"scenes/e.ron", broken}, {"scenes/b.ron", scene_named("b")}},
       "b", "scenes/b.ron",
       "  entry scene e failed to load (scene parse error: 1:17: Unexpected end of RON); falling back\n"},
      {"entry_text_without_align",
       {{"project.ron", "(entry_scene: Some(\"e\"))"},
        {"scenes/e.ron",
         "(name: \"e\", nodes: [(name: \"t\", ui: Some((text: Some((text: \"Hi\", size: 16, color: (1, 1, 1, 1))))))])"},
        {"scenes/b.ron", scene_named("b")}},
       "b", "scenes/b.ron",
       "  entry scene e failed to load (scene parse error: 1:96: Unexpected missing field `align` in `TextSpec`); "
       "falling back\n"},
      {"first_parsable_by_name",
       {{"project.ron", "()"}, {"scenes/a.ron", broken}, {"scenes/c.ron", scene_named("c")},
        {"scenes/b.ron", scene_named("b")}},
       "b", "scenes/b.ron", ""},
      {"blank_entry_is_absent",
       {{"project.ron", "(entry_scene: Some(\"  \"))"}, {"scenes/first.ron", scene_named("first-file")}},
       "first-file", "scenes/first.ron", ""},
      {"nothing_at_all", {}, "first", "scenes/first.ron", ""},
  };
  for (const Case& c : cases) {
    const fs::path root = fresh_test_dir(std::string("entry_") + c.name);
    fs::create_directories(root);
    for (const auto& [path, text] : c.files) write_file(root / path, text);
    testing::internal::CaptureStderr();
    const ChosenScene chosen = choose_entry_scene(root);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.name;
    EXPECT_EQ(chosen.doc.name, c.scene) << c.name;
    EXPECT_EQ(chosen.path, root / c.path) << c.name;
  }

  // A FIFO in the project is named for what it is; a device, named by its
  // own path or through a link, is no file of the project and is refused in
  // the door's words. Nothing waits on either.
  const fs::path root = fresh_test_dir("entry_special");
  write_file(root / "scenes/first.ron", scene_named("first-file"));
  // Opening a FIFO for reading blocks until something opens it for writing, so a loader that
  // didn't look at the file type first would hang the test here.
  ASSERT_EQ(mkfifo((root / "scenes/pipe.ron").c_str(), 0600), 0);
  // /dev/zero has no end, so reading it whole would not finish.
  fs::create_symlink("/dev/zero", root / "scenes/zero.ron");
  const std::string out =
      " failed to load (scene io error: the path leads out of its folder); falling back\n";
  // The middle entry is absolute, and joining an absolute path to a folder with / drops the
  // folder, so it names the device itself. The other two are found under scenes/. The fallback is
  // first.ron in all three rounds.
  for (const auto& [entry, said] :
       {std::pair<std::string, std::string>{"pipe", " is not a regular file; falling back\n"},
        {"/dev/zero", out},
        {"zero", out}}) {
    write_file(root / "project.ron", "(entry_scene: Some(\"" + entry + "\"))");
    testing::internal::CaptureStderr();
    const ChosenScene chosen = choose_entry_scene(root);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "  entry scene " + entry + said);
    EXPECT_EQ(chosen.doc.name, "first-file");
  }
}

TEST(ProjectOpen, EmptyProjectOpensTheDefaultSceneAndWritesNoScene) {
  const fs::path root = fresh_test_dir("open_empty_");
  fs::create_directories(root);
  auto o = open(root);
  EXPECT_EQ(o.err, "  input.ron: added the starter set\n  opened project " + root.string() + "\n");
  const app::Editor& e = *o.editor;
  EXPECT_EQ(e.project.dir, root);
  EXPECT_EQ(e.project.scene_name, "first");
  EXPECT_EQ(e.project.scene_ref, "scenes/first.ron");
  // is_empty throws on a missing path, so this also shows that opening made the scenes folder: the
  // test itself made only root.
  EXPECT_TRUE(fs::is_empty(root / "scenes"));
  // Four nodes, then the sky and post-processing entities.
  EXPECT_EQ(e.world.entities.column<vexmora_core::matter::Matter>()->size(), 6u);
  // Without a project.ron there is no note about the vec3 setting, unlike a settings file that
  // lacks the field.
  EXPECT_TRUE(console_texts(e).empty());
  EXPECT_TRUE(fs::exists(root / "input.ron"));
  EXPECT_EQ(e.script.input_actions->borrow()->map.actions.size(), 8u);
  EXPECT_EQ(e.script.input_actions->borrow()->history.size(), 1u);
}

TEST(ProjectOpen, BrokenInputBindingsAreReportedAndLeftAlone) {
  const fs::path root = fresh_test_dir("open_input_");
  fs::create_directories(root);
  // The list is still open after 19 characters, which is where the 1:20 below comes from.
  write_file(root / "input.ron", "InputMap(actions: [");
  auto o = open(root);
  EXPECT_EQ(o.err, "  opened project " + root.string() + "\n");
  ASSERT_EQ(o.editor->app.console.entries().size(), 2u);
  EXPECT_EQ(o.editor->app.console.entries()[0].level, app::Level::Error);
  EXPECT_TRUE(console_texts(*o.editor)[0].starts_with("input.ron: 1:20: "));
  EXPECT_EQ(o.editor->app.console.entries()[1].level, app::Level::Warning);
  EXPECT_EQ(console_texts(*o.editor)[1],
            "keeping the bindings already loaded \xE2\x80\x94 the game is NOT wearing input.ron");
  // The editor is new, so the bindings already loaded are none, and no starter set is put in their
  // place.
  EXPECT_TRUE(o.editor->script.input_actions->borrow()->map.actions.empty());
  EXPECT_EQ(slurp(root / "input.ron"), "InputMap(actions: [");
}

TEST(ProjectOpen, SceneLinkProblemsAreReportedAndTheWorldIsNew) {
  const fs::path root = fresh_test_dir("open_links_");
  // Naming Exact keeps the console free of both the note about pinning and the one about the fast
  // vec3, so that the whole list can be compared.
  write_file(root / "project.ron", "(script_vec3: Some(Exact))");
  // The two ways of naming a parent fail differently: id 7 belongs to no node, and index 9 is past
  // the two nodes, whose indexes are 0 and 1.
  write_file(root / "scenes/first.ron",
             "(name: \"s\", nodes: [(name: \"a\", parent_id: Some(7)), (name: \"b\", parent: Some(9))])");
  auto o = open(root);
  const std::vector<std::string> expected = {
      "\xF0\x9F\x94\x97 \"a\" names parent id 7, which no node in this scene carries \xE2\x80\x94 it will load as "
      "a root",
      "\xF0\x9F\x94\x97 \"b\" has parent index 9, but this scene has 2 node(s) \xE2\x80\x94 it will load as a root"};
  EXPECT_EQ(console_texts(*o.editor), expected);
  for (const auto& entry : o.editor->app.console.entries()) EXPECT_EQ(entry.level, app::Level::Error);
  // Two nodes, sky and post-processing: nothing of an earlier world.
  app::Editor& e = *o.editor;
  // Marks the old world: this entity has no Matter, so it doesn't count below, and it must be gone
  // after the next opening.
  auto before = e.world.entities.spawn();
  open_project(e, root);
  EXPECT_FALSE(e.world.entities.is_alive(before));
  // Adding to the old world instead of replacing it would give 8, two nodes and two automatic
  // entities from each opening.
  EXPECT_EQ(e.world.entities.column<vexmora_core::matter::Matter>()->size(), 4u);
}

TEST(ProjectOpen, SettingsReportBrokenFilesAndPinOldProjects) {
  const fs::path root = fresh_test_dir("open_settings_");
  // In the second line, " vsync: Sometimes", the bad value starts at column 9, the 2:9 of the
  // message.
  const std::string broken = "(title: Some(\"Mine\"),\n vsync: Sometimes)";
  write_file(root / "project.ron", broken);
  auto o = open(root);
  // One entry: a file that can't be read isn't pinned to a vec3 mode as well.
  ASSERT_EQ(o.editor->app.console.entries().size(), 1u);
  EXPECT_EQ(o.editor->app.console.entries()[0].level, app::Level::Error);
  EXPECT_EQ(console_texts(*o.editor)[0],
            (root / "project.ron").string() +
                " could not be read (2:9: Unexpected variant named `Sometimes` in enum `VsyncDoc`, expected one of "
                "`On`, `Adaptive`, `Off` instead) \xE2\x80\x94 the project has opened with DEFAULT settings, so its "
                "title, frame pacing, layers and mixer are not the ones in that file. Fix the file and reopen; "
                "nothing has overwritten it.");
  // The title is valid and comes before the bad field, yet it is dropped too: either the whole
  // file counts or none of it.
  EXPECT_EQ(o.editor->project.config(), vexmora_scene::ProjectConfigDoc{});
  EXPECT_EQ(slurp(root / "project.ron"), broken);

  // Without the vector setting: pinned to Exact, written back, noted once.
  write_file(root / "project.ron", "(title: Some(\"Mine\"), bloom: true)");
  auto pinned = open(root);
  // The first opening has already completed input.ron in this folder, so there is no line about it
  // now.
  EXPECT_EQ(pinned.err, "  opened project " + root.string() + "\n");
  ASSERT_EQ(pinned.editor->app.console.entries().size(), 1u);
  EXPECT_EQ(pinned.editor->app.console.entries()[0].level, app::Level::Info);
  EXPECT_TRUE(console_texts(*pinned.editor)[0].starts_with("this project predates the vec3 setting, so it has"));
  EXPECT_EQ(pinned.editor->project.config().script_vec3, vexmora_scene::ScriptVec3Doc::Exact);
  EXPECT_EQ(pinned.editor->project.config().title, "Mine");
  EXPECT_EQ(slurp(root / "project.ron"), "(title: Some(\"Mine\"), bloom: true, script_vec3: Some(Exact))");

  // A file with the setting is not written.
  write_file(root / "project.ron", "(script_vec3: Some(Fast))");
  // Taken after the write and before the opening. The text alone wouldn't reveal a file rewritten
  // with the same content.
  const auto stamp = fs::last_write_time(root / "project.ron");
  auto fast = open(root);
  // The fresh script state switches to the fast vec3: its note, once.
  ASSERT_EQ(fast.editor->app.console.entries().size(), 1u);
  EXPECT_EQ(fast.editor->app.console.entries()[0].level, app::Level::Info);
  EXPECT_EQ(console_texts(*fast.editor)[0],
            "scripts run the `fast` vec3: 32-bit, immutable, no allocation. A vector cannot be assigned into "
            "\xE2\x80\x94 write `v = v:withX(n)` rather than `v.x = n` (it works on both vec3s), and `type(v)` "
            "answers \"vector\". Nodes (`node.x = n`) are unchanged. Project Settings \xE2\x86\x92 Scripting "
            "\xE2\x86\x92 Script vec3 picks `exact` for a world past ~131 km.");
  EXPECT_EQ(console_texts(*fast.editor)[0].size(), 325u);
  // Again on the same state: nothing; to exact: nothing; back to fast: the note.
  install_vec3_mode(*fast.editor);
  fast.editor->project.config().script_vec3 = vexmora_scene::ScriptVec3Doc::Exact;
  install_vec3_mode(*fast.editor);
  EXPECT_EQ(vexmora_script::vec3_mode(fast.editor->script.state()), 0);
  ASSERT_EQ(fast.editor->app.console.entries().size(), 1u);
  // The count shows what the number of entries can't: an identical message in a row raises count
  // and adds no entry.
  EXPECT_EQ(fast.editor->app.console.entries()[0].count, 1u);
  fast.editor->project.config().script_vec3 = vexmora_scene::ScriptVec3Doc::Fast;
  install_vec3_mode(*fast.editor);
  EXPECT_EQ(fast.editor->app.console.entries()[0].count, 2u);
  EXPECT_EQ(fast.editor->project.config().script_vec3, vexmora_scene::ScriptVec3Doc::Fast);
  EXPECT_EQ(slurp(root / "project.ron"), "(script_vec3: Some(Fast))");
  EXPECT_EQ(fs::last_write_time(root / "project.ron"), stamp);
}

TEST(ProjectOpen, OpeningKeepsWhatTheUserWroteInTheSettingsAndBindings) {
  const fs::path root = fresh_test_dir("open_keeps_");
  // Holds what a plain rewrite would lose: CRLF line ends, comments, a field of the user's own and
  // the comma after the last field. script_vec3 is missing, so opening has to write the file.
  const std::string settings =
      "// my game\r\n(\r\n    title: Some(\"Mine\"), // the title\r\n    my_custom_field: 42,\r\n)\r\n";
  write_file(root / "project.ron", settings);
  // The file has an action outside the starter set and lacks axes1 altogether, which gives the two
  // kinds of completion checked below: entries added to a list and a list added to the file.
  const std::string bindings =
      "#![enable(implicit_some)]\n// keys I chose\nInputMap(\n  actions: [\n    Action(name: \"Dash\"), // mine\n  "
      "],\n  players: 1,\n)\n";
  write_file(root / "input.ron", bindings);
  auto o = open(root);
  // The new line takes over the file's indentation of four spaces and its CRLF, and goes in before
  // the closing bracket.
  EXPECT_EQ(slurp(root / "project.ron"),
            "// my game\r\n(\r\n    title: Some(\"Mine\"), // the title\r\n    my_custom_field: 42,\r\n"
            "    script_vec3: Some(Exact),\r\n)\r\n");
  EXPECT_EQ(o.editor->project.config().title, "Mine");
  // The built-ins join the user's lists; their own lines stay as they were.
  const std::string completed = slurp(root / "input.ron");
  EXPECT_TRUE(completed.starts_with(
      "#![enable(implicit_some)]\n// keys I chose\nInputMap(\n  actions: [\n    Action(name: \"Dash\"), // mine\n"
      "    Action(\n        name: \"Jump\",\n"))
      << completed;
  // A list the file lacks comes after its last field, here players.
  EXPECT_NE(completed.find("],\n  players: 1,\n  axes1: [\n"), std::string::npos) << completed;
  EXPECT_TRUE(o.err.starts_with("  input.ron: added Jump, Fire,")) << o.err;
  const auto& map = o.editor->script.input_actions->borrow()->map;
  // The user's Dash plus the 8 starter actions that an empty project gets.
  ASSERT_EQ(map.actions.size(), 9u);
  EXPECT_EQ(map.actions[0].name, "Dash");

  // A second opening has nothing to add and writes nothing.
  const auto stamp = fs::last_write_time(root / "project.ron");
  auto again = open(root);
  EXPECT_EQ(again.err, "  opened project " + root.string() + "\n");
  EXPECT_EQ(slurp(root / "input.ron"), completed);
  EXPECT_EQ(fs::last_write_time(root / "project.ron"), stamp);
}

TEST(ProjectOpen, ProjectBloomReachesOnlyTheAutomaticPostProcessing) {
  using vexmora_core::matter::Matter;
  const std::string settings =
      "(script_vec3: Some(Fast), bloom: true, bloom_threshold: 0.5, bloom_intensity: 2.0, vignette_radius: 0.3)";
  // Gives a copy of the first post-processing value in the column, or the type's defaults if there
  // is none, so a missing entity looks like one with default values.
  auto post_of = [](const app::Editor& e) {
    for (const auto& entry : e.world.entities.column<Matter>()->dense())
      if (const auto* post = entry.value.as<Matter::PostProcess>()) return *post;
    return Matter::PostProcess{};
  };
  const fs::path root = fresh_test_dir("open_post_");
  write_file(root / "project.ron", settings);
  write_file(root / "scenes/first.ron", scene_named("plain"));
  auto plain = open(root);
  const Matter::PostProcess carried = post_of(*plain.editor);
  EXPECT_TRUE(carried.bloom);
  EXPECT_FALSE(carried.vignette);
  EXPECT_EQ(carried.bloom_threshold, 0.5f);
  EXPECT_EQ(carried.bloom_intensity, 2.0f);
  EXPECT_EQ(carried.vignette_radius, 0.3f);

  write_file(root / "scenes/first.ron", "(nodes: [(name: \"p\", matter: PostProcess(bloom: false))])");
  auto own = open(root);
  EXPECT_FALSE(post_of(*own.editor).bloom);
  // Fields the scene leaves out come from the type's defaults, not from the project's 0.5.
  EXPECT_EQ(post_of(*own.editor).bloom_threshold, Matter::PostProcess{}.bloom_threshold);
}

TEST(ProjectOpen, StrayScenesInSubFoldersAreReported) {
  const fs::path root = fresh_test_dir("open_stray_");
  write_file(root / "project.ron", "(script_vec3: Some(Exact))");
  // A scene is stray when it shares its file name with one directly in scenes/: both lower a.ron
  // files do, b.ron has no namesake there, and a.ron.bak has another extension.
  write_file(root / "scenes/a.ron", scene_named("a"));
  write_file(root / "scenes/old/a.ron", scene_named("old a"));
  write_file(root / "scenes/old/b.ron", scene_named("old b"));
  write_file(root / "scenes/old/deeper/a.ron", scene_named("older a"));
  write_file(root / "scenes/old/a.ron.bak", "");
  // A link back up the tree is walked once.
  fs::create_directory_symlink(root / "scenes", root / "scenes/old/loop");
  // A link out of the project is not followed, however near the folder.
  const fs::path outside = fresh_test_dir("open_stray_outside_");
  write_file(outside / "a.ron", scene_named("elsewhere"));
  fs::create_directory_symlink(outside, root / "scenes/old/out");
  fs::create_directory_symlink(outside, root / "scenes/out");
  EXPECT_EQ(stray_scene_copies(root), (std::vector<std::string>{"scenes/old/a.ron", "scenes/old/deeper/a.ron"}));
  // fs::remove deletes a link and not the folder it leads to. With deeper gone too, one stray
  // scene is left, so opening gives a single message.
  fs::remove(root / "scenes/old/loop");
  fs::remove(root / "scenes/old/out");
  fs::remove(root / "scenes/out");
  fs::remove_all(root / "scenes/old/deeper");

  auto o = open(root);
  EXPECT_EQ(console_texts(*o.editor),
            std::vector<std::string>{
                "\xE2\x9A\xA0 scenes/old/a.ron is shadowed by scenes/a.ron \xE2\x80\x94 a version of Vexmora before "
                "v0.37.1 saved subfolder scenes to the project root, so scenes/a.ron probably holds edits you made "
                "and never saw. Compare the two; the root one is usually the newer. Nothing has been moved."});
  EXPECT_EQ(o.editor->app.console.entries()[0].level, app::Level::Warning);
  EXPECT_TRUE(fs::exists(root / "scenes/old/a.ron"));

  fs::remove(root / "scenes/a.ron");
  EXPECT_TRUE(stray_scene_copies(root).empty());
}

TEST(ProjectOpen, OpeningForgetsEarlierAssetWarnings) {
  const fs::path root = fresh_test_dir("open_assets_");
  write_file(root / "project.ron", "(script_vec3: Some(Fast))");
  (void)resolve_asset_reference(root, "../x.png");
  // The warning before this line was raised without an editor, so it is held in state outside it,
  // and opening has to clear it.
  auto o = open(root);
  EXPECT_TRUE(take_asset_messages().empty());
  (void)resolve_asset_reference(root, "../x.png");
  // Opening must drop both the pending message and any record that this reference was reported;
  // otherwise the second request could stay silent.
  EXPECT_EQ(take_asset_messages().size(), 1u);
}
