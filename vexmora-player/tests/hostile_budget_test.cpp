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
#include "vexmora_assets/image_encode.hpp"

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
        "local big\nlocal played = 0\nlocal frame = 0\nlocal sounds = {}\n"
        "function start(node)\n"
        "  big = {}\n"
        "  for i = 1, 45 do big[i] = string.rep('x', 10 * 1024 * 1024) .. i end\n"
        "end\n"
        "function update(node, dt)\n"
        "  frame += 1\n"
        "  for i = 1, 100 do\n"
        "    if played < 600 then\n"
        "      sounds[#sounds + 1] = audio.play('sfx/c' .. played .. '.wav', { mode = 'FLAT' }) or false\n"
        "      played += 1\n"
        "    end\n"
        "  end\n"
        // The game ends once every clip is decoded or refused, however long a
        // busy machine takes to decode them.
        "  if frame <= 8 then return end\n"
        "  for _, s in sounds do if s and s:isLoading() then return end end\n"
        "  app.quit()\n"
        "end\n");
}

constexpr long kClipsGrowthKib = 1100 * 1024;

TEST_F(PlayerHostileBudget, WhatAProjectSizesItselfIsHeldToItsShare) {
  const auto items = [](const fs::path& p, const fs::path&) { write(p / "prefabs" / "item.prefab.ron", kItemPrefab); };
  play_each({
      {"a UI repeater of 1,000,000 copies", items, repeater_node(1000000),
       {"UI repeater List of prefabs/item.prefab.ron: a count of 1000000 would take the UI elements past the 64 MiB "
        "they may hold between them; 8192 copies are made"},
       {},
       4,
       90},
      {"a prefab whose element repeats the prefab itself, played 60 frames",
       [](const fs::path& p, const fs::path&) { write(p / "prefabs" / "item.prefab.ron", kSelfPrefab); },
       repeater_node(1),
       {"UI repeater Again repeats prefab prefabs/item.prefab.ron inside a copy of itself; its copies are not made"},
       {},
       60,
       90},
      {"700 empty terrains", nothing, many(700, "(name: \"T#\", matter: Terrain(id: #))"),
       {"is not loaded: its field and volume would take the terrains past the 128 MiB they may hold between them (nor "
        "are "},
       {},
       4,
       60},
      {"a tile map of 4000 x 4000 filled cells", nothing, filled_tile_map(4000),
       {"tile map Floor in scenes/main.ron is not drawn: the meshes of its 16000000 filled cells would take the tile "
        "maps past the 128 MiB they may hold between them"},
       {"GPU error"},
       4,
       90},
      {"20 cameras drawing into targets of 4096 x 4096", nothing,
       many(20, "(name: \"C#\", matter: Camera(fov_y: 1.0, target: \"view#\", target_w: 4096, target_h: 4096))"),
       {"render target \"view10\" of camera C10 is not being drawn: its 4096 x 4096 pixels would take the render "
        "targets past the 256 MiB they may hold between them"},
       {},
       4,
       90},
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
       {"the decode worker stopped"}, 0, 90, kClipsGrowthKib},
      {"the same (run 2)", clips, clip_node, {clip_refused}, {"the decode worker stopped"}, 0, 90, kClipsGrowthKib},
      {"the same (run 3)", clips, clip_node, {clip_refused}, {"the decode worker stopped"}, 0, 90, kClipsGrowthKib},
  });
}

// A model of one node whose mesh lists `copies` primitives of the same
// 65,536 vertices and one triangle: they wear one material, so they are
// merged into one part of 65,536 vertices a copy. The positions and indices
// read from a file of zeros that takes no room on the disk.
void wide_model(const fs::path& p, int copies) {
  constexpr int kVertices = 65536;
  const std::uint64_t bin_bytes = 12 + std::uint64_t{kVertices} * 12;
  fs::create_directories(p / "models");
  { std::ofstream(p / "models" / "wide.bin", std::ios::binary); }
  ASSERT_EQ(::truncate((p / "models" / "wide.bin").c_str(), static_cast<off_t>(bin_bytes)), 0);
  std::string primitives;
  for (int k = 0; k < copies; ++k) primitives += std::string(k ? "," : "") + R"({"attributes":{"POSITION":1},"indices":0})";
  write(p / "models" / "wide.gltf",
        R"({"asset":{"version":"2.0"},"buffers":[{"uri":"wide.bin","byteLength":)" + std::to_string(bin_bytes) +
            R"(}],"bufferViews":[{"buffer":0,"byteLength":12},{"buffer":0,"byteOffset":12,"byteLength":)" +
            std::to_string(bin_bytes - 12) +
            R"(}],"accessors":[{"bufferView":0,"componentType":5125,"count":3,"type":"SCALAR"},)"
            R"({"bufferView":1,"componentType":5126,"count":)" + std::to_string(kVertices) +
            R"(,"type":"VEC3","min":[0,0,0],"max":[0,0,0]}],"meshes":[{"primitives":[)" + primitives +
            R"(]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})");
}

TEST_F(PlayerHostileBudget, AGpuErrorOfAGamesContentNamesItsNodeAndDocument) {
#if defined(__SANITIZE_ADDRESS__)
  // Under the checker the import of its 8.4 million vertices alone takes
  // some fifteen seconds; the pass without it holds the case.
  GTEST_SKIP() << "played in the unsanitized pass";
#endif
  play_each({
      // 8,454,144 vertices fit the models' share but not the largest buffer
      // the device makes.
      {"a model flattened into one part past the largest buffer",
       [](const fs::path& p, const fs::path&) { wide_model(p, 129); },
       R"((name: "Wide", matter: Mesh(asset_path: "models/wide.gltf")))",
       {"GPU error: create_buffer: buffer \"mesh-verts\": size 270532608 exceeds the limit of 268435456 bytes "
        "(asked for by model models/wide.gltf of node Wide in scenes/main.ron)\n"},
       {}},
  });
}

// One scene holding every kind a project sizes at once. UI copies (8,000
// of the 8,191 that fit), a tile map's cells (664 x 664 of the 441,505 that
// fit; weighed as filled, though past its one-tile sheet none is meshed)
// and render targets (4096 x 4096 and 2048 x 2048: 240 of 256 MiB) fill
// their shares to just under them. Models (a part of 1,048,576
// vertices), a picture, a sound, a script's 64 MB, four empty terrains and
// a navigation bake of 250,000 cells take a modest part of theirs: filled,
// the first four alone would take 2.5 GB of a machine shared by the build
// and every other test, and each empty terrain meshed adds most of a second
// to the run. So this holds that the shares are taken side by side in one
// scene, none refused for another's sake, and that together they stay
// within the run's usual bound; that full shares add up to no more than the
// named total is the budget's own case.
TEST_F(PlayerHostileBudget, EveryShareFilledInOneSceneIsHeldTogether) {
  const auto everything = [](const fs::path& p, const fs::path&) {
    write(p / "prefabs" / "item.prefab.ron", kItemPrefab);
    wide_model(p, 16);
    const std::vector<std::uint8_t> pixels(2048u * 2048u * 4u, 180);
    const auto png = vexmora_assets::encode_png(pixels, 2048, 2048).value();
    write(p / "pics" / "p.png", std::string(png.begin(), png.end()));
    constexpr std::uint32_t k8MB = 8000000;
    fs::create_directories(p / "sfx");
    {
      std::ofstream out(p / "sfx" / "c.wav", std::ios::binary);
      out << wav_header(k8MB);
    }
    ASSERT_EQ(::truncate((p / "sfx" / "c.wav").c_str(), 44 + k8MB), 0);
    write(p / "scripts" / "all.lua",
          "local big, updates = nil, 0\n"
          "function start(node)\n"
          "  big = string.rep('x', 64 * 1024 * 1024)\n"
          "  nav.rebake(vec3(0, 0, 0), vec3(50, 4, 50))\n"
          "end\n"
          "function update(node, dt)\n"
          "  updates += 1\n"
          "  if updates == 4 then print('ready ' .. tostring(nav.ready()) .. ' ' .. #big); app.quit() end\n"
          "end\n");
  };
  const std::string nodes =
      repeater_node(8000) + ", " + many(4, "(name: \"T#\", matter: Terrain(id: #))") + ", " + filled_tile_map(664) +
      // The targets' cameras stand back from the terrains at the origin,
      // which would otherwise be drawn over each other across every pixel.
      ", (name: \"C1\", transform: (translation: (0.0, 0.0, 2000.0)), matter: Camera(fov_y: 1.0, target: \"view1\", "
      "target_w: 4096, target_h: 4096)), "
      "(name: \"C2\", transform: (translation: (0.0, 0.0, 2000.0)), matter: Camera(fov_y: 1.0, target: \"view2\", "
      "target_w: 2048, target_h: 2048)), "
      "(name: \"Wide\", matter: Mesh(asset_path: \"models/wide.gltf\")), "
      "(name: \"Pic\", matter: Primitive(shape: Plane, color: (1.0, 1.0, 1.0)), material: Some((texture: "
      "Some(\"pics/p.png\")))), "
      "(name: \"Speaker\", audio: Some(AudioSource(clip: \"sfx/c.wav\", params: (mode: Flat)))), "
      "(name: \"Level\", matter: NavMesh(id: 0, cell_size: 0.1)), "
      "(name: \"Ground\", transform: (translation: (0.0, -0.7, 0.0), scale: (50.0, 1.0, 50.0)), "
      "matter: Primitive(shape: Cube, color: (0.3, 0.4, 0.3)), collidable: true), "
      "(name: \"All\", scripts: [(kind: \"all\")])";
  play_each({
      {"every share filled in one scene", everything, nodes,
       {"[lua] ready true 67108864", "  imported models/wide.gltf\n"},
       {"would take the", "is not loaded", "is not drawn", "not being drawn", "not enough memory", "GPU error",
        "copies are made"},
       0, 90},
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
