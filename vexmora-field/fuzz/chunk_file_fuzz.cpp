// Any bytes through the chunk-file reader: it either rejects them or gives a
// field whose snapshot reads back to the same snapshot.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vexmora_field/chunks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto field = vexmora_field::read_field_chunk_file(std::span<const std::uint8_t>(data, size));
  if (!field) return 0;
  const auto first = field->snapshot();
  auto again = vexmora_field::read_field_chunk_file(first);
  if (!again || again->snapshot() != first) std::abort();
  return 0;
}
