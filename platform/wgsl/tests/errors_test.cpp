// Wrong modules are rejected at the right place with a compiler-style message.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "vx_wgsl/wgsl.hpp"

namespace {

// One refused module and where its error must appear. Lines and columns count from 1, which leaves
// 0 free to mean that a position is not checked; the recursion row uses this for both.
struct BadModule {
  // This becomes part of the test's name, so it must stay distinct from the other rows even after
  // its spaces turn into underscores.
  const char* name;
  const char* source;
  uint32_t line;
  uint32_t column;  // 0: not checked
  const char* message;  // substring of the message
};

// Positions follow fixed habits. An operator error points at the operator, and for mixed operators
// at the second one. A missing return points at the closing brace, and a let mismatch at the
// initializer. A stage error points at the built-in or discard inside the helper, not at the entry
// point that reaches it. Editing a source string, even its indentation, means counting the line
// and column again.
const BadModule kBad[] = {
    {"unknown name",
     "fn f() -> f32 {\n  let a = 1.0;\n  return a + foo;\n}\n", 3, 14, "unresolved identifier 'foo'"},
    {"unknown type",
     "struct S {\n  a: vec4<f32>,\n  b: Thing,\n}\n", 3, 6, "unresolved type 'Thing'"},
    {"unknown function",
     "fn f() {\n  _ = frobnicate(1.0);\n}\n", 2, 7, "unresolved function 'frobnicate'"},
    {"type mismatch in let",
     "fn f() {\n  let a: f32 = 1.0;\n  let b: u32 = a;\n}\n", 3, 16, "cannot initialize let of type 'u32' with value of type 'f32'"},
    {"type mismatch in binary operator",
     "fn f() -> vec3<f32> {\n  let a = vec3<f32>(1.0);\n  let b = vec2<f32>(1.0);\n  return a + b;\n}\n", 4, 12,
     "no matching overload for operator + (vec3<f32>, vec2<f32>)"},
    {"return type mismatch",
     "fn f() -> vec4<f32> {\n  return vec3<f32>(1.0);\n}\n", 2, 10, "returned 'vec3<f32>', expected 'vec4<f32>'"},
    {"mixing mul and xor",
     "fn h(a: u32, b: u32, c: u32) -> u32 {\n  return a * b ^ c;\n}\n", 2, 16, "mixing '*' and '^' requires parentheses"},
    {"mixing and with add",
     "fn h(a: u32, b: u32) -> u32 {\n  return a & b + 1u;\n}\n", 2, 16, "mixing '&' and '+' requires parentheses"},
    {"mixing shift with add",
     "fn h(a: u32) -> u32 {\n  return a << 1u + 2u;\n}\n", 2, 18, "mixing '<<' and '+' requires parentheses"},
    {"chained comparison",
     "fn h(a: f32) -> bool {\n  return 0.0 < a < 1.0;\n}\n", 2, 18, "mixing '<' and '<' requires parentheses"},
    {"mixing logical and with or",
     "fn h(a: bool, b: bool) -> bool {\n  return a && b || a;\n}\n", 2, 17, "mixing '&&' and '||' requires parentheses"},
    {"missing return",
     "fn f(x: f32) -> f32 {\n  if (x > 0.0) {\n    return x;\n  }\n}\n", 5, 1, "missing return at end of function"},
    {"missing return after discard",
     "@fragment fn fs() -> @location(0) vec4<f32> {\n  discard;\n}\n", 3, 1, "missing return at end of function"},
    {"missing return after loop with break",
     "fn f() -> i32 {\n  loop {\n    break;\n  }\n}\n", 5, 1, "missing return at end of function"},
    {"binding without group",
     "@binding(0) var<uniform> u: vec4<f32>;\n", 1, 26, "resource variables require @group and @binding attributes"},
    {"texture without binding",
     "@group(0) @binding(0) var s: sampler;\n@group(0) var t: texture_2d<f32>;\n", 2, 15,
     "resource variables require @group and @binding attributes"},
    {"binding on private var",
     "@group(0) @binding(1) var<private> v: f32;\n", 1, 36, "non-resource variables must not have @group or @binding attributes"},
    {"duplicate binding in one entry point",
     "@group(0) @binding(0) var t0: texture_2d<f32>;\n@group(0) @binding(0) var t1: texture_2d<f32>;\n"
     "@fragment fn fs() -> @location(0) vec4<f32> {\n  return textureLoad(t0, vec2<i32>(0), 0) + textureLoad(t1, vec2<i32>(0), 0);\n}\n",
     2, 27, "references multiple variables that use the same resource binding @group(0), @binding(0)"},
    {"uniform array of f32",
     "struct U {\n  weights: array<f32, 4>,\n}\n@group(0) @binding(0) var<uniform> u: U;\n", 2, 3,
     "array elements are aligned to 16 bytes"},
    {"assignment to let",
     "fn f() {\n  let a = 1;\n  a = 2;\n}\n", 3, 3, "cannot assign to let 'a'"},
    {"assignment to a member of a parameter",
     "struct S {\n  a: f32,\n}\nfn f(s: S) {\n  s.a = 1.0;\n}\n", 5, 5, "cannot assign to a part of parameter 's'"},
    {"write to read-only storage",
     "@group(0) @binding(0) var<storage, read> buf: array<f32>;\n@fragment fn fs() {\n  buf[0] = 1.0;\n}\n", 3, 6,
     "read-only"},
    {"let shadowing a parameter", "fn f(a: i32) -> i32 {\n  let a = 2;\n  return a;\n}\n", 2, 7, "redeclaration of 'a'"},
    {"redeclaration",
     "const a = 1;\nconst a = 2;\n", 2, 7, "redeclaration of 'a'"},
    {"vertex without position",
     "@vertex fn vs() -> @location(0) vec4<f32> {\n  return vec4<f32>(0.0);\n}\n", 1, 12,
     "must include the 'position' builtin"},
    {"textureSample in vertex stage",
     "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
     "fn tint() -> vec4<f32> {\n  return textureSample(t, s, vec2<f32>(0.5));\n}\n"
     "@vertex fn vs() -> @builtin(position) vec4<f32> {\n  return tint();\n}\n",
     4, 10, "built-in 'textureSample' cannot be used by vertex pipeline stage"},
    {"integer varying without flat",
     "struct O {\n  @builtin(position) p: vec4<f32>,\n  @location(0) id: u32,\n}\n"
     "@vertex fn vs() -> O {\n  return O(vec4<f32>(0.0), 1u);\n}\n", 3, 16, "must have a flat interpolation attribute"},
    {"recursion",
     "fn a(x: i32) -> i32 {\n  return b(x);\n}\nfn b(x: i32) -> i32 {\n  return a(x);\n}\n", 0, 0, "recursion is not permitted"},
    {"syntax error",
     "fn f() {\n  let a = 1\n  let b = 2;\n}\n", 3, 3, "expected ';' for variable declaration"},
    {"unterminated comment", "const a = 1;\n/* open /* nested */\n", 2, 1, "unterminated block comment"},
    {"u32 literal out of range", "const a = 4294967296u;\n", 1, 11, "cannot be represented as 'u32'"},
    {"abstract value does not fit u32", "fn f() {\n  let a: u32 = -1;\n}\n", 2, 16, "value -1 cannot be represented as 'u32'"},
    {"integer division by zero", "const a = 4 / (2 - 2);\n", 1, 13, "integer division by zero is invalid"},
    {"array index out of bounds", "const a = array<i32, 3>(1, 2, 3);\nconst b = a[3];\n", 2, 13, "index 3 out of bounds [0..2]"},
    {"wrong argument to builtin", "fn f() -> f32 {\n  return dot(vec3<f32>(1.0), vec2<f32>(1.0));\n}\n", 2, 10,
     "no matching call to dot(vec3<f32>, vec2<f32>)"},
    {"comparison sampler with textureSample",
     "@group(0) @binding(0) var t: texture_depth_2d;\n@group(0) @binding(1) var s: sampler_comparison;\n"
     "@fragment fn fs() -> @location(0) vec4<f32> {\n  return vec4<f32>(textureSample(t, s, vec2<f32>(0.5)));\n}\n", 4, 20,
     "no matching call to textureSample(texture_depth_2d, sampler_comparison, vec2<f32>)"},
    {"break outside loop", "fn f() {\n  break;\n}\n", 2, 3, "break statement must be in a loop or switch case"},
    {"if condition not bool", "fn f(x: i32) {\n  if (x) {\n  }\n}\n", 2, 7, "if statement condition must be bool, got i32"},
    {"swizzle out of range", "fn f(v: vec2<f32>) -> f32 {\n  return v.z;\n}\n", 2, 12, "invalid vector swizzle member"},
    {"struct member missing", "struct S {\n  a: f32,\n}\nfn f(s: S) -> f32 {\n  return s.b;\n}\n", 5, 12, "struct member b not found"},
    {"discard in vertex stage",
     "fn f() {\n  discard;\n}\n@vertex fn vs() -> @builtin(position) vec4<f32> {\n  f();\n  return vec4<f32>(0.0);\n}\n", 2, 3,
     "discard statement cannot be used in vertex pipeline stage"},
    {"invalid character", "const a = 1;\nconst b = $;\n", 2, 11, "invalid character found: '$'"},
    {"reserved word as name", "fn f() {\n  let loop = 1;\n}\n", 2, 7, "'loop' is a reserved keyword"},
};

// The fixture adds nothing of its own; it binds the table's row type to the parameterized test.
class BadModules : public testing::TestWithParam<BadModule> {};

TEST_P(BadModules, RejectedAtTheRightPlace) {
  const BadModule& b = GetParam();
  auto r = vx_wgsl::compile(b.source);
  // This must be an ASSERT, since reading the error is only meaningful after a failure. The row's
  // name tells which module was wrongly accepted.
  ASSERT_FALSE(r) << "accepted: " << b.name;
  const auto& d = r.error();
  // Only part of the message is compared, so a row can leave out surrounding wording. The complete
  // text on failure shows what was reported in its place.
  EXPECT_NE(d.message.find(b.message), std::string::npos) << d.to_string();
  // Line and column are tested separately, so a row can fix the line and leave the column open.
  if (b.line) {
    EXPECT_EQ(d.pos.line, b.line) << d.to_string();
  }
  if (b.column) {
    EXPECT_EQ(d.pos.column, b.column) << d.to_string();
  }
}

// gtest does not accept spaces in the names of parameterized tests, so the generator turns "mixing
// mul and xor" into mixing_mul_and_xor.
INSTANTIATE_TEST_SUITE_P(Table, BadModules, testing::ValuesIn(kBad), [](const testing::TestParamInfo<BadModule>& i) {
  std::string n = i.param.name;
  // The cast to unsigned char matters because std::isalnum is undefined for negative values, which
  // a plain char may hold.
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

TEST(Diagnostics, FormatNamesLineColumnAndError) {
  auto r = vx_wgsl::compile("fn f() {\n    _ = foo;\n}\n");
  ASSERT_FALSE(r);
  // Four spaces and "_ = " come before foo, so it starts in column 9. The whole string is compared
  // here, which fixes the format that the table above checks only in parts.
  EXPECT_EQ(r.error().to_string(), "2:9: error: unresolved identifier 'foo'");
}

TEST(Diagnostics, ColumnsCountCharactersNotBytes) {
  // 'é' is two bytes; the column after it counts one character.
  auto r = vx_wgsl::compile("// é\nfn f() { _ = ü + bar; }\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().pos.line, 2u);
  EXPECT_EQ(r.error().pos.column, 14u) << r.error().to_string();
  auto p = vx_wgsl::position_of("aé\nxyz", 6);
  EXPECT_EQ(p.line, 2u);
  EXPECT_EQ(p.column, 3u);
  // Empty text still has a position, the first column of the first line.
  EXPECT_EQ(vx_wgsl::position_of("", 0).line, 1u);
  EXPECT_EQ(vx_wgsl::position_of("", 0).column, 1u);
}

}  // namespace

namespace {

TEST(Diagnostics, EveryLineBreakCountsALine) {
  // The list holds the single-character breaks, the pair "\r\n", and breaks that take two or three
  // bytes in UTF-8.
  for (const char* br : {"\n", "\r", "\r\n", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    const std::string b = br;
    const std::string src = "fn f() {" + b + "  let a = 1;" + b + "  _ = foo;" + b + "}" + b;
    auto r = vx_wgsl::compile(src);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().pos.line, 3u) << r.error().to_string();
    EXPECT_EQ(r.error().pos.column, 7u) << r.error().to_string();
    // Converting the reported offset back has to give the same line and column, so both routes
    // must treat each break alike.
    const auto p = vx_wgsl::position_of(src, r.error().pos.offset);
    EXPECT_EQ(p.line, 3u);
    EXPECT_EQ(p.column, 7u);
    // A line comment ends at any line break.
    EXPECT_TRUE(vx_wgsl::compile("// note" + b + "const a = 1;" + b)) << "after comment, break " << b.size();
  }
}

TEST(Diagnostics, IdentifiersAreUnicodeIdentifierCharacters) {
  // Names may hold characters outside ASCII. The combining mark U+0301 is accepted here after x,
  // while the table below refuses it as the first character of a name.
  EXPECT_TRUE(vx_wgsl::compile("const \xC3\xA9t\xC3\xA9 = 1;\nconst \xE6\x97\xA5\xE6\x9C\xAC = 2;\nconst x\xCC\x81 = 3;\n"));
  // These characters are invisible or attach to their neighbour, so the message must show the code
  // point instead of the character.
  const std::pair<const char*, const char*> bad[] = {
      {"const a\xE2\x80\x8B = 1;", "U+200B"},
      {"const \xC2\xA0x = 1;", "U+00A0"},
      {"const \xCC\x81x = 1;", "U+0301"},
  };
  for (const auto& [src, shown] : bad) {
    auto r = vx_wgsl::compile(src);
    ASSERT_FALSE(r) << src;
    // The whole message is compared, so any extra or missing text around the code point fails.
    EXPECT_EQ(r.error().message, std::string("invalid character found: '") + shown + "'");
  }
  // Line separators split names rather than joining them.
  EXPECT_FALSE(vx_wgsl::compile("const a\xE2\x80\xA8z = 1;"));
  EXPECT_FALSE(vx_wgsl::compile("const a\xC2\x85z = 1;"));
}

}  // namespace

namespace {

// Builds n helpers, g0 to g(n-1), each calling the one before it, and an entry point that calls
// the last. For n = 3, main calls g2, g2 calls g1 and g1 calls g0, which makes n + 1 functions
// deep.
std::string call_chain(int n) {
  std::string s = "fn g0() -> f32 { return 1.0; }\n";
  for (int i = 1; i < n; ++i)
    s += "fn g" + std::to_string(i) + "() -> f32 { return g" + std::to_string(i - 1) + "(); }\n";
  return s + "@fragment fn main() -> @location(0) vec4<f32> { return vec4<f32>(g" + std::to_string(n - 1) + "()); }\n";
}

// Shapes generated code can take: long call chains and deep type nesting are
// refused with a message, and long parameter or local lists stay linear.
TEST(Limits, DeepChainsAreRefusedAndLongListsStayLinear) {
  // With the entry point on top, 255 helpers make exactly 256 levels, the deepest chain allowed.
  EXPECT_TRUE(vx_wgsl::compile(call_chain(255)));
  // 256 helpers make 257 levels, one too many. The chain of 20000 must end in the same message, so
  // the check itself may not run out of stack on long input.
  for (int n : {256, 20000}) {
    auto r = vx_wgsl::compile(call_chain(n));
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().message, "function calls nest too deeply (more than 256 levels)");
  }

  // Each struct wraps the previous one in an array, so every step adds two levels, the array and
  // the struct. S127 sits 254 levels above S0 and S128 sits 256 above it, which makes S128 the
  // first one refused. The thousands of structs after it must not change which one is named.
  std::string structs = "struct S0 { a: f32 }\n";
  for (int i = 1; i < 20000; ++i)
    structs += "struct S" + std::to_string(i) + " { a: array<S" + std::to_string(i - 1) + ", 1> }\n";
  auto r = vx_wgsl::compile(structs);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "struct 'S128' nests types too deeply (more than 255 levels)");

  // One loop fills both lists, since parameters and locals are each entered by name and each entry
  // has to be checked against the earlier ones.
  std::string params = "fn f(", lets = "fn h() {\n";
  for (int i = 0; i < 50000; ++i) {
    // The first parameter takes no comma, so the list starts "p0: f32, p1: f32".
    params += (i ? ", p" : "p") + std::to_string(i) + ": f32";
    lets += "  let l" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  }
  // Returning the last of the 50000 parameters makes the lookup reach the far end of the list.
  params += ") -> f32 { return p49999; }\n";
  // The clock starts after the strings are built, so only the two compilations are measured.
  // steady_clock is used because changes to the system time do not affect it.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(vx_wgsl::compile(params));
  EXPECT_TRUE(vx_wgsl::compile(lets + "}\n"));
  // Quadratic name lookup took minutes here under the sanitizers.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A repeated name is found whether the list is short or long, and whether
// the repeat is near its first use or far from it; every other name of a
// long module resolves.
TEST(Names, RepeatsAreFoundInShortAndLongLists) {
  // count is the length of the list. The entry at index repeat gets the name of the entry at index
  // first, so first has to be smaller than repeat.
  struct Case {
    int count, first, repeat;
  };
  // The counts 16 and 17 differ by a single entry, and there the repeat is the very last name. The
  // two lists of 40 place the repeat once far from its first use (2 and 30) and once near it (35
  // and 39).
  for (Case c : {Case{3, 0, 2}, Case{16, 3, 15}, Case{17, 3, 16}, Case{40, 2, 30}, Case{40, 35, 39}}) {
    // For {3, 0, 2} the names are n0, n1, n0. All three lists below take their names from here, so
    // they repeat at the same index.
    const auto name = [&](int i) { return "n" + std::to_string(i == c.repeat ? c.first : i); };
    std::string members = "struct S {\n", params = "fn f(", globals;
    for (int i = 0; i < c.count; ++i) {
      members += "  " + name(i) + ": f32,\n";
      params += (i ? ", " : "") + name(i) + ": f32";
      globals += "const " + name(i) + " = 1;\n";
    }
    params += ") {}\n";
    // The ASSERT leaves only this lambda, so when one source is wrongly accepted the remaining
    // kinds of list are still checked.
    const auto at = [](const std::string& src, uint32_t line, uint32_t col, const std::string& msg) {
      auto r = vx_wgsl::compile(src);
      ASSERT_FALSE(r) << src;
      EXPECT_EQ(r.error().to_string(), std::to_string(line) + ":" + std::to_string(col) + ": error: " + msg);
    };
    const std::string rep = "n" + std::to_string(c.first);
    at(members + "}\n", uint32_t(c.repeat + 2), 3, "redefinition of member '" + rep + "'");
    // All parameters share one line, so the column comes from the text. rfind finds the last use,
    // and the colon keeps n3 from matching n35. The match starts at the comma, counted from 0: two
    // more reach the name and one more makes it count from 1. For n0, n1, n0 the comma is at 21
    // and the name in column 24.
    at(params, 1, uint32_t(params.rfind(", " + rep + ":") + 3), "redeclaration of '" + rep + "'");
    // The globals have no header line, so entry i is on line i + 1, and "const " puts its name in
    // column 7.
    at(globals, uint32_t(c.repeat + 1), 7, "redeclaration of '" + rep + "'");
  }
  // The counterpart without repeats: all 300 constants are used in one sum, so a single name lost
  // by the lookup would make the module fail.
  std::string many, sum = "fn g() -> i32 { return 0";
  for (int i = 0; i < 300; ++i) {
    many += "const c" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    sum += " + c" + std::to_string(i);
  }
  // The sum is closed only here, after the last term has been added, and it follows the constants
  // in the source.
  EXPECT_TRUE(vx_wgsl::compile(many + sum + "; }\n"));
}

}  // namespace
