// Projects that pile thousands of colliders and bodies on one point in view,
// and a script that writes 64 MB files every update: each frame of the pile
// costs bounded time and memory with one message naming a node, and the writes
// stop at what a game may keep, the slot saved before them intact, under the
// address limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/hostile_play.hpp"
#include "vexmora_script/game_files.hpp"

namespace hostile_piles_test {
namespace fs = std::filesystem;
using player_test::write;

using PlayerHostilePiles = player_test::HostilePlay;

// `count` nodes named `prefix` and their number, all at one point in front
// of the camera, where the pile covers about a quarter of the picture: both
// the step and the drawing of a pile are held to the bound, and the copies
// of a coincident surface all pass the depth test where the pile is seen.
std::string pile(const std::string& prefix, int count, const std::string& what) {
  std::string nodes;
  for (int i = 0; i < count; ++i)
    nodes += (i ? ", " : "") + std::string("(name: \"") + prefix + std::to_string(i) +
             "\", transform: (translation: (0.0, 0.0, 1.5)), matter: Primitive(shape: Cube, color: (0.5, 0.5, "
             "0.5)), " + what + ")";
  return nodes;
}

// A floor under the pile, so that falling bodies stay in the picture.
const std::string kFloor =
    "(name: \"Floor\", transform: (translation: (0.0, -1.5, 1.5), scale: (8.0, 1.0, 8.0)), matter: "
    "Primitive(shape: Cube, color: (0.3, 0.4, 0.3)), collidable: true)";

const std::string kGravity =
    "(name: \"Gravity\", matter: GravityVolume(radial: false, strength: 9.81, radius: 100.0))";

// Processor time of every thread of a 20-frame run: two cores for 30 s. An
// unbounded pile took minutes a frame.
constexpr double kTwoCoresFor30Seconds = 60.0;

// Under the address checker the step runs several times slower than the
// bound it is held to, and a gigabyte written twice a suite is not worth
// its time: the run without the checker holds these cases.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_THE_CHECKER() GTEST_SKIP() << "played in the build without the address checker"
#else
#define SKIP_UNDER_THE_CHECKER() (void)0
#endif

TEST_F(PlayerHostilePiles, PilesAtOnePointStepInBoundedTime) {
  SKIP_UNDER_THE_CHECKER();
  const std::string said_once = "\" touches more than the 256 things a body's contacts may hold in one physics step";
  play_each({
      {"3,000 static cubes at one point, with ten bodies falling into them",
       [](const fs::path&, const fs::path&) {},
       kGravity + ", " + pile("C", 3000, "collidable: true") + ", " + pile("B", 10, "rigidbody: Some(())"),
       {},
       {},
       20,
       kTwoCoresFor30Seconds},
      {"3,000 static cubes at one point, with a thousand bodies falling into them",
       [](const fs::path&, const fs::path&) {},
       kGravity + ", " + pile("C", 3000, "collidable: true") + ", " + pile("B", 1000, "rigidbody: Some(())"),
       {"vexmora: warning: \"B0" + said_once},
       {},
       20,
       kTwoCoresFor30Seconds},
      {"10,000 bodies at one point, falling onto a floor",
       [](const fs::path&, const fs::path&) {},
       kGravity + ", " + kFloor + ", " + pile("B", 10000, "rigidbody: Some(())"),
       {"vexmora: warning: \"B0" + said_once},
       {},
       20,
       kTwoCoresFor30Seconds},
  });
}

// 64 MB a write, two writes an update, into the project's save folder and
// the player's own: the writes stop at the bound, and past it every one is
// refused while the slot saved before stays as it was. The room left is
// then filled to under a kilobyte, so that a slot grown by a few is refused
// too.
TEST_F(PlayerHostilePiles, AGameWritingWithoutEndStopsAtItsBound) {
  SKIP_UNDER_THE_CHECKER();
  play_each({
      {"64 MB files every update",
       [](const fs::path& p, const fs::path&) {
         write(p / "scripts" / "filler.lua",
               "local big, kept, refused, updates = nil, 0, 0, 0\n"
               "function start(node)\n"
               "  save.set('progress', 42)\n"
               "  log('saved: ' .. tostring(save.flush()))\n"
               "  big = string.rep('x', 64 * 1024 * 1024)\n"
               "end\n"
               "local function put(path, bytes)\n"
               "  if assets.writeBytes(path, bytes) then kept = kept + 1 else refused = refused + 1 end\n"
               "end\n"
               "function update(node, dt)\n"
               "  updates = updates + 1\n"
               "  put('save/fill/f' .. updates .. '.bin', big)\n"
               "  put('user://fill/u' .. updates .. '.bin', big)\n"
               "  if updates < 40 then return end\n"
               "  big = nil\n"
               "  local size = 32 * 1024 * 1024\n"
               "  while size >= 1024 do put('user://fill/s' .. size .. '.bin', string.rep('s', size)) size = size / 2 end\n"
               "  save.set('progress', string.rep('p', 4096))\n"
               "  log('kept ' .. kept .. ', refused ' .. refused .. ', slot written: ' .. tostring(save.flush()))\n"
               "  app.quit()\n"
               "end\n");
       },
       "(name: \"Filler\", matter: Empty, scripts: [(kind: \"filler\")])",
       // 16 writes of 64 MB would fill the gigabyte but for the slot's
       // bytes: 15 of the 80 are kept, then all 16 sizes from 32 MB down to
       // 1 KB, which leave less than a kilobyte.
       {"[lua] saved: true", "[lua] kept 31, refused 65, slot written: false",
        "save: the slot main was not written: the game's files would hold "},
       {},
       0},
  });
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root / "proj" / "save"))
    if (entry.is_regular_file()) bytes += entry.file_size();
  EXPECT_LE(bytes, vexmora_script::kGameFilesMaxBytes);
  EXPECT_GT(bytes, vexmora_script::kGameFilesMaxBytes - 1024);
  EXPECT_EQ(player_test::slurp(root / "proj" / "save" / "main.ron"), "{\r\n    \"progress\": Num(42.0),\r\n}");
}

}  // namespace hostile_piles_test
