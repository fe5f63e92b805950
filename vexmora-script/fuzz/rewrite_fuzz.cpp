// Arbitrary bytes split at the first NUL into a run-time error message and
// the source line it names, through the rewording: no crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vexmora_script/error_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::size_t cut = all.find('\0');
  std::string_view message = all.substr(0, cut);
  std::optional<std::string_view> line;
  if (cut != std::string_view::npos) line = all.substr(cut + 1);
  (void)vexmora_script::rewrite_runtime_error(message, line);
  (void)vexmora_script::format_load_error("fuzz", message);
  return 0;
}
