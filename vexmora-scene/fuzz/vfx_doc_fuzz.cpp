// Reads arbitrary bytes as a particle-effect file (the UTF-8 check, the
// reading and the upgrade): nothing may crash, hang or read out of bounds. An
// effect that reads writes to text that reads again to the same written text,
// the upgrade having nothing left to change.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vexmora_scene/vfx_doc.hpp"
#include "vx_ron_testing/round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto effect = vexmora_scene::read_vfx_effect_bytes(bytes);
  if (!effect) {
    (void)effect.error().to_string();
    return 0;
  }
  const std::string once = vx_ron::to_string(*effect);
  auto again = vexmora_scene::read_vfx_effect_bytes(once);
  if (!again) {
    std::fprintf(stderr, "written effect does not read back: %s\n%s\n", again.error().to_string().c_str(),
                 once.c_str());
    std::abort();
  }
  vx_ron_testing::require_same(once, vx_ron::to_string(*again), "writing, reading and upgrading");
  return 0;
}
