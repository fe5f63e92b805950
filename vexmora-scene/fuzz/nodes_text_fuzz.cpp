// Runs the prefab node-list reader over arbitrary bytes: it must never crash,
// hang or read out of bounds, and every failure names the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vexmora_scene/nodes_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto nodes = vexmora_scene::read_nodes_bytes("fuzz.prefab.ron", bytes);
  if (!nodes && !nodes.error().starts_with("fuzz.prefab.ron: ")) {
    std::fprintf(stderr, "error without the file name: %s\n", nodes.error().c_str());
    std::abort();
  }
  return 0;
}
