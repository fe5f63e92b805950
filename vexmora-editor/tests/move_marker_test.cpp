// The starter effect a new project receives reads as the effect it describes.
#include <gtest/gtest.h>

#include <variant>

#include "project/scaffold.hpp"
#include "support/temp_files.hpp"
#include "vexmora_scene/vfx_doc.hpp"

using namespace vexmora_scene;

TEST(MoveMarker, ScaffoldedEffectReads) {
  const auto root = vexmora_editor::test_support::fresh_test_dir("move_marker_");
  vexmora_editor::project::scaffold_project(root);
  auto effect = read_vfx_effect(root / "vfx/MoveMarker.vfx.ron");
  ASSERT_TRUE(effect.has_value()) << effect.error().to_string();
  EXPECT_EQ(effect->name, "MoveMarker");
  EXPECT_EQ(effect->lifetime, 0.55f);
  EXPECT_EQ(effect->playback, VfxPlaybackDoc::OneShot);
  EXPECT_EQ(effect->end, VfxEndDoc::Destroy);
  EXPECT_EQ(effect->seed, 7u);
  ASSERT_EQ(effect->tracks.size(), 1u);
  const VfxTrackDoc& ring = effect->tracks[0];
  EXPECT_EQ(ring.name, "Ring");
  EXPECT_EQ(ring.render, VfxRenderDoc(vfx_render_doc::Billboard{}));
  EXPECT_EQ(ring.blend, VfxBlendDoc::Additive);
  ASSERT_EQ(ring.clips.size(), 1u);
  EXPECT_EQ(ring.clips[0].start, 0.0f);
  EXPECT_EQ(ring.clips[0].end, 0.55f);  // the clip's span is its particles' lifetime
  ASSERT_TRUE(ring.clips[0].emit.has_value());
  EXPECT_EQ(std::get<vfx_emit_doc::Burst>(*ring.clips[0].emit).count, 18u);
  EXPECT_EQ(ring.shape, VfxShapeDoc(vfx_shape_doc::Sphere{0.35f, true}));
  EXPECT_EQ(ring.gravity, 1.2f);
  EXPECT_EQ(ring.drag, 1.5f);
  EXPECT_EQ(ring.rate, 10.0f);  // its only clip emits, so the upgrade leaves the track alone
}
