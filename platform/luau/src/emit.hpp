#pragma once
// The translator's output: pieces of Lua text tagged with the source line they
// belong on, grouped into fragments as the parser builds them, and the writer
// that places every piece on its line. Private to the translator.
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx_luau::detail {

struct Piece {
  std::string_view text;  // a literal, or text kept in the translation's arena
  int line;               // 0: wherever the writer is
};

// Generated texts live here for the length of one translation, so pieces are
// plain views and moving them around is a memory copy.
extern thread_local constinit std::deque<std::string>* g_arena;

inline std::string_view keep(std::string s) {
  g_arena->push_back(std::move(s));
  return g_arena->back();
}

enum class Kind { Other, Call, Vararg, Truthy, Concat, Name };

struct Frag {
  std::vector<Piece> p;
  Kind kind = Kind::Other;
  std::vector<Frag> operands;  // Concat: the chain's operands, left to right
  int line = 0;                // first source line of the expression
  bool local = false;          // Name: the script's local (or upvalue), not a global
  bool number = false;         // a numeric literal
  // Arithmetic (`+ - * / % ^`, unary minus, parentheses) of locals and
  // numeric literals: read twice, it does nothing more when each of these
  // locals holds a number. Empty for anything else.
  std::vector<std::string_view> arith_names;
  bool arith = false;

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
  static Frag lower_concat(Frag&& f);
};

std::string quote(const std::string& bytes);

std::string number_text(double v);

// Names that LuaJIT reserves but Luau does not.
inline bool lua_only_keyword(std::string_view s) { return s == "goto"; }

inline std::string safe_name(const std::string& n) { return lua_only_keyword(n) ? std::string("__vx_kw_") + n : n; }

struct Writer {
  std::string out;
  int line = 1;
  void put(const Piece& p);
};

}  // namespace vx_luau::detail
