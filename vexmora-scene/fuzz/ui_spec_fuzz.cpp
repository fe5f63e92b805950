// Reads arbitrary bytes as a game-UI element, as a UI layer and as a whole
// scene: nothing may crash, and whatever reads must write to text that reads
// back and writes to the same text again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vx_ron_testing/round_trip.hpp"

#include "vexmora_core/text.hpp"
#include "vexmora_scene/scene.hpp"
#include "vexmora_scene/ui_layer.hpp"
#include "vexmora_scene/ui_spec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ron = vx_ron;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vx_ron_testing::check_round_trip<vexmora_ui::ElementSpec>(text);
  vx_ron_testing::check_round_trip<vexmora_ui::UiLayer>(text);
  if (!vexmora_core::text::is_utf8(text)) return 0;  // scene files that are not UTF-8 never reach the reader
  auto scene = vexmora_scene::read_scene_text(text);
  if (!scene) return 0;
  const std::string once = ron::to_string(*scene);
  auto again = vexmora_scene::read_scene_text(once);
  if (!again) {
    std::fprintf(stderr, "written scene does not read back: %s\n%s\n", again.error().parse.to_string().c_str(),
                 once.c_str());
    std::abort();
  }
  vx_ron_testing::require_same(once, ron::to_string(*again), "writing and reading the scene");
  return 0;
}
