// Animators in Play: a controller moving a node hierarchy and calling its
// script on a clip event, a rigged model drawn and posed by its clip, the
// once-only report of an animated node that gets no animator, and scripts
// reading animators, bones, bone attachments and effects.
#include <gtest/gtest.h>

#include <string>

#include "support/run_player.hpp"

namespace {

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

class PlayerAnimation : public player_test::PlayerTest {};

TEST_F(PlayerAnimation, AControllerMovesItsNodesAndCallsTheClipEvent) {
  const Picture early = shot_of("anim-nodes", {}, {}, 3);
  EXPECT_GE(count_of(last.err, "[lua] step Arm\n"), 1u) << last.err;
  const Picture late = shot(60);
  ASSERT_FALSE(early.rgb.empty());
  EXPECT_GT(changed_pixels(early, late), 100u);

  // Without the controller nothing moves.
  const Picture still_early = shot_of("anim-nodes", "anim_controller: Some(\"arm\"),", "", 3);
  EXPECT_EQ(count_of(last.err, "[lua] step"), 0u) << last.err;
  const Picture still_late = shot(60);
  EXPECT_EQ(changed_pixels(still_early, still_late), 0u);
}

TEST_F(PlayerAnimation, ARiggedModelIsDrawnAndPosedByItsClip) {
  const Picture early = shot_of("anim-rig", {}, {}, 3);
  const Picture late = shot(60);
  ASSERT_FALSE(early.rgb.empty());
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

}  // namespace
