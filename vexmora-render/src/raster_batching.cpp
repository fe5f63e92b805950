// Draw batching: the per-item tests, the grouping of draw items into one
// instanced draw per (mesh, texture[, material instance]), the instance
// buffer, the per-pass store upload and the draw loops.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <glm/geometric.hpp>

#include "raster_util.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/raster.hpp"

namespace vexmora_render {
using namespace vx_gpu;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;
using detail::saturate_u32;

namespace {
// The opacity at or above which an instance counts as fully opaque: the
// single-precision value nearest 0.999.
constexpr float kOpaqueAlpha = 0.999f;

struct BatchKey {
  std::uint32_t mesh = 0;
  std::uint32_t has_texture = 0;
  std::uint32_t texture = 0;  ///< 0 when absent, so absent textures compare equal
  std::uint32_t material = 0;
  bool operator==(const BatchKey&) const = default;
};

struct BatchKeyHash {
  std::size_t operator()(const BatchKey& k) const {
    std::uint64_t h = (std::uint64_t{k.mesh} << 32 | k.texture) * 0x9E3779B97F4A7C15ull;
    h ^= (std::uint64_t{k.material} << 1 | k.has_texture) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
};

BatchKey key_of(const std::optional<std::uint32_t>& texture, std::uint32_t mesh, std::uint32_t material = 0) {
  return {mesh, texture ? 1u : 0u, texture.value_or(0), material};
}

struct BatchHead {
  std::optional<std::uint32_t> texture;
  std::uint32_t mesh = 0;
  std::uint32_t material = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// Batches in order of their first item; within a batch the items keep their
// order. Items are recorded once and scattered into place when flattened.
//
// A batcher of opaque draws drops every copy of an instance that the same
// batch draws again later (same mesh, surface and every per-instance value):
// the copy's fragments are the later one's, at the same depth, and with the
// depth test passing ties the later one is what stays wherever either is
// nearest. A pile of identical things at one point then costs one of them
// instead of one shading of every pixel per copy.
class Batcher {
 public:
  enum class Repeats { Kept, Dropped };

  explicit Batcher(std::size_t expected, Repeats repeats = Repeats::Kept) : repeats_(repeats) {
    map_.reserve(expected);
    entries_.reserve(expected);
  }

  void add(const BatchKey& key, const std::optional<std::uint32_t>& texture, const RasterInstance& instance,
           std::optional<std::uint32_t> skin_meta = std::nullopt) {
    const auto [it, fresh] = map_.try_emplace(key, static_cast<std::uint32_t>(heads_.size()));
    if (fresh) heads_.push_back({texture, key.mesh, key.material, 0, 0});
    ++heads_[it->second].count;
    entries_.push_back({it->second, skin_meta.has_value(), skin_meta.value_or(0), &instance, true});
  }

  // Appends the instances batch after batch. A skinned instance carries its
  // skin meta index in n0.w, which is how `vs_skin` finds its palette.
  std::vector<BatchHead> flatten(std::vector<RasterInstance>& out) {
    if (repeats_ == Repeats::Dropped) drop_earlier_repeats();
    std::vector<std::uint32_t> cursor(heads_.size());
    auto next = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < heads_.size(); ++i) {
      heads_[i].first = cursor[i] = next;
      next += heads_[i].count;
    }
    out.resize(next);
    for (const Entry& e : entries_)
      if (e.kept) out[cursor[e.batch]++] = drawn(e);
    return std::move(heads_);
  }

 private:
  struct Entry {
    std::uint32_t batch;
    bool skinned;
    std::uint32_t skin_meta;
    const RasterInstance* instance;
    bool kept;
  };

  static RasterInstance drawn(const Entry& e) {
    RasterInstance r = *e.instance;
    if (e.skinned) r.n0.w = static_cast<float>(e.skin_meta);
    return r;
  }

  // The last of each run of identical instances within a batch is kept, the
  // earlier ones dropped; the order of what is kept does not change. Equal
  // means equal in every bit (so -0 and 0 differ and NaN matches itself).
  void drop_earlier_repeats() {
    if (entries_.size() < 2) return;
    struct Seen {
      std::uint32_t batch;
      RasterInstance instance;
    };
    struct SeenHash {
      std::size_t operator()(const Seen& s) const {
        const std::string_view bytes(reinterpret_cast<const char*>(&s.instance), sizeof s.instance);
        return std::hash<std::string_view>{}(bytes) ^ (std::size_t{s.batch} * 0x9E3779B97F4A7C15ull);
      }
    };
    struct SeenEq {
      bool operator()(const Seen& a, const Seen& b) const {
        return a.batch == b.batch && std::memcmp(&a.instance, &b.instance, sizeof a.instance) == 0;
      }
    };
    std::unordered_set<Seen, SeenHash, SeenEq> seen;
    seen.reserve(entries_.size());
    for (std::size_t i = entries_.size(); i-- > 0;) {
      Entry& e = entries_[i];
      if (!seen.insert({e.batch, drawn(e)}).second) {
        e.kept = false;
        --heads_[e.batch].count;
      }
    }
  }

  Repeats repeats_;
  std::unordered_map<BatchKey, std::uint32_t, BatchKeyHash> map_;
  std::vector<BatchHead> heads_;
  std::vector<Entry> entries_;
};

// Opaque draws write depth and pass ties; blended ones add up every copy.
Batcher::Repeats repeats_of(BatchMode mode) {
  return mode == BatchMode::Opaque ? Batcher::Repeats::Dropped : Batcher::Repeats::Kept;
}

std::vector<DrawBatch> draw_batches(const std::vector<BatchHead>& heads) {
  std::vector<DrawBatch> out;
  out.reserve(heads.size());
  for (const BatchHead& h : heads) out.push_back({h.texture, h.mesh, h.first, h.count});
  return out;
}

bool is_caster(const RasterInstance& instance) {
  return instance.n2.w > 0.5f || instance.color.a >= kOpaqueAlpha;
}

// The vxsl material behind a material instance index, or none.
const VxslMaterial* material_of(std::span<const VxslMaterial> materials,
                                std::span<const VxslMaterialInstance> instances, std::uint32_t index) {
  if (index >= instances.size()) return nullptr;
  const std::uint32_t material = instances[index].material;
  return material < materials.size() ? &materials[material] : nullptr;
}

std::vector<std::uint8_t> flag_table(const SurfaceExtras& store, bool glass) {
  const std::size_t entries = store.lanes.size() / EXT_LANES;
  std::vector<std::uint8_t> table(entries);
  for (std::size_t e = 0; e < entries; ++e) {
    const Vec4& lane = store.lanes[e * EXT_LANES + 1];
    const std::uint32_t flags = saturate_u32(lane.x);
    table[e] = glass ? (flags & EXT_PHYSICAL) != 0 && lane.w > 0.0f : (flags & EXT_DITHER_ALPHA) != 0;
  }
  return table;
}

std::uint32_t glass_layer(std::span<const float> splits, const RasterInstance& instance) {
  const float distance = glm::length(Vec3(instance.m3));
  return static_cast<std::uint32_t>(std::count_if(splits.begin(), splits.end(), [&](float s) { return s > distance; }));
}
}  // namespace

std::vector<std::uint8_t> glass_table(const SurfaceExtras& store) { return flag_table(store, true); }
std::vector<std::uint8_t> dither_table(const SurfaceExtras& store) { return flag_table(store, false); }

bool instance_flagged(std::span<const std::uint8_t> table, const RasterInstance& instance) {
  const std::uint32_t e = saturate_u32(instance.n1.w) >> 1;
  return e < table.size() && table[e] != 0;
}

bool instance_is_opaque(std::span<const std::uint8_t> dither, const RasterInstance& instance) {
  return is_caster(instance) || instance_flagged(dither, instance);
}

std::vector<DrawBatch> batch_mesh_instances(std::span<const MeshDrawItem> items, BatchMode mode,
                                            std::span<const std::uint8_t> glass,
                                            std::span<const std::uint8_t> dither,
                                            std::vector<RasterInstance>& instances) {
  const bool opaque = mode == BatchMode::Opaque;
  Batcher b(items.size(), repeats_of(mode));
  for (const MeshDrawItem& item : items) {
    if (instance_flagged(glass, item.instance) || instance_is_opaque(dither, item.instance) != opaque) continue;
    b.add(key_of(item.texture, item.mesh), item.texture, item.instance);
  }
  return draw_batches(b.flatten(instances));
}

std::vector<MaterialDrawBatch> batch_material_instances(std::span<const MaterialDrawItem> items, BatchMode mode,
                                                        std::span<const VxslMaterial> materials,
                                                        std::span<const VxslMaterialInstance> material_instances,
                                                        std::vector<RasterInstance>& instances) {
  const bool opaque = mode == BatchMode::Opaque;
  Batcher b(items.size(), repeats_of(mode));
  for (const MaterialDrawItem& item : items) {
    const VxslMaterial* material = material_of(materials, material_instances, item.material);
    if (!material || material->opaque != opaque) continue;
    b.add(key_of(item.texture, item.mesh, item.material), item.texture, item.instance);
  }
  std::vector<MaterialDrawBatch> out;
  for (const BatchHead& h : b.flatten(instances)) out.push_back({h.texture, h.mesh, h.first, h.count, h.material});
  return out;
}

std::vector<DrawBatch> batch_skinned_instances(std::span<const SkinnedDrawItem> items, BatchMode mode,
                                               std::span<const std::uint8_t> dither,
                                               std::vector<RasterInstance>& instances) {
  const bool opaque = mode == BatchMode::Opaque;
  Batcher b(items.size(), repeats_of(mode));
  for (const SkinnedDrawItem& item : items) {
    if (instance_is_opaque(dither, item.instance) != opaque) continue;
    b.add(key_of(item.texture, item.mesh), item.texture, item.instance, item.skin_meta);
  }
  return draw_batches(b.flatten(instances));
}

CasterBatches batch_casters(const Raster& raster, const RasterDrawLists& lists, std::vector<RasterInstance>& instances) {
  const std::vector<std::uint8_t> glass = glass_table(raster.mat_ext);
  // A dithered instance below full opacity casts nothing: the prepass primes
  // depth only where a pixel certainly survives.
  Batcher meshes(lists.meshes.size() + lists.materials.size(), Batcher::Repeats::Dropped);
  for (const MeshDrawItem& item : lists.meshes)
    if (is_caster(item.instance) && !instance_flagged(glass, item.instance))
      meshes.add(key_of(item.texture, item.mesh), item.texture, item.instance);
  // An opaque vxsl material casts through its mesh and texture alone.
  for (const MaterialDrawItem& item : lists.materials) {
    const VxslMaterial* material = material_of(raster.vxsl_materials, raster.vxsl_instances, item.material);
    if (material && material->opaque) meshes.add(key_of(item.texture, item.mesh), item.texture, item.instance);
  }
  Batcher skinned(lists.skinned.size(), Batcher::Repeats::Dropped);
  for (const SkinnedDrawItem& item : lists.skinned)
    if (is_caster(item.instance)) skinned.add(key_of(item.texture, item.mesh), item.texture, item.instance, item.skin_meta);
  CasterBatches out;
  out.meshes = draw_batches(meshes.flatten(instances));
  out.skinned = draw_batches(skinned.flatten(instances));
  out.solid.reserve(out.meshes.size());
  for (const DrawBatch& batch : out.meshes) out.solid.push_back(caster_batch_is_solid(raster, batch, instances) ? 1 : 0);
  return out;
}

bool caster_batch_is_solid(const Raster& raster, const DrawBatch& batch, std::span<const RasterInstance> instances) {
  if (batch.texture) {
    if (batch.texture != raster.white_texture) return false;
  } else if (batch.mesh >= raster.meshes.size() || raster.meshes[batch.mesh].own_texture) {
    return false;
  }
  if (batch.first_instance > instances.size() || batch.instance_count > instances.size() - batch.first_instance)
    return false;
  for (const RasterInstance& inst : instances.subspan(batch.first_instance, batch.instance_count)) {
    // The shader's opacity is this alpha times the texel's and the vertex
    // colour's; the paint base is u32(params.z) >> 1 and the terrain paint
    // base u32(n0.w), each 0 for no paint (NaN fails every test here).
    if (!(inst.color.a == 1.0f)) return false;
    if (!(inst.params.z >= 0.0f && inst.params.z < 2.0f)) return false;
    if (!(inst.n0.w >= 0.0f && inst.n0.w < 1.0f)) return false;
  }
  return true;
}

CasterBatches gather_opaque_instances(Raster& raster, const Gpu& gpu, const RasterDrawLists& lists) {
  std::vector<RasterInstance> instances;
  instances.reserve(lists.meshes.size() + lists.materials.size() + lists.skinned.size());
  CasterBatches batches = batch_casters(raster, lists, instances);
  upload_instances(raster, gpu, instances);
  return batches;
}

GlassBatches batch_glass_layer(const Raster& raster, const RasterDrawLists& lists, std::span<const float> splits,
                               std::uint32_t layer, std::vector<RasterInstance>& instances) {
  const std::vector<std::uint8_t> glass = glass_table(raster.mat_ext);
  auto in_layer = [&](const RasterInstance& instance) {
    return instance_flagged(glass, instance) && glass_layer(splits, instance) == layer;
  };
  Batcher meshes(lists.meshes.size());
  for (const MeshDrawItem& item : lists.meshes)
    if (in_layer(item.instance)) meshes.add(key_of(item.texture, item.mesh), item.texture, item.instance);
  Batcher skinned(lists.skinned.size());
  for (const SkinnedDrawItem& item : lists.skinned)
    if (in_layer(item.instance)) skinned.add(key_of(item.texture, item.mesh), item.texture, item.instance, item.skin_meta);
  GlassBatches out;
  out.meshes = draw_batches(meshes.flatten(instances));
  out.skinned = draw_batches(skinned.flatten(instances));
  return out;
}

// ---- buffers -------------------------------------------------------------------

void write_raster_frame_stores(Raster& raster, const Gpu& gpu, const Globals& globals) {
  gpu.queue.write_buffer(raster.globals_buffer, 0, detail::bytes_of(globals));
  const std::uint32_t storage = BufferUsages::STORAGE | BufferUsages::COPY_DST;
  bool rebuild = false;
  if (raster.skin_dirty) {
    raster.skin_dirty = false;
    // With an empty palette there is nothing a skinned draw could read.
    if (!raster.skin_palette.empty()) {
      const std::uint64_t palette_bytes = raster.skin_palette.size() * sizeof(raster.skin_palette[0]);
      const std::uint64_t meta_bytes = raster.skin_meta.size() * sizeof(raster.skin_meta[0]);
      if (palette_bytes > raster.skin_palette_buffer.size()) {
        raster.skin_palette_buffer = gpu.device.create_buffer(
            {"raster-skin-palette", detail::next_power_of_two(palette_bytes), storage, false});
        rebuild = true;
      }
      if (meta_bytes > raster.skin_meta_buffer.size()) {
        raster.skin_meta_buffer = gpu.device.create_buffer(
            {"raster-skin-meta", detail::next_power_of_two(meta_bytes), storage, false});
        rebuild = true;
      }
      if (rebuild) rebuild_raster_globals_group(raster, gpu);
      gpu.queue.write_buffer(raster.skin_palette_buffer, 0,
                             detail::bytes_of(std::span<const vexmora_core::math::Mat4>(raster.skin_palette)));
      gpu.queue.write_buffer(raster.skin_meta_buffer, 0,
                             detail::bytes_of(std::span<const std::array<std::uint32_t, 4>>(raster.skin_meta)));
    }
  }
  SurfaceExtras& ext = raster.mat_ext;
  if (ext.dirty) {
    ext.dirty = false;
    const std::uint64_t lanes = ext.lanes.size();
    if (lanes > ext.capacity_lanes) {
      ext.capacity_lanes = static_cast<std::uint32_t>(detail::next_power_of_two(lanes));
      ext.buffer = gpu.device.create_buffer({"raster-mat-ext", std::uint64_t{ext.capacity_lanes} * 16, storage, false});
      rebuild_raster_globals_group(raster, gpu);
    }
    if (lanes > 0) gpu.queue.write_buffer(ext.buffer, 0, detail::bytes_of(std::span<const Vec4>(ext.lanes)));
  }
}

void ensure_instance_capacity(Raster& raster, const Gpu& gpu, std::uint32_t count) {
  if (count <= raster.instance_capacity) return;
  raster.instance_capacity = static_cast<std::uint32_t>(detail::next_power_of_two(count));
  raster.instance_buffer = gpu.device.create_buffer({"raster-instances",
                                                     std::uint64_t{raster.instance_capacity} * sizeof(RasterInstance),
                                                     BufferUsages::VERTEX | BufferUsages::COPY_DST, false});
}

void upload_instances(Raster& raster, const Gpu& gpu, std::span<const RasterInstance> instances) {
  ensure_instance_capacity(raster, gpu, static_cast<std::uint32_t>(instances.size()));
  if (!instances.empty()) gpu.queue.write_buffer(raster.instance_buffer, 0, detail::bytes_of(instances));
}

// ---- draw loops ------------------------------------------------------------------

namespace {
// The mesh and surface group of a batch; none when either is missing from the
// tables or the mesh has nothing to draw (the GPU layer cannot bind an empty
// buffer whole).
const MeshEntry* batch_mesh(const Raster& raster, const std::optional<std::uint32_t>& texture, std::uint32_t mesh,
                            const BindGroup*& surface) {
  if (mesh >= raster.meshes.size()) return nullptr;
  const MeshEntry& m = raster.meshes[mesh];
  if (m.index_count == 0 || !m.vertex_buffer || !m.index_buffer) return nullptr;
  if (texture) {
    if (*texture >= raster.textures.size()) return nullptr;
    surface = &raster.textures[*texture].binding;
  } else {
    surface = &m.binding;
  }
  return &m;
}

void draw_batch(RenderPass& pass, const MeshEntry& mesh, const BindGroup& surface, std::uint32_t first,
                std::uint32_t count) {
  pass.set_bind_group(1, surface);
  pass.set_vertex_buffer(0, mesh.vertex_buffer);
  pass.set_index_buffer(mesh.index_buffer, IndexFormat::Uint32);
  pass.draw_indexed(mesh.index_count, count, 0, 0, first);
}
}  // namespace

void draw_mesh_batches(const Raster& raster, RenderPass& pass, std::span<const DrawBatch> batches) {
  for (const DrawBatch& b : batches) {
    const BindGroup* surface = nullptr;
    if (const MeshEntry* mesh = batch_mesh(raster, b.texture, b.mesh, surface))
      draw_batch(pass, *mesh, *surface, b.first_instance, b.instance_count);
  }
}

void draw_material_batches(const Raster& raster, RenderPass& pass, std::span<const MaterialDrawBatch> batches) {
  for (const MaterialDrawBatch& b : batches) {
    const VxslMaterial* material = material_of(raster.vxsl_materials, raster.vxsl_instances, b.material);
    const BindGroup* surface = nullptr;
    const MeshEntry* mesh = batch_mesh(raster, b.texture, b.mesh, surface);
    // A material that never got its pipeline would spoil the whole pass.
    if (!material || !material->pipeline || !mesh) continue;
    pass.set_pipeline(material->pipeline);
    pass.set_bind_group(3, raster.vxsl_instances[b.material].group);
    draw_batch(pass, *mesh, *surface, b.first_instance, b.instance_count);
  }
}

}  // namespace vexmora_render
