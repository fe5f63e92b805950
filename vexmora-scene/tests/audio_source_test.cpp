/*
 * Checks how an audio source record is read from text: the values that missing keys take, numbers
 * kept as given, a write and read that end up equal, and the messages for refused input. The tests
 * that expect success go through read_ok, which also requires the whole text to be consumed. The
 * refusal test drives the reader itself, because it needs the error left behind. Each read builds
 * its own reader, so no state passes between cases.
 */
#include "vexmora_scene/audio_source.hpp"

#include <gtest/gtest.h>

namespace vexmora_audio::source {
namespace {

// One record at the reader's position, read as a node's `audio` value is.
bool read_audio_source(ron::Reader& r, AudioSource& out) { return ron::Codec<AudioSource>::read(r, out); }

AudioSource read_ok(std::string_view text) {
  ron::Reader r(text);
  AudioSource out;
  // The && chain stops at the first step that fails, so the error printed below belongs to that
  // step. Text left over after the record counts as a failure too.
  EXPECT_TRUE(r.read_extensions() && read_audio_source(r, out) && r.expect_end())
      << text << "\n" << r.error().to_string();
  return out;
}

TEST(AudioSource, AbsentKeysTakeTheirDefaults) {
  AudioSource empty = read_ok("()");
  EXPECT_EQ(empty.clip, "");
  EXPECT_TRUE(empty.play_on_start);
  const PlayParams& p = empty.params;
  EXPECT_EQ(p.volume, 1.0f);
  EXPECT_EQ(p.pitch, 1.0f);
  EXPECT_EQ(p.pan, 0.0f);
  EXPECT_EQ(p.mode, SpatialMode::Spatial);
  EXPECT_EQ(p.falloff, Falloff::Inverse);
  EXPECT_EQ(p.min_distance, 2.0f);
  EXPECT_EQ(p.max_distance, 50.0f);
  EXPECT_EQ(p.track, "");
  EXPECT_EQ(p.end, EndBehavior::Stop);
  EXPECT_TRUE(p.sends.empty());
  EXPECT_EQ(p.lowpass, 0.0f);
  EXPECT_EQ(empty, AudioSource{});

  // An empty nested record equals a missing one, and the struct name is optional at both levels.
  EXPECT_EQ(read_ok("AudioSource(params: ())"), empty);
  AudioSource flat = read_ok("(params: PlayParams(mode: Flat))");
  PlayParams want;
  want.mode = SpatialMode::Flat;
  EXPECT_EQ(flat.params, want);
}

TEST(AudioSource, NumbersStayAsWritten) {
  // Reading does no range checks: volume stays -1, and max_distance 4 stays below min_distance 5.
  // The unknown keys `other` and `extra` are skipped, the latter together with its list value.
  AudioSource a = read_ok(
      "(clip: \"sfx/hit.ogg\", play_on_start: false, params: (volume: -1, pitch: 2, min_distance: 5,"
      " max_distance: 4, end: Loop, falloff: Exponential, mode: Distance, track: \"SFX\", lowpass: 100000,"
      " sends: [AuxSend(level: 10, track: \"Reverb\"), (track: \"Echo\", level: 0.5, extra: [1])], other: 1))");
  EXPECT_EQ(a.clip, "sfx/hit.ogg");
  EXPECT_FALSE(a.play_on_start);
  EXPECT_EQ(a.params.volume, -1.0f);
  EXPECT_EQ(a.params.pitch, 2.0f);
  EXPECT_EQ(a.params.min_distance, 5.0f);
  EXPECT_EQ(a.params.max_distance, 4.0f);
  EXPECT_EQ(a.params.end, EndBehavior::Loop);
  EXPECT_EQ(a.params.falloff, Falloff::Exponential);
  EXPECT_EQ(a.params.mode, SpatialMode::Distance);
  EXPECT_EQ(a.params.track, "SFX");
  EXPECT_EQ(a.params.lowpass, 100000.0f);
  EXPECT_EQ(a.params.sends, (std::vector<AuxSend>{{"Reverb", 10}, {"Echo", 0.5f}}));

  // What is written reads back the same.
  const std::string text = ron::to_string(a);
  EXPECT_EQ(read_ok(text), a) << text;
}

TEST(AudioSource, ReadingRefuses) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"(params: (mode: flat))",
       "Unexpected variant named `flat` in enum `SpatialMode`, expected one of `Spatial`, `Distance`, `Flat` instead"},
      {"(params: (falloff: Exp))", "`Exp` in enum `Falloff`, expected one of `Inverse`, `Linear`, `Exponential`"},
      {"(params: (end: stop))", "`stop` in enum `EndBehavior`"},
      {"(params: (sends: [(track: \"A\")]))", "Unexpected missing field `level` in `AuxSend`"},
      {"(params: (sends: [(level: 1)]))", "Unexpected missing field `track` in `AuxSend`"},
      {"(params: (sends: [Send(track: \"A\", level: 1)]))", "Expected struct `AuxSend` but found `Send`"},
      {"(clip: \"a\", clip: \"b\")", "duplicate field `clip` in `AudioSource`"},
      {"(params: (pan: 1, pan: 1))", "duplicate field `pan` in `PlayParams`"},
      {"(params: (sends: [(track: \"A\", level: 1, level: 2)]))", "duplicate field `level` in `AuxSend`"},
      {"Audio()", "Expected struct `AudioSource` but found `Audio`"},
  };
  for (const auto& c : cases) {
    ron::Reader r(c.text);
    AudioSource out;
    ASSERT_FALSE(read_audio_source(r, out)) << c.text;
    // Matching a substring lets a case give only the telling part of a message, such as `stop` in
    // enum `EndBehavior`.
    EXPECT_NE(r.error().to_string().find(c.message), std::string::npos) << c.text << "\n" << r.error().to_string();
  }
}

}  // namespace
}  // namespace vexmora_audio::source
