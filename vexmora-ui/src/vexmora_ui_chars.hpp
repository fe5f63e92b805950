#pragma once
// UTF-8 to and from code points, for the files that work character by character.
#include <string>
#include <string_view>

#include "vexmora_core/text.hpp"

namespace vexmora_ui {

inline std::u32string decode_chars(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto d = vexmora_core::text::decode_utf8(s, i);
    out.push_back(d.code_point);
    i += d.length;
  }
  return out;
}

inline std::string encode_chars(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) vexmora_core::text::append_utf8(out, c);
  return out;
}

}  // namespace vexmora_ui
