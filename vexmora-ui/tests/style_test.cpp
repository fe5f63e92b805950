// Style sheets and token files: the untagged value forms, the look records'
// defaults and required fields, transitions and their curves, the token
// file's strict colours, merging, and the token lookups.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vexmora_ui/style.hpp"

namespace style_test {

namespace vu = vexmora_ui;

// A one-style sheet whose base block is `block`.
std::string sheet_with(const std::string& block) { return "{\"s\": (base: (" + block + "))}"; }

vu::StyleBlock base_of(const std::string& block) {
  auto sheet = vu::read_ui_style(sheet_with(block));
  EXPECT_TRUE(sheet.has_value()) << (sheet ? "" : sheet.error().message);
  // `at` gives a reference into the sheet, which ends with this function, so the block is copied
  // out.
  return sheet ? sheet->at("s").base : vu::StyleBlock{};
}

// A sheet that reads gives the marker "(read)". Nothing is looked up here, so a bad value has to
// be reported by read_ui_style itself and not when its style is first used.
std::string error_of(const std::string& sheet) {
  auto read = vu::read_ui_style(sheet);
  return read ? std::string("(read)") : read.error().message;
}

// The form of a value decides its kind: text in quotes is a token name, one number is a plain
// value or four equal sides, and four numbers in round or square brackets are a colour. Optional
// fields take a bare value or Some(...), and None leaves them unset.
TEST(StyleValues, UntaggedFormsReadOrFailWithTheirType) {
  const vu::StyleBlock b = base_of(
      "fill: \"accent\", tint: (1, 0, 0, 1), text_color: [1, 0, 0, 1], text_size: 12, pad: \"small\", "
      "border: 2, radius: (1, 2, 3, 4), border_color: Some((0, 0, 0, 1)), gap: None");
  EXPECT_EQ(b.fill->token, "accent");
  EXPECT_EQ(b.tint->rgba, (vu::Color{1, 0, 0, 1}));
  EXPECT_EQ(b.text_color, b.tint);
  EXPECT_EQ(b.text_size->value, 12.0f);
  EXPECT_EQ(b.pad->token, "small");
  EXPECT_EQ(b.border->values, (std::array<float, 4>{2, 2, 2, 2}));
  EXPECT_EQ(b.radius->radii, (std::array<float, 4>{1, 2, 3, 4}));
  EXPECT_FALSE(b.radius->token);
  EXPECT_TRUE(b.border_color);
  EXPECT_FALSE(b.gap);
  EXPECT_EQ(base_of("radius: 8").radius->radii, (std::array<float, 4>{8, 8, 8, 8}));
  EXPECT_EQ(base_of("radius: \"round\"").radius->token, "round");

  const struct {
    const char* block;
    const char* message;
  } bad[] = {
      {"fill: (1, 0, 0)", ": Expected a colour (four numbers: red, green, blue, alpha) or a colour token's name in quotes"},
      {"fill: red", ": Expected a colour (four numbers: red, green, blue, alpha) or a colour token's name in quotes"},
      {"fill: 5", ": Expected a colour (four numbers: red, green, blue, alpha) or a colour token's name in quotes"},
      {"text_size: true", ": Expected a number or a number token's name in quotes"},
      {"border: \"thin\"", "data did not match any variant of untagged enum OneOrFour"},
      {"radius: [1, 2]", ": Expected a corner radius (one number or four) or a radius token's name in quotes"},
  };
  for (const auto& c : bad) {
    const std::string message = error_of(sheet_with(c.block));
    EXPECT_NE(message.find(c.message), std::string::npos) << c.block << ": " << message;
    // Every failure says where.
    EXPECT_NE(message.find("1:"), std::string::npos) << message;
  }
}

TEST(StyleValues, LookRecordsTakeTheirDefaultsAndRequireTheirColour) {
  // An unknown field such as colour_typo is skipped together with its nested value. A record may
  // carry its type name, as in StyleGlow(...), or leave it out.
  const vu::StyleBlock b = base_of(
      "shadow: (color: \"ink\"), glow: StyleGlow(color: (1, 1, 1, 1)), text_stroke: (color: (0, 0, 0, 1)), "
      "text_shadow: (color: (0, 0, 0, 1)), gradient: (), grain: (amount: 0.1, scale: 2), case: Upper, "
      "blend: Additive, scale: (1.5, 2), line_height: 3, colour_typo: whatever(1, [2])");
  EXPECT_EQ(b.shadow->color.token, "ink");
  EXPECT_EQ(b.shadow->offset, (vu::Pair{0, 0}));
  EXPECT_EQ(b.shadow->blur, 0.0f);
  EXPECT_EQ(b.shadow->spread, 0.0f);
  EXPECT_FALSE(b.shadow->inset);
  EXPECT_EQ(b.glow->radius, 0.0f);
  EXPECT_EQ(b.text_stroke->width, 1.0f);
  EXPECT_EQ(b.text_shadow->offset, (vu::Pair{0, 0}));
  EXPECT_EQ(*b.gradient, vu::StyleGradient{});
  EXPECT_EQ(b.gradient->mid, 0.5f);
  EXPECT_EQ(b.gradient->radius, 1.0f);
  EXPECT_EQ(b.text_case, vu::Case::Upper);
  EXPECT_EQ(b.blend, vexmora_scene::Blend::Additive);
  EXPECT_EQ(b.scale, (vu::Pair{1.5f, 2.0f}));
  EXPECT_EQ(b.line_height, 3.0f);

  // A misspelt field is skipped like any unknown one, so the failure for `colour` names the
  // required `color` that is then missing. Writing a field twice is an error, both in the block
  // and inside a record.
  const struct {
    const char* block;
    const char* names;
  } bad[] = {
      {"shadow: (offset: (1, 1))", "color"},
      {"text_stroke: (colour: (0, 0, 0, 1))", "color"},
      {"grain: (amount: 0.1)", "scale"},
      {"case: upper", "Case"},
      {"blend: Glow", "Blend"},
      {"scale: 2", ""},
      {"scale: (2)", ""},
      {"fill: (1, 1, 1, 1), fill: (1, 1, 1, 1)", "fill"},
      {"shadow: (color: \"a\", blur: 1, blur: 2)", "blur"},
  };
  for (const auto& c : bad) {
    const std::string message = error_of(sheet_with(c.block));
    EXPECT_NE(message, "(read)") << c.block;
    EXPECT_NE(message.find(c.names), std::string::npos) << c.block << ": " << message;
  }
}

TEST(StyleSheets, StylesTransitionsAndTheirFailures) {
  auto sheet = vu::read_ui_style(
      "// comment\n{\n  \"plain\": (),\n  \"b\": Style(base: (), hover: (fill: \"x\"), pressed: None,\n"
      "    transition: Transition(duration: 0.2, ease: Linear)),\n  \"plain\": (disabled: ()),\n}\n");
  ASSERT_TRUE(sheet.has_value()) << sheet.error().message;
  // Three entries but two names: a repeated style name is accepted, unlike a repeated field.
  ASSERT_EQ(sheet->size(), 2u);
  // The later entry of a name is the style.
  EXPECT_TRUE(sheet->at("plain").disabled);
  EXPECT_EQ(sheet->at("plain").transition.duration, 0.09f);
  EXPECT_EQ(sheet->at("plain").transition.ease, vu::Ease::OutCubic);
  EXPECT_TRUE(sheet->at("b").hover);
  EXPECT_FALSE(sheet->at("b").pressed);
  EXPECT_EQ(sheet->at("b").transition, (vu::Transition{0.2f, vu::Ease::Linear}));

  // The default of 0.09 s and OutCubic applies only when the transition is left out as a whole;
  // one that is written must give both duration and ease.
  EXPECT_NE(error_of("{\"a\": (transition: (duration: 0.2))}").find("ease"), std::string::npos);
  EXPECT_NE(error_of("{\"a\": (transition: (ease: Linear))}").find("duration"), std::string::npos);
  EXPECT_NE(error_of("{\"a\": (transition: (duration: 1, ease: Bounce))}").find("Ease"), std::string::npos);
  // The base block may be left out, but it takes no None, unlike `pressed` above.
  EXPECT_NE(error_of("{\"a\": (base: None)}"), "(read)");
  // The text must be one map and nothing else: words after it fail, and so does a record in its
  // place.
  EXPECT_NE(error_of("{\"a\": ()} x"), "(read)");
  EXPECT_NE(error_of("(a: ())"), "(read)");
  EXPECT_EQ(error_of("{\"a\": (), \"b\": (hover: (fill: [1, 0, 0, 1]))}"), "(read)");
}

TEST(StyleSheets, ABigSheetIsHeldInAFewTimesItsSize) {
  // 20,000 small styles in about a megabyte, the shape of a generated sheet,
  // with an extension switched on that the styles read under when looked up.
  std::string text = "#![enable(unwrap_newtypes)]\n{\n";
  // Each style's number shows in its values: 12345 gives a red of 0.5 from 12345 % 10, a pad of
  // 12345, and a hover block because it divides by 3. The checks below can so tell a style from
  // its neighbours.
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    text += "  \"s" + n + "\": (base: (fill: (0." + std::to_string(i % 10) + ", 0.5, 1, 1), pad: " + n + "),";
    text += i % 3 == 0 ? " hover: (opacity: 0.5)),\n" : "),\n";
  }
  text += "}\n";
  // On a small text, fixed costs would weigh too much for the limit of four times its size to mean
  // anything.
  ASSERT_GT(text.size(), 900u * 1024u);
  auto sheet = vu::read_ui_style(text);
  ASSERT_TRUE(sheet.has_value()) << sheet.error().message;
  ASSERT_EQ(sheet->size(), 20000u);
  EXPECT_LE(sheet->bytes_held(), 4 * text.size());

  // The reference has to outlast further lookups: its address is compared again after s12346 has
  // been read.
  const vu::Style& s = sheet->at("s12345");
  ASSERT_TRUE(s.base.fill.has_value());
  EXPECT_EQ(s.base.fill->rgba, (vu::Color{0.5f, 0.5f, 1, 1}));
  EXPECT_EQ(s.base.pad->value, 12345.0f);
  EXPECT_TRUE(s.hover.has_value());
  EXPECT_FALSE(sheet->at("s12346").hover.has_value());
  EXPECT_EQ(sheet->find("s20000"), nullptr);
  EXPECT_EQ(&sheet->at("s12345"), &s);  // read once, then kept
  EXPECT_EQ(sheet->names().front(), "s0");

  // A copy and a merge read the same styles.
  vu::StyleSheet copy = *sheet;
  EXPECT_EQ(copy.at("s7").base.pad->value, 7.0f);
  vu::StyleSheet set = vu::read_ui_style("{\"s7\": (), \"a\": ()}").value();
  // Only s7 is in both sheets, so it is the one name returned, and 2 + 20000 - 1 gives 20001
  // styles. The pad of 7 shows that the merged-in style replaced the empty one.
  EXPECT_EQ(vu::merge_style_sheet(set, std::move(copy)), (std::vector<std::string>{"s7"}));
  EXPECT_EQ(set.size(), 20001u);
  EXPECT_EQ(set.at("s7").base.pad->value, 7.0f);
  EXPECT_TRUE(set.contains("a"));
  EXPECT_LE(set.bytes_held(), 4 * text.size());
}

TEST(StyleEase, CurvesAtTheirKnownPoints) {
  using vu::Ease;
  // An out curve is its in curve mirrored: InCubic gives 0.5^3 = 0.125 and OutCubic 1 - 0.125 =
  // 0.875.
  EXPECT_FLOAT_EQ(vu::ease_value(Ease::OutCubic, 0.5f), 0.875f);
  EXPECT_FLOAT_EQ(vu::ease_value(Ease::InOutCubic, 0.5f), 0.5f);
  // Past the middle the curve is 1 - (2 - 2 * 0.75)^3 / 2 = 1 - 0.0625 = 0.9375.
  EXPECT_FLOAT_EQ(vu::ease_value(Ease::InOutCubic, 0.75f), 0.9375f);
  EXPECT_FLOAT_EQ(vu::ease_value(Ease::OutQuad, 0.5f), 0.75f);
  EXPECT_FLOAT_EQ(vu::ease_value(Ease::InQuad, 0.5f), 0.25f);
  EXPECT_FLOAT_EQ(vu::ease_value(Ease::InCubic, 0.5f), 0.125f);
  EXPECT_NEAR(vu::ease_value(Ease::OutBack, 0.5f), 1.0877f, 1e-4);
  EXPECT_NEAR(vu::ease_value(Ease::OutElastic, 0.5f), 1.0156f, 1e-4);
  EXPECT_EQ(vu::ease_value(Ease::OutElastic, 0.0f), 0.0f);
  // The usual elastic formula still stands about 0.0005 above 1 here, so an exact 1 needs the end
  // point handled by itself; otherwise a finished transition would rest just off its target.
  EXPECT_EQ(vu::ease_value(Ease::OutElastic, 1.0f), 1.0f);
  float peak = 0.0f;
  // OutBack runs past 1 before it settles. Steps of 0.01 find the peak closely enough for the
  // tolerance of 0.005.
  for (int i = 0; i <= 100; ++i) peak = std::max(peak, vu::ease_value(Ease::OutBack, i / 100.0f));
  EXPECT_NEAR(peak, 1.1f, 0.005f);
}

TEST(StyleTokens, TokenFilesReadStrictColoursAndMerge) {
  auto tokens = vu::read_ui_tokens(
      "Tokens(colors: {\"accent\": (0.8, 0.2, 0.2, 1)}, radii: {\"round\": 16}, fonts: {\"Body\": \"\"},"
      " extra: [1, 2])");
  ASSERT_TRUE(tokens.has_value()) << tokens.error().message;
  EXPECT_EQ(tokens->colors.at("accent"), (vu::Color{0.8f, 0.2f, 0.2f, 1.0f}));
  EXPECT_EQ(tokens->radii.at("round"), 16.0f);
  EXPECT_EQ(vu::read_ui_tokens("()").value(), vu::Tokens{});
  // Square brackets are accepted for a colour in a style sheet but refused in a token file.
  EXPECT_FALSE(vu::read_ui_tokens("(colors: {\"a\": [1, 0, 0, 1]})").has_value());
  EXPECT_FALSE(vu::read_ui_tokens("(colors: {}, colors: {})").has_value());

  vu::Tokens later = vu::read_ui_tokens("(colors: {\"accent\": (0, 0, 1, 1), \"ink\": (0, 0, 0, 1)})").value();
  // The later file wins name by name: accent turns blue, ink is added, and the round radius stays
  // because the later file has no radii.
  vu::merge_tokens(*tokens, later);
  EXPECT_EQ(tokens->colors.at("accent"), (vu::Color{0, 0, 1, 1}));
  EXPECT_EQ(tokens->colors.size(), 2u);
  EXPECT_EQ(tokens->radii.size(), 1u);

  vu::StyleSheet set = vu::read_ui_style("{\"Button\": (), \"Card\": ()}").value();
  // A style is replaced whole and its name returned; Card is kept and Z added, which makes three.
  EXPECT_EQ(vu::merge_style_sheet(set, vu::read_ui_style("{\"Button\": (disabled: ()), \"Z\": ()}").value()),
            (std::vector<std::string>{"Button"}));
  EXPECT_TRUE(set.at("Button").disabled);
  EXPECT_EQ(set.size(), 3u);
}

TEST(StyleTokens, LookupsFallBackWithoutFailing) {
  vu::Tokens t;
  t.colors["accent"] = {0.8f, 0.2f, 0.2f, 1.0f};
  t.radii["round"] = 16.0f;
  t.spacing["small"] = 4.0f;
  t.fonts["Title"] = "fonts/title.ttf";
  t.fonts["Empty"] = "";
  EXPECT_EQ(vu::resolve_color({"accent", {}}, t), t.colors["accent"]);
  // Names are matched with their case, so Accent is not accent. A missing colour token gives a
  // fixed colour rather than an error.
  EXPECT_EQ(vu::resolve_color({"Accent", {}}, t), vu::kMissingTokenColor);
  EXPECT_EQ(vu::resolve_color({std::nullopt, {0.1f, 0.2f, 0.3f, 0.4f}}, t), (vu::Color{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(vu::resolve_number({"small", 0}, t.spacing), 4.0f);
  // Each kind of number has its own table: small exists as a spacing but not as a text size, so it
  // resolves to 0 here.
  EXPECT_EQ(vu::resolve_number({"small", 0}, t.text), 0.0f);
  EXPECT_EQ(vu::resolve_corners({"round", {}}, t), (std::array<float, 4>{16, 16, 16, 16}));
  EXPECT_EQ(vu::resolve_corners({"square", {}}, t), (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(vu::resolve_font("Title", t), "fonts/title.ttf");
  EXPECT_EQ(vu::resolve_font("Empty", t), "");
  EXPECT_EQ(vu::resolve_font("Body", t), "");
  // A path that is no key in the font table passes through unchanged, while a bare unknown name
  // like Body does not.
  EXPECT_EQ(vu::resolve_font("fonts/a.ttf", t), "fonts/a.ttf");
}

}  // namespace style_test
