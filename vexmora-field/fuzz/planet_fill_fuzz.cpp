// Any text through the planet settings reader: a record or a read error,
// never a crash.
#include <cstdint>
#include <string_view>

#include "vexmora_field/terrain.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto fill = vexmora_field::PlanetFill::deserialize(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)fill;
  return 0;
}
