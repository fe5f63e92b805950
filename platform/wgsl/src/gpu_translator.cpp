#include "vx_wgsl/gpu_translator.hpp"

#include <memory>
#include <string>

#include "vx_wgsl/glsl.hpp"

namespace vx_wgsl {

namespace {

class WgslTranslator final : public vx_gpu::ShaderTranslator {
 public:
  // The module keeps the parsed and validated form, handed back for the GLSL
  // of each entry point; the reflection already knows every entry point's
  // (texture, sampler) pairs.
  vexmora_core::Result<vx_gpu::ParsedShader> parse(const std::string& wgsl) const override {
    auto r = compile(wgsl);
    if (!r) return vexmora_core::fail(r.error().to_string());
    vx_gpu::ParsedShader parsed;
    for (const auto& e : r->reflection.entry_points) {
      if (e.stage != Stage::Vertex && e.stage != Stage::Fragment) continue;  // the GPU layer draws only
      parsed.entry_points.push_back(
          {e.name, e.stage == Stage::Vertex ? vx_gpu::ShaderStage::Vertex : vx_gpu::ShaderStage::Fragment, e.texture_pairs});
    }
    parsed.module = std::make_shared<const CompiledModule>(std::move(*r));
    return parsed;
  }

  vexmora_core::Result<std::string> emit_glsl(const vx_gpu::ShaderTranslationRequest& req) const override {
    const auto* m = req.parsed ? static_cast<const CompiledModule*>(req.parsed->module.get()) : nullptr;
    if (!m || !req.bindings) return vexmora_core::fail("incomplete translation request");
    OverrideValues ov;
    if (req.constants)
      for (const auto& c : *req.constants) ov[c.name] = c.value;
    auto g = vx_wgsl::emit_glsl(*m->module, req.entry_point, *req.bindings, ov);
    if (!g) return vexmora_core::fail(g.error().to_string());
    return std::move(*g);
  }
};

}  // namespace

std::shared_ptr<const vx_gpu::ShaderTranslator> gpu_translator() {
  static const auto translator = std::make_shared<const WgslTranslator>();
  return translator;
}

}  // namespace vx_wgsl
