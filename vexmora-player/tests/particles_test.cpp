// Particle effects in the player's picture: an additive cloud over a black
// sky, and a multiply track that full fog turns into no change at all.
#include <gtest/gtest.h>

#include <string>

#include "support/run_player.hpp"

namespace particles_test {
namespace fs = std::filesystem;
using player_test::expect_near;
using player_test::Picture;

// Compares pictures of one small project before and after edits to its text, and counts console
// lines when a script asks for effects by name. The picture tests call shot() between calls of
// replace_in, and an edit stays in the files for the shots that follow, so the order of edits and
// shots matters. The two tests that count lines play until their script quits and read no picture.
class PlayerParticles : public player_test::PlayerTest {
 protected:
  // Uses EXPECT because an ASSERT can't return from a function that gives a value; after a failed
  // run it therefore still tries to read the picture. Any mention of the GPU on the console counts
  // as a failure too.
  Picture shot() {
    const auto r = player_test::run({"vexmora-player", "proj", "--frames", "3", "--shot", "out.png"}, root);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("GPU"), std::string::npos) << r.err;
    return player_test::read_png(root / "out.png");
  }
  const fs::path scene() const { return root / "proj" / "scenes" / "main.ron"; }
};

TEST_F(PlayerParticles, AnAdditiveCloudGlowsWhereItStandsAndNowhereElse) {
  copy_fixture("particle-glow");
  const Picture p = shot();
  ASSERT_EQ(p.width, 1280);
  // The sky behind is black and adds nothing, so this brightness has to come from the particles
  // alone. A lower bound is enough, since the sum depends on how many of them overlap here.
  for (int c : p.at(640, 360)) EXPECT_GE(c, 240);
  expect_near(p.at(640, 460), {0, 0, 0}, 0, "below the cloud");

  // Without the node both are black.
  player_test::replace_in(scene(), R"((name: "Glow", particles: Some((asset: "vfx/glow"))),)", "");
  const Picture none = shot();
  expect_near(none.at(640, 360), {0, 0, 0}, 0, "no cloud");
  expect_near(none.at(640, 460), {0, 0, 0}, 0, "no cloud below");
}

TEST_F(PlayerParticles, UnderFullFogAMultiplyTrackLeavesTheCubeBehindItUnchanged) {
  copy_fixture("particle-glow");
  player_test::replace_in(root / "proj" / "vfx" / "glow.vfx.ron", "blend: Additive", "blend: Multiply");
  // The tint is well below white in red, so a multiply that is not faded out shows as a clear drop
  // in that channel.
  player_test::replace_in(root / "proj" / "vfx" / "glow.vfx.ron", "Rgba((1.0, 1.0, 1.0, 1.0))",
                          "Rgba((0.2, 0.3, 0.9, 1.0))");
  // With an end distance of 0.1 the particles and the cube both stand in full fog.
  player_test::replace_in(scene(), R"(name: "Main",)", R"(name: "Main",
    lighting: LightDoc(fog: true, fog_start: 0.0, fog_end: 0.1),)");
  // The cube gives the multiply something to change: over the black sky the product is black with
  // or without particles. It is unlit, so no light alters its colour.
  player_test::replace_in(scene(), R"((name: "Sky", matter: Skybox(color: (0.0, 0.0, 0.0))),)",
                          R"((name: "Sky", matter: Skybox(color: (0.0, 0.0, 0.0))),
        (
            name: "Cube",
            transform: (translation: (0.0, 0.0, -2.0), scale: (4.0, 4.0, 1.0)),
            matter: Primitive(shape: Cube, color: (0.5, 0.5, 0.5)),
            material: Some((color: (0.5, 0.5, 0.5), unlit: true)),
        ),)");
  const Picture with = shot();
  player_test::replace_in(scene(), R"((name: "Glow", particles: Some((asset: "vfx/glow"))),)", "");
  const Picture without = shot();
  ASSERT_EQ(with.width, 1280);
  // The wanted colour is read from the run without the node, not written down, because whatever
  // the fog does to the cube itself is in both pictures.
  const auto cube = without.at(640, 360);
  expect_near(with.at(640, 360), cube, 1, "the cube behind the fogged particles");
  expect_near(with.at(600, 330), without.at(600, 330), 1, "and beside their middle");

  // Without the fog the same track darkens the cube where it stands.
  player_test::replace_in(scene(), "fog: true", "fog: false");
  // The node was taken out for the picture before, so it has to go back in before the pair without
  // fog is shot.
  player_test::replace_in(scene(), R"((name: "Sky",)", R"((name: "Glow", particles: Some((asset: "vfx/glow"))),
        (name: "Sky",)");
  const Picture clear = shot();
  player_test::replace_in(scene(), R"((name: "Glow", particles: Some((asset: "vfx/glow"))),)", "");
  const Picture clear_cube = shot();
  // Red must fall by more than 20 levels: were the bare cube at 128, the tinted one could be at
  // most 107.
  EXPECT_LT(clear.at(640, 360)[0] + 20, clear_cube.at(640, 360)[0]);
}

// An effect the project does not have is told once per name, however often
// a script fires it, and nothing else breaks.
TEST_F(PlayerParticles, AMissingFiredEffectIsNamedOnce) {
  // No fixture is copied here; the settings, the scene and the script written below make up the
  // project.
  player_test::write(root / "proj" / "project.ron", "(entry_scene: Some(\"scenes/main.ron\"))");
  player_test::write(scene(), "SceneDoc(name: \"Main\", nodes: [(name: \"Cam\", matter: Camera(active: true)), "
                              "(name: \"Fx\", scripts: [(kind: \"fx\")])])");
  // The script asks for NoSuchEffect in frames 1 to 4 and twice for Other in frame 2, so six calls
  // name two missing effects. It quits in frame 4, long before the limit of 20.
  player_test::write(root / "proj" / "scripts" / "fx.lua",
                     "local frames = 0\n"
                     "function update(node, dt)\n"
                     "  frames += 1\n"
                     "  spawnEffect(\"vfx/NoSuchEffect\", 0, 0, 0)\n"
                     "  if frames == 2 then spawnEffect(\"Other\", 0, 0, 0) spawnEffect(\"Other\", 1, 0, 0) end\n"
                     "  if frames == 4 then print(\"done\") app.quit() end\n"
                     "end\n");
  const auto r = player_test::played_to_quit(
      player_test::run({"vexmora-player", "proj", "--frames", "20", "--shot", "out.png"}, root));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("[lua] done"), std::string::npos) << r.err;
  EXPECT_EQ(player_test::count_of(r.err, "vexmora: warning: spawnEffect(\"vfx/NoSuchEffect\"): the project has no "
                                         "such effect"),
            1u)
      << r.err;
  EXPECT_EQ(player_test::count_of(r.err, "spawnEffect(\"Other\"): the project has no such effect"), 1u) << r.err;
  // Counts the text common to both warnings, so a third line under any other name would show here.
  EXPECT_EQ(player_test::count_of(r.err, "spawnEffect("), 2u) << r.err;
}

// A node's effect named by its file plays as the same name without the
// extension does; a name that finds nothing is told once, with the forms it
// takes, however many frames the node asks for it.
TEST_F(PlayerParticles, ANodeEffectNamedByItsFilePlaysAndAMissingOneIsTold) {
  copy_fixture("particle-glow");
  player_test::replace_in(scene(), R"((name: "Glow", particles: Some((asset: "vfx/glow"))),)",
                          R"((name: "Glow", particles: Some((asset: "vfx/glow.vfx.ron"))),
        (name: "Gone", particles: Some((asset: "vfx/nothing.vfx.ron"))),
        (name: "Probe", scripts: [(kind: "probe")]),)");
  // The probe waits until the fifth frame, so that the effect has had time to emit before alive()
  // is asked for.
  player_test::write(root / "proj" / "scripts" / "probe.lua",
                     "local frames = 0\n"
                     "function update(node, dt)\n"
                     "  frames += 1\n"
                     "  if frames == 5 then\n"
                     "    local fx = find(\"Glow\"):particles()\n"
                     "    print(\"glow playing\", fx:isPlaying(), \"alive\", fx:alive() > 0)\n"
                     "    app.quit()\n"
                     "  end\n"
                     "end\n");
  const auto r = player_test::played_to_quit(
      player_test::run({"vexmora-player", "proj", "--frames", "60", "--shot", "out.png"}, root));
  EXPECT_EQ(r.code, 0) << r.err;
  // Lua's print puts a tab between its arguments, hence the tabs in the wanted line.
  EXPECT_EQ(player_test::count_of(r.err, "[lua] glow playing\ttrue\talive\ttrue\n"), 1u) << r.err;
  EXPECT_EQ(player_test::count_of(r.err, "vexmora: warning: particles: (asset: \"vfx/nothing.vfx.ron\"): the "
                                         "project has no such effect"),
            1u)
      << r.err;
}

}  // namespace particles_test
