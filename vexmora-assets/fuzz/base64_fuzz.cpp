// Outside text as Base64: decoded or refused with one of the decoder's texts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vexmora_assets/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vexmora_assets::decode_base64({reinterpret_cast<const char*>(data), size});
  return 0;
}
