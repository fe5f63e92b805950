// Package ids, versions and ranges: the messages, the order and the tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexmora_packages/version.hpp"

namespace version_test {

using namespace vexmora_packages;

// A text that does not parse is recorded as a failure but does not stop the test: the default
// version comes back, so a comparison built on it still runs and may fail as well.
PackageVersion v(std::string_view text) {
  auto parsed = parse_package_version(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
  return parsed ? *parsed : PackageVersion{};
}

TEST(PackageIds, EachRuleHasItsMessage) {
  struct Case {
    std::string id;
    std::string message;  // empty: accepted
  };
  // When an id breaks several rules, the row fixes which message wins: `com..x` reports the empty
  // part, not a missing first letter. Ids are not trimmed, so a leading space counts as a bad
  // first character. In `com.you.xé` the message must quote the whole `é`, which takes two bytes
  // in UTF-8, not its first byte alone.
  const std::vector<Case> cases = {
      {"com.you.thing", ""},
      {"a.b", ""},
      {"my-studio.tool_2", ""},
      {"thing",
       "`thing` is not a package id — it needs at least two dot-separated parts, like `com.you.thing`, so two authors "
       "can both ship a `thing`"},
      {"Com.you.x", "`Com.you.x` is not a package id — each part must start with a lowercase letter"},
      {"com.you.2d", "`com.you.2d` is not a package id — each part must start with a lowercase letter"},
      {"com.you.é", "`com.you.é` is not a package id — each part must start with a lowercase letter"},
      {"com.you.xé", "`com.you.xé` is not a package id — `é` is not allowed (lowercase letters, digits, `-` and `_`)"},
      {"com.y u", "`com.y u` is not a package id — ` ` is not allowed (lowercase letters, digits, `-` and `_`)"},
      {"com..x", "`com..x` is not a package id — it has an empty part"},
      {"com.x.", "`com.x.` is not a package id — it has an empty part"},
      {" com.x", "` com.x` is not a package id — each part must start with a lowercase letter"},
      {"", "`id` is empty — it should look like `com.you.thing`"},
  };
  // An id that passes yields no message, and value_or turns that into the empty string the
  // accepted rows expect.
  for (const Case& c : cases) EXPECT_EQ(check_package_id(c.id).value_or(""), c.message) << c.id;
}

TEST(PackageVersions, ReadAndShown) {
  struct Case {
    std::string text;
    std::string shown_or_error;
  };
  // Surrounding spaces are dropped, missing parts become 0 and build text after `+` is discarded.
  // The discarding comes before the message is made, so `+build` is quoted as an empty text, yet
  // it gets a different error from an empty input. 18446744073709551615 is the largest unsigned
  // 64-bit value; one more counts as not a number. `1.x.3.4` has two faults and reports the bad
  // minor part, not the extra part.
  const std::vector<Case> cases = {
      {" 1.2.3 ", "1.2.3"},
      {"1", "1.0.0"},
      {"1.2", "1.2.0"},
      {"01.02.3", "1.2.3"},
      {"1.2.3+build.9", "1.2.3"},
      {"1.2.3+", "1.2.3"},
      {"1.2.3-rc.1+x.y", "1.2.3-rc.1"},
      {"1.2.3-", "1.2.3"},
      {"1.2.3-alpha-1", "1.2.3-alpha-1"},
      {"18446744073709551615", "18446744073709551615.0.0"},
      {"", "a version cannot be empty"},
      {"+build", "`` is not a version: the major part is ``, which is not a number"},
      {"v1.2", "`v1.2` is not a version: the major part is `v1`, which is not a number"},
      {"1.x.3.4", "`1.x.3.4` is not a version: the minor part is `x`, which is not a number"},
      {"1.2.3.4", "`1.2.3.4` is not a version: it has more than three number parts"},
      {"1.2.3.", "`1.2.3.` is not a version: it has more than three number parts"},
      {"1..2", "`1..2` is not a version: the minor part is ``, which is not a number"},
      {"18446744073709551616",
       "`18446744073709551616` is not a version: the major part is `18446744073709551616`, which is not a number"},
      {"1.2.3-a..b", "`1.2.3-a..b` is not a version: it has an empty pre-release part"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_package_version(c.text);
    // One column serves both outcomes, so a text that wrongly parses shows up as a version
    // compared with the expected error.
    EXPECT_EQ(parsed ? format_package_version(*parsed) : parsed.error(), c.shown_or_error) << c.text;
  }
}

TEST(PackageVersions, OrderFollowsPreReleaseRules) {
  // Each neighbouring pair must be strictly ascending. `beta.2` before `beta.11` shows numeric
  // parts compared as numbers, since as text `11` would come first; `alpha.1` before `alpha.beta`
  // puts numbers below words.
  const std::vector<std::string> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                              "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",
                                              "1.0.1",        "1.1.0",         "2.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i)
    EXPECT_TRUE(compare_versions(v(ascending[i]), v(ascending[i + 1])) < 0) << ascending[i];
  // Numeric pre-release parts compare by value, so a leading zero does not change the order.
  EXPECT_TRUE(compare_versions(v("1.0.0-01"), v("1.0.0-1")) == 0);
  // Too long for 64 bits: not numeric, so above every number and among texts.
  EXPECT_TRUE(compare_versions(v("1.0.0-999999999999999999999"), v("1.0.0-18446744073709551615")) > 0);
  // Both parts are compared as text here, and `9` sorts before `a`.
  EXPECT_TRUE(compare_versions(v("1.0.0-999999999999999999999"), v("1.0.0-a")) < 0);
}

TEST(VersionRanges, ParsedWithTheirText) {
  struct Case {
    std::string text;
    std::string range_text_or_error;
    std::size_t comparators;
  };
  // The stored text loses its outer spaces but keeps inner ones and stray commas. Empty pieces are
  // skipped, as in `^1,,`, but at least one piece must name a version. Missing parts are filled in
  // before the version is read, which is why the error for `^1.x` quotes `1.x.0`. `*` works only
  // as the whole range, not as a part of a version.
  const std::vector<Case> cases = {
      {"", "*", 0},
      {"   ", "*", 0},
      {"*", "*", 0},
      {" ^1.2 , <1.5 ", "^1.2 , <1.5", 2},
      {"^1,,", "^1,,", 1},
      {"^1.x", "`^1.x` is not a version range: `1.x.0` is not a version: the minor part is `x`, which is not a number", 0},
      {",", "`,` is not a version range: it names no version", 0},
      {" , , ", "`, ,` is not a version range: it names no version", 0},
      {"> =1", "`> =1` is not a version range: `=1.0.0` is not a version: the major part is `=1`, which is not a number", 0},
      {"1.*", "`1.*` is not a version range: `1.*.0` is not a version: the minor part is `*`, which is not a number", 0},
  };
  for (const Case& c : cases) {
    auto r = parse_version_range(c.text);
    EXPECT_EQ(r ? r->text : r.error(), c.range_text_or_error) << c.text;
    // The count in an error row is just a filler, as there is no range to count.
    if (r) {
      EXPECT_EQ(r->comparators.size(), c.comparators) << c.text;
    }
  }
  // The filled-in zeros go before the pre-release, giving `1.0.0-beta` and not `1-beta.0.0`.
  EXPECT_EQ(parse_version_range("1-beta")->comparators[0].version, v("1.0.0-beta"));
  EXPECT_EQ(parse_version_range("1.2-beta")->comparators[0].version, v("1.2.0-beta"));
}

TEST(VersionRanges, MatchVersions) {
  struct Case {
    std::string range;
    std::string version;
    bool matches;
  };
  // A bare version acts like `^`: `1` accepts 1.9.9 but not 2.0.0, and `0.2` stops before 0.3.0.
  // `*` and `>=1.0` refuse 1.3.0-beta, while `>=1.2.0-beta.1` accepts a later beta of the same
  // 1.2.0. `=1.0.0-1` refuses 1.0.0-01 although compare_versions ranks them equal. In the last two
  // rows the part that would be raised for an upper bound is already at the 64-bit maximum, so a
  // bound that wrapped to 0 would refuse them.
  const std::vector<Case> cases = {
      {"1", "1.0.0", true},           {"1", "1.9.9", true},          {"1", "2.0.0", false},
      {"0.2", "0.2.7", true},         {"0.2", "0.3.0", false},       {"0", "0.0.0", true},
      {"0", "0.0.1", false},          {"^0.0", "0.0.1", false},      {"~1.2", "1.2.9", true},
      {"~1.2", "1.3.0", false},       {"~1", "1.0.5", true},         {"~1", "1.1.0", false},
      {"=1.2", "1.2.0", true},        {"=1.2", "1.2.1", false},      {">1", "1.0.1", true},
      {">1", "1.0.0", false},         {"<=1.5", "1.5.0", true},      {"^1.2 , <1.5", "1.4.9", true},
      {"^1.2 , <1.5", "1.5.0", false}, {">=1.0", "1.3.0-beta", false}, {"*", "1.3.0-beta", false},
      {"*", "1.0.0", true},           {">=1.2.0-beta.1", "1.2.0-beta.2", true},
      {"^1.2.0-beta", "1.2.1-beta", false}, {"=1.0.0-1", "1.0.0-01", false},
      {"^18446744073709551615", "18446744073709551615.5.0", true},
      {"~0.18446744073709551615", "0.18446744073709551615.9", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(range_matches(*parse_version_range(c.range), v(c.version)), c.matches) << c.range << " " << c.version;
  // 1.2.0-beta ranks below 1.2.0, yet this query accepts it for `>=1.2`: a pre-release counts here
  // as the release it leads to.
  EXPECT_TRUE(range_matches_release(*parse_version_range(">=1.2"), v("1.2.0-beta")));
  EXPECT_TRUE(range_matches_release(*parse_version_range(">=0.5"), v("0.5.0-dev")));
  // The table above has `*` refusing a pre-release under range_matches; here it is accepted.
  EXPECT_TRUE(range_matches_release(*parse_version_range("*"), v("0.5.0-dev")));
}

}  // namespace version_test
