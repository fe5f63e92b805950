// Reads arbitrary bytes as a style sheet and as a token file: nothing may
// crash, and every failure says where it stopped (line and column from 1).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

}  // namespace ui_style_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto sheet = vexmora_ui::read_ui_style_doc(text); !sheet) ui_style_fuzz::require_place(sheet.error(), "sheet");
  if (auto tokens = vexmora_ui::read_ui_tokens_doc(text); !tokens)
    ui_style_fuzz::require_place(tokens.error(), "tokens");
  return 0;
}
