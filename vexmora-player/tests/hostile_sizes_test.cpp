// Projects and scripts that choose sizes past what the player may spend on
// them: a retro picture of 2^31 columns, script, scene and mixer documents
// far past their bounds, script calls whose host-side work (a JSON tree, a
// draw list, a record, a translated chunk) would pass the scripts' memory
// cap, pictures kept or declared past the decode budgets, and a clip of
// events past what one step may call. Each is refused by name before it is
// made, and the game plays on under the address limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/hostile_play.hpp"
#include "vexmora_assets/image_encode.hpp"

namespace hostile_sizes_test {
namespace fs = std::filesystem;
using player_test::Hostile;
using player_test::write;
using player_test::write_repeated;

using PlayerHostileSizes = player_test::HostilePlay;

// Gives the RON text of one scene node with no picture of its own, just a script. The kind is both
// the node's name and the script's, so it must match the file a case writes: scripted("huge") goes
// with scripts/huge.lua. There is no trailing comma, so callers join several nodes with ", ".
std::string scripted(const std::string& kind) {
  return "(name: \"" + kind + "\", matter: Empty, scripts: [(kind: \"" + kind + "\")])";
}

TEST_F(PlayerHostileSizes, ProjectDocumentsPastTheirBoundsAreRefusedByName) {
  // Each case gives a title, a function that writes files into the project folder p, the scene's
  // extra nodes, the texts the output must hold and the texts it must not hold.
  play_each({
      {"a retro picture 2^31 pixels wide",
       [](const fs::path& p, const fs::path&) {
         // 2147483648 is one more than a signed 32-bit integer can hold. The refusal has to repeat
         // it digit for digit, so a value that wrapped or was cut on the way in would fail the
         // case.
         write(p / "project.ron", R"((entry_scene: Some("scenes/main.ron"), retro: true, retro_width: 2147483648))");
       },
       "", {"project.ron: retro_width 2147483648 is more than the 8192 pixels a retro picture side may hold"}, {}},
      {"a retro picture 2^31 pixels tall and 8192 wide",
       [](const fs::path& p, const fs::path&) {
         // The width sits exactly on the side limit, so only the height draws the first refusal.
         // The second names 8192 by 8192, the height held to its limit: 67108864 pixels, about
         // eight times the 8294400 allowed. Holding each side alone to its bound is therefore not
         // enough.
         write(p / "project.ron",
               R"((entry_scene: Some("scenes/main.ron"), retro: true, retro_height: 2147483648, retro_width: 8192))");
       },
       "",
       {"project.ron: retro_height 2147483648 is more than the 8192 pixels a retro picture side may hold",
        "project.ron: a retro picture of 8192\u00D78192 pixels is more than the 8294400 a retro picture may hold"},
       {"GPU error"}},
      {"a script file of 40 MB",
       [](const fs::path& p, const fs::path&) {
         // The shifts run left to right: 40 << 20 is 41943040, and >> 4 makes that 2621440 copies
         // of a 14-byte line, some 17 times the bound on a chunk.
         write_repeated(p / "scripts" / "huge.lua", "local t = {}\n", "t[#t + 1] = 1\n", 40 << 20 >> 4, "");
       },
       scripted("huge"), {"bytes, more than the 2097152 a chunk may hold"}, {}},
      {"a scene of 5.2 million nodes, under the file bound",
       [](const fs::path& p, const fs::path&) {
         write(p / "project.ron", R"((entry_scene: Some("scenes/big.ron")))");
         // Each entry is 11 bytes, so the list comes to about 57 million bytes and holds 52 times
         // the nodes a scene may have. The refusal must come from the count of nodes, not from the
         // size of the file.
         write_repeated(p / "scenes" / "big.ron", "(name: \"Big\", nodes: [", "(name: \"\"),", 5200000, "])");
       },
       "", {"the list holds more than the 100000 nodes a scene may hold"}, {}},
      {"a mixer of 3,000 delays",
       [](const fs::path& p, const fs::path&) {
         write_repeated(p / "project.ron",
                        "(entry_scene: Some(\"scenes/main.ron\"), mixer: (master: (name: \"Master\", effects: [",
                        "(effect: Delay(time_ms: 250, feedback: 0.3, mix: 0.5, ping_pong: false, damping: 0.2)),",
                        3000, "])))");
       },
       "", {"project.ron: the mixer lists 3000 effects, more than the 128 a mixer may hold"}, {}},
      {"a parent cycle through 10,000 nodes",
       [](const fs::path& p, const fs::path&) {
         write(p / "project.ron", R"((entry_scene: Some("scenes/cycle.ron")))");
         std::string nodes;
         // Node i names i + 1 as its parent and the modulo sends node 9999 back to 0, so all 10000
         // form one loop. The expected line covers n4 to n9999, itself and 9995 others. Ruling out
         // a line for n5 keeps the report from growing with the length of the cycle.
         for (int i = 0; i < 10000; ++i)
           nodes += "(name: \"n" + std::to_string(i) + "\", parent: Some(" + std::to_string((i + 1) % 10000) + ")),";
         write(p / "scenes" / "cycle.ron", "(name: \"Cycle\", nodes: [" + nodes + "])");
       },
       "", {"\"n4\" and 9995 other nodes are in the same parent CYCLE"}, {"\"n5\" is in a parent CYCLE"}},
  });
}

// The encode is refused at its text bound, which a megabyte string held 200
// times over reaches within a few copies of it in any build: a value that
// takes seconds to reach a bound would meet the script's 2 s budget first
// where the build is unoptimised, and which one stopped it would depend on
// the machine's speed. The decode above reaches the memory cap itself.
constexpr const char* kEncodePastTheCap = "encode: false json.encode: this value makes more than 134217728 bytes of text";

// Every script logs the refusal it was handed, so an expected line proves two things at once: the
// wording, and that the script was still running afterwards to print it.
TEST_F(PlayerHostileSizes, HostWorkForScriptsPastTheCapIsRefusedAndCanBeCaught) {
  const auto script = [](const std::string& kind, const std::string& body) {
    // Captures copies, because the returned function is called after script() has returned and
    // references to its parameters would dangle by then.
    return [kind, body](const fs::path& p, const fs::path&) {
      write(p / "scripts" / (kind + ".lua"), "function start(node)\n" + body + "end\n");
    };
  };
  // json.decode and loadstring hand back nil and a reason, so they are called bare; the other
  // calls raise and need pcall. The draws script sets s and pts to nil once used, so that each
  // large value can be collected and the next refusal is owed to its own call. The pack format
  // asks for two fields of 1024 MB, yet the message names 1024 MB: the first field alone is
  // refused. Ruling out "C++ exception" means the script must see the player's own wording.
  play_each({
      {"json both ways",
       [&](const fs::path& p, const fs::path& out) {
         // Ten million copies of "[]," and the ends make 30000004 bytes, the 29 MB of the message.
         // The text itself fits under the cap; the tree of ten million and one empty tables it
         // stands for does not.
         script("json_dec",
                "  local v, err = json.decode('[' .. string.rep('[],', 10000000) .. '[]]')\n"
                "  log('decode: ' .. tostring(v) .. ' ' .. tostring(err))\n")(p, out);
         // All 200 entries are the same inner table, so the script holds one megabyte while the
         // text would need 200. The bound of 134217728 bytes is 128 such strings, and with the
         // quotes and brackets it is passed during the 128th.
         script("json_enc",
                "  local inner = {string.rep('v', 1048576)}\n"
                "  local outer = {} for i = 1, 200 do outer[i] = inner end\n"
                "  local ok, e = pcall(json.encode, outer)\n"
                "  log('encode: ' .. tostring(ok) .. ' ' .. tostring(e))\n")(p, out);
       },
       scripted("json_dec") + ", " + scripted("json_enc"),
       {"decode: nil not enough memory \u2014 the value of a JSON text of 29 MB would take the scripts past the 512 MB",
        kEncodePastTheCap},
       {}},
      {"draws, a record and a chunk",
       script("draws",
              "  local s = string.rep('x', 100 * 1024 * 1024)\n"
              "  local ok, e = pcall(draw.text, 0, 0, s)\n"
              "  log('text: ' .. tostring(e))\n"
              "  s = nil\n"
              "  local pts = table.create(4000000, vec3(1, 0, 0))\n"
              "  ok, e = pcall(draw.polyline, pts, 1, 1, 1)\n"
              "  log('polyline: ' .. tostring(e))\n"
              "  pts = nil\n"
              "  ok, e = pcall(string.pack, 'c1073741824c1073741824', '', '')\n"
              "  log('pack: ' .. tostring(e))\n"
              "  local f, why = loadstring(string.rep(' ', 20 * 1024 * 1024))\n"
              "  log('loadstring: ' .. tostring(why))\n"),
       scripted("draws"),
       {"text: draw.text: a text of 104857600 bytes would take this frame's texts past the 1048576 bytes",
        "polyline: draw.polyline: 4000000 points would take this frame's lines past the 1048576",
        "pack: not enough memory \u2014 a record of 1024 MB would take the scripts past the 512 MB",
        "loadstring: ", "the chunk is 20971520 bytes, more than the 2097152 a chunk may hold"},
       {"C++ exception"}},
  });
}

// A lossless WebP of 1,342 bytes whose header declares 6000 x 6000 pixels.
std::string webp_declaring_6000_square() {
  const auto le32 = [](std::uint32_t v) {
    // Lowest byte first, as RIFF stores its sizes. The braces build the string from four chars, so
    // zero bytes are kept, where a C string would end at the first one.
    return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
  };
  // A lossless WebP stream opens with the byte 0x2f, then the width less one and the height less
  // one in 14 bits each. 5999 fits, as 14 bits reach 16383, and the four bits left on top stay
  // zero.
  std::string body = "\x2f" + le32(5999u | 5999u << 14);
  // The 20 bytes taken off are "RIFF", its size, "WEBP", "VP8L" and its size. That leaves 1322
  // bytes of body, an even number, so the chunk needs no padding byte. What follows the five
  // header bytes is mere filler: the refusal has to come from the declared size, 36000000 pixels
  // against 33554432.
  body.resize(1342 - 20, '\x11');
  const std::string chunk = "VP8L" + le32(static_cast<std::uint32_t>(body.size())) + body;
  // The RIFF size leaves out its own tag and size field: 4 for "WEBP" and 1330 for the chunk make
  // 1334, eight less than the whole file.
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
}

TEST_F(PlayerHostileSizes, PicturesAndClipEventsPastTheirBudgetsAreRefusedByName) {
  std::string quads;
  // Quad i names tex/t<i>.webp, so this count must match the number of files written below. The
  // std::string is needed for the joining, since two plain literals cannot be added.
  for (int i = 0; i < 24; ++i)
    quads += (i ? ", " : "") + std::string("(name: \"Q") + std::to_string(i) +
             "\", matter: Primitive(shape: Plane, color: (1.0, 1.0, 1.0)), material: Some((texture: Some(\"tex/t" +
             std::to_string(i) + ".webp\"), unlit: true)))";
  play_each({
      {"forty 4096 x 4096 pictures asked for at once and kept",
       [](const fs::path& p, const fs::path&) {
         // Four bytes a pixel make 67108864 bytes, the 64 MB of the message. Eight such pictures
         // fill the 512 MB exactly, so the ninth is the first that cannot be kept.
         const std::vector<std::uint8_t> pixels(4096u * 4096u * 4u, 200);
         const auto png = vexmora_assets::encode_png(pixels, 4096, 4096).value();
         write(p / "pics" / "big.png", std::string(png.begin(), png.end()));
         // The 40 requests share one counter, and only the last answer goes on, whether it brings
         // a picture or a refusal. Holding the textures in `kept` keeps the budget full; releasing
         // one leaves 448 MB, and another 64 MB then just fits. It is named img:41 as the 41st
         // request, so refused ones use up numbers too. The run ends by app.quit(), which is
         // reached only if every request is answered.
         write(p / "scripts" / "keeper.lua",
               "local answered, kept, refused = 0, {}, nil\n"
               "function start(node)\n"
               "  local bytes = assets.readBytes('pics/big.png')\n"
               "  for i = 1, 40 do\n"
               "    assets.textureFromBytes(bytes, function(tex, err)\n"
               "      answered = answered + 1\n"
               "      if tex then kept[#kept + 1] = tex else refused = err end\n"
               "      if answered < 40 then return end\n"
               "      log('kept ' .. #kept .. ': ' .. tostring(refused))\n"
               "      assets.release(kept[1])\n"
               "      assets.textureFromBytes(bytes, function(again, e)\n"
               "        log('after a release: ' .. tostring(again or e))\n"
               "        app.quit()\n"
               "      end)\n"
               "    end)\n"
               "  end\n"
               "end\n");
       },
       scripted("keeper"),
       {"kept 8: not enough memory \u2014 a picture of 64 MB would take the textures past the 512 MB they may "
        "hold between them",
        "after a release: img:41"},
       {},
       0},
      {"24 WebP textures of 1,342 bytes, each declaring 6000 x 6000 pixels",
       [](const fs::path& p, const fs::path&) {
         const std::string webp = webp_declaring_6000_square();
         for (int i = 0; i < 24; ++i) write(p / "tex" / ("t" + std::to_string(i) + ".webp"), webp);
       },
       quads,
       {"could not read texture tex/t23.webp: the picture is 6000\u00D76000 pixels, more than the 33554432 pixels a "
        "picture may hold"},
       {}},
      {"a clip of 200,000 events",
       [](const fs::path& p, const fs::path&) {
         // Spread over a looping tenth of a second, so that every frame
         // passes more than one step may call however fast the machine
         // draws it (a frame of 0.2 ms already passes 400).
         std::string events;
         // An event is 30 bytes of text, as std::to_string prints six decimals, so 32 for each
         // leaves room and the string never has to move while it grows.
         events.reserve(200000 * 32);
         // Events lie half a microsecond apart, finer than the six decimals printed, so neighbours
         // can share a time. The order still never runs backwards.
         for (int i = 0; i < 200000; ++i)
           events += "(t: " + std::to_string(i * 0.1 / 200000) + ", func: \"onStep\"),";
         write(p / "anims" / "busy.anim.ron",
               "(name: \"busy\", duration: 0.1, channels: [(node: \"Box\", translation: Some((times: [0.0, 0.1], "
               "values: [(-2.0, 0.5, 0.0), (2.0, 0.5, 0.0)])))], events: [" + events + "])");
         // Links the pieces by name: the Arm node asks for the controller "arm", whose default
         // state plays the clip "busy" from the start, with no script having to trigger it.
         write(p / "anims" / "arm.actl.ron",
               "(layers: [(name: \"Base\", states: [(name: \"Busy\", clip: \"busy\")], default_state: Some(\"Busy\"))])");
         // Logs yes-or-no answers instead of figures, so the expected line is the same on every
         // machine. At 256 calls a frame, 60 frames make 15360; asking for more than 12800 leaves
         // ten frames of slack. The first ten frames are left out of the worst time, as start-up
         // work would swell it.
         write(p / "scripts" / "stepper.lua",
               "local calls, frames, worst = 0, 0, 0\n"
               "function onStep(node) calls = calls + 1 end\n"
               "function start(node) perf.enable(true) end\n"
               "function update(node, dt)\n"
               "  frames = frames + 1\n"
               "  if frames > 10 then worst = math.max(worst, perf.ms('animation') + perf.ms('scripts')) end\n"
               "  if frames < 60 then return end\n"
               "  log('events called: ' .. tostring(calls > 50 * 256) .. ', under 50 ms a frame: ' .. tostring(worst < 50))\n"
               "  app.quit()\n"
               "end\n");
       },
       // The camera is node 0: the arm is node 1, its box node 2.
       "(name: \"Arm\", anim_controller: Some(\"arm\"), scripts: [(kind: \"stepper\")]), "
       "(name: \"Box\", parent: Some(1), matter: Primitive(shape: Cube, color: (0.8, 0.5, 0.2)))",
       {"events called: true, under 50 ms a frame: true", "clip events, more than the 256 one step may call"},
       {"more line(s) this frame"},
       0},
  });
}

// One billboard track emitting as `clips` says, in an effect of `lifetime`.
std::string effect_file(const std::string& name, const std::string& clips, const std::string& lifetime) {
  // The lifetime goes in as text, so "1e30" reaches the file as written. It is not tied to the
  // clips' own ends, so the caller must choose both.
  return "(name: \"" + name + "\", lifetime: " + lifetime +
         ", playback: Looping, tracks: [(name: \"T\", render: Billboard(texture: None), blend: Additive, space: World, "
         "clips: [" + clips + "], shape: Point, velocity: Const(Vec3((0.0, 1.0, 0.0))), size: Const(F32(0.1)), "
         "color: Const(Rgba((1.0, 1.0, 1.0, 1.0))), gravity: 0.0, drag: 0.0)])";
}

// Makes `count` nodes, all playing the same effect. The asset is given without its ending:
// "vfx/boom" is the file vfx/boom.vfx.ron. As no comma trails, callers can append further nodes.
std::string particle_nodes(int count, const std::string& asset) {
  std::string nodes;
  for (int i = 0; i < count; ++i)
    nodes += (i ? ", " : "") + std::string("(name: \"Fx") + std::to_string(i) + "\", particles: Some((asset: \"" +
             asset + "\")))";
  return nodes;
}

// The processor time a run of a few frames may take with its effects (all
// the player's threads, the software renderer's among them, in a checked
// build): a run that spins on a hostile size takes minutes.
constexpr double kFirstFrameCpuSeconds = 20.0;

TEST_F(PlayerHostileSizes, EffectsOfAbsurdSizesPlayWithinTheParticleBudgets) {
  const auto billion = [](const fs::path& p) {
    // With no pulses given and a clip of 0.05 seconds, the whole billion is asked for in one
    // burst. The cases that share this file differ only in how many times it is played.
    write(p / "vfx" / "boom.vfx.ron",
          effect_file("boom", "(start: 0.0, end: 0.05, emit: Some(Burst(count: 1000000000)))", "1.0"));
  };
  // The case of 100 nodes shows the shared budget at work: a burst is held to 12175 particles, 21
  // of them make 255675, and a 22nd would reach 267850, past 262144. An effect over that sum does
  // not play at all, while those already running keep their particles.
  play_each({
      {"a burst of a billion particles and a rate of 1e30 for 1e30 seconds, played by nodes",
       [&](const fs::path& p, const fs::path&) {
         billion(p);
         // Rate times duration is 1e60, far past the largest single-precision float (about
         // 3.4e38), so a plain count of the particles would become infinite there. One node each
         // of boom and long must fit the budgets without a warning.
         write(p / "vfx" / "long.vfx.ron", effect_file("long", "(start: 0.0, end: 1e30, emit: Some(Rate(rate: 1e30)))", "1e30"));
       },
       particle_nodes(1, "vfx/boom") + ", (name: \"Long\", particles: Some((asset: \"vfx/long\")))",
       {},
       {"an effect may hold", "would take the running effects past"},
       4,
       kFirstFrameCpuSeconds},
      {"a billion default-sized quads born at one point, living 1e30 seconds, for 30 frames",
       [](const fs::path& p, const fs::path&) {
         // Written out in full because effect_file always sets a size of 0.1, and this case needs
         // the default one. The expected text runs on into "opened project", so the warning must
         // come right before that line.
         write(p / "vfx" / "cloud.vfx.ron",
               "(name: \"cloud\", lifetime: 1e30, playback: Looping, tracks: [(name: \"T\", "
               "render: Billboard(texture: None), blend: Additive, space: World, clips: [(start: 0.0, end: 1e30, "
               "emit: Some(Burst(count: 1000000000)))], shape: Point, velocity: Const(Vec3((0.0, 1.0, 0.0))), "
               "gravity: 0.0, drag: 0.0)])");
       },
       particle_nodes(1, "vfx/cloud"),
       {"vexmora: warning: vfx/cloud.vfx.ron: its particles may cover 8612 square units at once, more than the 256 "
        "square units one effect's particles may cover \u2014 it plays with at most 1948 particles\n  opened project"},
       {"an effect may hold", "would take the running effects past", "vexmora: error"},
       30,
       kFirstFrameCpuSeconds},
      {"a burst of four billion pulses",
       [](const fs::path& p, const fs::path&) {
         // 4000000000 is past a signed 32-bit integer but within an unsigned one. Each pulse holds
         // a single particle, so it is the number of emissions that has to be refused.
         write(p / "vfx" / "pulses.vfx.ron",
               effect_file("pulses", "(start: 0.0, end: 1.0, emit: Some(Burst(count: 1, pulses: 4000000000)))", "1.0"));
       },
       particle_nodes(1, "vfx/pulses"),
       {"vfx/pulses.vfx.ron: its clips hold 4000000000 emissions (burst pulses and rate clips), more than the 65536 "
        "an effect may hold \u2014 the effect is left out"},
       {},
       4,
       kFirstFrameCpuSeconds},
      {"100 nodes playing the billion burst",
       [&](const fs::path& p, const fs::path&) { billion(p); },
       particle_nodes(100, "vfx/boom"),
       {"the effect \"vfx/boom\": its 12175 particles would take the running effects past the 262144 they may hold "
        "together (255675 are held) \u2014 it does not play"},
       {},
       4,
       kFirstFrameCpuSeconds},
      {"the billion burst fired 100,000 times in one frame",
       [&](const fs::path& p, const fs::path&) {
         billion(p);
         // The calls are not wrapped in pcall, so "fired" is logged only if all 100000 return
         // without raising an error, including those for which no room is left.
         write(p / "scripts" / "firer.lua",
               "function start(node)\n"
               "  for i = 1, 100000 do spawnEffect('vfx/boom', 0, 0, 0) end\n"
               "  log('fired')\n"
               "end\n");
       },
       scripted("firer"),
       {"[lua] fired"},
       {},
       4,
       kFirstFrameCpuSeconds},
  });
}

}  // namespace hostile_sizes_test
