// A camera's render target gives its memory and its share back once no
// camera names it: a 4096 x 4096 target in each of two scenes, played one
// after the other, both draw.
#include <gtest/gtest.h>

#include <string>

#include "support/run_player.hpp"

namespace render_target_share_test {

using player_test::count_of;
using player_test::write;

class PlayerRenderTargetShare : public player_test::PlayerTest {};

TEST_F(PlayerRenderTargetShare, TheNextScenesLargeTargetDrawsAfterTheFirstScenesWent) {
  copy_fixture("rt-mini");
  const auto proj = root / "proj";
  const std::string base = player_test::slurp(proj / "scenes" / "main.ron");
  const auto scene_of = [&](const std::string& target, const std::string& script) {
    std::string text = base;
    text.replace(text.find("target: \"mini\", target_w: 64, target_h: 64"), 42,
                 "target: \"" + target + "\", target_w: 4096, target_h: 4096, target_hz: 1.0");
    text.replace(text.find("Some(\"rt:mini\")"), 15, "Some(\"rt:" + target + "\")");
    text.replace(text.find("name: \"Mini\""), 12, "name: \"Eye" + target + "\"");
    text.replace(text.find("nodes: ["), 8, "nodes: [\n(name: \"Director\", scripts: [(kind: \"" + script + "\")]),");
    return text;
  };
  write(proj / "scenes" / "main.ron", scene_of("rtA", "first"));
  write(proj / "scenes" / "b.ron", scene_of("rtB", "second"));
  write(proj / "scripts" / "first.lua",
        "local frames = 0\nfunction update(node, dt)\n  frames += 1\n"
        "  if frames == 4 then scene.load(\"scenes/b.ron\") end\nend\n");
  write(proj / "scripts" / "second.lua",
        "local frames = 0\nfunction update(node, dt)\n  frames += 1\n"
        "  if frames == 4 then print(\"second scene drawn\") app.quit() end\nend\n");
  const auto r = player_test::played_to_quit(
      player_test::run({"vexmora-player", "proj", "--frames", "200", "--shot", "out.png"}, root));
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(count_of(r.err, "[lua] second scene drawn\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "is not being drawn"), 0u) << r.err;
}

}  // namespace render_target_share_test
