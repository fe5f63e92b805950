// The layer's number text against the rule, re-implemented here with printf:
// the shortest %e precision that reads back the same value gives the digits;
// fixed notation while the exponent is from -7 (exclusive) to 21 (exclusive),
// exponent form with at least two exponent digits beyond.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "vx_luau/state.hpp"

namespace {

std::string by_the_rule(double v) {
  char buf[64];
  for (int p = 1; p <= 17; ++p) {
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  std::string s = buf;
  bool neg = s[0] == '-';
  if (neg) s.erase(0, 1);
  size_t e = s.find('e');
  int exp = std::atoi(s.c_str() + e + 1);
  std::string digits = s.substr(0, e);
  if (digits.size() > 1) digits.erase(1, 1);  // the point
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  if (exp <= -7 || exp >= 21) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char x[16];
    std::snprintf(x, sizeof x, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out += x;
  } else if (exp < 0) {
    out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else {
    out = digits;
    if (out.size() < static_cast<size_t>(exp) + 1) out.append(static_cast<size_t>(exp) + 1 - out.size(), '0');
    if (digits.size() > static_cast<size_t>(exp) + 1) out.insert(static_cast<size_t>(exp) + 1, ".");
  }
  return (neg ? "-" : "") + out;
}

TEST(LuauNumberText, RandomDoublesFollowTheRuleAndReadBack) {
  std::mt19937_64 rng(21);
  int checked = 0;
  while (checked < 100000) {
    std::uint64_t bits = rng();
    // a quarter of the draws are subnormal, so the smallest exponents are met
    if (checked % 4 == 0) bits &= 0x800FFFFFFFFFFFFFull;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v) || v == 0) continue;
    ++checked;
    std::string text = vx_luau::format_number(v);
    ASSERT_EQ(text, by_the_rule(v)) << bits;
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
}

TEST(LuauNumberText, IntegersAndBoundaries) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // integers of every size, where the fast path and the digit search meet
    double v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 80) - 10);
    v = std::trunc(v) * ((i & 1) ? -1 : 1);
    if (v == 0) continue;
    ASSERT_EQ(vx_luau::format_number(v), by_the_rule(v)) << v;
  }
  for (double v : {1e21, 1e-7, 9.999999999999999e20, 1e-6, 0.000001234, 123456789012345680000.0})
    EXPECT_EQ(vx_luau::format_number(v), by_the_rule(v)) << v;
}

TEST(LuauNumberText, ShortDecimalsOnBothSidesOfTheirFastPath) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 30000; ++i) {
    // binary fractions of up to seven places, up to past 2^43, and tenths
    // and thousandths of them
    double v = std::ldexp(static_cast<double>(rng() >> 20), -static_cast<int>(rng() % 8));
    if (i % 3 == 1) v /= 10;
    if (i % 3 == 2) v /= 1000;
    if (i & 1) v = -v;
    if (v == 0) continue;
    ASSERT_EQ(vx_luau::format_number(v), by_the_rule(v)) << v;
  }
  for (double v : {0.5, 0.25, 0.0625, 0.0001, 0.000125, 549755813887.75, 549755813888.5, 1e-6 * 1.5})
    EXPECT_EQ(vx_luau::format_number(v), by_the_rule(v)) << v;
}

}  // namespace
