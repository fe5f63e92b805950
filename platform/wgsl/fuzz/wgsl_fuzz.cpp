// Parses and validates arbitrary bytes as a WGSL module; what validates is
// also translated to GLSL.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vx_wgsl/glsl.hpp"
#include "vx_wgsl/wgsl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = vx_wgsl::compile(text);
  if (!r) {
    (void)r.error().to_string();
    return 0;
  }
  (void)vx_wgsl::describe(r->reflection);
  (void)vx_wgsl::evaluate_overrides(*r->module, {});
  for (const auto& e : r->reflection.entry_points) {
    auto b = vx_wgsl::default_bindings(r->reflection, {e.name});
    if (b) (void)vx_wgsl::emit_glsl(*r->module, e.name, *b);
  }
  return 0;
}
