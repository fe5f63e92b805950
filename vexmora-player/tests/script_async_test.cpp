// Answers that arrive after their call in the real player: the fifth of five
// captures asked for at once is refused, oversized image bytes and an empty
// preload are answered, and no callback runs inside its own call; released
// textures give their memory back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/run_player.hpp"

namespace script_async_test {

using player_test::count_of;

class PlayerScriptAsync : public player_test::PlayerTest {};

TEST_F(PlayerScriptAsync, EveryAnswerArrivesOnALaterFrame) {
  copy_fixture("script-async");
  const auto& r = play(10);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string line : {
           "[lua] capture 5: 4 captures are already waiting for the GPU — wait for one to answer\n",
           "[lua] bytes: larger than the 8388608 byte limit\n",
           "[lua] preloaded 0\n",
           "[lua] release false\n",
       })
    EXPECT_EQ(count_of(r.err, line), 1u) << line << r.err;
  EXPECT_EQ(count_of(r.err, "inside its call"), 0u) << r.err;
}

// A texture made from a picture's bytes and released in its callback gives
// its memory back: making it many times costs about what making it once does.
// Each game ends once its last texture is made.
TEST_F(PlayerScriptAsync, ReleasedTexturesGiveTheirMemoryBack) {
  copy_fixture("script-async");
  // Freed blocks held back by the address checker would count as in use.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  const std::string asan = std::string("ASAN_OPTIONS=") + (inherited ? inherited : "") + ":quarantine_size_mb=16";
  const auto peak_making = [&](int count) {
    player_test::write(root / "proj" / "scripts" / "async.lua",
                       "local bytes, asked, made = nil, 0, 0\n"
                       "function start(node)\n"
                       "  camera.capture({w = 1024, h = 1024}, function(b, err) bytes = b if not b then log(err) end end)\n"
                       "end\n"
                       "function update(node, dt)\n"
                       "  if not bytes or asked == " + std::to_string(count) + " then return end\n"
                       "  asked = asked + 1\n"
                       "  assets.textureFromBytes(bytes, function(tex, err)\n"
                       "    if not tex then log(err) return end\n"
                       "    assets.release(tex)\n"
                       "    made = made + 1\n"
                       "    if made == " + std::to_string(count) + " then log('made ' .. made) app.quit() end\n"
                       "  end)\n"
                       "end\n");
    last = player_test::played_to_quit(player_test::run_exe(
        VEXMORA_PLAYER_EXE, {"vexmora-player", "proj", "--frames", "240", "--shot", "out.png"}, root, {asan}));
    EXPECT_EQ(last.code, 0) << last.err;
    EXPECT_EQ(count_of(last.err, "[lua] made " + std::to_string(count) + "\n"), 1u) << last.err;
    return player_test::last_peak_rss_kib;
  };
  const long once = peak_making(1);
  const long many = peak_making(120);
  EXPECT_LT(many - once, 150 * 1024) << once << " KiB once, " << many << " KiB for 120";
}

}  // namespace script_async_test
