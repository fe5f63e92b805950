// Projects and scripts that choose sizes past what the player may spend on
// them: a retro picture of 2^31 columns, script, scene and mixer documents
// far past their bounds, and script calls whose host-side work (a JSON tree,
// a draw list, a record, a translated chunk) would pass the scripts' memory
// cap. Each is refused by name before it is made, and the game plays on
// under the address limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/hostile_play.hpp"

namespace hostile_sizes_test {
namespace fs = std::filesystem;
using player_test::Hostile;
using player_test::write;

using PlayerHostileSizes = player_test::HostilePlay;

std::string scripted(const std::string& kind) {
  return "(name: \"" + kind + "\", matter: Empty, scripts: [(kind: \"" + kind + "\")])";
}

// Writes `count` copies of `piece` between `head` and `tail` without
// building the whole text in memory.
void write_repeated(const fs::path& path, const std::string& head, const std::string& piece, std::size_t count,
                    const std::string& tail) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << head;
  std::string block;
  for (int i = 0; i < 1024; ++i) block += piece;
  for (std::size_t i = 0; i < count / 1024; ++i) out << block;
  for (std::size_t i = 0; i < count % 1024; ++i) out << piece;
  out << tail;
}

TEST_F(PlayerHostileSizes, ProjectDocumentsPastTheirBoundsAreRefusedByName) {
  play_each({
      {"a retro picture 2^31 pixels wide",
       [](const fs::path& p, const fs::path&) {
         write(p / "project.ron", R"((entry_scene: Some("scenes/main.ron"), retro: true, retro_width: 2147483648))");
       },
       "", {"project.ron: retro_width 2147483648 is more than the 8192 pixels a retro picture side may hold"}, {}},
      {"a script file of 40 MB",
       [](const fs::path& p, const fs::path&) {
         write_repeated(p / "scripts" / "huge.lua", "local t = {}\n", "t[#t + 1] = 1\n", 40 << 20 >> 4, "");
       },
       scripted("huge"), {"bytes, more than the 2097152 a chunk may hold"}, {}},
      {"a scene of 5.2 million nodes, under the file bound",
       [](const fs::path& p, const fs::path&) {
         write(p / "project.ron", R"((entry_scene: Some("scenes/big.ron")))");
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
         for (int i = 0; i < 10000; ++i)
           nodes += "(name: \"n" + std::to_string(i) + "\", parent: Some(" + std::to_string((i + 1) % 10000) + ")),";
         write(p / "scenes" / "cycle.ron", "(name: \"Cycle\", nodes: [" + nodes + "])");
       },
       "", {"\"n4\" and 9995 other nodes are in the same parent CYCLE"}, {"\"n5\" is in a parent CYCLE"}},
  });
}

TEST_F(PlayerHostileSizes, HostWorkForScriptsPastTheCapIsRefusedAndCanBeCaught) {
  const auto script = [](const std::string& kind, const std::string& body) {
    return [kind, body](const fs::path& p, const fs::path&) {
      write(p / "scripts" / (kind + ".lua"), "function start(node)\n" + body + "end\n");
    };
  };
  play_each({
      {"json both ways",
       [&](const fs::path& p, const fs::path& out) {
         script("json_dec",
                "  local v, err = json.decode('[' .. string.rep('[],', 40000000) .. '[]]')\n"
                "  log('decode: ' .. tostring(v) .. ' ' .. tostring(err))\n")(p, out);
         script("json_enc",
                "  local inner = {} for i = 1, 1000 do inner[i] = 100000 + i end\n"
                "  local outer = {} for i = 1, 16000 do outer[i] = inner end\n"
                "  local ok, e = pcall(json.encode, outer)\n"
                "  log('encode: ' .. tostring(ok) .. ' ' .. tostring(e))\n")(p, out);
       },
       scripted("json_dec") + ", " + scripted("json_enc"),
       {"decode: nil not enough memory \u2014 the value of a JSON text of 115 MB would take the scripts past the 512 MB",
        "encode: false json.encode: not enough memory \u2014 a value of JSON of "},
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

}  // namespace hostile_sizes_test
