// The translator's lexer. Strings arrive decoded (escapes resolved), numbers
// parsed; an interpolated string comes as segments around its expressions.
#include "lexer.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace vx_luau::detail {

namespace {

// The ranges are plain ASCII, so the C locale has no say and a byte of 0x80 or more is no part of
// a name; next() refuses such a byte outside strings and comments.
bool is_name_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(unsigned char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

// next() gives keywords the type Name like any identifier, so telling them apart takes this test
// on the token's text.
bool is_reserved(std::string_view s) {
  static constexpr std::string_view words[] = {"and", "break", "do", "else", "elseif", "end", "false", "for",
                                               "function", "if", "in", "local", "nil", "not", "or", "repeat",
                                               "return", "then", "true", "until", "while"};
  // These bounds come from the list: "do" has 2 letters, "function" 8, and the first letters run
  // from 'a' to 'w'. A word added outside them would never match. The size test also keeps s[0]
  // from being read on an empty text.
  if (s.size() < 2 || s.size() > 8 || s[0] < 'a' || s[0] > 'w') return false;
  for (std::string_view w : words)
    if (w[0] == s[0] && s == w) return true;
  return false;
}

// Call this only once i_ is past the line break: line_start_ is taken from i_, and make() counts
// columns from it.
void Lexer::newline() {
  ++line_;
  line_start_ = i_;
}

// Level of a long bracket starting at i_ ('[' then '='* then '['), or -1.
int Lexer::long_bracket_level() const {
  // "[[" gives 0, "[==[" gives 2 and "[=x" gives -1. Nothing is consumed, so on -1 the caller can
  // still read the '[' as an operator or as part of a short comment.
  size_t j = i_ + 1;
  int level = 0;
  while (j < s_.size() && s_[j] == '=') {
    ++level;
    ++j;
  }
  return (j < s_.size() && s_[j] == '[') ? level : -1;
}

// Reads a long bracket body; i_ is at the opening '['. Returns the content.
bool Lexer::read_long(int level, std::string* content) {
  i_ += static_cast<size_t>(level) + 2;
  // A line break right after the opening bracket is not part of the content. Of "\r\n" the '\r' is
  // passed here and the '\n' below, where the line is counted.
  if (peek() == '\r' && peek(1) == '\n') i_ += 1;
  if (peek() == '\n') {
    ++i_;
    newline();
  }
  size_t start = i_;
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (c == ']') {
      // The closing bracket is tried with j, and i_ moves by one byte when it fails, because the
      // ']' that ended the failed try may open the real one: at level 2, "]=]==]" fails at its
      // first ']' and closes at the second.
      size_t j = i_ + 1;
      int n = 0;
      while (j < s_.size() && s_[j] == '=') {
        ++n;
        ++j;
      }
      if (n == level && j < s_.size() && s_[j] == ']') {
        // Comments pass null, as their text is not kept. The bytes are copied as they stand, with
        // no escapes resolved.
        if (content) content->assign(s_.substr(start, i_ - start));
        i_ = j + 1;
        return true;
      }
      ++i_;
    } else if (c == '\n') {
      ++i_;
      newline();
    } else {
      ++i_;
    }
  }
  return false;
}

// The lead byte tells the length and each later byte carries six bits: 0x20AC becomes E2 82 AC.
// The upper bound is the caller's to check, as read_escape does with 0x10FFFF.
void Lexer::put_utf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One escape after a backslash (i_ is past the backslash).
void Lexer::read_escape(std::string& out) {
  int c = peek();
  if (c < 0) fail("Malformed string; did you forget to finish it?");
  switch (c) {
    case 'a': out += '\a'; ++i_; return;
    case 'b': out += '\b'; ++i_; return;
    case 'f': out += '\f'; ++i_; return;
    case 'n': out += '\n'; ++i_; return;
    case 'r': out += '\r'; ++i_; return;
    case 't': out += '\t'; ++i_; return;
    case 'v': out += '\v'; ++i_; return;
    case '\\': case '"': case '\'': case '`': case '{': case '}':
      out += static_cast<char>(c);
      ++i_;
      return;
    case '\r':
      ++i_;
      if (peek() == '\n') ++i_;
      out += '\n';
      newline();
      return;
    case '\n':
      ++i_;
      out += '\n';
      newline();
      return;
    // `\z` adds nothing to the string and swallows the white space after it, line breaks included;
    // these still have to be counted, or later tokens would carry wrong lines.
    case 'z':
      ++i_;
      while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n' ||
                                s_[i_] == '\v' || s_[i_] == '\f')) {
        if (s_[i_] == '\n') {
          ++i_;
          newline();
        } else {
          ++i_;
        }
      }
      return;
    case 'x': {
      ++i_;
      int v = 0;
      // Exactly two digits are needed: `\x41` gives 4 * 16 + 1 = 65. The end of the input peeks as
      // -1, which is no digit and fails too.
      for (int k = 0; k < 2; ++k) {
        int h = peek();
        int d = (h >= '0' && h <= '9') ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
        if (d < 0) fail("Invalid hexadecimal escape sequence");
        v = v * 16 + d;
        ++i_;
      }
      out += static_cast<char>(v);
      return;
    }
    case 'u': {
      ++i_;
      if (peek() != '{') fail("Invalid Unicode escape sequence");
      ++i_;
      unsigned long cp = 0;
      int digits = 0;
      for (;;) {
        int h = peek();
        if (h == '}') break;
        int d = (h >= '0' && h <= '9') ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
        // Eight digits, leading zeros included, fill at most 32 bits, so cp cannot wrap round
        // before it is compared with 0x10FFFF.
        if (d < 0 || ++digits > 8) fail("Invalid Unicode escape sequence");
        cp = cp * 16 + static_cast<unsigned long>(d);
        ++i_;
      }
      ++i_;
      if (digits == 0 || cp > 0x10FFFF) fail("Invalid Unicode escape sequence");
      put_utf8(out, cp);
      return;
    }
    default:
      if (is_digit(static_cast<unsigned char>(c))) {
        int v = 0;
        // At most three digits are taken, so `\0651` is byte 65 followed by the text "1". Three
        // digits can reach 999, hence the range test after the loop.
        for (int k = 0; k < 3 && is_digit(static_cast<unsigned char>(peek() < 0 ? 0 : peek())); ++k) {
          v = v * 10 + (peek() - '0');
          ++i_;
        }
        if (v > 255) fail("Invalid escape sequence");
        out += static_cast<char>(v);
        return;
      }
      // Any other escaped character stands for itself, as `\[` does in a
      // text that carries a long bracket.
      out += static_cast<char>(c);
      ++i_;
      return;
  }
}

Tok Lexer::make(T type, std::string text, int line, size_t start) {
  Tok t;
  t.type = type;
  t.text = std::move(text);
  t.line = line;
  // Columns start at 1 and count bytes, so a multi-byte character earlier on the line moves them
  // by more than one.
  t.col = static_cast<int>(start - line_start_) + 1;
  return t;
}

// Reads an interpolated string segment after '`' or after the '}' closing an
// expression; stops at '`' or '{'.
Tok Lexer::read_interp_segment(bool first, int line, size_t start) {
  std::string out;
  for (;;) {
    int c = peek();
    // Only a raw line break ends the segment in an error; one behind a backslash goes through
    // read_escape and becomes '\n'.
    if (c < 0 || c == '\n' || c == '\r')
      fail_at(line, "Malformed interpolated string; did you forget to add a '`'?");
    if (c == '`') {
      ++i_;
      return make(first ? T::InterpSimple : T::InterpEnd, std::move(out), line, start);
    }
    if (c == '{') {
      if (peek(1) == '{')
        fail("Double braces are not permitted within interpolated strings; did you mean '\\{'?");
      ++i_;
      // The depth is noted without counting this '{', so the '}' met at the same depth closes the
      // expression. In `a{ {1} }b` 0 is noted, the inner braces go to 1 and back, and the last '}'
      // finds 0 and resumes the text. Nested strings stack their depths.
      interp_.push_back(brace_depth_);
      return make(first ? T::InterpBegin : T::InterpMid, std::move(out), line, start);
    }
    if (c == '\\') {
      ++i_;
      // A backslash before a space is dropped; the space stays.
      if (peek() != ' ') read_escape(out);
      continue;
    }
    out += static_cast<char>(c);
    ++i_;
  }
}

// `123i`, `0xFFi`, `0b101i`: a decimal one must fit the signed 64 bits, a
// hexadecimal or binary one any 64 bits (read as two's complement).
Tok Lexer::integer_literal(Tok t, const std::string& digits, int line) {
  // `digits` comes from read_number without underscores and without the final 'i', but still with
  // its prefix.
  t.type = T::Integer;
  const bool prefixed = digits.size() >= 2 && digits[0] == '0' &&
                        (digits[1] == 'x' || digits[1] == 'X' || digits[1] == 'b' || digits[1] == 'B');
  const unsigned base = !prefixed ? 10 : (digits[1] == 'x' || digits[1] == 'X') ? 16 : 2;
  const unsigned long long limit = base == 10 ? 0x7FFFFFFFFFFFFFFFULL : ~0ULL;
  if (prefixed && digits.size() == 2) fail_at(line, "Malformed integer");
  unsigned long long v = 0;
  bool overflow = false;
  for (size_t k = prefixed ? 2 : 0; k < digits.size(); ++k) {
    const char c = digits[k];
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0 || static_cast<unsigned>(d) >= base) fail_at(line, "Malformed integer");
    // Tested before multiplying, since v itself would wrap. For a decimal with v =
    // 922337203685477580, a next digit 7 just fits, while 8 lowers the bound to 922337203685477579
    // and overflows.
    if (v > (limit - static_cast<unsigned>(d)) / base) overflow = true;
    v = v * base + static_cast<unsigned>(d);
  }
  // Reported only after the loop, so a wrong digit further on is still called malformed rather
  // than an overflow.
  if (overflow) fail_at(line, "Integer overflow");
  t.ival = v;
  return t;
}

// Takes the whole run of name characters and dots first and judges it afterwards, so `12ab` and
// `1..2` are each one malformed number, not several tokens.
Tok Lexer::read_number(size_t start) {
  int line = line_;
  while (i_ < s_.size()) {
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (is_name_char(c) || c == '.') {
      // A sign belongs to the number only after a decimal exponent. In hexadecimal 'e' is a digit,
      // so `0xe+1` stays three tokens.
      if ((c == 'e' || c == 'E') && i_ + 1 < s_.size() && (s_[i_ + 1] == '+' || s_[i_ + 1] == '-') &&
          !(s_[start] == '0' && start + 1 < s_.size() && (s_[start + 1] == 'x' || s_[start + 1] == 'X'))) {
        i_ += 2;
        continue;
      }
      ++i_;
    } else {
      break;
    }
  }
  std::string raw;
  for (size_t k = start; k < i_; ++k)
    if (s_[k] != '_') raw += s_[k];
  // The token's text keeps the source spelling, underscores included; only `raw` is parsed.
  Tok t = make(T::Number, std::string(s_.substr(start, i_ - start)), line, start);
  auto bad = [&]() { fail_at(line, "Malformed number"); };
  // Tested before the prefixes so that `0xFFi` goes the integer way; 'i' is no digit in any base
  // here, so nothing is ambiguous.
  if (raw.size() >= 2 && raw.back() == 'i') return integer_literal(t, raw.substr(0, raw.size() - 1), line);
  if (raw.size() >= 2 && raw[0] == '0' && (raw[1] == 'x' || raw[1] == 'X' || raw[1] == 'b' || raw[1] == 'B')) {
    bool hex = raw[1] == 'x' || raw[1] == 'X';
    if (raw.size() == 2) bad();
    unsigned long long v = 0;
    bool overflow = false;
    for (size_t k = 2; k < raw.size(); ++k) {
      char c = raw[k];
      int d;
      if (hex)
        d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      else
        d = (c == '0' || c == '1') ? c - '0' : -1;
      if (d < 0) bad();
      unsigned base = hex ? 16 : 2;
      if (v > (~0ULL - static_cast<unsigned>(d)) / base) overflow = true;
      v = v * base + static_cast<unsigned>(d);
    }
    if (overflow) fail_at(line, hex ? "Hexadecimal number value is out of range" : "Binary number value is out of range");
    // Above 2^53 the conversion rounds to the nearest double; the `i` suffix is what keeps all 64
    // bits.
    t.num = static_cast<double>(v);
    return t;
  }
  char* end = nullptr;
  t.num = std::strtod(raw.c_str(), &end);
  // strtod stops at the first byte it cannot use, so `1.2.3` and `1e` leave a rest and are
  // refused.
  if (raw.empty() || end != raw.c_str() + raw.size()) bad();
  for (char c : raw)
    if (!(is_digit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) bad();
  return t;
}

// White space and comments are skipped in the loop, then the first byte picks the kind of token.
// Each branch below must move i_ or throw, or the caller would get the same token forever.
Tok Lexer::next() {
  for (;;) {
    // i_ stays at the end, so further calls keep answering Eof.
    if (i_ >= s_.size()) return make(T::Eof, "", line_, i_);
    char c = s_[i_];
    if (c == '\n') {
      ++i_;
      newline();
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      ++i_;
      continue;
    }
    if (c == '-' && peek(1) == '-') {
      int line = line_;
      i_ += 2;
      if (peek() == '[') {
        // `--[x` has no long bracket and falls through to the short comment, which leaves its '\n'
        // for the loop above to count.
        int level = long_bracket_level();
        if (level >= 0) {
          if (!read_long(level, nullptr)) fail_at(line, "Unfinished long comment");
          continue;
        }
      }
      while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      continue;
    }
    break;
  }
  size_t start = i_;
  // Kept from before the token is read: a long string moves line_, yet its token and its errors
  // belong to the line it opens on.
  int line = line_;
  unsigned char c = static_cast<unsigned char>(s_[i_]);
  if (is_name_start(c)) {
    while (i_ < s_.size() && is_name_char(static_cast<unsigned char>(s_[i_]))) ++i_;
    return make(T::Name, std::string(s_.substr(start, i_ - start)), line, start);
  }
  // `.5` is a number, while the dots of `..` and `...` are left for the operator table.
  if (is_digit(c) || (c == '.' && is_digit(static_cast<unsigned char>(peek(1) < 0 ? 0 : peek(1)))))
    return read_number(start);
  if (c == '"' || c == '\'') {
    ++i_;
    std::string out;
    for (;;) {
      int d = peek();
      if (d < 0 || d == '\n' || d == '\r') fail_at(line, "Malformed string; did you forget to finish it?");
      if (d == c) {
        ++i_;
        break;
      }
      // The escape is read whole here, so an escaped quote never reaches the test that ends the
      // string.
      if (d == '\\') {
        ++i_;
        read_escape(out);
        continue;
      }
      out += static_cast<char>(d);
      ++i_;
    }
    return make(T::String, std::move(out), line, start);
  }
  if (c == '[') {
    int level = long_bracket_level();
    if (level >= 0) {
      std::string content;
      if (!read_long(level, &content)) fail_at(line, "Malformed string; did you forget to finish it?");
      return make(T::String, std::move(content), line, start);
    }
  }
  if (c == '`') {
    ++i_;
    return read_interp_segment(true, line, start);
  }
  if (c == '{') {
    ++i_;
    ++brace_depth_;
    return make(T::Op, "{", line, start);
  }
  if (c == '}') {
    ++i_;
    // Compared before the depth is lowered, as the '{' of an interpolation was never counted. A
    // match continues the string and gives no "}" token.
    if (!interp_.empty() && interp_.back() == brace_depth_) {
      interp_.pop_back();
      return read_interp_segment(false, line, start);
    }
    --brace_depth_;
    return make(T::Op, "}", line, start);
  }
  // longest first, so "..." is not read as ".." and "."
  static constexpr std::string_view ops[] = {"...", "..=", "//=", "..", "//", "==", "~=", "<=", ">=", "::", "->",
                                             "+=", "-=", "*=", "/=", "%=", "^=", "+", "-", "*", "/", "%", "^", "#",
                                             "=", "<", ">", "(", ")", "[", "]", ";", ":", ",", ".", "?", "|", "&",
                                             "@"};
  for (std::string_view op : ops) {
    // compare() cuts the piece at the end of the input, so a longer operator there just differs
    // and nothing is read past the end.
    if (op[0] != c || s_.compare(i_, op.size(), op) != 0) continue;
    i_ += op.size();
    return make(T::Op, std::string(op), line, start);
  }
  std::string shown;
  if (c >= 0x20 && c < 0x7f)
    shown = std::string("'") + static_cast<char>(c) + "'";
  else {
    char b[16];
    // Other bytes show as their decimal value: 0xC3 reads '\195'.
    std::snprintf(b, sizeof b, "'\\%u'", static_cast<unsigned>(c));
    shown = b;
  }
  fail("Unexpected symbol " + shown);
}

}  // namespace vx_luau::detail
