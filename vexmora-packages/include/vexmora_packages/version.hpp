#pragma once
// Package ids, versions and version ranges: their text forms, the order of
// versions and the tests of a version against a range. Every function is
// pure; a failure is one message text.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_core/result.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_packages {

/// Build metadata is dropped when a version is read.
struct PackageVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  bool operator==(const PackageVersion&) const = default;
};

enum class ComparatorOp : std::uint8_t { Exact, Greater, GreaterEq, Less, LessEq, Caret, Tilde };

struct VersionComparator {
  PackageVersion version;
  ComparatorOp op = ComparatorOp::Caret;
  bool operator==(const VersionComparator&) const = default;
};

/// All comparators must hold; none is the any-range, whose text is "*".
struct VersionRange {
  std::vector<VersionComparator> comparators;
  std::string text = "*";
  bool operator==(const VersionRange&) const = default;
};

/// Nothing when the id follows the rule (dot-separated parts of lowercase
/// letters, digits, '-' and '_', each starting with a letter), else why not.
std::optional<std::string> check_package_id(std::string_view id);

std::expected<PackageVersion, std::string> parse_package_version(std::string_view text);
std::strong_ordering compare_versions(const PackageVersion& a, const PackageVersion& b);
/// "1.2.3", or "1.2.3-rc.1" with pre-release identifiers.
std::string format_package_version(const PackageVersion& v);

std::expected<VersionRange, std::string> parse_version_range(std::string_view text);
bool comparator_matches(const VersionComparator& c, const PackageVersion& v);
/// The test of an installed package against a dependency's range.
bool range_matches(const VersionRange& r, const PackageVersion& v);
/// `range_matches` with v's pre-release ignored: the engine's own test.
bool range_matches_release(const VersionRange& r, const PackageVersion& v);

// In documents both are RON strings, parsed as soon as they are read; a
// refusal is the reader's error just after the closing quote.
bool ron_read(vx_ron::Reader& r, PackageVersion& v);
void ron_write(vx_ron::Writer& w, const PackageVersion& v);
bool ron_read(vx_ron::Reader& r, VersionRange& v);
void ron_write(vx_ron::Writer& w, const VersionRange& v);

}  // namespace vexmora_packages
