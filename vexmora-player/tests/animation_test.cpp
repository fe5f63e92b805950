// Animators in Play: a controller moving a node hierarchy and calling its
// script on a clip event, a rigged model drawn and posed by its clip, the
// once-only report of an animated node that gets no animator, and scripts
// reading animators, bones, bone attachments and effects.
#include <gtest/gtest.h>

#include <string>

#include "support/run_player.hpp"

namespace animation_test {

using player_test::count_of;
using player_test::Picture;

// How many pixels differ by more than a little in some channel.
std::size_t changed_pixels(const Picture& a, const Picture& b) {
  if (a.rgb.size() != b.rgb.size()) return a.rgb.size() + b.rgb.size();
  std::size_t n = 0;
  for (std::size_t i = 0; i + 2 < a.rgb.size(); i += 3)
    for (std::size_t c = 0; c < 3; ++c)
      if (std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])) > 2) {
        ++n;
        break;
      }
  return n;
}

// A clip plays in game time, which a loaded machine makes run ahead of the
// frame count: a fixed frame could find a looping clip anywhere, even back
// at its start. A script holds the node's animator at clip time `at` once it
// has played that far, and the shot is taken once it says so.
const char* const kHoldScript = R"(defaults = { at = 0 }
local held = false
function update(node, dt)
  local a = node:animator()
  local t = a and a:time()
  if not held and t and t >= params.at then
    a:seek(params.at)
    a:setSpeed(0)
    held = true
    log("held")
  end
end
)";

class PlayerAnimation : public player_test::PlayerTest {
 protected:
  /// A shot of a fresh copy of fixture `name` whose node with the script
  /// `kind` is held at clip time `at`: played for `frames` frames, and for
  /// more until the hold is reached.
  Picture held_shot(const std::string& name, const std::string& kind, double at, int frames) {
    copy_fixture(name);
    player_test::write(root / "proj" / "scripts" / "hold.lua", kHoldScript);
    edit("scripts: [(kind: \"" + kind + "\")]",
         "scripts: [(kind: \"" + kind + "\"), (kind: \"hold\", params: [(\"at\", " + std::to_string(at) + ")])]");
    for (; frames <= 4000; frames *= 4) {
      Picture p = shot(frames);
      if (count_of(last.err, "[lua] held\n") == 1) return p;
    }
    ADD_FAILURE() << "the clip never reached " << at << " s: " << last.err;
    return {};
  }
};

TEST_F(PlayerAnimation, AControllerMovesItsNodesAndCallsTheClipEvent) {
  const Picture early = held_shot("anim-nodes", "stepper", 0.25, 3);
  EXPECT_GE(count_of(last.err, "[lua] step Arm\n"), 1u) << last.err;
  const Picture late = held_shot("anim-nodes", "stepper", 2.5, 150);
  ASSERT_FALSE(early.rgb.empty());
  ASSERT_FALSE(late.rgb.empty());
  EXPECT_GT(changed_pixels(early, late), 100u);

  // Without the controller nothing moves.
  const Picture still_early = shot_of("anim-nodes", "anim_controller: Some(\"arm\"),", "", 3);
  EXPECT_EQ(count_of(last.err, "[lua] step"), 0u) << last.err;
  const Picture still_late = shot(60);
  EXPECT_EQ(changed_pixels(still_early, still_late), 0u);
}

TEST_F(PlayerAnimation, ARiggedModelIsDrawnAndPosedByItsClip) {
  const Picture early = held_shot("anim-rig", "hero", 0.25, 3);
  const Picture late = held_shot("anim-rig", "hero", 2.5, 150);
  ASSERT_FALSE(early.rgb.empty());
  ASSERT_FALSE(late.rgb.empty());
  EXPECT_GT(changed_pixels(early, late), 100u);
  const Picture bare = shot_of("anim-rig", "matter: Mesh(asset_path: \"models/bar.gltf\"),", "", 3);
  EXPECT_GT(changed_pixels(early, bare), 100u);
}

TEST_F(PlayerAnimation, AnAnimatedNodeWithoutAnimatorIsReportedOnce) {
  copy_fixture("anim-rig");
  edit("matter: Mesh(asset_path: \"models/bar.gltf\"),",
       "matter: Mesh(asset_path: \"models/bar.gltf\"),\n            anim_controller: Some(\"missing\"),");
  play(10);
  ASSERT_EQ(last.code, 0) << last.err;
  const std::string text =
      "animation: 1 (no runtime animator instance was created). controller=missing mesh=models/bar.gltf "
      "in_registry=true has_rig=true. If this is the on-foot character, that's the T-pose.\n";
  EXPECT_EQ(count_of(last.err, "[anim-diag] " + text), 1u) << last.err;
  EXPECT_EQ(count_of(last.err, "vexmora: warning: " + text), 1u) << last.err;
}

TEST_F(PlayerAnimation, ScriptsReadAnimatorsBonesAttachmentsAndEffects) {
  copy_fixture("anim-rig");
  play(70);
  ASSERT_EQ(last.code, 0) << last.err;
  const std::string& err = last.err;
  // The default animator plays its one clip as the state "idle".
  EXPECT_EQ(count_of(err, "[lua] idle 1 4 true Upper,Lower,Bar\n"), 1u) << err;
  // Asked for on every update, the missing state is reported once.
  EXPECT_EQ(count_of(err, "vexmora: warning: anim: no state \"Jump\" on this animator (states: idle)\n"), 1u)
      << err;
  EXPECT_EQ(count_of(err, "no state \"Jump\""), 1u) << err;
  // Upper turns about +z, so the hat on Lower swings to the left of Hero.
  EXPECT_EQ(count_of(err, "[lua] hat x negative "), 1u) << err;
  // The burst is alive from the third update on; a node without effects reads none.
  EXPECT_EQ(count_of(err, "[lua] spark 3: 5 true vfx/spark\n"), 1u) << err;
  EXPECT_EQ(count_of(err, "[lua] spark 4: 5 true vfx/spark\n"), 1u) << err;
  EXPECT_EQ(count_of(err, "[lua] no effect: false 0 nil\n"), 1u) << err;
}

}  // namespace animation_test
