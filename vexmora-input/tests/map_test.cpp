/*
 * Turns `InputMap` values into RON text and back, checking that nothing is lost, that the layout
 * is exact and that bad documents are refused at the right place. Most checks go through `written`
 * and `read_ok`, which record a failed expectation but still return a value, so a test carries on
 * with an empty text or a default map. Tests that index into the result therefore often assert its
 * size first. Refusals call the reader directly, because there the error is the wanted result.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "vexmora_input/map.hpp"

using namespace vexmora_input;

namespace {

// The text with LF line ends turned into CR LF.
std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The CR goes in front of each LF, so "a\nb" becomes "a\r\nb". The input must hold bare LF
    // only, since an existing CR LF would gain a second CR.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string written(const InputMap& map) {
  auto text = input_map_to_ron(map);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

InputMap read_ok(std::string_view text) {
  auto map = input_map_read_ron(text);
  // The reader's message and the whole text are printed on failure, as the position in the message
  // means little without the document.
  EXPECT_TRUE(map.has_value()) << (map ? "" : map.error().message) << "\n" << text;
  return map.value_or(InputMap{});
}

}  // namespace

TEST(InputMapDocument, EverySourceSurvivesWritingAndReading) {
  std::vector<Source> all;
  for (std::size_t k = 0; k < KEY_COUNT; ++k) all.push_back(Source::key(static_cast<std::uint8_t>(k)));
  for (std::size_t b = 0; b < MOUSE_BUTTON_COUNT; ++b) all.push_back(Source::mouse(static_cast<MouseButton>(b)));
  for (std::size_t a = 0; a < MOUSE_AXIS_COUNT; ++a) all.push_back(Source::mouse_axis(static_cast<MouseAxis>(a)));
  std::vector<PadId> ids{PadId::any()};
  // The counter is `unsigned` because a `std::uint8_t` would wrap from 255 to 0 and the loop would
  // never end. With `Any` this gives 257 pad ids.
  for (unsigned s = 0; s < 256; ++s) ids.push_back(PadId::of_slot(static_cast<std::uint8_t>(s)));
  for (PadId id : ids) {
    for (std::size_t b = 0; b < PAD_BUTTON_COUNT; ++b) all.push_back(Source::pad_button(id, static_cast<PadButton>(b)));
    for (std::size_t a = 0; a < PAD_AXIS_COUNT; ++a) all.push_back(Source::pad_axis(id, static_cast<PadAxis>(a)));
  }
  InputMap map;
  // Every source becomes a modifier of a single binding, so one document covers them all and the
  // list order allows comparison by index.
  map.actions.push_back({"All", {Binding{Source::key(0), all}}});
  const InputMap back = read_ok(written(map));
  ASSERT_EQ(back.actions.size(), 1u);
  ASSERT_EQ(back.actions[0].bindings.size(), 1u);
  const auto& got = back.actions[0].bindings[0].modifiers;
  ASSERT_EQ(got.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(got[i], all[i]) << i;
    // `Source` equality ignores the slot of an `Any` id, so kind and slot are compared on their
    // own to catch a slot that changed on the way.
    EXPECT_EQ(got[i].id.kind, all[i].id.kind) << i;
    EXPECT_EQ(got[i].id.slot, all[i].id.slot) << i;
  }
}

TEST(InputMapDocument, SourceFormsReadAsTheirCodes) {
  struct Case {
    std::string_view text;
    Source source;
  } cases[] = {
      {"Key(Space,)", Source::key(48)},
      {"Key(NumpadDecimal)", Source::key(97)},
      {"Mouse(Forward)", Source::mouse(MouseButton::Forward)},
      {"MouseAxis(ScrollY)", Source::mouse_axis(MouseAxis::ScrollY)},
      {"Pad(id: Any, ctrl: Button(DPadRight))", Source::pad_button(PadId::any(), PadButton::DPadRight)},
      {"Pad(ctrl: Button(South), id: Any)", Source::pad_button(PadId::any(), PadButton::South)},
      {"Pad(id: Any, ctrl: Button(South), note: 5)", Source::pad_button(PadId::any(), PadButton::South)},
      {"Pad(id: Slot(255), ctrl: Axis(LeftZ))", Source::pad_axis(PadId::of_slot(255), PadAxis::LeftZ)},
      {"Pad(id: Slot(0x1_0), ctrl: Axis(RightZ),)", Source::pad_axis(PadId::of_slot(16), PadAxis::RightZ)},
  };
  // Each text is placed in the smallest document that holds a binding. The cases cover trailing
  // commas, fields in either order, an unknown field, and a hexadecimal slot with an underscore:
  // 0x1_0 reads as 16.
  for (const auto& c : cases) {
    const InputMap m = read_ok("(actions: [(name: \"a\", bindings: [(source: " + std::string(c.text) + ")])])");
    ASSERT_EQ(m.actions.size(), 1u) << c.text;
    EXPECT_EQ(m.actions[0].bindings.at(0).source, c.source) << c.text;
    EXPECT_EQ(m.actions[0].bindings.at(0).source.id.slot, c.source.id.slot) << c.text;
  }
}

TEST(InputMapDocument, TheExampleMapIsWrittenAsPrinted) {
  InputMap map;
  map.players = 2;
  // The second binding's threshold of 0.5 and the motion's final 0 equal their defaults and so do
  // not appear in the expected text, while player 1 is written as `Some(1)`.
  map.actions.push_back(
      {"Jump", {Binding{Source::key(48)}, Binding{Source::pad_button(PadId::any(), PadButton::South), {}, 0.5f, 1}}});
  map.axes2.push_back({"Move", Socd::Neutral, {axis2::Stick{}}});
  map.motions.push_back({"qcf", {2, 3, 6}, 12, 0});
  const std::string expected = crlf(R"(InputMap(
    actions: [
        Action(
            name: "Jump",
            bindings: [
                Binding(
                    source: Key(Space),
                ),
                Binding(
                    source: Pad(
                        id: Any,
                        ctrl: Button(South),
                    ),
                    player: Some(1),
                ),
            ],
        ),
    ],
    axes2: [
        Axis2(
            name: "Move",
            socd: Neutral,
            bindings: [
                Stick(
                    id: Any,
                    x: LeftStickX,
                    y: LeftStickY,
                    deadzone: 0.15,
                    curve: Linear,
                ),
            ],
        ),
    ],
    motions: [
        Motion(
            name: "qcf",
            dirs: [
                2,
                3,
                6,
            ],
            window: 12,
        ),
    ],
    players: 2,
))");
  // The comparison is byte for byte, so indentation, trailing commas and CR LF all belong to the
  // format. Reading the same text must then give back an equal map.
  EXPECT_EQ(written(map), expected);
  EXPECT_EQ(read_ok(expected), map);
}

TEST(InputMapDocument, EmptyMapsAndDefaults) {
  // `players` is written even at its default of 1, whereas empty lists are dropped.
  EXPECT_EQ(written(InputMap{}), "InputMap(\r\n    players: 1,\r\n)");
  // The struct name is optional, and both comment styles and an extension line are accepted around
  // an empty body.
  for (std::string_view text : {"InputMap()", "()", "#![enable(implicit_some)] // nothing\n( /* at all */ )"})
    EXPECT_EQ(read_ok(text), InputMap{}) << text;

  // Floats are left out within the 32-bit epsilon of their default.
  const float above_half = std::nextafter(0.5f, 1.0f);
  const float below_one = std::nextafter(1.0f, 0.0f);
  // The neighbours of 1.0 are not equally far away: the one below differs by about 0.00000006 and
  // is left out, the one above by exactly the 32-bit epsilon, about 0.00000012, and is written.
  // The comparison with the default is therefore strict.
  const float above_one = std::nextafter(1.0f, 2.0f);
  InputMap map;
  map.actions.push_back({"A", {Binding{Source::key(0), {}, above_half}}});
  map.axes2.push_back({"B", Socd::LastWins, {axis2::Mouse{}, axis2::Mouse{below_one, false, false, {}},
                                             axis2::Mouse{above_one}}});
  const std::string text = written(map);
  EXPECT_EQ(text.find("threshold"), std::string::npos);
  EXPECT_NE(text.find("Mouse(),"), std::string::npos);
  EXPECT_NE(text.find(crlf("Mouse(\n                    rate: false,\n                ),")), std::string::npos);
  EXPECT_NE(text.find("sensitivity: 1.0000001,"), std::string::npos);
  const InputMap back = read_ok(text);
  // Leaving out a near-default value rounds it: `above_half` went in, and exactly 0.5 comes back.
  EXPECT_EQ(back.actions[0].bindings[0].threshold, 0.5f);
  const auto& mice = back.axes2[0].bindings;
  EXPECT_EQ(std::get<axis2::Mouse>(mice[1]).sensitivity, 1.0f);
  EXPECT_FALSE(std::get<axis2::Mouse>(mice[1]).rate);
  // Comparing bits proves that the printed 1.0000001 has enough digits to restore the very same
  // float.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(std::get<axis2::Mouse>(mice[2]).sensitivity),
            std::bit_cast<std::uint32_t>(above_one));

  // players 0, a long window and an empty `dirs` list are kept as they are.
  InputMap odd;
  odd.players = 0;
  // A window of 500 does not fit in eight bits, so this also guards the width of the field through
  // writing and reading.
  odd.motions.push_back({"m", {}, 500, 3});
  const std::string odd_text = written(odd);
  EXPECT_NE(odd_text.find("dirs: [],"), std::string::npos);
  EXPECT_EQ(read_ok(odd_text), odd);
}

TEST(InputMapDocument, RefusalsCarryTheirPosition) {
  // The text put in front is 35 characters long, so `inner` starts at column 36. For `source:
  // Key(keya)` the name `keya` is 12 characters further on, which gives the expected 1:48.
  // Changing this wrapper shifts the columns of every case that uses it.
  const auto binding = [](std::string_view inner) {
    return "(actions: [(name: \"a\", bindings: [(" + std::string(inner) + ")])])";
  };
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {binding("source: Key(keya)"),
       "1:48: Unexpected variant named `keya` in enum `Key`, expected one of `KeyA`"},
      {binding("source: key(KeyA)"),
       "1:44: Unexpected variant named `key` in enum `Source`, expected one of `Key`, `Mouse`, `MouseAxis`, `Pad` instead"},
      {binding("source: Pad(id: Slot(256), ctrl: Button(South))"), "1:57: Integer is out of bounds"},
      {binding("source: Pad(id: Any)"), "1:55: Unexpected missing field `ctrl` in `Pad`"},
      {binding("source: Pad(id: Any, id: Any, ctrl: Button(South))"),
       "1:57: Unexpected duplicate field `id` in `Pad`"},
      {"(players: 256)", "1:11: Integer is out of bounds"},
      {binding("source: Key(KeyA), player: 1"), "1:63: Expected option"},
      {"(axes1: [Axis2(name: \"x\")])", "1:10: Expected struct `Axis1` but found `Axis2`"},
      {"(axes2: [(name: \"m\", bindings: [Stick(id: Any, y: LeftStickY)])])",
       "1:61: Unexpected missing field `x` in `Stick`"},
      {"(motions: [Motion(name: \"q\", dirs: [2])])", "1:39: Unexpected missing field `window` in `Motion`"},
      {"(actions: [(name: \"a\", name: \"b\")])", "1:24: Unexpected duplicate field `name` in `Action`"},
      {"(actions: [(bindings: [])])", "1:25: Unexpected missing field `name` in `Action`"},
      {"(axes1: [(name: \"x\", socd: Both)])", "1:28: Unexpected variant named `Both` in enum `Socd`"},
      {"() trailing", "1:4: Non-whitespace trailing characters"},
  };
  // Only the start of a message is compared, so a case may stop early, as the `keya` one does
  // after the first variant. A missing field is reported at the closing parenthesis of its record,
  // a duplicate one at its second name.
  for (const auto& c : cases) {
    auto map = input_map_read_ron(c.text);
    ASSERT_FALSE(map.has_value()) << c.text;
    EXPECT_EQ(map.error().message.substr(0, c.error.size()), c.error) << c.text << "\n" << map.error().message;
  }
  // The same bare player is read once the document enables it.
  const InputMap m = read_ok("#![enable(implicit_some)]\n" + binding("source: Key(KeyA), player: 1"));
  EXPECT_EQ(m.actions[0].bindings[0].player, std::optional<std::uint8_t>(1));
  // A record without its name is read where another name is refused.
  EXPECT_EQ(read_ok("(axes1: [(name: \"x\")])").axes1.at(0).name, "x");
}

TEST(InputMapDocument, UnknownFieldsAreSkippedAndLongMapsKeptWhole) {
  const InputMap m = read_ok(
      "InputMap(extra: {\"k\": [1, (2, 3)]}, actions: [Action(name: \"a\", colour: Some(Red(1)))], players: 3,"
      " motion_axis: Some(\"Walk\"))");
  EXPECT_EQ(m.players, 3);
  EXPECT_EQ(m.motion_axis, std::optional<std::string>("Walk"));
  ASSERT_EQ(m.actions.size(), 1u);
  // Skipped fields are not remembered, so reading a document and writing it again drops them.
  EXPECT_EQ(written(m).find("extra"), std::string::npos);

  // 70 is more than the 64 actions a frame's bit masks can hold; the document keeps them all and
  // leaves that limit to evaluation. The remainder by 98 keeps key indices within the table.
  InputMap many;
  for (int i = 0; i < 70; ++i)
    many.actions.push_back({"action" + std::to_string(i), {Binding{Source::key(static_cast<std::uint8_t>(i % 98))}}});
  const InputMap back = read_ok(written(many));
  ASSERT_EQ(back.actions.size(), 70u);
  EXPECT_EQ(back, many);
}
