// Animation documents: clips with their key and property tracks, sprite
// animations and animator controllers; their defaults, the forms they accept,
// the refusals with position and names, the fold of hold times on reading and
// the file reading itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vexmora_scene/anim_doc.hpp"
#include "vexmora_scene/sprite_clips.hpp"
#include "vexmora_core_testing/test_roots.hpp"

using namespace vexmora_scene;
namespace fs = std::filesystem;

namespace {

// A refused read records a non-fatal failure and yields a default document, so the calling test
// goes on. The conditional in the message matters: calling error() on a result that holds a value
// is undefined.
template <class T>
T value_of(const std::expected<T, DocReadError>& r, std::string_view text) {
  EXPECT_TRUE(r.has_value()) << text << "\n" << (r ? std::string() : r.error().to_string());
  return r ? *r : T{};
}

// A successful read maps to a marker no reader error looks like, so a case that should be refused
// but reads shows up as a plain string mismatch.
template <class T>
std::string error_of(const std::expected<T, DocReadError>& r) {
  return r ? std::string("(read)") : r.error().to_string();
}

// A clip of one channel `n` whose channel fields are `fields`.
std::string clip_text(std::string_view fields, std::string_view head = "") {
  // The fixed text before the fields is 50 characters long, so the fields start at column 51. The
  // expected error columns below count on that: in `translation: (` the parenthesis stands at
  // column 64. Changing the name or duration here shifts them.
  return std::string(head) + "(name: \"c\", duration: 1.0, channels: [(node: \"n\", " + std::string(fields) + ")])";
}

// Goes through the byte reader, so hold times are already folded when a test sees the channel. The
// count check does not stop the test, hence the default channel when the list is empty.
AnimChannelDoc read_channel(std::string_view fields, std::string_view head = "") {
  const std::string text = clip_text(fields, head);
  const AnimClipDoc clip = value_of(read_anim_clip_bytes(text), text);
  EXPECT_EQ(clip.channels.size(), 1u);
  return clip.channels.empty() ? AnimChannelDoc{} : clip.channels[0];
}

// A wrong number of layers or states is not reported here; it gives a default state and leaves the
// caller's comparison to catch it.
AnimStateDoc read_state(std::string_view fields, std::string_view head = "") {
  const std::string text =
      std::string(head) + "(layers: [(name: \"base\", states: [(" + std::string(fields) + ")])])";
  const AnimControllerDoc c = value_of(read_anim_controller_bytes(text), text);
  return c.layers.size() == 1 && c.layers[0].states.size() == 1 ? c.layers[0].states[0] : AnimStateDoc{};
}

using Modes = std::vector<AnimKeyModeDoc>;
constexpr auto Hold = AnimInterpDoc::Hold;
constexpr auto Linear = AnimInterpDoc::Linear;

}  // namespace

// The two texts differ in the leading struct name and the trailing commas, and must give equal
// documents. A zero duration and an empty channel list count as present, not as missing fields.
TEST(AnimClipRead, MinimalClipAndChannelTakeTheirDefaults) {
  for (const char* text : {"(name: \"walk\", duration: 0.0, channels: [])",
                           "AnimClipDoc(name: \"walk\", duration: 0.0, channels: [],)"}) {
    const AnimClipDoc clip = value_of(read_anim_clip_bytes(text), text);
    EXPECT_EQ(clip, (AnimClipDoc{"walk", 0.0f, "", {}, {}}));
  }
  // The unknown field is skipped together with its nested value, and a track written as None
  // compares equal to one left out.
  const AnimChannelDoc ch = read_channel("translation: None, events_are_elsewhere: [(a: 1)]");
  EXPECT_EQ(ch, (AnimChannelDoc{"n", std::nullopt, std::nullopt, std::nullopt, {}}));

  // Struct names may precede nested records too, here an event, a channel, a rotation track and a
  // property track. The event's unknown `note` is dropped, so it equals an event of time and
  // function alone.
  const std::string text =
      "(name: \"c\", duration: 2.0, source_model: \"hero.glb\", events: [AnimEventDoc(t: 0.5, func: \"step\", "
      "note: \"x\")], channels: [AnimChannelDoc(node: \"arm/hand\", rotation: Some(AnimTrackDoc4(times: [0.0], "
      "values: [(0.0, 0.0, 0.0, 1.0)])), properties: [AnimPropTrackDoc(component: \"Tint\", field: \"alpha\", "
      "times: [0.0, 1.0], values: [Float(0.5), Text(\"x\")])])])";
  const AnimClipDoc clip = value_of(read_anim_clip_bytes(text), text);
  EXPECT_EQ(clip.source_model, "hero.glb");
  EXPECT_EQ(clip.events, (std::vector<AnimEventDoc>{{0.5f, "step"}}));
  ASSERT_EQ(clip.channels.size(), 1u);
  EXPECT_EQ(clip.channels[0].node, "arm/hand");  // stored as written
  ASSERT_TRUE(clip.channels[0].rotation);
  EXPECT_EQ(clip.channels[0].rotation->values, (std::vector<std::array<float, 4>>{{0.0f, 0.0f, 0.0f, 1.0f}}));
  ASSERT_EQ(clip.channels[0].properties.size(), 1u);
  const AnimPropTrackDoc& p = clip.channels[0].properties[0];
  // Stepping is off unless written, whereas clip_from_sprite_anim turns it on for the track it
  // builds.
  EXPECT_FALSE(p.step);
  // One track may mix kinds of value: the reader does not hold a number and a text to a common
  // type.
  EXPECT_EQ(p.values, (std::vector<AnimPropValueDoc>{0.5f, std::string("x")}));
}

// Reading folds every track's hold times into its modes; a mode already
// given for a key wins over a hold time for it.
TEST(AnimClipRead, HoldTimesFoldIntoModes) {
  struct Case {
    const char* fields;
    Modes modes;
  };
  // The first pair of neighbours probes the tolerance of 1e-4: 0.50005 is 5e-5 from the hold at
  // 0.5, so the Linear mode stands alone, while 0.5002 is 2e-4 away and a Hold is added before it.
  // The case without hold times keeps 1.0 ahead of 0.2, because sorting happens only when a mode
  // is added.
  const std::vector<Case> cases = {
      {"hold_times: [0.5]", {{0.5f, Hold}}},
      {"hold_times: [0.5], modes: [(t: 0.50005, mode: Linear)]", {{0.50005f, Linear}}},
      {"hold_times: [0.5], modes: [(t: 0.5002, mode: Linear)]", {{0.5f, Hold}, {0.5002f, Linear}}},
      {"hold_times: [1.0, 0.25], modes: [(t: 0.5, mode: Linear)]", {{0.25f, Hold}, {0.5f, Linear}, {1.0f, Hold}}},
      {"modes: [(t: 1.0, mode: Linear), AnimKeyModeDoc(t: 0.2, mode: EaseOut)]",
       {{1.0f, Linear}, {0.2f, AnimInterpDoc::EaseOut}}},
      {"hold_times: [0.5, 0.5]", {{0.5f, Hold}}},
  };
  // Each case runs through a translation, a scale and a property track, because migrate_hold_times
  // folds each of them with its own call and one could be dropped unnoticed.
  for (const Case& c : cases) {
    const std::string track = "times: [0.0], values: [(0.0, 0.0, 0.0)], " + std::string(c.fields);
    // Property tracks need a component and a field, and their values carry a variant name, so they
    // cannot share the text of the vector tracks.
    const std::string prop = "component: \"Tint\", field: \"r\", times: [0.0], values: [Float(1.0)], " +
                             std::string(c.fields);
    const AnimChannelDoc ch = read_channel("translation: Some((" + track + ")), scale: Some(AnimTrackDoc3(" + track + ")), properties: [(" + prop +
                                           ")]");
    SCOPED_TRACE(c.fields);
    ASSERT_TRUE(ch.translation && ch.scale && ch.properties.size() == 1);
    EXPECT_EQ(ch.translation->modes, c.modes);
    EXPECT_EQ(ch.scale->modes, c.modes);
    EXPECT_EQ(ch.properties[0].modes, c.modes);
    // A hold time left behind would state the same key twice, once in each list.
    EXPECT_TRUE(ch.translation->hold_times.empty() && ch.scale->hold_times.empty() &&
                ch.properties[0].hold_times.empty());
  }
}

// Rotation keys are four numbers; their tracks fold like the others.
TEST(AnimClipRead, RotationTracksTakeFourNumbersAndFold) {
  // The hold times are given in descending order and come out ascending. The one at 2.0 lies past
  // the last key at 1.0 and is still kept, as the fold never looks at the key times.
  const AnimChannelDoc ch = read_channel(
      "rotation: Some((times: [0.0, 0.5, 1.0], values: [(0.0, 0.0, 0.0, 1.0), (0.0, 0.7071, 0.0, 0.7071), "
      "(0.0, 1.0, 0.0, 0.0)], hold_times: [2.0, 1.0], modes: []))");
  ASSERT_TRUE(ch.rotation);
  EXPECT_EQ(ch.rotation->modes, (Modes{{1.0f, Hold}, {2.0f, Hold}}));
  // A tuple that is too short is reported at its closing parenthesis, here column 104, where the
  // fourth number was due.
  EXPECT_EQ(read_anim_clip_bytes(clip_text("rotation: Some((times: [0.0], values: [(0.0, 0.0, 1.0)]))"))
                .error()
                .to_string(),
            "1:104: Expected an array of length 4 but found 3 elements instead");
}

TEST(AnimClipRead, TrackFormsAndRefusals) {
  struct Case {
    std::string channel;  // the channel's fields after `node`
    std::string error;    // empty: reads
    std::string head = "";
  };
  // Leaves the option and the track record open after the times, so a case adds its fields from
  // column 84 and closes with two parentheses.
  const std::string t = "translation: Some((times: [0.0], ";
  // Stops inside the value list, so the first value stands at column 125 and a case closes the
  // list, the property and the property list itself.
  const std::string p = "properties: [(component: \"Sprite\", field: \"frame\", times: [0.0], values: [";
  const std::vector<Case> cases = {
      {t + "values: [(1.0, 2.0)]))", "1:102: Expected an array of length 3 but found 2 elements instead"},
      {t + "values: [(1, 2, 3)]))", ""},
      {t + "values: [(1.0, 2.0, 3.0, 4.0)]))", "1:109: Expected closing `)`"},
      {t + "values: [[1.0, 2.0, 3.0]]))", "1:93: Expected opening `(`"},
      {t + "values: [], modes: [(t: 0.5, mode: Cubic)]))",
       "1:119: Unexpected variant named `Cubic` in enum `AnimInterpDoc`, expected one of `Hold`, `Linear`, "
       "`Smooth`, `EaseIn`, `EaseOut`, `EaseInOut` instead"},
      {t + "values: [], modes: [(t: 0.5, mode: linear)]))",
       "1:119: Unexpected variant named `linear` in enum `AnimInterpDoc`, expected one of `Hold`, `Linear`, "
       "`Smooth`, `EaseIn`, `EaseOut`, `EaseInOut` instead"},
      {t + "values: [], modes: [(mode: Hold)]))",
       "1:115: Unexpected missing field `t` in `AnimKeyModeDoc`"},
      {t + "values: [], times: [1.0]))", "1:96: Unexpected duplicate field `times` in `AnimTrackDoc3`"},
      {t + "values: [], weight: 3))", ""},
      {"translation: Some((values: []))", "1:80: Unexpected missing field `times` in `AnimTrackDoc3`"},
      {t + "values: [], step: 1))", "1:102: Expected boolean"},
      {"translation: (times: [], values: [])", "1:64: Expected option"},
      {"translation: (times: [], values: [])", "", "#![enable(implicit_some)]\n"},
      {p + "Float(0.5,)])]", ""},
      {p + "float(0.5)])]",
       "1:125: Unexpected variant named `float` in enum `AnimPropValueDoc`, expected one of `Float`, `Text`, "
       "`Frame` instead"},
      {p + "Text(2)])]", "1:130: Expected string"},
      {p + "Frame((texture: \"a.png\"))])]", ""},
      {p + "Frame(SpriteFrameDoc(texture: \"a.png\", cell: 0x10))])]", ""},
      {p + "Frame((cols: 2))])]", "1:139: Unexpected missing field `texture` in `SpriteFrameDoc`"},
      {p + "Frame((texture: \"a\", cols: 4294967296))])]", "1:152: Integer is out of bounds"},
      {p + "Frame((texture: \"a\", rows: -1))])]", "1:152: Expected integer"},
      {p + "Frame(texture: \"a.png\")])]", "1:131: Expected struct `SpriteFrameDoc` but found `texture`"},
      {p + "Frame(texture: \"a.png\")])]", "", "#![enable(unwrap_variant_newtypes)]\n"},
      {p + "Frame((texture: \"a.png\"))])]", "2:131: Expected identifier", "#![enable(unwrap_variant_newtypes)]\n"},
      {"properties: [(component: \"Tint\", field: \"r\", times: [])]",
       "1:105: Unexpected missing field `values` in `AnimPropTrackDoc`"},
  };
  for (const Case& c : cases) {
    const std::string text = clip_text(c.channel, c.head);
    auto r = read_anim_clip_bytes(text);
    // An empty expectation becomes the marker error_of gives for a successful read, so accepted
    // and refused forms share one comparison.
    EXPECT_EQ(c.error.empty() ? std::string("(read)") : c.error, error_of(r)) << text;
  }

  // The table proves only that these forms are accepted; the checks from here on look at the
  // values they produce.
  const AnimChannelDoc ints = read_channel(t + "values: [(1, 2, 3)]))");
  ASSERT_TRUE(ints.translation);
  EXPECT_EQ(ints.translation->values, (std::vector<std::array<float, 3>>{{1.0f, 2.0f, 3.0f}}));
  const AnimChannelDoc floats = read_channel(p + "Float(0.5,)])]");
  EXPECT_EQ(floats.properties.at(0).values, (std::vector<AnimPropValueDoc>{0.5f}));
  const AnimChannelDoc frame = read_channel(p + "Frame((texture: \"a.png\"))])]");
  // Columns and rows left out of a frame default to 1 and the cell to 0.
  EXPECT_EQ(frame.properties.at(0).values, (std::vector<AnimPropValueDoc>{SpriteFrameDoc{"a.png", 1, 1, 0}}));
  const AnimChannelDoc hex = read_channel(p + "Frame(SpriteFrameDoc(texture: \"a.png\", cell: 0x10))])]");
  EXPECT_EQ(hex.properties.at(0).values, (std::vector<AnimPropValueDoc>{SpriteFrameDoc{"a.png", 1, 1, 16}}));
  // A written zero for `cols` is kept as 0 and not replaced by the default of 1.
  const AnimChannelDoc unwrapped = read_channel(p + "Frame(texture: \"a.png\", cols: 0)])]",
                                                "#![enable(unwrap_variant_newtypes)]\n");
  EXPECT_EQ(unwrapped.properties.at(0).values, (std::vector<AnimPropValueDoc>{SpriteFrameDoc{"a.png", 0, 1, 0}}));
}

TEST(AnimClipRead, ClipLevelRefusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A missing field is reported at the closing parenthesis of the record that lacks it, so a
  // channel without a node fails at column 57, inside the clip. A wrong struct name is reported
  // where it starts. After the document a comment is allowed, but a second value is refused at its
  // own position, 2:1.
  const Case cases[] = {
      {"(duration: 1.0, channels: [])", "1:29: Unexpected missing field `name` in `AnimClipDoc`"},
      {"(name: \"c\", channels: [])", "1:25: Unexpected missing field `duration` in `AnimClipDoc`"},
      {"(name: \"c\", duration: 1.0)", "1:26: Unexpected missing field `channels` in `AnimClipDoc`"},
      {"(name: \"c\", duration: 1.0, channels: [(translation: None)])",
       "1:57: Unexpected missing field `node` in `AnimChannelDoc`"},
      {"(name: \"c\", duration: 1.0, channels: [], events: [(func: \"f\")])",
       "1:61: Unexpected missing field `t` in `AnimEventDoc`"},
      {"(name: \"c\", duration: 1.0, channels: [], events: [(t: 1.0)])",
       "1:58: Unexpected missing field `func` in `AnimEventDoc`"},
      {"Clip(name: \"c\", duration: 1.0, channels: [])", "1:1: Expected struct `AnimClipDoc` but found `Clip`"},
      {"(name: \"c\", duration: 1.0, channels: []) // done\n(x: 1)", "2:1: Non-whitespace trailing characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(read_anim_clip_bytes(c.text)), c.error) << c.text;
}

TEST(SpriteAnimRead, DocumentAndItsClip) {
  const char* text =
      "SpriteAnimDoc(cols: 4, rows: 2, fps: 10.0, frames: [(cell: 0), (cell: 1, hold: 2.0), (cell: 2), (cell: 3)])";
  const SpriteAnimDoc doc = value_of(read_sprite_anim_bytes(text), text);
  EXPECT_EQ(doc.cols, 4u);
  EXPECT_EQ(doc.rows, 2u);
  EXPECT_EQ(doc.fps, 10.0f);
  ASSERT_EQ(doc.frames.size(), 4u);
  // Grid sizes left out of a frame stay 0 and the texture stays empty, which clip_from_sprite_anim
  // takes as a request for the document's own.
  EXPECT_EQ(doc.frames[1], (SpriteAnimFrameDoc{"", 0, 0, 1, 2.0f}));
  const AnimClipDoc clip = clip_from_sprite_anim("hero/run", doc, "");
  ASSERT_EQ(clip.channels.size(), 1u);
  ASSERT_EQ(clip.channels[0].properties.size(), 1u);
  const std::vector<float>& times = clip.channels[0].properties[0].times;
  // At 10 frames per second a plain frame lasts 0.1 seconds and the second, held for 2.0, lasts
  // 0.2. The starts are therefore 0, 0.1, 0.1 + 0.2 and 0.3 + 0.1, and the last frame ends at 0.5,
  // the clip's duration.
  const std::vector<float> want = {0.0f, 0.1f, 0.3f, 0.4f};
  ASSERT_EQ(times.size(), want.size());
  // The times are running sums of rounded float quotients, so they are compared with a tolerance.
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(times[i], want[i], 1e-6);
  EXPECT_NEAR(clip.duration, 0.5f, 1e-6);

  // Defaults; a top-level `cell` is no field of the document and is skipped.
  for (const char* minimal : {"(frames: [])", "(cell: 3, frames: [],)"}) {
    const SpriteAnimDoc d = value_of(read_sprite_anim_bytes(minimal), minimal);
    // The default rate of 12 equals the one clip_from_sprite_anim falls back to when the
    // document's rate is unusable.
    EXPECT_EQ(d, (SpriteAnimDoc{12.0f, true, 1, 1, "", {}})) << minimal;
  }
  // Float fields accept an integer, and integer fields accept the hexadecimal form, so 0x10 reads
  // as 16.
  const SpriteAnimDoc eight = value_of(read_sprite_anim_bytes("(fps: 8, cols: 0x10, frames: [SpriteAnimFrameDoc(cell: 5)])"), "fps 8");
  EXPECT_EQ(eight.fps, 8.0f);
  EXPECT_EQ(eight.cols, 16u);
}

TEST(SpriteAnimRead, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The two bad column counts fail differently: a minus sign is no part of an unsigned number,
  // while 4294967296 is well formed but one past the largest 32-bit value. A boolean takes no
  // number, and the name before a frame must be the full record name.
  const Case cases[] = {
      {"()", "1:2: Unexpected missing field `frames` in `SpriteAnimDoc`"},
      {"(cols: -1, frames: [])", "1:8: Expected integer"},
      {"(cols: 4294967296, frames: [])", "1:8: Integer is out of bounds"},
      {"(loop: 1, frames: [])", "1:8: Expected boolean"},
      {"(fps: 8.0, fps: 9.0, frames: [])", "1:12: Unexpected duplicate field `fps` in `SpriteAnimDoc`"},
      {"(frames: [(hold: 1.0, hold: 2.0)])",
       "1:23: Unexpected duplicate field `hold` in `SpriteAnimFrameDoc`"},
      {"Sprite(frames: [])", "1:1: Expected struct `SpriteAnimDoc` but found `Sprite`"},
      {"(frames: [Frame(cell: 1)])", "1:11: Expected struct `SpriteAnimFrameDoc` but found `Frame`"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(read_sprite_anim_bytes(c.text)), c.error) << c.text;
}

TEST(AnimControllerRead, DefaultsAndForms) {
  const AnimControllerDoc empty = value_of(read_anim_controller_bytes("(layers: [])"), "layers");
  // The layer list is required but may be empty; the other fields fall back to a fade of 0.25, no
  // sample rate and full-time culling mode `Always`.
  EXPECT_EQ(empty, (AnimControllerDoc{0.25f, std::nullopt, {}, AnimCullingDoc::Always}));

  // Several values here are unusual on purpose of coverage: a negative fade, a weight above 1, a
  // default state and a transition target that name no state of the layer. The reader stores them
  // as written and does not check names against each other.
  const char* text =
      "AnimControllerDoc(default_fade: -0.5, sample_fps: Some(12.0), culling: Reduced, extra: [(a: 1)], layers: [\n"
      "  (name: \"base\", states: []),\n"
      "  AnimLayerDoc(name: \"upper\", weight: 2.5, default_state: Some(\"nowhere\"), additive: true,\n"
      "    mask: [\"spine\", \"arm\"], states: [(name: \"idle\", clip: \"anims/idle\")],\n"
      "    transitions: [(from: \"idle\", to: \"run\", fade: 0.2), AnimTransitionDoc(from: \"idle\", to: \"run\", "
      "fade: 0.4)]),\n"
      "])";
  const AnimControllerDoc c = value_of(read_anim_controller_bytes(text), text);
  EXPECT_EQ(c.default_fade, -0.5f);
  // Comparing the optional with a plain number also proves it is set, as an empty optional equals
  // no value.
  EXPECT_EQ(c.sample_fps, 12.0f);
  EXPECT_EQ(c.culling, AnimCullingDoc::Reduced);
  ASSERT_EQ(c.layers.size(), 2u);
  // A layer needs a name and a state list; without more it has weight 1.0, no default state and is
  // not additive.
  EXPECT_EQ(c.layers[0], (AnimLayerDoc{"base", 1.0f, {}, std::nullopt, {}, false, {}}));
  const AnimLayerDoc& upper = c.layers[1];
  EXPECT_EQ(upper.weight, 2.5f);
  EXPECT_EQ(upper.default_state, "nowhere");
  EXPECT_TRUE(upper.additive);
  EXPECT_EQ(upper.mask, (std::vector<std::string>{"spine", "arm"}));
  // Both transitions of one pair are kept, in file order.
  EXPECT_EQ(upper.transitions,
            (std::vector<AnimTransitionDoc>{{"idle", "run", 0.2f}, {"idle", "run", 0.4f}}));
  ASSERT_EQ(upper.states.size(), 1u);
  // With just a name and a clip, a state plays at speed 1.0, loops, and has no fade, rate or blend
  // of its own.
  EXPECT_EQ(upper.states[0], (AnimStateDoc{"idle", "anims/idle", 1.0f, true, std::nullopt, std::nullopt,
                                           {0.0f, 0.0f}, std::nullopt, false}));

  // The fields stand out of declaration order, with an unknown one among them and a trailing comma
  // in the position. A rate of 0.0 and a fade of -0.5 must survive as set values; neither may
  // collapse into an absent option.
  const AnimStateDoc full = read_state(
      "mirror: true, pos: (1.0, -2.0,), AnimStateDoc_note: \"x\", looped: false, fps: Some(0.0), "
      "fade_in: Some(-0.5), speed: 2, clip: \"a\", name: \"s\", "
      "blend: Some(AnimBlendDoc(params: [\"x\", \"y\"], points: [(clip: \"a\", at: (0.0, 1.0)), "
      "AnimBlendPointDoc(clip: \"b\", at: (1.0, 0.0))]))");
  EXPECT_EQ(full, (AnimStateDoc{"s", "a", 2.0f, false, -0.5f, 0.0f, {1.0f, -2.0f},
                                AnimBlendDoc{{"x", "y"}, {{"a", {0.0f, 1.0f}}, {"b", {1.0f, 0.0f}}}}, true}));
  // With implicit_some an option is written without its wrapper. An empty blend must still arrive
  // as a set option, distinct from no blend at all.
  const AnimStateDoc bare = read_state("name: \"s\", clip: \"a\", blend: (params: [], points: [])",
                                       "#![enable(implicit_some)]\n");
  EXPECT_EQ(bare.blend, (AnimBlendDoc{{}, {}}));
  // The extension attribute may share a line with the document; the other texts put it on a line
  // of its own.
  const AnimControllerDoc implicit =
      value_of(read_anim_controller_bytes("#![enable(implicit_some)] (sample_fps: 12.0, layers: [])"), "implicit");
  EXPECT_EQ(implicit.sample_fps, 12.0f);
}

TEST(AnimControllerRead, Refusals) {
  struct Case {
    std::string text;
    const char* error;
  };
  // Leaves one state record open after its clip, so a case continues at column 55 and has to close
  // the state, the layer and the document.
  const std::string s = "(layers: [(name: \"l\", states: [(name: \"s\", clip: \"a\", ";
  // Without the extension, a bare value for an option is refused where the value starts. A
  // transition must state its own fade even though the controller has a default one. The blend
  // point's pair follows the same rules as key vectors: a third number fails where it starts, and
  // square brackets do not replace parentheses.
  const std::vector<Case> cases = {
      {"()", "1:2: Unexpected missing field `layers` in `AnimControllerDoc`"},
      {"(layers: [(name: \"a\", states: []), (states: [])])",
       "1:47: Unexpected missing field `name` in `AnimLayerDoc`"},
      {"(layers: [(name: \"a\", transitions: [])])",
       "1:38: Unexpected missing field `states` in `AnimLayerDoc`"},
      {"(default_fade: 1.0, default_fade: 2.0, layers: [])",
       "1:21: Unexpected duplicate field `default_fade` in `AnimControllerDoc`"},
      {"(culling: whenVisible, layers: [])",
       "1:11: Unexpected variant named `whenVisible` in enum `AnimCullingDoc`, expected one of `Always`, "
       "`WhenVisible`, `Reduced` instead"},
      {"(sample_fps: 12.0, layers: [])", "1:14: Expected option"},
      {"(layers: [Layer(name: \"a\", states: [])])", "1:11: Expected struct `AnimLayerDoc` but found `Layer`"},
      {"(layers: [(name: \"l\", states: [(name: \"s\")])])",
       "1:42: Unexpected missing field `clip` in `AnimStateDoc`"},
      {"(layers: [(name: \"l\", states: [], transitions: [(from: \"a\", to: \"b\")])])",
       "1:68: Unexpected missing field `fade` in `AnimTransitionDoc`"},
      {s + "blend: (params: [], points: []))])])", "1:62: Expected option"},
      {s + "blend: Some((params: [])))])])", "1:78: Unexpected missing field `points` in `AnimBlendDoc`"},
      {s + "fade_in: 0.5)])])", "1:64: Expected option"},
      {s + "pos: (1.0))])])", "1:64: Expected an array of length 2 but found one element instead"},
      {s + "blend: Some((params: [], points: [(clip: \"b\", at: (1.0, 2.0, 3.0))])))])])",
       "1:116: Expected closing `)`"},
      {s + "blend: Some((params: [], points: [(clip: \"b\", at: [1.0, 2.0])])))])])",
       "1:105: Expected opening `(`"},
      {s + "blend: Some((params: [], points: [(clip: \"b\")])))])])",
       "1:99: Unexpected missing field `at` in `AnimBlendPointDoc`"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(read_anim_controller_bytes(c.text)), c.error) << c.text;
}

TEST(AnimDocFiles, ReadersReadFilesAndRefuseBytesThatAreNotUtf8) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("vexmora-anim-doc-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  vexmora_core::testing_support::hold_root_for_case(dir);
  const auto write = [&](const char* name, std::string_view text) {
    // The stream is a temporary destroyed at the end of this statement, so the file is flushed and
    // closed before its path goes to a reader. Binary mode keeps the bytes exactly as given.
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  };
  const auto clip = read_anim_clip(write(
      "walk.anim.ron",
      "(name: \"walk\", duration: 1.0, channels: [(node: \"n\", scale: Some((times: [0.0], values: [(1.0, 1.0, "
      "1.0)], hold_times: [0.0])))])"));
  ASSERT_TRUE(clip) << clip.error().to_string();
  // The file reader folds hold times just as the byte reader does.
  EXPECT_EQ(clip->channels.at(0).scale->modes, (Modes{{0.0f, Hold}}));
  EXPECT_TRUE(read_sprite_anim(write("run.spriteanim.ron", "(frames: [(cell: 1)])")));
  EXPECT_TRUE(read_anim_controller(write("hero.actl.ron", "(layers: [])")));

  // The byte 0xFF occurs in no valid UTF-8 text. The escape ends before the bracket, which is not
  // a hexadecimal digit.
  const auto bad = read_anim_controller(write("bad.actl.ron", "(layers: \xff[])"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().invalid_data());
  // This file is never written, so the failure must be reported as an input error and not as bad
  // data.
  const auto missing = read_sprite_anim(dir / "missing.spriteanim.ron");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, DocReadError::Kind::Io);
  fs::remove_all(dir);
}
