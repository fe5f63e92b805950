// The json table: script values to JSON text and back, the list marker, and
// the installer's failure policy for it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "online_eval.hpp"
#include "script_support.hpp"
#include "vexmora_script/math_api.hpp"

namespace json_api_test {

using online_eval::first;

struct Case {
  const char* code;
  const char* want;
};

TEST(JsonApi, EncodesTablesNumbersAndStrings) {
  auto host = vexmora_script::install_global_api();
  // An unmarked empty table is written as an object, a run from 1 as a list, and one extra key
  // turns the lot into an object whose number keys become text. Keys are sorted by byte, so B
  // comes before a, and a boolean key is left out. Small whole numbers have no fraction while 2^31
  // gets .0; NaN and infinity become null, and 1e-17 becomes 0. As a key, 1e15 is written without
  // the .0.
  const Case cases[] = {
      {"return json.encode({})", "{}"},
      {"return json.encode(json.array())", "[]"},
      {"return json.encode({1, 2, 3})", "[1,2,3]"},
      {"return json.encode({1, 2, x = 3})", R"({"1":1,"2":2,"x":3})"},
      {"return json.encode({b = 1, a = 2, B = 3})", R"({"B":3,"a":2,"b":1})"},
      {"return json.encode({0.1, 2^31, 1e16, 1e-7, 1e15, 0.00001, 1e-6, 1.5e-7, 1.2345e300, 0/0, math.huge, "
       "1e-17})",
       "[0.1,2147483648.0,1e+16,1e-7,1000000000000000.0,0.00001,1e-6,1.5e-7,1.2345e+300,null,null,0]"},
      {"return json.encode({-3, -2^40, -0.5, 2.5, -math.huge})", "[-3,-1099511627776.0,-0.5,2.5,null]"},
      {"return json.encode('\\1\"\\n/\\195\\169')", "\"\\u0001\\\"\\n/\xC3\xA9\""},
      {"return json.encode('\\8\\9\\12\\13\\31\\\\')", R"("\b\t\f\r\u001f\\")"},
      {"return json.encode('a\\255b')",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"return json.encode({[1.5] = 1, [true] = 2})", R"({"1.5":1})"},
      {"return json.encode({[5e9] = 1, [1e20] = 2, [-3] = 3})",
       R"({"-3":3,"100000000000000000000":2,"5000000000":1})"},
      {"return json.encode({[1e-17] = 1, [1e15] = 2, [-2.5] = 3})", R"({"-2.5":3,"0":1,"1000000000000000":2})"},
      {"return json.encode(nil)", "null"},
      {"return json.encode()", "null"},
      {"return json.encode(true)", "true"},
      {"local t = {} t[1] = 1 t[2] = 2 return json.encode(t)", "[1,2]"},
      {"return json.encode(setmetatable({}, {__jsonarray = 1}))", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(first(host, c.code), c.want) << c.code;
}

TEST(JsonApi, DepthIsCountedToSixtyFour) {
  auto host = vexmora_script::install_global_api();
  auto chain = [](const char* inner) {
    return std::string("local v = ") + inner + " for i = 1, 65 do v = {v} end return json.encode(v)";
  };
  // Counting the outermost table as level 0, the 5 inside the 65th table is at level 65 and is
  // refused.
  EXPECT_EQ(first(host, chain("5")),
            "error: json.encode: this table nests more than 64 deep — does it contain itself?");
  // 65 tables in all, the innermost empty.
  std::string ok = first(host, "local v = {} for i = 1, 64 do v = {v} end return json.encode(v)");
  // Here the 65th table is itself at level 64 and has nothing inside to go deeper, so it passes
  // and is written as an empty object within 64 lists.
  EXPECT_EQ(ok, std::string(64, '[') + "{}" + std::string(64, ']'));
}

TEST(JsonApi, RefusalsCarryTheirMessages) {
  auto host = vexmora_script::install_global_api();
  // In "item 2 of 3" the 3 is the highest index, not the number of items present. A text key is
  // quoted, while a number key is shown with its kind. The type named for 5 is integer, but for
  // 2^40 it is number, although that is whole too. A table that holds itself gets the same message
  // as one that is nested too deep.
  const Case cases[] = {
      {"return json.encode(json.array({1, nil, 3}))",
       "json.encode: this table is marked as a list (json.array) but item 2 of 3 is missing — a JSON array "
       "cannot "
       "have a hole in it. Use table.remove to take an item out, which closes the gap."},
      {"return json.encode(json.array({1, x = 2}))",
       "json.encode: this table is marked as a list (json.array) but it also carries the key \"x\" — a JSON "
       "array "
       "has no keys"},
      {"return json.encode(json.array({[1] = 1, [2.5] = 2}))",
       "json.encode: this table is marked as a list (json.array) but it also carries the key Number(2.5) — a "
       "JSON "
       "array has no keys"},
      {"return json.encode(json.array({[0] = 1}))",
       "json.encode: this table is marked as a list (json.array) but it also carries the key Integer(0) — a "
       "JSON "
       "array has no keys"},
      {"local t = {} t[1] = t return json.encode(t)",
       "json.encode: this table nests more than 64 deep — does it contain itself?"},
      {"return json.encode(print)", "json.encode cannot encode a function"},
      {"return json.encode(coroutine.create(print))", "json.encode cannot encode a thread"},
      {"return json.encode({f = print})", "json.encode cannot encode a function"},
      {"return json.array(5)",
       "json.array takes a table — or nothing, for an empty list. This one is of type integer"},
      {"return json.array(5.5)",
       "json.array takes a table — or nothing, for an empty list. This one is of type number"},
      {"return json.array(2^40)",
       "json.array takes a table — or nothing, for an empty list. This one is of type number"},
      {"return json.array('x')",
       "json.array takes a table — or nothing, for an empty list. This one is of type string"},
  };
  for (const auto& c : cases) EXPECT_EQ(first(host, c.code), std::string("error: ") + c.want) << c.code;
}

TEST(JsonApi, VectorsBuffersAndUserdataAreNamedByKind) {
  // The flag decides what vec3 gives: a vector when true, a userdata when false. The encoder
  // refuses both and names the kind it met; a buffer is refused in the same words either way.
  for (bool fast : {false, true}) {
    auto host = vexmora_script::install_global_api();
    ASSERT_TRUE(vexmora_script::install_vec3_methods(host, fast));
    EXPECT_EQ(
        first(host, "return json.encode({p = vec3(1, 2, 3)})"),
        fast ? "error: json.encode cannot encode a vector" : "error: json.encode cannot encode a userdata");
    EXPECT_EQ(first(host, "return json.encode(buffer.create(2))"),
              "error: json.encode cannot encode a buffer");
    EXPECT_EQ(first(host, "return json.array(buffer.create(2))"),
              "error: json.array takes a table — or nothing, for an empty list. This one is of type buffer");
  }
}

TEST(JsonApi, ATableHeldManyTimesOverStopsInsteadOfExhaustingMemory) {
  // The 40 levels stay under the depth limit, and each {v, v} holds one table twice, so building
  // the value costs little. What stops it is the bound of 134217728 bytes, which 128 copies of the
  // string alone would fill.
  auto host = vexmora_script::install_global_api();
  // 2^40 copies of a megabyte if written out.
  std::string got =
      first(host, "local v = string.rep('x', 1048576) for i = 1, 40 do v = {v, v} end return json.encode(v)");
  EXPECT_EQ(
      got,
      "error: json.encode: this value makes more than 134217728 bytes of text — does one table appear in "
      "it many times over?");
}

// The value trees both ways are built outside the script state: they are
// weighed against the scripts' memory cap as they grow, and a conversion
// that would pass it is refused, not finished.
TEST(JsonApi, TreesThatWouldPassTheMemoryCapAreRefused) {
  auto host = vexmora_script::install_global_api();
  host.budget->memory_cap = 64u << 20;
  // 16,000 references to one list of 1,000 numbers: 100 MB of text, under
  // the text bound, but a tree of 16 million values.
  const std::string encoded = first(host,
                                    "local inner = {} for i = 1, 1000 do inner[i] = 100000 + i end "
                                    "local outer = {} for i = 1, 16000 do outer[i] = inner end "
                                    "return json.encode(outer)");
  // Each number is six digits and a comma, so 16,000 times 1,000 of them make about 112 million
  // bytes, below the text bound; the memory cap is what has to refuse it. The size in the middle
  // of the message is left open.
  EXPECT_TRUE(encoded.starts_with("error: json.encode: not enough memory \u2014 a value of JSON of ")) << encoded;
  EXPECT_TRUE(encoded.ends_with(" MB would take the scripts past the 64 MB they may hold between them")) << encoded;
  // Two million empty lists, six megabytes of text.
  const std::string decoded = first(host,
                                    "local v, err = json.decode('[' .. string.rep('[],', 2000000) .. '[]]') "
                                    "return tostring(v) .. ' ' .. err");
  // Decoding returns nil and a message where encoding raises. The text is 2,000,000 times 3 bytes
  // plus 4, which gives the 6 MB.
  EXPECT_EQ(decoded,
            "nil not enough memory \u2014 the value of a JSON text of 6 MB would take the scripts past the 64 MB "
            "they may hold between them");
  // What fits is read and written as before.
  EXPECT_EQ(first(host, "return #json.decode('[' .. string.rep('[],', 20000) .. '[]]')"), "20001");
}

TEST(JsonApi, Decodes) {
  auto host = vexmora_script::install_global_api();
  // A null leaves a hole in a list and drops the key in an object, so '[null]' is written back as
  // []. The marker's metatable is locked: getmetatable gives a string and setmetatable raises.
  // Object keys stay text, so {"1":2} does not turn into a list. Numbers are doubles:
  // 9007199254740993 is 2^53 + 1 and rounds to 2^53. Of a repeated key the last value stays.
  // isArray accepts {1, 2} without the marker, but not an unmarked empty table.
  const Case cases[] = {
      {"local t = json.decode('[1,null,3]') return tostring(t[1]) .. tostring(t[2]) .. tostring(t[3]) .. "
       "getmetatable(t) .. tostring(json.isArray(t))",
       "1nil3json.arraytrue"},
      {"return json.encode(json.decode('{\"a\":null}'))", "{}"},
      {"return json.decode('5')", "5"},
      {"return json.decode(5)", "5"},
      {"return json.decode(' \\n[true, \"x\\\\u00e9\"] ')[2]", "x\xC3\xA9"},
      {"return json.encode(json.decode('[null]'))", "[]"},
      {"return json.encode(json.decode('{\"1\":2}'))", R"({"1":2})"},
      {"return type(next(json.decode('{\"1\":2}')))", "string"},
      {"return json.decode('9007199254740993') == 9007199254740992", "true"},
      {"return json.decode('{\"a\":1,\"a\":2}').a", "2"},
      {"return json.decode('-0.5e1')", "-5"},
      {"return getmetatable(json.array())", "json.array"},
      {"return json.isArray({})", "false"},
      {"return json.isArray(json.array())", "true"},
      {"return json.isArray({1, 2})", "true"},
      {"return json.isArray({1, 2, x = 1})", "false"},
      {"return json.isArray('x')", "false"},
      {"return json.isArray(json.decode('{\"a\":null}'))", "false"},
      {"local t = {} return json.array(t) == t", "true"},
      {"return pcall(setmetatable, json.array(), {})", "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(first(host, c.code), c.want) << c.code;

  // The marker survives decoding but the null does not, so encoding the same list again finds the
  // hole at item 2 and raises. Such a list cannot make the round trip.
  auto o =
      online_eval::eval(host, "local t = json.decode('[1,null,3]') return t[1], t[2], t[3], json.encode(t)");
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.error.find("item 2 of 3 is missing"), std::string::npos) << o.error;
}

TEST(JsonApi, ParseFailuresAreReturnedWithTheirPosition) {
  auto host = vexmora_script::install_global_api();
  // A parse failure is not a raise: the call succeeds with two values, nil and the reason, and the
  // reason is handed back.
  auto reason = [&](const std::string& text_expr) {
    auto o = online_eval::eval(host, "return json.decode(" + text_expr + ")");
    EXPECT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.values.size(), 2u);
    EXPECT_FALSE(o.values.at(0).has_value());
    return o.values.at(1).value_or("(nil)");
  };
  std::string empty = reason("''");
  EXPECT_TRUE(empty.ends_with(" at line 1 column 1")) << empty;
  EXPECT_FALSE(empty.starts_with("[json.exception")) << empty;
  EXPECT_TRUE(reason("'[1,'").find(" at line 1 column ") != std::string::npos);
  EXPECT_TRUE(reason("'1 2'").ends_with(" at line 1 column 3")) << reason("'1 2'");
  EXPECT_TRUE(reason("'[\\n1,\\n]'").ends_with(" at line 3 column 1")) << reason("'[\\n1,\\n]'");
  // 1e400 is too large for a double and is refused, not read as infinity.
  EXPECT_TRUE(reason("'1e400'").find(" at line 1 column") != std::string::npos) << reason("'1e400'");

  // 127 levels are read, 128 refused where the 128th opens.
  std::string deep = reason("string.rep('[', 128) .. string.rep(']', 128)");
  EXPECT_EQ(deep, "arrays and objects nest 128 levels deep or more at line 1 column 128");
  EXPECT_EQ(first(host, "return type(json.decode(string.rep('[', 127) .. string.rep(']', 127)))"), "table");
  EXPECT_EQ(first(host, "return json.decode(string.rep('[', 100000))"), "nil");

  // A wrong argument raises, while bad JSON is returned as a reason. Text that is not valid UTF-8,
  // such as the byte 255 below, counts as a wrong argument.
  EXPECT_EQ(first(host, "return json.decode({})"),
            "error: invalid argument #1 to 'json.decode' (string expected, got table)");
  EXPECT_TRUE(first(host, "return json.decode('\"\\255\"')")
                  .starts_with("error: invalid argument #1 to 'json.decode' ("));
}

TEST(JsonApi, AFailedArrayStepIsReportedAndTheRestStays) {
  vexmora_script::InstallOptions options;
  options.fail_name = "json.array";
  std::vector<std::string> reports;
  options.report = [&](std::string_view line) { reports.emplace_back(line); };
  auto host = vexmora_script::install_global_api(options);
  EXPECT_EQ(first(host, "return json.encode({1})"), "[1]");
  EXPECT_EQ(first(host, "return json.array"), "nil");
  // isArray goes missing along with array, although json.array was the name made to fail.
  EXPECT_EQ(first(host, "return json.isArray"), "nil");
  auto lines = vexmora_script::drain_console(host);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_EQ(lines[0].text, "json.array could not be installed: json.array could not be set");
  EXPECT_TRUE(reports.empty());

  // A failed encode leaves decode and the table.
  options.fail_name = "json.encode";
  auto other = vexmora_script::install_global_api(options);
  EXPECT_EQ(first(other, "return json.encode"), "nil");
  EXPECT_EQ(first(other, "return json.decode('[2]')[1]"), "2");
  // Unlike the failure of json.array, this one is silent: nothing reaches the console.
  EXPECT_TRUE(vexmora_script::drain_console(other).empty());
}

}  // namespace json_api_test
