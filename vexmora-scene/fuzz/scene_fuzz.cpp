// Runs the scene reader (the bare-terrain rewrite, then the whole scene with
// its lighting and nodes) and the project settings reader over arbitrary
// bytes: they must never crash, hang or read out of bounds. A scene that
// reads writes back to text that reads again to the same written text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vexmora_core/text.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vexmora_scene/scene.hpp"

namespace ron = vx_ron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!vexmora_core::text::is_utf8(text)) return 0;  // files that are not UTF-8 never reach the reader
  auto scene = vexmora_scene::read_scene_text(text);
  if (!scene) {
    (void)scene.error().to_string();
  } else {
    const std::string once = ron::to_string(*scene);
    auto again = ron::from_str<vexmora_scene::SceneDoc>(once);
    if (!again) {
      std::fprintf(stderr, "written scene does not read back: %s\n%s\n", again.error().to_string().c_str(),
                   once.c_str());
      std::abort();
    }
    if (ron::to_string(*again) != once) {
      std::fprintf(stderr, "scene round trip changed the text:\n%s\n", once.c_str());
      std::abort();
    }
  }
  auto config = vexmora_scene::read_project_config_text(text);
  if (config) (void)vexmora_scene::project_config_text(*config);
  return 0;
}
