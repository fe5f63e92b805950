// The package list from arbitrary bytes: no crash, and what reads has
// distinct ids.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "vexmora_packages/registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = vexmora_packages::parse_package_registry(text);
  if (!entries) return 0;
  std::unordered_set<std::string> ids;
  for (const auto& e : *entries)
    if (!ids.insert(e.id).second) std::abort();
  return 0;
}
