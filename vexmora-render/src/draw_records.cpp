// The draw records of a view's nodes: one pass over the prepared node list,
// each node yielding the raster entries, blob records and flat 2D surfaces
// of its kind.
#include <algorithm>
#include <cmath>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/layers.hpp"
#include "vexmora_render/draw_records.hpp"

namespace vexmora_render {

namespace mat = vexmora_core::material;
namespace m = vexmora_core::matter;
using vexmora_core::ecs::Transform;
using vexmora_core::math::DVec3;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec2;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

namespace {

// The values index stores.primitive_meshes. kPlane is 3, which is why the sprite branches test for
// at least four entries before they use it.
enum Primitive : std::size_t { kCube = 0, kSphere = 1, kPlane = 3 };
/// The Plane primitive's edge length.
constexpr float kPlaneEdge = 1.4f;

// The camera is subtracted in double precision and only the difference is narrowed to float. With
// a node at x = 10000000.25 and the camera at 10000000 the difference 0.25 survives, while floats
// of that size step by 1 and would lose it. Narrowing before subtracting would make distant nodes
// jitter.
Mat4 relative_model_matrix(const Transform& t, const DVec3& camera) {
  const Vec3 at(t.position - camera);
  return glm::translate(Mat4(1.0f), at) * glm::mat4_cast(t.rotation) * glm::scale(Mat4(1.0f), t.scale);
}

// Colour, rim strength and ambient are compared exactly, but alpha counts as neutral from 1
// upward, so a white tint with alpha 1.5 is skipped as a whole.
bool tint_is_neutral(const mat::Tint& t) {
  return t.color[0] == 1.0f && t.color[1] == 1.0f && t.color[2] == 1.0f && t.color[3] >= 1.0f &&
         t.rim[3] == 0.0f && t.ambient == 1.0f;
}

// Colour and ambient multiply what the instance already holds, while the rim is replaced, and then
// only for a positive strength. Applying the same tint twice would therefore darken an entry
// twice, so each entry must pass through here once.
void apply_tint(const mat::Tint& t, RasterInstance& r) {
  r.color *= Vec4(t.color[0], t.color[1], t.color[2], t.color[3]);
  if (t.rim[3] > 0.0f) {
    r.rim = Vec4(t.rim[0], t.rim[1], t.rim[2], r.rim.w);  // w keeps the packed tiling
    r.params.y = t.rim[3];
  }
  r.params.w *= t.ambient;
}

/// One node's emission: where its raster entries go and how receivers are marked.
struct NodeEmitter {
  // Both references are borrowed from the running build; an emitter is made afresh for each node
  // and must not outlive the call.
  DrawRecords& out;
  const DrawStores& stores;
  Entity entity;
  std::optional<std::uint32_t> custom;
  const Receiver* receiver = nullptr;

  // With a receiver set, one call yields two records: a flat surface for the lighting pass and the
  // ordinary raster entry marked unlit. The instance is taken by value because the tilemap loop
  // passes the same one for each chunk, and the mark must not leak back. params.z holds flags as a
  // number whose bit 0 is the unlit mark, so it is tested before 1 is added: 4 becomes 5, but 5
  // stays 5 instead of carrying into the next bit.
  void raster(std::optional<std::uint32_t> texture, std::uint32_t mesh, RasterInstance instance) {
    if (receiver) {
      FlatSurfaceEntry flat;
      flat.texture = texture;
      flat.mesh = mesh;
      flat.model = Mat4(instance.m0, instance.m1, instance.m2, instance.m3);
      flat.tint = instance.color;
      flat.tile = instance.tile;
      // w names the surface (1 .. 65535, from its node) for the shadow march.
      const float surface = static_cast<float>(entity.index % 65535u + 1u);
      // The surface number is never 0: index 0 gives 1, 65534 gives 65535, and 65535 wraps round
      // to 1 again. Nodes whose indices differ by a multiple of 65535 thus share a number.
      flat.info = Vec4(static_cast<float>(receiver->rank), receiver->casts ? 1.0f : 0.0f, instance.rim.w, surface);
      out.flat.push_back(flat);
      // Drawn unlit by the raster; the 2D lighting pass lights it.
      if ((static_cast<std::uint64_t>(instance.params.z) & 1u) == 0) instance.params.z += 1.0f;
    }
    plain(texture, mesh, instance);
  }

  // Picks the list by the node's custom shader and ignores the receiver, so primitives and water,
  // which call it directly, never make flat surfaces.
  void plain(std::optional<std::uint32_t> texture, std::uint32_t mesh, const RasterInstance& instance) {
    if (custom)
      out.materials.push_back(MaterialDrawItem{texture, mesh, *custom, instance});
    else
      out.meshes.push_back(MeshDrawItem{texture, mesh, instance});
  }
};

// Gives nothing without a raster, without an id or for an id past the size table. Callers then
// fall back to the sprite's own size and to no texel inset.
std::optional<Vec2> texture_pixels(const DrawStores& stores, std::optional<std::uint32_t> id) {
  if (!stores.raster || !id || *id >= stores.texture_sizes.size()) return std::nullopt;
  return Vec2(stores.texture_sizes[*id]);
}

}  // namespace

// Gathers the fields that material_surface leaves out of the instance. Shading is reduced to one
// flag: any value other than Physical gives false.
SurfaceExtrasRequest material_extras_request(const mat::Material& material) {
  SurfaceExtrasRequest r;
  r.roughness = material.roughness;
  r.metallic = material.metallic;
  r.normal_strength = material.normal_strength;
  r.occlusion_strength = material.occlusion_strength;
  r.reflectivity = material.reflectivity;
  r.transmission = material.transmission;
  r.ior = material.ior;
  r.thickness = material.thickness;
  r.physical = material.shading == mat::Shading::Physical;
  r.fog = material.fog;
  r.retro = material.retro;
  return r;
}

// Builds into a fresh result; the overload below refills lists that the caller keeps from one call
// to the next.
DrawRecords build_draw_records(const World& world, const ViewState& view, std::uint32_t cull_mask,
                               std::optional<std::uint32_t> target, const DrawStores& stores) {
  DrawRecords out;
  build_draw_records(world, view, cull_mask, target, stores, out);
  return out;
}

// Each node passes the visibility, layer and frustum tests first, then adds its texture-paint
// layers, then the records of its kind, and is tinted last. The tint step relies on that order,
// since it finds a node's entries by their place at the end of the lists.
void build_draw_records(const World& world, const ViewState& view, std::uint32_t cull_mask,
                        std::optional<std::uint32_t> target, const DrawStores& stores, DrawRecords& out) {
  out.meshes.clear();
  out.materials.clear();
  out.skinned.clear();
  out.flat.clear();
  out.blobs.clear();
  out.culled = 0;
  // Counts the whole node list, including hidden, disabled and masked nodes, whereas culled counts
  // frustum rejections alone. The difference of the two is therefore not the number of nodes
  // drawn.
  out.nodes = view.nodes.size();
  const CullFrustum frustum = cull_frustum(frustum_from_view_proj(view.view_proj));
  const DVec3& camera = view.camera_position;

  // Maps an entity to the first members of its paint's pairs, gathered once so that the node loop
  // needs one lookup. A primitive uses the front of the list, a model receives all of it.
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> regions;
  if (const auto* paints = world.column<m::VertexPaint>()) {
    for (const auto& entry : paints->dense()) {
      const auto it = stores.vertex_paint.find(entry.value.id);
      if (it == stores.vertex_paint.end()) continue;
      // Indexing creates the entry even when the paint has no pairs, so a found list may still be
      // empty and readers must check before calling front().
      auto& list = regions[entry.entity.to_bits()];
      for (const auto& pair : it->second) list.push_back(pair.first);
    }
  }

  const auto& prims = stores.primitive_meshes;
  // Gives 0 when there is no raster or the mesh lies past the end of the table.
  const auto imported_base = [&](std::uint32_t mesh) -> std::uint32_t {
    if (!stores.raster || mesh >= stores.mesh_paint_bases.size()) return 0;
    return stores.mesh_paint_bases[mesh];
  };

  // The columns read for every node, found once: a column no entity has is
  // otherwise looked up by its key again at each read.
  const vexmora_core::ecs::HierarchyView hierarchy(world);
  const auto* visibles = world.column<m::Visible>();
  const auto* materials = world.column<mat::Material>();
  const auto* texture_paints = world.column<m::TexturePaint>();
  const auto* tints = world.column<mat::Tint>();
  // A missing column and a missing value both come back as null, so each use below needs a single
  // test.
  const auto value_in = [](const auto* column, std::uint32_t index) {
    return column ? column->value_of(index) : nullptr;
  };

  for (const auto& [entity, matter] : view.nodes) {
    const std::uint32_t index = entity.index;
    // A node without the component counts as visible; it takes an explicit false to hide it.
    if (const auto* visible = value_in(visibles, index); visible && !visible->value) continue;
    if (hierarchy.is_disabled(index)) continue;
    // A view without layer data ignores cull_mask altogether.
    if (view.layers &&
        !layer_drawn(cull_mask, vexmora_core::layers::layer_index(view.layers->names, world, index)))
      continue;
    Transform t = hierarchy.world_transform(index);
    // The offset is added before the frustum test and the model matrix, so a shifted node is
    // culled where it is drawn and not where it is stored.
    if (!view.offsets.empty()) {
      const auto it = view.offsets.find(entity.to_bits());
      if (it != view.offsets.end()) t.position += DVec3(it->second.x, it->second.y, it->second.z);
    }

    const mat::Material* material = value_in(materials, index);
    // Stays empty when the material names a texture that is not in the table; the node is then
    // drawn untextured, not dropped.
    std::optional<std::uint32_t> texture_id;
    if (material && material->texture) {
      const auto it = stores.texture_names.find(*material->texture);
      if (it != stores.texture_names.end()) texture_id = it->second;
    }
    // A sprite with a positive ppu takes its size from the texture, so the pixel size has to be
    // known before the cull test.
    std::optional<Vec2> sprite_pixels;
    if (matter.as<m::Matter::Sprite>()) sprite_pixels = texture_pixels(stores, texture_id);
    if (node_culled_by_frustum(world, stores.sprites, stores.mesh_extents, stores.poses, entity, matter, t, camera,
                               frustum, sprite_pixels)) {
      ++out.culled;
      continue;
    }

    const Mat4 model = relative_model_matrix(t, camera);
    // A material replaces the defaults as a whole, it is not merged with them: a primitive's own
    // colour and a blob's default rim have no effect once the node has a material.
    const auto node_params = [&](const InstanceParams& defaults) {
      return material ? material_surface(*material) : defaults;
    };

    // Texture-paint layers: always plain, always translucent, never tinted.
    if (const auto* paint = value_in(texture_paints, index)) {
      const auto it = stores.texture_paint.find(paint->id);
      if (it != stores.texture_paint.end()) {
        for (const TexturePaintLayer& layer : it->second) {
          InstanceParams p = node_params(InstanceParams{});
          p.tile = Vec4(0.0f);
          p.tiling_mode = 0;
          p.tiling_rotation = 0.0f;
          // Caps the opacity just below 1: an opaque material's 1.0 becomes 0.998, while 0.5 stays
          // as it is.
          p.opacity = std::min(p.opacity, 0.998f);
          // A nonzero brush_base wins and turns modulation on; otherwise plain_base is used with
          // modulation off.
          p.modulate = layer.brush_base != 0;
          p.vpaint_base = layer.brush_base != 0 ? layer.brush_base : layer.plain_base;
          out.meshes.push_back({layer.texture, layer.mesh, make_raster_instance(model, p)});
        }
      }
    }

    // A node textured with the picture this view renders into is drawn untextured here.
    const bool textured = texture_id && (!target || *texture_id != *target);
    const std::optional<std::uint32_t> texture = textured ? texture_id : std::nullopt;

    NodeEmitter emit{out, stores, entity, std::nullopt, nullptr};
    // Most views have no custom shaders, receivers or paint: an empty table
    // is not searched (a search still hashes the key and divides by the
    // bucket count).
    if (!stores.custom_shaders.empty())
      if (const auto it = stores.custom_shaders.find(entity.to_bits()); it != stores.custom_shaders.end())
        emit.custom = it->second;
    if (stores.receivers && !stores.receivers->empty()) {
      const auto it = stores.receivers->find(entity.to_bits());
      if (it != stores.receivers->end()) emit.receiver = &it->second;
    }
    // Held aside here and handed back to the emitter in the tilemap, batch and sprite branches
    // just before they call raster().
    const Receiver* receiver = emit.receiver;
    emit.receiver = nullptr;  // only 2D surfaces take the receiver rule

    // The list lengths are taken after the texture-paint layers were pushed, which is what keeps
    // the tint step below from reaching them. Moving this above that block would tint the layers
    // too.
    const std::size_t first_mesh = out.meshes.size(), first_material = out.materials.size(),
                      first_skinned = out.skinned.size(), first_flat = out.flat.size();

    if (const auto* prim = matter.as<m::Matter::Primitive>()) {
      const auto shape = static_cast<std::size_t>(prim->shape);
      // A shape without a mesh in the table draws nothing.
      if (shape < prims.size()) {
        InstanceParams defaults;
        defaults.tint = Vec3(prim->color[0], prim->color[1], prim->color[2]);
        InstanceParams p = node_params(defaults);
        // The material's shading, surface values and retro block live in the
        // extras store, not in the instance: without its entry a Physical or
        // transmissive material would draw as the neutral surface.
        if (material && stores.raster && stores.extras)
          p.extras_index = intern_surface_extras(*stores.extras, material_extras_request(*material));
        const auto rit = regions.empty() ? regions.end() : regions.find(entity.to_bits());
        // Only the first paint entry counts for a primitive, as it has a single mesh. An empty
        // list or a leading 0 falls back to the base imported with the mesh, and modulate is then
        // left as node_params gave it.
        if (rit != regions.end() && !rit->second.empty() && rit->second.front() != 0) {
          p.vpaint_base = rit->second.front();
          p.modulate = true;
        } else {
          p.vpaint_base = imported_base(prims[shape]);
        }
        emit.plain(texture, prims[shape], make_raster_instance(model, p));
      }
    } else if (const auto* blob = matter.as<m::Matter::Blob>()) {
      InstanceParams defaults;
      defaults.rim = Vec3(0.5f, 0.6f, 0.8f);
      defaults.rim_strength = 0.12f;
      // The position is passed without subtracting the camera, unlike the model matrices of the
      // other kinds, and the size follows the x scale alone, so scaling a blob in y or z changes
      // nothing.
      out.blobs.push_back({t.position, blob->scale * t.scale.x, node_params(defaults)});
    } else if (matter.as<m::Matter::Mesh>() || matter.as<m::Matter::MapMesh>()) {
      // A map's solids are registered as the model "@map/<id>"; a Terrain is
      // drawn through its streamed chunks, not here.
      if (stores.raster && stores.draw_model_parts) {
        const auto* mesh = matter.as<m::Matter::Mesh>();
        // A map with id 7 gets the key "@map/7". The frustum test builds the same string to find
        // the extent, so both places must change together.
        const std::string key = mesh ? mesh->asset_path : "@map/" + std::to_string(matter.as<m::Matter::MapMesh>()->id);
        ModelDraw draw;
        draw.entity = entity;
        // The key is a local string, and the pose and paint list are borrowed as well, so
        // draw_model_parts must be done with these pointers when it returns.
        draw.key = &key;
        if (mesh) {
          const auto pose = stores.poses.find(entity.to_bits());
          if (pose != stores.poses.end()) draw.pose = &pose->second;
        }
        draw.model = model;
        draw.texture = texture;
        if (material) draw.params = material_surface(*material);
        draw.custom_material = emit.custom;
        // The list is passed even when it is empty; a null pointer means the entity has no known
        // paint.
        const auto rit = regions.find(entity.to_bits());
        if (rit != regions.end()) draw.paint_regions = &rit->second;
        // The callback appends to the same lists, so the tint step, which works from the lengths
        // taken earlier, also covers the parts it adds.
        stores.draw_model_parts(draw, out);
      }
    } else if (const auto* water = matter.as<m::Matter::WaterVolume>()) {
      const std::size_t shape = water->pool ? kCube : kSphere;
      if (shape < prims.size()) {
        Transform scaled = t;
        // Divides by the size of the unscaled mesh, a cube of half edge 0.7 or a sphere of radius
        // 0.85. A radius of 1.7 gives a scale of 2, which brings the sphere to 1.7 before the
        // node's own scale. A copy is scaled, so t keeps the node's transform.
        scaled.scale *= water->pool ? water->half_extents / 0.7f : Vec3(water->radius / 0.85f);
        InstanceParams p;
        p.tint = Vec3(water->tint[0], water->tint[1], water->tint[2]);
        p.opacity = water->frozen ? 1.0f : 0.55f;
        p.shininess = water->frozen ? 8.0f : 96.0f;
        p.specular_strength = water->frozen ? 0.15f : 0.9f;
        // The material supplies the highlight values, but the tint stays the water's own. Its
        // alpha is used for unfrozen water and only when it differs from 1: alpha 0.3 gives 0.3,
        // while alpha 1 keeps 0.55, so an opaque material does not turn the water solid.
        if (material) {
          p.specular = Vec3(material->specular[0], material->specular[1], material->specular[2]);
          p.shininess = material->shininess;
          p.specular_strength = material->specular_strength;
          if (!water->frozen && material->alpha != 1.0f) p.opacity = material->alpha;
          if (stores.raster && stores.extras)
            p.extras_index = intern_surface_extras(*stores.extras, material_extras_request(*material));
        }
        p.vpaint_base = imported_base(prims[shape]);
        emit.plain(texture, prims[shape], make_raster_instance(relative_model_matrix(scaled, camera), p));
      }
    } else if (matter.as<m::Matter::Tilemap>()) {
      const auto it = stores.tilemap_chunks.find(entity.to_bits());
      if (it != stores.tilemap_chunks.end() && !it->second.empty()) {
        InstanceParams p = node_params(InstanceParams{});
        // The material's tiling is dropped for a tilemap, and the one instance serves all of its
        // chunks, whose meshes are told apart by chunk.mesh alone.
        p.tiling_mode = 0;
        p.tile = Vec4(0.0f);
        p.tiling_rotation = 0.0f;
        const RasterInstance instance = make_raster_instance(model, p);
        emit.receiver = receiver;
        for (const TilemapChunk& chunk : it->second) {
          if (chunk.skip) continue;
          // The chunk's own texture wins when its name is known, even on a chunk marked
          // untextured. An unknown name leaves the choice made here: none for an untextured chunk,
          // otherwise the node's texture.
          std::optional<std::uint32_t> chunk_texture = chunk.untextured ? std::nullopt : texture;
          if (chunk.texture) {
            const auto named = stores.texture_names.find(*chunk.texture);
            if (named != stores.texture_names.end()) chunk_texture = named->second;
          }
          emit.raster(chunk_texture, chunk.mesh, instance);
        }
      }
    } else if (const auto* batch = matter.as<m::Matter::SpriteBatch>()) {
      const auto it = stores.sprites.find(entity.to_bits());
      if (prims.size() >= 4 && it != stores.sprites.end()) {
        const std::optional<Vec2> pixels = textured ? texture_pixels(stores, texture) : std::nullopt;
        // The size of one pixel in texture coordinates, passed on as the inset limit for sheet
        // cells; a width of 256 gives 1/256. The floor of 1 avoids dividing by a zero size, and
        // zero stands for no inset.
        const Vec2 texel = pixels ? 1.0f / glm::max(*pixels, Vec2(1.0f)) : Vec2(0.0f);
        // Expresses the size in plane edges: a batch size of 2.8 gives 2.
        const float edge = batch->size / kPlaneEdge;
        emit.receiver = receiver;
        for (const BatchSprite& s : it->second) {
          InstanceParams p;
          if (material) {
            // The material is copied because the cell differs per sprite and the component is
            // shared. Negative cells become 0 before the cast, as -1 would turn into 4294967295.
            mat::Material cell = *material;
            cell.cell = static_cast<std::uint32_t>(std::max(s.cell, 0));
            p = material_surface_inset(cell, texel);
          }
          p.tint *= Vec3(s.tint);
          p.opacity *= s.tint.w;
          // Zero and negative scales become a tiny positive size, so a batch sprite cannot be
          // mirrored through its scale and its matrix does not collapse.
          const Vec3 size(std::max(edge * s.scale.x, 1e-6f), std::max(edge * s.scale.y, 1e-6f),
                          std::max(edge * std::max(s.scale.x, s.scale.y), 1e-6f));
          // Read from the right: the plane is sized, turned about its own centre, moved to its
          // place in the batch and then carried along by the node. Swapping the rotation and the
          // translation would swing sprites round the batch origin.
          const Mat4 m = model * glm::translate(Mat4(1.0f), s.position) *
                         glm::rotate(Mat4(1.0f), s.rotation, Vec3(0, 0, 1)) * glm::scale(Mat4(1.0f), size);
          emit.raster(texture, prims[kPlane], make_raster_instance(m, p));
        }
      }
    } else if (const auto* sprite = matter.as<m::Matter::Sprite>()) {
      if (prims.size() >= 4) {
        const std::optional<Vec2> pixels = textured ? texture_pixels(stores, texture) : std::nullopt;
        const Vec2 texel = pixels ? 1.0f / glm::max(*pixels, Vec2(1.0f)) : Vec2(0.0f);
        float cols = 1.0f, rows = 1.0f;
        if (material) {
          cols = static_cast<float>(std::max<std::uint32_t>(material->sheet_cols, 1));
          rows = static_cast<float>(std::max<std::uint32_t>(material->sheet_rows, 1));
        }
        Vec2 size(sprite->size);
        // One cell's size in pixels divided by ppu. A 256 by 128 sheet with 4 columns, 2 rows and
        // ppu 64 gives 1 by 1. base_radius repeats this sum for culling, so a change here belongs
        // there too.
        if (sprite->ppu > 0.0f && pixels) size = Vec2(pixels->x / cols / sprite->ppu, pixels->y / rows / sprite->ppu);
        // A pivot of 0.5 gives no shift; a pivot of 0 on a size of 2 shifts the quad by +1, half
        // its size.
        const Vec2 pivot = (Vec2(0.5f) - sprite->pivot) * size;
        // Flipping negates the scale but not the pivot shift, so the image is mirrored in place
        // about the quad's centre. The clamp keeps an infinite size from reaching the matrix.
        const float sx = std::clamp((sprite->flip_x ? -size.x : size.x) / kPlaneEdge, -1e6f, 1e6f);
        const float sy = std::clamp((sprite->flip_y ? -size.y : size.y) / kPlaneEdge, -1e6f, 1e6f);
        const float sz = std::max(std::max(size.x, size.y) / kPlaneEdge, 1e-6f);
        const Mat4 m = model * glm::translate(Mat4(1.0f), Vec3(pivot, 0.0f)) * glm::scale(Mat4(1.0f), Vec3(sx, sy, sz));
        InstanceParams p;
        if (material) {
          // The sprite's own cell replaces the material's, in a copy so that the stored material
          // is untouched.
          mat::Material cell = *material;
          cell.cell = sprite->cell;
          p = material_surface_inset(cell, texel);
        }
        emit.receiver = receiver;
        emit.raster(texture, prims[kPlane], make_raster_instance(m, p));
      }
    }

    if (const auto* tint = value_in(tints, index); tint && !tint_is_neutral(*tint)) {
      for (std::size_t i = first_mesh; i < out.meshes.size(); ++i) apply_tint(*tint, out.meshes[i].instance);
      for (std::size_t i = first_material; i < out.materials.size(); ++i) apply_tint(*tint, out.materials[i].instance);
      for (std::size_t i = first_skinned; i < out.skinned.size(); ++i) apply_tint(*tint, out.skinned[i].instance);
      // A flat entry copied its colour when it was emitted, before the tint reached the raster
      // entry, so it needs the same multiplication here. Rim and ambient changes do not reach it.
      for (std::size_t i = first_flat; i < out.flat.size(); ++i)
        out.flat[i].tint *= Vec4(tint->color[0], tint->color[1], tint->color[2], tint->color[3]);
    }
  }
}

}  // namespace vexmora_render
