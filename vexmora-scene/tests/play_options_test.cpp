// The shared operations on play parameters and the mixer description.
#include <gtest/gtest.h>

#include <limits>

#include "vexmora_scene/audio_source.hpp"
#include "vexmora_scene/mixer.hpp"

namespace vexmora_audio::source {
namespace {

// Every word goes through all three parsers, so a row also checks that the other two refuse it.
// Case is ignored, but spaces are not trimmed and near misses such as `exponent` or `looping` do
// not count.
TEST(PlayOptions, WordParsers) {
  struct Case {
    std::string_view word;
    std::optional<SpatialMode> mode;
    std::optional<Falloff> falloff;
    std::optional<EndBehavior> end;
  };
  const Case cases[] = {
      {"3D", SpatialMode::Spatial, {}, {}},
      {"spatial", SpatialMode::Spatial, {}, {}},
      {"Distance", SpatialMode::Distance, {}, {}},
      {"2d", SpatialMode::Flat, {}, {}},
      {"FLAT", SpatialMode::Flat, {}, {}},
      {"Spatial ", {}, {}, {}},
      {"", {}, {}, {}},
      {"EXP", {}, Falloff::Exponential, {}},
      {"exponent", {}, {}, {}},
      {"Inverse", {}, Falloff::Inverse, {}},
      {"linear", {}, Falloff::Linear, {}},
      {"Destroy", {}, {}, EndBehavior::Destroy},
      {"looping", {}, {}, {}},
      {"LOOP", {}, {}, EndBehavior::Loop},
      {"stop", {}, {}, EndBehavior::Stop},
      {"st\xC3\xB6p", {}, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_audio_mode(c.word), c.mode) << c.word;
    EXPECT_EQ(parse_falloff(c.word), c.falloff) << c.word;
    EXPECT_EQ(parse_end_action(c.word), c.end) << c.word;
  }
}

TEST(PlayOptions, SetSendReplacesAppendsAndRemoves) {
  PlayParams p;
  p.sends = {{"A", 0.2f}, {"B", 1.0f}};
  p.set_send("A", 0.4f);
  // Setting an existing send moves it to the end, so `A` now follows `B`.
  EXPECT_EQ(p.sends, (std::vector<AuxSend>{{"B", 1.0f}, {"A", 0.4f}}));
  p.set_send("C", 9.0f);
  // Levels are capped at 4, so 9 is stored as 4.
  EXPECT_EQ(p.sends.back(), (AuxSend{"C", 4.0f}));
  p.set_send("C", 0.0f);
  p.set_send("B", std::numeric_limits<float>::quiet_NaN());
  // Names are case-sensitive: this removes nothing from `A`, and a negative level adds no new
  // send. Zero and NaN above remove theirs.
  p.set_send("a", -1.0f);
  EXPECT_EQ(p.sends, (std::vector<AuxSend>{{"A", 0.4f}}));
}

TEST(PlayOptions, ApplyCopiesPresentOptionsOnly) {
  PlayParams p;
  p.track = "Music";
  p.sends = {{"Verb", 0.5f}};
  p.apply({});
  EXPECT_EQ(p.track, "Music");
  EXPECT_EQ(p.sends.size(), 1u);

  VoiceOptions o;
  o.mode = "2D";
  o.falloff = "exponent";  // not accepted: falloff stays
  o.min_distance = 0.0f;
  o.max_distance = 9.0f;
  o.volume = -3.0f;
  // An empty string is a present option and replaces `Music`, unlike an option left unset.
  o.track = "";
  o.sends = {{"Verb", 0.0f}, {"Echo", 2.0f}};
  o.lowpass = -50.0f;
  p.lowpass = 500.0f;
  p.apply(o);
  EXPECT_EQ(p.mode, SpatialMode::Flat);
  EXPECT_EQ(p.falloff, Falloff::Inverse);
  EXPECT_EQ(p.min_distance, 0.0f);
  EXPECT_EQ(p.max_distance, 9.0f);
  // Volume and distances are copied without clamping, while the negative lowpass ends up as 0.
  EXPECT_EQ(p.volume, -3.0f);
  EXPECT_EQ(p.track, "");
  EXPECT_EQ(p.sends, (std::vector<AuxSend>{{"Echo", 2.0f}}));
  EXPECT_EQ(p.lowpass, 0.0f);

  o = {};
  o.lowpass = std::numeric_limits<float>::quiet_NaN();
  // The previous apply left 0 here, so without this reset the check could not tell NaN turned into
  // 0 from NaN ignored.
  p.lowpass = 500.0f;
  p.apply(o);
  EXPECT_EQ(p.lowpass, 0.0f);
}

}  // namespace
}  // namespace vexmora_audio::source

namespace vexmora_scene {
namespace {

TEST(PlayOptions, MixerTrackLookup) {
  MixerDesc m;
  // The lookup covers `tracks` only; the separate master strip is not found by its name.
  EXPECT_EQ(m.track("Master"), nullptr);
  m.tracks = {{.name = "Music"}, {.name = "Master", .gain_db = 1.0f}, {.name = "Music", .gain_db = 2.0f}};
  ASSERT_NE(m.track("Music"), nullptr);
  // Comparing addresses shows that the first of two equal names wins and that the result points
  // into `tracks`, so edits through it reach the mixer.
  EXPECT_EQ(m.track("Music"), &m.tracks[0]);
  EXPECT_EQ(m.track("Master"), &m.tracks[1]);
  EXPECT_EQ(m.track("music"), nullptr);
  m.track("Music")->muted = true;
  EXPECT_TRUE(m.tracks[0].muted);
}

}  // namespace
}  // namespace vexmora_scene
