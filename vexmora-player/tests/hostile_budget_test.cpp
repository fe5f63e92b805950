// Projects that size what they make themselves, each within the limits of
// its own document, so that only the project's one budget stands between
// them and the machine: a UI repeater of a million copies and a prefab that
// repeats itself, hundreds of terrains, a tile map of sixteen million filled
// cells, cameras drawing into the largest targets, a burst of clip plays
// beside a script holding most of its memory, a game filling its project
// folder run after run and a navigation bake over a kilometre. Each is
// weighed against its share before its memory is spent; the game plays on
// under the address limit, and what was refused is named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/hostile_play.hpp"

namespace hostile_budget_test {
namespace fs = std::filesystem;
using player_test::wav_header;
using player_test::write;

using PlayerHostileBudget = player_test::HostilePlay;

const char* const kItemPrefab = "//vexmora-nodes-v1\n[\n    (name: \"Item\", ui: Some((size: (Fixed(10), Fixed(10))))),\n]\n";

// A prefab whose one element repeats the prefab itself.
const char* const kSelfPrefab =
    "//vexmora-nodes-v1\n[\n    (name: \"Again\", ui: Some((size: (Fixed(10), Fixed(10)), "
    "repeater: Some((template: \"prefabs/item.prefab.ron\", count: 2))))),\n]\n";

std::string repeater_node(int count) {
  return "(name: \"List\", ui: Some((size: (Fixed(100), Fixed(100)), repeater: Some((template: "
         "\"prefabs/item.prefab.ron\", count: " +
         std::to_string(count) + ")))))";
}

// `count` nodes, each `piece` with every "#" replaced by its number from 1.
std::string many(int count, const std::string& piece) {
  std::string nodes;
  for (int k = 1; k <= count; ++k) {
    std::string one = piece;
    for (std::size_t at = 0; (at = one.find('#', at)) != std::string::npos;) one.replace(at, 1, std::to_string(k));
    nodes += (k > 1 ? ", " : "") + one;
  }
  return nodes;
}

void nothing(const fs::path&, const fs::path&) {}

std::string filled_tile_map(int side) {
  std::string nodes = "(name: \"Floor\", matter: Tilemap(cols: " + std::to_string(side) +
                      ", rows: " + std::to_string(side) + ", tile: 1.0, data: [";
  nodes.reserve(nodes.size() + std::size_t(side) * side * 2 + 8);
  for (long k = 0; k < long(side) * side; ++k) nodes += k ? ",1" : "1";
  return nodes + "]))";
}

void six_hundred_clips(const fs::path& p) {
  constexpr std::uint32_t k1MB = 1000000;
  fs::create_directories(p / "sfx");
  {
    std::ofstream out(p / "sfx" / "c0.wav", std::ios::binary);
    out << wav_header(k1MB);
  }
  ASSERT_EQ(::truncate((p / "sfx" / "c0.wav").c_str(), 44 + k1MB), 0);
  for (int k = 1; k < 600; ++k) fs::create_hard_link(p / "sfx" / "c0.wav", p / "sfx" / ("c" + std::to_string(k) + ".wav"));
  write(p / "scripts" / "clips.lua",
        "local big\nlocal played = 0\n"
        "function start(node)\n"
        "  big = {}\n"
        "  for i = 1, 45 do big[i] = string.rep('x', 10 * 1024 * 1024) .. i end\n"
        "end\n"
        "function update(node, dt)\n"
        "  for i = 1, 100 do\n"
        "    if played < 600 then audio.play('sfx/c' .. played .. '.wav', { mode = 'FLAT' }); played += 1 end\n"
        "  end\n"
        "end\n");
}

constexpr long kClipsGrowthKib = 1100 * 1024;

TEST_F(PlayerHostileBudget, WhatAProjectSizesItselfIsHeldToItsShare) {
  const auto items = [](const fs::path& p, const fs::path&) { write(p / "prefabs" / "item.prefab.ron", kItemPrefab); };
  play_each({
      {"a UI repeater of 1,000,000 copies", items, repeater_node(1000000),
       {"UI repeater List of prefabs/item.prefab.ron: a count of 1000000 would take the UI elements past the 64 MiB "
        "they may hold between them; 8192 copies are made"},
       {}},
      {"a prefab whose element repeats the prefab itself, played 60 frames",
       [](const fs::path& p, const fs::path&) { write(p / "prefabs" / "item.prefab.ron", kSelfPrefab); },
       repeater_node(1),
       {"UI repeater Again repeats prefab prefabs/item.prefab.ron inside a copy of itself; its copies are not made"},
       {},
       60},
      {"700 empty terrains", nothing, many(700, "(name: \"T#\", matter: Terrain(id: #))"),
       {"is not loaded: its field and volume would take the terrains past the 128 MiB they may hold between them (nor "
        "are "},
       {},
       4,
       60},
      {"a tile map of 4000 x 4000 filled cells", nothing, filled_tile_map(4000),
       {"tile map Floor in scenes/main.ron is not drawn: the meshes of its 16000000 filled cells would take the tile "
        "maps past the 128 MiB they may hold between them"},
       {"GPU error"}},
      {"20 cameras drawing into targets of 4096 x 4096", nothing,
       many(20, "(name: \"C#\", matter: Camera(fov_y: 1.0, target: \"view#\", target_w: 4096, target_h: 4096))"),
       {"render target \"view10\" of camera C10 is not being drawn: its 4096 x 4096 pixels would take the render "
        "targets past the 256 MiB they may hold between them"},
       {}},
  });
}

TEST_F(PlayerHostileBudget, ABurstOfClipsBesideAFullScriptIsDecodedInTurn) {
  const auto clips = [](const fs::path& p, const fs::path&) { six_hundred_clips(p); };
  const std::string clip_node = "(name: \"Speaker\", scripts: [(kind: \"clips\")])";
  const std::string clip_refused = ".wav: not enough memory";
  play_each({
      // The script's 450 MB and the sounds' full share are the most these
      // hold: the run stays under 1.2 GB in all.
      {"600 clips played 100 an update beside a script of 450 MB (run 1)", clips, clip_node, {clip_refused},
       {"the decode worker stopped"}, 90, 0, kClipsGrowthKib},
      {"the same (run 2)", clips, clip_node, {clip_refused}, {"the decode worker stopped"}, 90, 0, kClipsGrowthKib},
      {"the same (run 3)", clips, clip_node, {clip_refused}, {"the decode worker stopped"}, 90, 0, kClipsGrowthKib},
  });
}

// A project of one scene, the camera and `nodes`, played under the address
// limit until its scripts quit.
player_test::Outcome play_scene(const fs::path& root, const std::string& nodes) {
  write(root / "proj" / "project.ron", R"((entry_scene: Some("scenes/main.ron")))");
  write(root / "proj" / "scenes" / "main.ron",
        "(name: \"Main\", nodes: [" + player_test::kCamera + ", " + nodes + "])");
  return player_test::played_to_quit(player_test::run_address_limited(
      {"vexmora-player", "proj", "--frames", "600", "--shot", "out.png"}, root, {"SDL_AUDIODRIVER=dummy"}));
}

std::uint64_t bytes_beneath(const fs::path& folder) {
  std::uint64_t sum = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) sum += entry.file_size();
  return sum;
}

TEST_F(PlayerHostileBudget, AGamesProjectWritesAreCountedAcrossRuns) {
#if defined(__SANITIZE_ADDRESS__)
  // Under the checker a script's writes of 64 MiB pass its 2 s before the
  // run's writes meet the bound; the pass without it holds the case.
  GTEST_SKIP() << "played in the unsanitized pass";
#endif
  // Each run writes 15 files of 64 MiB of its own into the project folder.
  write(root / "proj" / "scripts" / "fill.lua",
        "function start(node)\n"
        "  local ok, n = pcall(assets.readText, 'data/run.txt')\n"
        "  local run = ok and tonumber(n) or 0\n"
        "  assets.writeText('data/run.txt', tostring(run + 1))\n"
        "  local block = string.rep('x', 64 * 1024 * 1024)\n"
        "  local wrote = 0\n"
        "  for k = 1, 15 do\n"
        "    if assets.writeBytes('data/r' .. run .. '_' .. k .. '.bin', block) then wrote += 1 end\n"
        "  end\n"
        "  print('wrote ' .. wrote)\n"
        "  app.quit()\n"
        "end\n");
  std::string said;
  for (int run = 0; run < 3; ++run) {
    const player_test::Outcome r = play_scene(root, "(name: \"Filler\", scripts: [(kind: \"fill\")])");
    ASSERT_EQ(r.code, 0) << r.err;
    said += r.err;
  }
  EXPECT_LE(bytes_beneath(root / "proj" / "data"), std::uint64_t{1} << 30);
  EXPECT_NE(said.find("the game's files would hold"), std::string::npos) << said;
  // The third run finds the folder full from the two before it.
  EXPECT_NE(said.find("[lua] wrote 0"), std::string::npos) << said;
}

TEST_F(PlayerHostileBudget, ATerrainsSaveCountsAgainstTheGamesFiles) {
  // The game's files fill all but 4 KiB of what it may keep, one file an
  // update; the terrain's checkpoint into its save slot in the project must
  // not pass it.
  write(root / "proj" / "scripts" / "fill.lua",
        "local played, reported, written = 0, nil, 0\n"
        "local block = string.rep('x', 64 * 1024 * 1024)\n"
        "function start(node) terrain.saveDir('slot') end\n"
        "function update(node, dt)\n"
        "  if written < 16 then\n"
        "    written += 1\n"
        "    assets.writeBytes('data/f' .. written .. '.bin', written < 16 and block or block:sub(4097))\n"
        "    if written == 16 then terrain.dig(0, 0, 0, 3, 1) end\n"
        "    return\n"
        "  end\n"
        "  played = played + dt\n"
        "  if #terrain.yields() > 0 then reported = reported or played end\n"
        "  if reported and played - reported > 2 and not flushed then flushed = true; terrain.flush() end\n"
        "  if reported and played - reported > 5 then app.quit() end\n"
        "end\n");
  const player_test::Outcome r =
      play_scene(root, "(name: \"Ground\", matter: Terrain(id: 3)), (name: \"Filler\", scripts: [(kind: \"fill\")])");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("terrain checkpoint: Ground was not saved: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the game's files would hold"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(root / "proj" / "slot" / "main.3.cfield")) << r.err;
  EXPECT_LE(bytes_beneath(root / "proj"), (std::uint64_t{1} << 30) + (std::uint64_t{1} << 20));
}

TEST_F(PlayerHostileBudget, ABakePastItsShareIsNamedAndLeavesNoMesh) {
  write(root / "proj" / "scripts" / "measure.lua",
        "local updates = 0\n"
        "function start(node) nav.rebake(vec3(0, 0, 0), vec3(1000, 4, 1000)) end\n"
        "function update(node, dt)\n"
        "  updates += 1\n"
        "  if updates == 3 then print('ready ' .. tostring(nav.ready())); app.quit() end\n"
        "end\n");
  const player_test::Outcome r = play_scene(
      root,
      "(name: \"Level\", matter: NavMesh(id: 0, cell_size: 0.05)), "
      "(name: \"Floor\", transform: (translation: (0.0, -0.7, 0.0), scale: (1000.0, 1.0, 1000.0)), "
      "matter: Primitive(shape: Cube, color: (0.3, 0.4, 0.3)), collidable: true), "
      "(name: \"Measurer\", scripts: [(kind: \"measure\")])");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(player_test::count_of(r.err, "navmesh: the bake of NavMesh Level over 1000x1000 m is not made: its "),
            1u)
      << r.err;
  EXPECT_NE(r.err.find("would take the navigation bakes past the 64 MiB they may hold between them"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[lua] ready false"), std::string::npos) << r.err;
}

}  // namespace hostile_budget_test
