// The pass sequence of a view render, recorded call by call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/console.hpp"
#include "frame/view_passes.hpp"

namespace vexmora_editor::frame {
namespace {

// Drives run_view_passes without a GPU by recording each call it makes as one string, so a whole
// view render can be compared with a list. The tests start from the plan of ready(), switch on the
// flags of interest, run the passes and compare the recorder's calls. The calls pile up over runs,
// so a test that reuses a recorder clears them before the next expectation. The failed flag and
// the console belong to the test and carry over between runs in the same way.
struct Recorder final : ViewPassOps {
  std::vector<std::string> calls;
  // Handed back by plan_glass_layers. A list of n splits leads to n + 1 glass passes, so an empty
  // list still means one.
  std::vector<float> splits;
  void timer_scope(std::string_view label) override { calls.push_back("scope " + std::string(label)); }
  void depth_prepass() override { calls.push_back("prepass"); }
  void overdraw_prepass() override { calls.push_back("overdraw prepass"); }
  // Depth is written before history whatever the caller asks first, and with neither the string is
  // a bare "bind".
  void bind_field_inputs(bool depth, bool history) override {
    calls.push_back(std::string("bind") + (depth ? " depth" : "") + (history ? " history" : ""));
  }
  // Returning true reports the field as drawn; the tests with field content then expect an opaque
  // pass that does not clear.
  bool field_pass() override {
    calls.push_back("field");
    return true;
  }
  void upload_field_globals(bool history_camera) override {
    calls.push_back(history_camera ? "upload this-camera" : "upload");
  }
  void sun_shadow_map() override { calls.push_back("sun"); }
  // An empty optional is recorded as a bare "opaque", which means the pass keeps what is already
  // in the target. std::to_string prints six decimals, so a red of 0.5 appears as "0.500000" in
  // the expected lists.
  void opaque_pass(std::optional<vx_gpu::Color> clear) override {
    calls.push_back(clear ? "opaque clear " + std::to_string(clear->r) + " " + std::to_string(clear->g) + " " +
                                std::to_string(clear->b) + " " + std::to_string(clear->a)
                          : "opaque");
  }
  void palette_pass(std::uint64_t packed) override { calls.push_back("palette " + std::to_string(packed)); }
  void light2d_pass() override { calls.push_back("light2d"); }
  // The requested count is only recorded; the answer is whatever the test put in splits. That lets
  // a test ask for 7 layers and still get four passes from three splits.
  std::vector<float> plan_glass_layers(std::uint32_t layers) override {
    calls.push_back("plan " + std::to_string(layers));
    return splits;
  }
  void copy_history() override { calls.push_back("copy"); }
  // Recorded as the layer index, counted from 0, over the number of splits, so "glass 3/3" is the
  // last of four passes.
  void glass_pass(std::span<const float> s, std::uint32_t layer) override {
    calls.push_back("glass " + std::to_string(layer) + "/" + std::to_string(s.size()));
  }
  void script_lines() override { calls.push_back("lines"); }
  void script_triangles() override { calls.push_back("tris"); }
  void script_quads() override { calls.push_back("quads"); }
  void particles() override { calls.push_back("particles"); }
};

// A plan with each renderer present but no content, no depth copy and no history. The background
// has three components; the expected clear adds an alpha of 1.
ViewPassPlan ready() {
  ViewPassPlan p;
  p.gpu = p.raster = p.raymarch = p.particles = p.lines = p.tris = true;
  p.background = {0.5f, 0.25f, 0.125f};
  return p;
}

using Calls = std::vector<std::string>;

TEST(ViewPasses, MissingRaymarchOrRasterIsLoggedOnceAndDrawsNothing) {
  app::Console console;
  console.echo = false;
  bool failed = false;
  ViewPassPlan plan = ready();
  plan.raster = false;
  plan.raymarch = false;
  Recorder r;
  run_view_passes(plan, r, failed, console);
  // The same failed flag goes into both runs. The first run sets it, and the second must then stay
  // silent.
  run_view_passes(plan, r, failed, console);
  EXPECT_TRUE(failed);
  EXPECT_TRUE(r.calls.empty());
  ASSERT_EQ(console.entries().size(), 1u);
  EXPECT_EQ(console.entries()[0].level, app::Level::Error);
  EXPECT_FALSE(console.entries()[0].location);
  EXPECT_EQ(console.entries()[0].text,
            "nothing can be drawn: this renderer was never given raster, raymarch. Everything a scene render needs "
            "is set up in `Editor::init_gpu_side`.");
  EXPECT_EQ(console.entries()[0].count, 1u);

  // A main view whose history exists still keeps its closing copy.
  plan.main_view = plan.history = true;
  // The calls were empty until here, so the single "copy" comes from this run alone.
  run_view_passes(plan, r, failed, console);
  EXPECT_EQ(r.calls, Calls{"copy"});
  EXPECT_EQ(console.entries().size(), 1u);
}

TEST(ViewPasses, WithoutFieldContentTheOpaquePassClearsToTheBackground) {
  app::Console console;
  bool failed = false;
  ViewPassPlan plan = ready();
  // A depth copy by itself does not bring a prepass; field content or a reader of the prepass has
  // to ask for it.
  plan.depth_copy = true;
  Recorder r;
  run_view_passes(plan, r, failed, console);
  EXPECT_EQ(r.calls, (Calls{"bind", "upload", "sun", "opaque clear 0.500000 0.250000 0.125000 1.000000", "light2d"}));

  // Field content: the prepass fills the depth copy and the field draws the background.
  plan.field = true;
  // With field content the expected list has neither "upload" nor a clear colour: the clear would
  // wipe the background that the field has just drawn.
  r.calls.clear();
  run_view_passes(plan, r, failed, console);
  EXPECT_EQ(r.calls, (Calls{"prepass", "bind depth", "field", "sun", "opaque", "light2d"}));

  // Without a depth copy target there is never a prepass.
  plan.depth_copy = false;
  // A reader is asking now, but with no depth copy to fill, the inputs are bound without depth as
  // well.
  plan.prepass_readers = true;
  r.calls.clear();
  run_view_passes(plan, r, failed, console);
  EXPECT_EQ(r.calls, (Calls{"bind", "field", "sun", "opaque", "light2d"}));
  EXPECT_FALSE(failed);
}

// The light meshes' prepass runs where the view has a depth copy and no
// reader asks for the whole prepass; the field inputs never see it.
TEST(ViewPasses, TheOverdrawPrepassRunsOnlyWhereNoReaderAsksForTheWholeOne) {
  app::Console console;
  bool failed = false;
  ViewPassPlan plan = ready();
  // The overdraw prepass runs first, yet the bind that follows is still without depth.
  plan.depth_copy = plan.overdraw_prepass = true;
  Recorder r;
  run_view_passes(plan, r, failed, console);
  const std::string clear = "opaque clear 0.500000 0.250000 0.125000 1.000000";
  EXPECT_EQ(r.calls, (Calls{"overdraw prepass", "bind", "upload", "sun", clear, "light2d"}));

  // Both prepasses are wanted now and the whole one replaces the other instead of running beside
  // it. Only then do the field inputs get depth.
  plan.prepass_readers = true;
  r.calls.clear();
  run_view_passes(plan, r, failed, console);
  EXPECT_EQ(r.calls, (Calls{"prepass", "bind depth", "upload", "sun", clear, "light2d"}));

  // The overdraw flag is still set here, so it is the lack of a depth copy that stops it.
  plan.prepass_readers = plan.depth_copy = false;
  r.calls.clear();
  run_view_passes(plan, r, failed, console);
  EXPECT_EQ(r.calls, (Calls{"bind", "upload", "sun", clear, "light2d"}));
  EXPECT_FALSE(failed);
}

// Three splits give layers 0 to 3. Each one is preceded by a copy, so that it sees the layers
// drawn before it, and one more copy closes the view: five in all. The inputs are bound again only
// once, after the first copy, when the history holds this frame's picture.
TEST(ViewPasses, GlassLayersEachFollowAHistoryCopyInTheMainViewOnly) {
  app::Console console;
  bool failed = false;
  ViewPassPlan plan = ready();
  plan.main_view = plan.history = plan.glass = plan.depth_copy = plan.prepass_readers = true;
  plan.refraction_layers = 7;
  Recorder r;
  r.splits = {9.0f, 6.0f, 3.0f};
  run_view_passes(plan, r, failed, console);
  EXPECT_EQ(r.calls, (Calls{"prepass", "bind depth history", "upload", "sun", "opaque clear 0.500000 0.250000 0.125000 1.000000", "light2d",
                            "upload this-camera", "plan 7", "copy", "bind depth history", "glass 0/3", "copy",
                            "glass 1/3", "copy", "glass 2/3", "copy", "glass 3/3", "copy"}));

  // A camera target or a capture draws no glass and keeps no history.
  plan.main_view = false;
  r.calls.clear();
  run_view_passes(plan, r, failed, console);
  EXPECT_EQ(r.calls, (Calls{"prepass", "bind depth", "upload", "sun", "opaque clear 0.500000 0.250000 0.125000 1.000000", "light2d"}));
}

TEST(ViewPasses, PaletteRunsFromTwoBandsWithItsSwitchesPacked) {
  app::Console console;
  bool failed = false;
  // Zero bands and one band both skip the pass; two is the smallest count that runs it.
  for (const auto& [bands, want] : std::vector<std::pair<std::uint32_t, bool>>{{0, false}, {1, false}, {2, true}}) {
    ViewPassPlan plan = ready();
    plan.field = true;
    plan.posterize_bands = bands;
    plan.posterize_dither = true;
    plan.posterize_chroma = true;
    Recorder r;
    run_view_passes(plan, r, failed, console);
    // The band count sits in the low bits and the two switches at bits 32 and 40. With both on and
    // 2 bands the value is 1099511627776 + 4294967296 + 2 = 1103806595074.
    const Calls expected = want ? Calls{"bind", "field", "sun", "opaque", "palette " + std::to_string((1ull << 40) | (1ull << 32) | 2), "light2d"}
                                : Calls{"bind", "field", "sun", "opaque", "light2d"};
    EXPECT_EQ(r.calls, expected) << bands;
  }
}

// Binding, uploading, planning and copying open no scope of their own. Each glass layer opens one,
// while lines and triangles share "lines".
TEST(ViewPasses, TimerScopesOpenOnlyWhileTimingIsOn) {
  app::Console console;
  bool failed = false;
  ViewPassPlan plan = ready();
  plan.timing = true;
  plan.depth_copy = plan.prepass_readers = true;
  Recorder r;
  run_view_passes(plan, r, failed, console);
  EXPECT_EQ(r.calls, (Calls{"scope depth prepass", "prepass", "bind depth", "upload", "scope sun shadow map", "sun",
                            "scope opaque + lighting", "opaque clear 0.500000 0.250000 0.125000 1.000000",
                            "scope 2D lighting", "light2d"}));

  // Every stretch of a main view with glass, script drawing and particles.
  plan = ready();
  plan.timing = true;
  plan.main_view = plan.history = plan.glass = true;
  plan.script_lines = plan.script_triangles = plan.script_quads = plan.particle_quads = true;
  // One split gives two glass layers, hence two "scope glass" entries in the list below.
  r.splits = {4.0f};
  r.calls.clear();
  run_view_passes(plan, r, failed, console);
  EXPECT_EQ(r.calls, (Calls{"bind", "upload", "scope sun shadow map", "sun", "scope opaque + lighting",
                            "opaque clear 0.500000 0.250000 0.125000 1.000000", "scope 2D lighting", "light2d",
                            "upload this-camera", "plan 2", "copy", "bind history", "scope glass", "glass 0/1", "copy",
                            "scope glass", "glass 1/1", "scope lines", "lines", "tris", "scope script-quads", "quads",
                            "scope particles", "particles", "copy"}));

  // Timing off: the same passes, no scope.
  plan.timing = false;
  r.calls.clear();
  run_view_passes(plan, r, failed, console);
  // rfind with position 0 can match only at the start of the string, so this tests for the prefix
  // alone.
  for (const std::string& call : r.calls) EXPECT_EQ(call.rfind("scope", 0), std::string::npos) << call;
}

// hide_script_lines removes just the lines, while hide_script_drawing removes lines and triangles
// whatever the other flag says. Quads and particles ignore both flags.
TEST(ViewPasses, ScriptDrawingFollowsTheGlassAndTheSuppressionFlagsHideLinesAndTriangles) {
  app::Console console;
  bool failed = false;
  struct Case {
    bool hide_lines, hide_drawing;
    Calls script;
  };
  const Case cases[] = {
      {false, false, {"lines", "tris", "quads", "particles"}},
      {true, false, {"tris", "quads", "particles"}},
      {false, true, {"quads", "particles"}},
      {true, true, {"quads", "particles"}},
  };
  for (const Case& c : cases) {
    ViewPassPlan plan = ready();
    plan.main_view = plan.history = plan.glass = true;
    plan.script_lines = plan.script_triangles = plan.script_quads = plan.particle_quads = true;
    plan.hide_script_lines = c.hide_lines;
    plan.hide_script_drawing = c.hide_drawing;
    Recorder r;
    run_view_passes(plan, r, failed, console);
    Calls want = {"bind", "upload", "sun", "opaque clear 0.500000 0.250000 0.125000 1.000000", "light2d",
                  "upload this-camera", "plan 2", "copy", "bind history", "glass 0/0"};
    // The script calls belong between the last glass pass and the closing copy, so the next
    // history includes them.
    want.insert(want.end(), c.script.begin(), c.script.end());
    want.push_back("copy");
    EXPECT_EQ(r.calls, want) << c.hide_lines << c.hide_drawing;
  }

  // Nothing queued or packed: no script or particle pass runs.
  ViewPassPlan plan = ready();
  Recorder r;
  run_view_passes(plan, r, failed, console);
  EXPECT_EQ(r.calls, (Calls{"bind", "upload", "sun", "opaque clear 0.500000 0.250000 0.125000 1.000000", "light2d"}));
}

// The names come out in a fixed order, with particles and lines placed between raster and tris.
// The second message adds to the first, because raster and tris are still off.
TEST(ViewPasses, MissingScriptRenderersAreNamedAfterTheOthers) {
  ViewPassPlan plan = ready();
  plan.raster = plan.tris = false;
  EXPECT_EQ(missing_renderer_message(plan),
            "nothing can be drawn: this renderer was never given raster, tris. Everything a scene render needs is "
            "set up in `Editor::init_gpu_side`.");
  plan.particles = plan.lines = false;
  EXPECT_EQ(missing_renderer_message(plan),
            "nothing can be drawn: this renderer was never given raster, particles, lines, tris. Everything a scene "
            "render needs is set up in `Editor::init_gpu_side`.");
}

}  // namespace
}  // namespace vexmora_editor::frame
