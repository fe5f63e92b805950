// Editing one entry of a document in its text: everything the author wrote
// around it stays as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vx_ron/edit.hpp"

namespace {

// Both texts are whole documents compared byte for byte, so a lost comment, a changed line ending
// or a shifted space fails the case.
struct EntryCase {
  const char* text;
  const char* expected;
};

TEST(Edit, SettingAnEntryKeepsTheRestOfTheText) {
  // On one line, an existing trailing comma becomes the separator and none follows the new entry:
  // `(bloom: true,)` ends as `vec: Some(Exact))`. Across lines, a missing comma is added after the
  // last entry, and the new one takes that entry's indent and line ending plus a comma of its own.
  const EntryCase cases[] = {
      // A missing key joins after the last entry, in the document's own layout.
      {"(title: Some(\"Mine\"), bloom: true)", "(title: Some(\"Mine\"), bloom: true, vec: Some(Exact))"},
      {"(bloom: true,)", "(bloom: true, vec: Some(Exact))"},
      {"()", "(vec: Some(Exact))"},
      {"#![enable(implicit_some)]\nConfig ( )", "#![enable(implicit_some)]\nConfig ( vec: Some(Exact))"},
      {"(\n    // mine\n    my_custom_field: 42, // keep\n\n    bloom: true\n)\n// end\n",
       "(\n    // mine\n    my_custom_field: 42, // keep\n\n    bloom: true,\n    vec: Some(Exact),\n)\n// end\n"},
      {"(\r\n\ta: [1, 2],\r\n)", "(\r\n\ta: [1, 2],\r\n\tvec: Some(Exact),\r\n)"},
      // A present key changes where it stands.
      {"(/* x */ vec: Some(Fast) /* y */, z: 1)", "(/* x */ vec: Some(Exact) /* y */, z: 1)"},
  };
  for (const EntryCase& c : cases) {
    auto out = vx_ron::with_entry(c.text, "vec", "Some(Exact)");
    ASSERT_TRUE(out) << c.text;
    EXPECT_EQ(*out, c.expected) << c.text;
  }
}

TEST(Edit, ADocumentThatIsNotOneRecordIsLeftToTheCaller) {
  for (const char* text : {"", "(a: 1", "(a: 1) (b: 2)", "[1, 2]", "(a: 1 b: 2)", "(a: /* open"}) {
    EXPECT_FALSE(vx_ron::with_entry(text, "vec", "1")) << text;
    EXPECT_FALSE(vx_ron::with_list_items(text, "a", std::vector<std::string>{"1"})) << text;
  }
  // The record itself is well formed here, but its `a` holds a number, which has no end for items
  // to join.
  EXPECT_FALSE(vx_ron::with_list_items("(a: 1)", "a", std::vector<std::string>{"2"}));
}

TEST(Edit, ListItemsJoinTheEndOfTheirList) {
  // The items bring CRLF line ends and an indent counted from column zero. In the result they take
  // the document's LF and sit at the depth of the existing elements, so `name` moves from 4 spaces
  // to 8 + 4 = 12.
  const std::vector<std::string> items = {"Action(\r\n    name: \"Jump\",\r\n)", "Action(\r\n    name: \"Fire\",\r\n)"};
  const std::string text =
      "InputMap(\n"
      "    // my keys\n"
      "    actions: [\n"
      "        Action(name: \"Dash\"), // mine\n"
      "    ],\n"
      "    players: 1,\n"
      ")";
  EXPECT_EQ(*vx_ron::with_list_items(text, "actions", items),
            "InputMap(\n"
            "    // my keys\n"
            "    actions: [\n"
            "        Action(name: \"Dash\"), // mine\n"
            "        Action(\n"
            "            name: \"Jump\",\n"
            "        ),\n"
            "        Action(\n"
            "            name: \"Fire\",\n"
            "        ),\n"
            "    ],\n"
            "    players: 1,\n"
            ")");
  // A list the document does not have yet becomes a new entry.
  EXPECT_EQ(*vx_ron::with_list_items("InputMap(\n    players: 1,\n)", "motions", std::vector<std::string>{"M(a: 1)"}),
            "InputMap(\n    players: 1,\n    motions: [\n        M(a: 1),\n    ],\n)");
  // A list on one line stays on one line and gains no trailing comma.
  EXPECT_EQ(*vx_ron::with_list_items("(a: [1])", "a", std::vector<std::string>{"2", "3"}), "(a: [1, 2, 3])");
}

}  // namespace
