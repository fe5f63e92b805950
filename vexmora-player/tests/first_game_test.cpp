// What a first game made from the example and the starter kit runs into:
// effects that show at 10 frames a second, a volume slider in decibels, a
// model standing on its floor, the scene keys written down beside the script
// API, and a console that names a misspelt key or key name.
#include <gtest/gtest.h>

#include <sstream>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/console.hpp"
#include "project/scaffold.hpp"
#include "support/net_players.hpp"
#include "support/run_player.hpp"
#include "vexmora_scene/keys.hpp"
#include "vexmora_scene/scene.hpp"
#include "vexmora_scene/scene_key_reference.hpp"
#include "vexmora_vfx/sim.hpp"
#include "vfx/vfx.hpp"

namespace first_game_test {

namespace fs = std::filesystem;
using player_test::count_of;

const fs::path kExample = VEXMORA_EXAMPLE_DIR;

// The line of `text` (counted from 1) that first holds `part`; 0 when none does.
std::size_t line_of(const std::string& text, const std::string& part) {
  const std::size_t at = text.find(part);
  if (at == std::string::npos) return 0;
  return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1;
}

// The largest difference of one channel between two colours.
int channel_gap(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

class FirstGame : public player_test::PlayerTest {};

// A burst of each effect a game maker starts from, stepped at 10 frames a
// second: its particles are alive at the first frame after the burst and at
// the one after that, and loading tells of no clip too short to be seen. A
// clip as short as the old ones is told once, by file and clip.
TEST_F(FirstGame, TheExampleAndStarterEffectsShowAtTenFramesASecond) {
  fs::create_directories(root / "example");
  fs::copy(kExample / "vfx", root / "example" / "vfx", fs::copy_options::recursive);
  vexmora_editor::project::scaffold_project(root / "starter");
  for (const fs::path& project : {root / "example", root / "starter"}) {
    vexmora_editor::app::Console console;
    console.echo = false;
    const auto registry = vexmora_editor::vfx::load_vfx_registry(project, console);
    EXPECT_TRUE(console.entries().empty()) << console.entries().front().text;
    for (const char* key : {"vfx/GemBurst", "vfx/MoveMarker"}) {
      if (project == root / "starter" && std::string_view(key) == "vfx/GemBurst") continue;
      const auto effect = vexmora_editor::vfx::find_vfx_asset(registry, key);
      ASSERT_TRUE(effect) << key;
      auto instance = vexmora_vfx::VfxInstance::make(effect, 1);
      const vexmora_vfx::EmitterTransform at;
      for (int frame = 1; frame <= 2; ++frame) {
        vexmora_vfx::vfx_simulate(instance, 0.1f, vexmora_vfx::Vec3(0.0f, -10.0f, 0.0f), at);
        EXPECT_GT(instance.alive(), 0u) << project << " " << key << " frame " << frame;
      }
    }
  }

  player_test::replace_in(root / "example" / "vfx" / "GemBurst.vfx.ron", "end: 0.8,", "end: 0.05,");
  vexmora_editor::app::Console console;
  console.echo = false;
  (void)vexmora_editor::vfx::load_vfx_registry(root / "example", console);
  ASSERT_EQ(console.entries().size(), 1u);
  EXPECT_EQ(console.entries().front().text,
            "vfx/GemBurst.vfx.ron: clip 1 of track \"Sparks\" lasts 0.05 s, and a clip's span is also the lifetime "
            "of the particles it emits: at 10 frames a second they die before they are drawn \u2014 make the clip "
            "as long as its particles should live");
}

// The number of pixels of `p` brighter than `level` in some channel.
int bright_pixels(const player_test::Picture& p, int level) {
  int n = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const auto c = p.at(x, y);
      if (std::max({c[0], c[1], c[2]}) > level) ++n;
    }
  return n;
}

// The example's GemBurst and the MoveMarker the player writes into a project,
// each fired over a black sky in a game held to 10 frames a second: the
// shot two frames after the burst shows its particles. The clip the old
// files had, 0.05 s, shows none there.
TEST_F(FirstGame, AShotTwoFramesAfterEachBurstAtTenFramesASecondShowsItsParticles) {
  for (const char* effect : {"vfx/GemBurst", "vfx/MoveMarker"}) {
    for (const bool short_clip : {false, true}) {
      copy_fixture("particle-glow");
      fs::remove_all(root / "proj" / "vfx");
      fs::create_directories(root / "proj" / "vfx");
      if (std::string_view(effect) == "vfx/GemBurst")
        fs::copy_file(kExample / "vfx" / "GemBurst.vfx.ron", root / "proj" / "vfx" / "GemBurst.vfx.ron");
      else
        vexmora_editor::project::scaffold_project(root / "proj");
      if (short_clip) {
        const bool gem = std::string_view(effect) == "vfx/GemBurst";
        player_test::replace_in(root / "proj" / (std::string(effect) + ".vfx.ron"),
                                gem ? "end: 0.8," : "end: 0.55,\r\n", gem ? "end: 0.05," : "end: 0.05,\r\n");
      }
      edit(R"((name: "Glow", particles: Some((asset: "vfx/glow"))),)",
           R"((name: "Burst", scripts: [(kind: "burst")]),)");
      player_test::write(root / "proj" / "scripts" / "burst.lua",
                         std::string("local frames = 0\n"
                                     "function update(node, dt)\n"
                                     "  frames += 1\n"
                                     "  if frames == 1 then app.setFrameCap(10) end\n"
                                     "  if frames == 6 then spawnEffect(\"") +
                             effect +
                             "\", 0, 0, 0) end\n"
                             "  if frames >= 6 then print(string.format(\"dt %.3f\", dt)) end\n"
                             "end\n");
      // The first frames are slow (shaders compile) and the next catch up;
      // from the fifth on the cap holds them to a tenth of a second. A
      // machine too busy to make a frame in time shows a later moment of the
      // burst, when its sparks have shrunk and faded, which says nothing of
      // the clip; and the frame after a late one comes early to make up for
      // it. Such a shot is taken again: only one whose burst frame and the
      // two after it each took about a tenth of a second, the two after it a
      // fifth between them, is judged.
      const auto on_time = [](const std::vector<double>& d) {
        if (d.size() != 3) return false;
        for (const double dt : d)
          if (dt < 0.05 || dt > 0.15) return false;
        return d[1] + d[2] >= 0.19 && d[1] + d[2] < 0.3;
      };
      player_test::Picture p;
      std::vector<double> dts;
      for (int attempt = 0; attempt < 10; ++attempt) {
        p = shot(8);
        ASSERT_EQ(p.width, 1280) << last.err;
        dts = player_test::values_after(last.err, "[lua] dt ");
        ASSERT_EQ(dts.size(), 3u) << last.err;
        if (on_time(dts)) break;
      }
      EXPECT_TRUE(on_time(dts)) << "ten shots in a row were late\n" << last.err;
      // The two frames after the burst took a fifth of a second of game time
      // between them.
      EXPECT_LT(dts[1] + dts[2], 0.3) << last.err;
      EXPECT_GE(dts[1] + dts[2], 0.19) << last.err;
      if (short_clip)
        EXPECT_EQ(bright_pixels(p, 40), 0) << effect << " with a 0.05 s clip";
      else
        EXPECT_GT(bright_pixels(p, 40), 50) << effect;
    }
  }
}

// One row of a table of the scene key reference: key, form, value when absent.
struct KeyRowText {
  std::string key, form, fallback;
};

// The rows of the table that follows `heading` in the reference.
std::vector<KeyRowText> key_table(const std::string& text, const std::string& heading) {
  std::vector<KeyRowText> rows;
  const auto at = text.find("\n" + heading + "\n");
  if (at == std::string::npos) return rows;
  const auto end = text.find("\n#", at + heading.size() + 1);
  std::istringstream body(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
  for (std::string line; std::getline(body, line);) {
    if (!line.starts_with("| `")) continue;
    // "| `key` | `form` | `absent` | words |", a bar inside a cell written "\|".
    std::vector<std::string> cells(1);
    for (std::size_t i = 2; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
        cells.back() += '|';
        ++i;
      } else if (line[i] == '|') {
        cells.emplace_back();
      } else {
        cells.back() += line[i];
      }
    }
    auto bare = [](std::string c) {
      while (!c.empty() && c.front() == ' ') c.erase(c.begin());
      while (!c.empty() && c.back() == ' ') c.pop_back();
      if (c.size() >= 2 && c.front() == '`' && c.back() == '`') c = c.substr(1, c.size() - 2);
      return c;
    };
    if (cells.size() >= 3) rows.push_back({bare(cells[0]), bare(cells[1]), bare(cells[2])});
  }
  return rows;
}

// A value of a form the reference gives to a required key.
std::string sample_of(const std::string& form) {
  if (form == "float") return "1.0";
  if (form == "integer ≥ 0") return "1";
  if (form == "\"text\"") return "\"x\"";
  if (form == "(float, float, float)") return "(1.0, 1.0, 1.0)";
  return form.substr(0, form.find(" | "));  // the first name of an enumeration
}

// The reference written into a new project is the reader's: every node key
// and every matter kind's key it lists is one the reader takes, each value it
// gives as the one a key takes when absent reads back as written, and the
// forms a game maker must know are spelt out.
TEST_F(FirstGame, TheSceneKeyReferenceIsWrittenBesideTheScriptApiAndIsTheReaders) {
  vexmora_editor::project::scaffold_project(root / "proj");
  const fs::path library = root / "proj" / ".vexmora" / "library";
  ASSERT_TRUE(fs::is_regular_file(library / "vexmora.lua"));
  const std::string text = player_test::slurp(library / vexmora_scene::kSceneKeyReferenceFile);
  EXPECT_EQ(text, vexmora_scene::scene_key_reference());

  // A node of `matter` whose record holds `key: value` reads without an
  // error and without an unknown key.
  auto reads = [](const std::string& node) {
    std::vector<vx_ron::UnknownKey> unknown;
    auto read = vexmora_scene::read_scene_text("SceneDoc(nodes: [(" + node + ")])", &unknown);
    return read.has_value() && unknown.empty();
  };

  const auto node = key_table(text, "## Node keys");
  ASSERT_EQ(node.size(), vexmora_scene::keys::kNodeDoc.size());
  for (std::size_t i = 0; i < node.size(); ++i) {
    EXPECT_EQ(node[i].key, vexmora_scene::keys::kNodeDoc[i]);
    if (node[i].fallback != "(…)") {
      EXPECT_TRUE(reads(node[i].key + ": " + node[i].fallback)) << node[i].key;
    }
  }

  std::size_t kinds = 0;
  for (std::size_t at = text.find("\n### `"); at != std::string::npos; at = text.find("\n### `", at + 1)) {
    if (at > text.find("\n## Records")) break;
    const std::string heading = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    const std::string kind = heading.substr(5, heading.find_first_of("(`", 5) - 5);
    ++kinds;
    const auto rows = key_table(text, heading);
    if (rows.empty()) {
      EXPECT_TRUE(reads("matter: " + kind)) << kind;
    }
    // Each key at the value the table gives it, the required ones beside it.
    std::string required;
    for (const KeyRowText& r : rows)
      if (r.fallback == "required") required += r.key + ": " + sample_of(r.form) + ", ";
    for (const KeyRowText& r : rows) {
      if (r.fallback == "required" || r.fallback == "(…)") continue;
      EXPECT_TRUE(reads("matter: " + kind + "(" + required + r.key + ": " + r.fallback + ")")) << kind << "." << r.key;
    }
  }
  EXPECT_EQ(kinds, 21u);

  auto row = [&](const std::string& heading, const std::string& key) {
    for (const KeyRowText& r : key_table(text, heading))
      if (r.key == key) return r.form + " = " + r.fallback;
    return std::string("absent");
  };
  EXPECT_EQ(row("### `RigidBodyDoc`, `NodeDoc.rigidbody`", "lock_rot"), "(bool, bool, bool) = (false, false, false)");
  EXPECT_EQ(row("### `Sprite(…)`", "size"), "float = 1.0");
  EXPECT_EQ(row("### `Sprite(…)`", "cell"), "integer ≥ 0 = 0");
  EXPECT_EQ(row("### `ScriptDoc`, `NodeDoc.scripts`", "params"), "[(\"text\", float), …] = []");
  EXPECT_EQ(row("### `ReplicatedDoc`, `NodeDoc.net`", "rollback"), "bool = false");
  EXPECT_EQ(row("### `MaterialDoc`, `NodeDoc.material`", "sheet_cols"), "integer ≥ 0 = 0");
  // A text key's row gives the words it takes.
  const auto lit = text.find("\n| `lit_2d` |");
  ASSERT_NE(lit, std::string::npos);
  const std::string lit_row = text.substr(lit + 1, text.find('\n', lit + 1) - lit - 1);
  for (const char* word : {"`\"auto\"`", "`\"2d\"`", "`\"3d\"`"}) EXPECT_NE(lit_row.find(word), std::string::npos) << lit_row;
  // Every record, the smallest too, says in a line what it is before its keys.
  std::size_t records = 0;
  for (std::size_t at = text.find("\n### `", text.find("\n## Records")); at != std::string::npos;
       at = text.find("\n### `", at + 1)) {
    const std::size_t body = text.find("\n\n", at + 1) + 2;
    const std::string heading = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    EXPECT_FALSE(text.compare(body, 2, "| ") == 0 || text.compare(body, 8, "No keys.") == 0) << heading;
    ++records;
  }
  EXPECT_GT(records, 40u);
}

// A misspelt field of an input action and a misspelt node key of a scene and
// of a prefab are each named once, with the file and line; a key name no key
// has is named once with the names keys go by.
TEST_F(FirstGame, AMisspeltKeyAndAKeyNameNoKeyHasAreNamedOnce) {
  copy_fixture("input-keys");
  player_test::write(root / "proj" / "input.ron",
                     "InputMap(\n    actions: [\n        Action(\n            name: \"Wave\",\n"
                     "            bindngs: [Binding(source: Key(KeyQ))],\n        ),\n    ],\n)\n");
  edit("            matter: Primitive(shape: Cube, color: (0.35, 0.45, 0.3)),",
       "            matter: Primitive(shape: Cube, color: (0.35, 0.45, 0.3)),\n            cast_shadows: false,");
  // A prefab spawned twice, its one node misspelling a key: named once too.
  player_test::write(root / "proj" / "prefabs" / "crate.prefab.ron",
                     "//vexmora-nodes-v1\n[\n    (\n        name: \"Crate\",\n        tag: \"box\",\n    ),\n]\n");
  player_test::write(root / "proj" / "scripts" / "arrows.lua",
                     "local frames = 0\nfunction update(node, dt)\n  frames += 1\n"
                     "  if frames == 2 or frames == 4 then spawn(\"crate\") end\n"
                     "  local _ = input.pressed(\"ArrowLeft\"), input.key(\"left\")\nend\n");
  edit("scripts: [(kind: \"jumper\")]", "scripts: [(kind: \"jumper\"), (kind: \"arrows\")]");
  const player_test::Outcome r = play(10);
  ASSERT_EQ(r.code, 0) << r.err;

  const std::size_t input_line = line_of(player_test::slurp(root / "proj" / "input.ron"), "bindngs");
  const std::size_t scene_line = line_of(player_test::slurp(root / "proj" / "scenes" / "main.ron"), "cast_shadows");
  EXPECT_EQ(count_of(r.err, "vexmora: warning: input.ron:" + std::to_string(input_line) +
                                ": unknown key `bindngs` in an action \u2014 skipped\n"),
            1u)
      << r.err;
  EXPECT_EQ(count_of(r.err, "vexmora: warning: scenes/main.ron:" + std::to_string(scene_line) +
                                ": unknown key `cast_shadows` in a node \u2014 skipped\n"),
            1u)
      << r.err;
  EXPECT_EQ(count_of(r.err, "vexmora: warning: prefabs/crate.prefab.ron:5: unknown key `tag` in a node \u2014 "
                            "skipped\n"),
            1u)
      << r.err;
  EXPECT_EQ(count_of(r.err, "unknown key"), 3u) << r.err;
  // One line, a warning at the script's file and line.
  EXPECT_EQ(count_of(r.err, "vexmora: warning: scripts/arrows.lua:5: input.pressed: \"ArrowLeft\" is no key name, so "
                            "it is never true (input.ron's ArrowLeft is \"left\" here). Key names: a b c"),
            1u)
      << r.err;
  EXPECT_EQ(count_of(r.err, "is no key name"), 1u) << r.err;
}

// The example's title screen with the volume saved at 50 and a tone playing:
// the beacon stands on the ground (its top, 6.2 m up, is in the picture
// where the sky would be if the model stood half in the floor), the master
// track halves the tone's amplitude (about -6 dB), and the focused button
// shows its focus without a style sheet.
TEST_F(FirstGame, TheTitleBeaconStandsOnTheGroundAndTheSliderAtFiftyHalvesTheSound) {
  fs::copy(kExample, root / "proj", fs::copy_options::recursive);
  fs::remove_all(root / "proj" / "save");
  player_test::write(root / "proj" / "save" / "main.ron", "{\r\n    \"volume\": Num(50.0),\r\n}");
  fs::copy_file(fs::path(VEXMORA_PLAYER_FIXTURES) / "script-audio" / "sfx" / "tone.wav", root / "proj" / "tone.wav");
  player_test::write(root / "proj" / "scripts" / "tone.lua",
                     "function start(node) audio.play(\"tone.wav\", { mode = \"FLAT\", volume = 0.5, loop = true }) end\n"
                     "function update(node, dt) end\n");
  player_test::replace_in(root / "proj" / "scenes" / "title.ron", "scripts: [(kind: \"title\")]",
                          "scripts: [(kind: \"title\"), (kind: \"tone\")]");
  const player_test::Outcome r = player_test::run_exe(
      VEXMORA_PLAYER_EXE, {"vexmora-player", "proj", "--frames", "20", "--shot", "out.png"}, root,
      {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=out.raw"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The master track glides from unity to its saved level over tens of
  // milliseconds (a 12 ms time constant); when the tone's start reaches the
  // mixer with the level, as on a loaded machine, its first samples are
  // louder. The level is read once 0.2 s of the tone (48 kHz, two channels)
  // has sounded.
  EXPECT_NEAR(player_test::peak_of_samples(root / "out.raw", 19200), 0.25f * 0.501f, 0.01f);

  const player_test::Picture p = player_test::read_png(root / "out.png");
  ASSERT_EQ(p.width, 1280);
  const auto sky = p.at(406, 140);   // above the beacon's top
  const auto upper = p.at(410, 230);  // its column 4.4 m up, sky if it stood half in the floor
  const auto foot = p.at(400, 375);   // its foot, just above the ground
  EXPECT_GT(channel_gap(upper, sky), 30) << "the beacon's column is drawn";
  EXPECT_LT(channel_gap(upper, foot), 40) << "column and foot are the same stone";
  // Play holds the focus and wears the white border, Quit none.
  const std::array<int, 3> white = {255, 255, 255};
  EXPECT_LT(channel_gap(p.at(475, 348), white), 20) << "Play's left edge";
  EXPECT_GT(channel_gap(p.at(475, 410), white), 100) << "Quit's left edge";
}

}  // namespace first_game_test
