/*
 * Turns the (group, binding) slots of bind group layouts into flat buffer indices and texture
 * units for GL, and looks them up again. build_binding_map gathers the buffer slots from the
 * layouts, has number_bindings assign the numbers, then checks that each texture and sampler pair
 * has matching layout entries and that the units suffice. The lookups search the finished map and
 * give nullopt for a slot it does not hold.
 */
#include "vx_gpu/binding_map.hpp"

#include <algorithm>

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

// The pointer leads into the layout's own entries, so it must not outlive them. A group number
// past the end and an empty handle both give null, like a missing binding.
const BindGroupLayoutEntry* find_entry(const std::vector<BindGroupLayout>& groups, BindingSlot s) {
  if (s.group >= groups.size() || !groups[s.group].impl) return nullptr;
  return groups[s.group].impl->find(s.binding);
}

}  // namespace

// Each list is sorted and stripped of duplicates, so the numbers depend on the set of slots and
// not on their order of arrival. Uniform buffers, storage buffers and texture units each count
// from 0 on their own.
BindingMap number_bindings(std::vector<BindingSlot> uniform_buffers, std::vector<BindingSlot> storage_buffers,
                           std::vector<TextureSamplerPair> pairs) {
  auto sorted = [](auto& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  };
  sorted(uniform_buffers);
  sorted(storage_buffers);
  sorted(pairs);
  BindingMap map;
  for (const auto& s : uniform_buffers) map.uniform_buffers.push_back({s, uint32_t(map.uniform_buffers.size())});
  for (const auto& s : storage_buffers) map.storage_buffers.push_back({s, uint32_t(map.storage_buffers.size())});
  for (const auto& p : pairs) map.texture_units.push_back({p, uint32_t(map.texture_units.size())});
  return map;
}

vexmora_core::Result<BindingMap> build_binding_map(const std::vector<BindGroupLayout>& groups,
                                                   std::vector<TextureSamplerPair> pairs, uint32_t max_texture_units) {
  std::vector<BindingSlot> uniform_buffers, storage_buffers;
  for (uint32_t g = 0; g < groups.size(); ++g) {
    // Skipping an empty group does not renumber the ones after it: g stays the position in the
    // list.
    if (!groups[g].impl) continue;
    for (const auto& e : groups[g].impl->entries) {
      if (e.kind != BindingKind::Buffer) continue;
      (e.buffer_type == BufferBindingType::Uniform ? uniform_buffers : storage_buffers).push_back({g, e.binding});
    }
  }
  BindingMap map = number_bindings(std::move(uniform_buffers), std::move(storage_buffers), std::move(pairs));
  for (const auto& [p, unit] : map.texture_units) {
    const auto* t = find_entry(groups, p.texture);
    if (!t || t->kind != BindingKind::Texture)
      return fail("the shader samples a texture at " + slot_text(p.texture) + " where the layout has none");
    // A pair may come without a sampler; then only its texture is checked.
    if (p.sampler) {
      const auto* s = find_entry(groups, *p.sampler);
      if (!s || s->kind != BindingKind::Sampler)
        return fail("the shader uses a sampler at " + slot_text(*p.sampler) + " where the layout has none");
    }
  }
  // Counted after duplicates are gone, so a pair named twice takes one unit.
  if (map.texture_units.size() > max_texture_units)
    return fail("the shaders need " + std::to_string(map.texture_units.size()) + " texture units, more than the " +
                std::to_string(max_texture_units) + " GL offers");
  return map;
}

}  // namespace vx_gpu
