// Reads arbitrary bytes as a style sheet and as a token file: nothing may
// crash, and every failure says where it stopped (line and column from 1).
// A sheet that reads holds a few times its size, and each style it gives
// is the one a plain map of styles reads from the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "vexmora_ui/style.hpp"

namespace ui_style_fuzz {

void require_place(const vx_ron::Error& error, const char* what) {
  const std::string shown = error.to_string();
  const bool placed = error.position.line >= 1 && error.position.column >= 1 &&
                      shown.starts_with(std::to_string(error.position.line) + ":" +
                                        std::to_string(error.position.column) + ": ");
  if (placed) return;
  std::fprintf(stderr, "%s error without its place: %s\n", what, shown.c_str());
  std::abort();
}

void require_same_styles(const vexmora_ui::StyleSheet& sheet, std::string_view text) {
  if (sheet.bytes_held() > 5 * text.size() + 4096) {
    std::fprintf(stderr, "a sheet of %zu bytes holds %zu\n", text.size(), sheet.bytes_held());
    std::abort();
  }
  const auto plain = vx_ron::from_str<std::map<std::string, vexmora_ui::Style, std::less<>>>(
      text, vx_ron::ReadOptions{vx_ron::kDefaultRecursionLimit, vx_ron::implicit_some});
  if (!plain || plain->size() != sheet.size()) {
    std::fprintf(stderr, "the sheet and a plain map of its styles read differently\n");
    std::abort();
  }
  for (const auto& [name, style] : *plain) {
    const vexmora_ui::Style* held = sheet.find(name);
    // Written out, so that a NaN compares as its spelling.
    if (held == nullptr || vx_ron::to_string(*held) != vx_ron::to_string(style)) {
      std::fprintf(stderr, "style \"%s\" reads differently when looked up\n", name.c_str());
      std::abort();
    }
  }
}

}  // namespace ui_style_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto sheet = vexmora_ui::read_ui_style_doc(text); !sheet)
    ui_style_fuzz::require_place(sheet.error(), "sheet");
  else
    ui_style_fuzz::require_same_styles(*sheet, text);
  if (auto tokens = vexmora_ui::read_ui_tokens_doc(text); !tokens)
    ui_style_fuzz::require_place(tokens.error(), "tokens");
  return 0;
}
