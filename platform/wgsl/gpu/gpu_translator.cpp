#include "vx_wgsl/gpu_translator.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vx_gpu/binding_map.hpp"
#include "vx_wgsl/glsl.hpp"

namespace vx_wgsl {

namespace {

// One module is asked for several times while its pipelines are made (the
// check, the pairs of each stage, the GLSL of each stage): keep the last few
// parsed modules by their text.
struct Parsed {
  std::unique_ptr<CompiledModule> module;
  std::string error;
};

std::shared_ptr<const Parsed> parsed(const std::string& text) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const Parsed>> cache;
  std::lock_guard lock(mutex);
  auto it = cache.find(text);
  if (it != cache.end()) return it->second;
  auto p = std::make_shared<Parsed>();
  auto r = compile(text);
  if (r) p->module = std::make_unique<CompiledModule>(std::move(*r));
  else p->error = r.error().to_string();
  if (cache.size() >= 16) cache.clear();
  cache.emplace(text, p);
  return p;
}

vexmora_core::Result<void> validate_module_text(const std::string& wgsl) {
  auto p = parsed(wgsl);
  if (!p->module) return vexmora_core::fail(p->error);
  return {};
}

vexmora_core::Result<std::vector<vx_gpu::TextureSamplerPair>> reflect(const std::string& wgsl, vx_gpu::ShaderStage stage,
                                                                      const std::string& entry) {
  auto p = parsed(wgsl);
  if (!p->module) return vexmora_core::fail(p->error);
  const auto* ep = p->module->reflection.entry_point(entry);
  Stage want = stage == vx_gpu::ShaderStage::Vertex ? Stage::Vertex : Stage::Fragment;
  if (!ep || ep->stage != want)
    return vexmora_core::fail("the module has no " + std::string(stage_name(want)) + " entry point `" + entry + "`");
  auto pairs = texture_pairs(*p->module->module, entry);
  if (!pairs) return vexmora_core::fail(pairs.error().to_string());
  std::vector<vx_gpu::TextureSamplerPair> out;
  for (const auto& tp : *pairs) {
    vx_gpu::TextureSamplerPair g;
    g.texture = {tp.texture.group, tp.texture.binding};
    if (tp.sampler) g.sampler = vx_gpu::BindingSlot{tp.sampler->group, tp.sampler->binding};
    out.push_back(g);
  }
  return out;
}

vexmora_core::Result<std::string> emit(const vx_gpu::ShaderTranslationRequest& req) {
  if (!req.wgsl || !req.bindings) return vexmora_core::fail("incomplete translation request");
  auto p = parsed(*req.wgsl);
  if (!p->module) return vexmora_core::fail(p->error);
  GlslBindings b;
  for (const auto& u : req.bindings->uniform_buffers) b.uniform_buffers[{u.slot.group, u.slot.binding}] = u.index;
  for (const auto& s : req.bindings->storage_buffers) b.storage_buffers[{s.slot.group, s.slot.binding}] = s.index;
  for (const auto& t : req.bindings->texture_units) {
    TexturePair tp{{t.pair.texture.group, t.pair.texture.binding}, std::nullopt};
    if (t.pair.sampler) tp.sampler = BindingPoint{t.pair.sampler->group, t.pair.sampler->binding};
    b.texture_units[tp] = t.unit;
  }
  OverrideValues ov;
  if (req.constants)
    for (const auto& c : *req.constants) ov[c.name] = c.value;
  auto g = emit_glsl(*p->module->module, req.entry_point, b, ov);
  if (!g) return vexmora_core::fail(g.error().to_string());
  return std::move(*g);
}

}  // namespace

void install_gpu_translator() {
  vx_gpu::ShaderTranslator t;
  t.validate = &validate_module_text;
  t.reflect_pairs = &reflect;
  t.emit_glsl = &emit;
  vx_gpu::set_shader_translator(t);
}

}  // namespace vx_wgsl
