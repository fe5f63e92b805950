// The animation harness on a small project: a node hierarchy under a
// controller, a controller that names nothing, a rigged model without clips
// and a clip that does not read.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/anim_harness.hpp"
#include "support/model_files.hpp"
#include "support/temp_files.hpp"

namespace anim_harness_test {

using vexmora_editor::test_support::fresh_test_dir;
using vexmora_editor::test_support::write_file;

// Runs the whole harness on one project and compares its printed text, so clip lookup, joint
// naming, the order of the animators and the handling of unreadable files are all pinned together.
TEST(AnimHarness, PrintsTheLibraryAndEachAnimator) {
  const auto root = fresh_test_dir("anim_harness_");
  write_file(root / "project.ron", "(entry_scene: Some(\"scenes/main.ron\"))");
  write_file(root / "models/duo.gltf", vexmora_editor::test_support::two_node_gltf());
  write_file(
      root / "anims/wave.anim.ron",
      "(name: \"wave\", duration: 1.5, channels: [(node: \"Arm\")], events: [(t: 0.5, func: \"onWave\")])");
  write_file(root / "anims/bad.anim.ron", "(name: \"bad\", duration: 1.0)");
  // The state Wave asks for "wave" and gets the clip filed as anims/wave by its last segment.
  // Ghost asks for a clip that no file supplies; it stays in the layer and is printed with the
  // length 0.001.
  write_file(root / "ctl/arm.actl.ron",
             "(layers: [(name: \"Base\", states: [(name: \"Wave\", clip: \"wave\"), (name: \"Ghost\", clip: "
             "\"missing\")], default_state: Some(\"Wave\"))])");
  // A parent is a zero-based index into this list, so Some(1) puts both Arm nodes under Body. The
  // equal names are what makes the second one come out as Arm#2 on the joints line.
  write_file(root / "scenes/main.ron",
             "(name: \"main\", nodes: ["
             "(name: \"Duo\", matter: Mesh(asset_path: \"models/duo.gltf\")),"
             "(name: \"Body\", anim_controller: Some(\"arm\")),"
             "(name: \"Arm\", parent: Some(1)),"
             "(name: \"Arm\", parent: Some(1)),"
             "(name: \"Lost\", anim_controller: Some(\"nowhere\"))])");
  std::ostringstream out, err;
  testing::internal::CaptureStderr();
  const int code = vexmora_editor::test_support::run_anim_harness({root.string()}, out, err);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(code, 0) << err.str();
  const std::string text = out.str();
  // Body and Lost come before Duo although Duo is first in the scene: the animators with a
  // controller are printed ahead of the one that has just a rig. The text breaks off after the
  // file name of the message, because the reader's wording is not pinned here.
  const std::string expected =
      "clip anims/wave duration 1.5 channels 1 events 1\n"
      "controller ctl/arm layers 1\n"
      "animator Body nodes layers 1\n"
      "joints Body,Arm,Arm#2\n"
      "layer Base default Wave states Wave=1.5,Ghost=0.001\n"
      "animator Lost none\n"
      "animator Duo rig layers 1\n"
      "layer Base default - states \n"
      "message anims/bad.anim.ron: ";
  EXPECT_TRUE(text.starts_with(expected)) << text;
  // Eight full lines plus the message line make 9, so a second message or a message spread over
  // two lines would fail here even though the prefix matches.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9) << text;
}

}  // namespace anim_harness_test
