#pragma once
// The translator's lexer: reads a Luau chunk into tokens, one at a time, each
// tagged with its source line and column. Private to the translator.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vx_luau::detail {

// A syntax error at a source line; translate() turns it into its message.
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
  Integer,  // `123i`: `ival` holds its 64 bits
};

struct Tok {
  T type = T::Eof;
  std::string text;  // name, operator, or decoded string bytes
  double num = 0;
  unsigned long long ival = 0;
  int line = 1;
  int col = 1;
};

bool is_reserved(std::string_view s);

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

  void newline();
  int long_bracket_level() const;
  bool read_long(int level, std::string* content);
  static void put_utf8(std::string& out, unsigned long cp);
  void read_escape(std::string& out);
  Tok make(T type, std::string text, int line, size_t start);
  Tok read_interp_segment(bool first, int line, size_t start);
  Tok read_number(size_t start);
  Tok integer_literal(Tok t, const std::string& digits, int line);
  Tok next();
};

}  // namespace vx_luau::detail
