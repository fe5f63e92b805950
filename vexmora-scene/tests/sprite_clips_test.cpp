/*
 * Tests for two conversions of animation documents. clip_from_sprite_anim turns a list of sprite
 * frames into a clip with one stepped property track, working out key times from the frame rate
 * and the holds. migrate_hold_times changes a clip in place, moving its separate hold times into
 * the sorted list of key modes. Much of the input is deliberately odd: zero, negative, infinite or
 * NaN numbers, and both signs of zero.
 */
#include "vexmora_scene/sprite_clips.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace vexmora_scene;

// The hold counts frame periods, not seconds: a hold of 2 at 10 frames a second lasts 0.2 seconds.
SpriteAnimFrameDoc frame(float hold, std::uint32_t cell = 0) {
  SpriteAnimFrameDoc f;
  f.hold = hold;
  f.cell = cell;
  return f;
}

TEST(ClipFromSpriteAnim, KeyTimesAndDuration) {
  SpriteAnimDoc doc;
  doc.fps = 10.0f;
  doc.texture = "hero.png";
  // Each key starts where the holds before it end: 0, then 1/10, then 3/10. The last hold adds to
  // the duration alone, giving 4/10.
  doc.frames = {frame(1.0f, 0), frame(2.0f, 1), frame(1.0f, 2)};
  const AnimClipDoc clip = clip_from_sprite_anim("hero/run", doc, "");
  EXPECT_EQ(clip.name, "hero/run");
  EXPECT_TRUE(clip.source_model.empty());
  EXPECT_TRUE(clip.events.empty());
  ASSERT_EQ(clip.channels.size(), 1u);
  const AnimChannelDoc& ch = clip.channels[0];
  EXPECT_EQ(ch.node, "");
  EXPECT_FALSE(ch.translation || ch.rotation || ch.scale);
  ASSERT_EQ(ch.properties.size(), 1u);
  const AnimPropTrackDoc& t = ch.properties[0];
  EXPECT_EQ(t.component, "Sprite");
  EXPECT_EQ(t.field, "frame");
  EXPECT_TRUE(t.step);
  EXPECT_TRUE(t.modes.empty());
  EXPECT_TRUE(t.hold_times.empty());
  ASSERT_EQ(t.times.size(), 3u);
  EXPECT_FLOAT_EQ(t.times[0], 0.0f);
  EXPECT_FLOAT_EQ(t.times[1], 0.1f);
  EXPECT_FLOAT_EQ(t.times[2], 0.3f);
  EXPECT_FLOAT_EQ(clip.duration, 0.4f);
  // No grid was set on the animation or the frame, so columns and rows come out as 1.
  EXPECT_EQ(t.values[1], AnimPropValueDoc(SpriteFrameDoc{"hero.png", 1, 1, 1}));
}

TEST(ClipFromSpriteAnim, BadRatesAndHoldsFallBack) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // A rate that is zero, negative or not finite falls back to 12 frames a second, so one frame
  // lasts 1/12 of a second.
  for (const float fps : {0.0f, -5.0f, nan, inf}) {
    SpriteAnimDoc doc;
    doc.fps = fps;
    doc.frames = {frame(1.0f)};
    EXPECT_FLOAT_EQ(clip_from_sprite_anim("c", doc, "").duration, 1.0f / 12.0f) << fps;
  }
  SpriteAnimDoc doc;
  doc.fps = 4.0f;
  // Holds of zero, below zero or NaN count as 1. Four frames at 4 a second then start 0.25 apart
  // and last one second.
  doc.frames = {frame(0.0f), frame(-1.0f), frame(nan), frame(1.0f)};
  const AnimClipDoc clip = clip_from_sprite_anim("c", doc, "body");
  EXPECT_EQ(clip.channels[0].node, "body");
  // These times are exact in binary floating point, so the vectors can be compared without a
  // tolerance.
  EXPECT_EQ(clip.channels[0].properties[0].times, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f}));
  EXPECT_FLOAT_EQ(clip.duration, 1.0f);

  // No frames: one empty track lasting one frame period.
  doc.frames.clear();
  const AnimClipDoc empty = clip_from_sprite_anim("c", doc, "");
  EXPECT_TRUE(empty.channels[0].properties[0].times.empty());
  EXPECT_TRUE(empty.channels[0].properties[0].values.empty());
  EXPECT_FLOAT_EQ(empty.duration, 0.25f);
}

TEST(ClipFromSpriteAnim, GridAndTextureFallBacks) {
  struct Case {
    std::uint32_t doc_cols, frame_cols, cols;
  };
  // The frame's own grid wins when it is not zero, then the animation's, then 1: {8, 4} gives 4,
  // {8, 0} gives 8 and {0, 0} gives 1.
  for (const Case c : {Case{0, 0, 1}, Case{8, 4, 4}, Case{8, 0, 8}, Case{0, 3, 3}}) {
    SpriteAnimDoc doc;
    doc.cols = c.doc_cols;
    doc.rows = c.doc_cols;
    doc.texture = "sheet.png";
    SpriteAnimFrameDoc f = frame(1.0f, 5);
    f.cols = c.frame_cols;
    f.rows = c.frame_cols;
    // An empty frame texture takes the animation's, in the same way as a zero grid.
    f.texture = c.frame_cols == 4 ? "own.png" : "";
    doc.frames = {f};
    const AnimClipDoc clip = clip_from_sprite_anim("c", doc, "");
    const auto* sf = std::get_if<SpriteFrameDoc>(&clip.channels[0].properties[0].values[0]);
    ASSERT_NE(sf, nullptr);
    EXPECT_EQ(sf->cols, c.cols);
    EXPECT_EQ(sf->rows, c.cols);
    // The cell is passed through unchanged, even in the row where the grid is 1 by 1 and cell 5
    // lies outside it.
    EXPECT_EQ(sf->cell, 5u);
    EXPECT_EQ(sf->texture, c.frame_cols == 4 ? "own.png" : "sheet.png");
  }
}

TEST(MigrateHoldTimes, FoldsIntoModesInTimeOrder) {
  AnimClipDoc clip;
  AnimChannelDoc ch;
  ch.translation = AnimTrackDoc3{};
  ch.translation->modes = {{0.0f, AnimInterpDoc::Smooth}};
  // Out of order on purpose: the merged list must come out sorted by time.
  ch.translation->hold_times = {0.2f, 0.1f};
  ch.rotation = AnimTrackDoc4{};
  // This key lies 0.00005 from the hold time 0.5, inside the tolerance of 1e-4, so EaseIn stays
  // and the hold is dropped.
  ch.rotation->modes = {{0.50005f, AnimInterpDoc::EaseIn}};
  ch.rotation->hold_times = {0.5f};
  AnimPropTrackDoc prop;
  // There are no modes here to begin with, so these times can only clash with holds folded in
  // before them. Two of the four remain.
  prop.hold_times = {0.0f, -0.0f, 0.3f, 0.30001f};
  ch.properties.push_back(prop);
  clip.channels.push_back(ch);

  migrate_hold_times(clip);
  const AnimChannelDoc& out = clip.channels[0];
  EXPECT_EQ(out.translation->modes, (std::vector<AnimKeyModeDoc>{{0.0f, AnimInterpDoc::Smooth},
                                                                 {0.1f, AnimInterpDoc::Hold},
                                                                 {0.2f, AnimInterpDoc::Hold}}));
  // The old list is emptied, so a second migration would find nothing to add.
  EXPECT_TRUE(out.translation->hold_times.empty());
  EXPECT_EQ(out.rotation->modes, (std::vector<AnimKeyModeDoc>{{0.50005f, AnimInterpDoc::EaseIn}}));
  EXPECT_TRUE(out.rotation->hold_times.empty());
  // A track the channel lacks is not created by the migration.
  EXPECT_FALSE(out.scale.has_value());
  // -0.0 lies within 1e-4 of 0.0 and is dropped; 0.30001 of 0.3 likewise.
  const auto& pm = out.properties[0].modes;
  ASSERT_EQ(pm.size(), 2u);
  // The two zeros compare equal, so the sign bit is what shows that the first one was kept.
  EXPECT_FALSE(std::signbit(pm[0].t));
  EXPECT_EQ(pm[1], (AnimKeyModeDoc{0.3f, AnimInterpDoc::Hold}));
  EXPECT_TRUE(out.properties[0].hold_times.empty());
}

TEST(MigrateHoldTimes, NegativeZeroSortsFirstAndNanIsKept) {
  AnimClipDoc clip;
  AnimChannelDoc ch;
  ch.scale = AnimTrackDoc3{};
  ch.scale->modes = {{0.0f, AnimInterpDoc::Linear}, {1.0f, AnimInterpDoc::Linear}};
  // A difference with NaN is never within the tolerance, so NaN is not taken for a duplicate. It
  // sorts last, which needs a total order: with a plain `<`, NaN breaks the rules a sort relies
  // on.
  ch.scale->hold_times = {std::numeric_limits<float>::quiet_NaN(), -2.0f};
  clip.channels.push_back(ch);
  migrate_hold_times(clip);
  const auto& m = clip.channels[0].scale->modes;
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].t, -2.0f);
  EXPECT_EQ(m[1].t, 0.0f);
  EXPECT_EQ(m[2].t, 1.0f);
  EXPECT_TRUE(std::isnan(m[3].t));

  // Stable: equal times keep their order, -0.0 before +0.0.
  AnimClipDoc z;
  AnimChannelDoc zc;
  zc.scale = AnimTrackDoc3{};
  zc.scale->modes = {{0.0f, AnimInterpDoc::Smooth}, {5.0f, AnimInterpDoc::Linear}};
  zc.scale->hold_times = {4.0f};
  // Added last but expected first. A stable sort with a plain `<` would see the two zeros as equal
  // and leave Smooth in front.
  zc.scale->modes.push_back({-0.0f, AnimInterpDoc::EaseOut});
  z.channels.push_back(zc);
  migrate_hold_times(z);
  const auto& zm = z.channels[0].scale->modes;
  ASSERT_EQ(zm.size(), 4u);
  EXPECT_TRUE(std::signbit(zm[0].t));
  EXPECT_EQ(zm[1].mode, AnimInterpDoc::Smooth);
  EXPECT_EQ(zm[2].t, 4.0f);
}

}  // namespace
