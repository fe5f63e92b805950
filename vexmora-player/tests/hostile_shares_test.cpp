// Projects whose every piece is within its own bounds but whose kinds were
// held outside the project's budget: UI trees made by scripts and the texts
// copied into them, effect and clip documents read at open, beams of
// millions of segments. Each is weighed before its memory is spent and the
// refusal names it; and memory that runs out where no share foresaw it is
// caught where it ran out, the thing named, and the game plays on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "support/hostile_play.hpp"

namespace hostile_shares_test {
namespace fs = std::filesystem;
using player_test::write;
using player_test::write_repeated;

using PlayerHostileShares = player_test::HostilePlay;

std::string scripted(const std::string& kind, int copies = 1) {
  std::string nodes;
  for (int k = 0; k < copies; ++k)
    nodes += (k ? ", " : "") + std::string("(name: \"S") + std::to_string(k) + "\", scripts: [(kind: \"" + kind + "\")])";
  return nodes;
}

// `count` labels, each in a font of its own.
std::string many_labels(int count) {
  // Label k asks for f0.ttf, f1.ttf and so on, the names the font case gives its files, so both
  // sides must use the same count, 16 there.
  std::string nodes;
  for (int k = 0; k < count; ++k)
    nodes += (k ? ", " : "") + std::string("(name: \"L") + std::to_string(k) +
             "\", ui: Some((text: Some((text: \"Hi\", size: 16, color: (1, 1, 1, 1), align: Start, font: \"fonts/f" +
             std::to_string(k) + ".ttf\")))))";
  return nodes;
}

// One billboard track of one particle, named `name`.
const std::string kTrack =
    "(name: \"T\", render: Billboard(texture: None), clips: [(start: 0.0, end: 1.0, emit: Some(Burst(count: 1)))]),";

// kTrack ends in a comma so that it can be repeated as it stands. At 108 bytes a track, 65,000
// tracks are about 7 MB of text in each file.
void effects(const fs::path& p, int count, int tracks) {
  for (int k = 0; k < count; ++k)
    write_repeated(p / "vfx" / ("e" + std::to_string(k) + ".vfx.ron"), "(name: \"e\", tracks: [", kTrack,
                   static_cast<std::size_t>(tracks), "])");
}

// A clip of `keys` translation keys, about 25 bytes of text each.
void clip_file(const fs::path& path, std::size_t keys) {
  // Only the times list grows: the four-byte "0.5," repeated, then one closing 0.5, beside a
  // single value. So 15,000,000 keys make a file of about 60 MB.
  write_repeated(path, "(name: \"c\", duration: 1.0, channels: [(node: \"Box\", translation: Some((times: [",
                 "0.5,", keys, "0.5], values: [(0.0, 0.0, 0.0)])))])");
}

// A unit cube of 8 corners and 12 triangles, its buffer in a file of its own.
void cube_model(const fs::path& p) {
  const float corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const std::uint16_t faces[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                   3, 6, 2, 3, 7, 6, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
  // The length is passed because the corner data is full of zero bytes. The buffer must match the
  // JSON below: 8 * 3 * 4 = 96 bytes of floats, then 36 * 2 = 72 bytes of 16-bit indices, 168 in
  // all. New corners or faces change the lengths, the offset and the counts there.
  std::string bin(reinterpret_cast<const char*>(corners), sizeof corners);
  bin.append(reinterpret_cast<const char*>(faces), sizeof faces);
  write(p / "models" / "cube.bin", bin);
  write(p / "models" / "cube.gltf",
        R"({"asset":{"version":"2.0"},"buffers":[{"uri":"cube.bin","byteLength":168}],)"
        R"("bufferViews":[{"buffer":0,"byteLength":96},{"buffer":0,"byteOffset":96,"byteLength":72}],)"
        R"("accessors":[{"bufferView":0,"componentType":5126,"count":8,"type":"VEC3","min":[0,0,0],"max":[1,1,1]},)"
        R"({"bufferView":1,"componentType":5123,"count":36,"type":"SCALAR"}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],"nodes":[{"mesh":0}],)"
        R"("scenes":[{"nodes":[0]}]})");
}

// `count` collidable cubes, each turned a little more about the vertical.
std::string turned_cubes(int count) {
  std::string nodes;
  for (int k = 0; k < count; ++k) {
    // The rotation is a quaternion built from half the turn, so cube k is turned by 0.004 * k
    // radians: cube 0 not at all, cube 399 by 1.596, a little over 91 degrees. The six decimals
    // std::to_string prints are enough to keep neighbouring turns distinct.
    const double half = 0.002 * k;
    // Twenty cubes to a row, 2 units apart both ways: cube 45 stands in column 5 of row 2, at x =
    // 10, z = 4.
    nodes += (k ? ", " : "") + std::string("(name: \"C") + std::to_string(k) + "\", transform: (translation: (" +
             std::to_string(k % 20 * 2) + ".0, 0.0, " + std::to_string(k / 20 * 2) + ".0), rotation: (0.0, " +
             std::to_string(std::sin(half)) + ", 0.0, " + std::to_string(std::cos(half)) +
             ")), matter: Mesh(asset_path: \"models/cube.gltf\"), collidable: true)";
  }
  return nodes;
}

TEST_F(PlayerHostileShares, WhatScriptsAndDocumentsSizeIsWeighedBeforeItIsHeld) {
  // Held in a vector and not passed straight to play_each, because the address-checked build drops
  // all cases but the first before they are played. The shared-text case must therefore stay
  // first.
  std::vector<player_test::Hostile> cases = {
      {"one ui.make of 2,000 labels sharing a 1 MiB text",
       [](const fs::path& p, const fs::path&) {
         // Lua holds the text once, but 2,000 copies of 1 MiB would be 2000 MiB against a share of
         // 64. The elements number well under 65536 and no text is over 1048576 bytes, so only the
         // sum can be refused. pcall lets the script print the refusal.
         write(p / "scripts" / "texts.lua",
               "function start(node)\n"
               "  local t = string.rep('T', 1024 * 1024)\n"
               "  local tree = {'col'}\n"
               "  for i = 1, 2000 do tree[i + 1] = {'label', text = t} end\n"
               "  print(pcall(ui.make, node, tree))\n"
               "end\n");
       },
       scripted("texts"),
       {"ui.make > Col: the tree's texts would take the UI elements past the 64 MiB they may hold between them "
        "\u2014 nothing was built"},
       {}},
      {"8 ui.make calls of 60,000 labels",
       [](const fs::path& p, const fs::path&) {
         // Each call makes 60,000 labels and their column, the 60001 of the message, which is
         // under the 65536 elements one call may hold. The refusal therefore has to come from the
         // 64 MiB share, asked here for 480,008 elements by eight scripts.
         write(p / "scripts" / "labels.lua",
               "function start(node)\n"
               "  local tree = {'col'}\n"
               "  for i = 1, 60000 do tree[i + 1] = {'label', text = 'x' .. i} end\n"
               "  print(pcall(ui.make, node, tree))\n"
               "end\n");
       },
       scripted("labels", 8),
       {"ui.make: the tree's 60001 elements and their texts would take the UI elements past the 64 MiB they may "
        "hold between them \u2014 nothing was built"},
       {}},
      {"an effect of 30 MB of bare tracks",
       [](const fs::path& p, const fs::path&) {
         // A bare track is 12 bytes of text, yet the message expects 4882 MB for 2,500,000 of
         // them: about 2 KiB a track once read and baked. If the weight of a track changes, that
         // number changes too. No node plays the effect; being in the project is enough for it to
         // be weighed.
         write_repeated(p / "vfx" / "bare.vfx.ron", "(name: \"bare\", tracks: [", "(name: \"a\"),", 2500000, "])");
       },
       "",
       {"vfx/bare.vfx.ron: its 4882 MB read and baked would take the effects past the 256 MiB they may hold between "
        "them \u2014 the effect is left out"},
       {}},
      {"40 effects of 65,000 one-particle tracks", [](const fs::path& p, const fs::path&) { effects(p, 40, 65000); },
       "", {"MB read and baked would take the effects past the 256 MiB they may hold between them"}, {}},
      {"a beam of 20,000,000 segments played by a node",
       [](const fs::path& p, const fs::path&) {
         // The burst is a single particle, so a count of particles alone would let the effect
         // through. Its cost is in the segments.
         write(p / "vfx" / "beam.vfx.ron",
               "(name: \"beam\", tracks: [(name: \"B\", render: Beam(texture: None), segments: 20000000, "
               "clips: [(start: 0.0, end: 1.0, emit: Some(Burst(count: 1)))])])");
       },
       "(name: \"Fx\", particles: Some((asset: \"vfx/beam\")))",
       {"vfx/beam.vfx.ron: its beams draw 20000000 segments, more than the 65536 an effect may hold \u2014 the "
        "effect is left out"},
       {"GPU error"}},
      // Each beam is within its effect's bound; their segments together are
      // weighed with the running effects' particles.
      {"fifty nodes each playing a beam of 65,536 segments",
       [](const fs::path& p, const fs::path&) {
         // 65536 segments is exactly the bound of one effect, so the file is accepted. Four of
         // them fill the 262144 the running effects share, and the fifth node is the first to be
         // refused, which is why the message says 262144 are held.
         write(p / "vfx" / "beam.vfx.ron",
               "(name: \"beam\", tracks: [(name: \"B\", render: Beam(texture: None), segments: 65536, "
               "clips: [(start: 0.0, end: 1.0, emit: Some(Burst(count: 1)))])])");
       },
       [] {
         std::string nodes;
         for (int k = 0; k < 50; ++k)
           nodes += (k ? ", " : "") + std::string("(name: \"Fx") + std::to_string(k) +
                    "\", particles: Some((asset: \"vfx/beam\")))";
         return nodes;
       }(),
       {"the effect \"vfx/beam\": its 65536 particles and beam segments would take the running effects past the "
        "262144 they may hold together (262144 are held) \u2014 it does not play"},
       {"GPU error"}},
      // Within the world's particle budget, but each particle's trail is up
      // to 32 quads more: the view packs no more than a frame may draw.
      {"four nodes each playing 65,536 trailed particles",
       [](const fs::path& p, const fs::path&) {
         // Four times 65536 is 262144, exactly the running effects' budget, so all four play. A
         // frame may draw 1048576 quads, which is 4 for each particle; with up to 32 more in each
         // trail, the view passes that as the trails lengthen.
         write(p / "vfx" / "trail.vfx.ron",
               "(name: \"trail\", lifetime: 30.0, tracks: [(name: \"T\", render: Billboard(texture: None), "
               "trail: Some((time: 30.0, width: 0.01, min_distance: 0.0)), size: Const(F32(0.001)), "
               "max_alive: Some(65536), clips: [(start: 0.0, end: 30.0, emit: Some(Burst(count: 65536)))])])");
       },
       "(name: \"Fx1\", particles: Some((asset: \"vfx/trail\"))), (name: \"Fx2\", particles: Some((asset: "
       "\"vfx/trail\"))), (name: \"Fx3\", particles: Some((asset: \"vfx/trail\"))), (name: \"Fx4\", particles: "
       "Some((asset: \"vfx/trail\")))",
       {"particle quads would take the view past the 1048576 a frame may draw \u2014 it is not drawn while they would"},
       {"GPU error"},
       16},
      {"8 unused clip files of 60 MB",
       [](const fs::path& p, const fs::path&) {
         for (int k = 0; k < 8; ++k) clip_file(p / "anims" / ("c" + std::to_string(k) + ".anim.ron"), 15000000);
       },
       "", {"MB read would take the animation clips past the 512 MiB they may hold between them \u2014 the clip is left out"},
       {}},
      {"6,000,000 batch draws in one update",
       [](const fs::path& p, const fs::path&) {
         // drawn is set before the loop so that later updates return at once. The draw after the
         // 1,048,576th raises the error, which leaves the loop and is caught by the pcall around
         // all of it.
         write(p / "scripts" / "batch.lua",
               "local drawn = false\n"
               "function start(node) node:setSpriteBatch{ size = 1.0 } end\n"
               "function update(node, dt)\n"
               "  if drawn then return end\n"
               "  drawn = true\n"
               "  local b = node:sprites()\n"
               "  print(pcall(function() for i = 1, 6000000 do b:draw(i, 0) end end))\n"
               "end\n");
       },
       scripted("batch"),
       {"b:draw: one more sprite would take this batch's sprites past the 1048576 a frame may draw"},
       {}},
      {"16 UI fonts of 250 MiB",
       [](const fs::path& p, const fs::path&) {
         fs::create_directories(p / "fonts");
         for (int k = 0; k < 16; ++k) {
           const fs::path font = p / "fonts" / ("f" + std::to_string(k) + ".ttf");
           { std::ofstream(font, std::ios::binary); }
           // The file was created empty and closed; this stretches it to 250 << 20 = 262,144,000
           // bytes, usually as a sparse file that takes next to no disk space. The expected 500 MB
           // is twice one file's size. A failed assertion leaves this lambda only, not the test.
           ASSERT_EQ(::truncate(font.c_str(), off_t{250} << 20), 0);
         }
       },
       many_labels(16),
       {"ui font 'fonts/f0.ttf': its 500 MB would take the fonts past the 128 MiB they may hold between them "
        "\u2014 using the fallback"},
       {}},
      {"a 4096 x 4096 capture each update, never released",
       [](const fs::path& p, const fs::path&) {
         // A picture is 4096 * 4096 * 4 bytes, 64 MiB, so eight fill the 512 MB and the next is
         // refused. Other requests may still be unanswered then, so over keeps the refusal from
         // being printed twice and stops new captures.
         write(p / "scripts" / "captures.lua",
               "local made, over = 0, false\n"
               "function update(node, dt)\n"
               "  if over then return end\n"
               "  camera.captureTexture({w = 4096, h = 4096}, function(tex, err)\n"
               "    if tex then made += 1 elseif not over then over = true; print('refused after ' .. made .. ': ' .. err); app.quit() end\n"
               "  end)\n"
               "end\n");
       },
       scripted("captures"),
       {"a picture of 64 MB would take the textures past the 512 MB they may hold between them"},
       {},
       0},
      {"scatter at range 200 over chunks of 0.5, 4096 props a chunk",
       [](const fs::path& p, const fs::path&) {
         // A range of 200 over chunks of 0.5 is 400 chunks each way. The expected 643204 is 802 *
         // 802, and times 4096 it is 2634563584, more than a signed 32-bit integer holds; range
         // 2000 goes past 32 bits altogether. No rock.glb is written: the numbers alone must bring
         // the refusal.
         write(p / "scripts" / "props.lua",
               "function start(node)\n"
               "  print(pcall(scatter.create, {asset = 'rock.glb', range = 200, chunk = 0.5, perChunk = 4096}))\n"
               "  print(pcall(scatter.create, {asset = 'rock.glb', range = 2000, chunk = 0.5, perChunk = 4096}))\n"
               "end\n");
       },
       scripted("props"),
       {"scatter.create: a range of 200 over chunks of 0.5 with 4096 props a chunk would hold up to 643204 chunks "
        "(2634563584 props), more than the 65536 chunks and 1048576 props one source may hold \u2014 it is not made",
        "scatter.create: a range of 2000 over chunks of 0.5"},
       {"GPU error"}},
      {"a prefab of 50,000 nodes spawned each update",
       [](const fs::path& p, const fs::path&) {
         // Ten spawns would make 500,000 nodes, the whole bound, and the scene has nodes of its
         // own, so the script's twelve asks are more than the world can take.
         write_repeated(p / "prefabs" / "big.prefab.ron", "//vexmora-nodes-v1\n[\n", "(name: \"N\"),\n", 50000, "]\n");
         write(p / "scripts" / "spawner.lua",
               "local n = 0\n"
               "function update(node, dt)\n"
               "  n += 1\n"
               "  if n <= 12 then spawn('big') elseif n == 14 then app.quit() end\n"
               "end\n");
       },
       scripted("spawner"),
       {"spawn(\"big\"): its 50000 nodes would take the world past the 500000 nodes it may hold \u2014 it is not "
        "spawned"},
       {},
       0},
      {"a scene of 50,000 nodes loaded additively each update",
       [](const fs::path& p, const fs::path&) {
         write_repeated(p / "scenes" / "big.ron", "(name: \"Big\", nodes: [", "(name: \"N\"), ", 50000, "])");
         write(p / "scripts" / "loader.lua",
               "local n = 0\n"
               "function update(node, dt)\n"
               "  n += 1\n"
               "  if n <= 12 then scene.load('big', {additive = true}) elseif n == 14 then app.quit() end\n"
               "end\n");
       },
       scripted("loader"),
       {"scene.load(\"big\", {additive = true}): its 50000 nodes would take the world past the 500000 nodes it "
        "may hold \u2014 it is not loaded"},
       {},
       0},
      // Apart from one another, so that the case weighs their number and
      // not a pile's contacts.
      {"a prefab of 40,000 bodies spawned each update",
       [](const fs::path& p, const fs::path&) {
         std::string nodes = "//vexmora-nodes-v1\n[\n";
         // A grid of 200 by 200, 3 units apart: body 450 is in column 50 of row 2, at x = 150, z =
         // 6. One spawn's 40,000 bodies fit the 65536. Two make 80,000, still far under the 500000
         // nodes allowed, so it is the body bound that refuses the second.
         for (int k = 0; k < 40000; ++k)
           nodes += "(name: \"B\", transform: (translation: (" + std::to_string(k % 200 * 3) + ".0, 0.0, " +
                    std::to_string(k / 200 * 3) + ".0)), rigidbody: Some(())),\n";
         write(p / "prefabs" / "bodies.prefab.ron", nodes + "]\n");
         write(p / "scripts" / "bodies.lua",
               "local n = 0\n"
               "function update(node, dt)\n"
               "  n += 1\n"
               "  if n <= 2 then spawn('bodies') elseif n == 4 then app.quit() end\n"
               "end\n");
       },
       scripted("bodies"),
       {"spawn(\"bodies\"): its 40000 bodies would take physics past the 65536 bodies it may step \u2014 it is not "
        "spawned"},
       {},
       0},
      {"a scene of 40,000 bodies loaded additively each update",
       [](const fs::path& p, const fs::path&) {
         std::string nodes;
         for (int k = 0; k < 40000; ++k)
           nodes += "(name: \"B\", transform: (translation: (" + std::to_string(k % 200 * 3) + ".0, 0.0, " +
                    std::to_string(k / 200 * 3) + ".0)), rigidbody: Some(())), ";
         write(p / "scenes" / "bodies.ron", "(name: \"Bodies\", nodes: [" + nodes + "])");
         // As with the prefab, two asks are enough: the first load fits and the second is refused.
         // The quit waits until update 4.
         write(p / "scripts" / "bodies.lua",
               "local n = 0\n"
               "function update(node, dt)\n"
               "  n += 1\n"
               "  if n <= 2 then scene.load('bodies', {additive = true}) elseif n == 4 then app.quit() end\n"
               "end\n");
       },
       scripted("bodies"),
       {"scene.load(\"bodies\", {additive = true}): its 40000 bodies would take physics past the 65536 bodies it "
        "may step \u2014 it is not loaded"},
       {},
       0},
      // One model at 400 rotations is one shape: baked once, each node's
      // volume turned where it stands, so the bakes' share never nears full
      // and the run grows by little more than one bake.
      {"400 collidable cubes, each turned a little",
       [](const fs::path& p, const fs::path&) { cube_model(p); },
       turned_cubes(400),
       {},
       {"would take the occluder bakes past"},
       4,
       0,
       160 * 1024},
      {"20 effects beside 4 clip files",
       [](const fs::path& p, const fs::path&) {
         // Effects and clips have shares of their own, and the clips' must overflow here. Four
         // files of 3,000,000 keys are only 48 MB of text, so the expectation holds only while a
         // key weighs more than about 44 bytes once read: 512 MiB over 12,000,000 keys.
         effects(p, 20, 4000);
         for (int k = 0; k < 4; ++k) clip_file(p / "anims" / ("c" + std::to_string(k) + ".anim.ron"), 3000000);
       },
       "", {"MB read would take the animation clips past the 512 MiB they may hold between them"}, {}},
  };
#if defined(__SANITIZE_ADDRESS__)
  // Under the checker every block carries its shadow and red zones, so the
  // growth bounds are the unsanitized pass's to hold; here the first case
  // shows that the shared text's refusal leaves no heap fault behind.
  cases.erase(cases.begin() + 1, cases.end());
#endif
  play_each(cases);
}

// The player run with an allocation made to fail inside one boundary.
player_test::Outcome failing_in(const fs::path& root, const std::string& boundary) {
  // The script of the test below prints "still playing" at its third update, so fewer than three
  // frames would fail every run. The dummy audio driver lets SDL run without a sound device.
  return player_test::run_address_limited({"vexmora-player", "proj", "--frames", "4", "--shot", "out.png"}, root,
                                          {"SDL_AUDIODRIVER=dummy", "VEXMORA_FAIL_ALLOCATION=" + boundary});
}

// One project is written and then played five times, with only the boundary's name changed between
// runs. The expected texts quote it: the node name Maker, the model's path and the script's two
// prints have to match what is written here.
TEST_F(PlayerHostileShares, MemoryRunningOutInsideABoundaryRefusesThatThingAlone) {
  write(root / "proj" / "project.ron", R"((entry_scene: Some("scenes/main.ron")))");
  write(root / "proj" / "vfx" / "spark.vfx.ron", "(name: \"spark\", tracks: [" + kTrack + "])");
  // Two calls in a row, so that the "script" run can show the first refused and the second
  // succeeding. The counter prints at frame 3, well after start, which shows that the game went
  // on.
  write(root / "proj" / "scripts" / "maker.lua",
        "local frames = 0\n"
        "function start(node)\n"
        "  print('first', pcall(ui.make, node, {'label', text = 'a'}))\n"
        "  print('second', pcall(ui.make, node, {'label', text = 'b'}))\n"
        "end\n"
        "function update(node, dt) frames += 1; if frames == 3 then print('still playing') end end\n");
  write(root / "proj" / "models" / "tri.gltf",
        R"({"asset":{"version":"2.0"},"buffers":[{"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA","byteLength":36}],)"
        R"("bufferViews":[{"buffer":0,"byteLength":36}],"accessors":[{"bufferView":0,"componentType":5126,"count":3,)"
        R"("type":"VEC3","min":[0,0,0],"max":[1,1,0]}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
        R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})");
  write(root / "proj" / "scenes" / "main.ron",
        "(name: \"Main\", nodes: [" + player_test::kCamera +
            ", (name: \"Maker\", scripts: [(kind: \"maker\")]), "
            "(name: \"Tri\", matter: Mesh(asset_path: \"models/tri.gltf\"))])");
  struct Case {
    const char* boundary;
    // Looked for as one unbroken piece of the output. The "script" text spans two lines, so
    // nothing may be printed between the results of the two calls.
    std::string said;
  };
  for (const Case& c : std::vector<Case>{
           // (The first effect read is the one refused: the starter set's or this one.)
           {"document", "vexmora: warning: not enough memory for the effect vfx/"},
           {"asset", "model models/tri.gltf did not load: not enough memory for importing it"},
           {"script", "[lua] first\tfalse\tnot enough memory for ui.make\n[lua] second\ttrue\n"},
           {"frame", "not enough memory for the ui.make tree of node Maker: it is not built, and the game plays on "
                     "without it"},
           {"draw", "not enough memory for the particles of this frame's view: they are not drawn, and the game "
                    "plays on"},
       }) {
    SCOPED_TRACE(c.boundary);
    // The runs share one folder. Without this, a picture left by an earlier run would satisfy the
    // check below for a run that wrote none. Removing a file that is not there, as on the first
    // pass, is no error.
    fs::remove(root / "out.png");
    const player_test::Outcome r = failing_in(root, c.boundary);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[lua] still playing"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_regular_file(root / "out.png")) << r.err;
    // The refusal must name the thing that was left out; the exception's own name must not reach
    // the output.
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
  }
}

}  // namespace hostile_shares_test
