// Reads arbitrary bytes as a texture settings file: nothing may crash, hang
// or read out of bounds, and a text that reads gives settings in range.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vexmora_scene/tex_setting.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = vexmora_scene::read_texture_settings_text(text);
  if (!entries) {
    if (entries.error().message.empty()) std::abort();
    return 0;
  }
  for (const auto& [key, setting] : *entries) {
    if (static_cast<unsigned>(setting.filter) > 2 || static_cast<unsigned>(setting.wrap) > 2) std::abort();
    (void)key;
  }
  return 0;
}
