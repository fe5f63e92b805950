#pragma once
// The characters of a bare identifier, as the reader takes them and the
// writer decides whether a name needs no raw form.
#include <array>

namespace vx_ron::detail {

// One table lookup per character: names are most of what a document holds
// besides numbers.
inline constexpr std::array<unsigned char, 256> kIdentClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = 3;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = 3;
  t['_'] = 3;
  for (int c = '0'; c <= '9'; ++c) t[c] = 2;
  return t;
}();

inline bool is_ident_start(char c) { return kIdentClass[static_cast<unsigned char>(c)] & 1; }
inline bool is_ident_char(char c) { return kIdentClass[static_cast<unsigned char>(c)] != 0; }

}  // namespace vx_ron::detail
