// Arbitrary bytes through all five compile entries: no crash, a failure is a
// non-empty text, and every success whose numbers fit in a 32-bit float is
// WGSL that validates behind its host.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "../tests/support/vxsl_hosts.hpp"
#include "vexmora_shader/transpile.hpp"

namespace vxsl_compile_fuzz {

using namespace vexmora_shader;

void require(bool ok, const char* what, const std::string& detail = {}) {
  if (!ok) {
    std::fprintf(stderr, "vxsl_compile_fuzz: %s\n%s\n", what, detail.c_str());
    std::abort();
  }
}

// Numbers a generated literal can hold: finite f32 values (a literal beyond
// them is refused by WGSL, by design of the number format).
bool numbers_fit(const ShaderAst& s) {
  for (const ExprNode& n : s.exprs)
    if (auto* v = std::get_if<NumberExpr>(&n.kind)) {
      const double a = std::fabs(v->value);
      if (!std::isfinite(v->value) || a > FLT_MAX || (a != 0 && a < FLT_MIN)) return false;
    }
  return true;
}

template <class R>
void failure_text(const R& r) {
  if (!r) require(!r.error().empty(), "an empty error text");
}

void module_ok(std::string_view host, const std::string& wgsl) {
  auto f = vxsl_validate_module(host, wgsl);
  require(!f, "a generated module does not validate", f ? f->message + "\n" + wgsl : "");
}

}  // namespace vxsl_compile_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vxsl_compile_fuzz;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ast = vxsl_parse(text);
  const bool fit = ast && numbers_fit(*ast);

  auto frag = vxsl_compile_fragment(text);
  failure_text(frag);
  if (frag && fit) module_ok(vxsl_hosts::kFragmentHost, frag->wgsl);
  auto ui = vxsl_compile_ui(text);
  failure_text(ui);
  if (ui && fit) module_ok(vxsl_hosts::kUiHost, ui->wgsl);
  auto post = vxsl_compile_post(text);
  failure_text(post);
  if (post && fit) module_ok(vxsl_hosts::kPostHost, post->wgsl);

  auto sky = vxsl_compile_sky(text);
  failure_text(sky);
  auto sdf = vxsl_compile_sdf(text);
  failure_text(sdf);
  if (fit && (sky || sdf)) {
    std::string d = "fn vxsl_shape2_d(p: vec3<f32>) -> f32 { return length(p); }\n";
    std::string col = "fn vxsl_shape2_col(p: vec3<f32>) -> vec3<f32> { return p; }\n";
    if (sdf) {
      // The sdf entry hands back the checked shader unwrapped, so the
      // wrapper's own start checks (no texture slots, at most 16 uniforms)
      // are the wrap's to refuse; anything else must wrap.
      const bool refusable = !sdf->shader.texture_slots.empty() || sdf->shader.uniforms.size() > kMaxShaderUniforms;
      auto shape = vxsl_wrap_sdf(sdf->shader, sdf->checked, 2);
      if (refusable) {
        require(!shape && !shape.error().message.empty(), "a refusable sdf shader wraps, or fails without a text");
      } else {
        require(shape.has_value(), "a compiled sdf shader does not wrap", shape ? "" : shape.error().message);
        d = shape->distance_wgsl;
        col = shape->color_wgsl;
      }
    }
    const std::string module = vxsl_hosts::raymarch_module(vxsl_support_prelude(), sky ? sky->wgsl : std::string(vxsl_hosts::kSkyStub), d, col, 2);
    auto f = vxsl_validate_wgsl(module);
    require(!f, "a spliced raymarch module does not validate", f ? f->message + "\n" + module : "");
  }
  return 0;
}
