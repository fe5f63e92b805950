// Any bytes as a relay message: nothing crashes, and what decodes re-encodes
// to bytes that decode to the same message.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vexmora_net/relay_wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto first = vexmora_net::decode_relay_message(std::span(data, size));
  if (!first) return 0;
  const auto bytes = vexmora_net::encode_relay_message(*first);
  const auto second = vexmora_net::decode_relay_message(bytes);
  if (!second || *second != *first) std::abort();
  if (bytes.size() > size) std::abort();
  return 0;
}
