// Values read without a type: the value tree and an untagged reader built on it.
#include <gtest/gtest.h>

#include "vx_ron/ron.hpp"
#include "vx_ron/value.hpp"

namespace vt {
namespace ron = vx_ron;

// An untagged value told apart by its shape: one number or four.
struct OneOrFour {
  std::array<float, 4> v{};
  bool four = false;
};
// Reads the value as a generic tree first and picks the form afterwards, since nothing in the text
// names it.
bool ron_read(ron::Reader& r, OneOrFour& out) {
  if (!r.skip_ws()) return false;
  // Taken after the whitespace, so a mismatch is reported where the value starts: column 10 for
  // "(radius: (1, 2, 3))".
  const char* at = r.cursor();
  ron::Value v;
  // A syntax error leaves here with the reader's own message, such as "Expected comma", and is not
  // covered by the mismatch message below.
  if (!r.read_value(v)) return false;
  if (v.is_number()) {
    out = {{static_cast<float>(v.number), 0, 0, 0}, false};
    return true;
  }
  // Both the count and the kind of every element must fit: (1, 2, 3) has too few, and (1, 2, 3, x)
  // has four but ends in a name. Brackets and parentheses are both accepted, as the round trip
  // needs.
  if (v.is_sequence() && v.items.size() == 4 && std::all_of(v.items.begin(), v.items.end(), [](const ron::Value& e) {
        return e.is_number();
      })) {
    out.four = true;
    for (int i = 0; i < 4; ++i) out.v[static_cast<std::size_t>(i)] = static_cast<float>(v.items[static_cast<std::size_t>(i)].number);
    return true;
  }
  return r.fail_at(at, ron::ErrorKind::Message, "data did not match any variant of untagged enum OneOrFour");
}
// Writes the same two shapes that ron_read tells apart, a bare number or a group of four, so no
// tag is needed to read them back.
void ron_write(ron::Writer& w, const OneOrFour& o) {
  if (!o.four) return w.write_f32(o.v[0]);
  ron::Codec<std::array<float, 4>>::write(w, o.v);
}

struct Shape {
  OneOrFour radius;
  // Keeps whatever value the text holds, so this field accepts any form without a declared type.
  ron::Value extra;
};
constexpr auto ron_record(ron::Tag<Shape>) {
  return ron::record<Shape>("ShapeSpec", ron::field<&Shape::radius>("radius"), ron::field<&Shape::extra>("extra"));
}
}  // namespace vt

namespace {
namespace ron = vx_ron;
using K = ron::Value::Kind;

ron::Value read(std::string_view text) {
  ron::Reader r(text);
  ron::Value v;
  // The value must be the whole text, as expect_end rejects anything left over. The check is not
  // fatal, so a failed read still returns a value to the caller.
  EXPECT_TRUE(r.read_value(v) && r.expect_end()) << text << ": " << r.error().to_string();
  return v;
}

TEST(RonValue, EveryFormHasItsKind) {
  const std::vector<std::pair<std::string, K>> cases = {
      {"()", K::Unit},         {"true", K::Bool},           {"0x1F", K::Number},      {"-1.5e3", K::Number},
      {"NaN", K::Number},      {"'c'", K::Char},            {"\"s\"", K::String},     {"r#\"s\"#", K::String},
      {"[1, 2]", K::List},     {"{\"a\": 1}", K::Map},      {"None", K::Option},      {"Some(1)", K::Option},
      {"(1, \"a\")", K::Tuple}, {"Rgba(1, 2, 3, 4)", K::Tuple}, {"(a: 1)", K::Struct}, {"Foo(a: 1, b: [])", K::Struct},
      {"Classic", K::Name},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(read(text).kind, kind) << text;

  auto s = read("Foo(a: 1_000, b: [x, 'y'],)");
  EXPECT_EQ(s.text, "Foo");
  // Keys and items run in parallel: a names items[0] and b names items[1].
  EXPECT_EQ(s.keys, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.items[0].number, 1000.0);
  EXPECT_TRUE(s.items[0].integer);
  EXPECT_EQ(s.items[1].items[1].text, "y");
  EXPECT_EQ(read("Some(\"x\")").items.at(0).text, "x");
  // In a map, keys and values both count as items, so two entries give four.
  EXPECT_EQ(read("{\"k\": [1], \"j\": 2}").items.size(), 4u);
}

TEST(RonValue, WrittenValuesReadBackTheSame) {
  for (const char* text : {"(a: [1, -2.5, 0xFF], b: {\"k\": Some(None)}, c: Rgba(1, 2, 3, 4), d: 'q', e: '\\'', "
                           "f: '\\n', g: Classic, h: (), i: r#\"raw \" text\"#, j: -inf)",
                           "[]", "Some(())", "Named(x: Inner(1, \"two\"))"}) {
    auto v = read(text);
    for (bool pretty : {true, false}) {
      ron::WriterConfig c;
      c.pretty = pretty;
      ron::Writer w(c);
      ron::write_value(w, v);
      // The trees are compared and not the texts, so a spelling such as 0xFF or a raw string may
      // change on the way as long as its value does not.
      EXPECT_EQ(read(w.output()), v) << text << " -> " << w.output();
    }
  }
}

TEST(RonValue, UntaggedReaderTellsFormsApartByShape) {
  auto one = ron::from_str<vt::Shape>("(radius: 4)");
  ASSERT_TRUE(one.has_value()) << one.error().to_string();
  EXPECT_FALSE(one->radius.four);
  EXPECT_EQ(one->radius.v[0], 4.0f);
  auto four = ron::from_str<vt::Shape>("(radius: [1, 2, 3, 4.5], extra: Foo(x: [1]))");
  ASSERT_TRUE(four.has_value());
  EXPECT_TRUE(four->radius.four);
  EXPECT_EQ(four->radius.v[3], 4.5f);
  EXPECT_EQ(four->extra.text, "Foo");
  auto back = ron::from_str<vt::Shape>(ron::to_string(*four));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->radius.v, four->radius.v);
  EXPECT_EQ(back->extra, four->extra);
  for (const char* bad : {"(radius: (1, 2, 3))", "(radius: \"4\")", "(radius: Some(4))", "(radius: (1, 2, 3, x))"}) {
    auto r = ron::from_str<vt::Shape>(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    // All four inputs are well-formed values of the wrong shape, so they share one message and one
    // position.
    EXPECT_EQ(r.error().to_string(), "1:10: data did not match any variant of untagged enum OneOrFour") << bad;
  }
  // A malformed value fails with the reading error itself.
  EXPECT_EQ(ron::from_str<vt::Shape>("(radius: [1, 2 3])").error().to_string(), "1:16: Expected comma");
}

}  // namespace
