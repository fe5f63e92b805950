/*
 * Checks the RON text form of MixerDesc in both directions. Values go out through ron::to_string
 * or a ron::Writer driven by hand, and come back through ron::from_str or a ron::Reader.
 * full_mixer supplies the rich value for the round trip, and error_of turns a refused text into
 * its message. The remaining tests pin the exact layout, the defaults taken on reading and the
 * wording of errors. No state is kept between tests, so they can run in any order.
 */
#include "vexmora_scene/mixer.hpp"

#include <gtest/gtest.h>

namespace vexmora_scene {
namespace {

// When the text unexpectedly reads, this records a failure and returns an empty string instead of
// asking a successful result for its error. The caller's search for a message then fails as well.
std::string error_of(std::string_view text) {
  auto mixer = ron::from_str<MixerDesc>(text);
  EXPECT_FALSE(mixer.has_value()) << text;
  return mixer ? "" : mixer.error().to_string();
}

// A mixer holding every effect kind, every band kind and odd values.
MixerDesc full_mixer() {
  MixerDesc m;
  m.master.gain_db = -3;
  m.master.effects.push_back({effect::Limiter{-0.5f, 50}, false});
  // The quotes in the name make the writer escape, and each plain field is moved off its default
  // so that a lost field shows up as a difference.
  TrackDesc music{.name = "Music \"loud\"", .gain_db = -6, .pan = 0.25f, .muted = true, .soloed = true};
  std::vector<EqBand> bands;
  // The cast relies on the six kinds being numbered 0 to 5 without gaps. For k = 2 the band gets
  // 300 Hz and is enabled; odd k gives a disabled one.
  for (int k = 0; k < 6; ++k)
    bands.push_back({static_cast<EqBandKind>(k), 100.0f * static_cast<float>(k + 1), -2, 0.7f, k % 2 == 0});
  // These ten kinds and the Limiter on the master make up the eleven of EffectDesc. The Phaser's
  // 4294967295 is the largest stage count that reads; one more is refused in ReadingRefuses.
  music.effects = {
      {effect::ParametricEq{bands}, true},
      {effect::Delay{250, 0.4f, 0.3f, true, 0.2f}, false},
      {effect::Reverb{0.8f, 0.5f, 1, 5.0f, 12}, false},
      {effect::Chorus{1.5f, 7, 0.5f}, false},
      {effect::Flanger{0.2f, 2, 0.7f, 0.5f}, false},
      {effect::Phaser{0.5f, 4294967295u, 1000, 0.5f, 0.3f, 0.5f}, false},
      {effect::PitchShift{-12, 50, 1}, false},
      {effect::Compressor{-18, -1.0f, 5, 100, 3}, false},
      {effect::Distortion{10, 0.5f, 1}, true},
      {effect::Utility{-60, 2}, false},
  };
  music.output = "Bus";
  // One track has an output and two have none, so both forms of the option are written. The last
  // track holds an equaliser with no bands, which covers an empty list inside an effect.
  m.tracks = {music, TrackDesc{.name = "Bus"}, TrackDesc{.name = "Empty", .effects = {{effect::ParametricEq{}}}}};
  return m;
}

TEST(MixerDesc, WriteThenReadGivesTheSameMixer) {
  for (const MixerDesc& m : {MixerDesc{}, full_mixer()}) {
    const std::string text = ron::to_string(m);
    auto back = ron::from_str<MixerDesc>(text);
    // An assertion that ends the test is needed because back is dereferenced next. The streamed
    // error is evaluated only on failure, when there is one to read.
    ASSERT_TRUE(back.has_value()) << back.error().to_string() << "\n" << text;
    EXPECT_EQ(*back, m) << text;
  }
  // With record names asked for, they are written and read back too.
  const std::string named = ron::to_string(full_mixer(), ron::WriterConfig{.struct_names = true});
  EXPECT_NE(named.find("TrackDesc("), std::string::npos);
  EXPECT_NE(named.find("EqBand("), std::string::npos);
  EXPECT_EQ(ron::from_str<MixerDesc>(named), full_mixer());
}

TEST(MixerDesc, TrackIsWrittenWithAllSevenFields) {
  // The calls must nest as the text does: open the record, name the field, write its value, close,
  // then take the text. The name given to begin_struct does not show up under the default
  // configuration.
  ron::Writer w;
  w.begin_struct("MixerDesc");
  w.field("master");
  write_track_desc(w, MixerDesc{}.master);
  w.end_struct();
  // Pins CRLF line ends, four spaces a level, a comma after the last field, and defaults written
  // out in full, with None for an unset output.
  EXPECT_EQ(w.take(),
            "(\r\n"
            "    master: (\r\n"
            "        name: \"Master\",\r\n"
            "        gain_db: 0.0,\r\n"
            "        pan: 0.0,\r\n"
            "        muted: false,\r\n"
            "        soloed: false,\r\n"
            "        effects: [],\r\n"
            "        output: None,\r\n"
            "    ),\r\n"
            ")");

  TrackDesc track{.name = "a\"b", .gain_db = -6, .pan = 0.25f};
  track.effects.push_back({effect::Utility{1, 0.5f}});
  ron::Writer t;
  write_track_desc(t, track);
  const std::string text = t.take();
  EXPECT_NE(text.find("\r\n    name: \"a\\\"b\",\r\n    gain_db: -6.0,\r\n    pan: 0.25,\r\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("    effects: [\r\n"
                      "        (\r\n"
                      "            effect: Utility(\r\n"
                      "                gain_db: 1.0,\r\n"
                      "                width: 0.5,\r\n"
                      "            ),\r\n"
                      "            bypass: false,\r\n"
                      "        ),\r\n"
                      "    ],\r\n"
                      "    output: None,\r\n"),
            std::string::npos)
      << text;
  // The effect list alone, as a hand-written track record puts it.
  ron::Writer e;
  // write_effect_slots writes the field name itself, so it needs an open record and no call to
  // field before it. An empty list still gives a line of its own.
  e.begin_struct("TrackDesc");
  write_effect_slots(e, track.effects);
  write_effect_slots(e, {});
  e.end_struct();
  EXPECT_EQ(e.take(),
            "(\r\n    effects: [\r\n        (\r\n            effect: Utility(\r\n                gain_db: 1.0,\r\n"
            "                width: 0.5,\r\n            ),\r\n            bypass: false,\r\n        ),\r\n    ],\r\n"
            "    effects: [],\r\n)");

  ron::Reader r(text);
  TrackDesc back;
  ASSERT_TRUE(read_track_desc(r, back)) << r.error().to_string();
  EXPECT_EQ(back, track);
}

TEST(MixerDesc, AbsentFieldsTakeTheirDefaults) {
  // Covers record names that may be given, the unknown fields other and time_ms being skipped, and
  // Chorus fields out of order: mix 1, rate 2, depth 3 become Chorus{2, 3, 1}.
  auto m = ron::from_str<MixerDesc>(
      "MixerDesc(master: TrackDesc(name: \"M\"), other: [1, 2],"
      " tracks: [(name: \"fx\", effects: [EffectSlot(effect: Chorus(mix: 1, rate_hz: 2, depth_ms: 3, time_ms: 9)),"
      " (effect: ParametricEq(bands: [])), (effect: Phaser(rate_hz: 1, stages: 0, center_hz: 1, depth: 1,"
      " feedback: 1, mix: 1), bypass: true)])])");
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  EXPECT_EQ(m->master, TrackDesc{.name = "M"});
  ASSERT_EQ(m->tracks.size(), 1u);
  const TrackDesc& fx = m->tracks[0];
  ASSERT_EQ(fx.effects.size(), 3u);
  EXPECT_EQ(fx.effects[0], (EffectSlot{effect::Chorus{2, 3, 1}, false}));
  // The indexes are positions in the effect variant, ParametricEq at 0 and Phaser at 5, so
  // reordering its alternatives breaks these lines.
  EXPECT_EQ(fx.effects[1].effect.index(), 0u);
  EXPECT_EQ(fx.effects[2].effect.index(), 5u);
  EXPECT_TRUE(fx.effects[2].bypass);
  EXPECT_FALSE(fx.output.has_value());

  // The extension lets a bare string stand for a set option. Without it the same output field is
  // refused with "Expected option".
  auto implicit = ron::from_str<MixerDesc>("#![enable(implicit_some)]\n(master: (name: \"M\", output: \"Bus\"))");
  ASSERT_TRUE(implicit.has_value()) << implicit.error().to_string();
  EXPECT_EQ(implicit->master.output, "Bus");
}

TEST(MixerDesc, ReadingRefuses) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A missing field is noticed when its record closes: 1:21 is the inner closing parenthesis. A
  // bad value is reported where it starts, as 1:68 is the minus sign. When several fields are
  // missing the first is named, so a Delay with just time_ms reports feedback.
  const Case cases[] = {
      {"(master: (gain_db: 1))", "1:21: Unexpected missing field `name` in `TrackDesc`"},
      {"(tracks: [])", "Unexpected missing field `master` in `MixerDesc`"},
      {"(master: (name: \"M\", effects: [(bypass: true)]))", "Unexpected missing field `effect` in `EffectSlot`"},
      {"(master: (name: \"M\", effects: [(effect: Delay(time_ms: 1))]))",
       "Unexpected missing field `feedback` in `Delay`"},
      {"(master: (name: \"M\", effects: [(effect: Delay(time_ms: 1, feedback: 1, mix: 1, ping_pong: false))]))",
       "Unexpected missing field `damping` in `Delay`"},
      {"(master: (name: \"M\", effects: [(effect: delay(time_ms: 1))]))",
       "Unexpected variant named `delay` in enum `EffectDesc`, expected one of `ParametricEq`, `Delay`, `Reverb`, "
       "`Chorus`, `Flanger`, `Phaser`, `PitchShift`, `Compressor`, `Limiter`, `Distortion`, `Utility` instead"},
      {"(master: (name: \"M\", effects: [(effect: ParametricEq(bands: [(kind: Shelf, freq_hz: 1, gain_db: 1, q: 1, "
       "enabled: true)]))]))",
       "`Shelf` in enum `EqBandKind`"},
      {"(master: (name: \"M\", effects: [(effect: ParametricEq(bands: [Band(kind: Peak)]))]))",
       "Expected struct `EqBand` but found `Band`"},
      {"(master: (name: \"M\", effects: [(effect: Phaser(rate_hz: 1, stages: -1, center_hz: 1, depth: 1, "
       "feedback: 1, mix: 1))]))",
       "1:68: Expected integer"},
      {"(master: (name: \"M\", effects: [(effect: Phaser(rate_hz: 1, stages: 4294967296, center_hz: 1, depth: 1, "
       "feedback: 1, mix: 1))]))",
       "Integer is out of bounds"},
      {"(master: (name: \"M\", output: \"Bus\"))", "Expected option"},
      {"(master: Track(name: \"M\"))", "Expected struct `TrackDesc` but found `Track`"},
      {"(master: (name: \"M\"), master: (name: \"N\"))", "duplicate field `master` in `MixerDesc`"},
      {"(master: (name: \"M\", pan: 1, pan: 2))", "duplicate field `pan` in `TrackDesc`"},
      {"(master: (name: \"M\", effects: [(bypass: true, bypass: true)]))", "duplicate field `bypass` in `EffectSlot`"},
      {"(master: (name: \"M\", effects: [(effect: Utility(width: 1, width: 1))]))",
       "duplicate field `width` in `Utility`"},
      {"(master: (name: \"M\", effects: [(effect: ParametricEq(bands: [(q: 1, q: 1)]))]))",
       "duplicate field `q` in `EqBand`"},
  };
  for (const auto& c : cases) EXPECT_NE(error_of(c.text).find(c.message), std::string::npos) << c.text;
}

}  // namespace
}  // namespace vexmora_scene
