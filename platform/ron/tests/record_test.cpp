// Declared records: the generic writer's layout, write-then-read round trips,
// and the key tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "vx_ron/key_table.hpp"
#include "vx_ron/ron.hpp"

namespace rt {
namespace ron = vx_ron;

enum class Shade { Classic, Physical };
// The two names stand in the order of the enumerators, so Physical, value 1, takes the second. The
// expected text below holds the bare name, without ShadingDoc.
constexpr auto ron_enum(ron::Tag<Shade>) { return ron::enumeration("ShadingDoc", "Classic", "Physical"); }

struct Retro {
  float jitter = 0.0f;
  bool exempt = false;
  bool operator==(const Retro&) const = default;
};
// Both fields carry omit_default, so a record with just exempt set is written with that one line,
// and a wholly default one has no field to write.
constexpr auto ron_record(ron::Tag<Retro>) {
  return ron::record<Retro>("RetroDoc", ron::field<&Retro::jitter>("jitter", ron::omit_default),
                            ron::field<&Retro::exempt>("exempt", ron::omit_default));
}

struct Uv {
  std::array<float, 2> count{};
  float rotation = 0;
  bool operator==(const Uv&) const = default;
};
constexpr auto ron_record(ron::Tag<Uv>) {
  return ron::record<Uv>("Uv", ron::field<&Uv::count>("count", ron::required),
                         ron::field<&Uv::rotation>("rotation", ron::required));
}
struct Flat {
  bool operator==(const Flat&) const = default;
};
// Deriving from std::variant makes a distinct type with its own Tag overload, while the inherited
// constructors let a test build it from an alternative or by index. Comparison comes from the
// base, which is what the defaulted operators of Mat and Tree rely on.
struct Tiling : std::variant<Uv, Flat, float, Retro> {
  using variant::variant;
};
constexpr auto ron_variant(ron::Tag<Tiling>) {
  // The entries follow the order of the variant's alternatives: Uv is 0, Flat 1, float 2 and Retro
  // 3. The float has no name of its own and is known as Scale purely by its place, so both lists
  // must be reordered together.
  return ron::variant("TilingDoc", ron::fields("Uv"), ron::unit("Flat"), ron::newtype("Scale"), ron::newtype("Retro"));
}

// Tells whether ior differs enough from its default to be written. The comparison is negated
// instead of turned into >=, so a NaN, for which every ordered comparison is false, gives true and
// is not taken for the default.
bool not_near_1_5(const float& v) { return !(std::fabs(v - 1.5f) < 1.1920929e-7f); }

struct Mat {
  std::array<float, 3> color{1, 1, 1};
  // Absent and empty are different values here: the default is no string at all, so an empty
  // string is not the default.
  std::optional<std::string> texture;
  float shininess = 16.0f;
  bool fog = true;
  std::uint32_t cell = 0;
  float ior = 1.5f;
  Shade shading = Shade::Classic;
  Retro retro;
  std::map<std::string, std::array<float, 4>> params;
  std::optional<Tiling> tiling;
  std::vector<std::string> layers;
  std::vector<std::pair<std::string, std::string>> no_collide;
  // Declared read_only below, so another value is lost when the record is written and read back.
  // Tests that compare a whole Mat after a round trip leave it at 0.7.
  float bloom = 0.7f;
  bool operator==(const Mat&) const = default;
};
constexpr auto ron_record(ron::Tag<Mat>) {
  using R = Mat;
  // Three fields, color, shininess and layers, have no condition and appear even at their
  // defaults. The params member goes by the key shader_params, so renaming the member leaves the
  // written text as it is, while changing the key does not.
  return ron::record<R>("MaterialDoc", ron::field<&R::color>("color"), ron::field<&R::texture>("texture", ron::omit_default),
                        ron::field<&R::shininess>("shininess"), ron::field<&R::fog>("fog", ron::omit_default),
                        ron::field<&R::cell>("cell", ron::omit_default), ron::field_if<&R::ior, not_near_1_5>("ior"),
                        ron::field<&R::shading>("shading", ron::omit_default),
                        ron::field<&R::retro>("retro", ron::omit_default),
                        ron::field<&R::params>("shader_params", ron::omit_default),
                        ron::field<&R::tiling>("tiling", ron::omit_default), ron::field<&R::layers>("layers"),
                        ron::field<&R::no_collide>("no_collide", ron::omit_default),
                        ron::field<&R::bloom>("bloom", ron::read_only));
}

struct Tree {
  std::string name;
  // std::vector accepts an element type that is still incomplete at this point, which is what lets
  // a node hold nodes of its own type.
  std::vector<Tree> children;
  std::optional<Tiling> tiling;
  std::map<std::string, Retro> retros;
  std::tuple<std::int32_t, std::uint64_t, double> numbers{};
  bool operator==(const Tree&) const = default;
};
constexpr auto ron_record(ron::Tag<Tree>) {
  return ron::record<Tree>("Tree", ron::field<&Tree::name>("name"), ron::field<&Tree::children>("children"),
                           ron::field<&Tree::tiling>("tiling"), ron::field<&Tree::retros>("retros"),
                           ron::field<&Tree::numbers>("numbers"));
}

// Records whose fields take their keys from a key table by position.
inline constexpr auto kCloudKeys = std::array<std::string_view, 2>{"game", "key"};
// The first key is a prefix of the second, so a lookup that stopped at the shorter match would
// give offset_x to offset.
inline constexpr auto kScrollKeys = std::array<std::string_view, 4>{"offset", "offset_x", "speed", "drag"};

struct Cloud {
  std::string game;
  std::string key;
  bool operator==(const Cloud&) const = default;
};
constexpr auto ron_record(ron::Tag<Cloud>) {
  // The fields name no keys; the first takes kCloudKeys[0] and the second kCloudKeys[1]. The field
  // list and the table must therefore keep the same order and length.
  return ron::record<Cloud>("CloudProjectSettings", kCloudKeys, ron::field<&Cloud::game>(),
                            ron::field<&Cloud::key>());
}
// There is no equality operator, so the test that round-trips this record compares written texts.
struct Scroll {
  float offset = 0;
  float offset_x = 0;
  float speed = 0;
  bool drag = false;
};
constexpr auto ron_record(ron::Tag<Scroll>) {
  using R = Scroll;
  return ron::record<R>("ScrollSpec", kScrollKeys, ron::field<&R::offset>(), ron::field<&R::offset_x>(),
                        ron::field<&R::speed>(), ron::field<&R::drag>());
}
}  // namespace rt

namespace {
namespace ron = vx_ron;

// The whole text is compared, which fixes the field order, the four-space indent, the CRLF line
// ends and the comma after the last field. The fields cell and ior keep their defaults and are
// absent, while the empty layers list is still written as [].
TEST(RonWriter, SmallRecordMatchesTheExpectedTextByteForByte) {
  rt::Mat m;
  m.color = {1.0f, 0.5f, 0.0f};
  m.texture = "tex/a \"b\".png";
  m.fog = false;
  m.shading = rt::Shade::Physical;
  m.retro.exempt = true;
  // Given as b then a, but std::map iterates in key order, so the expected text has a first.
  m.params = {{"b", {1, 2, 3, 4}}, {"a", {0, 0, 0, -0.25f}}};
  m.tiling = rt::Tiling(rt::Uv{{2, 2}, 90});
  m.no_collide = {{"Player", "Ghost"}};
  m.bloom = 3;  // read-only: never written
  const std::string expected =
      "(\r\n"
      "    color: (1.0, 0.5, 0.0),\r\n"
      "    texture: Some(\"tex/a \\\"b\\\".png\"),\r\n"
      "    shininess: 16.0,\r\n"
      "    fog: false,\r\n"
      "    shading: Physical,\r\n"
      "    retro: (\r\n"
      "        exempt: true,\r\n"
      "    ),\r\n"
      "    shader_params: {\r\n"
      "        \"a\": (0.0, 0.0, 0.0, -0.25),\r\n"
      "        \"b\": (1.0, 2.0, 3.0, 4.0),\r\n"
      "    },\r\n"
      "    tiling: Some(Uv(\r\n"
      "        count: (2.0, 2.0),\r\n"
      "        rotation: 90.0,\r\n"
      "    )),\r\n"
      "    layers: [],\r\n"
      "    no_collide: [\r\n"
      "        (\"Player\", \"Ghost\"),\r\n"
      "    ],\r\n"
      ")";
  EXPECT_EQ(ron::to_string(m), expected);

  // Defaults left out; a near-default ior within one epsilon is left out too.
  rt::Mat d;
  d.ior = 1.50000001f;
  EXPECT_EQ(ron::to_string(d), "(\r\n    color: (1.0, 1.0, 1.0),\r\n    shininess: 16.0,\r\n    layers: [],\r\n)");
  // This is the next float above 1.5, exactly one epsilon away. The test in not_near_1_5 is a
  // strict less-than, so the field is written, while 1.50000001 above rounds to 1.5 itself and is
  // left out.
  d.ior = 1.5000001f;
  EXPECT_NE(ron::to_string(d).find("ior: 1.5000001,"), std::string::npos);
}

TEST(RonWriter, SettingsChangeNamesOptionsAndLayout) {
  rt::Mat m;
  m.texture = "t";
  m.retro.jitter = 1;
  ron::WriterConfig named;
  named.struct_names = true;
  named.new_line = "\n";
  EXPECT_EQ(ron::to_string(m.retro, named), "RetroDoc(\n    jitter: 1.0,\n)");
  ron::WriterConfig implicit;
  implicit.implicit_some = true;
  std::string text = ron::to_string(m, implicit);
  // With a start position of 0, rfind can match nowhere but at the beginning, so this checks that
  // the text starts with the enabling line.
  EXPECT_EQ(text.rfind("#![enable(implicit_some)]\r\n(\r\n", 0), 0u);
  EXPECT_NE(text.find("texture: \"t\","), std::string::npos);
  ron::WriterConfig compact;
  compact.pretty = false;
  EXPECT_EQ(ron::to_string(m, compact),
            "(color:(1.0,1.0,1.0),texture:Some(\"t\"),shininess:16.0,retro:(jitter:1.0),layers:[])");
  // The same reader call takes all three styles with no options. The bare "t" of the implicit text
  // has to come back as a filled optional, which the enabling line at its head announces.
  for (const auto& t : {text, ron::to_string(m, compact), ron::to_string(m, named)}) {
    auto back = ron::from_str<rt::Mat>(t);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, m);
  }
}

TEST(RonWriter, FloatsInShortestPositionalForm) {
  // Each text has just enough digits to name its float and uses no exponent. For example, 1e20f
  // really holds 100000002004087734272, yet 1 followed by zeros already identifies it. Whole
  // numbers keep a .0, and negative zero keeps its sign.
  const std::vector<std::pair<float, std::string>> f32 = {
      {1.0f, "1.0"},          {0.5f, "0.5"},
      {16.0f, "16.0"},        {0.1f, "0.1"},
      {-0.0f, "-0.0"},        {1e20f, "100000000000000000000.0"},
      {1e-7f, "0.0000001"},   {0.50000006f, "0.50000006"},
      {1.5000001f, "1.5000001"}, {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"}, {std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  for (const auto& [v, text] : f32) {
    ron::Writer w;
    w.write_f32(v);
    EXPECT_EQ(w.output(), text);
  }
  ron::Writer w;
  // The digits must be those of the double: had the value passed through a float, the shortest
  // text would be 0.10000000149011612.
  w.write_f64(0.1);
  EXPECT_EQ(w.output(), "0.1");
}

TEST(RonWriter, NestingDeeperThanTheLimitFailsTheWrite) {
  rt::Tree t;
  rt::Tree* leaf = &t;
  // Seventy steps, each a record inside a list, nest about 140 levels, which the default limit
  // refuses and the limit of 200 below admits. Each vector receives a single element, so no later
  // growth moves the node that leaf points to.
  for (int i = 0; i < 70; ++i) leaf = &leaf->children.emplace_back();  // a record and a list per level
  EXPECT_FALSE(ron::write_document(t).has_value());
  ron::WriterConfig deep;
  deep.recursion_limit = 200;
  auto text = ron::write_document(t, deep);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, ron::to_string(t, deep));
}

TEST(RonWriter, RecordsInsideTuplesIndentByTheirRecordsOnly) {
  // The pair stays on its line and adds no indent of its own. The jitter line is eight spaces in,
  // four for the outer list and four for the record, and the 7 sits at the same depth. The false
  // exempt is a default and left out.
  std::vector<std::pair<rt::Retro, std::vector<std::uint8_t>>> v = {{{1.0f, false}, {7}}};
  EXPECT_EQ(ron::to_string(v),
            "[\r\n"
            "    ((\r\n"
            "        jitter: 1.0,\r\n"
            "    ), [\r\n"
            "        7,\r\n"
            "    ]),\r\n"
            "]");
}

TEST(RonWriter, TextAndNamesAreEscaped) {
  // The last text is built with an explicit length of 6, because it contains a NUL at which a
  // plain literal would be cut short.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"plain \xc3\xa9", "\"plain \xc3\xa9\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {std::string("\n\r\t\0\x01\x7f", 6), "\"\\n\\r\\t\\0\\u{1}\\u{7f}\""},
  };
  for (const auto& [text, written] : texts) {
    ron::Writer w;
    w.write_string(text);
    EXPECT_EQ(w.output(), written);
    ron::Reader r(w.output());
    std::string back;
    ASSERT_TRUE(r.read_string(back));
    EXPECT_EQ(back, text);
  }
  // Characters that do not print, and combining marks, are written as escapes.
  ron::Writer u;
  // The literal is split before the letter b because a hex escape takes in every hex digit that
  // follows it, and b is one.
  u.write_string("a\xc2\xa0" "b\xe2\x80\x8b\xcc\x81\xc2\x85\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd \xe4\xb8\xad");
  // (A skin-tone modifier is a symbol, not a grapheme-extending mark, in the Unicode tables.)
  EXPECT_EQ(u.output(), "\"a\\u{a0}b\\u{200b}\\u{301}\\u{85}\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd \xe4\xb8\xad\"");
  ron::Reader ur(u.output());
  std::string back;
  ASSERT_TRUE(ur.read_string(back));
  EXPECT_EQ(back, "a\xc2\xa0" "b\xe2\x80\x8b\xcc\x81\xc2\x85\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd \xe4\xb8\xad");

  // The rule follows the Unicode tables, not a list of ranges: marks of any
  // script, unassigned code points; ill-formed bytes stay as they are, since
  // no escape of theirs reads back.
  const std::pair<std::string, std::string> by_category[] = {
      {"a\xd9\x8b" "b", "\"a\\u{64b}b\""},     // U+064B, an Arabic vowel mark
      {"\xe0\xa5\x81", "\"\\u{941}\""},         // U+0941, a Devanagari vowel sign
      {"\xcd\xb8", "\"\\u{378}\""},              // U+0378, unassigned
      {"\xe2\x80\xa9\xe3\x80\x80", "\"\\u{2029}\\u{3000}\""},
      {"\xed\xa0\x80", "\"\xed\xa0\x80\""},    // a surrogate's bytes
  };
  for (const auto& [text, written] : by_category) {
    ron::Writer c;
    c.write_string(text);
    EXPECT_EQ(c.output(), written);
    ron::Reader r(c.output());
    std::string text_back;
    // The surrogate sample is the one text that starts with the byte ED, so the read back is left
    // out for it alone.
    if (text[0] != '\xed') {
      ASSERT_TRUE(r.read_string(text_back)) << written;
      EXPECT_EQ(text_back, text);
    }
  }

  ron::Writer w;
  // A dot is not part of a plain identifier, so the name gets the raw prefix r#, while plain_1
  // needs none.
  w.write_ident("a.b");
  w.output() += ' ';
  w.write_ident("plain_1");
  EXPECT_EQ(w.output(), "r#a.b plain_1");
}

TEST(RonWriter, WrittenRecordsReadBackUnchanged) {
  rt::Tree t;
  t.name = "root \\ \"q\" 'x' \n\t\r\x01\x7f \xc3\xa9 \xf0\x9f\x98\x80";
  // The ends of the integer ranges show that numbers do not pass through a narrower type:
  // 18446744073709551615 has no exact double and would come back changed.
  t.numbers = {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::uint64_t>::max(), -1.25e-300};
  t.retros = {{"z", {0.5f, true}}, {"", {}}};
  t.children.resize(3);
  t.children[0].tiling = rt::Tiling(rt::Flat{});
  // Index 2 selects the float alternative, and 1e-45f is the smallest positive float, a subnormal.
  // The next child holds the largest finite one.
  t.children[1].tiling = rt::Tiling(std::in_place_index<2>, 1e-45f);
  t.children[2].tiling = rt::Tiling(rt::Retro{3.4028235e38f, false});
  t.children[2].children.resize(1);
  t.children[2].children[0].tiling = rt::Tiling(rt::Uv{{-0.0f, 0.1f}, 7});
  for (bool pretty : {true, false}) {
    ron::WriterConfig c;
    c.pretty = pretty;
    std::string text = ron::to_string(t, c);
    auto back = ron::from_str<rt::Tree>(text);
    ASSERT_TRUE(back.has_value()) << back.error().to_string() << "\n" << text;
    EXPECT_EQ(*back, t) << text;
  }

  rt::Mat m;
  m.color = {0.1f, 0.2f, 0.3f};
  m.texture = "";
  m.cell = 4294967295u;
  // One step above the default is enough to be written. If the field were left out, it would read
  // back as 1.5 and the comparison below would fail.
  m.ior = 1.5000001f;
  m.retro = {0.25f, true};
  m.tiling = rt::Tiling(std::in_place_index<2>, 3.0f);
  m.layers = {"Default", "Water"};
  m.params["x"] = {1, 2, 3, 4};
  auto back = ron::from_str<rt::Mat>(ron::to_string(m));
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, m);

  // NaN is written and reads back as NaN (it equals nothing, itself included).
  rt::Mat n;
  n.shininess = std::numeric_limits<float>::quiet_NaN();
  auto nan_back = ron::from_str<rt::Mat>(ron::to_string(n));
  ASSERT_TRUE(nan_back.has_value());
  EXPECT_TRUE(std::isnan(nan_back->shininess));

  rt::Cloud cl{"game", "key"};
  auto cl_back = ron::from_str<rt::Cloud>(ron::to_string(cl));
  ASSERT_TRUE(cl_back.has_value());
  EXPECT_EQ(*cl_back, cl);
}

TEST(RonWriter, RecordFieldsResetToTheirOwnDefaults) {
  // A record-typed value read from "()" takes the record's own defaults, not
  // whatever the enclosing field held before.
  auto m = ron::from_str<rt::Mat>("(retro: ())");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->retro, rt::Retro{});
  // The read_only field that the writer skips is still accepted on reading, and a whole number
  // will do for a float.
  auto bloom = ron::from_str<rt::Mat>("(bloom: 2)");
  ASSERT_TRUE(bloom.has_value());
  EXPECT_EQ(bloom->bloom, 2.0f);
}

TEST(RonRecordKeys, KeysThatBeginAlikeNameTheirOwnFields) {
  // The longer key comes first, and Offset and offset_y are near misses that must be skipped
  // without touching a field. The raw form r#speed names the same field as speed.
  auto s = ron::from_str<rt::Scroll>("(offset_x: 2, offset: 1, Offset: 9, offset_y: 3, r#speed: 4, drag: true)");
  ASSERT_TRUE(s.has_value()) << s.error().to_string();
  EXPECT_EQ(s->offset, 1.0f);
  EXPECT_EQ(s->offset_x, 2.0f);
  EXPECT_EQ(s->speed, 4.0f);
  EXPECT_TRUE(s->drag);
  auto again = ron::from_str<rt::Scroll>(ron::to_string(*s));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(ron::to_string(*again), ron::to_string(*s));
  std::string long_key(200, 'k');
  EXPECT_TRUE(ron::from_str<rt::Scroll>("(" + long_key + ": [1], offset: 1)").has_value());
  // Column 26 is the start of the second offset, so the error points at the repeated key. The
  // offset_x between the two does not count as a repeat.
  EXPECT_EQ(ron::from_str<rt::Scroll>("(offset: 1, offset_x: 1, offset: 2)").error().to_string(),
            "1:26: Unexpected duplicate field `offset` in `ScrollSpec`");
}

struct KeyCase {
  ron::KeyTable table;
  const char* key;
  // The position of the key in the table, or the table's size when none matches: 4 for the scroll
  // keys, 2 for the cloud keys and 0 for an empty table.
  int index;
};

TEST(RonKeys, KeysMatchExactlyByLengthAndBytes) {
  const std::vector<KeyCase> cases = {
      {rt::kScrollKeys, "offset", 0},   {rt::kScrollKeys, "offset_x", 1}, {rt::kScrollKeys, "r#speed", 2},
      {rt::kScrollKeys, "drag", 3},     {rt::kScrollKeys, "Offset", 4},   {rt::kScrollKeys, "offset_y", 4},
      {rt::kScrollKeys, "off", 4},      {rt::kScrollKeys, "offset_xy", 4}, {rt::kCloudKeys, "key", 1},
      {rt::kCloudKeys, "speed", 2},     {ron::KeyTable{}, "game", 0},
  };
  for (const auto& c : cases) {
    ron::Reader r(c.key);
    auto index = ron::field_ident(r, c.table);
    ASSERT_TRUE(index.has_value()) << c.key;
    EXPECT_EQ(*index, c.index) << c.key;
    // The identifier is consumed whole even when it is not in the table, which leaves a caller in
    // place to skip the value that follows.
    EXPECT_TRUE(r.at_end()) << c.key;
  }

  for (const char* bad : {"\"drag\"", "5", ""}) {
    ron::Reader r(bad);
    EXPECT_FALSE(ron::field_ident(r, rt::kScrollKeys).has_value());
    // The empty text is the one case whose first character is the terminating NUL, so it expects
    // the end-of-input message; a string or a number expects the other.
    EXPECT_EQ(r.error().message, *bad ? "Expected identifier" : "Unexpected end of RON");
  }
}

}  // namespace

// Unknown keys are skipped; a reader asked for them notes each with its line
// and record, the variant's name standing for its named fields.
TEST(RonUnknownKeys, EachSkippedKeyIsNotedWithItsLineAndRecord) {
  std::vector<ron::UnknownKey> unknown;
  auto mat = ron::from_str<rt::Mat>("MaterialDoc(\n  colour: (1, 0, 0),\n  tiling: Some(Uv(count: (1, 1), rotation: 0,"
                                    " spin: 2)),\n  colour: 3,\n  retro: (jiter: 1.0),\n)",
                                    ron::ReadOptions{.unknown_keys = &unknown});
  ASSERT_TRUE(mat) << mat.error().to_string();
  // The misspelt colour must not reach color, which keeps its default.
  EXPECT_EQ(mat->color, (std::array<float, 3>{1, 1, 1}));
  const std::vector<ron::UnknownKey> expected = {
      {"colour", "MaterialDoc", 2}, {"spin", "Uv", 3}, {"colour", "MaterialDoc", 4}, {"jiter", "RetroDoc", 5}};
  EXPECT_EQ(unknown, expected);
  const auto once = ron::first_of_each(unknown);
  ASSERT_EQ(once.size(), 3u);
  // The record's name is turned into words: MaterialDoc loses its Doc, PointLight becomes two
  // words in lower case, and the article follows the sound, so it is "an action" but "a uv".
  EXPECT_EQ(ron::unknown_key_text(once[0]), "unknown key `colour` in a material \u2014 skipped");
  EXPECT_EQ(ron::unknown_key_text(once[1]), "unknown key `spin` in a uv \u2014 skipped");
  EXPECT_EQ(ron::unknown_key_text({"bindngs", "Action", 1}), "unknown key `bindngs` in an action \u2014 skipped");
  EXPECT_EQ(ron::unknown_key_text({"shadow", "PointLight", 1}), "unknown key `shadow` in a point light \u2014 skipped");
  // Without a list nothing is noted and the read is the same.
  EXPECT_TRUE(ron::from_str<rt::Mat>("(colour: 1)"));
}
