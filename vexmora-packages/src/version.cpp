/*
 * Turns version text, range text and package ids into checked values, and decides whether a
 * version falls inside a range. Text is cut into views, turned into numbers, and ordered by
 * compare_versions, on which the range checks rest. A range is a list of comparators that must
 * hold together; parsing fills partial versions with zeros, so matching works on three full
 * numbers. Bad input comes back as a message for a person to read, and the ron_read overloads pass
 * that message on to the reader. The functions keep no shared state.
 */
#include "vexmora_packages/version.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "vexmora_core/text.hpp"

namespace vexmora_packages {

namespace text = vexmora_core::text;

namespace {

// Digits only, fitting 64 unsigned bits; leading zeros are fine.
std::optional<std::uint64_t> version_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number too large for 64 bits, such as 18446744073709551616, sets ec and counts as no number
  // here, so compare_identifiers then treats it as text.
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Yields one part more than there are separators, empty ones included: `a..b` gives `a`, an empty
// part and `b`, and empty input gives one empty part. Callers rely on this to report empty parts.
// The parts are views into s, so its characters must outlive them.
std::vector<std::string_view> split_at(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    // After a trailing separator start equals s.size(), which find and substr both accept; the
    // next turn then adds the final empty part.
    start = at + 1;
  }
}

// Orders two pre-release parts: numbers by value, text by its characters, and a number below any
// text. So `2` comes before `10`, and `10` before `beta`.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const auto na = version_number(a), nb = version_number(b);
  if (na && nb) return *na <=> *nb;
  if (na) return std::strong_ordering::less;
  if (nb) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// Leaves pre_release out, so 1.0.0-beta and 1.0.0 have the same numbers.
bool same_numbers(const PackageVersion& a, const PackageVersion& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
}

// The next number up, or none past the largest: such a bound is open.
std::optional<std::uint64_t> next_number(std::uint64_t n) {
  if (n == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return n + 1;
}

// A missing bound means there is no upper limit, so any version is below it.
bool below(const PackageVersion& v, const std::optional<PackageVersion>& bound) {
  return !bound || compare_versions(v, *bound) < 0;
}

}  // namespace

// Returns nothing when the id is acceptable, otherwise the message to show. The tests run from
// coarse to fine, and the first failure decides the message.
std::optional<std::string> check_package_id(std::string_view id) {
  const std::string quoted = "`" + std::string(id) + "`";
  if (id.empty()) return "`id` is empty — it should look like `com.you.thing`";
  if (id.find('.') == std::string_view::npos) {
    const std::string s(id);
    return quoted + " is not a package id — it needs at least two dot-separated parts, like `com.you." + s +
           "`, so two authors can both ship a `" + s + "`";
  }
  // An id with path pieces such as `../x` fails here, because the split at dots leaves an empty
  // first part.
  for (std::string_view part : split_at(id, '.')) {
    if (part.empty()) return quoted + " is not a package id — it has an empty part";
    if (part[0] < 'a' || part[0] > 'z') return quoted + " is not a package id — each part must start with a lowercase letter";
    // Starts at 1 because the first character has just been shown to be one ASCII letter. Decoding
    // whole characters rather than bytes lets the message show the complete refused character.
    for (std::size_t i = 1; i < part.size();) {
      const text::DecodedChar c = text::decode_utf8(part, i);
      const char32_t cp = c.code_point;
      const bool ok = (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '-' || cp == '_';
      if (!c.valid || !ok) {
        std::string shown;
        if (c.valid)
          text::append_utf8(shown, cp);
        else
          shown = text::utf8_lossy(part.substr(i, c.length));
        return quoted + " is not a package id — `" + shown + "` is not allowed (lowercase letters, digits, `-` and `_`)";
      }
      i += c.length;
    }
  }
  return std::nullopt;
}

std::expected<PackageVersion, std::string> parse_package_version(std::string_view input) {
  std::string_view t = text::trim_white_space(input);
  if (t.empty()) return std::unexpected("a version cannot be empty");
  // The `+` suffix must go before the search for `-`: in `1.0.0+a-b` the dash belongs to the
  // suffix and would otherwise start a pre-release. The suffix is not stored, and the messages
  // below do not show it.
  if (const std::size_t plus = t.find('+'); plus != std::string_view::npos) t = t.substr(0, plus);
  const std::string quoted = "`" + std::string(t) + "`";
  std::string_view core = t, pre;
  // The first dash alone divides the text, so `1.0.0-rc-1` has the single pre-release part `rc-1`.
  if (const std::size_t dash = t.find('-'); dash != std::string_view::npos) {
    core = t.substr(0, dash);
    pre = t.substr(dash + 1);
  }
  const std::vector<std::string_view> parts = split_at(core, '.');
  static constexpr const char* kNames[] = {"major", "minor", "patch"};
  std::uint64_t numbers[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    // Parts left out count as zero, so `1.2` becomes 1.2.0. A part that is present but empty, as
    // in `1.`, is still refused.
    const std::string_view part = i < parts.size() ? parts[i] : std::string_view("0");
    const auto n = version_number(part);
    if (!n)
      return std::unexpected(quoted + " is not a version: the " + kNames[i] + " part is `" + std::string(part) +
                             "`, which is not a number");
    numbers[i] = *n;
  }
  if (parts.size() > 3) return std::unexpected(quoted + " is not a version: it has more than three number parts");
  PackageVersion v{numbers[0], numbers[1], numbers[2], {}};
  if (!pre.empty()) {
    for (std::string_view id : split_at(pre, '.')) {
      if (id.empty()) return std::unexpected(quoted + " is not a version: it has an empty pre-release part");
      v.pre_release.emplace_back(id);
    }
  }
  return v;
}

// The numbers decide first, then the pre-release parts from left to right: 1.0.0-alpha.2 <
// 1.0.0-alpha.10 < 1.0.0-beta < 1.0.0.
std::strong_ordering compare_versions(const PackageVersion& a, const PackageVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  const std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i)
    if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  // With equal leading parts the longer list ranks higher: 1.0.0-alpha is below 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

std::string format_package_version(const PackageVersion& v) {
  std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  for (std::size_t i = 0; i < v.pre_release.size(); ++i) s += (i == 0 ? "-" : ".") + v.pre_release[i];
  return s;
}

// Empty text and `*` give a range without comparators, which range_matches handles as a case of
// its own. Otherwise the trimmed text is kept beside the comparators so it can be written back as
// it was typed.
std::expected<VersionRange, std::string> parse_version_range(std::string_view input) {
  VersionRange range;
  const std::string_view t = text::trim_white_space(input);
  if (t.empty() || t == "*") return range;
  range.text = std::string(t);
  const std::string quoted = "`" + range.text + "`";
  for (std::string_view piece : split_at(t, ',')) {
    piece = text::trim_white_space(piece);
    // Stray commas are passed over, so `>=1,,<2` has two comparators; text made only of commas
    // reaches the check after the loop.
    if (piece.empty()) continue;
    // A piece without an operator acts like `^`, so `1.2` means the same as `^1.2`.
    ComparatorOp op = ComparatorOp::Caret;
    std::size_t taken = 1;
    // The two-character operators must be tried first, or `>=1` would be taken as `>` followed by
    // the version `=1`.
    if (piece.starts_with(">=")) {
      op = ComparatorOp::GreaterEq, taken = 2;
    } else if (piece.starts_with("<=")) {
      op = ComparatorOp::LessEq, taken = 2;
    } else {
      switch (piece[0]) {
        case '<': op = ComparatorOp::Less; break;
        case '=': op = ComparatorOp::Exact; break;
        case '>': op = ComparatorOp::Greater; break;
        case '^': op = ComparatorOp::Caret; break;
        case '~': op = ComparatorOp::Tilde; break;
        default: taken = 0; break;
      }
    }
    const std::string_view v = text::trim_white_space(piece.substr(taken));
    // A partial version is filled with zeros ahead of any pre-release part.
    const std::size_t dash = v.find('-');
    const std::string_view core = v.substr(0, dash);
    const std::string_view rest = dash == std::string_view::npos ? std::string_view() : v.substr(dash);
    const std::size_t dots = static_cast<std::size_t>(std::count(core.begin(), core.end(), '.'));
    std::string completed(core);
    // `1-beta` becomes `1.0.0-beta`. Errors quote this completed form, so `^1.x` is reported with
    // `1.x.0`.
    if (dots == 0) completed += ".0.0";
    if (dots == 1) completed += ".0";
    completed += rest;
    auto version = parse_package_version(completed);
    if (!version) return std::unexpected(quoted + " is not a version range: " + version.error());
    range.comparators.push_back({std::move(*version), op});
  }
  if (range.comparators.empty()) return std::unexpected(quoted + " is not a version range: it names no version");
  return range;
}

bool comparator_matches(const VersionComparator& c, const PackageVersion& v) {
  const PackageVersion& cv = c.version;
  // A pre-release matches only a comparator that itself names a pre-release of the same three
  // numbers. `>=1.0.0-beta.1` takes 1.0.0-beta.2 but not 1.1.0-beta, and `>=1.0.0` takes neither.
  if (!v.pre_release.empty() && (!same_numbers(v, cv) || cv.pre_release.empty())) return false;
  const auto order = compare_versions(v, cv);
  switch (c.op) {
    case ComparatorOp::Exact: return same_numbers(v, cv) && v.pre_release == cv.pre_release;
    case ComparatorOp::Greater: return order > 0;
    case ComparatorOp::GreaterEq: return order >= 0;
    case ComparatorOp::Less: return order < 0;
    case ComparatorOp::LessEq: return order <= 0;
    // The upper bound raises the leftmost number that is not zero: ^1.2.3 stops below 2.0.0,
    // ^0.2.3 below 0.3.0 and ^0.0.3 below 0.0.4. Although 2.0.0-beta ranks below 2.0.0, the
    // pre-release check above has already refused it.
    case ComparatorOp::Caret: {
      std::optional<PackageVersion> upper;
      if (cv.major != 0) {
        if (auto n = next_number(cv.major)) upper = PackageVersion{*n, 0, 0, {}};
      } else if (cv.minor != 0) {
        if (auto n = next_number(cv.minor)) upper = PackageVersion{0, *n, 0, {}};
      } else if (auto n = next_number(cv.patch)) {
        upper = PackageVersion{0, 0, *n, {}};
      }
      return order >= 0 && below(v, upper);
    }
    // Lets only the patch number grow: ~1.2.3 takes 1.2.9 and stops below 1.3.0.
    case ComparatorOp::Tilde: {
      std::optional<PackageVersion> upper;
      if (auto n = next_number(cv.minor)) upper = PackageVersion{cv.major, *n, 0, {}};
      return order >= 0 && below(v, upper);
    }
  }
  return false;
}

bool range_matches(const VersionRange& r, const PackageVersion& v) {
  // An open range takes any release but no pre-release, the same rule the comparators follow.
  if (r.comparators.empty()) return v.pre_release.empty();
  for (const VersionComparator& c : r.comparators)
    if (!comparator_matches(c, v)) return false;
  return true;
}

// Drops the pre-release part before matching, so 0.111.3-dev is judged as 0.111.3 and fits an open
// range that range_matches would refuse it.
bool range_matches_release(const VersionRange& r, const PackageVersion& v) {
  PackageVersion release{v.major, v.minor, v.patch, {}};
  return range_matches(r, release);
}

// Assigns v only after the text has parsed, so a failed read leaves the caller's value as it was.
bool ron_read(vx_ron::Reader& r, PackageVersion& v) {
  std::string s;
  if (!r.read_string(s)) return false;
  auto parsed = parse_package_version(s);
  if (!parsed) return r.fail(vx_ron::ErrorKind::Message, parsed.error());
  v = std::move(*parsed);
  return true;
}
// Writes the full form, so a version read as `1.2` is written as `1.2.0`.
void ron_write(vx_ron::Writer& w, const PackageVersion& v) { w.write_string(format_package_version(v)); }

bool ron_read(vx_ron::Reader& r, VersionRange& v) {
  std::string s;
  if (!r.read_string(s)) return false;
  auto parsed = parse_version_range(s);
  if (!parsed) return r.fail(vx_ron::ErrorKind::Message, parsed.error());
  v = std::move(*parsed);
  return true;
}
// Writes the kept text rather than rebuilding it from the comparators, which preserves the
// author's spelling and spacing inside the range.
void ron_write(vx_ron::Writer& w, const VersionRange& v) { w.write_string(v.text); }

}  // namespace vexmora_packages
