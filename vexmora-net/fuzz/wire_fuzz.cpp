// Any bytes as a game message: nothing crashes, and what decodes re-encodes
// to bytes that decode to the same message, bit for bit (so NaN payloads and
// signed zeros survive as they are).
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vexmora_net/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto first = vexmora_net::decode_wire_message(std::span(data, size));
  if (!first) return 0;
  const auto bytes = vexmora_net::encode_wire_message(*first);
  const auto second = vexmora_net::decode_wire_message(bytes);
  if (!second) std::abort();
  if (vexmora_net::encode_wire_message(*second) != bytes) std::abort();
  // Bytes never grow past the input: no padded form is ever written.
  if (bytes.size() > size) std::abort();
  return 0;
}
