/*
 * Connects the WGSL compiler to the GPU layer through three callbacks: one parses, one lists an
 * entry point's texture and sampler pairs, and one emits its GLSL. The parsed module travels
 * between them as an untyped shared pointer, so parsing has to come first and the other two fail
 * with a message when they get none. Slots, constants and errors are converted between the two
 * libraries' types on the way.
 */
#include "vx_wgsl/gpu_translator.hpp"

#include <memory>
#include <string>

#include "vx_gpu/binding_map.hpp"
#include "vx_wgsl/glsl.hpp"

namespace vx_wgsl {

namespace {

// The module keeps the parsed and validated form and hands it back for the
// pairs and the GLSL of each entry point.
vexmora_core::Result<vx_gpu::ParsedShader> parse_module(const std::string& wgsl) {
  auto r = compile(wgsl);
  if (!r) return vexmora_core::fail(r.error().to_string());
  // The shared pointer to const void still destroys the object as a CompiledModule, because
  // make_shared fixed the deleter when it was created.
  return std::shared_ptr<const void>(std::make_shared<const CompiledModule>(std::move(*r)));
}

// Returns null both for a missing pointer and for an empty handle. The cast holds because
// parse_module stores a CompiledModule.
const CompiledModule* module_of(const vx_gpu::ParsedShader* parsed) {
  return parsed && *parsed ? static_cast<const CompiledModule*>(parsed->get()) : nullptr;
}

vexmora_core::Result<std::vector<vx_gpu::TextureSamplerPair>> reflect(const vx_gpu::ParsedShader& parsed,
                                                                      vx_gpu::ShaderStage stage, const std::string& entry) {
  const CompiledModule* m = module_of(&parsed);
  if (!m) return vexmora_core::fail("the shader module was not parsed");
  const auto* ep = m->reflection.entry_point(entry);
  // Any stage other than vertex is looked up as fragment.
  Stage want = stage == vx_gpu::ShaderStage::Vertex ? Stage::Vertex : Stage::Fragment;
  if (!ep || ep->stage != want)
    return vexmora_core::fail("the module has no " + std::string(stage_name(want)) + " entry point `" + entry + "`");
  auto pairs = texture_pairs(*m->module, entry);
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
  const CompiledModule* m = module_of(req.parsed);
  if (!m || !req.bindings) return vexmora_core::fail("incomplete translation request");
  GlslBindings b;
  for (const auto& u : req.bindings->uniform_buffers) b.uniform_buffers[{u.slot.group, u.slot.binding}] = u.index;
  for (const auto& s : req.bindings->storage_buffers) b.storage_buffers[{s.slot.group, s.slot.binding}] = s.index;
  for (const auto& t : req.bindings->texture_units) {
    TexturePair tp{{t.pair.texture.group, t.pair.texture.binding}, std::nullopt};
    // A texture used without a sampler keeps nullopt in its key, matching the pairs that reflect
    // reports, so the two sides agree on which unit is meant.
    if (t.pair.sampler) tp.sampler = BindingPoint{t.pair.sampler->group, t.pair.sampler->binding};
    b.texture_units[tp] = t.unit;
  }
  OverrideValues ov;
  if (req.constants)
    for (const auto& c : *req.constants) ov[c.name] = c.value;
  auto g = emit_glsl(*m->module, req.entry_point, b, ov);
  if (!g) return vexmora_core::fail(g.error().to_string());
  return std::move(*g);
}

}  // namespace

// Registers the three callbacks together, so a handle made by this parse is read by functions that
// know its real type.
void install_gpu_translator() {
  vx_gpu::ShaderTranslator t;
  t.parse = &parse_module;
  t.reflect_pairs = &reflect;
  t.emit_glsl = &emit;
  vx_gpu::set_shader_translator(t);
}

}  // namespace vx_wgsl

// Called by the GPU layer's first Instance when no translator was installed by
// hand; the library's link options keep this object in every program that
// links vx-wgsl-gpu.
extern "C" void vx_gpu_install_linked_translator() { vx_wgsl::install_gpu_translator(); }
