#include "vx_gpu/binding_map.hpp"

#include <algorithm>
#include <mutex>

#include "impl.hpp"

namespace vx_gpu {

using vexmora_core::fail;

std::optional<uint32_t> BindingMap::uniform_index(BindingSlot s) const {
  for (const auto& b : uniform_buffers)
    if (b.slot == s) return b.index;
  return std::nullopt;
}

std::optional<uint32_t> BindingMap::storage_index(BindingSlot s) const {
  for (const auto& b : storage_buffers)
    if (b.slot == s) return b.index;
  return std::nullopt;
}

std::optional<uint32_t> BindingMap::texture_unit(const TextureSamplerPair& p) const {
  for (const auto& t : texture_units)
    if (t.pair == p) return t.unit;
  return std::nullopt;
}

namespace {

std::string slot_text(BindingSlot s) {
  return "(group " + std::to_string(s.group) + ", binding " + std::to_string(s.binding) + ")";
}

const BindGroupLayoutEntry* find_entry(const std::vector<BindGroupLayout>& groups, BindingSlot s) {
  if (s.group >= groups.size() || !groups[s.group].impl) return nullptr;
  return groups[s.group].impl->find(s.binding);
}

}  // namespace

vexmora_core::Result<BindingMap> build_binding_map(const std::vector<BindGroupLayout>& groups,
                                                   std::vector<TextureSamplerPair> pairs, uint32_t max_texture_units) {
  BindingMap map;
  for (uint32_t g = 0; g < groups.size(); ++g) {
    if (!groups[g].impl) continue;
    for (const auto& e : groups[g].impl->entries) {  // entries are sorted by binding
      if (e.kind != BindingKind::Buffer) continue;
      auto& list = e.buffer_type == BufferBindingType::Uniform ? map.uniform_buffers : map.storage_buffers;
      list.push_back({{g, e.binding}, uint32_t(list.size())});
    }
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  for (const auto& p : pairs) {
    const auto* t = find_entry(groups, p.texture);
    if (!t || t->kind != BindingKind::Texture)
      return fail("the shader samples a texture at " + slot_text(p.texture) + " where the layout has none");
    if (p.sampler) {
      const auto* s = find_entry(groups, *p.sampler);
      if (!s || s->kind != BindingKind::Sampler)
        return fail("the shader uses a sampler at " + slot_text(*p.sampler) + " where the layout has none");
    }
    map.texture_units.push_back({p, uint32_t(map.texture_units.size())});
  }
  if (map.texture_units.size() > max_texture_units)
    return fail("the shaders need " + std::to_string(map.texture_units.size()) + " texture units, more than the " +
                std::to_string(max_texture_units) + " GL offers");
  return map;
}

namespace {
std::mutex translator_mutex;
ShaderTranslator installed;
}  // namespace

ShaderTranslator set_shader_translator(ShaderTranslator translator) {
  std::lock_guard lock(translator_mutex);
  return std::exchange(installed, translator);
}

ShaderTranslator shader_translator() {
  std::lock_guard lock(translator_mutex);
  return installed;
}

void install_linked_translator() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (vx_gpu_install_linked_translator == nullptr) return;  // no translator library linked in
    if (shader_translator().emit_glsl) return;                 // one was installed by hand already
    vx_gpu_install_linked_translator();
  });
}

}  // namespace vx_gpu
