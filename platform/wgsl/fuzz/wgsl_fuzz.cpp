// Parses and validates arbitrary bytes as a WGSL module.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vx_wgsl/wgsl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = vx_wgsl::compile(text);
  if (r) {
    (void)vx_wgsl::describe(r->reflection);
    (void)vx_wgsl::evaluate_overrides(*r->module, {});
  } else {
    (void)r.error().to_string();
  }
  return 0;
}
