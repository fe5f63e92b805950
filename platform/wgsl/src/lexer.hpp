// Tokens of WGSL source text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vx_wgsl/diagnostic.hpp"

#include <utility>

namespace vx_wgsl::detail {

enum class Tok : uint8_t {
  End,
  Ident,
  Int,
  Float,
  // punctuation
  LParen, RParen, LBrace, RBrace, LBracket, RBracket,
  Comma, Semicolon, Colon, Dot, At, Arrow, Underscore,
  Plus, Minus, Star, Slash, Percent, Amp, Pipe, Caret, Tilde, Bang,
  AmpAmp, PipePipe, Shl, Shr, Less, LessEq, Greater, GreaterEq, EqEq, NotEq,
  Assign, PlusEq, MinusEq, StarEq, SlashEq, PercentEq, AmpEq, PipeEq, CaretEq, ShlEq, ShrEq,
  PlusPlus, MinusMinus,
};

// Kept small: the parser copies them about.
struct Token {
  std::string_view text;
  // literals: int_value of an Int, float_value of a Float
  union {
    int64_t int_value = 0;
    double float_value;
  };
  SourcePos pos;
  Tok kind = Tok::End;
  char suffix = 0;
};

const char* tok_text(Tok t);

// The tokens of a source text one at a time, as the parser asks for them:
// a module's tokens are never all held at once.
class Tokens {
 public:
  explicit Tokens(std::string_view src);
  ~Tokens();
  // The next token; false (with error() set) on bad input. After End, End.
  bool next(Token& t);
  const Diagnostic& error() const { return error_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  Diagnostic error_;
};


// The code point at the front of `s` and its length in bytes; length 0 for
// a malformed sequence.
std::pair<char32_t, size_t> decode_utf8(std::string_view s);
// Line breaks as WGSL counts them: LF, VT, FF, CR (CR LF once), NEL, LS, PS.
bool is_line_break(char32_t c);

}  // namespace vx_wgsl::detail
