// Luau to Lua 5.1 + goto. A lexer that reads the whole chunk into tokens, a
// recursive-descent parser that turns each construct into output pieces
// tagged with their source line, and a writer that places every piece on its
// line. Nothing is kept between calls.
#include "vx_luau/translate.hpp"

#include <deque>
#include <string>

#include "emit.hpp"
#include "helpers.hpp"
#include "lexer.hpp"
#include "parser.hpp"

namespace vx_luau {

// Names are shown in at most 255 characters, as Luau shows them: a "=" name
// keeps its start, a "@" name (a path) its end after "...".
std::string display_chunk_name(std::string_view chunkname) {
  constexpr size_t kShown = 255;
  if (chunkname.empty() || (chunkname[0] != '=' && chunkname[0] != '@')) return std::string(chunkname);
  bool path = chunkname[0] == '@';
  chunkname.remove_prefix(1);
  if (chunkname.size() <= kShown) return std::string(chunkname);
  if (!path) return std::string(chunkname.substr(0, kShown));
  return "..." + std::string(chunkname.substr(chunkname.size() - (kShown - 3)));
}

vexmora_core::Result<std::string> translate(std::string_view source, std::string_view chunkname) {
  return detail::translate_chunk(source, chunkname, 0);
}

namespace detail {

vexmora_core::Result<std::string> translate_chunk(std::string_view source, std::string_view chunkname, int hoist) {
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
    Parser parser(lexer, hoist);
    Writer w;
    w.out.reserve(source.size() + source.size() / 4 + 128);
    w.out = helper::kChunkHeader;
    if (hoist > 0) w.out += "local __vx_top={} ";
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

}  // namespace detail

}  // namespace vx_luau
