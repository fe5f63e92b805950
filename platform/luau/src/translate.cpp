// Luau to Lua 5.1 + goto. A lexer that reads the whole chunk into tokens, a
// recursive-descent parser that turns each construct into output pieces
// tagged with their source line, and a writer that places every piece on its
// line. Nothing is kept between calls.
#include "vx_luau/translate.hpp"

#include <algorithm>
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

namespace {

vexmora_core::Result<std::string> translate_pass(std::string_view source, std::string_view chunkname, int hoist,
                                                 Imports* imports) {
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
    Parser parser(lexer, hoist, hoist == 0 ? imports : nullptr);
    Writer w;
    w.out.reserve(source.size() + source.size() / 4 + 128);
    w.out = helper::kChunkHeader;
    if (hoist > 0) w.out += "local __vx_top={} ";
    parser.chunk([&w](const Frag& f) {
      for (const Piece& p : f.p) w.put(p);
      g_arena->clear();
    });
    w.out += "\nend";
    // The names the functions were declared with, which the virtual machine
    // keeps nowhere: a comment on a last line of their own, read at load.
    w.out += '\n';
    w.out += helper::kDeclaredNamesTag;
    for (const auto& d : parser.declared_functions())
      w.out += " " + std::to_string(d.first) + ":" + std::to_string(d.last) + "=" + d.name;
    // The imports are read once as the script function starts, on its first
    // line; a read that fails leaves them all to the plain reads. As locals,
    // the reading function assigns the checked ones, the runtime those named
    // after their function (listed for it), and it empties or redirects them
    // all through that function.
    if (const std::string classes = parser.chunk_class_locals(); !classes.empty())
      w.out.insert(std::string_view(helper::kChunkHeader).size(), classes);
    if (const std::string hints = parser.chunk_hint_locals(); !hints.empty())
      w.out.insert(std::string_view(helper::kChunkHeader).size(), hints);
    parser.place_own_tables(w.out);
    const auto called = parser.place_call_imports(w.out);
    parser.place_constants(w.out);
    if (const auto& list = parser.import_list(); !list.empty() || !called.empty()) {
      std::string head;
      if (imports && imports->locals) {
        std::string names, own, chains;
        for (std::size_t i = 0; i < list.size(); ++i) names += (i ? ",__vx_i" : "__vx_i") + std::to_string(i + 1);
        for (const auto& [name, chain] : called) {
          own += (own.empty() ? "" : ",") + name;
          chains += (chains.empty() ? "" : " ") + chain;
        }
        head = "local " + own + (own.empty() || names.empty() ? "" : ",") + names + ",__vx_s;__vx_s=function() ";
        if (!own.empty()) head += "local _=" + own + ";";
        if (!names.empty()) {
          head += names + "=";
          for (std::size_t i = 0; i < list.size(); ++i) head += (i ? "," : "") + list[i];
        }
        head += " end;__vx_imp(__vx_s,\"" + chains + "\");";
      } else {
        head = "local __vx_c=__vx_imp(function() return ";
        for (std::size_t i = 0; i < list.size(); ++i) head += (i ? "," : "") + list[i];
        head += " end);";
      }
      w.out.insert(std::string_view(helper::kChunkHeader).size(), head);
      if (imports) imports->count = list.size() + called.size();
    }
    return w.out;
  } catch (const SyntaxError& e) {
    return vexmora_core::fail(display_chunk_name(chunkname) + ":" + std::to_string(e.line) + ": " + e.message);
  }
}

}  // namespace

vexmora_core::Result<std::string> translate_chunk(std::string_view source, std::string_view chunkname, int hoist,
                                                  Imports* imports) {
  if (!imports || !imports->enabled) return translate_pass(source, chunkname, hoist, nullptr);
  auto lua = translate_pass(source, chunkname, hoist, imports);
  if (!lua || (!imports->fenv && imports->written.empty())) return lua;
  // What the chunk does rules out some imports or all: translated again
  // without them.
  if (imports->fenv) imports->enabled = false;
  for (const std::string& n : imports->written)
    if (std::find(imports->excluded.begin(), imports->excluded.end(), n) == imports->excluded.end())
      imports->excluded.push_back(n);
  imports->written.clear();
  imports->count = 0;
  return translate_pass(source, chunkname, hoist, imports->enabled ? imports : nullptr);
}

}  // namespace detail

}  // namespace vx_luau
