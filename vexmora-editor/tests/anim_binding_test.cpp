// Clip documents bound to a skeleton and controller layers built from the
// library: joints by bone name, key modes, unit rotations, sorted events,
// stand-in clips, clamped weights and shared mirror rigs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "anim/binding.hpp"

namespace anim_binding_test {

using namespace vexmora_editor::anim;
using vexmora_anim::KeyMode;
using vexmora_scene::AnimInterpDoc;

// Joint order matters here: Hips is 0, Spine 1, Arm.L 2 and Arm.R 3, with both arms under Spine.
// The clip and layer tests compare raw joint indices and a mask with one flag per joint, so
// reordering or adding bones changes what they expect.
vexmora_anim::Skeleton four_bones() {
  auto joint = [](std::string name, std::optional<std::uint32_t> parent) {
    vexmora_anim::Joint j;
    j.name = std::move(name);
    j.parent = parent;
    return j;
  };
  return vexmora_anim::Skeleton(
      {joint("Hips", std::nullopt), joint("Spine", 0u), joint("Arm.L", 1u), joint("Arm.R", 1u)});
}

// Builds a translation track from key times. `modes` holds separate entries that carry a time of
// their own, so they need not match the keys in number or position.
vexmora_scene::AnimTrackDoc3 track3(std::vector<float> times, bool step,
                                    std::vector<vexmora_scene::AnimKeyModeDoc> modes) {
  vexmora_scene::AnimTrackDoc3 t;
  t.times = times;
  // One value per key, so the times and values stay the same length; callers that care about a
  // value fill it in afterwards.
  t.values.resize(times.size());
  t.step = step;
  t.modes = std::move(modes);
  return t;
}

// Each row gives a document track and the default mode and per-key list it must turn into. An
// empty expected list means that no key departs from the default.
TEST(AnimBinding, KeyModes) {
  struct Case {
    const char* what;
    vexmora_scene::AnimTrackDoc3 doc;
    KeyMode default_mode;
    std::vector<KeyMode> modes;
  };
  // Entries are matched to keys by time, within a tolerance: 0.00005 away from the key at 1 still
  // counts, 0.0002 away does not. As soon as one key differs, the list holds a mode for every key,
  // with the default filling the rest.
  const std::vector<Case> cases = {
      {"stepped without entries", track3({0, 1}, true, {}), KeyMode::Hold, {}},
      {"entries equal to the default",
       track3({0, 1}, false, {{0.0f, AnimInterpDoc::Linear}}),
       KeyMode::Linear,
       {}},
      {"an entry just within the tolerance",
       track3({0, 1}, false, {{1.00005f, AnimInterpDoc::Smooth}}),
       KeyMode::Linear,
       {KeyMode::Linear, KeyMode::Smooth}},
      {"an entry beyond the tolerance",
       track3({0, 1}, false, {{1.0002f, AnimInterpDoc::Smooth}}),
       KeyMode::Linear,
       {}},
      {"the first matching entry wins",
       track3({0, 1}, true, {{0.00002f, AnimInterpDoc::EaseIn}, {0.0f, AnimInterpDoc::EaseOut}}),
       KeyMode::Hold,
       {KeyMode::EaseIn, KeyMode::Hold}},
      {"no keys", track3({}, false, {{0.0f, AnimInterpDoc::Hold}}), KeyMode::Linear, {}},
  };
  for (const Case& c : cases) {
    const vexmora_anim::KeyTrack3 t = key_track3_from_doc(c.doc);
    EXPECT_EQ(t.default_mode, c.default_mode) << c.what;
    EXPECT_EQ(t.modes, c.modes) << c.what;
    EXPECT_EQ(t.times, c.doc.times) << c.what;
  }
}

// One document covers dropped and sorted channels, repaired rotations, sorted events and the least
// duration, since the steps affect each other: sorting moves the unnamed channel from place 1 to
// place 0.
TEST(AnimBinding, ClipChannelsRotationsEventsAndDuration) {
  vexmora_scene::AnimClipDoc doc;
  // A zero duration must come out as kMinClipDuration.
  doc.duration = 0.0f;
  auto channel = [](std::string node, float x) {
    vexmora_scene::AnimChannelDoc c;
    c.node = std::move(node);
    c.translation = track3({0}, false, {});
    // The x value serves as a tag, so that each channel can still be traced to its place in the
    // document after sorting.
    c.translation->values[0] = {x, 0, 0};
    return c;
  };
  // An empty node name binds to joint 0, while "Tail" matches no bone and drops out. Arm.R appears
  // twice to show that both channels are kept, not merged.
  doc.channels = {channel("Arm.R", 1), channel("", 2), channel("Tail", 3), channel("Spine", 4),
                  channel("Arm.R", 5)};
  // The first key has length 2 and must come out at unit length. The second has length 0, where
  // dividing by the length would give NaN.
  doc.channels[1].rotation = vexmora_scene::AnimTrackDoc4{{0, 1}, {{0, 0, 0, 2}, {0, 0, 0, 0}}};
  // The times are out of order on purpose, and -0.0f stands before 0.0f in the document.
  for (float t : {0.5f, -0.0f, 0.0f, 0.2f}) doc.events.push_back({t, "at" + std::to_string(t)});

  const vexmora_anim::Clip clip = bind_clip_to_skeleton("chars/wave", doc, four_bones());
  EXPECT_EQ(clip.name, "chars/wave");
  EXPECT_EQ(clip.duration, kMinClipDuration);
  // The unknown bone is gone; channels sorted by joint, a joint's own in
  // document order.
  ASSERT_EQ(clip.channels.size(), 4u);
  std::vector<std::pair<std::uint32_t, float>> order;
  for (const auto& c : clip.channels) order.emplace_back(c.joint, c.translation->values[0].x);
  // Pairs of joint and tag: the two Arm.R channels, tagged 1 and 5, both land on joint 3 with 1
  // still first.
  EXPECT_EQ(order, (std::vector<std::pair<std::uint32_t, float>>{{0, 2}, {1, 4}, {3, 1}, {3, 5}}));
  const auto& rotations = clip.channels[0].rotation->values;
  EXPECT_EQ(rotations[0], vexmora_core::math::quat_xyzw(0, 0, 0, 1));
  EXPECT_EQ(rotations[1], vexmora_core::math::quat_xyzw(0, 0, 0, 1));  // a zero key rests rather than NaN

  ASSERT_EQ(clip.events.size(), 4u);
  // -0.0f and 0.0f compare equal, so only the sign bit shows which of the two events came first.
  EXPECT_TRUE(std::signbit(clip.events[0].time));
  EXPECT_EQ(clip.events[0].time, 0.0f);
  EXPECT_FALSE(std::signbit(clip.events[1].time));
  EXPECT_EQ(clip.events[2].time, 0.2f);
  EXPECT_EQ(clip.events[3].time, 0.5f);

  // NaN compares false with everything, so a plain "shorter than the minimum" check would let it
  // through.
  doc.duration = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(bind_clip_to_skeleton("k", doc, four_bones()).duration, kMinClipDuration);
  doc.duration = 2.5f;
  EXPECT_EQ(bind_clip_to_skeleton("k", doc, four_bones()).duration, 2.5f);
  // With no bones to match, the four named channels go and the one with an empty name stays.
  EXPECT_TRUE(bind_clip_to_skeleton("k", doc, vexmora_anim::Skeleton{}).channels.size() ==
              1u);  // only the unnamed
}

// The kind of values decides how a property track is keyed: mixed kinds hold, while plain numbers
// blend and may take key modes.
TEST(AnimBinding, PropertyTracks) {
  vexmora_scene::AnimPropTrackDoc mixed;
  mixed.component = "Sprite";
  mixed.field = "frame";
  mixed.times = {0, 1, 2};
  mixed.values = {1.0f, std::string("two"), vexmora_scene::SpriteFrameDoc{"sheet.png", 0, 0, 3}};
  // This entry matches the key at 1, yet has no effect while the values are mixed; the number
  // track below reuses it.
  mixed.modes = {{1.0f, AnimInterpDoc::Smooth}};
  const vexmora_anim::PropTrack t = prop_track_from_doc(mixed);
  EXPECT_EQ(t.default_mode, KeyMode::Hold);
  EXPECT_TRUE(t.modes.empty());
  EXPECT_EQ(t.property, "frame");
  ASSERT_EQ(t.values.size(), 3u);
  // The two zeros of the sprite frame come out as 1, while the last number, 3, passes through
  // unchanged.
  EXPECT_EQ(std::get<vexmora_anim::FrameRef>(t.values[2]), (vexmora_anim::FrameRef{"sheet.png", 1, 1, 3}));

  // The copy keeps the times and the Smooth entry, so the different result below comes from the
  // values alone.
  vexmora_scene::AnimPropTrackDoc numbers = mixed;
  numbers.values = {1.0f, 2.0f, 3.0f};
  const vexmora_anim::PropTrack n = prop_track_from_doc(numbers);
  EXPECT_EQ(n.default_mode, KeyMode::Linear);
  EXPECT_EQ(n.modes, (std::vector<KeyMode>{KeyMode::Linear, KeyMode::Smooth, KeyMode::Linear}));
}

// A one-second clip that moves a single bone, so the joint list of a state using it has exactly
// one entry.
vexmora_scene::AnimClipDoc moving(const std::string& bone) {
  vexmora_scene::AnimClipDoc doc;
  doc.duration = 1.0f;
  vexmora_scene::AnimChannelDoc c;
  c.node = bone;
  c.translation = track3({0}, false, {});
  doc.channels.push_back(std::move(c));
  doc.events.push_back({0.5f, "step"});
  return doc;
}

// Two layers are built in one call because the mirror rig is shared across layers, which a build
// of one layer could not show.
TEST(AnimBinding, ControllerLayers) {
  AnimLibrary library;
  // The states below ask for "walk" as well as "anims/walk"; the short name must find the
  // library's full one.
  library.clips = {{"anims/raise", moving("Arm.L")}, {"anims/walk", moving("Spine")}};
  using vexmora_scene::AnimStateDoc;
  vexmora_scene::AnimLayerDoc base;
  base.name = "Base";
  base.weight = 1.5f;
  base.states = {
      AnimStateDoc{.name = "Walk", .clip = "walk", .speed = 2.0f, .fade_in = 0.1f},
      AnimStateDoc{.name = "Ghost", .clip = "nowhere"},
      AnimStateDoc{.name = "WalkM", .clip = "anims/walk", .mirror = true},
      AnimStateDoc{.name = "Blend",
                   .clip = "walk",
                   .blend = vexmora_scene::AnimBlendDoc{{"speed"}, {{"raise", {0, 0}}, {"gone", {1, 0}}}}}};
  // Ghost's clip is missing, but the state keeps its place in the list and can still be the
  // default, at index 1.
  base.default_state = "Ghost";
  // Transitions are keyed by the pair of state indices, so four entries become two: the second
  // Walk to Ghost replaces 0.3 with 0.7, the fade of -1 is raised to 0, and the one to the unknown
  // "Nope" is dropped.
  base.transitions = {
      {"Walk", "Ghost", 0.3f}, {"Walk", "Ghost", 0.7f}, {"Ghost", "Walk", -1.0f}, {"Walk", "Nope", 1}};
  vexmora_scene::AnimLayerDoc upper;
  upper.name = "Upper";
  upper.weight = -0.2f;
  upper.additive = true;
  upper.states = {AnimStateDoc{.name = "Raise", .clip = "raise", .mirror = true}};
  // An unknown default state leaves the layer with none, rather than falling back to the first.
  upper.default_state = "Missing";
  upper.mask = {"Arm.L", "Nope"};

  const auto layers = build_controller_layers({base, upper}, library, four_bones());
  ASSERT_EQ(layers.size(), 2u);
  const vexmora_anim::AnimLayer& b = layers[0];
  EXPECT_EQ(b.name, "Base");
  EXPECT_EQ(b.weight, 1.0f);
  EXPECT_EQ(b.default_state, std::optional<std::uint32_t>(1));
  // A layer that names no mask bones has no mask at all, which differs from a mask with every
  // joint off.
  EXPECT_FALSE(b.mask);
  ASSERT_EQ(b.states.size(), 4u);
  EXPECT_EQ(b.states[0].clip->name, "anims/walk");
  EXPECT_EQ(b.states[0].joints, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(b.states[0].speed, 2.0f);
  EXPECT_EQ(b.states[0].fade_in, std::optional<float>(0.1f));
  // A missing clip: an empty stand-in named after the state.
  EXPECT_EQ(b.states[1].name, "Ghost");
  EXPECT_EQ(b.states[1].clip->name, "Ghost");
  EXPECT_TRUE(b.states[1].clip->channels.empty());
  EXPECT_EQ(b.states[1].clip->duration, kMinClipDuration);
  // Blend points whose clip is missing are left out.
  ASSERT_TRUE(b.states[3].blend);
  ASSERT_EQ(b.states[3].blend->points.size(), 1u);
  EXPECT_EQ(b.states[3].blend->points[0].clip.name, "anims/raise");
  EXPECT_EQ(b.transitions.size(), 2u);
  EXPECT_EQ(b.transitions.at({0, 1}), 0.7f);
  EXPECT_EQ(b.transitions.at({1, 0}), 0.0f);

  const vexmora_anim::AnimLayer& u = layers[1];
  EXPECT_EQ(u.weight, 0.0f);
  EXPECT_TRUE(u.additive);
  EXPECT_FALSE(u.default_state);
  // One flag per joint: Arm.L is joint 2, and the unknown "Nope" sets nothing.
  EXPECT_EQ(u.mask, (std::optional<std::vector<bool>>{{false, false, true, false}}));
  // One mirror rig for every mirrored state of the build.
  ASSERT_TRUE(b.states[2].mirror && u.states[0].mirror);
  // The pointers are compared, not the contents: equal but separate rigs would fail here.
  EXPECT_EQ(b.states[2].mirror.get(), u.states[0].mirror.get());
  EXPECT_FALSE(b.states[0].mirror);
}

}  // namespace anim_binding_test
