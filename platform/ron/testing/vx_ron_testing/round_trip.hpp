#pragma once
// Checks shared by the RON fuzz targets: whatever a reader accepts must
// write to text that reads back and writes to the same text again.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vx_ron/ron.hpp"

namespace vx_ron_testing {

inline void require_same(const std::string& a, const std::string& b, const char* what) {
  if (a == b) return;
  std::fprintf(stderr, "%s changed the text:\n%s\n---\n%s\n", what, a.c_str(), b.c_str());
  std::abort();
}

template <class T>
void check_round_trip(std::string_view text) {
  namespace ron = vx_ron;
  auto value = ron::from_str<T>(text);
  if (!value) {
    (void)value.error().to_string();
    return;
  }
  std::string once = ron::to_string(*value);
  auto again = ron::from_str<T>(once);
  if (!again) {
    std::fprintf(stderr, "written text does not read back: %s\n%s\n", again.error().to_string().c_str(),
                 once.c_str());
    std::abort();
  }
  require_same(once, ron::to_string(*again), "writing and reading");
}

}  // namespace vx_ron_testing
