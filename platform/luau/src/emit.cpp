// The translator's output pieces and the writer that lines them up.
#include "emit.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "helpers.hpp"

namespace vx_luau::detail {

thread_local constinit std::deque<std::string>* g_arena = nullptr;

Frag Frag::lower_concat(Frag&& f) {
  // The VM takes at most a few hundred values in one call: a long chain is
  // joined in groups, each group's text feeding the next call.
  constexpr size_t kGroup = 64;
  Frag out;
  out.line = f.line;
  size_t n = f.operands.size();
  size_t groups = n <= kGroup ? 1 : (n - 1 + kGroup - 2) / (kGroup - 1);
  // Parenthesised so `return a .. b` is no tail call: the helper's error
  // then still names the script's line.
  out.add("(", f.line);
  for (size_t g = 0; g < groups; ++g) {
    out.add(helper::kCat, f.line);
    out.add("(", f.line);
  }
  size_t i = 0;
  for (size_t g = 0; g < groups; ++g) {
    size_t take = g == 0 ? std::min(n, kGroup) : std::min(n - i, kGroup - 1);
    for (size_t k = 0; k < take; ++k, ++i) {
      if (k > 0 || g > 0) out.add(",", 0);
      // the last operand's call or `...` joins its first value only
      const bool many = i + 1 == n && (f.operands[i].kind == Kind::Call || f.operands[i].kind == Kind::Vararg);
      if (many) out.add("(", 0);
      out.append(std::move(f.operands[i]));
      if (many) out.add(")", 0);
    }
    out.add(")", 0);
  }
  out.add(")", 0);
  return out;
}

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

void Writer::put(const Piece& p) {
  if (p.line > line) {
    out.append(static_cast<size_t>(p.line - line), '\n');
    line = p.line;
  } else if (!out.empty() && out.back() != '\n' && !p.text.empty()) {
    // A space only where two tokens could run together.
    char a = out.back(), b = p.text.front();
    // (as strchr of the two sets, whose terminator a NUL byte matches too)
    const auto after_tight = [](char c) { return c == '(' || c == '[' || c == '{' || c == ',' || c == ';' || c == 0; };
    const auto before_tight = [](char c) { return c == ')' || c == ']' || c == '}' || c == ',' || c == ';' || c == '(' || c == 0; };
    bool tight = after_tight(a) || before_tight(b);
    if (!tight) out += ' ';
  }
  out += p.text;
}

}  // namespace vx_luau::detail
