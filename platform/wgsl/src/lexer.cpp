/*
 * Turns WGSL source into tokens on demand: Tokens::next forwards to a Lexer, which skips blank
 * space and comments, notes the position, and then reads a number, an identifier or punctuation by
 * the first byte. The offset, line and column are shared by these steps and must move together, or
 * later diagnostics point to the wrong place. Token text is a view into the source, so the source
 * must outlive the tokens. Bad input makes a step return false, and the diagnostic is left for the
 * caller to fetch.
 */
#include "lexer.hpp"

#include "xid.hpp"

#include <array>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vx_wgsl::detail {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// Tok added without a text. The final return covers values outside the enumeration.
const char* tok_text(Tok t) {
  switch (t) {
    case Tok::End: return "end of file";
    case Tok::Ident: return "identifier";
    case Tok::Int: return "integer literal";
    case Tok::Float: return "float literal";
    case Tok::LParen: return "(";
    case Tok::RParen: return ")";
    case Tok::LBrace: return "{";
    case Tok::RBrace: return "}";
    case Tok::LBracket: return "[";
    case Tok::RBracket: return "]";
    case Tok::Comma: return ",";
    case Tok::Semicolon: return ";";
    case Tok::Colon: return ":";
    case Tok::Dot: return ".";
    case Tok::At: return "@";
    case Tok::Arrow: return "->";
    case Tok::Underscore: return "_";
    case Tok::Plus: return "+";
    case Tok::Minus: return "-";
    case Tok::Star: return "*";
    case Tok::Slash: return "/";
    case Tok::Percent: return "%";
    case Tok::Amp: return "&";
    case Tok::Pipe: return "|";
    case Tok::Caret: return "^";
    case Tok::Tilde: return "~";
    case Tok::Bang: return "!";
    case Tok::AmpAmp: return "&&";
    case Tok::PipePipe: return "||";
    case Tok::Shl: return "<<";
    case Tok::Shr: return ">>";
    case Tok::Less: return "<";
    case Tok::LessEq: return "<=";
    case Tok::Greater: return ">";
    case Tok::GreaterEq: return ">=";
    case Tok::EqEq: return "==";
    case Tok::NotEq: return "!=";
    case Tok::Assign: return "=";
    case Tok::PlusEq: return "+=";
    case Tok::MinusEq: return "-=";
    case Tok::StarEq: return "*=";
    case Tok::SlashEq: return "/=";
    case Tok::PercentEq: return "%=";
    case Tok::AmpEq: return "&=";
    case Tok::PipeEq: return "|=";
    case Tok::CaretEq: return "^=";
    case Tok::ShlEq: return "<<=";
    case Tok::ShrEq: return ">>=";
    case Tok::PlusPlus: return "++";
    case Tok::MinusMinus: return "--";
  }
  return "?";
}

// The code point at the front of `s` and its length in bytes; length 0 for
// a malformed sequence.
std::pair<char32_t, size_t> decode_utf8(std::string_view s) {
  // Needs a non-empty `s`, as the first byte is read before the size is looked at.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(0);
  // The lead byte's high bits give the length. A continuation byte such as 0x80 fits none of the
  // patterns and yields 0.
  const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || n > s.size()) return {0, 0};
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return {0, 0};
    // Each continuation byte adds six bits: for C3 A9 the lead leaves 3, and (3 << 6) | 0x29 is
    // U+00E9.
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  return {cp, n};
}

// Line breaks as WGSL counts them: LF, VT, FF, CR (CR LF once), NEL, LS, PS.
bool is_line_break(char32_t c) {
  // A CR counts here even with an LF after it; Lexer::step is what joins the pair into one break.
  return c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

namespace {

// The punctuation token at the front of `s` and its length; 0 when none.
size_t match_punct(std::string_view s, Tok& t) {
  // Requires a non-empty `s`. Past the end, `d` and `e` are NUL, which matches no operator, so a
  // short tail needs no further tests. `t` is written only on a match.
  char c = s[0];
  char d = s.size() > 1 ? s[1] : '\0';
  char e = s.size() > 2 ? s[2] : '\0';
  auto one = [&](Tok k) { t = k; return size_t(1); };
  auto two = [&](Tok k) { t = k; return size_t(2); };
  switch (c) {
    case '(': return one(Tok::LParen);
    case ')': return one(Tok::RParen);
    case '{': return one(Tok::LBrace);
    case '}': return one(Tok::RBrace);
    case '[': return one(Tok::LBracket);
    case ']': return one(Tok::RBracket);
    case ',': return one(Tok::Comma);
    case ';': return one(Tok::Semicolon);
    case ':': return one(Tok::Colon);
    case '.': return one(Tok::Dot);
    case '@': return one(Tok::At);
    case '~': return one(Tok::Tilde);
    case '+': return d == '=' ? two(Tok::PlusEq) : d == '+' ? two(Tok::PlusPlus) : one(Tok::Plus);
    case '-': return d == '>' ? two(Tok::Arrow) : d == '=' ? two(Tok::MinusEq) : d == '-' ? two(Tok::MinusMinus) : one(Tok::Minus);
    case '*': return d == '=' ? two(Tok::StarEq) : one(Tok::Star);
    case '/': return d == '=' ? two(Tok::SlashEq) : one(Tok::Slash);
    case '%': return d == '=' ? two(Tok::PercentEq) : one(Tok::Percent);
    case '^': return d == '=' ? two(Tok::CaretEq) : one(Tok::Caret);
    case '!': return d == '=' ? two(Tok::NotEq) : one(Tok::Bang);
    case '=': return d == '=' ? two(Tok::EqEq) : one(Tok::Assign);
    case '&': return d == '&' ? two(Tok::AmpAmp) : d == '=' ? two(Tok::AmpEq) : one(Tok::Amp);
    case '|': return d == '|' ? two(Tok::PipePipe) : d == '=' ? two(Tok::PipeEq) : one(Tok::Pipe);
    // The longest operator wins: "<<=" is tried before "<<", and that before "<=" and "<".
    case '<':
      if (d == '<') {
        if (e == '=') {
          t = Tok::ShlEq;
          return 3;
        }
        return two(Tok::Shl);
      }
      return d == '=' ? two(Tok::LessEq) : one(Tok::Less);
    case '>':
      // Two adjacent closing brackets, as in array<vec2<f32>>, come out as a single Shr token, so
      // whoever reads template lists has to split it.
      if (d == '>') {
        if (e == '=') {
          t = Tok::ShrEq;
          return 3;
        }
        return two(Tok::Shr);
      }
      return d == '=' ? two(Tok::GreaterEq) : one(Tok::Greater);
    default: return 0;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Every byte from 0x80 up is let through as a possible start; lex() decodes the character and
// decides whether it may really begin an identifier.
bool is_ident_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool is_ident_char(unsigned char c) { return is_ident_start(c) || is_digit(static_cast<char>(c)); }

// ASCII letters, digits and '_', by table: every identifier's characters
// pass through here.
constexpr std::array<bool, 256> kAsciiIdentChar = [] {
  std::array<bool, 256> t{};
  // Entries from 0x80 up stay false, which makes the fast loop in lex() stop at the first
  // non-ASCII byte and hand over to the decoding loop.
  for (int c = 0; c < 0x80; ++c)
    t[size_t(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return t;
}();
bool ascii_ident_char(unsigned char c) { return kAsciiIdentChar[c]; }

// Holds a view of the source and one cursor. Line breaks inside blank space and comments are
// counted as they are passed, so positions are right only if the text is read front to back.
class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  // The next token, filled in place (copying in a token built aside stalls
  // on reading back the fields just written); false with `error` set on bad
  // input. After End, End again.
  bool lex(Token& t) {
    // Clears the suffix and value of an earlier token when the caller reuses the same object.
    t = Token{};
    if (!skip_blank()) return false;
    // Taken after the blank space is skipped, so the position is that of the token's first
    // character.
    t.pos = here();
    if (i_ >= src_.size()) {
      t.kind = Tok::End;
      return true;
    }
    unsigned char c = static_cast<unsigned char>(src_[i_]);
    size_t start = i_;
    // A dot begins a number only with a digit after it: ".5" is a float, while the dot of ".x"
    // falls through to punctuation.
    if (is_digit(static_cast<char>(c)) || (c == '.' && i_ + 1 < src_.size() && is_digit(src_[i_ + 1]))) {
      // number() reports success as a diagnostic with an empty message.
      if (auto err = number(t); !err.message.empty()) return failed(std::move(err));
    } else if (is_ident_start(c)) {
      // ASCII letters, digits and '_' need no decoding. The token starts
      // with no digit (a digit starts a number), so only the tail is tested.
      size_t j = i_;
      const size_t size = src_.size();
      const char* text = src_.data();
      while (j < size && ascii_ident_char(static_cast<unsigned char>(text[j]))) ++j;
      // Nothing consumed by the fast loop means the identifier opens with a non-ASCII character,
      // which must then pass the stricter start test.
      bool first = j == i_;
      col_ += uint32_t(j - i_);
      i_ = j;
      while (i_ < src_.size()) {
        const unsigned char a = static_cast<unsigned char>(src_[i_]);
        // ASCII that cannot belong to an identifier ends it here; other characters are decoded and
        // tested against the XID tables.
        if (a < 0x80 && !is_ident_char(a)) break;
        const auto [cp, n] = decode_utf8(src_.substr(i_));
        if (n == 0) return failed(Diagnostic{here(), "invalid UTF-8 in identifier"});
        const bool ok = first ? (cp == '_' || is_xid_start(cp)) : is_xid_continue(cp);
        if (!ok) {
          if (first) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
            return failed(Diagnostic{t.pos, std::string("invalid character found: '") + buf + "'"});
          }
          // A character that cannot continue the name just ends it. U+2028 after a name, for
          // example, is left for the next call, which skips it as blank space.
          break;
        }
        first = false;
        i_ += n;
        // Columns count code points, not bytes, so a two-byte letter moves the column by one and
        // the offset by two.
        ++col_;
      }
      // Tested on the local view, not read back from the token just written.
      const std::string_view text_view = src_.substr(start, i_ - start);
      t.text = text_view;
      // A lone underscore is a token of its own; "_a" is an identifier, and "__a" is refused
      // below.
      if (text_view == "_") {
        t.kind = Tok::Underscore;
      } else {
        t.kind = Tok::Ident;
        if (text_view.size() >= 2 && text_view[0] == '_' && text_view[1] == '_')
          return failed(Diagnostic{t.pos, "identifiers must not start with two or more underscores"});
      }
    } else {
      // The kind is stored straight into the token. At least one byte remains here, as match_punct
      // requires.
      size_t n = match_punct(src_.substr(i_), t.kind);
      for (size_t k = 0; k < n; ++k) advance_ascii();
      if (n == 0) {
        std::string shown;
        // Printable ASCII is shown as itself and a control byte in hex, so that the message stays
        // readable.
        if (c >= 0x20 && c < 0x7f) shown = std::string(1, static_cast<char>(c));
        else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "0x%02x", c);
          shown = buf;
        }
        return failed(Diagnostic{t.pos, "invalid character found: '" + shown + "'"});
      }
      t.text = src_.substr(start, i_ - start);
    }
    return true;
  }

  // Meaningful only after lex() has returned false; a successful call does not clear it.
  Diagnostic error;

 private:
  // The offset counts bytes from 0, while line and column start at 1.
  SourcePos here() const { return SourcePos{static_cast<uint32_t>(i_), line_, col_}; }

  // Steps over one character, counting lines and columns.
  void advance_ascii() { step(static_cast<unsigned char>(src_[i_]), 1); }

  // `bytes` must be the encoded length of `c` at the cursor. For CR LF, the CR moves only the
  // offset and the LF then starts the new line, so the pair adds one line and no column.
  void step(char32_t c, size_t bytes) {
    // A CR directly before an LF is one line break with it.
    if (is_line_break(c) && !(c == '\r' && i_ + 1 < src_.size() && src_[i_ + 1] == '\n')) {
      ++line_;
      col_ = 1;
    } else if (c != '\r') {
      ++col_;
    }
    i_ += bytes;
  }

  // Consumes one UTF-8 encoded character; false on a malformed sequence.
  bool utf8_char() {
    const auto [cp, n] = decode_utf8(src_.substr(i_));
    if (n == 0) return false;
    step(cp, n);
    return true;
  }

  bool at_line_break() const {
    const auto [cp, n] = decode_utf8(src_.substr(i_));
    // A malformed sequence answers false, so the comment loop goes on to utf8_char, which reports
    // it.
    return n != 0 && is_line_break(cp);
  }

  // Blank space and comments; false (with `error` set) on bad input.
  bool skip_blank() {
    while (i_ < src_.size()) {
      char c = src_[i_];
      if (c == ' ' || c == '\t') {
        // A run of spaces and tabs (indentation mostly) in one step.
        size_t j = i_ + 1;
        while (j < src_.size() && (src_[j] == ' ' || src_[j] == '\t')) ++j;
        // A tab counts as one column, like a space.
        col_ += uint32_t(j - i_);
        i_ = j;
      } else if (c == '\n') {
        ++i_;
        ++line_;
        col_ = 1;
      } else if (c == '\r' || c == '\v' || c == '\f') {
        advance_ascii();
      } else if (c == '/' && i_ + 1 < src_.size() && src_[i_ + 1] == '/') {
        // Plain ASCII up to the line's end goes in one step; anything else
        // is read a character at a time.
        size_t j = i_;
        while (j < src_.size()) {
          const unsigned char a = static_cast<unsigned char>(src_[j]);
          if (a >= 0x80 || a == '\n' || a == '\v' || a == '\f' || a == '\r') break;
          ++j;
        }
        col_ += uint32_t(j - i_);
        i_ = j;
        // The line break itself is not consumed; the outer loop takes it and counts the line.
        while (i_ < src_.size() && !at_line_break()) {
          if (!utf8_char()) return failed(Diagnostic{here(), "invalid UTF-8 in comment"});
        }
      } else if (c == '/' && i_ + 1 < src_.size() && src_[i_ + 1] == '*') {
        // Kept so that an unterminated comment is reported at its opening rather than at the end
        // of the source.
        SourcePos start = here();
        advance_ascii();
        advance_ascii();
        int depth = 1;
        while (depth > 0) {
          if (i_ >= src_.size()) return failed(Diagnostic{start, "unterminated block comment"});
          if (src_[i_] == '/' && i_ + 1 < src_.size() && src_[i_ + 1] == '*') {
            advance_ascii();
            advance_ascii();
            ++depth;
          } else if (src_[i_] == '*' && i_ + 1 < src_.size() && src_[i_ + 1] == '/') {
            advance_ascii();
            advance_ascii();
            --depth;
          } else if (!utf8_char()) {
            return failed(Diagnostic{here(), "invalid UTF-8 in comment"});
          }
        }
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        // The Unicode blank-space characters WGSL allows.
        std::string_view rest = src_.substr(i_);
        // These are U+0085, U+200E, U+200F, U+2028 and U+2029. The two direction marks move the
        // column; the other three start a new line through step().
        if (rest.starts_with("\xC2\x85") || rest.starts_with("\xE2\x80\x8E") || rest.starts_with("\xE2\x80\x8F") ||
            rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
          utf8_char();
        } else {
          // Any other non-ASCII character may begin an identifier, so it is left for lex() to
          // judge.
          return true;
        }
      } else {
        return true;
      }
    }
    return true;
  }

  // Returns false so that a caller can store the diagnostic and leave in one statement.
  bool failed(Diagnostic d) {
    error = std::move(d);
    return false;
  }

  // Entered with the cursor on a digit, or on a dot with a digit after it. Sets kind, value,
  // suffix and text; an empty diagnostic means success.
  Diagnostic number(Token& t) {
    size_t start = i_;
    // Reads NUL past the end, so lookahead needs no bounds checks and the digit loops stop there.
    auto peek = [&](size_t k) -> char { return i_ + k < src_.size() ? src_[i_ + k] : '\0'; };
    if (peek(0) == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
      advance_ascii();
      advance_ascii();
      size_t digits = i_;
      while (is_hex(peek(0))) advance_ascii();
      bool is_float = false;
      // A dot or a binary exponent makes the literal a float; without them the hex digits form an
      // integer.
      if (peek(0) == '.' || peek(0) == 'p' || peek(0) == 'P') {
        is_float = true;
        if (peek(0) == '.') {
          advance_ascii();
          while (is_hex(peek(0))) advance_ascii();
        }
        if (peek(0) == 'p' || peek(0) == 'P') {
          advance_ascii();
          if (peek(0) == '+' || peek(0) == '-') advance_ascii();
          if (!is_digit(peek(0))) return Diagnostic{t.pos, "expected exponent digits in hexadecimal float literal"};
          while (is_digit(peek(0))) advance_ascii();
        }
      }
      if (i_ == digits) return Diagnostic{t.pos, "expected hexadecimal digits after '0x'"};
      std::string body(src_.substr(start, i_ - start));
      if (is_float) {
        if (body.find_first_of("pP") == std::string::npos) body += "p0";
        t.kind = Tok::Float;
        t.float_value = std::strtod(body.c_str(), nullptr);
        // An "f" after hex digits has already been read as a digit: 0x1f is 31. The suffix is
        // therefore seen only after a decimal exponent, as in 0x1p4f.
        if (peek(0) == 'f' || peek(0) == 'h') {
          t.suffix = peek(0);
          advance_ascii();
        }
      } else {
        t.kind = Tok::Int;
        // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
        // refuse a good literal.
        errno = 0;
        unsigned long long v = std::strtoull(body.c_str() + 2, nullptr, 16);
        // The value is stored as a signed 64-bit integer, so the upper half of the unsigned range
        // is refused before the cast.
        if (errno == ERANGE || v > 0x7fffffffffffffffull) return Diagnostic{t.pos, "value cannot be represented as 'abstract-int'"};
        t.int_value = static_cast<int64_t>(v);
        if (peek(0) == 'i' || peek(0) == 'u') {
          t.suffix = peek(0);
          advance_ascii();
        }
      }
    } else {
      bool is_float = false;
      while (is_digit(peek(0))) advance_ascii();
      if (peek(0) == '.') {
        is_float = true;
        advance_ascii();
        while (is_digit(peek(0))) advance_ascii();
      }
      if (peek(0) == 'e' || peek(0) == 'E') {
        size_t k = 1;
        // The sign is only peeked at, so the diagnostic for a missing exponent points at the "e"
        // itself.
        if (peek(1) == '+' || peek(1) == '-') k = 2;
        if (!is_digit(peek(k))) return Diagnostic{here(), "expected exponent digits in float literal"};
        is_float = true;
        advance_ascii();
        if (k == 2) advance_ascii();
        while (is_digit(peek(0))) advance_ascii();
      }
      // Read in place: no copy of the digits, no locale.
      const std::string_view body = src_.substr(start, i_ - start);
      if (peek(0) == 'f' || peek(0) == 'h') {
        // The suffix alone makes a float: "1f" has neither dot nor exponent.
        is_float = true;
        t.suffix = peek(0);
        advance_ascii();
      }
      if (is_float) {
        t.kind = Tok::Float;
        double f = 0;
        const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), f);
        if (ec != std::errc{} || end != body.data() + body.size()) {
          // Out of range either way (too large, or so small it rounds to a
          // denormal or zero): strtod gives the value to keep or refuse.
          f = std::strtod(std::string(body).c_str(), nullptr);
        }
        t.float_value = f;
        // Overflow such as 1e400 becomes infinity in strtod and is refused, while 1e-400 is kept
        // as zero.
        if (!std::isfinite(t.float_value)) return Diagnostic{t.pos, "value cannot be represented as 'abstract-float'"};
      } else {
        // A single "0" passes; "012" does not.
        if (body.size() > 1 && body[0] == '0') return Diagnostic{t.pos, "integer literal cannot have leading 0s"};
        t.kind = Tok::Int;
        unsigned long long v = 0;
        const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
        if (ec != std::errc{} || v > 0x7fffffffffffffffull) return Diagnostic{t.pos, "value cannot be represented as 'abstract-int'"};
        t.int_value = static_cast<int64_t>(v);
        if (peek(0) == 'i' || peek(0) == 'u') {
          t.suffix = peek(0);
          advance_ascii();
        }
      }
    }
    // Letters, digits, underscores or non-ASCII bytes directly after the literal are refused, so
    // "12abc" and "1u2" do not split into two tokens.
    if (is_ident_char(static_cast<unsigned char>(peek(0))))
      return Diagnostic{t.pos, "invalid suffix on numeric literal"};
    t.text = src_.substr(start, i_ - start);
    return {};
  }

  // Not owned; the text must stay alive while the lexer or any token taken from it is in use.
  std::string_view src_;
  size_t i_ = 0;
  uint32_t line_ = 1, col_ = 1;
};

}  // namespace

// Defined here so that the header can leave Lexer undeclared.
struct Tokens::State {
  explicit State(std::string_view src) : lexer(src) {}
  Lexer lexer;
};

Tokens::Tokens(std::string_view src) : state_(std::make_unique<State>(src)) {}
// Must stay in this file: destroying the unique_ptr needs the complete State.
Tokens::~Tokens() = default;

bool Tokens::next(Token& t) {
  if (state_->lexer.lex(t)) return true;
  // Copied only on failure, so error() is to be read after next() has returned false.
  error_ = state_->lexer.error;
  return false;
}

}  // namespace vx_wgsl::detail
