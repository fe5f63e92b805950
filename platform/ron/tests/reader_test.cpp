// Reading rules of RON documents: every accepted form and every error with
// its exact message and position.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>
#include <functional>

#include "vx_ron/ron.hpp"

namespace rd {
namespace ron = vx_ron;

// The three enums have one, two and three names because the message for an unknown variant is
// worded differently for each: "expected `A`", "expected either `A` or `B`" and "expected one of
// `A`, `B`, `C`".
enum class One { Only };
constexpr auto ron_enum(ron::Tag<One>) { return ron::enumeration("OneDoc", "Only"); }
enum class Two { Classic, Physical };
constexpr auto ron_enum(ron::Tag<Two>) { return ron::enumeration("ShadingDoc", "Classic", "Physical"); }
enum class Many { On, Adaptive, Off };
constexpr auto ron_enum(ron::Tag<Many>) { return ron::enumeration("VsyncDoc", "On", "Adaptive", "Off"); }

// The names in a document differ from the C++ ones on purpose: the record is `EqBand` and `freq`
// is keyed `freq_hz`. A message or lookup that used the C++ name would therefore show up in the
// tests.
struct Band {
  float freq = 0;
  bool enabled = false;
  bool operator==(const Band&) const = default;
};
constexpr auto ron_record(ron::Tag<Band>) {
  // Both fields are required, so `()` fails at its closing parenthesis and names the first one
  // missing, `freq_hz`.
  return ron::record<Band>("EqBand", ron::field<&Band::freq>("freq_hz", ron::required),
                           ron::field<&Band::enabled>("enabled", ron::required));
}

struct Delay {
  float time_ms = 0;
  float mix = 0;
  bool operator==(const Delay&) const = default;
};
constexpr auto ron_record(ron::Tag<Delay>) {
  return ron::record<Delay>("Delay", ron::field<&Delay::time_ms>("time_ms", ron::required),
                            ron::field<&Delay::mix>("mix", ron::required));
}
// It has no payload, but the defaulted equality is still needed, because comparing two `Effect`
// values compares whichever alternative they hold.
struct Bypass {
  bool operator==(const Bypass&) const = default;
};
// Deriving gives the variant a type of its own for `ron_variant` to describe. The order of the
// alternatives counts: the tests reach them by index, with `Bypass` at 1 and the float array at 3.
struct Effect : std::variant<Delay, Bypass, Band, std::array<float, 3>> {
  using variant::variant;
};
constexpr auto ron_variant(ron::Tag<Effect>) {
  // The entries stand in the same order as the alternatives of `Effect`. They cover three shapes:
  // `Delay(time_ms: 1, mix: 2)` puts the fields straight into the variant's parentheses, `Bypass`
  // stands bare, and `Band((freq_hz: 1, enabled: true))` wraps a complete value that has
  // parentheses of its own.
  return ron::variant("EffectDesc", ron::fields("Delay"), ron::unit("Bypass"), ron::newtype("Band"),
                      ron::newtype("Vec3"));
}

// Nested lists, read through a hand-written reader.
struct Nest {
  // A vector may be declared here while `Nest` is still incomplete, which lets the type contain
  // itself. A document for it consists of nothing but brackets, such as `[[], [[]]]`.
  std::vector<Nest> items;
};
// The list codec calls back into this function for each element, so reading recurses once per
// nesting level. The recursion limit tests rest on this.
bool ron_read(ron::Reader& r, Nest& n) { return ron::Codec<std::vector<Nest>>::read(r, n.items); }
void ron_write(ron::Writer& w, const Nest& n) { ron::Codec<std::vector<Nest>>::write(w, n.items); }

// One field for each kind of value the reader handles, so a case can aim at one kind and leave the
// rest out. The initializers are what a key absent from the text leaves behind.
struct Doc {
  std::string name;
  float f = 0;
  double d = 0;
  std::uint32_t u = 0;
  std::uint64_t u64 = 0;
  std::int32_t i = 0;
  bool flag = false;
  std::optional<std::string> opt;
  // Fixed-size groups are written in parentheses: `(1, 2, 3)` is read, while `[1, 2, 3]` fails at
  // its bracket.
  std::array<float, 3> v3{};
  std::pair<std::string, std::string> pair;
  // A key repeated in a map replaces the earlier value, unlike a repeated record field, which is
  // an error: `{"b": 1, "a": 2, "b": 3}` ends with two entries and `b` at 3.
  std::map<std::string, float> map;
  One one = One::Only;
  Two two = Two::Classic;
  Many many = Many::On;
  std::vector<Band> bands;
  std::optional<Effect> effect;
  Nest nest;
};
constexpr auto ron_record(ron::Tag<Doc>) {
  using R = Doc;
  // No field is marked required, so `()` is a complete document. Keys that are not listed here are
  // skipped together with their values, and matching is case-sensitive: `Name` counts as unknown.
  return ron::record<R>("Doc", ron::field<&R::name>("name"), ron::field<&R::f>("f"), ron::field<&R::d>("d"),
                        ron::field<&R::u>("u"), ron::field<&R::u64>("u64"), ron::field<&R::i>("i"),
                        ron::field<&R::flag>("flag"), ron::field<&R::opt>("opt"), ron::field<&R::v3>("v3"),
                        ron::field<&R::pair>("pair"), ron::field<&R::map>("map"), ron::field<&R::one>("one"),
                        ron::field<&R::two>("two"), ron::field<&R::many>("many"), ron::field<&R::bands>("bands"),
                        ron::field<&R::effect>("effect"), ron::field<&R::nest>("nest"));
}
}  // namespace rd

namespace {
namespace ron = vx_ron;
using rd::Doc;

// Depth 3 gives `[[[]]]`, where each list but the innermost has one element.
std::string nested_lists(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Lines and columns start at 1 and columns count bytes. After the two-byte character in one of the
// cases the next error is at column 19, where counting characters would give 18.
struct ErrorCase {
  std::string text;
  std::string expected;  // "line:column: message"
};

TEST(RonReader, ErrorsCarryMessageAndPosition) {
  // The position depends on the kind of error. A bad number or an unclosed string points at its
  // first byte, a bad escape at its backslash, and a duplicate field at the second key. A missing
  // field or a group that is too short points at the closing parenthesis: `(v3: (1, 2))` reports
  // column 11. A missing comma points at the token found in its place.
  const std::vector<ErrorCase> cases = {
      // record rules
      {"(name: \"a\" f: 1)", "1:12: Expected comma"},
      {"(name \"a\")", "1:7: Expected colon"},
      {"(name: \"a\",", "1:12: Unexpected end of RON"},
      {"", "1:1: Expected opening `(` for struct `Doc`"},
      {"Other()", "1:1: Expected struct `Doc` but found `Other`"},
      {"Doc [", "1:5: Expected opening `(` for struct `Doc`"},
      {"(name: \"a\", name: \"b\")", "1:13: Unexpected duplicate field `name` in `Doc`"},
      {"(bands: [(freq_hz: 1)])", "1:21: Unexpected missing field `enabled` in `EqBand`"},
      {"(bands: [()])", "1:11: Unexpected missing field `freq_hz` in `EqBand`"},
      {"(bands: [Band(enabled: true)])", "1:10: Expected struct `EqBand` but found `Band`"},
      {"(na.me: 1)", "1:2: Found invalid std identifier `na.me`, try the raw identifier `r#na.me` instead"},
      {"(\"name\": 1)", "1:2: Expected identifier"},
      {"() ()", "1:4: Non-whitespace trailing characters"},
      // comments
      {"(name: \"a\") /* open /* nested */", "1:13: Unclosed block comment"},
      {"(name: \"a\") /x", "1:14: Unexpected byte 'x'"},
      // line and byte column after a multi-byte character
      {"(\n  name: \"a\",\n  /* \xc3\xbc */ f: 1.0 u: 2)", "3:19: Expected comma"},
      // floats
      {"(f: 1_0.0)", "1:5: Unexpected underscore in float"},
      {"(f: 1.0.0)", "1:5: Expected float"},
      {"(f: true)", "1:5: Expected float"},
      {"(d: -)", "1:5: Expected float"},
      // integers
      {"(u: _1)", "1:5: Unexpected leading underscore in an integer"},
      {"(u: 0x_1)", "1:5: Unexpected leading underscore in an integer"},
      {"(u: -1)", "1:5: Expected integer"},
      {"(u: 4294967296)", "1:5: Integer is out of bounds"},
      {"(u: 0b102)", "1:5: Expected integer"},
      {"(u: 0o8)", "1:5: Expected integer"},
      {"(u: 1e3)", "1:5: Expected integer"},
      {"(u: 12a)", "1:5: Expected integer"},
      {"(u64: 18446744073709551616)", "1:7: Integer is out of bounds"},
      {"(name: /x)", "1:9: Unexpected byte 'x'"},
      // an integer ends at its last digit: the fraction is left to the record
      {"(u: 1.5)", "1:6: Expected comma"},
      {"(u: 0x1.5)", "1:8: Expected comma"},
      {"(i: 2147483648)", "1:5: Integer is out of bounds"},
      {"(i: -2147483649)", "1:5: Integer is out of bounds"},
      // flags and text
      {"(flag: yes)", "1:8: Expected boolean"},
      {"(name: 5)", "1:8: Expected string"},
      {"(name: \"abc)", "1:8: Expected end of string"},
      {"(name: \"a\\q\")", "1:10: Unknown escape character"},
      {"(name: \"\\u41\")", "1:9: Missing { in Unicode escape"},
      {"(name: \"\\u{}\")", "1:9: Expected 1-6 digits, got 0 digits in Unicode escape"},
      {"(name: \"\\u{1234567}\")", "1:9: No } at the end of Unicode escape"},
      {"(name: \"\\u{D800}\")", "1:9: Not a valid char"},
      {"(name: \"\\xG0\")", "1:9: Non-hex digit found"},
      {"(name: \"a\xff\")", "1:10: Invalid UTF-8 in string"},
      // optional values
      {"(opt: \"x\")", "1:7: Expected option"},
      {"(opt: Some(\"x\" \"y\"))", "1:16: Expected closing `)`"},
      {"(opt: Some \"x\")", "1:7: Expected option"},
      // fixed-size groups and tuples
      {"(v3: (1, 2))", "1:11: Expected an array of length 3 but found 2 elements instead"},
      {"(v3: (1))", "1:8: Expected an array of length 3 but found one element instead"},
      {"(v3: ())", "1:7: Expected an array of length 3 but found zero elements instead"},
      {"(v3: (1, 2, 3, 4))", "1:16: Expected closing `)`"},
      {"(v3: [1, 2, 3])", "1:6: Expected opening `(`"},
      {"(v3: (1 2 3))", "1:9: Expected comma"},
      {"(pair: (\"a\"))", "1:12: Expected a tuple of size 2 but found one element instead"},
      // lists and maps
      {"(bands: ())", "1:9: Expected opening `[`"},
      {"(bands: [(freq_hz: 1, enabled: true) ()])", "1:38: Expected comma"},
      {"(map: [])", "1:7: Expected opening `{`"},
      {"(map: {\"a\" 1})", "1:12: Expected colon"},
      // variants
      {"(one: Other)", "1:7: Unexpected variant named `Other` in enum `OneDoc`, expected `Only` instead"},
      {"(two: physical)",
       "1:7: Unexpected variant named `physical` in enum `ShadingDoc`, expected either `Classic` or `Physical` instead"},
      {"(many: Vsync)",
       "1:8: Unexpected variant named `Vsync` in enum `VsyncDoc`, expected one of `On`, `Adaptive`, `Off` instead"},
      {"(many: r#a.b)",
       "1:8: Unexpected variant named `r#a.b` in enum `VsyncDoc`, expected one of `On`, `Adaptive`, `Off` instead"},
      {"(effect: Some(Delay(time_ms: 1)))", "1:31: Unexpected missing field `mix` in `Delay`"},
      {"(effect: Some(Delay(mix: 1, mix: 2)))", "1:29: Unexpected duplicate field `mix` in `Delay`"},
      {"(effect: Some(Delay))", "1:20: Expected opening `(`"},
      {"(effect: Some(Band(freq_hz: 1, enabled: true)))", "1:20: Expected struct `EqBand` but found `freq_hz`"},
      {"(effect: Some(Vec3(1, 2, 3)))", "1:20: Expected opening `(`"},
      // under unwrap_variant_newtypes the payload's own parentheses are the variant's
      {"#![enable(unwrap_variant_newtypes)] (effect: Some(Band((freq_hz: 4, enabled: true))))",
       "1:56: Expected identifier"},
      {"#![enable(unwrap_variant_newtypes)] (effect: Some(Band(freq_hz: 4)))",
       "1:66: Unexpected missing field `enabled` in `Band`"},
      {"#![enable(unwrap_variant_newtypes)] (effect: Some(Vec3((1, 2, 3))))", "1:56: Expected float"},
      {"#![enable(unwrap_variant_newtypes)] (effect: Some(Vec3(1, 2)))", "1:60: Expected an array of length 3 but found 2 elements instead"},
      // extensions
      {"#![enable(implicit_sum)]\n()", "1:11: No RON extension named `implicit_sum`"},
      {"#[enable(implicit_some)]\n()", "1:2: Expected an `#![enable(...)]` attribute"},
      {"#![enable(implicit_some)\n()", "2:1: Expected closing `)]` after the enable attribute"},
  };
  for (const auto& c : cases) {
    auto r = ron::from_str<Doc>(c.text);
    // The assertion leaves the test at once, so the error is read only from a result that holds
    // one.
    ASSERT_FALSE(r.has_value()) << c.text;
    // Comparing the whole string checks line, column and wording together, so rewording a message
    // in the reader means updating these cases too.
    EXPECT_EQ(r.error().to_string(), c.expected) << c.text;
  }
}

// A predicate takes the place of a full expected record, so each case states just the fields its
// text is about.
struct OkCase {
  std::string text;
  std::function<bool(const Doc&)> check;
};

TEST(RonReader, AcceptedForms) {
  // Numbers beyond the range of their type are accepted: 1e50 reads as infinity in the float, and
  // 1e-400 as zero in the double. Integers differ, as one out of bounds is an error.
  const float inf = std::numeric_limits<float>::infinity();
  // Some cases sit right beside a rejected form. `7_` is read as 7 although `_1` fails, and `Some
  // ( "x" , )` allows space before the parenthesis although `Some "x"` fails. The text with all
  // the escapes is compared at an explicit length of 13 bytes, because it contains a zero byte
  // that would otherwise end the literal early.
  const std::vector<OkCase> cases = {
      {"(name: \"a\",)", [](const Doc& d) { return d.name == "a"; }},
      {"Doc(name: \"a\")", [](const Doc& d) { return d.name == "a"; }},
      {"()", [](const Doc& d) { return d.name.empty() && d.f == 0 && !d.opt; }},
      // an unknown key with a nested value is skipped whole
      {"(junk: [1, (a: [2, 3], b: Foo(x: 1, y: 'c')), {\"k\": None}, Some(r#\"raw\"#), 0x1F, -inf, ()], name: \"x\")",
       [](const Doc& d) { return d.name == "x"; }},
      {"(Name: \"x\", f: 2)", [](const Doc& d) { return d.name.empty() && d.f == 2; }},
      {"(r#name: \"x\")", [](const Doc& d) { return d.name == "x"; }},
      {"// head\n/* a /* nested */ b */ ( // line\n name /* c */ : /**/ \"x\" /* d */ , ) // tail",
       [](const Doc& d) { return d.name == "x"; }},
      // floats
      {"(f: 3)", [](const Doc& d) { return d.f == 3.0f; }},
      {"(f: 3.)", [](const Doc& d) { return d.f == 3.0f; }},
      {"(f: .5)", [](const Doc& d) { return d.f == 0.5f; }},
      {"(f: -2.5E-1)", [](const Doc& d) { return d.f == -0.25f; }},
      {"(f: +1e3)", [](const Doc& d) { return d.f == 1000.0f; }},
      {"(f: 1e50, d: 1e-400)", [=](const Doc& d) { return d.f == inf && d.d == 0.0; }},
      {"(f: inf, d: -inf)", [=](const Doc& d) { return d.f == inf && d.d == -double(inf); }},
      {"(f: NaN, d: -NaN)", [](const Doc& d) { return std::isnan(d.f) && std::isnan(d.d); }},
      {"(f: 0.1, d: 0.1)", [](const Doc& d) { return d.f == 0.1f && d.d == 0.1; }},
      {"(f: -0.0, d: 0.7)", [](const Doc& d) { return std::signbit(d.f) && d.f == 0.0f && d.d == 0.7; }},
      {"(f: 9.9,d: -9.0)", [](const Doc& d) { return d.f == 9.9f && d.d == -9.0; }},
      // integers in every base, with underscores between digits
      {"(u: 0x1F)", [](const Doc& d) { return d.u == 31; }},
      {"(u: 0o17)", [](const Doc& d) { return d.u == 15; }},
      {"(u: 0b101)", [](const Doc& d) { return d.u == 5; }},
      {"(u: 1_000_000)", [](const Doc& d) { return d.u == 1000000; }},
      {"(u: 0xFF_FF, i: -0x10)", [](const Doc& d) { return d.u == 0xFFFF && d.i == -16; }},
      {"(u: 4294967295, u64: 4294967296)", [](const Doc& d) { return d.u == 4294967295u && d.u64 == 4294967296u; }},
      {"(i: -2147483648)", [](const Doc& d) { return d.i == -2147483647 - 1; }},
      {"(i: +7)", [](const Doc& d) { return d.i == 7; }},
      {"(u: 7_, u64: 000000000000000000000042)", [](const Doc& d) { return d.u == 7 && d.u64 == 42; }},
      {"(u64: 18446744073709551615)", [](const Doc& d) { return d.u64 == 18446744073709551615u; }},
      {"(name: /* c */ \"a\", f:  1.5)", [](const Doc& d) { return d.name == "a" && d.f == 1.5f; }},
      // text
      {"(name: \"q\\\"\\'\\\\\\n\\r\\t\\0\\x41\\u{1F600}\")",
       [](const Doc& d) { return d.name == std::string("q\"'\\\n\r\t\0A\xF0\x9F\x98\x80", 13); }},
      {"(name: r##\"a \"# b\"##)", [](const Doc& d) { return d.name == "a \"# b"; }},
      {"(name: \"line\nbreak\")", [](const Doc& d) { return d.name == "line\nbreak"; }},
      // optional values
      {"(opt: None)", [](const Doc& d) { return !d.opt; }},
      {"(opt: Some ( \"x\" , ))", [](const Doc& d) { return d.opt == "x"; }},
      {"#![enable(implicit_some)]\n(opt: \"x\")", [](const Doc& d) { return d.opt == "x"; }},
      {"#![enable(implicit_some)]\n(opt: Some(\"x\"))", [](const Doc& d) { return d.opt == "x"; }},
      {"/* c */ #![enable(unwrap_newtypes, implicit_some,)] #![enable(unwrap_variant_newtypes)] (opt: \"x\")",
       [](const Doc& d) { return d.opt == "x"; }},
      // groups, lists, maps
      {"(v3: (1, 2, 3,), pair: (\"a\", \"b\",))",
       [](const Doc& d) { return d.v3 == std::array<float, 3>{1, 2, 3} && d.pair.second == "b"; }},
      {"(bands: [], map: {})", [](const Doc& d) { return d.bands.empty() && d.map.empty(); }},
      {"(bands: [EqBand(freq_hz: 1, enabled: true), (enabled: false, freq_hz: 2,),])",
       [](const Doc& d) { return d.bands.size() == 2 && d.bands[1].freq == 2; }},
      {"(map: {\"b\": 1, \"a\": 2, \"b\": 3,})",
       [](const Doc& d) { return d.map.size() == 2 && d.map.at("b") == 3 && d.map.at("a") == 2; }},
      // variants
      {"(two: Physical, many: Off)", [](const Doc& d) { return d.two == rd::Two::Physical && d.many == rd::Many::Off; }},
      {"(effect: Some(Delay(mix: 1, time_ms: 2, feedback: 3)))",
       [](const Doc& d) { return d.effect && std::get<rd::Delay>(*d.effect).time_ms == 2; }},
      {"(effect: Some(Bypass))", [](const Doc& d) { return d.effect && d.effect->index() == 1; }},
      {"(effect: Some(Band(EqBand(freq_hz: 1, enabled: true))))",
       [](const Doc& d) { return d.effect && std::get<rd::Band>(*d.effect).freq == 1; }},
      {"(effect: Some(Band((freq_hz: 1, enabled: true),)))",
       [](const Doc& d) { return d.effect && std::get<rd::Band>(*d.effect).enabled; }},
      {"#![enable(unwrap_variant_newtypes)] (effect: Some(Band(freq_hz: 4, enabled: true)))",
       [](const Doc& d) { return d.effect && std::get<rd::Band>(*d.effect).freq == 4; }},
      {"(effect: Some(Vec3((1, 2, 3))))", [](const Doc& d) { return d.effect && std::get<3>(*d.effect)[2] == 3; }},
      {"#![enable(unwrap_variant_newtypes)] (effect: Some(Vec3(1, 2, 3,)))",
       [](const Doc& d) { return d.effect && std::get<3>(*d.effect)[2] == 3; }},
  };
  for (const auto& c : cases) {
    auto r = ron::from_str<Doc>(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << "\n" << r.error().to_string();
    // This is an EXPECT, so one wrong value does not stop the remaining cases, whereas a document
    // that fails to read ends the test just above.
    EXPECT_TRUE(c.check(*r)) << c.text;
  }
}

TEST(RonReader, WrittenDocumentsReadBackUnchanged) {
  // Every value kind of the test record, written and read back: the texts agree.
  Doc d;
  // The inner quotes have to be escaped on writing, or the string would end early when read back.
  d.name = "n \"q\"";
  d.f = -0.25f;
  // Far below the range of a float, so the value survives only if the double is written and read
  // at its own width.
  d.d = 1e-300;
  // The next three values sit at the edge of their integer types, where one step further is out of
  // bounds.
  d.u = 4294967295u;
  d.u64 = 18446744073709551615u;
  // Written as a subtraction because 2147483648 does not fit in an int, so negating that literal
  // would work on a wider type.
  d.i = -2147483647 - 1;
  d.flag = true;
  d.opt = "o";
  d.v3 = {1, 2, 3};
  d.pair = {"a", "b"};
  // The map sorts its keys, so `a` comes before `z` when the entries are walked, whatever the
  // order given here.
  d.map = {{"z", 1}, {"a", 2}};
  d.two = rd::Two::Physical;
  d.many = rd::Many::Off;
  d.bands = {{1, true}, {2.5f, false}};
  // This builds the shape `[[], [[]]]`, which has an empty list next to a filled one at the same
  // level.
  d.nest.items.resize(2);
  d.nest.items[1].items.resize(1);
  // One value for each alternative, so the loop writes and reads every variant shape: named
  // fields, unit, wrapped record and wrapped group.
  for (const rd::Effect& e : {rd::Effect(rd::Delay{1, 0.5f}), rd::Effect(rd::Bypass{}), rd::Effect(rd::Band{3, true}),
                              rd::Effect(std::array<float, 3>{1, 2, 3})}) {
    d.effect = e;
    std::string text = ron::to_string(d);
    auto back = ron::from_str<Doc>(text);
    ASSERT_TRUE(back.has_value()) << back.error().to_string() << "\n" << text;
    // Equal texts cover all fields at once, but they would also agree if the writer dropped a
    // field both times. The comparisons that follow check some values directly for that reason.
    EXPECT_EQ(ron::to_string(*back), text);
    EXPECT_EQ(back->effect, d.effect);
    EXPECT_EQ(back->u64, d.u64);
    EXPECT_EQ(back->map, d.map);
  }
}

// A record read by hand with the Reader's record steps.
bool read_pair_by_hand(ron::Reader& r, float& a, std::string& b) {
  // The steps have a fixed order: open the record, then for each entry take the key, the colon,
  // one value and whatever follows the value. The name passed here is the one that appears in
  // errors, and a document may leave it out.
  if (!r.begin_struct("Pair")) return false;
  // These flags live outside the loop because they carry state from one entry to the next. The
  // reader needs them to tell a first entry from a later one and to know whether a comma came
  // before it: `(a: 1 b: "x")` fails at `b`, column 7.
  bool done = false, had_entry = false, had_comma = false;
  for (;;) {
    std::string_view key;
    // A false result means an error, while the end of the record is a success with `done` set. The
    // two must be checked in this order.
    if (!r.next_key(key, done, had_entry, had_comma)) return false;
    if (done) return true;
    if (!r.expect_colon()) return false;
    // One value must be consumed whichever key was found. Without the skip for unknown keys, the
    // next round would look for a key in the middle of a value such as `[1]`.
    bool ok = key == "a" ? r.read_f32(a) : key == "b" ? r.read_string(b) : r.skip_value();
    // The error stays in the reader, where the caller fetches it, so plain false is enough here.
    if (!ok || !r.after_value(had_comma)) return false;
  }
}

TEST(RonReader, HandWrittenRecordSteps) {
  float a = 0;
  std::string b;
  // The keys come in reverse order with an unknown one between them and a trailing comma at the
  // end, so the loop cannot rely on the order of its own comparisons.
  ron::Reader ok("Pair(b: \"x\", c: [1], a: 2,)");
  // Closing the record does not look at what follows it. The separate end check does, and it has
  // to run after the record has been read.
  ASSERT_TRUE(read_pair_by_hand(ok, a, b) && ok.expect_end());
  EXPECT_EQ(a, 2.0f);
  EXPECT_EQ(b, "x");
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"(a: 1 b: \"x\")", "1:7: Expected comma"},
           {"Other(a: 1)", "1:1: Expected struct `Pair` but found `Other`"},
           {"[a: 1]", "1:1: Expected opening `(` for struct `Pair`"},
           {"(a: 1", "1:6: Unexpected end of RON"}}) {
    // Each text gets its own reader, because a reader keeps its position and its error.
    ron::Reader r(text);
    EXPECT_FALSE(read_pair_by_hand(r, a, b));
    EXPECT_EQ(r.error().to_string(), error);
  }
}

TEST(RonReader, CharactersAreOneScalarValueInSingleQuotes) {
  // The character is counted as a Unicode scalar value, not in bytes: the two bytes C3 A9 between
  // the quotes give the single value U+00E9.
  for (const auto& [text, want] : std::vector<std::pair<std::string, char32_t>>{
           {"'*'", U'*'}, {"'\\''", U'\''}, {"'\\\\'", U'\\'}, {"'\\n'", U'\n'},
           {"'\\u{2605}'", U'\u2605'}, {"'\xc3\xa9'", U'\u00e9'}, {"'\\x41'", U'A'}}) {
    auto c = ron::from_str<char32_t>(text);
    ASSERT_TRUE(c) << text << ": " << c.error().to_string();
    EXPECT_EQ(*c, want) << text;
    // Written back, the character reads as itself again.
    EXPECT_EQ(ron::from_str<char32_t>(ron::to_string(*c)), *c) << text;
  }
  // The single quote must be escaped on writing, since bare it would close the literal and leave
  // `'''`.
  EXPECT_EQ(ron::to_string(U'\''), "'\\''");
  EXPECT_EQ(ron::to_string(U'\\'), "'\\\\'");
  // Wrong content is reported at the opening quote, even where the closing quote is missing, as in
  // `'a`. A quote with nothing after it is reported as the end of the text instead, one column
  // further on.
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"\"*\"", "1:1: Expected char"},
           {"'ab'", "1:1: Expected char"},
           {"''", "1:1: Expected char"},
           {"42", "1:1: Expected char"},
           {"'a", "1:1: Expected char"},
           {"'", "1:2: Unexpected end of RON"}}) {
    auto c = ron::from_str<char32_t>(text);
    ASSERT_FALSE(c) << text;
    EXPECT_EQ(c.error().to_string(), error) << text;
  }
}

TEST(RonReader, ImplicitSomeIsOffUnlessEnabled) {
  EXPECT_FALSE(ron::from_str<Doc>("(opt: \"x\")").has_value());
  // An enable attribute turns on just the extensions it names, so a different one must leave
  // optional values strict.
  EXPECT_FALSE(ron::from_str<Doc>("#![enable(unwrap_newtypes)] (opt: \"x\")").has_value());
  EXPECT_TRUE(ron::from_str<Doc>("#![enable(implicit_some)] (opt: \"x\")").has_value());
}

TEST(RonReader, ErrorsNameTheFieldRecordAndVariants) {
  // Declared with plain `auto`, the error is copied out of the result, which is a temporary that
  // is gone after this statement.
  auto variant = ron::from_str<Doc>("(many: Vsync)").error();
  EXPECT_EQ(variant.kind, ron::ErrorKind::NoSuchEnumVariant);
  EXPECT_EQ(variant.found, "Vsync");
  EXPECT_EQ(variant.name, "VsyncDoc");
  // The names keep the order of their registration, the same order the message lists them in.
  EXPECT_EQ(variant.expected, (std::vector<std::string>{"On", "Adaptive", "Off"}));
  // A longer word that starts with a name is no match for it.
  auto longer = ron::from_str<Doc>("(many: Onward)").error();
  EXPECT_EQ(longer.kind, ron::ErrorKind::NoSuchEnumVariant);
  EXPECT_EQ(longer.found, "Onward");
  auto dup = ron::from_str<Doc>("(name: \"a\", name: \"a\")").error();
  EXPECT_EQ(dup.kind, ron::ErrorKind::DuplicateStructField);
  EXPECT_EQ(dup.field, "name");
  EXPECT_EQ(dup.name, "Doc");
  // The record named is the innermost one. `Delay` lacks the field, so it is reported instead of
  // the surrounding `Doc`.
  auto missing = ron::from_str<Doc>("(effect: Some(Delay(mix: 1)))").error();
  EXPECT_EQ(missing.kind, ron::ErrorKind::MissingStructField);
  EXPECT_EQ(missing.field, "time_ms");
  EXPECT_EQ(missing.name, "Delay");
  auto other = ron::from_str<Doc>("Other()").error();
  EXPECT_EQ(other.kind, ron::ErrorKind::ExpectedDifferentStructName);
  // When the struct name differs, `name` holds the one that was wanted and `found` the one in the
  // text.
  EXPECT_EQ(other.name, "Doc");
  EXPECT_EQ(other.found, "Other");

  // A hand-written reader may raise a field error first and name it later.
  ron::Reader r("()");
  // The empty last argument leaves the record unnamed, so the message ends after the field.
  r.fail_named(r.cursor(), ron::ErrorKind::MissingStructField, "a", {});
  EXPECT_EQ(r.error().message, "Unexpected missing field `a`");
  // Adding the name later extends the message and fills in `name`, while the position stays where
  // the error was raised.
  r.attach_name("Rec");
  EXPECT_EQ(r.error().to_string(), "1:1: Unexpected missing field `a` in `Rec`");
  EXPECT_EQ(r.error().name, "Rec");
}

TEST(RonReader, RecursionLimitCountsListsAndElements) {
  // 64 nested lists take 64 + 63 levels; the 65th list would take the 129th.
  auto ok = ron::from_str<rd::Nest>(nested_lists(64));
  ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  // The outermost list holds just the next list, however deep the nesting goes.
  EXPECT_EQ(ok->items.size(), 1u);
  auto deep = ron::from_str<rd::Nest>(nested_lists(65));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().kind, ron::ErrorKind::ExceededRecursionLimit);
  // The 65 opening brackets fill columns 1 to 65, so the failure is reported just behind the last
  // of them.
  EXPECT_EQ(deep.error().position, (ron::Position{1, 66}));
  EXPECT_NE(deep.error().message.find("recursion limit"), std::string::npos);
}

TEST(RonReader, CallerOptionsSetTheBudgetAndExtensions) {
  ron::ReadOptions shallow;
  // Two nested lists take 2 + 1 = 3 levels and fit into 4. Three take 3 + 2 = 5 and do not.
  shallow.recursion_limit = 4;
  EXPECT_TRUE(ron::from_str<rd::Nest>("[[]]", shallow).has_value());
  EXPECT_EQ(ron::from_str<rd::Nest>("[[[]]]", shallow).error().kind, ron::ErrorKind::ExceededRecursionLimit);
  ron::ReadOptions implicit;
  // Set through the options, the extension works without an attribute in the text.
  implicit.extensions = ron::implicit_some;
  auto d = ron::from_str<Doc>("(opt: \"x\")", implicit);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->opt, "x");
  // The unit value is an empty pair of parentheses, and space is allowed both around and inside
  // it.
  EXPECT_TRUE(ron::from_str<std::monostate>(" ( ) ").has_value());
  EXPECT_EQ(ron::from_str<std::monostate>("5").error().to_string(), "1:1: Expected unit");
  // `std::vector<bool>` packs its elements into bits and cannot hand out a `bool&` to one, so
  // filling elements in place, as other vectors allow, does not work for it.
  auto flags = ron::from_str<std::vector<bool>>("[true, false,]");
  ASSERT_TRUE(flags.has_value());
  EXPECT_EQ(*flags, (std::vector<bool>{true, false}));
}

// A list or map cut short: where the list must start, a missing `[` is the
// error even at the end of the text; where an element must start, the end of
// the text is, rather than the element's own opening.
TEST(RonReader, ListsCutShortAtTheirStartOrAnElement) {
  const std::vector<ErrorCase> lists = {
      {"", "1:1: Expected opening `[`"},
      {"  // c\n", "2:1: Expected opening `[`"},
      {"(freq_hz: 1, enabled: true)", "1:1: Expected opening `[`"},
      {"[", "1:2: Unexpected end of RON"},
      {"[(freq_hz: 1, enabled: true), ", "1:31: Unexpected end of RON"},
      {"[(freq_hz: 1, enabled: true) (", "1:30: Expected comma"},
  };
  for (const auto& c : lists) {
    auto r = ron::from_str<std::vector<rd::Band>>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.expected) << c.text;
  }
  using Map = std::map<std::string, int>;
  EXPECT_EQ(ron::from_str<Map>("{").error().to_string(), "1:2: Unexpected end of RON");
  // Maps differ from lists here: with an empty text the end is the error, not the missing `{`.
  EXPECT_EQ(ron::from_str<Map>("").error().to_string(), "1:1: Unexpected end of RON");
}

TEST(RonReader, StringsPointAtTheirFirstSequenceThatIsNotUtf8) {
  // The number is how many bytes come before the first bad sequence, and equals the length when
  // the whole text is valid. The bad ones cover a stray byte, a sequence cut short, an encoded
  // surrogate, an overlong form and a value above U+10FFFF.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"plain", 5},          {"\xc3\xa9t\xc3\xa9", 5}, {"ab\xff", 2},        {"a\xc3", 1},
      {"\xed\xa0\x80", 0},    {"\xc0\xaf", 0},           {"\xf4\x90\x80\x80", 0}, {"\xf0\x9f\x98\x80!", 5},
  };
  for (const auto& [text, valid] : cases) {
    auto read = ron::from_str<std::string>("\"" + text + "\"");
    if (valid == text.size()) {
      ASSERT_TRUE(read.has_value()) << text;
      EXPECT_EQ(*read, text);
    } else {
      ASSERT_FALSE(read.has_value()) << text;
      // One column is added for the opening quote and one because columns start at 1: with two
      // valid bytes before the bad one, the error is at column 4.
      EXPECT_EQ(read.error().to_string(), "1:" + std::to_string(valid + 2) + ": Invalid UTF-8 in string")
          << text;
    }
  }
}

TEST(RonReader, DeepInputFailsWithoutExhaustingTheStack) {
  // Each kind of nesting needs its own run, since a reader could count levels for lists and forget
  // them for maps, options or records.
  for (std::string open : {"[", "(", "{\"a\":", "Some(", "(x:"}) {
    // The key is unknown to `Doc`, so the depth is met while skipping a value. That path has to
    // respect the same limit as typed reading.
    std::string text = "(junk: ";
    for (int i = 0; i < 100000; ++i) text += open;
    auto r = ron::from_str<Doc>(text);
    ASSERT_FALSE(r.has_value());
    // The brackets are never closed, so a reader that went all the way down would report the end
    // of the text. This kind of error shows that it stopped at the limit.
    EXPECT_EQ(r.error().kind, ron::ErrorKind::ExceededRecursionLimit) << open << ": " << r.error().to_string();
  }
}

// Short decimals take a quicker road than the general parser; both must give
// the correctly rounded value, including the float midpoints a double lands on.
TEST(RonReader, DecimalsReadAsTheCorrectlyRoundedValue) {
  // The fixed seed produces the same texts on every run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  // Several of these lie between two neighbouring values. 16777217 is 2^24 + 1, halfway between
  // two floats, and 9007199254740993 is 2^53 + 1, the same for doubles. Others have so many digits
  // that rounding to double first and to float afterwards could differ from rounding once.
  std::vector<std::string> texts = {"0.0", "-0.0", "1.0", "+2.5", "0.1", "0.38268343", "0.9238795", "-2.125",
                                    "3.4028235e38", "1e-50", "123456789012345678.5", "9007199254740993.0",
                                    "1.00000005960464477539", "0.1010170541703701", "1.35343998670578", "0.30000001192092896", "16777217.0", "1.", ".5",
                                    "5", "1234567", "12345678", "1234567.12345678", "0.123456789", "7.00000000",
                                    "33554434.0", "67108876.0", "16777219.5", "0.000000059604645"};
  for (int i = 0; i < 20000; ++i) {
    // Up to eight digits mostly; some longer runs, which the word-at-a-time
    // scan hands on to the digit-by-digit one.
    std::string t = std::to_string(rng() % (i % 4 ? 100000000 : 10000000000000000));
    // This is the number of digits to go behind the point, from none up to one less than the
    // length. For `1234`, a value of 1 gives `123.4`.
    const std::size_t point = rng() % t.size();
    t.insert(t.size() - point, ".");
    if (t.front() == '.') t.insert(0, "0");
    // With no digits behind the point, `1234.` becomes `1234.0`.
    if (t.back() == '.') t += "0";
    if (rng() % 2) t.insert(0, "-");
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    // `std::from_chars` does not accept a leading plus, so the sign is stepped over here and a
    // minus is applied to the results afterwards.
    const char* first = t.data() + (t[0] == '-' || t[0] == '+');
    // The starting zero matters for 1e-50, which is too small for a float: `std::from_chars` may
    // report it as out of range and leave its target untouched.
    float want_f = 0;
    double want_d = 0;
    // The float is parsed from the text itself and not narrowed from the double, so the expected
    // value has been rounded just once.
    std::from_chars(first, t.data() + t.size(), want_f);
    std::from_chars(first, t.data() + t.size(), want_d);
    // Negating afterwards also yields negative zero for `-0.0`.
    if (t[0] == '-') want_f = -want_f, want_d = -want_d;
    // Alone, where the text ends with the number, and with text after it.
    for (const std::string& text : {t, t + std::string(20, ' ')}) {
      auto f = ron::from_str<float>(text);
      auto d = ron::from_str<double>(text);
      ASSERT_TRUE(f && d) << t;
      // Comparing the bits is stricter than `==`, which treats 0.0 and -0.0 as equal and would
      // miss a lost sign.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(*f), std::bit_cast<std::uint32_t>(want_f)) << t;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*d), std::bit_cast<std::uint64_t>(want_d)) << t;
    }
  }
}

}  // namespace
