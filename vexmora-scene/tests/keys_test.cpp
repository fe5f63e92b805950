// The key tables of the document records: keys that begin alike, differ in
// case or are shared between records each find their own field index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexmora_scene/keys.hpp"
#include "vexmora_scene/scene_key_reference.hpp"
#include "vx_ron/key_table.hpp"

namespace {

// One lookup: the key text, read against one record's table, must give this index. A key the
// record lacks is no error. It gives the index just past the last field, so Matter in
// kProjectConfigDoc expects 34, the size of that table.
struct KeyCase {
  vx_ron::KeyTable table;
  const char* key;
  // Adding a field to a record raises its other-key index too, so cases for unknown keys change
  // along with those for the fields that moved.
  int index;
};

TEST(RecordKeys, EachKeyFindsItsFieldIndexInItsRecordsTable) {
  namespace k = vexmora_scene::keys;
  // The cases pair keys that a loose match would confuse. One key may begin another: in kCamera
  // target is 2, target_w 4, target_h 5 and target_hz 6. In kUiLayer match_wh is 3, while the
  // shorter match_w and the longer match_width both fall to 14. Case counts, as a is 4 but A is 17
  // in kCelestialBodyDoc. The same key can sit elsewhere in another record: mix is 2, 3 or 5 by
  // effect. The raw form r#fill finds the same field as fill.
  const std::vector<KeyCase> cases = {
      {k::kElementShapeSpec, "Fill", 10},        {k::kElementShapeSpec, "fill", 0},
      {k::kElementShapeSpec, "r#fill", 0},       {k::kElementShapeSpec, "kind", 10},
      {k::kMapMeshShapeSpec, "kind", 0},         {k::kGradient, "kind", 0},
      {k::kUiLayer, "match_wh", 3},              {k::kUiLayer, "match_width", 14},
      {k::kUiLayer, "match_w", 14},              {k::kUiLayer, "z", 4},
      {k::kRigidBodyDoc, "pushbox_only", 16},    {k::kRigidBodyDoc, "push", 17},
      {k::kRigidBodyDoc, "box_only", 17},        {k::kRigidBodyDoc, "radius", 3},
      {k::kScrollSpec, "offset", 0},             {k::kScrollSpec, "offset_x", 1},
      {k::kFieldSpec, "mask", 2},                {k::kFieldSpec, "mask_char", 3},
      {k::Matter::kCamera, "target", 2},         {k::Matter::kCamera, "target_w", 4},
      {k::Matter::kCamera, "target_h", 5},       {k::Matter::kCamera, "target_hz", 6},
      {k::Matter::kPostProcess, "grain", 26},    {k::Matter::kPostProcess, "grain_size", 27},
      {k::Matter::kPostProcess, "dof_focus", 28}, {k::Matter::kPostProcess, "dof_focus_node", 39},
      {k::Matter::kPostProcess, "enabled", 0},   {k::Matter::kNavLink, "enabled", 6},
      {k::Matter::kWaterVolume, "radius", 1},    {k::kGradient, "radius", 4},
      {k::VfxEmitDoc::kBurst, "count", 0},       {k::VfxEmitDoc::kBurst, "count_jitter", 1},
      {k::VfxEmitDoc::kBurst, "interval", 3},    {k::VfxEmitDoc::kBurst, "interval_jitter", 4},
      {k::kCelestialBodyDoc, "a", 4},            {k::kCelestialBodyDoc, "e", 5},
      {k::kCelestialBodyDoc, "i", 6},            {k::kCelestialBodyDoc, "A", 17},
      {k::kCelestialBodyDoc, "E", 17},           {k::kProjectConfigDoc, "retro", 0},
      {k::kProjectConfigDoc, "retro_height", 1}, {k::kProjectConfigDoc, "bloom_intensity", 30},
      {k::kProjectConfigDoc, "vignette_radius", 33}, {k::kProjectConfigDoc, "matter", 13},
      {k::kProjectConfigDoc, "Matter", 34},      {k::kVfxEffectDoc, "lifetime", 1},
      {k::kVfxEffectDoc, "lifetime_scale_mode", 7}, {k::kVfxTrackDoc, "stretch", 6},
      {k::kVfxTrackDoc, "speed_stretch", 7},     {k::kVfxTrackDoc, "particle_lifetime", 25},
      {k::kVfxTrackDoc, "lifetime_jitter", 26},  {k::kVfxTrackDoc, "forces", 36},
      {k::kAnimStateDoc, "fade_in", 4},          {k::kAnimStateDoc, "fade", 9},
      {k::EffectDesc::kCompressor, "release_ms", 3}, {k::EffectDesc::kLimiter, "release_ms", 1},
      {k::EffectDesc::kDelay, "mix", 2},         {k::EffectDesc::kReverb, "mix", 3},
      {k::EffectDesc::kPhaser, "mix", 5},        {k::EffectDesc::kReverb, "feedback", 5},
      {k::EffectDesc::kDelay, "width", 5},       {k::EffectDesc::kPhaser, "depth_ms", 6},
      {k::kEqBand, "q", 3},                      {k::kEqBand, "Q", 5},
      {k::kVfxLaneDoc, "curve", 1},              {k::kVfxLaneDoc, "curves", 2},
      {k::kVfxLaneDoc, "Curve", 2},              {k::kSpriteAnimDoc, "cell", 6},
      {k::kSpriteAnimFrameDoc, "hold", 4},       {k::kSpriteFrameDoc, "hold", 4},
      {k::kVfxEffectDoc, "end", 3},              {k::kVfxClipDoc, "end", 1},
      {k::VfxForceDoc::kPoint, "center", 0},     {k::VfxForceDoc::kVortex, "center", 0},
      {k::kAnimTrackDoc3, "hold_times", 4},      {k::kAnimTrackDoc4, "modes", 3},
      // Node, scene and lighting keys match with their case and have no aliases.
      {k::kNodeDoc, "visible", 19},              {k::kNodeDoc, "Visible", 43},
      {k::kNodeDoc, "parent", 25},               {k::kNodeDoc, "parent_id", 24},
      {k::kNodeDoc, "light_shadows", 42},        {k::kSceneDoc, "nodes", 2},
      {k::kSceneDoc, "version", 3},              {k::kLightDoc, "fog", 25},
      {k::kLightDoc, "Fog", 42},                 {k::kLightDoc, "fog_sky", 41},
      {k::kRigidBodyDoc, "push_box_only", 17},   {k::kReplicatedDoc, "interp_delay", 6},
  };
  for (const auto& c : cases) {
    vx_ron::Reader r(c.key);
    auto index = vx_ron::field_ident(r, c.table);
    // Stops the test at the first key that does not read, because the next line dereferences the
    // result.
    ASSERT_TRUE(index.has_value()) << c.key;
    EXPECT_EQ(*index, c.index) << c.key;
    // The whole key must be consumed. A reader that stopped after target in target_w would leave
    // _w in front of the value that follows in a real document.
    EXPECT_TRUE(r.at_end()) << c.key;
  }
  // Sizes of the tables, as the other-key index of each record.
  EXPECT_EQ(k::Matter::kPostProcess.size(), 41u);
  // These numbers change with the record's field count. In kVfxTrackDoc, for example, forces has
  // the last field index, 36, so the size is 37.
  EXPECT_EQ(k::kElementSpec.size(), 36u);
  EXPECT_EQ(k::kProjectConfigDoc.size(), 34u);
  EXPECT_EQ(k::kVfxTrackDoc.size(), 37u);
}

// The reference a maker reads names the four forms of each of an element's
// two sizes, not a bare "value".
TEST(RecordKeys, ReferenceShowsTheFormsOfAnElementsSize) {
  // The backslash before each bar is part of the expected text: the reference is a Markdown table,
  // where a bare bar would end the cell. The search text stops after the second Fixed form, so the
  // rest of the row is not checked here.
  EXPECT_NE(vexmora_scene::scene_key_reference().find(
                "| `size` | `(Fixed(float) \\| Pct(float) \\| Fit \\| Grow(float), Fixed(float) "),
            std::string::npos);
}

}  // namespace
