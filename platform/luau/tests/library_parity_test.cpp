// Library and syntax behaviours where a script sees exactly what Luau gives:
// each snippet's output was checked against Luau's own interpreter.
#include <gtest/gtest.h>

#include "support/run_table.hpp"

namespace {

TEST(LuauLibraryParity, TableLengthsMovesAndCreation) {
  vx_luau_test::run_table({
      {"table.create without a fill value leaves the array empty",
       "local t = table.create(16); t[1] = true\nprint(#t, #table.create(16), #table.create(3, 'x'))\n", "1\t0\t3\n",
       nullptr},
      {"a cleared table measures as a new one",
       "local c = {}; for i = 1, 16 do c[i] = i end; table.clear(c); c[2] = true\n"
       "local u = table.create(16); u[2] = true\nprint(#c == #u, next(c))\n",
       "true\t2\ttrue\n", nullptr},
      {"a wide move of a few elements",
       "local a = table.move({[1] = 'first', [10000000] = 'last'}, 1, 10000000, 2, {1, 2, 3})\n"
       "print(a[1], a[2], a[3], a[10000001])\n"
       "a = {}; table.move({1, 2}, -100000000, 100000000, 0, a)\nprint(a[100000001], a[100000002])\n",
       "1\tfirst\tnil\tlast\n1\t2\n", nullptr},
      {"a wide move within one table reads every source before writing",
       "local a = {[-100] = 'l', [20] = 'h', [100] = 'r', [500] = 'o'}\n"
       "table.move(a, -100, 100, -99, a)\nprint(a[-100], a[-99], a[20], a[21], a[100], a[101], a[500])\n",
       "l\tl\tnil\th\tnil\tr\to\n", nullptr},
      {"a wide move clears the destination range's whole-number keys only",
       "local a = {['0'] = 'keep', [0] = 'clear', [0.5] = 'half'}\n"
       "table.move({}, -100, 100, -100, a)\nprint(a['0'], a[0], a[0.5])\n",
       "keep\tnil\thalf\n", nullptr},
  });
}

TEST(LuauLibraryParity, NumbersAndUtf8) {
  vx_luau_test::run_table({
      {"math.min and math.max keep a NaN first argument and pass over a later one",
       "local nan = 0 / 0\n"
       "print(math.min(nan, 2) ~= math.min(nan, 2), math.min(1, nan), math.max(nan, 2) ~= math.max(nan, 2),\n"
       "  math.max(1, nan), math.min(3, 1, 2), math.max(3, 5, 4))\n",
       "true\t1\ttrue\t1\t1\t5\n", nullptr},
      {"math.min needs a number", "local m = math.min()\n", "",
       "conf:1: missing argument #1 to 'min' (number expected)"},
      {"the utf8.codes step takes any control value",
       "local f = utf8.codes('abc')\nprint(f('abc', nil))\nprint(f('abc', -5))\nprint(f('', 2))\nprint(f('abc', 3))\n",
       "1\t97\n1\t97\n\n\n", nullptr},
      {"a NUL in a pattern is an ordinary character",
       "print(string.find('a\\0b', '[\\0]'), string.find('x\\0y', '\\0y'), ('\\0x'):match('^[\\0-\\x7F]x$') ~= nil)\n"
       "print(('\\0\\xCE\\xB1'):gsub(utf8.charpattern, '.'))\n",
       "2\t2\ttrue\n..\t2\n", nullptr},
  });
}

TEST(LuauLibraryParity, FormatPackAndDate) {
  vx_luau_test::run_table({
      {"%q escapes only quotes, backslashes, line ends and NULs",
       "print(string.format('%q', 'a\\0b\\r\\n\"\\\\\\1z') == '\"a\\\\000b\\\\r\\\\\\n\\\\\"\\\\\\\\\\1z\"')\n", "true\n",
       nullptr},
      {"format specifications Luau refuses",
       "print(pcall(string.format, '%##################d', 1))\n"
       "print(pcall(string.format, '%.123d', 1))\nprint(pcall(string.format, '%123d', 1))\n"
       "print(pcall(string.format, '%#*', 'x'))\nprint(string.format('%-5d|%+.2s|%5.1s|', 3, 'abc', 'xyz'))\n",
       "false\tinvalid format (repeated flags)\n"
       "false\tinvalid format (width or precision too long)\n"
       "false\tinvalid format (width or precision too long)\n"
       "false\t'%*' does not take a form\n"
       "3    |ab|    x|\n",
       nullptr},
      {"pack sizes",
       "print(string.pack('c5', 'ab') == 'ab\\0\\0\\0', string.packsize('j J T c3'), (string.unpack('c2c1', 'xyz')))\n"
       "print(string.unpack('<i9', string.rep('\\255', 9)), string.unpack('<I9', '\\1' .. string.rep('\\0', 8)))\n"
       "print(string.packsize(string.rep('c268435456', 4)))\n",
       "true\t15\txy\n-1\t1\t10\n1073741824\n", nullptr},
      {"pack errors",
       "print(pcall(string.pack, 'c', ''))\nprint(pcall(string.unpack, 'i16', string.rep('\\3', 16)))\n"
       "print(pcall(string.packsize, 'c1073741825'))\nprint(pcall(string.pack, 'c2', 'abc'))\n"
       "print(pcall(string.packsize, string.rep('c268435456', 4) .. 'c1'))\n",
       "false\tmissing size for format option 'c'\n"
       "false\t16-byte integer does not fit into Lua Integer\n"
       "false\tsize specifier is too large\n"
       "false\tinvalid argument #2 to 'pack' (string longer than given size)\n"
       "false\tinvalid argument #1 to 'packsize' (format result too large)\n",
       nullptr},
      {"os.date accepts only the conversions every platform knows",
       "print(pcall(os.date, '%Ez'))\nprint(pcall(os.date, '%Q'))\nprint(os.date('!%Y-%m-%d %%', 0), os.date('!%', 0))\n",
       "false\tinvalid argument #1 to 'date' (invalid conversion specifier)\n"
       "false\tinvalid argument #1 to 'date' (invalid conversion specifier)\n"
       "1970-01-01 %\t%\n",
       nullptr},
  });
}

TEST(LuauLibraryParity, EmptyStatementsAreSyntaxErrors) {
  vx_luau_test::run_table({
      {"one ';' after each statement",
       "for _, src in {';', 'a = 1;;', 'do ; end', 'local x = 1; ; x = 2', 'return;;'} do\n"
       "  print(select(2, loadstring(src)))\nend\nprint(loadstring('a = 1; b = 2; return a;') ~= nil)\n",
       "[string \";\"]:1: Expected identifier when parsing expression, got ';'\n"
       "[string \"a = 1;;\"]:1: Expected identifier when parsing expression, got ';'\n"
       "[string \"do ; end\"]:1: Expected identifier when parsing expression, got ';'\n"
       "[string \"local x = 1; ; x = 2\"]:1: Expected identifier when parsing expression, got ';'\n"
       "[string \"return;;\"]:1: Expected <eof>, got ';'\n"
       "true\n",
       nullptr},
      {"a chunk that starts with ';'", ";print(1)\n", "", "conf:1: Expected identifier when parsing expression, got ';'"},
  });
}

}  // namespace
