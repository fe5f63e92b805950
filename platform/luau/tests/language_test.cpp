// The integer type, `const` locals, the vector library's newer parts and
// returned calls, checked against real Luau: each
// program must print exactly what Luau prints, each error read as Luau's.
#include <gtest/gtest.h>

#include "support/run_table.hpp"

namespace {

using vx_luau_test::run_table;

// The minus in -5i belongs to the literal, which is why -5i prints while -(5i) and -a fail as
// arithmetic when run. Hexadecimal literals fill all 64 bits, so 0xFFFFFFFFFFFFFFFFi is -1 and
// negating 0x8000000000000000i wraps back to itself. Integers and numbers never meet as equals or
// as keys: t[3i] and t[3] hold 'a' and 'b' side by side, while a computed integer.add(1i, 2i)
// finds 'a' by value. Operator errors name both operand types in source order, or one name when
// the two are alike.
TEST(LuauIntegers, LiteralsLibraryAndOperators) {
  // The division row separates four roundings of -7 by 3: div truncates to -2, idiv floors to -3,
  // rem takes the dividend's sign (-1) and mod the divisor's (2). Shift counts of any size are
  // legal: a negative one shifts the other way, so lshift(256i, -7i) is 2, and minsigned as a
  // count gives 0 although it has no positive counterpart. Rotations reduce the count modulo 64,
  // so rrotate by -67 is a left turn of 3 and 0x10 becomes 128. fromstring clamps where a literal
  // would be refused: decimal text stops at the signed limits, hexadecimal at all ones, printed as
  // -1.
  run_table({
      {"literals print as their 64 bits, and are their own type",
       "print(1i, -5i, 0x8000000000000000i, -0x8000000000000000i, 0xFFFFFFFFFFFFFFFFi, 0b1010_1010i, 1_000i, 9223372036854775807i)\nprint(typeof(1i), type(-1i), tostring(-0i), `{7i}`, -(0x7FFFFFFFFFFFFFFFi == integer.maxsigned and 1 or 0))\n",
       "1\t-5\t-9223372036854775808\t-9223372036854775808\t-1\t170\t1000\t9223372036854775807\ninteger\tinteger\t0\t7\t-1\n", nullptr},
      {"integers compare and index by value",
       "local t = {}\nt[3i] = 'a'\nt[3] = 'b'\nlocal k = integer.add(1i, 2i)\nprint(t[k], t[3], rawequal(k, 3i), k == 3i, k ~= 4i, 1i == 1, getmetatable(1i), integer.create(3) == 3i)\n",
       "a\tb\ttrue\ttrue\ttrue\tfalse\tnil\ttrue\n", nullptr},
      {"arithmetic wraps and divisions follow their rounding",
       "local I = integer\nprint(I.add(I.maxsigned, 1i), I.sub(I.minsigned, 1i), I.mul(I.maxsigned, 2i), I.neg(I.minsigned))\nprint(I.div(-7i, 3i), I.idiv(-7i, 3i), I.rem(-7i, 3i), I.mod(-7i, 3i), I.mod(7i, -3i), I.mod(I.minsigned, -1i), I.rem(I.minsigned, -1i))\nprint(I.udiv(-1i, 2i), I.urem(-1i, 10i), I.ult(5i, -3i), I.lt(5i, -3i), I.uge(-3i, 5i), I.min(3i, -2i, 9i), I.max(3i, -2i, 9i), I.clamp(47i, 6i, 18i))\n",
       "-9223372036854775808\t9223372036854775807\t-2\t-9223372036854775808\n-2\t-3\t-1\t2\t-2\t0\t0\n9223372036854775807\t5\ttrue\tfalse\ttrue\t-2\t9\t18\n", nullptr},
      {"bits: shifts both ways, rotations, fields, counts",
       "local I = integer\nprint(I.lshift(1i, 63i), I.lshift(256i, -7i), I.lshift(1i, 64i), I.rshift(-1i, 60i), I.arshift(-256i, 64i), I.arshift(-1i, -3i), I.arshift(I.minsigned, -1i), I.lshift(1i, I.minsigned))\nprint(I.lrotate(0x6003000000000000i, 4i), I.rrotate(0x10i, -67i), I.lrotate(1i, I.minsigned), I.rrotate(0x7FFFFFFFFFFFFFFFi, 63i))\nprint(I.extract(0xBADBEEFi, 16i, 12i), I.extract(-1i, 0i, 64i), I.extract(-1i, 63i), I.replace(0xFFFFFFFFFFFFi, 0xEEEi, 28i, 12i), I.replace(0i, 1i, 63i))\nprint(I.band(), I.bor(), I.bxor(255i, 252i, 1i, 12i), I.bnot(0i), I.btest(), I.btest(0i), I.btest(12i, 4i), I.countlz(0i), I.countrz(8i), I.countlz(-1i), I.bswap(0x1122334455667748i))\n",
       "-9223372036854775808\t2\t0\t15\t-1\t-8\t0\t0\n13510798882111494\t128\t1\t-2\n2989\t-1\t1\t281401693831167\t-9223372036854775808\n-1\t0\t14\t-1\ttrue\tfalse\ttrue\t64\t3\t0\t5221754809361834513\n", nullptr},
      {"conversions from numbers and text",
       "local I = integer\nprint(I.create(1e18), I.create(-2^63), I.create(2^63), I.create(2.5), I.create(0/0), I.create(math.huge), I.create('7'), I.create(-0))\nprint(I.fromstring('  47  '), I.fromstring('+2'), I.fromstring('-0x11'), I.fromstring('ZZZ', 36), I.fromstring('FFFFFFFFFFFFFFFF', 16), I.fromstring('-FFFFFFFFFFFFFFFF', 16))\nprint(I.fromstring('9223372036854775808'), I.fromstring('-9223372036854775809'), I.fromstring('0x10000000000000000'), I.fromstring('0x'), I.fromstring('- 1'), I.fromstring('1_000'), I.fromstring('0b11', 2), I.fromstring('11', 2.9), I.fromstring(5))\nprint(I.tonumber(0x7FFFFFFFFFFFFFFFi), I.tonumber(-1i), tonumber(5i))\n",
       "1000000000000000000\t-9223372036854775808\tnil\tnil\tnil\tnil\t7\t0\n47\t2\t-17\t46655\t-1\t1\n9223372036854775807\t-9223372036854775808\t-1\tnil\tnil\tnil\tnil\t3\t5\n9223372036854776000\t-1\tnil\n", nullptr},
      {"library errors",
       "local I = integer\nprint(pcall(I.div, 5i, 0i))\nprint(pcall(I.idiv, I.minsigned, -1i))\nprint(pcall(I.urem, 5i, 0i))\nprint(pcall(I.add, 1, 2i))\nprint(pcall(I.add, 1i))\nprint(pcall(I.create, 5i))\nprint(pcall(I.create))\nprint(pcall(I.create, 'x'))\nprint(pcall(I.min))\nprint(pcall(I.fromstring, '1', 37))\nprint(pcall(I.fromstring))\nprint(pcall(I.tonumber, 2))\nprint(pcall(I.extract, 1i, -1i))\nprint(pcall(I.extract, 1i, 4i, 0i))\nprint(pcall(I.extract, 1i, 33i, 33i))\nprint(pcall(I.clamp, 10i, 20i, 5i))\n",
       "false\tdivision by zero\nfalse\tinteger overflow\nfalse\tdivision by zero\nfalse\tinvalid argument #1 to 'add' (integer expected, got number)\nfalse\tmissing argument #2 to 'add' (integer expected)\nfalse\tinvalid argument #1 to 'create' (number expected, got integer)\nfalse\tmissing argument #1 to 'create' (number expected)\nfalse\tinvalid argument #1 to 'create' (number expected, got string)\nfalse\tmissing argument #1 to 'min' (integer expected)\nfalse\tinvalid argument #2 to 'fromstring' (base out of range)\nfalse\tmissing argument #1 to 'fromstring' (string expected)\nfalse\tinvalid argument #1 to 'tonumber' (integer expected, got number)\nfalse\tinvalid argument #2 to 'extract' (field cannot be negative)\nfalse\tinvalid argument #3 to 'extract' (width must be positive)\nfalse\ttrying to access non-existent bits\nfalse\tinvalid argument #3 to 'clamp' (max must be greater than or equal to min)\n", nullptr},
      {"operators other than equality fail",
       "local a, n = 1i, 1\nprint(pcall(function() return a + n end))\nprint(pcall(function() return n * a end))\nprint(pcall(function() return a // a end))\nprint(pcall(function() return -a end))\nprint(pcall(function() return -(5i) end))\nprint(pcall(function() return a <= a end))\nprint(pcall(function() return 'x' .. a end))\nprint(pcall(function() return a.x end))\nprint(pcall(function() return a() end))\nprint(pcall(function() return #a end))\n",
       "false\tconf:2: attempt to perform arithmetic (add) on integer and number\nfalse\tconf:3: attempt to perform arithmetic (mul) on number and integer\nfalse\tconf:4: attempt to perform arithmetic (idiv) on integer\nfalse\tconf:5: attempt to perform arithmetic (unm) on integer\nfalse\tconf:6: attempt to perform arithmetic (unm) on integer\nfalse\tconf:7: attempt to compare integer <= integer\nfalse\tconf:8: attempt to concatenate string with integer\nfalse\tconf:9: attempt to index integer with 'x'\nfalse\tconf:10: attempt to call a integer value\nfalse\tconf:11: attempt to get length of a integer value\n", nullptr},
      {"formats write the 64 bits",
       "print(string.format('%d|%i|%x|%X|%o|%u|%u', 0x8000000000000000i, -42i, -1i, 0xABCDi, 8i, -1i, 0x8000000000000000i))\nprint(string.format('%5d|%-5x|%05d|%+d|%#x|%*', 3i, 255i, -2i, 3i, 255i, -1i))\n",
       "-9223372036854775808|-42|ffffffffffffffff|ABCD|10|18446744073709551615|9223372036854775808\n    3|ff   |-0002|+3|0xff|-1\n", nullptr},
      {"buffers hold integers whole",
       "local b = buffer.create(16)\nbuffer.writeinteger(b, 0, 0x123456789ABCDEF0i)\nbuffer.writeinteger(b, 8, -1i)\nprint(buffer.readinteger(b, 0), buffer.readinteger(b, 8), buffer.readi8(b, 0), buffer.readu8(b, 15))\nprint(pcall(buffer.writeinteger, b, 9, 1i))\nprint(pcall(buffer.writeinteger, b, 0, 1))\n",
       "1311768467463790320\t-1\t-16\t255\nfalse\tbuffer access out of bounds\nfalse\tinvalid argument #3 to 'writeinteger' (integer expected, got number)\n", nullptr},
  });
}

// Where real Luau's answer is plainly wrong, the sound one: a floored
// division of a quotient between -1 and 0 is -1 (Luau answers 0), and a
// width past the bits left is refused (Luau's sum wraps and accepts it).
TEST(LuauIntegers, FlooredDivisionAndFieldsPastTheBits) {
  // A truncated quotient of 0 has no sign left, so the step down to the floor has to come from the
  // remainder and the operands' signs. For 31 by -64 the quotient is 0 and the remainder 31; the
  // signs differ, so idiv gives -1 and mod gives 31 - 64 = -33, and -1 * -64 + -33 is 31 again. In
  // the first extract, 32 + maxsigned overflows, so a width has to be held against the bits that
  // remain instead of being added to the field.
  run_table({
      {"floored division below one",
       "local I = integer\nprint(I.idiv(-1i, 2i), I.idiv(31i, -64i), I.idiv(-3i, 4i), I.idiv(-3i, 2i), I.mod(31i, -64i))\n"
       "print(pcall(I.extract, -1i, 32i, I.maxsigned))\nprint(pcall(I.extract, 3i, 256i, -3i))\n",
       "-1\t-1\t-1\t-2\t-33\nfalse\ttrying to access non-existent bits\n"
       "false\tinvalid argument #2 to 'extract' (field cannot be negative)\n", nullptr},
  });
}

// Decimal literals end at the signed maximum, yet hexadecimal ones may use all 64 bits, so only a
// 65-bit value such as 0x1FFFFFFFFFFFFFFFFi overflows. These limits hold at compile time, unlike
// the clamping that integer.fromstring does on the same digits.
TEST(LuauIntegers, MalformedLiteralsAreSyntaxErrors) {
  run_table({
      {"a decimal literal past the signed range", "local x = 1\nreturn 9223372036854775808i\n", "", "conf:2: Integer overflow"},
      {"a hexadecimal literal past 64 bits", "return 0x1FFFFFFFFFFFFFFFFi\n", "", "conf:1: Integer overflow"},
      {"a fraction", "return 1.5i\n", "", "conf:1: Malformed integer"},
      {"an exponent", "return 1e3i\n", "", "conf:1: Malformed integer"},
      {"a capital suffix", "return 1I\n", "", "conf:1: Malformed number"},
  });
}

// The rule protects the binding and not the value behind it: t.x and t[1] may be set through a
// const t. A loop variable, parameter or inner local of the same name is a fresh variable and may
// be assigned, so g(0) returns 7 while the outer b stays 2.
TEST(LuauConst, ConstLocalsAreLocalsNoCodeAssigns) {
  // const is a keyword only where a declaration can start, so the last lines can still name a
  // local const and raise it from 5 to 6. One call may fill several names, as c and d take 3 and 4
  // from a single function.
  run_table({
      {"const locals read as locals; blocks, loops and parameters may shadow them",
       "const a, b = 1, 2\nconst c, d = (function() return 3, 4 end)()\nconst function f() return a + b end\ndo local a = 10 a = 20 print(a) end\nfor a = 1, 2 do a = a * 5 end\nlocal function g(b) b = 7 return b end\nconst t = {}\nt.x = 1\nt[1] = 2\nlocal const = 5\nconst = const + 1\nprint(a, b, c, d, f(), g(0), t.x, const)\n",
       "20\n1\t2\t3\t4\t3\t7\t1\t6\n", nullptr},
  });
}

// The check follows the variable and not the form of the statement, so a captured const is refused
// inside a nested function, and a function statement counts as assigning its name. Being compile
// errors, these stop the whole chunk before any of it runs.
TEST(LuauConst, AssigningOrLeavingOneUnsetIsACompileError) {
  run_table({
      {"assignment", "const x = 1\n\nx = 2\n", "", "conf:3: Variable 'x' is constant and may not be reassigned"},
      {"one of several targets", "const x = 1\nlocal y\ny,\nx = 2, 3\n", "", "conf:4: Variable 'x' is constant and may not be reassigned"},
      {"compound assignment in a nested function", "const x = 1\nlocal function f()\n  x += 1\nend\n", "", "conf:3: Variable 'x' is constant and may not be reassigned"},
      {"a function statement", "const f = 1\nfunction f() end\n", "", "conf:2: Variable 'f' is constant and may not be reassigned"},
      {"a const function", "const function f() end\nf = nil\n", "", "conf:2: Variable 'f' is constant and may not be reassigned"},
      {"too few values", "const a, b = 1\n", "", "conf:1: Missing initializer in const declaration"},
      {"too many values", "const a = 1, 2\n", "", "conf:1: Missing initializer in const declaration"},
      {"no initializer", "const x\nprint(x)\n", "", "conf:1: Missing initializer in const declaration"},
      {"a reserved word", "const nil = 1\n", "", "conf:1: Expected identifier when parsing variable name, got 'nil'"},
  });
}

// Equality works lane by lane with floating-point rules, so neither an identity shortcut nor a
// comparison of raw bytes would do: a vector with a NaN lane differs from itself, and one with a
// negative zero equals vector.zero.
TEST(LuauVectors, NaNLanesEqualNothingAndTheAngleAndLerpFunctions) {
  // The third argument of angle is an axis that gives the result its sign: turning x onto y is +90
  // degrees about +z, so about -z it reads -1.57080. Two zero vectors give 0 and not NaN. For
  // lerp, 10 + (-3 - 10) * 0.43 is 4.41, and a factor of 1 must land exactly on the end point.
  // Angles are compared at five decimals, so the last bits of the arithmetic do not matter.
  run_table({
      {"vector library", "local nanv = vector.create(0/0, 1, 2)\nlocal v = vector.create(1, 2, 3)\nlocal w = vector.create(1, 2, 3)\nprint(nanv == nanv, nanv ~= nanv, v == w, v ~= w, vector.create(-0, 0, 0) == vector.zero)\nprint(string.format('%.5f %.5f %.5f', vector.angle(v, vector.create(4, 5, 6)), vector.angle(vector.create(1, 0, 0), vector.create(0, 1, 0), vector.create(0, 0, -1)), vector.angle(vector.zero, vector.zero)))\nprint(vector.lerp(vector.create(10, 8, 3), vector.create(-3, 8, 3), 0.43) == vector.create(4.41, 8, 3), vector.lerp(vector.zero, vector.one, 1) == vector.one, vector.lerp(v, vector.create(3, 2, 1), 0.5))\nprint(pcall(vector.lerp, v, v, v))\nprint(pcall(vector.angle, v))\n",
       "false\ttrue\ttrue\tfalse\ttrue\n0.22573 -1.57080 0.00000\ntrue\ttrue\t2, 2, 2\nfalse\tinvalid argument #3 to 'lerp' (number expected, got vector)\nfalse\tmissing argument #2 to 'angle' (vector expected)\n", nullptr},
      {"a vector's operator errors name the line, whichever operand comes first", "local v = vector.create(1, 2, 3)\nprint(pcall(function() return true * v end))\nprint(pcall(function() return v // true end))\nprint(pcall(function() return v + 1 end))\n",
       "false\tconf:2: attempt to perform arithmetic (mul) on boolean and vector\nfalse\tconf:3: attempt to perform arithmetic (idiv) on vector and boolean\nfalse\tconf:4: attempt to perform arithmetic (add) on vector and number\n", nullptr},
  });
}

// A returned call of a global stays a tail call (the budget's tests rely on
// the frames it saves), yet one of nothing still names the line.
TEST(LuauCalls, AReturnedCallOfAnEmptyGlobalNamesItsLine) {
  // A tail call gives up the caller's frame, so the callee has to be checked while the line of the
  // return is still known; otherwise conf:2 and conf:7 could not be named. The false in x shows
  // that values other than nil are reported by type, and z(3) that a good call still passes its
  // result through.
  run_table({
      {"returned calls of globals", "local function f()\n  return undefined_global()\nend\nprint(pcall(f))\nx = false\nprint(pcall(function()\n return x()\nend))\nfunction z(a) return a end\nprint(pcall(function() return z(3) end))\n",
       "false\tconf:2: attempt to call a nil value\nfalse\tconf:7: attempt to call a boolean value\ntrue\t3\n", nullptr},
  });
}

}  // namespace
