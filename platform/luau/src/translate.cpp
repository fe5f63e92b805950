// Luau to Lua 5.1 + goto. A lexer that reads the whole chunk into tokens, a
// recursive-descent parser that turns each construct into output pieces
// tagged with their source line, and a writer that places every piece on its
// line. Nothing is kept between calls.
#include "vx_luau/translate.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "helpers.hpp"

namespace vx_luau {

std::string display_chunk_name(std::string_view chunkname) {
  if (!chunkname.empty() && (chunkname[0] == '=' || chunkname[0] == '@')) chunkname.remove_prefix(1);
  return std::string(chunkname);
}

namespace {

struct SyntaxError {
  int line;
  std::string message;
};

enum class T {
  Eof,
  Name,
  Number,
  String,
  InterpSimple,  // `text`
  InterpBegin,   // `text{
  InterpMid,     // }text{
  InterpEnd,     // }text`
  Op,
};

struct Tok {
  T type = T::Eof;
  std::string text;  // name, operator, or decoded string bytes
  double num = 0;
  int line = 1;
  int col = 1;
};

bool is_name_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(unsigned char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool is_reserved(std::string_view s) {
  static const char* const words[] = {"and", "break", "do", "else", "elseif", "end", "false", "for", "function", "if",
                                      "in", "local", "nil", "not", "or", "repeat", "return", "then", "true", "until",
                                      "while"};
  for (const char* w : words)
    if (s == w) return true;
  return false;
}

class Lexer {
 public:
  explicit Lexer(std::string_view src) : s_(src) {}

  Tok next_token() { return next(); }

 private:
  std::string_view s_;
  size_t i_ = 0;
  int line_ = 1;
  size_t line_start_ = 0;
  int brace_depth_ = 0;
  std::vector<int> interp_;  // brace depth at which each open interpolation resumes

  [[noreturn]] void fail(const std::string& m) { throw SyntaxError{line_, m}; }
  [[noreturn]] void fail_at(int line, const std::string& m) { throw SyntaxError{line, m}; }

  int peek(size_t k = 0) const { return i_ + k < s_.size() ? static_cast<unsigned char>(s_[i_ + k]) : -1; }

  void newline() {
    ++line_;
    line_start_ = i_;
  }

  // Level of a long bracket starting at i_ ('[' then '='* then '['), or -1.
  int long_bracket_level() const {
    size_t j = i_ + 1;
    int level = 0;
    while (j < s_.size() && s_[j] == '=') {
      ++level;
      ++j;
    }
    return (j < s_.size() && s_[j] == '[') ? level : -1;
  }

  // Reads a long bracket body; i_ is at the opening '['. Returns the content.
  bool read_long(int level, std::string* content) {
    i_ += static_cast<size_t>(level) + 2;
    if (peek() == '\r' && peek(1) == '\n') i_ += 1;
    if (peek() == '\n') {
      ++i_;
      newline();
    }
    size_t start = i_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ']') {
        size_t j = i_ + 1;
        int n = 0;
        while (j < s_.size() && s_[j] == '=') {
          ++n;
          ++j;
        }
        if (n == level && j < s_.size() && s_[j] == ']') {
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

  static void put_utf8(std::string& out, unsigned long cp) {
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
  void read_escape(std::string& out) {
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
          for (int k = 0; k < 3 && is_digit(static_cast<unsigned char>(peek() < 0 ? 0 : peek())); ++k) {
            v = v * 10 + (peek() - '0');
            ++i_;
          }
          if (v > 255) fail("Invalid escape sequence");
          out += static_cast<char>(v);
          return;
        }
        fail("Invalid escape sequence");
    }
  }

  Tok make(T type, std::string text, int line, size_t start) {
    Tok t;
    t.type = type;
    t.text = std::move(text);
    t.line = line;
    t.col = static_cast<int>(start - line_start_) + 1;
    return t;
  }

  // Reads an interpolated string segment after '`' or after the '}' closing an
  // expression; stops at '`' or '{'.
  Tok read_interp_segment(bool first, int line, size_t start) {
    std::string out;
    for (;;) {
      int c = peek();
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
        interp_.push_back(brace_depth_);
        return make(first ? T::InterpBegin : T::InterpMid, std::move(out), line, start);
      }
      if (c == '\\') {
        ++i_;
        read_escape(out);
        continue;
      }
      out += static_cast<char>(c);
      ++i_;
    }
  }

  Tok read_number(size_t start) {
    int line = line_;
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (is_name_char(c) || c == '.') {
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
    Tok t = make(T::Number, std::string(s_.substr(start, i_ - start)), line, start);
    auto bad = [&]() { fail_at(line, "Malformed number"); };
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
      t.num = static_cast<double>(v);
      return t;
    }
    char* end = nullptr;
    t.num = std::strtod(raw.c_str(), &end);
    if (raw.empty() || end != raw.c_str() + raw.size()) bad();
    for (char c : raw)
      if (!(is_digit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) bad();
    return t;
  }

  Tok next() {
    for (;;) {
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
    int line = line_;
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (is_name_start(c)) {
      while (i_ < s_.size() && is_name_char(static_cast<unsigned char>(s_[i_]))) ++i_;
      return make(T::Name, std::string(s_.substr(start, i_ - start)), line, start);
    }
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
      if (!interp_.empty() && interp_.back() == brace_depth_) {
        interp_.pop_back();
        return read_interp_segment(false, line, start);
      }
      --brace_depth_;
      return make(T::Op, "}", line, start);
    }
    static const char* const ops[] = {"...", "..=", "//=", "..", "//", "==", "~=", "<=", ">=", "::", "->", "+=", "-=",
                                      "*=", "/=", "%=", "^=", "+", "-", "*", "/", "%", "^", "#", "=", "<", ">",
                                      "(", ")", "[", "]", ";", ":", ",", ".", "?", "|", "&", "@"};
    for (const char* op : ops) {
      size_t n = std::strlen(op);
      if (s_.compare(i_, n, op) == 0) {
        i_ += n;
        return make(T::Op, op, line, start);
      }
    }
    std::string shown;
    if (c >= 0x20 && c < 0x7f)
      shown = std::string("'") + static_cast<char>(c) + "'";
    else {
      char b[16];
      std::snprintf(b, sizeof b, "'\\%u'", static_cast<unsigned>(c));
      shown = b;
    }
    fail("Unexpected symbol " + shown);
  }
};

// ---------------------------------------------------------------------------
// Output pieces

struct Piece {
  std::string_view text;  // a literal, or text kept in the translation's arena
  int line;               // 0: wherever the writer is
};

// Generated texts live here for the length of one translation, so pieces are
// plain views and moving them around is a memory copy.
thread_local std::deque<std::string>* g_arena = nullptr;

std::string_view keep(std::string s) {
  g_arena->push_back(std::move(s));
  return g_arena->back();
}

enum class Kind { Other, Call, Vararg, Truthy, Concat, Name };

struct Frag {
  std::vector<Piece> p;
  Kind kind = Kind::Other;
  std::vector<Frag> operands;  // Concat: the chain's operands, left to right
  int line = 0;                // first source line of the expression

  void add(const char* t, int line) {
    if (p.capacity() == 0) p.reserve(8);
    p.push_back(Piece{t, line});
  }
  void add(const std::string& t, int line) { add_view(keep(t), line); }
  void add_view(std::string_view t, int line) {
    if (p.capacity() == 0) p.reserve(8);
    p.push_back(Piece{t, line});
  }
  void append(Frag&& f) {
    if (f.kind == Kind::Concat && f.p.empty()) f = lower_concat(std::move(f));
    if (p.empty()) p = std::move(f.p);
    else
      p.insert(p.end(), f.p.begin(), f.p.end());
  }
  static Frag lower_concat(Frag&& f) {
    // The VM takes at most a few hundred values in one call: a long chain is
    // joined in groups, each group's text feeding the next call.
    constexpr size_t kGroup = 64;
    Frag out;
    out.line = f.line;
    size_t n = f.operands.size();
    size_t groups = n <= kGroup ? 1 : (n - 1 + kGroup - 2) / (kGroup - 1);
    for (size_t g = 0; g < groups; ++g) {
      out.add(helper::kCat, f.line);
      out.add("(", f.line);
    }
    size_t i = 0;
    for (size_t g = 0; g < groups; ++g) {
      size_t take = g == 0 ? std::min(n, kGroup) : std::min(n - i, kGroup - 1);
      for (size_t k = 0; k < take; ++k, ++i) {
        if (k > 0 || g > 0) out.add(",", 0);
        out.append(std::move(f.operands[i]));
      }
      out.add(")", 0);
    }
    out.kind = Kind::Call;
    return out;
  }
};

std::string quote(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\%03u", static_cast<unsigned>(c));
      out += b;
    }
  }
  out += '"';
  return out;
}

std::string number_text(double v) {
  if (std::isinf(v)) return "1e999";
  char b[40];
  auto r = std::to_chars(b, b + sizeof b, v);  // shortest text that reads back the same
  return std::string(b, r.ptr);
}

// Names that LuaJIT reserves but Luau does not.
bool lua_only_keyword(std::string_view s) { return s == "goto"; }

std::string safe_name(const std::string& n) { return lua_only_keyword(n) ? std::string("__vx_kw_") + n : n; }

struct Loop {
  std::string label;
  bool used = false;
  int continues = 0;
  int continue_line = 0;
  int last_line = 0;
};

constexpr int kMaxDepth = 160;

class Parser {
 public:
  explicit Parser(Lexer& lexer) : lex_(lexer) {}

  // The top level streams statement by statement into the writer, so memory
  // stays proportional to the largest statement, not to the chunk.
  template <class Sink>
  void chunk(Sink&& sink) {
    while (!block_end()) {
      if (is_op(";")) {
        advance();
        continue;
      }
      bool ret = ends_block();
      Frag f = statement();
      if (f.kind == Kind::Concat && f.p.empty()) f = Frag::lower_concat(std::move(f));
      if (!f.p.empty()) f.add(";", 0);
      sink(f);
      drop_consumed();
      if (ret) {
        if (is_op(";")) advance();
        break;
      }
    }
    if (cur().type != T::Eof) fail_expected("<eof>", "");
  }

 private:
  Lexer& lex_;
  mutable std::deque<Tok> t_;
  mutable bool eof_ = false;
  size_t k_ = 0;
  int dropped_line_ = 1;
  int depth_ = 0;
  int label_seq_ = 0;
  std::vector<Loop*> loops_;  // nullptr marks a function boundary
  std::vector<bool> vararg_{true};  // whether each enclosing function takes ...

  struct Depth {
    Parser* p;
    explicit Depth(Parser* parser) : p(parser) {
      if (++p->depth_ > kMaxDepth)
        throw SyntaxError{p->cur().line, "Exceeded allowed recursion depth; simplify your expression to make the code compile"};
    }
    ~Depth() { --p->depth_; }
  };

  void fill(size_t n) const {
    while (!eof_ && t_.size() <= k_ + n) {
      t_.push_back(lex_.next_token());
      if (t_.back().type == T::Eof) eof_ = true;
    }
  }
  void drop_consumed() {
    while (k_ > 1) {
      dropped_line_ = t_.front().line;
      t_.pop_front();
      --k_;
    }
  }
  const Tok& cur() const {
    fill(0);
    return t_[k_];
  }
  const Tok& ahead(size_t n = 1) const {
    fill(n);
    return t_[std::min(k_ + n, t_.size() - 1)];
  }
  void advance() {
    fill(1);
    if (k_ + 1 < t_.size()) ++k_;
  }

  bool is_op(const char* op) const { return cur().type == T::Op && cur().text == op; }
  bool is_kw(const char* kw) const { return cur().type == T::Name && cur().text == kw; }
  static bool tok_is(const Tok& t, const char* s) { return (t.type == T::Op || t.type == T::Name) && t.text == s; }

  static std::string describe(const Tok& t) {
    switch (t.type) {
      case T::Eof: return "<eof>";
      case T::String: return "string";
      case T::InterpSimple:
      case T::InterpBegin:
      case T::InterpMid:
      case T::InterpEnd: return "interpolated string";
      default: return "'" + t.text + "'";
    }
  }

  [[noreturn]] void fail(const std::string& m) { throw SyntaxError{cur().line, m}; }
  [[noreturn]] void fail_at(int line, const std::string& m) { throw SyntaxError{line, m}; }

  [[noreturn]] void fail_expected(const std::string& what, const std::string& context) {
    std::string m = "Expected " + what;
    if (!context.empty()) m += " when parsing " + context;
    m += ", got " + describe(cur());
    fail(m);
  }

  void expect(const char* s, const char* context) {
    if (!tok_is(cur(), s) || cur().type == T::String) fail_expected(std::string("'") + s + "'", context);
    advance();
  }

  // A closing keyword that matches an opening one: Luau names the opener.
  void expect_match(const char* s, const char* opener, const Tok& open) {
    if (tok_is(cur(), s) && cur().type != T::String) {
      advance();
      return;
    }
    std::string m = std::string("Expected '") + s + "' (to close '" + opener + "' at ";
    if (open.line == cur().line)
      m += "column " + std::to_string(open.col);
    else
      m += "line " + std::to_string(open.line);
    m += "), got " + describe(cur());
    fail(m);
  }

  std::string name(const char* context) {
    if (cur().type != T::Name || is_reserved(cur().text)) fail_expected("identifier", context);
    std::string n = cur().text;
    advance();
    return n;
  }

  bool block_end() const {
    const Tok& t = cur();
    if (t.type == T::Eof) return true;
    if (t.type != T::Name) return false;
    return t.text == "end" || t.text == "else" || t.text == "elseif" || t.text == "until";
  }

  // ---- types (parsed and dropped) ----

  void type_params_decl() {
    // <T, U..., V = number>
    expect("<", "generic type list");
    if (!is_op(">")) {
      for (;;) {
        name("generic type list");
        if (is_op("...")) advance();
        if (is_op("=")) {
          advance();
          type_or_pack();
        }
        if (!is_op(",")) break;
        advance();
      }
    }
    expect(">", "generic type list");
  }

  void type_args() {
    expect("<", "type parameters");
    if (!is_op(">")) {
      for (;;) {
        type_or_pack();
        if (!is_op(",")) break;
        advance();
      }
    }
    expect(">", "type parameters");
  }

  void type_or_pack() {
    if (is_op("...")) {
      advance();
      type();
      return;
    }
    if (is_op("(")) {
      // Could be a pack `()` / `(a, b)` or a parenthesised / function type.
      type();
      return;
    }
    type();
    if (is_op("...")) advance();
  }

  void return_type() {
    if (is_op("...")) {
      advance();
      type();
      return;
    }
    type();
  }

  void type() {
    Depth d(this);
    if (is_op("|") || is_op("&")) advance();
    simple_type();
    for (;;) {
      if (is_op("?")) {
        advance();
      } else if (is_op("|") || is_op("&")) {
        advance();
        simple_type();
      } else {
        break;
      }
    }
  }

  void table_type() {
    const Tok open = cur();
    expect("{", "table type");
    if (is_op("}")) {
      advance();
      return;
    }
    // Array form {T}
    bool prop = (cur().type == T::Name && tok_is(ahead(), ":")) || is_op("[") ||
                ((is_kw("read") || is_kw("write")) && (ahead().type == T::Name || tok_is(ahead(), "[")));
    if (!prop) {
      type();
      expect_match("}", "{", open);
      return;
    }
    for (;;) {
      if (is_op("}")) break;
      if ((is_kw("read") || is_kw("write")) && (ahead().type == T::Name || tok_is(ahead(), "["))) advance();
      if (is_op("[")) {
        advance();
        if (cur().type == T::String) advance();
        else type();
        expect("]", "table type");
        expect(":", "table field");
        type();
      } else {
        if (cur().type != T::Name) fail_expected("identifier", "table type");
        advance();
        expect(":", "table field");
        type();
      }
      if (is_op(",") || is_op(";")) {
        advance();
        continue;
      }
      break;
    }
    expect_match("}", "{", open);
  }

  void function_type_tail() {
    // after the parameter list: optional -> return type
    if (is_op("->")) {
      advance();
      return_type();
    }
  }

  void simple_type() {
    Depth d(this);
    const Tok& t = cur();
    if (t.type == T::String) {
      advance();
      return;
    }
    if (t.type == T::Name) {
      if (t.text == "nil" || t.text == "true" || t.text == "false") {
        advance();
        return;
      }
      if (t.text == "typeof" && tok_is(ahead(), "(")) {
        advance();
        const Tok open = cur();
        advance();
        expr();
        expect_match(")", "(", open);
        return;
      }
      if (is_reserved(t.text)) fail_expected("type", "");
      advance();
      if (is_op(".")) {
        advance();
        name("type name");
      }
      if (is_op("<")) type_args();
      return;
    }
    if (is_op("{")) {
      table_type();
      return;
    }
    if (is_op("<")) {
      type_params_decl();
      if (!is_op("(")) fail_expected("'('", "function type");
    }
    if (is_op("(")) {
      const Tok open = cur();
      advance();
      int n = 0;
      bool named = false;
      while (!is_op(")")) {
        if (cur().type == T::Name && tok_is(ahead(), ":") && !is_reserved(cur().text)) {
          advance();
          advance();
          named = true;
        }
        type_or_pack();
        ++n;
        if (!is_op(",")) break;
        advance();
      }
      expect_match(")", "(", open);
      // Without an arrow this is a parenthesised type or a type pack.
      if (is_op("->")) function_type_tail();
      (void)n;
      (void)named;
      return;
    }
    if (is_op("...")) {
      advance();
      type();
      return;
    }
    fail_expected("type", "");
  }

  // ---- expressions ----

  Frag expr_list() {
    Frag f = expr();
    while (is_op(",")) {
      int line = cur().line;
      advance();
      f.add(",", line);
      Frag e = expr();
      f.kind = e.kind;
      f.append(std::move(e));
    }
    return f;
  }

  Frag expr() {
    Frag f = subexpr(0);
    if (f.kind == Kind::Concat && f.p.empty()) f = Frag::lower_concat(std::move(f));
    return f;
  }

  static int left_prio(const std::string& op) {
    if (op == "or") return 1;
    if (op == "and") return 2;
    if (op == "==" || op == "~=" || op == "<" || op == "<=" || op == ">" || op == ">=") return 3;
    if (op == "..") return 5;
    if (op == "+" || op == "-") return 6;
    if (op == "*" || op == "/" || op == "//" || op == "%") return 7;
    if (op == "^") return 10;
    return -1;
  }
  static int right_prio(const std::string& op) {
    if (op == "..") return 4;
    if (op == "^") return 9;
    return left_prio(op);
  }
  static constexpr int kUnary = 8;

  bool binary_op(std::string* op) const {
    const Tok& t = cur();
    if (t.type == T::Op) {
      if (left_prio(t.text) > 0) {
        *op = t.text;
        return true;
      }
    } else if (t.type == T::Name && (t.text == "and" || t.text == "or")) {
      *op = t.text;
      return true;
    }
    return false;
  }

  Frag subexpr(int limit) {
    Depth d(this);
    Frag left;
    const Tok& t = cur();
    if ((t.type == T::Name && t.text == "not") || (t.type == T::Op && (t.text == "-" || t.text == "#"))) {
      std::string op = t.text;
      int line = t.line;
      advance();
      Frag operand = subexpr(kUnary);
      left.line = line;
      if (op == "#") {
        left.add(helper::kLen, line);
        left.add("(", line);
        left.append(std::move(operand));
        left.add(")", 0);
        left.kind = Kind::Call;
      } else {
        left.add(op, line);
        left.append(std::move(operand));
      }
    } else {
      left = simple_expr();
    }
    std::string op;
    while (binary_op(&op) && left_prio(op) > limit) {
      int line = cur().line;
      advance();
      Frag out;
      out.line = left.line;
      if (op == "..") {
        // A chain a .. b .. c is read in a loop, not by recursion, so long
        // chains do not reach the nesting limit; it becomes one call.
        out.kind = Kind::Concat;
        out.operands.push_back(std::move(left));
        for (;;) {
          out.operands.push_back(subexpr(left_prio("..")));
          if (!(cur().type == T::Op && cur().text == "..")) break;
          advance();
        }
        left = std::move(out);
        continue;
      }
      Frag right = subexpr(right_prio(op));
      if (op == "//") {
        out.add(helper::kIdiv, left.line);
        out.add("(", left.line);
        out.append(std::move(left));
        out.add(",", line);
        out.append(std::move(right));
        out.add(")", 0);
        out.kind = Kind::Call;
      } else {
        out.append(std::move(left));
        out.add(op, line);
        out.append(std::move(right));
      }
      left = std::move(out);
    }
    return left;
  }

  Frag function_body(int line, const char* opener_text, const Tok& opener, bool method) {
    Frag f;
    f.line = line;
    if (is_op("<")) type_params_decl();
    const Tok open = cur();
    expect("(", "function");
    f.add("(", open.line);
    bool first = true;
    bool takes_varargs = false;
    while (!is_op(")")) {
      if (!first) {
        expect(",", "function parameter list");
        f.add(",", 0);
      }
      first = false;
      if (is_op("...")) {
        takes_varargs = true;
        f.add("...", cur().line);
        advance();
        if (is_op(":")) {
          advance();
          if (cur().type == T::Name && tok_is(ahead(), "...")) {
            advance();
            advance();
          } else {
            type();
          }
        }
        break;
      }
      int nl = cur().line;
      std::string n = name("function parameter list");
      f.add(safe_name(n), nl);
      if (is_op(":")) {
        advance();
        type();
      }
    }
    expect_match(")", "(", open);
    f.add(")", 0);
    if (is_op(":")) {
      advance();
      return_type();
    }
    loops_.push_back(nullptr);
    vararg_.push_back(takes_varargs);
    Frag body = block();
    vararg_.pop_back();
    loops_.pop_back();
    f.append(std::move(body));
    int end_line = cur().line;
    expect_match("end", opener_text, opener);
    f.add("end", end_line);
    return f;
  }

  Frag table_constructor() {
    Frag f;
    const Tok open = cur();
    f.line = open.line;
    advance();
    f.add("{", open.line);
    while (!is_op("}")) {
      if (is_op("[")) {
        f.add("[", cur().line);
        advance();
        f.append(expr());
        expect("]", "table field");
        f.add("]", 0);
        int l = cur().line;
        expect("=", "table field");
        f.add("=", l);
        f.append(expr());
      } else if (cur().type == T::Name && tok_is(ahead(), "=") && ahead().type == T::Op) {
        std::string n = cur().text;
        int l = cur().line;
        if (lua_only_keyword(n)) {
          f.add("[" + quote(n) + "]", l);
        } else {
          f.add(n, l);
        }
        advance();
        advance();
        f.add("=", l);
        f.append(expr());
      } else {
        f.append(expr());
      }
      if (is_op(",") || is_op(";")) {
        f.add(",", cur().line);
        advance();
        continue;
      }
      break;
    }
    int cl = cur().line;
    expect_match("}", "{", open);
    f.add("}", cl);
    f.kind = Kind::Truthy;
    return f;
  }

  Frag interp_string() {
    Frag f;
    f.line = cur().line;
    f.kind = Kind::Truthy;
    if (cur().type == T::InterpSimple) {
      f.add(quote(cur().text), cur().line);
      advance();
      return f;
    }
    f.add(helper::kInterp, cur().line);
    f.add("(", cur().line);
    f.add(quote(cur().text), cur().line);
    advance();
    for (;;) {
      if (cur().type == T::InterpEnd || cur().type == T::InterpMid)
        fail("Malformed interpolated string, expected expression inside '{}'");
      f.add(",", 0);
      f.add("(", 0);
      f.append(expr());
      f.add(")", 0);
      if (cur().type == T::InterpMid) {
        f.add(",", 0);
        f.add(quote(cur().text), cur().line);
        advance();
        continue;
      }
      if (cur().type == T::InterpEnd) {
        f.add(",", 0);
        f.add(quote(cur().text), cur().line);
        advance();
        break;
      }
      fail("Malformed interpolated string; did you forget to add a '}'?");
    }
    f.add(")", 0);
    return f;
  }

  Frag if_expr() {
    // if c then a {elseif c then b} else d
    struct Arm {
      Frag cond;
      Frag value;
    };
    std::vector<Arm> arms;
    Frag otherwise;
    int line = cur().line;
    advance();
    for (;;) {
      Arm a;
      a.cond = expr();
      expect("then", "if then else expression");
      a.value = expr();
      arms.push_back(std::move(a));
      if (is_kw("elseif")) {
        advance();
        continue;
      }
      expect("else", "if then else expression");
      otherwise = expr();
      break;
    }
    bool all_truthy = true;
    for (auto& a : arms)
      if (a.value.kind != Kind::Truthy) all_truthy = false;
    Frag f;
    f.line = line;
    f.add("(", line);
    for (auto& a : arms) {
      f.add("(", 0);
      f.append(std::move(a.cond));
      f.add(")", 0);
      f.add("and", 0);
      if (all_truthy) {
        f.add("(", 0);
        f.append(std::move(a.value));
        f.add(")", 0);
      } else {
        f.add("{", 0);
        f.append(std::move(a.value));
        f.add("}", 0);
      }
      f.add("or", 0);
    }
    if (all_truthy) {
      f.add("(", 0);
      f.append(std::move(otherwise));
      f.add(")", 0);
      f.add(")", 0);
    } else {
      f.add("{", 0);
      f.append(std::move(otherwise));
      f.add("}", 0);
      f.add(")", 0);
      f.add("[1]", 0);
    }
    return f;
  }

  Frag simple_expr() {
    Depth d(this);
    const Tok& t = cur();
    Frag f;
    f.line = t.line;
    switch (t.type) {
      case T::Number:
        f.add(number_text(t.num), t.line);
        f.kind = Kind::Truthy;
        advance();
        return cast_suffix(std::move(f));
      case T::String:
        f.add(quote(t.text), t.line);
        f.kind = Kind::Truthy;
        advance();
        return cast_suffix(std::move(f));
      case T::InterpSimple:
      case T::InterpBegin:
        return cast_suffix(interp_string());
      case T::Op:
        if (t.text == "{") return cast_suffix(table_constructor());
        if (t.text == "...") {
          if (!vararg_.back()) fail("Cannot use '...' outside of a vararg function");
          f.add("...", t.line);
          f.kind = Kind::Vararg;
          advance();
          return cast_suffix(std::move(f));
        }
        if (t.text == "@") {
          attributes();
          if (!is_kw("function")) fail_expected("'function'", "");
          return simple_expr();
        }
        break;
      case T::Name:
        if (t.text == "nil" || t.text == "false") {
          f.add(t.text, t.line);
          advance();
          return cast_suffix(std::move(f));
        }
        if (t.text == "true") {
          f.add(t.text, t.line);
          f.kind = Kind::Truthy;
          advance();
          return cast_suffix(std::move(f));
        }
        if (t.text == "function") {
          const Tok opener = t;
          advance();
          f.add("function", opener.line);
          f.append(function_body(opener.line, "function", opener, false));
          f.kind = Kind::Truthy;
          return cast_suffix(std::move(f));
        }
        if (t.text == "if") return cast_suffix(if_expr());
        break;
      default:
        break;
    }
    Frag pe = primary_and_suffixes(nullptr);
    return cast_suffix(std::move(pe));
  }

  Frag cast_suffix(Frag f) {
    while (is_op("::")) {
      advance();
      type();
      if (f.kind == Kind::Call || f.kind == Kind::Vararg) {
        // a cast keeps one value
        Frag g;
        g.line = f.line;
        g.add("(", f.line);
        g.append(std::move(f));
        g.add(")", 0);
        f = std::move(g);
      }
    }
    return f;
  }

  // The last suffix of a suffixed expression, for assignment targets.
  struct Target {
    Frag object;         // everything before the last suffix
    int kind = 0;        // 0 name, 1 field, 2 index, 3 call
    std::string field;   // field name
    Frag key;            // index expression
    int line = 0;
  };

  Frag primary() {
    const Tok& t = cur();
    Frag f;
    f.line = t.line;
    if (t.type == T::Name && !is_reserved(t.text)) {
      if (names_read_) names_read_->push_back(t.text);
      f.add(safe_name(t.text), t.line);
      f.kind = Kind::Name;
      advance();
      return f;
    }
    if (is_op("(")) {
      const Tok open = t;
      advance();
      f.add("(", open.line);
      f.append(expr());
      // Closing brackets keep their own line: a call's "(" may follow them.
      int cl = cur().line;
      expect_match(")", "(", open);
      f.add(")", cl);
      return f;
    }
    fail_expected("identifier", "expression");
  }

  Frag call_args() {
    Frag f;
    const Tok& t = cur();
    f.line = t.line;
    // The parenthesis stays on the callee's line: Lua reads "f\n(" as two
    // statements.
    if (t.type == T::String) {
      f.add("(", 0);
      f.add(quote(t.text), t.line);
      f.add(")", 0);
      advance();
      return f;
    }
    if (is_op("{")) {
      f.add("(", 0);
      f.append(table_constructor());
      f.add(")", 0);
      return f;
    }
    const Tok open = t;
    expect("(", "function call");
    f.add("(", open.line);
    if (!is_op(")")) f.append(expr_list());
    int cl = cur().line;
    expect_match(")", "(", open);
    f.add(")", cl);
    return f;
  }

  bool at_call_args() const {
    return is_op("(") || is_op("{") || cur().type == T::String;
  }

  // Parses a suffixed expression. When `target` is given, the last suffix is
  // kept apart so an assignment can rebuild it.
  Frag primary_and_suffixes(Target* target) {
    Frag obj = primary();
    int last_kind = obj.kind == Kind::Name ? 0 : 4;
    Frag key;
    std::string field;
    int last_line = obj.line;
    Frag whole = std::move(obj);
    Frag before;  // whole minus the last suffix
    bool have_suffix = false;
    for (;;) {
      const Tok& t = cur();
      if (is_op(".")) {
        int line = t.line;
        advance();
        int nl = cur().line;
        std::string n = name("field name");
        if (target) before = whole;
        if (lua_only_keyword(n))
          whole.add("[" + quote(n) + "]", nl);
        else {
          whole.add(".", line);
          whole.add(n, nl);
        }
        last_kind = 1;
        field = n;
        last_line = line;
        have_suffix = true;
        whole.kind = Kind::Other;
      } else if (is_op("[")) {
        int line = t.line;
        advance();
        Frag k = expr();
        int cl = cur().line;
        expect("]", "index expression");
        whole.add("[", line);
        if (target) {
          before = whole;
          before.p.pop_back();
          Frag kc = k;
          whole.append(std::move(kc));
          key = std::move(k);
        } else {
          whole.append(std::move(k));
        }
        whole.add("]", cl);
        last_kind = 2;
        last_line = line;
        have_suffix = true;
        whole.kind = Kind::Other;
      } else if (is_op(":")) {
        int line = t.line;
        advance();
        int nl = cur().line;
        std::string n = name("method name");
        if (lua_only_keyword(n)) fail("Unsupported method name 'goto'");
        if (!at_call_args()) fail_expected("function arguments", "");
        whole.add(":", line);
        whole.add(n, nl);
        whole.append(call_args());
        whole.kind = Kind::Call;
        last_kind = 3;
        have_suffix = true;
      } else if (at_call_args() && !(cur().type == T::Op && cur().text == "(" && cur().line != prev_line())) {
        whole.append(call_args());
        whole.kind = Kind::Call;
        last_kind = 3;
        have_suffix = true;
      } else if (is_op("(")) {
        // Lua reads "f\n(g)" as a call too; Luau refuses the ambiguity.
        fail("Ambiguous syntax: this looks like an argument list for a function call, but could also be a start of "
             "new statement; use ';' to separate statements");
      } else {
        break;
      }
    }
    (void)have_suffix;
    if (target) {
      target->kind = last_kind;
      target->field = field;
      target->key = std::move(key);
      target->object = std::move(before);
      target->line = last_line;
    }
    return whole;
  }

  int prev_line() const { return k_ > 0 ? t_[k_ - 1].line : dropped_line_; }

  // ---- statements ----

  void attributes() {
    while (is_op("@")) {
      advance();
      if (is_op("[")) {
        // @[attr(args), ...]
        int depth = 0;
        do {
          if (is_op("[")) ++depth;
          else if (is_op("]")) --depth;
          if (cur().type == T::Eof) fail_expected("']'", "attribute");
          advance();
        } while (depth > 0);
      } else {
        name("attribute");
      }
    }
  }

  struct Stmt {
    Frag f;
    bool is_return = false;
    bool has_continue = false;
    std::vector<std::string> locals;  // names a top-level `local` declares
  };

  // Locals declared after a loop's last continue: a repeat..until condition
  // may not read them (continue would skip their declaration).
  struct Skipped {
    std::vector<std::string> names;
    int continue_line = 0;
  };
  Skipped skipped_;
  std::vector<std::string>* names_read_ = nullptr;  // collects names an expression reads
  std::vector<std::string> declared_;               // set by a `local` statement

  // Parses statements up to a block end. With `loop`, remembers which
  // statements jump to the loop's continue label.
  std::vector<Stmt> statements(Loop* loop) {
    Depth d(this);
    std::vector<Stmt> out;
    while (!block_end()) {
      if (is_op(";")) {
        advance();
        continue;
      }
      int before = loop ? loop->continues : 0;
      Stmt s;
      s.is_return = ends_block();
      declared_.clear();
      s.f = statement();
      // Every statement ends in ';': a dropped type alias must not leave a
      // following "(" looking like a call of the statement before it.
      if (!s.f.p.empty()) s.f.add(";", 0);
      s.locals = std::move(declared_);
      declared_.clear();
      s.has_continue = loop && loop->continues != before;
      out.push_back(std::move(s));
      if (s.is_return) {
        if (is_op(";")) advance();
        break;
      }
    }
    return out;
  }

  Frag block() {
    Frag f;
    for (auto& s : statements(nullptr)) f.append(std::move(s.f));
    return f;
  }

  // Loop body with its continue label placed where Lua's scoping allows it.
  Frag loop_body(bool repeat_loop) {
    Loop loop;
    loop.label = "__vx_continue" + std::to_string(++label_seq_);
    loops_.push_back(&loop);
    std::vector<Stmt> stmts = statements(&loop);
    loops_.pop_back();
    Frag f;
    if (!loop.used) {
      for (auto& s : stmts) f.append(std::move(s.f));
      return f;
    }
    // In repeat..until the label sits before `until`, inside the scope of the
    // body's locals; everything after the first continue goes into its own
    // block so no goto jumps into a local's scope. The condition may not read
    // those locals (Luau refuses that too).
    size_t first_cont = stmts.size();
    for (size_t i = 0; i < stmts.size(); ++i)
      if (stmts[i].has_continue) {
        first_cont = i;
        break;
      }
    size_t last_cont = first_cont;
    if (repeat_loop) {
      skipped_ = Skipped{};
      skipped_.continue_line = loop.continue_line;
      for (size_t i = first_cont + 1; i < stmts.size(); ++i)
        for (auto& n : stmts[i].locals) skipped_.names.push_back(n);
    }
    for (size_t i = 0; i < stmts.size(); ++i) {
      bool wrap_start = repeat_loop && i == last_cont + 1;
      if (wrap_start) f.add("do", 0);
      if (stmts[i].is_return) {
        f.add("do", 0);
        f.append(std::move(stmts[i].f));
        f.add("end", 0);
      } else {
        f.append(std::move(stmts[i].f));
      }
    }
    if (repeat_loop && last_cont + 1 < stmts.size()) f.add("end", 0);
    f.add("::" + loop.label + "::", 0);
    return f;
  }

  Frag statement() {
    Depth d(this);
    const Tok& t = cur();
    Frag f;
    f.line = t.line;
    if (t.type == T::Op && t.text == "@") {
      attributes();
      if (!(is_kw("function") || (is_kw("local") && tok_is(ahead(), "function"))))
        fail_expected("'function'", "attribute");
      return statement();
    }
    if (t.type == T::Name) {
      const std::string& w = t.text;
      if (w == "if") return if_stat();
      if (w == "while") {
        const Tok opener = t;
        advance();
        f.add("while", opener.line);
        f.append(expr());
        int dl = cur().line;
        expect("do", "while loop");
        f.add("do", dl);
        f.append(loop_body(false));
        int el = cur().line;
        expect_match("end", "do", opener);
        f.add("end", el);
        return f;
      }
      if (w == "do") {
        const Tok opener = t;
        advance();
        f.add("do", opener.line);
        f.append(block());
        int el = cur().line;
        expect_match("end", "do", opener);
        f.add("end", el);
        return f;
      }
      if (w == "for") return for_stat();
      if (w == "repeat") {
        const Tok opener = t;
        advance();
        f.add("repeat", opener.line);
        f.append(loop_body(true));
        int ul = cur().line;
        expect_match("until", "repeat", opener);
        f.add("until", ul);
        Skipped skipped = std::move(skipped_);
        skipped_ = Skipped{};
        std::vector<std::string> read;
        std::vector<std::string>* outer = names_read_;
        names_read_ = &read;
        Frag cond = expr();
        names_read_ = outer;
        for (const auto& n : read)
          for (const auto& l : skipped.names)
            if (n == l)
              fail_at(ul, "Local " + l + " used in the repeat..until condition is undefined because continue statement on line " +
                              std::to_string(skipped.continue_line) + " jumps over it");
        f.append(std::move(cond));
        return f;
      }
      if (w == "function") {
        const Tok opener = t;
        advance();
        f.add("function", opener.line);
        int nl = cur().line;
        f.add(safe_name(name("function name")), nl);
        bool method = false;
        while (is_op(".") || is_op(":")) {
          bool colon = is_op(":");
          int l = cur().line;
          advance();
          int fl = cur().line;
          std::string n = name("function name");
          if (lua_only_keyword(n)) fail("Unsupported function name 'goto'");
          f.add(colon ? ":" : ".", l);
          f.add(n, fl);
          if (colon) {
            method = true;
            break;
          }
        }
        f.append(function_body(opener.line, "function", opener, method));
        return f;
      }
      if (w == "local") {
        int ll = t.line;
        advance();
        if (is_op("@")) attributes();
        if (is_kw("function")) {
          const Tok opener = cur();
          advance();
          f.add("local", ll);
          f.add("function", opener.line);
          int nl = cur().line;
          std::string local_name = name("variable name");
          f.add(safe_name(local_name), nl);
          f.append(function_body(opener.line, "function", opener, false));
          declared_ = {local_name};
          return f;
        }
        f.add("local", ll);
        std::vector<std::string> names;
        bool first = true;
        do {
          if (!first) {
            f.add(",", cur().line);
            advance();
          }
          first = false;
          int nl = cur().line;
          std::string local_name = name("variable name");
          names.push_back(local_name);
          f.add(safe_name(local_name), nl);
          if (is_op(":")) {
            advance();
            type();
          }
        } while (is_op(","));
        if (is_op("=")) {
          f.add("=", cur().line);
          advance();
          f.append(expr_list());
        }
        declared_ = std::move(names);
        return f;
      }
      if (w == "return") {
        f.add("return", t.line);
        advance();
        if (!block_end() && !is_op(";")) f.append(expr_list());
        return f;
      }
      if (w == "break") {
        if (loops_.empty() || loops_.back() == nullptr) fail("break statement must be inside a loop");
        f.add("break", t.line);
        advance();
        return f;
      }
      if (w == "continue" && continue_follows()) {
        if (loops_.empty() || loops_.back() == nullptr) fail("continue statement must be inside a loop");
        Loop* loop = loops_.back();
        loop->used = true;
        ++loop->continues;
        if (loop->continue_line == 0) loop->continue_line = t.line;
        f.add("goto", t.line);
        f.add(loop->label, t.line);
        advance();
        return f;
      }
      if (w == "type" && ahead().type == T::Name && !tok_is(ahead(), "(")) {
        type_alias();
        return f;
      }
      if (w == "export" && tok_is(ahead(), "type") && ahead().type == T::Name) {
        advance();
        type_alias();
        return f;
      }
    }
    return expr_stat();
  }

  // return, break and continue end their block.
  bool ends_block() const {
    return is_kw("return") || is_kw("break") || (is_kw("continue") && continue_follows());
  }

  bool continue_follows() const {
    const Tok& n = ahead();
    if (n.type == T::String || n.type == T::InterpBegin || n.type == T::InterpSimple) return false;
    if (n.type == T::Op) {
      static const char* const no[] = {"(", "=", ".", "[", ":", ",", "{", "+=", "-=", "*=", "/=", "//=", "%=", "^=", "..=", "::"};
      for (const char* s : no)
        if (n.text == s) return false;
    }
    return true;
  }

  void type_alias() {
    advance();  // 'type'
    if (is_kw("function")) {
      const Tok opener = cur();
      advance();
      name("type function name");
      loops_.push_back(nullptr);
      (void)function_body(opener.line, "function", opener, false);
      loops_.pop_back();
      return;
    }
    name("type name");
    if (is_op("<")) type_params_decl();
    expect("=", "type alias");
    type();
  }

  Frag if_stat() {
    Frag f;
    const Tok opener = cur();
    f.line = opener.line;
    advance();
    f.add("if", opener.line);
    f.append(expr());
    int tl = cur().line;
    expect("then", "if statement");
    f.add("then", tl);
    f.append(block());
    for (;;) {
      if (is_kw("elseif")) {
        f.add("elseif", cur().line);
        advance();
        f.append(expr());
        int l = cur().line;
        expect("then", "if statement");
        f.add("then", l);
        f.append(block());
        continue;
      }
      if (is_kw("else")) {
        f.add("else", cur().line);
        advance();
        f.append(block());
      }
      break;
    }
    int el = cur().line;
    expect_match("end", "if", opener);
    f.add("end", el);
    return f;
  }

  Frag for_stat() {
    Frag f;
    const Tok opener = cur();
    f.line = opener.line;
    advance();
    f.add("for", opener.line);
    int nl = cur().line;
    f.add(safe_name(name("for loop")), nl);
    if (is_op(":")) {
      advance();
      type();
    }
    if (is_op("=")) {
      f.add("=", cur().line);
      advance();
      f.append(expr());
      f.add(",", cur().line);
      expect(",", "numeric for loop");
      f.append(expr());
      if (is_op(",")) {
        f.add(",", cur().line);
        advance();
        f.append(expr());
      }
    } else {
      while (is_op(",")) {
        f.add(",", cur().line);
        advance();
        int l = cur().line;
        f.add(safe_name(name("for loop")), l);
        if (is_op(":")) {
          advance();
          type();
        }
      }
      int il = cur().line;
      expect("in", "for loop");
      f.add("in", il);
      f.add(helper::kIter, il);
      f.add("(", il);
      f.append(expr_list());
      f.add(")", 0);
    }
    int dl = cur().line;
    expect("do", "for loop");
    f.add("do", dl);
    f.append(loop_body(false));
    int el = cur().line;
    expect_match("end", "do", opener);
    f.add("end", el);
    return f;
  }

  static const char* compound_op(const std::string& op) {
    if (op == "+=") return "+";
    if (op == "-=") return "-";
    if (op == "*=") return "*";
    if (op == "/=") return "/";
    if (op == "%=") return "%";
    if (op == "^=") return "^";
    if (op == "..=") return "..";
    if (op == "//=") return "//";
    return nullptr;
  }

  Frag expr_stat() {
    Target target;
    int line = cur().line;
    Frag first = primary_and_suffixes(&target);
    const char* cop = cur().type == T::Op ? compound_op(cur().text) : nullptr;
    if (cop) {
      if (target.kind == 3 || target.kind == 4) fail_at(line, "Assigned expression must be a variable or a field");
      int opl = cur().line;
      advance();
      Frag rhs = expr();
      return compound(std::move(first), std::move(target), cop, opl, std::move(rhs), line);
    }
    if (is_op("=") || is_op(",")) {
      if (target.kind == 3 || target.kind == 4) fail_at(line, "Assigned expression must be a variable or a field");
      Frag f = std::move(first);
      while (is_op(",")) {
        f.add(",", cur().line);
        advance();
        Target t2;
        Frag next = primary_and_suffixes(&t2);
        if (t2.kind == 3 || t2.kind == 4) fail_at(line, "Assigned expression must be a variable or a field");
        f.append(std::move(next));
      }
      int el = cur().line;
      expect("=", "assignment");
      f.add("=", el);
      f.append(expr_list());
      return f;
    }
    if (target.kind != 3) fail_at(line, "Incomplete statement: expected assignment or a function call");
    return first;
  }

  // target op= rhs, with the target's object and key evaluated once.
  Frag compound(Frag whole, Target target, const char* op, int opl, Frag rhs, int line) {
    Frag f;
    f.line = line;
    auto apply = [&](Frag& out, Frag current) {
      std::string o = op;
      if (o == "..") {
        Frag c;
        c.kind = Kind::Concat;
        c.operands.push_back(std::move(current));
        if (rhs.kind == Kind::Concat && rhs.p.empty())
          for (auto& x : rhs.operands) c.operands.push_back(std::move(x));
        else {
          Frag r;
          r.add("(", opl);
          r.append(std::move(rhs));
          r.add(")", 0);
          c.operands.push_back(std::move(r));
        }
        out.append(std::move(c));
      } else if (o == "//") {
        out.add(helper::kIdiv, opl);
        out.add("(", opl);
        out.append(std::move(current));
        out.add(",", opl);
        out.append(std::move(rhs));
        out.add(")", 0);
      } else {
        out.append(std::move(current));
        out.add(o, opl);
        out.add("(", opl);
        out.append(std::move(rhs));
        out.add(")", 0);
      }
    };
    if (target.kind == 0) {
      Frag cur = whole;
      f.append(std::move(whole));
      f.add("=", opl);
      apply(f, std::move(cur));
      return f;
    }
    f.add("do", line);
    f.add("local", line);
    f.add("__vx_o", line);
    if (target.kind == 2) {
      f.add(",", line);
      f.add("__vx_k", line);
    }
    f.add("=", line);
    f.append(std::move(target.object));
    if (target.kind == 2) {
      f.add(",", target.line);
      f.append(std::move(target.key));
    }
    f.add(";", 0);
    auto slot = [&]() {
      Frag s;
      if (target.kind == 2) {
        s.add("__vx_o[__vx_k]", 0);
      } else if (lua_only_keyword(target.field)) {
        s.add("__vx_o[" + quote(target.field) + "]", 0);
      } else {
        s.add("__vx_o." + target.field, 0);
      }
      return s;
    };
    f.append(slot());
    f.add("=", opl);
    apply(f, slot());
    f.add("end", 0);
    return f;
  }
};

struct Writer {
  std::string out;
  int line = 1;
  void put(const Piece& p) {
    if (p.line > line) {
      out.append(static_cast<size_t>(p.line - line), '\n');
      line = p.line;
    } else if (!out.empty() && out.back() != '\n' && !p.text.empty()) {
      // A space only where two tokens could run together.
      char a = out.back(), b = p.text.front();
      bool tight = std::strchr("([{,;", a) || std::strchr(")]},;(", b);
      if (!tight) out += ' ';
    }
    out += p.text;
  }
};

}  // namespace

vexmora_core::Result<std::string> translate(std::string_view source, std::string_view chunkname) {
  try {
    // A leading "#!" line is a comment for the shell.
    std::string_view src = source;
    std::string patched;
    if (src.size() >= 2 && src[0] == '#' && src[1] == '!') {
      patched.assign(src);
      for (size_t i = 0; i < patched.size() && patched[i] != '\n'; ++i) patched[i] = ' ';
      src = patched;
    }
    std::deque<std::string> arena;
    g_arena = &arena;
    struct Reset {
      ~Reset() { g_arena = nullptr; }
    } reset;
    Lexer lexer(src);
    Parser parser(lexer);
    Writer w;
    w.out.reserve(source.size() + source.size() / 4 + 128);
    w.out = helper::kChunkHeader;
    parser.chunk([&w](const Frag& f) {
      for (const Piece& p : f.p) w.put(p);
      g_arena->clear();
    });
    w.out += "\nend";
    return w.out;
  } catch (const SyntaxError& e) {
    return vexmora_core::fail(display_chunk_name(chunkname) + ":" + std::to_string(e.line) + ": " + e.message);
  }
}

}  // namespace vx_luau
