/*
 * Rewrites UTF-8 strings into a compact or a quoted form. Both functions step through the input by
 * the length of each decoded code point and copy kept characters as their original bytes, so
 * nothing is re-encoded. They share no state and can be called in any order.
 */
#include "text.hpp"

#include <cstdint>
#include <cstdio>

#include "vexmora_core/text.hpp"

namespace vx_gpu::detail {

std::string collapse_whitespace(std::string_view s) {
  std::string out;
  bool pending_space = false;
  for (size_t i = 0; i < s.size();) {
    auto d = vexmora_core::text::decode_utf8(s, i);
    size_t n = d.length;
    if (vexmora_core::text::is_white_space(d.code_point)) {
      // A space is only noted here and written when another visible character follows, which drops
      // trailing runs; an empty out drops leading ones. "  a \t b " becomes "a b".
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

namespace {

// Code points shown escaped in a quoted value: control, format and separator
// characters other than the plain space, and private-use characters.
bool shown_escaped(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF ||
         (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xE000 && cp <= 0xF8FF);
}

}  // namespace

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto d = vexmora_core::text::decode_utf8(s, i);  // callers pass valid UTF-8
    size_t n = d.length;
    uint32_t cp = d.code_point;
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (shown_escaped(cp)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
          out += buf;
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += "\"";
  return out;
}

}  // namespace vx_gpu::detail
