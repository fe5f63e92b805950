// Outside bytes as a run-time image: refused or decoded within the limits.
#include <cstddef>
#include <cstdint>

#include "vexmora_assets/gltf_import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vexmora_assets::sniff_image_format({data, size}, 512);
  return 0;
}
