// The key tables of the document records: keys that begin alike, differ in
// case or are shared between records each find their own field index.
#include <gtest/gtest.h>

#include <vector>

#include "vexmora_scene/keys.hpp"
#include "vx_ron/key_table.hpp"

namespace {

struct KeyCase {
  vx_ron::KeyTable table;
  const char* key;
  int index;
};

TEST(RecordKeys, EachKeyFindsItsFieldIndexInItsRecordsTable) {
  namespace k = vexmora_scene::keys;
  const std::vector<KeyCase> cases = {
      {k::ElementShapeSpec, "Fill", 10},        {k::ElementShapeSpec, "fill", 0},
      {k::ElementShapeSpec, "r#fill", 0},       {k::ElementShapeSpec, "kind", 10},
      {k::MapMeshShapeSpec, "kind", 0},         {k::Gradient, "kind", 0},
      {k::UiLayer, "match_wh", 3},              {k::UiLayer, "match_width", 14},
      {k::UiLayer, "match_w", 14},              {k::UiLayer, "z", 4},
      {k::RigidBodyDoc, "pushbox_only", 16},    {k::RigidBodyDoc, "push", 17},
      {k::RigidBodyDoc, "box_only", 17},        {k::RigidBodyDoc, "radius", 3},
      {k::ScrollSpec, "offset", 0},             {k::ScrollSpec, "offset_x", 1},
      {k::FieldSpec, "mask", 2},                {k::FieldSpec, "mask_char", 3},
      {k::Matter::Camera, "target", 2},         {k::Matter::Camera, "target_w", 4},
      {k::Matter::Camera, "target_h", 5},       {k::Matter::Camera, "target_hz", 6},
      {k::Matter::PostProcess, "grain", 26},    {k::Matter::PostProcess, "grain_size", 27},
      {k::Matter::PostProcess, "dof_focus", 28}, {k::Matter::PostProcess, "dof_focus_node", 39},
      {k::Matter::PostProcess, "enabled", 0},   {k::Matter::NavLink, "enabled", 6},
      {k::Matter::WaterVolume, "radius", 1},    {k::Gradient, "radius", 4},
      {k::VfxEmitDoc::Burst, "count", 0},       {k::VfxEmitDoc::Burst, "count_jitter", 1},
      {k::VfxEmitDoc::Burst, "interval", 3},    {k::VfxEmitDoc::Burst, "interval_jitter", 4},
      {k::CelestialBodyDoc, "a", 4},            {k::CelestialBodyDoc, "e", 5},
      {k::CelestialBodyDoc, "i", 6},            {k::CelestialBodyDoc, "A", 17},
      {k::CelestialBodyDoc, "E", 17},           {k::ProjectConfigDoc, "retro", 0},
      {k::ProjectConfigDoc, "retro_height", 1}, {k::ProjectConfigDoc, "bloom_intensity", 30},
      {k::ProjectConfigDoc, "vignette_radius", 33}, {k::ProjectConfigDoc, "matter", 13},
      {k::ProjectConfigDoc, "Matter", 34},      {k::VfxEffectDoc, "lifetime", 1},
      {k::VfxEffectDoc, "lifetime_scale_mode", 7}, {k::VfxTrackDoc, "stretch", 6},
      {k::VfxTrackDoc, "speed_stretch", 7},     {k::VfxTrackDoc, "particle_lifetime", 25},
      {k::VfxTrackDoc, "lifetime_jitter", 26},  {k::VfxTrackDoc, "forces", 36},
      {k::AnimStateDoc, "fade_in", 4},          {k::AnimStateDoc, "fade", 9},
      {k::EffectDesc::Compressor, "release_ms", 3}, {k::EffectDesc::Limiter, "release_ms", 1},
      {k::EffectDesc::Delay, "mix", 2},         {k::EffectDesc::Reverb, "mix", 3},
      {k::EffectDesc::Phaser, "mix", 5},        {k::EffectDesc::Reverb, "feedback", 5},
      {k::EffectDesc::Delay, "width", 5},       {k::EffectDesc::Phaser, "depth_ms", 6},
      {k::EqBand, "q", 3},                      {k::EqBand, "Q", 5},
      {k::VfxLaneDoc, "curve", 1},              {k::VfxLaneDoc, "curves", 2},
      {k::VfxLaneDoc, "Curve", 2},              {k::SpriteAnimDoc, "cell", 6},
      {k::SpriteAnimFrameDoc, "hold", 4},       {k::SpriteFrameDoc, "hold", 4},
      {k::VfxEffectDoc, "end", 3},              {k::VfxClipDoc, "end", 1},
      {k::VfxForceDoc::Point, "center", 0},     {k::VfxForceDoc::Vortex, "center", 0},
      {k::AnimTrackDoc3, "hold_times", 4},      {k::AnimTrackDoc4, "modes", 3},
  };
  for (const auto& c : cases) {
    vx_ron::Reader r(c.key);
    auto index = vx_ron::field_ident(r, c.table);
    ASSERT_TRUE(index.has_value()) << c.key;
    EXPECT_EQ(*index, c.index) << c.key;
    EXPECT_TRUE(r.at_end()) << c.key;
  }
  // Sizes of the tables, as the other-key index of each record.
  EXPECT_EQ(k::Matter::PostProcess.size(), 41u);
  EXPECT_EQ(k::ElementSpec.size(), 36u);
  EXPECT_EQ(k::ProjectConfigDoc.size(), 34u);
  EXPECT_EQ(k::VfxTrackDoc.size(), 37u);
}

}  // namespace
