#pragma once
// Equality of short texts (field, action and component names) in line, a
// machine word at a time. The hot paths that pick something by name make
// one comparison per call; a library call for it (which is what a byte loop
// or std::string's == becomes) costs more than the work it selects.
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vexmora_script::runtime {

inline std::uint64_t short_text_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline std::uint32_t short_text_half_word(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline bool same_short_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8) {
    // Whole words, then the last word (which may overlap the one before).
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (short_text_word(p + i) != short_text_word(q + i)) return false;
    return short_text_word(p + n - 8) == short_text_word(q + n - 8);
  }
  if (n >= 4)
    return short_text_half_word(p) == short_text_half_word(q) &&
           short_text_half_word(p + n - 4) == short_text_half_word(q + n - 4);
  // Up to three bytes: the first, middle and last cover them all.
  return n == 0 || (p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1]);
}

}  // namespace vexmora_script::runtime
