// Play activity and the tables the shell hands the host: what starting and
// stopping Play keep and drop, the gravity description, and the per-frame
// tables a new world starts without.
#include <gtest/gtest.h>

#include <string>

#include <vx_luau/state.hpp>

#include "online_eval.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/preload_api.hpp"
#include "vexmora_script/vfx_api.hpp"

namespace play_activity_test {

using online_eval::error_of;
using online_eval::first;
using vexmora_script::ScriptHost;

class PlayActivity : public testing::Test {
 protected:
  // A preload, a capture and an account request waiting, each with a
  // callback that says it ran.
  void queue_requests() {
    ASSERT_EQ(error_of(host, R"(
      ran = {}
      assets.preload({'a.png'}, function() ran[#ran + 1] = 'preload' end)
      camera.capture({w = 8, h = 8}, function() ran[#ran + 1] = 'capture' end)
    )"),
              "(no error)");
    lua_State* L = host.state();
    ASSERT_EQ(luaL_loadbuffer(L, "ran[#ran + 1] = 'account'", 25, "=cb"), 0);
    account_ref = vx_luau::ref(L);
    host.account->borrow_mut()->pending[1] = {account_ref, false};
  }
  std::string ran() { return first(host, "return table.concat(ran, ',')"); }
  // Whether the registry still holds the account callback.
  bool account_callback_kept() {
    lua_State* L = host.state();
    vx_luau::push_ref(L, account_ref);
    const bool kept = lua_isfunction(L, -1);
    lua_pop(L, 1);
    return kept;
  }

  ScriptHost host = vexmora_script::install_global_api();
  int account_ref = -2;
};

TEST_F(PlayActivity, StartingChangesNothingButTheActiveFlags) {
  queue_requests();
  vexmora_script::set_play_active(host, true);
  EXPECT_TRUE(host.http->borrow()->playing);
  EXPECT_TRUE(host.account->borrow()->playing);
  EXPECT_EQ(host.preload->borrow()->waiters.size(), 1u);
  EXPECT_EQ(host.capture->borrow()->pending.size(), 1u);
  EXPECT_EQ(host.capture->borrow()->waiting, 1u);
  EXPECT_EQ(host.account->borrow()->pending.size(), 1u);
  EXPECT_TRUE(account_callback_kept());
}

TEST_F(PlayActivity, StoppingDropsEveryWaitingRequestWithItsCallbackOnce) {
  vexmora_script::set_play_active(host, true);
  queue_requests();
  host.account->borrow_mut()->fixed_warning_given = true;
  const auto epoch = host.http->borrow()->epoch;
  vexmora_script::set_play_active(host, false);
  EXPECT_FALSE(*host.playing->borrow());
  EXPECT_FALSE(host.http->borrow()->playing);
  EXPECT_EQ(host.http->borrow()->epoch, epoch + 1);  // the HTTP table was cancelled
  EXPECT_TRUE(host.account->borrow()->pending.empty());
  EXPECT_FALSE(host.account->borrow()->fixed_warning_given);
  EXPECT_FALSE(account_callback_kept());
  EXPECT_TRUE(host.preload->borrow()->waiters.empty());
  EXPECT_TRUE(host.preload->borrow()->requests.empty());
  EXPECT_TRUE(host.capture->borrow()->pending.empty());
  EXPECT_TRUE(host.capture->borrow()->callbacks.empty());
  EXPECT_EQ(host.capture->borrow()->waiting, 0u);
  // Answers that come later find nobody to call.
  vexmora_script::refresh_asset_status(host, vexmora_script::kPreloadAsset, {{"a.png", 0}});
  vexmora_script::deliver_preloads(host);
  vexmora_script::complete_capture(host, 1, std::string("png"));
  vexmora_script::deliver_capture_results(host);
  EXPECT_EQ(ran(), "");

  // A second stop finds the flags clear: the HTTP table is not cancelled
  // again, and an account request left in the table is not dropped.
  host.account->borrow_mut()->pending[2] = {-2, false};
  vexmora_script::set_play_active(host, false);
  EXPECT_EQ(host.http->borrow()->epoch, epoch + 1);
  EXPECT_EQ(host.account->borrow()->pending.size(), 1u);
}

TEST(GravityDescription, EachBuildReplacesTheWholeDescription) {
  ScriptHost host = vexmora_script::install_global_api();
  using vexmora_physics::GravitySource;
  vexmora_script::set_gravity_description(
      host, {{GravitySource::uniform({0, -9.8f, 0}), GravitySource::point({1, 2, 3}, 5, 0)}, {100, 0, 0}});
  EXPECT_EQ(host.gravity->borrow()->sources.size(), 2u);
  vexmora_script::set_gravity_description(host, {{GravitySource::celestial({0, 0, 0}, 4, 0, 1)}, {0, 0, 0}});
  const auto gravity = host.gravity->borrow();
  ASSERT_EQ(gravity->sources.size(), 1u);
  EXPECT_EQ(gravity->sources[0].kind, GravitySource::Kind::Celestial);
  EXPECT_EQ(gravity->origin, vexmora_core::math::DVec3(0, 0, 0));
}

TEST(FrameState, ANewWorldStartsWithoutTheLastFramesAnimatorsPosesAndEffects) {
  ScriptHost host = vexmora_script::install_global_api();
  vexmora_script::set_particle_view(host, {{0, {"vfx/spark", 5, true}}});
  host.animator_view->borrow_mut()->emplace(0, vexmora_script::FrameAnimator{});
  vexmora_script::store_node_pose(*host.pose_cache->borrow_mut(), 0, nullptr, {});
  vexmora_script::reset_frame_state(host);
  EXPECT_TRUE(host.particle_view->borrow()->empty());
  EXPECT_TRUE(host.animator_view->borrow()->empty());
  EXPECT_TRUE(host.pose_cache->borrow()->entries.empty());
}

}  // namespace play_activity_test
