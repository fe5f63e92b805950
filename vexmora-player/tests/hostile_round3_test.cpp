// Projects from strangers, played under a 4 GiB address limit: scripts that
// make enormous texts, trees and slots, files far over what their kind may
// hold, and links out of the project. Each plays to the end: the frame is
// written, the refusal named, the player's memory stays small and nothing
// outside the project is read.
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/hostile_play.hpp"
#include "vexmora_assets/image_encode.hpp"

namespace hostile_round3_test {
namespace fs = std::filesystem;
using player_test::count_of;
using player_test::write;

// The registry package "com.acme.out" listed by the project; its manifest
// goes in `folder`, which the caller places or links in packages/.
void registry_package(const fs::path& proj, const fs::path& folder) {
  // The id and version here are repeated in the manifest below. Change them together, so that the
  // cases using the package turn on where its folder leads and on nothing else.
  write(proj / "packages.ron", R"((packages: [(id: "com.acme.out", version: "1.0.0", source: Registry)]))");
  write(folder / "package.ron", R"((id: "com.acme.out", name: "Out", version: "1.0.0", engine: ">=0.111"))");
}

// The log text is the probe of the three package cases, which list "outside code ran" among the
// texts that must not appear. If the wording here changes and theirs does not, those cases pass
// whatever the player runs.
const char* const kOutsideCode = "function start(node) log('outside code ran') end\n";

// A node that runs scripts/<kind>.lua.
std::string scripted(const std::string& kind) {
  return "(name: \"" + kind + "\", matter: Empty, scripts: [(kind: \"" + kind + "\")])";
}

using PlayerHostileRound3 = player_test::HostilePlay;
using player_test::Hostile;

TEST_F(PlayerHostileRound3, ScriptsThatAskForTooMuchAreRefusedAndTheGameGoesOn) {
  // A case gives a title, a function that fills the project folder and a second folder outside it,
  // the scene's nodes, the texts that must appear and the texts that must not.
  play_each({
      {"an error of 200 MB raised in update",
       [](const fs::path& p, const fs::path&) {
         write(p / "scripts" / "big_error.lua",
               "function update(node, dt) error(string.rep(string.rep('L', 1024 * 1024), 200)) end\n");
       },
       scripted("big_error"), {"LLLLLLLL"}, {}},
      {"a print and a log of 500 MB",
       [](const fs::path& p, const fs::path&) {
         // Each call has a pcall of its own, so the refused print does not keep the log from being
         // tried. The 2 and 4 in the expected texts are line numbers within this Lua source; a
         // line added above either call moves them.
         write(p / "scripts" / "big_print.lua",
               "function start(node)\n"
               "  local ok, err = pcall(function() print(string.rep(string.rep('P', 1024 * 1024), 500)) end)\n"
               "  log('print: ' .. tostring(ok) .. ' ' .. tostring(err))\n"
               "  ok, err = pcall(function() log(string.rep(string.rep('Q', 1024 * 1024), 500)) end)\n"
               "  log('log: ' .. tostring(ok) .. ' ' .. tostring(err))\n"
               "end\n");
       },
       scripted("big_print"),
       {"print: false big_print:2: not enough memory \u2014 a text of 500 MB would take the scripts past the 512 MB",
        "log: false big_print:4: not enough memory"},
       {}},
      {"a label of 10.8 MB",
       [](const fs::path& p, const fs::path&) {
         write(p / "scripts" / "big_label.lua",
               "function start(node)\n"
               "  ui.make(node, {'label', text = string.rep('T', 10800000)})\n"
               "  log('label made')\n"
               "end\n");
       },
       scripted("big_label"),
       {"bytes is more than the 1048576 a UI text may hold \u2014 it is cut there", "label made"}, {}},
      {"200,000 flat labels in one call",
       [](const fs::path& p, const fs::path&) {
         // Entry 1 names the element and the children start at 2, hence i + 1. The texts are one
         // letter each, so it is the count, 200,000 against 65536, that decides.
         write(p / "scripts" / "many_labels.lua",
               "function start(node)\n"
               "  local tree = {'col'}\n"
               "  for i = 1, 200000 do tree[i + 1] = {'label', text = 'x'} end\n"
               "  ui.make(node, tree)\n"
               "  log('labels asked')\n"
               "end\n");
       },
       scripted("many_labels"),
       {"many_labels.lua:4: ui.make > Col: the tree has more than the 65536 elements one call may hold \u2014 nothing was built"}, {}},
      {"40 decodes of one 4096 x 4096 picture at once",
       [](const fs::path& p, const fs::path&) {
         // One picture decoded is 4096 * 4096 * 4 = 67,108,864 bytes, 64 MiB, so 40 held together
         // would be 2560 MiB. A single repeated value keeps the PNG itself small.
         const std::vector<std::uint8_t> pixels(4096u * 4096u * 4u, 200);
         const auto png = vexmora_assets::encode_png(pixels, 4096, 4096).value();
         write(p / "pics" / "big.png", std::string(png.begin(), png.end()));
         // The count rises on success and on failure alike, so "decodes answered 40" appears only
         // if no callback is lost. Each texture is released as it arrives, which keeps finished
         // ones from piling up beside the decodes still under way. The script ends the run itself
         // with app.quit().
         write(p / "scripts" / "decodes.lua",
               "local answered = 0\n"
               "function start(node)\n"
               "  local bytes = assets.readBytes('pics/big.png')\n"
               "  for i = 1, 40 do\n"
               "    assets.textureFromBytes(bytes, function(tex, err)\n"
               "      answered = answered + 1\n"
               "      if tex then assets.release(tex) else log(err) end\n"
               "      if answered == 40 then log('decodes answered 40') app.quit() end\n"
               "    end)\n"
               "  end\n"
               "end\n");
       },
       scripted("decodes"), {"decodes answered 40"}, {}, 0},
      {"a save slot of 2,000,000 keys",
       [](const fs::path& p, const fs::path&) {
         // Appended in pieces: a line built of temporaries was two seconds
         // of the test's own time.
         std::string slot = "{\n";
         slot.reserve(2000000 * 24);
         char digits[16];
         for (int k = 0; k < 2000000; ++k) {
           // to_chars writes no terminating zero, so the digits are appended as a range up to the
           // returned end. The largest key, 1999999, has seven digits and fits the 16 bytes, so no
           // error check is needed.
           char* end = std::to_chars(digits, digits + sizeof digits, k).ptr;
           slot.append("    \"k").append(digits, end).append("\": Num(1.0),\n");
         }
         write(p / "save" / "main.ron", slot + "}");
         // print puts a tab between its arguments, which is why the expected text has one before
         // "true". The flush must succeed although the slot on disk is refused for its 2,000,000
         // keys.
         write(p / "scripts" / "saver.lua",
               "function start(node)\n"
               "  print('set', save.set('runs', 1))\n"
               "  print('flush', save.flush())\n"
               "end\n");
       },
       scripted("saver"),
       {"holds more keys than the 10000 a slot may hold", "[lua] flush\ttrue"}, {"already holds"}},
  });
}

TEST_F(PlayerHostileRound3, FilesOverTheirBoundsAndLinksOutOfTheProjectAreLeftOut) {
  // A scene label wearing the style "ghost", which only a sheet out of the
  // project defines.
  const std::string ghost_label =
      "(name: \"Hud\", id: Some(1), ui_layer: Some((design_height: 720, z: 0))), "
      "(name: \"tag\", id: Some(2), parent_id: Some(1), ui: Some((size: (Fit, Fixed(48)), "
      "text: Some((text: \"hi\", size: 32, color: (1, 1, 1, 1), align: Center)), order: 0, style: \"ghost\")))";
  // With no sheet loaded nothing is styled or reported: the project has one
  // of its own that does not define it.
  const auto hud = [](const fs::path& p) {
    write(p / "ui" / "own.uistyle.ron", "{\n    \"plain\": (fill: \"#00ff00\"),\n}\n");
  };
  const std::string sheet = "{\n    \"ghost\": (fill: \"#ff0000\"),\n}\n";
  play_each({
      {"the style scan meets a link to / and a link to a folder outside",
       [&](const fs::path& p, const fs::path& out) {
         // hud goes first because its write makes the ui folder, and creating a link does not make
         // the folder it stands in. scenes is made explicitly for the same reason.
         hud(p);
         // The outside sheet does define "ghost". If the scan followed the link to it, the style
         // would be found and the expected warning would be missing.
         write(out / "theme.uistyle.ron", sheet);
         fs::create_directories(p / "scenes");
         fs::create_directory_symlink("/", p / "scenes" / "root");
         fs::create_directory_symlink(out, p / "ui" / "more");
       },
       ghost_label, {"ui style \"ghost\" is not in any .uistyle.ron"}, {}},
      {"a style sheet of 200,000 styles",
       [&](const fs::path& p, const fs::path&) {
         hud(p);
         std::string big = "{\n";
         // An entry with a six-digit number is 34 bytes, so the file comes to about 6.7 MB, over
         // three times the 2 MiB bound.
         for (int k = 0; k < 200000; ++k) big += "    \"s" + std::to_string(k) + "\": (fill: \"#ff0000\"),\n";
         write(p / "ui" / "big.uistyle.ron", big + "}\n");
       },
       ghost_label, {"ui styles big.uistyle.ron: the file is more than the 2 MiB a style file may hold"}, {}},
      {"a package whose scripts folder leads out of the project",
       [](const fs::path& p, const fs::path& out) {
         registry_package(p, p / "packages" / "com.acme.out");
         write(out / "scripts" / "spin.lua", kOutsideCode);
         // registry_package has already made the package folder this link stands in, so it has to
         // run first. Only the scripts folder leads away; the manifest is a real file in the
         // project.
         fs::create_directory_symlink(out / "scripts", p / "packages" / "com.acme.out" / "scripts");
       },
       scripted("spin"), {}, {"outside code ran"}},
      {"a package script file that leads out of the project",
       [](const fs::path& p, const fs::path& out) {
         registry_package(p, p / "packages" / "com.acme.out");
         write(out / "spin.lua", kOutsideCode);
         // Here the scripts folder is real and only the file in it is a link, so a check of
         // folders alone would not catch it.
         fs::create_directories(p / "packages" / "com.acme.out" / "scripts");
         fs::create_symlink(out / "spin.lua", p / "packages" / "com.acme.out" / "scripts" / "spin.lua");
       },
       scripted("spin"), {}, {"outside code ran"}},
      {"a registry package whose folder leads out of the project",
       [](const fs::path& p, const fs::path& out) {
         registry_package(p, out / "pkg");
         write(out / "pkg" / "scripts" / "spin.lua", kOutsideCode);
         fs::create_directories(p / "packages");
         fs::create_directory_symlink(out / "pkg", p / "packages" / "com.acme.out");
       },
       scripted("spin"), {}, {"outside code ran"}},
      {"an effect of 300 tracks each bursting 100,000 particles",
       [](const fs::path& p, const fs::path&) {
         // Each track is counted at no more than 65536 particles: the expected 19660800 is 300 *
         // 65536, not 300 * 100,000. A new cap or track count changes the figure in the message.
         std::string tracks;
         for (int k = 0; k < 300; ++k)
           tracks += "(name: \"T" + std::to_string(k) +
                     "\", render: Billboard(texture: None), blend: Additive, space: Local, "
                     "clips: [(start: 0.0, end: 10.0, emit: Some(Burst(count: 100000)))], shape: Point, "
                     "velocity: Const(Vec3((0.0, 0.0, 0.0))), size: Const(F32(1.0)), "
                     "color: Const(Rgba((1.0, 1.0, 1.0, 1.0))), gravity: 0.0, drag: 0.0),\n";
         write(p / "vfx" / "bomb.vfx.ron",
               "(name: \"bomb\", lifetime: 10.0, playback: Looping, tracks: [\n" + tracks + "])\n");
       },
       "(name: \"Bomb\", particles: Some((asset: \"vfx/bomb\")))",
       {"vfx/bomb.vfx.ron: its tracks may hold 19660800 particles, more than the 65536 an effect may hold"}, {}},
      {"a screen shader of 100,000 chained lets",
       [](const fs::path& p, const fs::path&) {
         // Each let reads the one before it, which gives a chain 100,000 deep in about 2.6 MB of
         // text, some ten times the 262144 bytes allowed.
         std::string s = "shader Chain {\nstage post\nlet v0 = sceneColor().rgb\n";
         for (int k = 1; k <= 100000; ++k)
           s += "let v" + std::to_string(k) + " = v" + std::to_string(k - 1) + " * 1.0\n";
         write(p / "shaders" / "chain.vxsl", s + "output color = v100000\n}\n");
       },
       "(name: \"Post\", matter: PostProcess(ao: Off, screen_shaders: [(shader: \"shaders/chain.vxsl\")]))",
       {"bytes, more than the 262144 a shader may hold"}, {}},
  });
}

}  // namespace hostile_round3_test
