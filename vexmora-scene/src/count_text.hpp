#pragma once
// "zero elements", "one element", "N elements": how the readers' messages
// count what a list held.
#include <cstddef>
#include <string>

namespace vexmora_scene::detail {

inline std::string count_text(std::size_t n) {
  if (n == 0) return "zero elements";
  if (n == 1) return "one element";
  return std::to_string(n) + " elements";
}

}  // namespace vexmora_scene::detail
