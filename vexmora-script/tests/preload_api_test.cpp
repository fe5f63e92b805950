// Preloads: which loader each path goes to, what the calls refuse, and the
// callback that runs in a later pass once every path of its call has an
// outcome, with the paths that loaded.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "online_eval.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/preload_api.hpp"

namespace preload_api_test {

using vexmora_script::kPreloadAsset;
using vexmora_script::kPreloadClip;
using vexmora_script::ScriptHost;
using Requests = std::vector<std::pair<std::string, std::uint8_t>>;

using online_eval::error_of;
using online_eval::first;

// The first half shows that refused calls leave no trace, the second which loader accepted paths
// are queued for. Both use the same host, so the queue must be empty in between.
TEST(Preload, PathsGoToTheirLoaderAndBadArgumentsAreRefused) {
  ScriptHost host = vexmora_script::install_global_api();
  struct Case {
    const char* call;
    const char* error;
  };
  const Case cases[] = {
      {"assets.preload(5)", "assets.preload takes a asset path or a list of them, then an optional callback"},
      {"assets.preload()", "assets.preload takes a asset path or a list of them, then an optional callback"},
      {"assets.preload({true})", "assets.preload takes a list of asset paths (strings)"},
      {"audio.preload({'a.ogg', {}})", "audio.preload takes a list of clip paths (strings)"},
      {"assets.preload('a.png', 5)", "invalid argument #2 to 'assets.preload' (function expected, got integer)"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(host, c.call), c.error) << c.call;
  // The list `{'a.ogg', {}}` starts with a usable path, so an empty queue here also shows that a
  // list with one bad entry queues none of its paths.
  EXPECT_TRUE(host.preload->borrow()->requests.empty());

  // The number 5 inside a list is taken as the path "5", while `true` was refused above. An
  // explicit nil callback counts as no callback.
  ASSERT_EQ(error_of(host, R"(
    assets.preload({'music/a.OGG', 'models/ship.glb', 'sfx.flac/', 'x/..', 5, 'sfx/.ogg'})
    assets.preload('hit.Wav', nil)
    audio.preload({'voice/line.dat'})
  )"),
            "(no error)");
  // `assets.preload` picks the loader from the extension, ignoring case, so .OGG and .Wav go to
  // the clip loader. The trailing slash in "sfx.flac/" keeps it an asset. `audio.preload` doesn't
  // look at the extension, which is why "line.dat" is a clip. The order of the calls is kept.
  EXPECT_EQ(host.preload->borrow()->requests, (Requests{{"music/a.OGG", kPreloadClip},
                                                        {"models/ship.glb", kPreloadAsset},
                                                        {"sfx.flac/", kPreloadAsset},
                                                        {"x/..", kPreloadAsset},
                                                        {"5", kPreloadAsset},
                                                        {"sfx/.ogg", kPreloadAsset},  // a name that only starts with a dot has no extension
                                                        {"hit.Wav", kPreloadClip},
                                                        {"voice/line.dat", kPreloadClip}}));
  // Calls without a callback add no waiter, only requests.
  EXPECT_TRUE(host.preload->borrow()->waiters.empty());

  // Each loader takes its own kind, in order; the other kind stays queued.
  EXPECT_EQ(vexmora_script::take_asset_requests(host, kPreloadAsset),
            (std::vector<std::string>{"models/ship.glb", "sfx.flac/", "x/..", "5", "sfx/.ogg"}));
  EXPECT_TRUE(vexmora_script::take_asset_requests(host, kPreloadAsset).empty());
  // The three clips are left: "music/a.OGG", "hit.Wav" and "voice/line.dat".
  EXPECT_EQ(host.preload->borrow()->requests.size(), 3u);
}

// Follows four waiting calls through three delivery passes. `refresh_asset_status` records
// outcomes, and only `deliver_preloads` runs the callbacks of calls whose paths all have one.
TEST(Preload, CallbacksRunInALaterPassWithThePathsThatLoaded) {
  ScriptHost host = vexmora_script::install_global_api();
  ASSERT_EQ(error_of(host, R"(
    got = {}
    local function keep(list) got[#got + 1] = '[' .. table.concat(list, ',') .. ']' end
    assets.preload({}, keep)
    assets.preload({'a', 'b', 'c'}, keep)
    assets.preload({'c', 'song.mp3'}, function() error('boom') end)
    assets.preload({'a'}, keep)
  )"),
            "(no error)");
  // The empty list has nothing to wait for, yet its callback doesn't run inside the call itself;
  // it needs the first delivery pass.
  EXPECT_EQ(first(host, "return #got"), "0");
  vexmora_script::deliver_preloads(host);
  EXPECT_EQ(first(host, "return table.concat(got, ' ')"), "[]");

  // Outcome 0 means loaded and 1 means failed. Only the call for 'a' alone is complete now, since
  // the other two still wait for 'c'.
  vexmora_script::refresh_asset_status(host, kPreloadAsset, {{"a", 0}, {"b", 1}});
  vexmora_script::deliver_preloads(host);
  EXPECT_EQ(first(host, "return table.concat(got, ' ')"), "[] [a]");

  vexmora_script::refresh_asset_status(host, kPreloadClip, {{"song.mp3", 0}});
  // The asset table is passed in full again, because a refresh replaces what is held for its own
  // kind. The clip outcome set just before must survive it, or the call waiting for "song.mp3"
  // would never complete.
  vexmora_script::refresh_asset_status(host, kPreloadAsset, {{"a", 0}, {"b", 1}, {"c", 0}});
  EXPECT_TRUE(host.preload->borrow()->outcomes.contains("song.mp3"));
  (void)vexmora_script::drain_console(host);
  vexmora_script::deliver_preloads(host);
  // 'b' has an outcome but failed, so it lets the call finish and is left out of the list:
  // `[a,c]`.
  EXPECT_EQ(first(host, "return table.concat(got, ' ')"), "[] [a] [a,c]");
  EXPECT_TRUE(host.preload->borrow()->waiters.empty());
  // A callback that raises is reported as a console line and its waiter is still removed, so it
  // isn't run again.
  const auto lines = vexmora_script::drain_console(host);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text.rfind("assets.preload callback: ", 0), 0u) << lines[0].text;
}

// Of the four seeded outcomes only "a.ogg" stays: it is a clip and still waited for. "old.wav" is
// a clip nobody waits for. "m.glb" is waited for, but it is of the refreshed kind and not in the
// new table, so it goes too, like "stale.png". "n.glb" comes in although no call asked for it.
TEST(Preload, ARefreshKeepsOnlyTheOtherKindStillWaitedFor) {
  ScriptHost host = vexmora_script::install_global_api();
  ASSERT_EQ(error_of(host, "assets.preload({'a.ogg', 'm.glb'}, function() end)"), "(no error)");
  host.preload->borrow_mut()->outcomes = {{"a.ogg", 0}, {"old.wav", 0}, {"m.glb", 0}, {"stale.png", 1}};
  vexmora_script::refresh_asset_status(host, kPreloadAsset, {{"n.glb", 0}});
  std::unordered_map<std::string, std::uint8_t> want{{"a.ogg", 0}, {"n.glb", 0}};
  EXPECT_EQ(host.preload->borrow()->outcomes, want);
}

TEST(HostHandOffs, TheUiFrameReplacesTheLastOne) {
  ScriptHost host = vexmora_script::install_global_api();
  // The last two arguments are the hovered node and the focused one. The second call passes no
  // events, no hover and focus 9, and each cell must take the new value even when it is empty.
  vexmora_script::publish_ui_state(host, {{4, "clicked"}, {5, "dropped"}}, 4, std::nullopt);
  EXPECT_EQ(first(host, "return tostring(ui.event({__id = 4}, 'clicked')) .. ' ' .. #ui.events()"), "true 2");
  vexmora_script::publish_ui_state(host, {}, std::nullopt, 9);
  EXPECT_TRUE(host.ui_events->borrow()->empty());
  EXPECT_EQ(*host.ui_hovered->borrow(), std::nullopt);
  EXPECT_EQ(*host.ui_focus->borrow(), std::optional<std::uint32_t>{9});
}

}  // namespace preload_api_test
