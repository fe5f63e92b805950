// The data table: compression in three formats with its bounds, Base64 both
// ways, and the option checks with their messages.
#include <gtest/gtest.h>

#include <string>

#include "online_eval.hpp"
#include "script_support.hpp"

namespace data_api_test {

using online_eval::first;

struct Case {
  const char* code;
  const char* want;
};

// Lua that turns a byte string into spaced upper-case hex.
constexpr const char* kHex =
    "local function hex(s) return (s:gsub('.', function(c) return string.format('%02X ', c:byte()) end)) "
    "end ";

TEST(DataApi, Base64BothWays) {
  auto host = vexmora_script::install_global_api();
  const Case cases[] = {
      {"return data.base64Encode('\\255')", "/w=="},
      {"return data.base64Encode('\\255', {url = true})", "_w"},
      {"return data.base64Encode('\\255', {url = 0})", "_w"},
      {"return data.base64Encode('\\255', {url = false})", "/w=="},
      {"return data.base64Encode('')", ""},
      {"return data.base64Encode('ab')", "YWI="},
      {"return data.base64Encode('\\251\\255', {url = 'no'})", "-_8"},
      {"return data.base64Encode(12)", "MTI="},
      {"return data.base64Decode('/w==') == '\\255'", "true"},
      {"return data.base64Decode('/w') == '\\255'", "true"},
      {"return data.base64Decode('/ w = =') == '\\255'", "true"},
      {"return data.base64Decode('_w') == '\\255'", "true"},
      {"return data.base64Decode('/w=') == '\\255'", "true"},
      {"return data.base64Decode('YW\\r\\nI=\\t\\f')", "ab"},
      {"return data.base64Decode('')", ""},
      {"return select(2, data.base64Decode('*'))", "not base64 (invalid symbol '*' at offset 0)"},
      {"return select(2, data.base64Decode('/x'))", "not base64 (invalid symbol '/' at offset 0)"},
      {"return select(2, data.base64Decode('_x'))",
       "not base64 (the last symbol has bits left over at offset 1)"},
      {"return select(2, data.base64Decode('YWJj='))", "not base64 (invalid padding)"},
      {"return select(2, data.base64Decode('YWJjZ'))", "not base64 (invalid length: 5 symbols)"},
      {"return select(2, data.base64Decode('Y\\vWI='))", "not base64 (invalid symbol byte 0x0B at offset 1)"},
      {"return data.base64Decode({})",
       "error: invalid argument #1 to 'data.base64Decode' (string expected, got table)"},
      {"return data.base64Encode('', {uri = 1})",
       "error: data.base64Encode: unknown option \"uri\" — it reads url"},
  };
  for (const auto& c : cases) EXPECT_EQ(first(host, c.code), c.want) << c.code;
}

TEST(DataApi, GzipHeaderAndRoundTrips) {
  auto host = vexmora_script::install_global_api();
  const Case cases[] = {
      {"local g = data.deflate('', {format = 'gzip'}) return #g .. ' ' .. hex(g:sub(1, 10))",
       "20 1F 8B 08 00 00 00 00 00 00 FF "},
      {"return hex(data.deflate('x', {format = 'gzip', level = 9}):sub(9, 10))", "02 FF "},
      {"return hex(data.deflate('x', {format = 'gzip', level = 1}):sub(9, 10))", "04 FF "},
      {"return hex(data.deflate('x', {format = 'gzip', level = 0}):sub(9, 10))", "04 FF "},
      {"return hex(data.deflate('x', {format = 'gzip'}):sub(9, 10))", "00 FF "},
      {"local s = string.rep('abc', 100) return #data.deflate(s, {level = 0}) > #s", "true"},
      {"local s = string.rep('abc', 100) "
       "return data.deflate(s, {level = 2.5}) == data.deflate(s, {level = 3})",
       "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(first(host, std::string(kHex) + c.code), c.want) << c.code;

  for (const char* format : {"zlib", "raw", "gzip"}) {
    for (const char* input : {"''", "string.rep('vexmora ', 5000)", "'\\0\\1\\255'"}) {
      std::string code = std::string("local f = {format = '") + format + "'} local s = " + input +
                         " local out, why = data.inflate(data.deflate(s, f), f) return out == s, why";
      auto o = online_eval::eval(host, code);
      ASSERT_TRUE(o.ok) << o.error;
      EXPECT_EQ(o.values.at(0), "true") << code;
      EXPECT_FALSE(o.values.at(1).has_value()) << code;
    }
  }
}

TEST(DataApi, InflateBoundsAndBadStreams) {
  auto host = vexmora_script::install_global_api();
  const Case cases[] = {
      {"local z = data.deflate('hello world') return select(2, data.inflate(z, {maxSize = 10.9}))",
       "the data expands past 10 bytes — pass a larger options.maxSize if that is expected"},
      {"local z = data.deflate('hello world') return data.inflate(z, {maxSize = 11})", "hello world"},
      {"local z = data.deflate('') return data.inflate(z, {maxSize = 0})", ""},
      {"local z = data.deflate('a') return select(2, data.inflate(z, {maxSize = 0}))",
       "the data expands past 0 bytes — pass a larger options.maxSize if that is expected"},
      {"local z = data.deflate('hello world') return data.inflate(z, {maxSize = 2^70})", "hello world"},
      {"local z = data.deflate(string.rep('\\0', 1048577)) return select(2, data.inflate(z, {maxSize = "
       "1048576}))",
       "the data expands past 1048576 bytes — pass a larger options.maxSize if that is expected"},
      {"local z = data.deflate(string.rep('\\0', 1048576)) return #data.inflate(z, {maxSize = 1048576})",
       "1048576"},
      {"local g = data.deflate('abc', {format = 'gzip'}) return select(2, data.inflate(g)):sub(1, 21)",
       "not valid zlib data ("},
      {"local z = data.deflate('abc') return select(2, data.inflate(z, {format = 'raw'})):sub(1, 20)",
       "not valid raw data ("},
      {"local z = data.deflate('abcdef') return select(2, data.inflate(z:sub(1, #z - 3)))",
       "not valid zlib data (unexpected end of data)"},
      {"return select(2, data.inflate(''))", "not valid zlib data (unexpected end of data)"},
      {"local z = data.deflate('abcdef') return select(2, data.inflate(z:sub(1, #z - 1) .. 'x'))",
       "not valid zlib data (incorrect data check)"},
  };
  for (const auto& c : cases) EXPECT_EQ(first(host, c.code), c.want) << c.code;
}

// Results larger than one slice of work: the same bytes as the whole would
// give, faults found past the first slice named at their place.
TEST(DataApi, ResultsOfManySlicesMatchTheWhole) {
  auto host = vexmora_script::install_global_api();
  const Case cases[] = {
      {"local s = string.rep('vexmora', 500000) return data.base64Decode(data.base64Encode(s)) == s", "true"},
      {"local s = string.rep('vexmora', 500000) return #data.base64Encode(s, {url = true}) .. ' ' .. "
       "#data.base64Encode(s)",
       "4666667 4666668"},
      {"local e = data.base64Encode(string.rep('v', 3000000)) "
       "return data.base64Decode((e:gsub('(' .. string.rep('.', 76) .. ')', '%1\\n'))) == string.rep('v', 3000000)",
       "true"},
      {"local e = data.base64Encode(string.rep('a', 1500000)) "
       "return select(2, data.base64Decode(e:sub(1, 1400000) .. '*' .. e:sub(1400002)))",
       "not base64 (invalid symbol '*' at offset 1400000)"},
      {"local e = data.base64Encode(string.rep('a', 1500000)) "
       "return select(2, data.base64Decode(e:sub(1, 1400000) .. '=' .. e:sub(1400002)))",
       "not base64 (invalid symbol '=' at offset 1400000)"},
      // Incompressible bytes: more than a slice of compressed output.
      {"local t, x = {}, 1 for i = 1, 1500000 do x = (x * 69069 + 1) % 4294967296 "
       "t[i] = string.char(math.floor(x / 16777216)) end local s = table.concat(t) "
       "local z = data.deflate(s, {format = 'gzip'}) return #z > #s, data.inflate(z, {format = 'gzip'}) == s",
       "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(first(host, c.code), c.want) << c.code;
}

// No result is larger than what the scripts may hold: a larger maxSize is
// the cap, and a result that fits the bound but not the memory left is
// refused before it is made.
TEST(DataApi, InflateIsBoundByTheScriptsMemory) {
  auto host = vexmora_script::install_global_api();
  ASSERT_EQ(first(host, "bomb = data.deflate(string.rep('\\0', 20 * 1048576)) "
                        "small = data.deflate(string.rep('\\0', 5 * 1048576)) collectgarbage() return #bomb < 65536"),
            "true");
  host.budget->memory_cap = 16u << 20;
  EXPECT_EQ(first(host, "return select(2, data.inflate(bomb, {maxSize = 2^53}))"),
            "the data expands past 16777216 bytes, more than the 16 MB the scripts may hold between them");
  EXPECT_EQ(first(host, "return select(2, data.inflate(bomb, {maxSize = 20 * 1048576 - 1}))"),
            "the data expands past 16777216 bytes, more than the 16 MB the scripts may hold between them");
  EXPECT_EQ(first(host, "return #data.inflate(small, {maxSize = 2^53})"), "5242880");
  EXPECT_EQ(first(host, "held = string.rep('h', 5 * 1048576) return select(2, data.inflate(small))"),
            "not enough memory — the inflated data of 5 MB would take the scripts past the 16 MB they may hold "
            "between them");
  host.budget->memory_cap = 0x20000000;
  EXPECT_EQ(first(host, "return #data.inflate(bomb, {maxSize = 2^53})"), "20971520");
}

TEST(DataApi, OptionsAreCheckedBeforeAnyWork) {
  auto host = vexmora_script::install_global_api();
  const Case cases[] = {
      {"return data.deflate('x', {levle = 1})",
       "data.deflate: unknown option \"levle\" — it reads level, format"},
      {"return data.deflate('x', {6})",
       "data.deflate: unknown option \"[integer]\" — it reads level, format"},
      {"return data.deflate('x', {[1.5] = 6})",
       "data.deflate: unknown option \"[number]\" — it reads level, format"},
      {"return data.deflate('x', {[true] = 6})",
       "data.deflate: unknown option \"[boolean]\" — it reads level, format"},
      {"return data.inflate('x', {size = 1})",
       "data.inflate: unknown option \"size\" — it reads format, maxSize"},
      {"return data.deflate('x', {level = 9.5})",
       "data.deflate: options.level must be 0 (store) to 9 (smallest) (got 9.5)"},
      {"return data.deflate('x', {level = -0.4})",
       "data.deflate: options.level must be 0 (store) to 9 (smallest) (got -0.4)"},
      {"return data.deflate('x', {level = 0/0})",
       "data.deflate: options.level must be 0 (store) to 9 (smallest) (got NaN)"},
      {"return data.deflate('x', {level = 'high'})",
       "data.deflate: options.level must be a number (got string)"},
      {"return data.inflate('x', {format = 'ZLIB'})",
       "data.inflate: options.format must be \"zlib\", \"raw\" or \"gzip\" (got \"ZLIB\")"},
      {"return data.deflate('x', {format = 'ZLIB', level = 99})",
       "data.deflate: options.format must be \"zlib\", \"raw\" or \"gzip\" (got \"ZLIB\")"},
      {"return data.inflate('x', {maxSize = -1})",
       "data.inflate: options.maxSize must be a byte count (got -1)"},
      {"return data.inflate('x', {maxSize = math.huge})",
       "data.inflate: options.maxSize must be a byte count (got inf)"},
      {"return data.deflate(nil)", "invalid argument #1 to 'data.deflate' (string expected, got nil)"},
      {"return data.inflate('x', 5)", "invalid argument #2 to 'data.inflate' (table expected, got integer)"},
      // Only whole numbers a script integer holds are integers.
      {"return data.inflate('x', -2^31)", "invalid argument #2 to 'data.inflate' (table expected, got integer)"},
      {"return data.inflate('x', 2^31)", "invalid argument #2 to 'data.inflate' (table expected, got number)"},
      {"return data.inflate('x', 2^53)", "invalid argument #2 to 'data.inflate' (table expected, got number)"},
  };
  for (const auto& c : cases) EXPECT_EQ(first(host, c.code), std::string("error: ") + c.want) << c.code;
}

TEST(DataApi, AFailedStepIsReportedOnce) {
  vexmora_script::InstallOptions options;
  options.fail_name = "data.inflate";
  std::vector<std::string> reports;
  options.report = [&](std::string_view line) { reports.emplace_back(line); };
  auto host = vexmora_script::install_global_api(options);
  EXPECT_EQ(reports,
            std::vector<std::string>{"[lua] failed to install the data API: data.inflate could not be set"});
  EXPECT_EQ(first(host, "return data"), "nil");
}

}  // namespace data_api_test
