// The bus tree: routing, loops, order, solo, gains, meters and rebuilds that
// keep what survives them.
#include <gtest/gtest.h>

#include <cmath>

#include "vexmora_audio/effects/reverb.hpp"
#include "vexmora_audio/mixer.hpp"

namespace vexmora_audio {
namespace {

using vexmora_scene::EffectSlot;
using vexmora_scene::MixerDesc;
using vexmora_scene::TrackDesc;

// Leaving output out keeps it nullopt, and the cases below expect such a track to feed bus 0.
TrackDesc track(std::string name, std::optional<std::string> output = std::nullopt) {
  TrackDesc t;
  t.name = std::move(name);
  t.output = std::move(output);
  return t;
}

// m.order holds bus indices without bus 0, so the master's name is appended by hand. Index 0
// slipping into order would show up as one extra "Master" at the end.
std::vector<std::string> order_names(const Mixer& m) {
  std::vector<std::string> out;
  for (auto i : m.order) out.push_back(m.buses[i].name);
  out.push_back(m.buses[0].name);
  return out;
}

TEST(Mixer, NewHasMasterAlone) {
  Mixer m(48000.0f, 128);
  ASSERT_EQ(m.buses.size(), 1u);
  EXPECT_EQ(m.buses[0].name, "Master");
  // A new bus starts with its current gain already at the target, so there is no glide from
  // silence in the first block.
  EXPECT_EQ(m.buses[0].gain_target, (std::array<float, 2>{m.buses[0].gain_current}));
  EXPECT_NEAR(m.buses[0].gain_target[0], 1.0f, 1e-6);
  EXPECT_NEAR(m.gain_smoothing, 0.998265f, 1e-6);
  MixerDesc d;
  // The description's name for the master is ignored: bus 0 is still "Master" after the rebuild.
  d.master.name = "Main";
  mixer_rebuild(m, d);
  EXPECT_EQ(m.buses[0].name, "Master");
}

TEST(Mixer, RoutingLoopsAndOrder) {
  struct Case {
    std::vector<TrackDesc> tracks;
    std::vector<std::size_t> parents;  // of buses 1..k-1
    std::vector<std::string> order;
  };
  // In the first case A is handled first and its output would close the loop A, B, A, so A falls
  // back to bus 0 while B keeps A as parent, giving {0, 1}. The three-track loop breaks the same
  // way: A goes to 0, B to bus 3 and C to bus 1. Self-routing and unknown names also end at 0. A
  // track that is itself called "Master" is found before the real master, so X gets parent 2.
  const Case cases[] = {
      {{track("A", "B"), track("B", "A")}, {0, 1}, {"B", "A", "Master"}},
      {{track("A", "A"), track("B", "Nowhere"), track("C", "Master")}, {0, 0, 0}, {"A", "B", "C", "Master"}},
      {{track("Music", "Group"), track("Group")}, {2, 0}, {"Music", "Group", "Master"}},
      {{track("X", "Master"), track("Master")}, {2, 0}, {"X", "Master", "Master"}},
      {{track("A", "B"), track("B", "C"), track("C", "A")}, {0, 3, 1}, {"B", "C", "A", "Master"}},
  };
  for (const Case& c : cases) {
    Mixer m(48000.0f, 128);
    MixerDesc d;
    d.tracks = c.tracks;
    mixer_rebuild(m, d);
    std::vector<std::size_t> parents;
    for (std::size_t i = 1; i < m.buses.size(); ++i) parents.push_back(m.buses[i].parent);
    EXPECT_EQ(parents, c.parents) << c.tracks[0].name;
    // A bus must come before its parent, since the parent's input is complete only when its
    // children have been summed. With A under 0 and B under A, the order is B, A, Master.
    EXPECT_EQ(order_names(m), c.order);
  }
}

TEST(Mixer, SoloMuteGainAndPan) {
  // A fresh mixer for each description keeps earlier gains out of the result. Indices in the
  // returned vector are bus indices, so g[0] is the master and the first track is g[1].
  auto gains = [](MixerDesc d) {
    Mixer m(48000.0f, 128);
    mixer_rebuild(m, d);
    std::vector<std::array<float, 2>> out;
    for (const auto& b : m.buses) out.push_back(b.gain_target);
    return out;
  };
  MixerDesc d;
  d.tracks = {track("Music", "Group"), track("Group"), track("Other")};
  d.tracks[1].soloed = true;
  auto g = gains(d);
  EXPECT_EQ(g[1][0], 0.0f);  // feeds the soloed bus: silenced
  EXPECT_GT(g[2][0], 0.9f);
  EXPECT_EQ(g[3][0], 0.0f);
  d.tracks[1].soloed = false;
  // Soloing a child must leave its parent audible too, because Music reaches the master through
  // Group. Soloing the parent, as above, does not reach down to what feeds it.
  d.tracks[0].soloed = true;
  g = gains(d);
  EXPECT_GT(g[1][0], 0.9f);
  EXPECT_GT(g[2][0], 0.9f);
  EXPECT_EQ(g[3][0], 0.0f);

  MixerDesc e;
  e.master.soloed = true;  // ignored on the master
  e.tracks = {track("A"), track("B"), track("C")};
  // -60 dB is a factor of 0.001. Pan runs on a constant-power curve scaled so that the centre
  // gives 1.0 per side, which puts a hard left at 1.4142 on the left and 0 on the right.
  e.tracks[0].gain_db = -60.0f;
  e.tracks[0].pan = -1.0f;
  // Pan is clamped to 1, so 3.0 sounds as a hard right.
  e.tracks[1].pan = 3.0f;
  e.tracks[2].gain_db = std::nanf("");
  g = gains(e);
  EXPECT_NEAR(g[1][0], 1.4142135f * 0.001f, 1e-8);
  EXPECT_NEAR(g[1][1], 0.0f, 1e-9);
  EXPECT_NEAR(g[2][0], 0.0f, 1e-6);
  EXPECT_NEAR(g[2][1], 1.4142135f, 1e-6);
  EXPECT_EQ(g[3][0], 0.0f);  // a fader that is not a number is silent
}

// Buses leave through the SSE2 loops and, where the processor has them,
// the AVX2 and FMA ones.
class MixerPath : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Wide vectors are asked about just for the true parameter, so the SSE2 run is not skipped on
    // any processor. The fresh mixer reports what the processor offers.
    if (GetParam() && !Mixer(48000.0f, 128).wide_vectors) GTEST_SKIP() << "no AVX2 and FMA on this processor";
  }
};
INSTANTIATE_TEST_SUITE_P(Vectors, MixerPath, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Wide" : "Sse2"; });

TEST_P(MixerPath, ProcessSumsMetersAndMutedMasterSilencesTails) {
  Mixer m(48000.0f, 128);
  m.wide_vectors = GetParam();
  MixerDesc d;
  d.tracks = {track("A")};
  d.tracks[0].effects = {EffectSlot{vexmora_scene::effect::Delay{100, 0.5f, 1, false, 0}}};
  mixer_rebuild(m, d);
  // Samples are written straight into the bus inputs, as voices would add them. Bus 0 has no
  // effects here, so its 0.25 must reach r[5] unchanged.
  m.buses[1].left[3] = -0.8f;
  m.buses[0].right[5] = 0.25f;
  std::vector<float> l(128), r(128);
  mixer_process(m, l, r);
  EXPECT_NEAR(m.buses[1].meter, 0.0f, 1e-6);  // the delay holds the impulse back
  EXPECT_NEAR(r[5], 0.25f, 1e-6);
  // Processing has to zero the inputs it has used, or the next block would sum the same samples
  // again.
  for (float v : m.buses[1].left) EXPECT_EQ(v, 0.0f);
  // These blocks run past the echo in block 37 and end at block 40. The meter must have dropped
  // back by then, as it shows the latest block and not a held peak.
  for (int i = 0; i < 40; ++i) mixer_process(m, l, r);
  EXPECT_NEAR(m.buses[1].meter, 0.0f, 1e-6);
  // The echo comes after 4800 samples, in block 37.
  Mixer m2(48000.0f, 128);
  m2.wide_vectors = GetParam();
  mixer_rebuild(m2, d);
  m2.buses[1].left[0] = -0.8f;
  // Because the meter follows the current block, the echo's level has to be caught by taking the
  // maximum over the blocks.
  float loudest = 0;
  for (int i = 0; i < 40; ++i) {
    mixer_process(m2, l, r);
    loudest = std::max(loudest, m2.buses[1].meter);
  }
  EXPECT_NEAR(loudest, 0.8f, 1e-5);
  mixer_process(m2, l, r);
  d.master.muted = true;
  mixer_rebuild(m2, d);
  // Jumping to the target skips the glide down, so the exact zero expected below holds from the
  // first muted sample.
  m2.buses[0].gain_current = m2.buses[0].gain_target;
  float master = 0;
  // These 80 blocks span samples 5248 to 15487, which takes in 9600 and 14400, the next two
  // multiples of the delay length.
  for (int i = 0; i < 80; ++i) {
    mixer_process(m2, l, r);
    master = std::max(master, m2.buses[0].meter);
  }
  EXPECT_EQ(master, 0.0f);
  EXPECT_GT(m2.buses[1].meter + loudest, 0.0f);
  std::vector<float> silent(128);
  mixer_process(m2, l, r);
  EXPECT_EQ(m2.buses[0].meter, 0.0f);
}

TEST(Mixer, RebuildKeepsReverbTailOnlyInPlace) {
  using vexmora_scene::effect::Reverb;
  using vexmora_scene::effect::Utility;
  Mixer m(48000.0f, 128);
  MixerDesc d;
  d.tracks = {track("Fx")};
  d.tracks[0].gain_db = -6.0f;
  d.tracks[0].effects = {EffectSlot{Reverb{0.5f, 0.5f, 1, 1, 0}}};
  mixer_rebuild(m, d);
  // This pointer is kept for comparing identity and is not dereferenced, since a later rebuild may
  // replace the effect.
  const auto* reverb = m.buses[1].chain[0].effect.get();
  EXPECT_NEAR(m.buses[1].gain_current[0], m.buses[1].gain_target[0], 0);
  m.buses[1].left[0] = 1.0f;
  std::vector<float> l(128), r(128);
  for (int i = 0; i < 20; ++i) mixer_process(m, l, r);
  ASSERT_GT(m.buses[1].meter, 0.0f);

  // Appending leaves the reverb at index 0, which is what lets the rebuild keep its instance.
  // Raising the fader from -6 dB, about 0.5, to 0 dB leaves the current gain below the new target.
  d.tracks[0].effects.push_back(EffectSlot{Utility{0, 1}});
  d.tracks[0].gain_db = 0.0f;
  mixer_rebuild(m, d);
  EXPECT_EQ(m.buses[1].chain[0].effect.get(), reverb);  // same instance, tail goes on
  EXPECT_LT(m.buses[1].gain_current[0], m.buses[1].gain_target[0]);  // a reused bus glides
  mixer_process(m, l, r);
  EXPECT_GT(m.buses[1].meter, 0.0f);

  // Inserting at the front moves the reverb from index 0 to 1, where a Utility stood before. Kind
  // and position no longer match, so a new reverb is made and the old tail is dropped.
  d.tracks[0].effects.insert(d.tracks[0].effects.begin(), EffectSlot{Utility{0, 1}});
  mixer_rebuild(m, d);
  EXPECT_EQ(m.buses[1].chain[1].kind, EffectKind::Reverb);
  for (int i = 0; i < 3; ++i) mixer_process(m, l, r);
  EXPECT_EQ(m.buses[1].meter, 0.0f);  // a new reverb starts empty
}

// A description of thousands of delays is cut to the first effects the
// bound allows, in bus and chain order, instead of seconds of lines each.
TEST(Mixer, EffectsPastTheBoundAreNotMade) {
  using vexmora_scene::effect::Delay;
  Mixer m(48000.0f, 128);
  MixerDesc d;
  d.master.effects.assign(100, EffectSlot{Delay{250.0f, 0.3f, 0.5f, false, 0.2f}});
  d.tracks = {track("A"), track("B")};
  d.tracks[0].effects.assign(20, EffectSlot{Delay{250.0f, 0.3f, 0.5f, false, 0.2f}});
  d.tracks[1].effects.assign(2880, EffectSlot{Delay{250.0f, 0.3f, 0.5f, false, 0.2f}});
  // The count covers the whole description, master included, before any cut: 100 + 20 + 2880.
  EXPECT_EQ(mixer_effect_count(d), 3000u);
  mixer_rebuild(m, d);
  EXPECT_EQ(m.buses[0].chain.size(), 100u);
  EXPECT_EQ(m.buses[1].chain.size(), 20u);
  // The master and A have used 120 places by the time B is built, so B gets what remains of the
  // limit.
  EXPECT_EQ(m.buses[2].chain.size(), kMixerEffectLimit - 120);
  std::vector<float> l(128), r(128);
  mixer_process(m, l, r);
}

TEST(Mixer, BusLookup) {
  Mixer m(48000.0f, 128);
  MixerDesc d;
  d.tracks = {track("A"), track("A")};
  mixer_rebuild(m, d);
  // Index 0 stands both for the master and for a name that is not found, so a caller can't tell
  // the two apart from the result. Matching is case-sensitive, and of two tracks called "A" the
  // first wins.
  EXPECT_EQ(bus_lookup(m, ""), 0u);
  EXPECT_EQ(bus_lookup(m, "A"), 1u);
  EXPECT_EQ(bus_lookup(m, "a"), 0u);
  EXPECT_EQ(bus_lookup(m, "Master"), 0u);
}

}  // namespace
}  // namespace vexmora_audio
