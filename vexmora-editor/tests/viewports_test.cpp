// Cameras that draw into textures, on the no-op device: which cameras are
// collected and how, which draw in a frame, the warnings for names that
// cannot be served, and the "rt:" names of the targets.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "render/viewports.hpp"
#include "support/models_harness.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/log.hpp"
#include "vexmora_core/project_budget.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"

namespace viewports_test {
using namespace vexmora_editor;
using vexmora_core::ecs::Entity;
using vexmora_core::matter::Matter;

// Checks cameras that draw into named textures, first as plain planning and then through a whole
// editor. The planning tests collect the cameras from a world, sort them by name and let
// plan_camera_targets choose who draws. The plan holds indices into the sorted list, so that list
// must not be reordered or changed while the plan is in use. The editor tests call
// draw_camera_targets, which leaves its results in the texture names, the live targets, the budget
// share and the log.
Entity add_camera(vexmora_core::ecs::World& w, const std::string& target, std::uint32_t tw = 64,
                  std::uint32_t th = 64, float hz = 0.0f) {
  const Entity e = w.spawn();
  Matter::Camera c;
  c.target = target;
  c.target_w = tw;
  c.target_h = th;
  c.target_hz = hz;
  w.insert(e, Matter{c});
  w.insert(e, vexmora_core::ecs::Transform{});
  return e;
}

// Turns the plan's indices back into names in drawing order. It must be given the same vector the
// plan was made from.
std::vector<std::string> drawn(const std::vector<render::CameraTarget>& sorted, const render::TargetPlan& plan) {
  std::vector<std::string> out;
  for (const std::uint32_t i : plan.draws) out.push_back(sorted[i].target);
  return out;
}

// Each side is clamped to 8..4096 on its own, so 2 by 10000 becomes 8 by 4096 without keeping its
// proportions. A negative or NaN rate becomes 0, which means a draw in each frame.
TEST(Viewports, CollectsTargetCamerasWithClampedSizesAndRates) {
  vexmora_core::ecs::World w;
  struct Case {
    std::uint32_t w, h;
    float hz;
    std::uint32_t want_w, want_h;
    float want_hz;
  };
  const std::vector<Case> cases = {{2, 10000, 0.0f, 8, 4096, 0.0f},
                                   {0, 10000, -5.0f, 8, 4096, 0.0f},
                                   {4096, 8, std::nanf(""), 4096, 8, 0.0f},
                                   {100, 50, 10.0f, 100, 50, 10.0f}};
  for (std::size_t i = 0; i < cases.size(); ++i)
    add_camera(w, "t" + std::to_string(i), cases[i].w, cases[i].h, cases[i].hz);
  // An active camera without a target is the main view's, not a target camera.
  const Entity main = w.spawn();
  Matter::Camera active;
  active.active = true;
  w.insert(main, Matter{active});
  const auto got = render::render_target_cameras(w);
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Collecting keeps the spawn order here; sorting by name is a separate step.
    EXPECT_EQ(got[i].target, "t" + std::to_string(i));
    EXPECT_EQ(got[i].width, cases[i].want_w) << i;
    EXPECT_EQ(got[i].height, cases[i].want_h) << i;
    EXPECT_EQ(got[i].target_hz, cases[i].want_hz) << i;
  }
}

// Ten cameras share nine names. The second "b" does not use up a place: the eight draws still
// reach "h", and only "i" falls past the limit.
TEST(Viewports, SharedNamesAndTheLiveLimit) {
  vexmora_core::ecs::World w;
  // Spawned in reverse name order: the sort, not the column, decides.
  for (int i = 8; i >= 0; --i) add_camera(w, std::string(1, static_cast<char>('a' + i)));
  const Entity first_b = add_camera(w, "b");  // a later entity sharing "b"
  (void)first_b;
  auto cams = render::render_target_cameras(w);
  render::sort_camera_targets(cams);
  render::TargetPlan plan;
  // With no earlier draws recorded each camera is due, so only shared names and the limit can hold
  // one back.
  render::plan_camera_targets(cams, {}, 0.0f, plan);
  EXPECT_EQ(drawn(cams, plan), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
  // "b" is drawn by its lower entity (spawned before the second "b").
  for (const std::uint32_t i : plan.draws) {
    if (cams[i].target == "b") {
      // The loop spawns "i" first at index 0 and counts down, which puts the first "b" at 8 - 1 =
      // 7 and the later one at 9.
      EXPECT_EQ(cams[i].entity.index, 7u);
    }
  }
  ASSERT_EQ(plan.claimed_twice.size(), 1u);
  EXPECT_EQ(cams[plan.claimed_twice[0]].target, "b");
  ASSERT_EQ(plan.past_limit.size(), 1u);
  EXPECT_EQ(cams[plan.past_limit[0]].target, "i");
}

TEST(Viewports, RefreshRateCountsOnTheFrameClock) {
  std::vector<render::CameraTarget> cams(1);
  cams[0].target = "mini";
  cams[0].target_hz = 10.0f;
  std::unordered_map<std::string, float> last;
  render::TargetPlan plan;
  render::plan_camera_targets(cams, last, 1.0f, plan);
  EXPECT_EQ(plan.draws.size(), 1u) << "never drawn: due";
  // Planning does not note the draw itself in this map, so the test enters the time by hand.
  last["mini"] = 1.0f;
  for (const auto& [clock, due] : std::vector<std::pair<float, bool>>{{1.05f, false}, {1.0999f, false}, {1.1f, true}}) {
    // The same plan is passed in again and must be emptied by the call, or the draw found earlier
    // would still be counted.
    render::plan_camera_targets(cams, last, clock, plan);
    EXPECT_EQ(plan.draws.size(), due ? 1u : 0u) << clock;
  }
  cams[0].target_hz = 0.0f;
  // The clock equals the last draw time, so no time has passed and the camera is due all the same.
  render::plan_camera_targets(cams, last, 1.0f, plan);
  EXPECT_EQ(plan.draws.size(), 1u) << "rate 0: every frame";
}

// Collects the viewport log lines for as long as it lives and puts the previous sink back at the
// end. The sink holds a pointer to this object, so the object must not be copied or moved while it
// is installed.
struct LogLines {
  LogLines() {
    old = vexmora_core::log::set_sink(vexmora_core::log::make_sink([this](const vexmora_core::log::Message& m) {
      if (m.target == render::kViewportsLog) lines.push_back(m.text);
    }));
  }
  ~LogLines() { vexmora_core::log::set_sink(old); }
  std::shared_ptr<vexmora_core::log::Sink> old;
  std::vector<std::string> lines;
};

TEST(Viewports, FrameRegistersTargetsAndWarnsOncePerName) {
  auto e = test_support::models_editor(test_support::fresh_test_dir("viewports_"), false);
  auto& w = e->world.entities;
  for (int i = 0; i < 9; ++i) add_camera(w, "cam" + std::to_string(i));
  const Entity twin = add_camera(w, "cam0");
  // Created after the editor, so messages from its setup are not collected, and destroyed before
  // it.
  LogLines log;
  render::draw_camera_targets(*e);
  // The second frame meets the same two problems but must add no line.
  render::draw_camera_targets(*e);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0],
            "render target \"cam8\" is not being drawn: a scene may hold 8 live targets and this one is past the "
            "limit. Lower a camera's refresh rate and share one target, or clear the `target` on a camera that no "
            "longer needs one.");
  EXPECT_EQ(log.lines[1],
            "render target \"cam0\" is claimed by more than one camera \u2014 only the first draws. Two cameras writing "
            "one texture would flicker between two viewpoints; give each its own target name.");
  const auto& names = e->project.textures.texture_ids;
  EXPECT_TRUE(names.contains("rt:cam7"));
  EXPECT_FALSE(names.contains("rt:cam8"));
  // Keep the number, not the entry: names refers to the live map, whose entry changes with the
  // resize below.
  const std::uint32_t before = names.at("rt:cam0").id;
  EXPECT_EQ(e->window.raster->textures.at(before).width, 64u);
  // A new size replaces the texture behind the name at the next draw.
  auto& cam0 = std::get<Matter::Camera>(w.get_mut<Matter>(0)->kind);
  cam0.target_w = 32;
  (void)twin;
  render::draw_camera_targets(*e);
  const std::uint32_t after = names.at("rt:cam0").id;
  EXPECT_NE(after, before);
  EXPECT_EQ(e->window.raster->textures.at(after).width, 32u);
  EXPECT_EQ(e->render.viewports.targets.at("cam0").width, 32u);
}

// A target no camera names any more gives back its memory and its share;
// one still named keeps both.
TEST(Viewports, ATargetWhoseCamerasWentGivesBackItsShare) {
  auto e = test_support::models_editor(test_support::fresh_test_dir("viewports_"), false);
  auto& w = e->world.entities;
  const Entity gone = add_camera(w, "gone");
  const Entity kept = add_camera(w, "kept");
  render::draw_camera_targets(*e);
  const auto& share = e->project.budget.share(vexmora_core::BudgetShare::RenderTargets);
  const std::uint64_t both = share->held();
  ASSERT_GT(both, 0u);
  // Read the id while the name is still registered; the texture is checked by this id after its
  // camera has gone.
  const std::uint32_t id = e->project.textures.texture_ids.at("rt:gone").id;
  w.despawn(gone);
  render::draw_camera_targets(*e);
  EXPECT_FALSE(e->render.viewports.targets.contains("gone"));
  EXPECT_TRUE(e->render.viewports.targets.contains("kept"));
  // Half is the right share because both cameras use the default 64 by 64 size.
  EXPECT_EQ(share->held(), both / 2);
  // The old id still resolves, but to a texture one pixel wide, so whoever kept the id finds
  // something there.
  EXPECT_EQ(e->window.raster->textures.at(id).width, 1u);
  // With no camera left at all, the last one goes too.
  w.despawn(kept);
  render::draw_camera_targets(*e);
  EXPECT_TRUE(e->render.viewports.targets.empty());
  EXPECT_EQ(share->held(), 0u);
}

TEST(Viewports, WithoutARasterNoTargetIsMadeAndNothingIsDrawn) {
  auto e = test_support::models_editor(test_support::fresh_test_dir("viewports_"), true);
  add_camera(e->world.entities, "mini");
  render::draw_camera_targets(*e);
  EXPECT_TRUE(e->render.viewports.targets.empty());
  // No draw time is noted either, so the camera does not count as drawn.
  EXPECT_FALSE(e->render.viewports.last_draw.contains("mini"));
  EXPECT_FALSE(e->project.textures.texture_ids.contains("rt:mini"));
}

}  // namespace viewports_test
