// Reads arbitrary bytes as an animation clip (with the fold of hold times), a
// sprite animation and an animator controller: nothing may crash, hang or
// read out of bounds. A document that reads writes to text that reads again
// to the same written text, the fold having nothing left to change.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vexmora_scene/anim_doc.hpp"
#include "vx_ron_testing/round_trip.hpp"

namespace {

template <class Read>
void check(std::string_view bytes, Read read, const char* what) {
  auto doc = read(bytes);
  if (!doc) {
    (void)doc.error().to_string();
    return;
  }
  const std::string once = vx_ron::to_string(*doc);
  auto again = read(once);
  if (!again) {
    std::fprintf(stderr, "written %s does not read back: %s\n%s\n", what, again.error().to_string().c_str(),
                 once.c_str());
    std::abort();
  }
  vx_ron_testing::require_same(once, vx_ron::to_string(*again), what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(bytes, vexmora_scene::read_anim_clip_bytes, "animation clip");
  check(bytes, vexmora_scene::read_sprite_anim_bytes, "sprite animation");
  check(bytes, vexmora_scene::read_anim_controller_bytes, "animator controller");
  return 0;
}
