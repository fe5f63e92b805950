/*
 * Turns RON text into values by moving one cursor over a character range that it does not copy,
 * with no separate token stage. Reads return false on failure; fail_at keeps the first failure
 * with a pointer to its place, and line and column are worked out when error() is called. Typed
 * reads serve callers that know what they want, while any_value picks the branch from the next
 * byte and either fills a Value tree or, given null, just checks and skips. Floats and integers
 * try a cheap path for short decimals before the general one, which also decides the error. Nested
 * values are bracketed by enter() and leave(); failing paths return without the matching leave().
 */
#include "vx_ron/reader.hpp"

#include "vx_ron/value.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "ident.hpp"
#include "vexmora_core/text.hpp"

namespace vx_ron {

namespace {

namespace vtext = vexmora_core::text;

using detail::is_ident_char;
using detail::is_ident_start;
// The wider set allowed after `r#`. identifier() also uses it to gather a name such as `foo-bar`
// written without the prefix, so that the message can suggest the raw form.
bool is_raw_char(char c) { return is_ident_char(c) || c == '.' || c == '+' || c == '-'; }
// Wider than the float grammar on purpose of the run scan: "1_0", "1.2.3" and "1-2" are each one
// run, which is then refused as a whole instead of being read as 1 with something left over.
[[gnu::always_inline]] inline bool is_float_char(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E' || c == '_';
}
// Returns -1 for a byte that is no hex digit. Callers test the sign first and compare with the
// base afterwards, since 'a' is a digit here even when the number is decimal.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first byte of [p, end) that is not part of well-formed UTF-8, or end.
const char* invalid_utf8(const char* p, const char* end) {
  return p + vtext::utf8_valid_prefix(std::string_view(p, static_cast<std::size_t>(end - p)));
}

// A byte as it is shown in a message: printable ASCII as itself, any other
// byte as the character with that code.
std::string byte_text(unsigned char b) {
  // Encoding the byte as a code point keeps the message well-formed UTF-8 even when the byte alone
  // is not: 0xE9 comes out as the two bytes of U+00E9.
  std::string s;
  vtext::append_utf8(s, b);
  return s;
}

// Skips whitespace and well-formed comments; stops at the first other byte,
// or at the '/' that starts a malformed or unclosed comment.
const char* scan_ws(const char* p, const char* end) {
  while (p != end) {
    char c = *p;
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      ++p;
    } else if (c == '/' && end - p >= 2 && p[1] == '/') {
      // A line comment on the last line may lack its newline; it then runs to the end of the text.
      const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      p = nl ? static_cast<const char*>(nl) + 1 : end;
    } else if (c == '/' && end - p >= 2 && p[1] == '*') {
      const char* q = p + 2;
      int depth = 1;
      while (q != end && depth > 0) {
        if (*q == '/' && end - q >= 2 && q[1] == '*') {
          ++depth, q += 2;
        } else if (*q == '*' && end - q >= 2 && q[1] == '/') {
          --depth, q += 2;
        } else {
          ++q;
        }
      }
      // p still points at the opening '/', which is how skip_ws_slow recognises the unclosed
      // comment and where it reports it.
      if (depth > 0) return p;
      p = q;
    } else {
      break;
    }
  }
  return p;
}

// Decimal number with optional sign, fraction and exponent, at least one digit.
bool valid_float_text(const char* p, const char* end) {
  if (p != end && (*p == '+' || *p == '-')) ++p;
  int digits = 0;
  while (p != end && *p >= '0' && *p <= '9') ++p, ++digits;
  if (p != end && *p == '.') {
    ++p;
    while (p != end && *p >= '0' && *p <= '9') ++p, ++digits;
  }
  // Digits on both sides of the point count together, so "1." and ".5" pass while "." and "+e5" do
  // not.
  if (digits == 0) return false;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    int exp_digits = 0;
    while (p != end && *p >= '0' && *p <= '9') ++p, ++exp_digits;
    // Refuses "1e" and "1e+", where from_chars would stop before the 'e' and quietly give 1.
    if (exp_digits == 0) return false;
  }
  // Anything left over makes the text invalid, such as the second point in "1.2.3".
  return p == end;
}

// Parses valid decimal text (sign allowed) into T, with overflow giving an
// infinity and underflow zero, as a correctly rounding parser does.
template <class T>
T parse_float(const char* p, const char* end) {
  // The sign is taken off by hand because std::from_chars does not accept a leading '+'. The text
  // must already have passed valid_float_text: the first byte is read without a check for an empty
  // range.
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  T value{};
  auto r = std::from_chars(p, end, value, std::chars_format::general);
  // This error covers both too large and too small, and leaves `value` untouched. A second parse
  // in long double, where that type is wider, tells them apart: for float, 1e40 is read there and
  // narrows to infinity, and 1e-60 narrows to zero.
  if (r.ec == std::errc::result_out_of_range) {
    long double wide{};
    auto rw = std::from_chars(p, end, wide, std::chars_format::general);
    if (rw.ec == std::errc{}) {
      value = static_cast<T>(wide);
    } else {
      const char* e = std::find_if(p, end, [](char c) { return c == 'e' || c == 'E'; });
      // Reached when long double cannot hold the number either, so the text decides: a negative
      // exponent, or no exponent and a leading '0' or '.', gives zero, and the rest infinity.
      // "1e-99999" becomes 0 and "1e99999" infinity.
      bool tiny = e != end ? (e + 1 != end && e[1] == '-') : (*p == '0' || *p == '.');
      value = tiny ? T(0) : std::numeric_limits<T>::infinity();
    }
  }
  // Negating at the end keeps the sign of zero, so "-0.0" stays negative zero.
  return neg ? -value : value;
}

// Eight bytes of text as they lie in memory: which of them lead as a run of
// decimal digits (8 when all do), with `x` holding each byte minus '0'.
inline int digit_run(const char* p, std::uint64_t& x) {
  // Eight bytes are read whatever they hold, so the caller must know that they lie inside the
  // text.
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  // The XOR maps '0'-'9' to 0-9. Adding 0x76 to the low seven bits then sets the high bit from 10
  // upward (9 gives 0x7F, 10 gives 0x80), and OR-ing x itself catches bytes whose high bit was
  // already set.
  x = w ^ 0x3030303030303030u;
  // A byte's high bit marks a byte that is not 0-9 (no carry crosses bytes).
  const std::uint64_t other =
      (x | ((x & 0x7F7F7F7F7F7F7F7Fu) + 0x7676767676767676u)) & 0x8080808080808080u;
  // The lowest marked byte is the first non-digit of the text only on a little-endian machine,
  // hence the check around the caller. For "12.5" the mark is bit 23, and 23 >> 3 gives 2 digits.
  return other ? std::countr_zero(other) >> 3 : 8;
}

// The value of the first `n` (1-8) digits of a `digit_run` word, all eight
// combined at once in three multiply steps.
inline std::uint64_t digits_value(std::uint64_t x, int n) {
  if (n == 1) return x & 0xFF;  // "0", "1", "5": most runs of a short decimal
  // Also pushes out the bytes after the run. n must be at least 1, since a shift by 64 is
  // undefined. "125" becomes the byte digits 0 0 0 0 0 1 2 5.
  x <<= 8 * (8 - n);  // the digits to the top, zeros ahead of them
  // Each step joins neighbours: 2561 is 10 * 256 + 1, so byte pairs become two-digit numbers; the
  // next multiplier does the same with 100 and the last with 10000. For "125" the fields go 0, 0,
  // 1, 25, then 0, 125, then 125.
  x = ((x & 0x0F0F0F0F0F0F0F0Fu) * 2561) >> 8;
  x = ((x & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  return ((x & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
}

// Most numbers in a document are short plain decimals ("0.25", "-2.125",
// "1.0"). When the digits fit the significand and the power of ten is exact,
// one IEEE division rounds correctly, so such text skips the general parser.
// False leaves the cursor alone and sends the text to the general path:
// exponents, underscores, "1." and ".5", long digit runs.
template <class T>
[[gnu::always_inline]] inline bool parse_plain_decimal(const char*& cursor, const char* end, T& out) {
  // 1e22 is the last power of ten that a double holds exactly, which is what lets a single
  // division round correctly.
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = cursor;
  bool neg = false;
  // Works on a copy of the cursor, so each `return false` below leaves the caller's position at
  // the sign.
  if (p != end && (*p == '-' || *p == '+')) neg = *p++ == '-';
  // One digit, a point and one digit ("1.0", "0.5"), the commonest of all,
  // valued as the general steps below value it.
  if (end - p >= 4 && p[1] == '.') {
    // The subtraction is unsigned, so a byte below '0' wraps to a large number and one comparison
    // checks both ends of the range. p[3] must be readable to see that the number stops there, so
    // a "1.0" that ends the text takes the steps below.
    const auto a = static_cast<unsigned>(p[0] - '0'), b = static_cast<unsigned>(p[2] - '0');
    if (a < 10 && b < 10 && !is_float_char(p[3])) {
      T v;
      if (b == 0)
        v = static_cast<T>(a);
      else if constexpr (std::is_same_v<T, float>)
        v = static_cast<float>(a * 10 + b) / 1e1f;
      else
        v = static_cast<double>(a * 10 + b) / 1e1;
      out = neg ? -v : v;
      cursor = p + 3;
      return true;
    }
  }
  static constexpr std::uint64_t kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  // `m` collects the digits as if there were no point and `whole` those before it; the value is m
  // / 10^frac. For "32.125" that is m = 32125, whole = 32 and frac = 3.
  std::uint64_t m = 0, whole = 0;
  int frac = 0;
  bool fraction = false;  // a digit other than 0 after the point
  bool scanned = false;
  if constexpr (std::endian::native == std::endian::little) {
    // Up to seven digits, a point and up to eight digits, with the text
    // going on after them: both runs are read a word at a time.
    if (end - p >= 18) {
      std::uint64_t x;
      const int n = digit_run(p, x);
      if (n >= 1 && n <= 7) {
        whole = digits_value(x, n);
        const char* q = p + n;
        // No point after the digits: a whole number, with frac left at 0. If an exponent or
        // underscore follows, the check after the scan turns it away.
        if (*q != '.') {
          m = whole;
          p = q;
          scanned = true;
        } else {
          const int f = digit_run(q + 1, x);
          // Eight fraction digits are accepted only if the ninth byte is not a digit; otherwise
          // the word shows just part of the run. With f = 0, as in "1.", `scanned` stays false and
          // the byte loop makes the decision.
          if (f >= 1 && (f < 8 || static_cast<unsigned>(q[9] - '0') >= 10)) {
            const std::uint64_t fv = digits_value(x, f);
            // Seven and eight digits make m less than 10^15, far inside 64 bits and exact in a
            // double.
            m = whole * kPow10Int[f] + fv;
            frac = f;
            fraction = fv != 0;
            p = q + 1 + f;
            scanned = true;
          }
        }
      }
    }
  }
  // p has not moved past the sign when the word scan gave up, so this loop starts over from the
  // first digit. It also serves text with fewer than 18 bytes left and big-endian machines.
  if (!scanned) {
    int digits = 0;
    const char* first = p;
    while (p != end && static_cast<unsigned>(*p - '0') < 10) {
      // Nineteen digits fit in 64 bits and twenty may not. The count runs across the point and
      // includes leading zeros.
      if (++digits > 19) return false;
      m = m * 10 + static_cast<unsigned>(*p++ - '0');
    }
    if (p == first) return false;
    whole = m;
    if (p != end && *p == '.') {
      const char* frac_start = ++p;
      while (p != end && static_cast<unsigned>(*p - '0') < 10) {
        if (++digits > 19) return false;
        fraction |= *p != '0';
        m = m * 10 + static_cast<unsigned>(*p++ - '0');
      }
      frac = static_cast<int>(p - frac_start);
      if (frac == 0) return false;
    }
  }
  // The run goes on, as in "1.5e3" or "1_0": what was read so far is only part of it, and the
  // general path must judge it whole.
  if (p != end && is_float_char(*p)) return false;
  // "1.0", "0.0", "32.0": a whole number T holds exactly needs no division.
  if (!fraction && whole <= (std::uint64_t{1} << std::numeric_limits<T>::digits)) {
    const T v = static_cast<T>(whole);
    out = neg ? -v : v;
    cursor = p;
    return true;
  }
  if constexpr (std::is_same_v<T, float>) {
    // Digits a float holds exactly, over an exact power of ten.
    static constexpr float kPow10f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    // A float holds powers of ten exactly up to 1e10, so with m at most 2^24 both operands are
    // exact and the division is the one rounding: "0.25" is 25 / 100.
    if (m <= (std::uint64_t{1} << 24) && frac <= 10) {
      const float v = static_cast<float>(m) / kPow10f[frac];
      out = neg ? -v : v;
      cursor = p;
      return true;
    }
  }
  // Beyond these limits an operand would itself be rounded before the division, and two roundings
  // can miss the nearest value.
  if (m > (std::uint64_t{1} << 53) || frac > 22) return false;
  const double d = static_cast<double>(m) / kPow10[frac];
  if constexpr (std::is_same_v<T, float>) {
    // Rounding the double again to float is exact unless the double lies
    // on a midpoint between two floats; those go the general way.
    std::uint64_t bits;
    // A float keeps 29 fewer fraction bits than a double. When those bits are exactly one half, d
    // may have been rounded onto the midpoint, and the true value's side is lost. Results here are
    // zero or at least 1e-18, so no float subnormal drops more bits than that.
    std::memcpy(&bits, &d, sizeof bits);
    if (m != 0 && (bits & ((std::uint64_t{1} << 29) - 1)) == (std::uint64_t{1} << 28)) return false;
  }
  const T v = static_cast<T>(d);
  out = neg ? -v : v;
  cursor = p;
  return true;
}

}  // namespace

// Shows a name the way it has to be written in a document: `width` as it is, but `r#my-field` for
// a name that is not a plain identifier. An empty name also gets the prefix.
std::string quoted_ident(std::string_view name) {
  bool plain = !name.empty() && is_ident_start(name[0]) && std::all_of(name.begin(), name.end(), is_ident_char);
  std::string s = "`";
  if (!plain) s += "r#";
  s += name;
  s += '`';
  return s;
}

// Gives line, column and message, for example "3:7: Expected comma".
std::string Error::to_string() const {
  return std::to_string(position.line) + ":" + std::to_string(position.column) + ": " + message;
}

// Keeps pointers into `text`, so its bytes must outlive the reader and each string_view that
// identifier() hands out.
Reader::Reader(std::string_view text, std::uint32_t recursion_limit)
    : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()), budget_(recursion_limit) {}

// Walks the text from its start, which is why a failure stores a pointer and leaves this work to
// error(). Both numbers start at 1 and the column counts bytes, not characters: in "a\nbc" the 'c'
// is at 2:2.
Position Reader::position_of(const char* at) const {
  Position pos;
  pos.line = 1 + static_cast<std::uint32_t>(std::count(begin_, at, '\n'));
  const char* line_start = at;
  while (line_start != begin_ && line_start[-1] != '\n') --line_start;
  pos.column = static_cast<std::uint32_t>(at - line_start) + 1;
  return pos;
}

Error Reader::error() const {
  // With no failure recorded, the caller still gets an error that points at the cursor, under a
  // general message.
  if (!failed_) return Error{ErrorKind::Message, "Invalid value", position_of(cur_)};
  // names_ brings the field, type and variant names when the failure came through fail_named;
  // kind, message and position are then set from the recorded failure.
  Error e = names_;
  e.kind = kind_;
  e.message = message_;
  e.position = position_of(err_at_);
  return e;
}

namespace {
// Builds the text purely from the parts in `e`, so attach_name can build it again once the type
// name is known. Without a name the " in ..." part is left out.
std::string named_message(const Error& e) {
  auto in_name = [&] { return e.name.empty() ? std::string() : " in " + quoted_ident(e.name); };
  switch (e.kind) {
    case ErrorKind::DuplicateStructField:
      return "Unexpected duplicate field " + quoted_ident(e.field) + in_name();
    case ErrorKind::MissingStructField:
      return "Unexpected missing field " + quoted_ident(e.field) + in_name();
    case ErrorKind::ExpectedDifferentStructName:
      return "Expected struct " + quoted_ident(e.name) + " but found " + quoted_ident(e.found);
    case ErrorKind::ExpectedStructOpening:
      return "Expected opening `(` for struct " + quoted_ident(e.name);
    case ErrorKind::NoSuchExtension:
      return "No RON extension named " + quoted_ident(e.found);
    case ErrorKind::NoSuchEnumVariant: {
      std::string m = "Unexpected variant named " + quoted_ident(e.found);
      if (!e.name.empty()) m += " in enum " + quoted_ident(e.name);
      // The wording follows the number of variants: two give "expected either `A` or `B` instead",
      // three give "expected one of `A`, `B`, `C` instead".
      const auto& x = e.expected;
      if (x.empty()) return m + ", there are no variants";
      if (x.size() == 1) return m + ", expected " + quoted_ident(x[0]) + " instead";
      if (x.size() == 2) return m + ", expected either " + quoted_ident(x[0]) + " or " + quoted_ident(x[1]) + " instead";
      m += ", expected one of ";
      for (std::size_t i = 0; i < x.size(); ++i) m += (i ? ", " : "") + quoted_ident(x[i]);
      return m + " instead";
    }
    default:
      return e.message;
  }
}
}  // namespace

bool Reader::fail_named(const char* where, ErrorKind kind, std::string_view field, std::string_view name,
                        std::string_view found, const std::string_view* expected, std::size_t expected_count) {
  // fail_at would keep the first message anyway, but names_ is overwritten before that call, so
  // without this test the names could belong to a different failure than the message.
  if (failed_) return false;
  names_ = Error{};
  names_.kind = kind;
  names_.field = field;
  names_.name = name;
  names_.found = found;
  for (std::size_t i = 0; i < expected_count; ++i) names_.expected.emplace_back(expected[i]);
  return fail_at(where, kind, named_message(names_));
}

void Reader::attach_name(std::string_view name) {
  // The first name given stays, so an outer type that calls this while the failure travels up
  // cannot replace the inner one. A missing field `x` first reads "Unexpected missing field `x`"
  // and gains " in `Point`" here.
  if (!failed_ || !names_.name.empty()) return;
  if (kind_ != ErrorKind::DuplicateStructField && kind_ != ErrorKind::MissingStructField &&
      kind_ != ErrorKind::NoSuchEnumVariant)
    return;
  names_.name = name;
  message_ = named_message(names_);
}

bool Reader::fail_at(const char* where, ErrorKind kind, std::string message) {
  // Later failures are usually consequences of the first, so they are dropped. The result is false
  // in both cases, which lets callers write `return fail_at(...)`.
  if (!failed_) {
    failed_ = true;
    kind_ = kind;
    err_at_ = where;
    message_ = std::move(message);
  }
  return false;
}

bool Reader::fail_expected(ErrorKind kind, std::string message) {
  // At the end of the text the missing token is reported as Eof, whatever was expected, so a
  // document that is cut short can be told from a malformed one.
  if (cur_ == end_) return fail(ErrorKind::Eof, "Unexpected end of RON");
  return fail(kind, std::move(message));
}

// Kept out of line so that `expect` stays small enough to inline everywhere.
[[gnu::noinline, gnu::cold]] bool Reader::expect_failed(ErrorKind kind, const char* message) {
  return fail_expected(kind, message);
}

bool Reader::fail_invalid_type(std::string_view expected, std::string_view found) {
  std::string m = "Expected ";
  m += expected;
  m += " but found ";
  m += found;
  m += " instead";
  return fail(ErrorKind::InvalidValueForType, std::move(m));
}

bool Reader::fail_recursion() {
  return fail(ErrorKind::ExceededRecursionLimit,
              "Exceeded the recursion limit: the document nests deeper than the reader allows, and a higher "
              "recursion limit is needed to read it");
}

// True means that no malformed comment was met, not that input is left: the cursor may be at the
// end, and callers have to test for it before reading a byte.
bool Reader::skip_blanks() {
  while (cur_ != end_) {
    const char c = *cur_;
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      ++cur_;
    } else if (c == '/') {
      return skip_ws_slow();
    } else {
      break;
    }
  }
  return true;
}

bool Reader::skip_ws_slow() {
  // scan_ws steps over good comments and the blanks between them, so a '/' under the cursor
  // afterwards starts a bad one. The three cases below are a '/' as last byte, an unclosed block,
  // and a '/' followed by some other byte, which is the byte reported.
  cur_ = scan_ws(cur_, end_);
  if (cur_ == end_ || *cur_ != '/') return true;
  if (end_ - cur_ < 2) return fail_at(end_, ErrorKind::Eof, "Unexpected end of RON");
  if (cur_[1] == '*') return fail(ErrorKind::UnclosedBlockComment, "Unclosed block comment");
  return fail_at(cur_ + 1, ErrorKind::UnexpectedByte,
                 "Unexpected byte '" + byte_text(static_cast<unsigned char>(cur_[1])) + "'");
}

bool Reader::at_identifier() const { return cur_ != end_ && is_ident_start(*cur_); }

// Does not skip blanks itself. `out` is a view into the text without the `r#`, and the cursor
// moves only on success.
bool Reader::identifier(std::string_view& out) {
  const char* s = cur_;
  if (s == end_) return fail(ErrorKind::Eof, "Unexpected end of RON");
  // The third byte is tested because `r#"` opens a raw string and must not be taken for a raw
  // identifier.
  if (*s == 'r' && end_ - s >= 3 && s[1] == '#' && is_raw_char(s[2])) {
    const char* p = s + 2;
    while (p != end_ && is_raw_char(*p)) ++p;
    out = std::string_view(s + 2, static_cast<std::size_t>(p - s - 2));
    cur_ = p;
    return true;
  }
  if (!is_ident_start(*s)) return fail(ErrorKind::ExpectedIdentifier, "Expected identifier");
  const char* p = s + 1;
  while (p != end_ && is_ident_char(*p)) ++p;
  // The name runs on with bytes that only a raw identifier may hold. The whole run is gathered so
  // that `foo-bar` is answered with `r#foo-bar`, and the error is placed at its start.
  if (p != end_ && (*p == '.' || *p == '+' || *p == '-')) {
    const char* q = p;
    while (q != end_ && is_raw_char(*q)) ++q;
    std::string text(s, q);
    return fail_at(s, ErrorKind::SuggestRawIdentifier,
                   "Found invalid std identifier `" + text + "`, try the raw identifier `r#" + text + "` instead");
  }
  out = std::string_view(s, static_cast<std::size_t>(p - s));
  cur_ = p;
  return true;
}

// A test, not a demand: false leaves the cursor in place and records no failure, so the caller can
// try another word.
bool Reader::consume_word(std::string_view word) {
  auto left = static_cast<std::size_t>(end_ - cur_);
  if (left < word.size()) return false;
  // The words are short ("Some", "None", "true"): compared in line.
  for (std::size_t i = 0; i < word.size(); ++i)
    if (cur_[i] != word[i]) return false;
  // The word must end here, otherwise "trueish" would be read as "true" with "ish" left over.
  if (left > word.size() && is_ident_char(cur_[word.size()])) return false;
  cur_ += word.size();
  return true;
}

// Looks ahead without moving the cursor to tell a record from a tuple: "(x: 1)" has a ':' after
// its first name and "(x, 1)" has not.
bool Reader::at_struct_key() const {
  const char* p = cur_;
  if (p == end_) return false;
  if (*p == 'r' && end_ - p >= 3 && p[1] == '#' && is_raw_char(p[2])) {
    p += 2;
    while (p != end_ && is_raw_char(*p)) ++p;
  } else if (is_ident_start(*p)) {
    while (p != end_ && is_ident_char(*p)) ++p;
  } else {
    return false;
  }
  // scan_ws records no failure, so a malformed comment here simply means "no key"; it is reported
  // once the text is really read.
  p = scan_ws(p, end_);
  return p != end_ && *p == ':';
}

bool Reader::read_extensions() {
  const char* attr = "Expected an `#![enable(...)]` attribute";
  // Several attributes may follow one another, and their extensions add up in extensions_. The
  // loop ends at the first byte that is not '#', which is left unread.
  for (;;) {
    if (!skip_ws()) return false;
    if (!consume('#')) return true;
    std::string_view word;
    if (!skip_ws() || !expect('!', ErrorKind::ExpectedAttribute, attr)) return false;
    if (!skip_ws() || !expect('[', ErrorKind::ExpectedAttribute, attr)) return false;
    if (!skip_ws()) return false;
    if (!consume_word("enable")) return fail_expected(ErrorKind::ExpectedAttribute, attr);
    if (!skip_ws() || !expect('(', ErrorKind::ExpectedAttribute, attr)) return false;
    for (;;) {
      if (!skip_ws()) return false;
      // Checked before each name, so both an empty list and a trailing comma are accepted.
      if (peek() == ')') break;
      // identifier() moves the cursor, so the start is kept to place the error for an unknown
      // extension at its name.
      const char* name_at = cur_;
      if (!identifier(word)) return false;
      if (word == "implicit_some") {
        extensions_ |= implicit_some;
      } else if (word == "unwrap_newtypes") {
        extensions_ |= unwrap_newtypes;
      } else if (word == "unwrap_variant_newtypes") {
        extensions_ |= unwrap_variant_newtypes;
      } else {
        return fail_named(name_at, ErrorKind::NoSuchExtension, {}, {}, word);
      }
      if (!skip_ws()) return false;
      // Without a comma the list has to end; if it does not, the ')' check below reports it.
      if (!consume(',')) break;
    }
    const char* end_msg = "Expected closing `)]` after the enable attribute";
    if (!skip_ws() || !expect(')', ErrorKind::ExpectedAttributeEnd, end_msg)) return false;
    if (!skip_ws() || !expect(']', ErrorKind::ExpectedAttributeEnd, end_msg)) return false;
  }
}

bool Reader::expect_end() {
  // Blanks and comments may follow the value; other bytes may not.
  if (!skip_ws()) return false;
  if (cur_ != end_) return fail(ErrorKind::TrailingCharacters, "Non-whitespace trailing characters");
  return true;
}

bool Reader::read_bool(bool& out) {
  if (!skip_ws()) return false;
  if (consume_word("true")) {
    out = true;
    return true;
  }
  if (consume_word("false")) {
    out = false;
    return true;
  }
  return fail_expected(ErrorKind::ExpectedBoolean, "Expected boolean");
}

// The number run of a float starting at the cursor, with the words of
// infinity and not-a-number handled by the callers.
bool Reader::read_number_run(const char*& start, const char*& stop) {
  // Leaves the cursor where it is: the caller parses [start, stop) and then moves to `stop`
  // itself.
  start = cur_;
  const char* p = cur_;
  while (p != end_ && is_float_char(*p)) ++p;
  if (p == start) return fail_expected(ErrorKind::ExpectedFloat, "Expected float");
  // Tested before the grammar, which would refuse "1_000.5" too but without saying why.
  if (std::find(start, p, '_') != p) return fail(ErrorKind::FloatUnderscore, "Unexpected underscore in float");
  if (!valid_float_text(start, p)) return fail(ErrorKind::ExpectedFloat, "Expected float");
  stop = p;
  return true;
}

namespace {
// Infinity and not-a-number words, with an optional sign; 0 when absent.
int special_float(Reader& r, double& out) {
  bool neg = false;
  const char* p = r.cursor();
  std::string_view rest = r.text().substr(r.offset());
  std::size_t sign = 0;
  // The result counts the sign, so "-inf" gives 4 and the caller can add it to the cursor
  // directly.
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) neg = rest[0] == '-', sign = 1;
  // Most numbers start with a digit: no word to look for then.
  if (rest.size() <= sign || (rest[sign] != 'i' && rest[sign] != 'N')) return 0;
  auto word_at = [&](std::string_view w) {
    if (rest.size() < sign + w.size() || rest.compare(sign, w.size(), w) != 0) return false;
    // The word has to end there, so "infinity" does not match "inf".
    return rest.size() == sign + w.size() || !is_ident_char(rest[sign + w.size()]);
  };
  (void)p;
  if (word_at("inf")) {
    out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return static_cast<int>(sign + 3);
  }
  if (word_at("NaN")) {
    out = neg ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    return static_cast<int>(sign + 3);
  }
  return 0;
}
}  // namespace

bool Reader::read_f64(double& out) {
  if (!skip_ws()) return false;
  // The order matters: neither the plain decimal nor the word test records a failure, so the error
  // a caller sees comes from read_number_run.
  if (parse_plain_decimal(cur_, end_, out)) return true;
  if (int n = special_float(*this, out)) {
    cur_ += n;
    return true;
  }
  const char *s, *e;
  if (!read_number_run(s, e)) return false;
  out = parse_float<double>(s, e);
  cur_ = e;
  return true;
}

bool Reader::read_f32(float& out) {
  if (!skip_ws()) return false;
  if (parse_plain_decimal(cur_, end_, out)) return true;
  double special;
  if (int n = special_float(*this, special)) {
    out = static_cast<float>(special);
    cur_ += n;
    return true;
  }
  const char *s, *e;
  if (!read_number_run(s, e)) return false;
  // Parsed straight to float. Going through double would round twice and could miss the nearest
  // float.
  out = parse_float<float>(s, e);
  cur_ = e;
  return true;
}

namespace {
// Takes the tight form "(1.0, 2.5)", with at most one space after a comma. A newline, a comment or
// a trailing comma gives false. The cursor moves only when the whole tuple fits, but `out` may be
// partly overwritten by then.
template <class T>
bool plain_number_tuple(const char*& cursor, const char* end, T* out, std::size_t n) {
  const char* p = cursor;
  if (p == end || *p != '(') return false;
  ++p;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) {
      if (p == end || *p != ',') return false;
      ++p;
      if (p != end && *p == ' ') ++p;
    }
    if (!parse_plain_decimal(p, end, out[i])) return false;
  }
  if (p == end || *p != ')') return false;
  cursor = p + 1;
  return true;
}
}  // namespace

bool Reader::read_plain_number_tuple(float* out, std::size_t n) {
  // The element-wise path takes two levels of nesting; near the limit it
  // reports the error itself.
  if (unwrapped_ || budget_ < 2) return false;
  return plain_number_tuple(cur_, end_, out, n);
}

bool Reader::read_plain_number_tuple(double* out, std::size_t n) {
  if (unwrapped_ || budget_ < 2) return false;
  return plain_number_tuple(cur_, end_, out, n);
}

namespace {
// Callers turn each outcome into their own error. parse_magnitude may move its `p` even when it
// fails, so they pass a copy of the cursor.
enum class IntParse { ok, not_integer, leading_underscore, out_of_bounds };

// Digits after an optional base prefix; `p` is left after the digit run. A
// '.' after the digits ends the integer and is left to the enclosing reader,
// so `z: 1.5` in an integer field fails where the fraction starts.
IntParse parse_magnitude(const char*& p, const char* end, std::uint64_t max, std::uint64_t& value) {
  {
    // Most integers are a few decimal digits ending at a byte that cannot go
    // on an integer: read in one pass. Runs of 19 digits or more, base
    // prefixes, underscores and hex letters take the general path below.
    const char* q = p;
    std::uint64_t v = 0;
    // Nineteen digits cannot overflow 64 bits. If a twentieth follows, the test below sees a digit
    // and hands the number to the general path.
    while (q != end && q - p < 19 && static_cast<unsigned>(*q - '0') < 10)
      v = v * 10 + static_cast<unsigned>(*q++ - '0');
    // "12," ends here, but "12ab" does not, so it is refused below instead of being read as 12.
    // The lone '0' test names 'x' and 'o' only, because 'b' already counts as a hex digit.
    if (q != p && (q == end || (hex_value(*q) < 0 && *q != '_')) &&
        !(q - p == 1 && *p == '0' && q != end && (*q == 'x' || *q == 'o'))) {
      p = q;
      value = v;
      return v > max ? IntParse::out_of_bounds : IntParse::ok;
    }
  }
  unsigned base = 10;
  if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'o' || p[1] == 'b')) {
    base = p[1] == 'x' ? 16 : p[1] == 'o' ? 8 : 2;
    p += 2;
  }
  // Tested after the prefix, so "_1" and "0x_1" are both refused, while "1_000" is fine.
  if (p != end && *p == '_') return IntParse::leading_underscore;
  const char* s = p;
  while (p != end && (hex_value(*p) >= 0 || *p == '_')) ++p;
  if (p == s) return IntParse::not_integer;
  bool overflow = false;
  value = 0;
  // value * base + d stays within max while value < max / base, or equals it
  // with d no larger than the remainder: one division per number, not per digit.
  const std::uint64_t limit = max / base, rest = max % base;
  for (const char* q = s; q != p; ++q) {
    if (*q == '_') continue;
    auto d = static_cast<unsigned>(hex_value(*q));
    if (d >= base) return IntParse::not_integer;
    // Once set, `overflow` stays set and the loop goes on, so a digit that is wrong for the base
    // is still reported as not an integer rather than as out of bounds.
    if (!overflow && (value > limit || (value == limit && d > rest))) overflow = true;
    if (!overflow) value = value * base + d;
  }
  return overflow ? IntParse::out_of_bounds : IntParse::ok;
}
}  // namespace

bool Reader::read_unsigned(std::uint64_t& out, std::uint64_t max) {
  if (!skip_ws()) return false;
  if (cur_ == end_) return fail(ErrorKind::Eof, "Unexpected end of RON");
  const char* p = cur_;
  // A '+' is refused as well as a '-': "+5" is no unsigned integer here.
  if (*p == '+' || *p == '-') return fail(ErrorKind::ExpectedInteger, "Expected integer");
  switch (parse_magnitude(p, end_, max, out)) {
    case IntParse::ok:
      cur_ = p;
      return true;
    case IntParse::leading_underscore:
      return fail(ErrorKind::UnderscoreAtBeginning, "Unexpected leading underscore in an integer");
    case IntParse::out_of_bounds:
      return fail(ErrorKind::IntegerOutOfBounds, "Integer is out of bounds");
    default:
      return fail(ErrorKind::ExpectedInteger, "Expected integer");
  }
}

bool Reader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max) {
  if (!skip_ws()) return false;
  if (cur_ == end_) return fail(ErrorKind::Eof, "Unexpected end of RON");
  const char* p = cur_;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  // The magnitude allowed below zero is one larger than above it. Adding 1 before negating avoids
  // overflow for the smallest int64_t: min -128 gives 127 + 1 = 128.
  std::uint64_t limit = neg ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
  std::uint64_t mag = 0;
  switch (parse_magnitude(p, end_, limit, mag)) {
    case IntParse::ok:
      break;
    case IntParse::leading_underscore:
      return fail(ErrorKind::UnderscoreAtBeginning, "Unexpected leading underscore in an integer");
    case IntParse::out_of_bounds:
      return fail(ErrorKind::IntegerOutOfBounds, "Integer is out of bounds");
    default:
      return fail(ErrorKind::ExpectedInteger, "Expected integer");
  }
  // Negated as unsigned, where wrapping is defined, so a magnitude of 2^63 becomes the smallest
  // int64_t with no signed overflow.
  out = neg ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
  cur_ = p;
  return true;
}

// Expects the cursor on the backslash, appends the decoded character to `out` without clearing it,
// and leaves the cursor after the escape. Invalid escapes are reported at the backslash.
bool Reader::read_escape(std::string& out) {
  const char* bs = cur_;  // at the backslash
  ++cur_;
  if (cur_ == end_) return fail(ErrorKind::Eof, "Unexpected end of RON");
  char c = *cur_++;
  switch (c) {
    case '"': out.push_back('"'); return true;
    case '\'': out.push_back('\''); return true;
    case '\\': out.push_back('\\'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case '0': out.push_back('\0'); return true;
    case 'x': {
      if (end_ - cur_ < 2) return fail(ErrorKind::Eof, "Unexpected end of RON");
      int hi = hex_value(cur_[0]), lo = hex_value(cur_[1]);
      if (hi < 0 || lo < 0) return fail_at(bs, ErrorKind::InvalidEscape, "Non-hex digit found");
      cur_ += 2;
      // The two digits name a code point, not a raw byte: \xE9 appends the two bytes of U+00E9, so
      // `out` stays UTF-8.
      vtext::append_utf8(out, static_cast<char32_t>(hi * 16 + lo));
      return true;
    }
    case 'u': {
      if (!consume('{')) return fail_at(bs, ErrorKind::InvalidEscape, "Missing { in Unicode escape");
      // At most six digits are taken, 24 bits, so cp cannot overflow. A seventh digit fails the
      // '}' test.
      std::uint32_t cp = 0;
      int n = 0;
      while (n < 6 && cur_ != end_ && hex_value(*cur_) >= 0) cp = cp * 16 + static_cast<std::uint32_t>(hex_value(*cur_++)), ++n;
      if (n == 0) return fail_at(bs, ErrorKind::InvalidEscape, "Expected 1-6 digits, got 0 digits in Unicode escape");
      if (!consume('}')) return fail_at(bs, ErrorKind::InvalidEscape, "No } at the end of Unicode escape");
      // Surrogates and values past 0x10FFFF have no UTF-8 form, so they are refused before the
      // append.
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return fail_at(bs, ErrorKind::InvalidEscape, "Not a valid char");
      vtext::append_utf8(out, cp);
      return true;
    }
    default:
      return fail_at(bs, ErrorKind::InvalidEscape, "Unknown escape character");
  }
}

bool Reader::read_char(char32_t& out) {
  if (!skip_ws()) return false;
  const char* s = cur_;
  if (cur_ == end_) return fail(ErrorKind::Eof, "Unexpected end of RON");
  if (*cur_ != '\'') return fail(ErrorKind::ExpectedChar, "Expected char");
  ++cur_;
  if (cur_ == end_) return fail(ErrorKind::Eof, "Unexpected end of RON");
  // An escape and a literal character both end up here as UTF-8, so one decode at the end serves
  // both.
  std::string one;
  if (*cur_ == '\\') {
    if (!read_escape(one)) return false;
  } else {
    const vtext::DecodedChar c = vtext::decode_utf8(std::string_view(cur_, static_cast<std::size_t>(end_ - cur_)), 0);
    if (!c.valid) return fail_at(s, ErrorKind::ExpectedChar, "Expected char");
    one.assign(cur_, c.length);
    cur_ += c.length;
  }
  // '' fails here: its second quote was read as the character, and no closing quote follows.
  if (!consume('\'')) return fail_at(s, ErrorKind::ExpectedChar, "Expected char");
  out = vtext::decode_utf8(one, 0).code_point;
  return true;
}

bool Reader::read_string(std::string& out) {
  if (!skip_ws()) return false;
  out.clear();
  const char* s = cur_;
  if (s == end_) return fail(ErrorKind::Eof, "Unexpected end of RON");
  if (*s == 'r') {
    const char* p = s + 1;
    while (p != end_ && *p == '#') ++p;
    if (p == end_ || *p != '"') return fail(ErrorKind::ExpectedString, "Expected string");
    // The closing quote needs as many '#' as the opening one. In r#"a"b"# the quote before b has
    // none after it and belongs to the text, which is a"b.
    auto hashes = static_cast<std::size_t>(p - s - 1);
    const char* body = p + 1;
    for (const char* q = body;; ++q) {
      q = static_cast<const char*>(std::memchr(q, '"', static_cast<std::size_t>(end_ - q)));
      if (!q) return fail_at(s, ErrorKind::ExpectedStringEnd, "Expected end of string");
      // The length is compared first so that the check for '#' cannot run past the end of the
      // text.
      if (static_cast<std::size_t>(end_ - q - 1) >= hashes &&
          std::all_of(q + 1, q + 1 + hashes, [](char c) { return c == '#'; })) {
        if (const char* bad = invalid_utf8(body, q); bad != q)
          return fail_at(bad, ErrorKind::InvalidUtf8, "Invalid UTF-8 in string");
        out.assign(body, q);
        cur_ = q + 1 + hashes;
        return true;
      }
    }
  }
  if (*s != '"') return fail(ErrorKind::ExpectedString, "Expected string");
  const char* p = s + 1;
  for (;;) {
    const char* q = p;
    unsigned char high = 0;  // any byte past ASCII, which only then needs checking
    while (q != end_ && *q != '"' && *q != '\\') high |= static_cast<unsigned char>(*q++);
    if (q == end_) return fail_at(s, ErrorKind::ExpectedStringEnd, "Expected end of string");
    // The stretch ends at an ASCII quote or backslash, which never occurs inside a multi-byte
    // character, so each stretch can be validated alone.
    if (const char* bad = high & 0x80 ? invalid_utf8(p, q) : q; bad != q)
      return fail_at(bad, ErrorKind::InvalidUtf8, "Invalid UTF-8 in string");
    out.append(p, q);
    if (*q == '"') {
      cur_ = q + 1;
      return true;
    }
    // read_escape works on cur_ while this loop works on p, so the two are brought together before
    // and after the call.
    cur_ = q;
    if (!read_escape(out)) return false;
    p = cur_;
  }
}

bool Reader::paren_body(Value* out) {
  // Just after '(': a unit, a tuple of values or the entries of a record.
  if (!skip_ws()) return false;
  // Decided once, from the first item. In "(a: 1, 2)" the 2 is therefore an error, because a key
  // has to stand there.
  bool entries = at_struct_key();
  if (out) out->kind = entries ? Value::Kind::Struct : Value::Kind::Tuple;
  bool had_comma = false;
  for (std::size_t n = 0;; ++n) {
    if (!skip_ws()) return false;
    if (consume(')')) {
      // "()" is a unit, but a named "Foo()" has its name in `text` already and stays an empty
      // tuple.
      if (out && n == 0 && out->text.empty()) out->kind = Value::Kind::Unit;
      return true;
    }
    if (n > 0 && !had_comma) return fail_expected(ErrorKind::ExpectedComma, "Expected comma");
    if (entries) {
      std::string_view key;
      // The key takes a nesting level while it is read, just as a value does, so it can hit the
      // recursion limit too.
      if (!enter() || !identifier(key)) return false;
      leave();
      if (out) out->keys.emplace_back(key);
      if (!expect_colon()) return false;
    }
    // The pointer to the new item stays valid during the nested call, because out->items does not
    // grow again until that call returns. keys[i] belongs to items[i].
    if (!enter() || !any_value(out ? &out->items.emplace_back() : nullptr)) return false;
    leave();
    if (!after_value(had_comma)) return false;
  }
}

// Runs the full grammar with nowhere to store the result, so malformed text inside a skipped value
// still fails.
bool Reader::skip_value() { return any_value(nullptr); }

// Clears what `out` held before. After a failure it may contain the part that was read.
bool Reader::read_value(Value& out) {
  out = Value{};
  return any_value(&out);
}

// A null `out` means skip; strings and characters are then decoded into scratch_, so the same
// checks run on them.
bool Reader::any_value(Value* out) {
  using K = Value::Kind;
  if (!skip_ws()) return false;
  if (cur_ == end_) return fail(ErrorKind::Eof, "Unexpected end of RON");
  char c = *cur_;
  switch (c) {
    case '(': {
      ++cur_;
      if (!enter() || !paren_body(out)) return false;
      leave();
      return true;
    }
    case '[':
    case '{': {
      bool map = c == '{';
      if (out) out->kind = map ? K::Map : K::List;
      ++cur_;
      if (!enter()) return false;
      bool had_comma = false;
      for (std::size_t n = 0;; ++n) {
        if (!skip_ws()) return false;
        if (consume(map ? '}' : ']')) break;
        if (n > 0 && !had_comma) return fail_expected(ErrorKind::ExpectedComma, "Expected comma");
        if (!enter() || !any_value(out ? &out->items.emplace_back() : nullptr)) return false;
        leave();
        // A map keeps keys and values in turn in `items`: {"a": 1, "b": 2} gives four items, with
        // each key just before its value.
        if (map) {
          if (!expect_colon()) return false;
          if (!enter() || !any_value(out ? &out->items.emplace_back() : nullptr)) return false;
          leave();
        }
        if (!after_value(had_comma)) return false;
      }
      leave();
      return true;
    }
    case '"':
      if (out) out->kind = K::String;
      return read_string(out ? out->text : scratch_);
    case '\'': {
      const char* s = cur_++;
      std::string& value = out ? out->text : scratch_;
      value.clear();
      if (out) out->kind = K::Char;
      if (cur_ == end_) return fail(ErrorKind::Eof, "Unexpected end of RON");
      if (*cur_ == '\\') {
        if (!read_escape(value)) return false;
      } else {
        const vtext::DecodedChar one =
            vtext::decode_utf8(std::string_view(cur_, static_cast<std::size_t>(end_ - cur_)), 0);
        if (!one.valid) return fail_at(s, ErrorKind::ExpectedChar, "Expected char");
        value.assign(cur_, one.length);
        cur_ += one.length;
      }
      if (!consume('\'')) return fail_at(s, ErrorKind::ExpectedChar, "Expected char");
      return true;
    }
    default:
      break;
  }
  // Separates r"..." and r#"..."# from a raw identifier such as r#name, which goes on to the name
  // branch below.
  if (c == 'r' && end_ - cur_ >= 2 && (cur_[1] == '"' || (cur_[1] == '#' && !(end_ - cur_ >= 3 && is_raw_char(cur_[2]))))) {
    if (out) out->kind = K::String;
    return read_string(out ? out->text : scratch_);
  }
  if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
    double number = 0;
    bool integer = false;
    // Covers the signed words, such as "-inf". Without a sign they start with a letter and are
    // matched as names further down.
    if (int n = special_float(*this, number)) {
      cur_ += n;
    } else {
      const char* p = cur_;
      bool neg = false;
      if (*p == '+' || *p == '-') neg = *p++ == '-';
      const char* e = p;
      while (e != end_ && is_float_char(*e)) ++e;
      bool prefixed = end_ - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'o' || p[1] == 'b');
      bool integral = std::none_of(p, e, [](char ch) { return ch == '.' || ch == 'e' || ch == 'E'; });
      // The float run stops at the 'x' of "0x1F" and read_number_run refuses underscores, so both
      // forms go to the integer parser. "1_000.5" is not integral and fails as a float with an
      // underscore.
      if (prefixed || (integral && std::find(p, e, '_') != e)) {
        std::uint64_t mag = 0;
        const char* q = p;
        switch (parse_magnitude(q, end_, std::numeric_limits<std::uint64_t>::max(), mag)) {
          case IntParse::ok:
            // The number is kept as a double, so integers above 2^53 may be rounded. One too large
            // for 64 bits becomes infinity with `integer` still true.
            number = static_cast<double>(mag);
            break;
          case IntParse::out_of_bounds:
            number = std::numeric_limits<double>::infinity();
            break;
          case IntParse::leading_underscore:
            return fail(ErrorKind::UnderscoreAtBeginning, "Unexpected leading underscore in an integer");
          default:
            return fail(ErrorKind::ExpectedInteger, "Expected integer");
        }
        if (neg) number = -number;
        integer = true;
        cur_ = q;
      } else {
        const char *s, *stop;
        // Starts again from the cursor, sign included, so `neg` is not applied in this branch.
        if (!read_number_run(s, stop)) return false;
        number = parse_float<double>(s, stop);
        integer = integral;
        cur_ = stop;
      }
    }
    if (out) {
      out->kind = K::Number;
      out->number = number;
      out->integer = integer;
    }
    return true;
  }
  if (is_ident_start(c)) {
    std::string_view name;
    if (!identifier(name)) return false;
    if (name == "true" || name == "false") {
      if (out) out->kind = K::Bool, out->boolean = name == "true";
      return true;
    }
    if (name == "inf" || name == "NaN") {
      if (out)
        out->kind = K::Number,
        out->number = name == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    // None is an Option without items; Some has exactly one.
    if (name == "None") {
      if (out) out->kind = K::Option;
      return true;
    }
    // Blanks may stand between a name and its '('. If no '(' follows, the cursor goes back here
    // and the blanks stay unread.
    const char* after = cur_;
    if (!skip_ws()) return false;
    if (name == "Some") {
      if (out) out->kind = K::Option;
      if (!expect('(', ErrorKind::ExpectedOpeningParen, "Expected opening `(`")) return false;
      // One level for the parentheses and one for the value, given back by the two leave() calls
      // below.
      if (!enter() || !enter() || !any_value(out ? &out->items.emplace_back() : nullptr)) return false;
      leave();
      // Set by after_value and then ignored: "Some(1)" and "Some(1,)" are both accepted.
      bool had_comma;
      if (!after_value(had_comma)) return false;
      if (!expect(')', ErrorKind::ExpectedOptionEnd, "Expected closing `)`")) return false;
      leave();
      return true;
    }
    // The kind holds for a bare name. If parentheses follow, paren_body replaces it with the shape
    // of the contents, and the name stays in `text`.
    if (out) out->kind = K::Name, out->text = name;
    if (!consume('(')) {
      cur_ = after;
      return true;
    }
    if (!enter() || !paren_body(out)) return false;
    leave();
    return true;
  }
  return fail(ErrorKind::UnexpectedByte, "Unexpected byte '" + byte_text(static_cast<unsigned char>(c)) + "'");
}

bool Reader::begin_struct(std::string_view name) {
  if (!skip_ws()) return false;
  // The name is optional, so "Point(x: 1)" and "(x: 1)" both open the struct, but a name that is
  // present has to match.
  if (at_identifier()) {
    const char* at = cur_;
    std::string_view found;
    if (!identifier(found)) return false;
    if (found != name) return fail_named(at, ErrorKind::ExpectedDifferentStructName, {}, name, found);
    if (!skip_ws()) return false;
  }
  if (!consume('(')) return fail_named(cur_, ErrorKind::ExpectedStructOpening, {}, name);
  // This level stays open across the next_key calls and is given back there when the ')' is read.
  return enter();
}

// False means failure and `done` means the ')' was read, in which case `key` is not set. The ':'
// and the value are left to the caller, who keeps both flags between calls: had_entry is set here,
// but had_comma is only read, so it has to be updated after each value.
bool Reader::next_key(std::string_view& key, bool& done, bool& had_entry, bool& had_comma) {
  done = false;
  if (!skip_ws()) return false;
  if (consume(')')) {
    leave();
    done = true;
    return true;
  }
  if (had_entry && !had_comma) return fail_expected(ErrorKind::ExpectedComma, "Expected comma");
  if (!enter() || !identifier(key)) return false;
  leave();
  had_entry = true;
  return true;
}

}  // namespace vx_ron
