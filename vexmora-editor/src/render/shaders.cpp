/*
 * Compiles the project's shader source files, installs the results in the renderer and keeps what
 * the nodes wear in step with the scene. Surface materials, field shapes and screen passes take
 * the same path: gather the file paths the scene names, sort them, refresh each file through a
 * cache whose callback installs a new module, then bind, splice or queue what compiled. The
 * material and field shape passes compare with stored state first, so a repeated call does little
 * when nothing changed. Slots kept in the caches and bindings index renderer tables, so both sides
 * must be emptied together when the project changes.
 */
#include "render/shaders.hpp"

#include <algorithm>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "anim/draws.hpp"
#include "app/editor.hpp"
#include "project/asset_refs.hpp"
#include "project/textures.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_render/post.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/raymarch.hpp"
#include "vexmora_render/ui.hpp"

namespace vexmora_editor::render {
namespace {
namespace fs = std::filesystem;
namespace vs = vexmora_shader;
namespace vr = vexmora_render;
using vexmora_core::ecs::Entity;
using vexmora_core::material::Material;

// "line:column: message" at a byte offset of the source, both from 1, the
// column counted in characters.
std::string shader_text_place(std::string_view source, std::uint32_t offset, std::string_view message) {
  // Clamped so that the loop cannot read past the end; an offset at or beyond the end reports the
  // place just after the last character.
  offset = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(source.size()));
  std::uint32_t line = 1, column = 1;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and do not advance the column. In
  // "ab\ncd" offset 4 passes a, b, the newline and c, which gives 2:2, the place of d.
  for (std::uint32_t i = 0; i < offset; ++i) {
    const auto byte = static_cast<unsigned char>(source[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0u) != 0x80u) {
      ++column;
    }
  }
  return std::to_string(line) + ":" + std::to_string(column) + ": " + std::string(message);
}

// The generated code is checked together with the raster text that hosts it, so a clash between
// the two shows up as an error string here and not when the pipeline is built. A failed check is
// translated back to a place in the author's own source.
std::expected<vs::GeneratedFragment, std::string> compile_fragment_file(const std::string& text) {
  auto generated = vs::vxsl_compile_fragment(text);
  if (!generated) return std::unexpected(std::move(generated.error()));
  if (auto failure = vs::vxsl_validate_module(vr::raster_text(), generated->wgsl))
    return std::unexpected(shader_check_failure_text(text, generated->line_map, *failure));
  return std::move(*generated);
}

// Same two stages as compile_fragment_file, but checked against the post host text, because a
// screen shader is built into that host and not into the raster one.
std::expected<vs::GeneratedPost, std::string> compile_post_file(const std::string& text) {
  auto generated = vs::vxsl_compile_post(text);
  if (!generated) return std::unexpected(std::move(generated.error()));
  if (auto failure = vs::vxsl_validate_module(vr::post_host_text(), generated->wgsl))
    return std::unexpected(shader_check_failure_text(text, generated->line_map, *failure));
  return std::move(*generated);
}

// Makes, rewrites or keeps one binding for this frame's instance; a fresh
// binding takes the slot freed last, if any.
void bind_instance(app::Editor& e, MaterialShaderBinding& b, bool fresh, std::vector<std::uint32_t>& free_list,
                   const ShaderModuleInstance& instance) {
  // Both pointers are dereferenced unchecked: compile_shaders returns early without a GPU and a
  // raster, and any new caller must do the same.
  vr::Raster& raster = *e.window.raster;
  const vr::Gpu& gpu = *e.window.gpu;
  // Ids keep the position of their texture slot, so a slot without a texture stays as an empty
  // entry. Comparing ids and not paths means that a path which comes to resolve to another id also
  // remakes the binding.
  std::vector<std::optional<std::uint32_t>> ids;
  ids.reserve(instance.textures.size());
  for (const auto& path : instance.textures)
    ids.push_back(path ? project::load_texture(e, *path) : std::nullopt);
  // With the same pipeline and the same textures only the parameter block can differ. An equal
  // block costs no GPU work; a changed one is written in place if it fits the existing buffer, and
  // otherwise falls through to a full remake.
  if (!fresh && b.shader_slot == instance.slot && b.textures == ids) {
    if (b.block == instance.block) return;
    // Only the values changed: one buffer write, when the buffer holds them.
    if (b.binding_slot < raster.vxsl_instances.size() &&
        instance.block.size() <= raster.vxsl_instances[b.binding_slot].params.size()) {
      gpu.queue.write_buffer(raster.vxsl_instances[b.binding_slot].params, 0, instance.block);
      b.block = instance.block;
      return;
    }
  }
  // An existing binding is remade in its own slot. A fresh one replaces a freed slot, or asks for
  // a new one when none is free: with 4 and 7 in the list it takes 7 and leaves 4 for the next.
  bool replace = !fresh;
  std::uint32_t index = b.binding_slot;
  if (fresh && !free_list.empty()) {
    replace = true;
    index = free_list.back();
    free_list.pop_back();
  }
  // The returned index is stored even on a replace, since the free lists and the in-place write
  // both find the instance through binding_slot.
  b.binding_slot = vr::create_vxsl_material_instance(raster, gpu, replace, index, instance.slot, instance.block, ids);
  b.shader_slot = instance.slot;
  b.block = instance.block;
  b.textures = std::move(ids);
}
}  // namespace

// Turns a failure in generated code into a place in the shader source. The bare message is
// returned when the failure has no line, or when its line comes before the first mapped one.
std::string shader_check_failure_text(std::string_view source, const std::vector<vs::LineMapEntry>& line_map,
                                      const vs::ModuleCheckFailure& failure) {
  if (!failure.line) return failure.message;
  const vs::LineMapEntry* found = nullptr;
  for (const vs::LineMapEntry& entry : line_map)
    if (entry.line <= *failure.line) found = &entry;
  if (!found) return failure.message;
  return shader_text_place(source, found->span.start, failure.message);
}

// None means that the material sets no value of that name, which leaves the choice to the packer
// that asked.
std::optional<std::array<float, 4>> slot_parameter(const std::map<std::string, std::array<float, 4>>& params,
                                                   std::string_view name) {
  const auto it = params.find(std::string(name));
  if (it == params.end()) return std::nullopt;
  return it->second;
}

// Packs either kind of tiling into eight floats, with the fifth telling them apart: 1 for UV
// tiling, 2 for triplanar. UV tiling fills the first four with count and offset and the sixth with
// its rotation turned from degrees to radians, so 90 becomes about 1.5708. Triplanar tiling uses
// only the last two, for scale and blend.
std::optional<std::array<float, 8>> slot_tiling(const std::map<std::string, vexmora_core::material::Tiling>& tiling,
                                                std::string_view name) {
  const auto it = tiling.find(std::string(name));
  if (it == tiling.end()) return std::nullopt;
  if (const auto* uv = std::get_if<vexmora_core::material::UvTiling>(&it->second))
    return std::array<float, 8>{uv->count.x, uv->count.y, uv->offset.x, uv->offset.y, 1.0f,
                                uv->rotation * 0.017453292f, 0.0f, 0.0f};
  const auto& tri = std::get<vexmora_core::material::TriplanarTiling>(it->second);
  return std::array<float, 8>{0.0f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, tri.scale, tri.blend};
}

namespace {

// The instance of one wearer of the file whose cache entry this is (null:
// never met) into `out`, whose storage is kept; false without a module.
bool module_instance_into(const ShaderFileEntry<vs::GeneratedFragment>* entry, const Material& material,
                          ShaderModuleInstance& out) {
  // An entry can exist without a module, so both are tested. On false `out` is left untouched and
  // may still describe the previous wearer, so callers must not use it.
  if (!entry || !entry->module) return false;
  const vs::GeneratedFragment& module = *entry->module;
  out.slot = entry->slot;
  out.textures.clear();
  vs::vxsl_pack_fragment_params_into(
      out.block, module.uniforms, module.texture_slots,
      [&](std::string_view name) { return slot_parameter(material.shader_params, name); },
      [&](std::string_view name) { return slot_tiling(material.shader_tiling, name); });
  // The shorter of the two lists bounds the loop, so neither is indexed out of range.
  const std::size_t n = std::min(module.texture_slots.size(), module.texture_defaults.size());
  out.textures.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    // A texture set on the material wins over the module's default for that slot; the default may
    // itself be empty, and is then passed on as no texture.
    const auto own = material.shader_textures.find(module.texture_slots[k]);
    out.textures.push_back(own != material.shader_textures.end() ? std::optional<std::string>(own->second)
                                                                 : module.texture_defaults[k]);
  }
  return true;
}

}  // namespace

// One-off form for a single material, with a cache lookup and new storage on each call.
// compile_shaders uses the helper directly so that it can reuse one instance for all its wearers.
std::optional<ShaderModuleInstance> shader_module_instance(const FragmentShaderCache& cache, std::string_view path,
                                                           const Material& material) {
  const auto it = cache.find(path);
  ShaderModuleInstance out;
  if (!module_instance_into(it == cache.end() ? nullptr : &it->second, material, out)) return std::nullopt;
  return out;
}

// Runs in a fixed order: collect wearers, refresh their files, bind an instance for each, then
// drop stale bindings. The wearer lists hold pointers and string views into the world, the loaded
// models and the material library, so none of these may be changed before the function ends.
void compile_shaders(app::Editor& e) {
  auto& w = e.window;
  if (!w.gpu || !w.raster) return;
  ProjectShaders& s = e.render.shaders;
  const auto& world = e.world.entities;

  std::vector<Entity> shape_nodes;
  if (const auto* column = world.column<vexmora_core::matter::Matter>())
    for (const auto& entry : column->dense())
      if (entry.value.as<vexmora_core::matter::Matter::FieldShape>()) shape_nodes.push_back(entry.entity);

  // The wearers, met once: each with the number of its path among the paths
  // met (each once, in the order met). Scenes name few shader files, so a
  // scan of those found so far beats hashing every wearer's path.
  struct NodeWearer {
    Entity entity;
    const Material* material;
    std::uint32_t path;
  };
  struct PartWearer {
    const std::string* part;
    Entity entity;
    const Material* material;
    std::uint32_t path;
  };
  std::vector<NodeWearer> node_wearers;
  std::vector<PartWearer> part_wearers;
  if (const auto* column = world.column<Material>()) node_wearers.reserve(column->dense().size());
  std::vector<std::string_view> paths;
  // A key of each path found (its length and its first and last eight
  // bytes, where paths of one folder differ), so that the scan compares the
  // bytes of one path, not of every one sharing the wearer's length.
  std::vector<std::uint64_t> path_hashes;
  // Copies bytes with memcpy because the path may not be aligned for a 64-bit read. A path shorter
  // than eight bytes gives the same bytes to head and tail, with the rest zero. Only the low eight
  // bits of the length survive the shift; a collision is harmless, since note_path compares the
  // full path as well.
  const auto path_hash = [](std::string_view path) {
    std::uint64_t head = 0, tail = 0;
    const std::size_t n = std::min<std::size_t>(path.size(), 8);
    std::memcpy(&head, path.data(), n);
    std::memcpy(&tail, path.data() + path.size() - n, n);
    return (head * 0x9E3779B97F4A7C15ull) ^ tail ^ (std::uint64_t{path.size()} << 56);
  };
  std::unordered_map<std::string_view, std::uint32_t> many_paths;
  // Returns the number of a path, adding it on first sight. The seventeenth distinct path copies
  // all of them into the map; from then on the map answers and path_hashes stops growing, so the
  // scan must not be used again in this call.
  auto note_path = [&](const std::string& path) -> std::uint32_t {
    if (many_paths.empty()) {
      const std::uint64_t h = path_hash(path);
      for (std::size_t i = 0; i < paths.size(); ++i)
        if (path_hashes[i] == h && paths[i] == path) return static_cast<std::uint32_t>(i);
      paths.push_back(path);
      path_hashes.push_back(h);
      if (paths.size() > 16)
        for (std::size_t i = 0; i < paths.size(); ++i) many_paths.emplace(paths[i], static_cast<std::uint32_t>(i));
      return static_cast<std::uint32_t>(paths.size() - 1);
    }
    const auto [it, fresh] = many_paths.try_emplace(path, static_cast<std::uint32_t>(paths.size()));
    if (fresh) paths.push_back(path);
    return it->second;
  };
  // The shader is dereferenced without a test, so this collector and the next must deliver only
  // materials that name one.
  shader_entry_collect(world, shape_nodes, [&](Entity entity, const Material& m) {
    node_wearers.push_back({entity, &m, note_path(*m.shader)});
  });
  shader_btree_collect(world, shape_nodes, [&](const std::string& part, Entity entity, const Material& m) {
    part_wearers.push_back({&part, entity, &m, note_path(*m.shader)});
  });
  // A model part named after a project material that names a shader wears
  // it, where the node gives the part no material of its own.
  const project::MaterialLibrary& library = e.project.material_library;
  // Tested once up front, so that a project whose library names no shader skips the walk over each
  // model's parts.
  if (std::any_of(library.begin(), library.end(),
                  [](const auto& entry) { return entry.second.shader.has_value(); }))
    if (const auto* column = world.column<vexmora_core::matter::Matter>())
      for (const auto& entry : column->dense()) {
        const auto* mesh = entry.value.as<vexmora_core::matter::Matter::Mesh>();
        if (!mesh) continue;
        const auto model = e.project.models.loaded_models.find(mesh->asset_path);
        if (model == e.project.models.loaded_models.end()) continue;
        const auto* own = world.get<vexmora_core::material::ObjectMaterials>(entry.entity.index);
        for (std::size_t i = 0; i < model->second.parts.size(); ++i) {
          const std::string* key = nullptr;
          // A true result means that the node supplies this part's material itself, so the library
          // must not add a second wearer for it.
          if (anim::node_part_material(own, model->second, i, key)) continue;
          const Material* m = anim::library_part_material(library, model->second, i);
          if (m && m->shader)
            part_wearers.push_back({&model->second.parts[i].name, entry.entity, m, note_path(*m->shader)});
        }
      }
  // Files are refreshed in byte order of their paths.
  std::vector<std::uint32_t> by_name(paths.size());
  for (std::uint32_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
  std::sort(by_name.begin(), by_name.end(), [&](std::uint32_t a, std::uint32_t b) { return paths[a] < paths[b]; });

  for (const std::uint32_t index : by_name) {
    const std::string_view view = paths[index];
    const std::string path(view);
    refresh_shader_file(e.app.console, e.project.dir, s.fragment, path, compile_fragment_file,
                        [&](ShaderFileEntry<vs::GeneratedFragment>& entry, const vs::GeneratedFragment& module) {
                          std::string chunk(vs::vxsl_support_prelude());
                          chunk += '\n';
                          chunk += module.wgsl;
                          // A module already in the entry means that entry.slot holds a pipeline
                          // to replace; without one the old slot number carries no meaning and a
                          // new slot is handed out.
                          entry.slot = vr::build_vxsl_material_pipeline(
                              *w.raster, *w.gpu, std::move(chunk),
                              static_cast<std::uint32_t>(module.texture_slots.size()),
                              static_cast<std::uint8_t>(module.blend), entry.module.has_value(), entry.slot);
                          app::console_log(e.app.console, app::Level::Info, "◈ compiled " + path);
                          // Bindings made for the old pipeline are made again below.
                          for (auto it = s.node_bindings.begin(); it != s.node_bindings.end();) {
                            // Bindings on this slot must go even if their values are unchanged:
                            // bind_instance would find slot, textures and block equal and keep an
                            // instance made for the replaced pipeline. Their instance slots go to
                            // the free list for the rebinding to reuse.
                            if (it->second.shader_slot != entry.slot) {
                              ++it;
                              continue;
                            }
                            s.node_free.push_back(it->second.binding_slot);
                            it = s.node_bindings.erase(it);
                          }
                          for (auto it = s.part_bindings.begin(); it != s.part_bindings.end();) {
                            if (it->second.shader_slot != entry.slot) {
                              ++it;
                              continue;
                            }
                            s.part_free.push_back(it->second.binding_slot);
                            it = s.part_bindings.erase(it);
                          }
                        });
  }

  // Each wearer's instance for this frame, bound as it is made; bindings
  // whose wearer was not met are pruned after.
  const std::uint64_t pass = ++s.binding_pass;
  // Looked up once per path after the refresh loop has finished with the cache, so the binding
  // loops need only an index and not a string lookup per wearer.
  std::vector<const ShaderFileEntry<vs::GeneratedFragment>*> entry_of(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto it = s.fragment.find(paths[i]);
    entry_of[i] = it == s.fragment.end() ? nullptr : &it->second;
  }
  // Bindings met this pass, counted so that the sweep below is skipped when
  // every binding was met (as on a frame where nothing changed).
  std::size_t nodes_met = 0, parts_met = 0;
  // One instance is filled for every wearer in turn: its block is compared
  // with the binding's and copied only where they differ.
  ShaderModuleInstance instance;
  for (const NodeWearer& w : node_wearers) {
    // A wearer whose file has no usable module gets no mark for this pass, so a binding it had
    // before is swept below.
    if (!module_instance_into(entry_of[w.path], *w.material, instance)) continue;
    const auto [it, fresh] = s.node_bindings.try_emplace(w.entity.to_bits());
    bind_instance(e, it->second, fresh, s.node_free, instance);
    // Counts a binding only the first time it is met in this pass. Without that test a repeated
    // key would raise the count above the number of distinct bindings met and could hide a stale
    // one.
    nodes_met += it->second.seen != pass;
    it->second.seen = pass;
  }
  for (const PartWearer& w : part_wearers) {
    if (!module_instance_into(entry_of[w.path], *w.material, instance)) continue;
    // The key is node plus part name, so parts of one node that share a name also share one
    // binding, and the later one sets its values.
    const auto [it, fresh] = s.part_bindings.try_emplace(std::pair{w.entity.to_bits(), *w.part});
    bind_instance(e, it->second, fresh, s.part_free, instance);
    parts_met += it->second.seen != pass;
    it->second.seen = pass;
  }
  // Equal counts prove that no binding is stale. Otherwise the sweep drops those with an older
  // mark and hands their instance slots to later fresh bindings.
  if (nodes_met != s.node_bindings.size())
    std::erase_if(s.node_bindings, [&](const auto& item) {
      if (item.second.seen == pass) return false;
      s.node_free.push_back(item.second.binding_slot);
      return true;
    });
  if (parts_met != s.part_bindings.size())
    std::erase_if(s.part_bindings, [&](const auto& item) {
      if (item.second.seen == pass) return false;
      s.part_free.push_back(item.second.binding_slot);
      return true;
    });
}

// Writes the WGSL function that joins all shapes by taking the smallest distance. For a count of 2
// it calls vxsl_shape0_d and vxsl_shape1_d in turn; for 0 it returns 1e9, far from everything. The
// functions called come from the wrapped shapes, which must be numbered from 0 without gaps.
std::string field_shape_distance_dispatch(std::uint32_t count) {
  std::string out = "fn custom_d(p: vec3<f32>) -> f32 {\n    var d = 1e9;\n";
  for (std::uint32_t k = 0; k < count; ++k) out += "    d = min(d, vxsl_shape" + std::to_string(k) + "_d(p));\n";
  out += "    return d;\n}\n";
  return out;
}

std::string field_shape_color_dispatch(std::uint32_t count) {
  std::string out = "fn custom_col(p: vec3<f32>) -> Matter {\n    var m = Matter(1e9, vec3<f32>(0.0));\n";
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::string n = std::to_string(k);
    // The number is part of the variable name because WGSL forbids declaring the same name twice
    // in one scope.
    out += "    let d" + n + " = vxsl_shape" + n + "_d(p);\n";
    out += "    if (d" + n + " < m.d) { m = Matter(d" + n + ", vxsl_shape" + n + "_col(p)); }\n";
  }
  out += "    return m;\n}\n";
  // A signed slot: the host clamps it to the shape lanes before indexing them.
  out += "fn nearest_shape(p: vec3<f32>) -> i32 {\n    var bi = 0;\n    var bd = 1e9;\n";
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::string n = std::to_string(k);
    out += "    let s" + n + " = vxsl_shape" + n + "_d(p);\n";
    out += "    if (s" + n + " < bd) { bd = s" + n + "; bi = " + n + "; }\n";
  }
  out += "    return bi;\n}\n";
  return out;
}

void compile_sdf_shapes(app::Editor& e) {
  auto& w = e.window;
  if (!w.gpu || !w.raster || !w.raymarch) return;
  ProjectShaders& s = e.render.shaders;

  std::vector<std::pair<Entity, std::string>> shapes;
  sdf_shape_material_lookup(e.world.entities,
                            [&](Entity entity, const std::string& path) { shapes.emplace_back(entity, path); });
  // A fixed order by entity index keeps the signature from changing with the order of collection,
  // and decides which shapes are kept when there are too many: those with the lowest indices.
  std::sort(shapes.begin(), shapes.end(), [](const auto& a, const auto& b) { return a.first.index < b.first.index; });
  const bool extras = shapes.size() > kMaxFieldShapes;
  if (extras) shapes.resize(kMaxFieldShapes);

  std::vector<std::string> paths;
  for (const auto& [_, path] : shapes) paths.push_back(path);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  for (const std::string& path : paths)
    refresh_shader_file(
        e.app.console, e.project.dir, s.field_shapes, path,
        [](const std::string& text) -> std::expected<vs::CompiledSdf, std::string> {
          return vs::vxsl_compile_sdf(text);
        },
        [](ShaderFileEntry<vs::CompiledSdf>& entry, const vs::CompiledSdf&) { ++entry.revision; });

  // The signature lists path, node and revision in order. The revision rises when a module is
  // installed, so an edited file counts as a change even though its path and node stay the same.
  std::vector<ShapeSignatureItem> signature;
  for (const auto& [entity, path] : shapes) {
    const auto it = s.field_shapes.find(path);
    signature.push_back({path, entity, it != s.field_shapes.end() ? it->second.revision : 0});
  }
  if (signature == s.shape_signature) return;
  // Stored before wrapping and validation, so a set that fails there is reported once and not on
  // each call; the next attempt waits for a change of shape, order or revision.
  s.shape_signature = std::move(signature);
  if (extras)
    app::console_log(e.app.console, app::Level::Warning,
                     "scene has more than " + std::to_string(kMaxFieldShapes) +
                         " Field Shapes — extras don't render");

  std::string field, color;
  std::vector<std::pair<Entity, std::uint32_t>> slots;
  for (const auto& [entity, path] : shapes) {
    const auto it = s.field_shapes.find(path);
    if (it == s.field_shapes.end() || !it->second.module) continue;
    // Numbers are given out only to shapes that wrapped, which keeps them dense for the dispatch
    // functions. If the second of three shapes fails, the third becomes number 1.
    const auto k = static_cast<std::uint32_t>(slots.size());
    auto wrapped = vs::vxsl_wrap_sdf(it->second.module->shader, it->second.module->checked, k);
    if (!wrapped) {
      app::console_log(e.app.console, app::Level::Error, "◈ " + path + ": " + wrapped.error().message);
      continue;
    }
    field += wrapped->distance_wgsl;
    color += wrapped->color_wgsl;
    slots.emplace_back(entity, k);
  }
  if (slots.empty()) {
    // Recorded slots mean that shape code is spliced in, so the renderers are reset once and not
    // again while the scene stays without usable shapes.
    if (!s.field_shape_slots.empty()) {
      vr::set_raymarch_custom_code(*w.raymarch, *w.gpu, std::nullopt);
      vr::set_raster_custom_field(*w.raster, *w.gpu, std::nullopt);
      s.field_shape_slots.clear();
    }
    return;
  }
  const auto count = static_cast<std::uint32_t>(slots.size());
  field += field_shape_distance_dispatch(count);
  color += field_shape_color_dispatch(count);
  install_field_shape_code(e, std::move(field), std::move(color), std::move(slots));
}

// Takes the shape functions with their dispatchers already appended. The raymarcher gets both
// distance and colour code, the raster pass only the distance code.
void install_field_shape_code(app::Editor& e, std::string field, std::string color,
                              std::vector<std::pair<vexmora_core::ecs::Entity, std::uint32_t>> slots) {
  auto& w = e.window;
  if (!w.gpu || !w.raster || !w.raymarch) return;
  ProjectShaders& s = e.render.shaders;
  const auto count = static_cast<std::uint32_t>(slots.size());
  const std::string support(vs::vxsl_support_prelude());
  const std::pair<const char*, std::string> modules[] = {
      {"raymarch", vr::raymarch_source_for_shapes(vr::ShapeCode{field, color}, support)},
      {"raster", vr::raster_text_with_field_code(vr::FieldCode{field, support})}};
  // Both complete modules are checked before either renderer is touched. A rejection therefore
  // leaves the previous code and slots in place, and the two renderers never show different fields
  // because one of the modules failed.
  for (const auto& [name, text] : modules) {
    if (auto failure = vs::vxsl_validate_wgsl(text)) {
      app::console_log(e.app.console, app::Level::Error,
                       std::string("◈ field shapes: generated ") + name + " module rejected: " + failure->message);
      return;
    }
  }
  vr::set_raymarch_custom_code(*w.raymarch, *w.gpu, vr::CustomShapeCode{field, color, support});
  // The distance code is moved only here, after the raymarcher has taken its copy; swapping the
  // two calls would hand the raymarcher a moved-from string.
  vr::set_raster_custom_field(*w.raster, *w.gpu, vr::FieldCode{std::move(field), support});
  app::console_log(e.app.console, app::Level::Info,
                   "◈ field: " + std::to_string(count) + " shape" + (count == 1 ? "" : "s") +
                       " spliced into the scene field");
  // Updated last, so the recorded slots describe code that has been installed.
  s.field_shape_slots = std::move(slots);
}

std::vector<std::uint8_t> post_shader_block(const vs::GeneratedPost& module,
                                            const vexmora_core::matter::ShaderParams& params) {
  return vs::vxsl_pack_uniforms(module.uniforms,
                                [&](std::string_view name) { return slot_parameter(params, name); });
}

// Needs only the GPU, and makes the shader set on first use. It runs in full on each call, so a
// changed parameter reaches its pass without a signature check.
void compile_post_shaders(app::Editor& e) {
  auto& w = e.window;
  if (!w.gpu) return;
  if (!e.render.post_shaders) e.render.post_shaders = vr::create_post_shader_set(*w.gpu);
  vr::PostShaderSet& set = *e.render.post_shaders;
  PostShaderCache& cache = e.render.shaders.post;
  const vr::ViewPostSettings view = vr::view_post_settings(e.world.entities);
  const auto& entries = view.settings.screen_shaders;
  // With screen effects off or none listed, the pass list is emptied and no file is refreshed; the
  // compiled pipelines stay for when the effects return.
  if (!view.on || entries.empty()) {
    if (!set.entries.empty()) vr::update_post_shader_params(set, *w.gpu, {});
    return;
  }
  std::vector<std::string> paths;
  // Disabled entries are included, so their files are compiled as well and switching one on later
  // need not wait for a first compile.
  for (const auto& entry : entries) paths.push_back(entry.shader);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  for (const std::string& path : paths)
    refresh_shader_file(e.app.console, e.project.dir, cache, path, compile_post_file,
                        [&](ShaderFileEntry<vs::GeneratedPost>& entry, const vs::GeneratedPost& module) {
                          std::string chunk = vr::post_host_text();
                          chunk += '\n';
                          chunk += vs::vxsl_support_prelude();
                          chunk += '\n';
                          chunk += module.wgsl;
                          // The old slot is passed only when a module was installed before; an
                          // empty value asks for a new slot.
                          entry.slot = vr::build_post_shader_pipeline(
                              set, *w.gpu, chunk,
                              entry.module ? std::optional<std::uint32_t>(entry.slot) : std::nullopt);
                          app::console_log(e.app.console, app::Level::Info, "◈ compiled " + path + " (screen)");
                        });
  // Passes follow the order of the list in the settings. A shader listed twice gives two passes
  // that share a pipeline slot, each with its own parameter block; disabled or uncompiled entries
  // leave no gap.
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> passes;
  for (const auto& entry : entries) {
    if (!entry.enabled) continue;
    const auto it = cache.find(entry.shader);
    if (it == cache.end() || !it->second.module) continue;
    passes.emplace_back(it->second.slot, post_shader_block(*it->second.module, entry.params));
  }
  vr::update_post_shader_params(set, *w.gpu, passes);
}

void reset_project_shaders(app::Editor& e) {
  // Drops the caches, bindings, free lists and shape signature in one step. A kept free list would
  // name instances that are cleared below, and a kept signature could stop the next project's
  // shapes from being spliced in.
  e.render.shaders = ProjectShaders{};
  e.ui.shader_slots.clear();
  e.ui.param_slots.clear();
  // A newly opened project starts with no screen shaders.
  if (e.render.post_shaders) vr::clear_post_shaders(*e.render.post_shaders);
  auto& w = e.window;
  if (!w.gpu) return;
  if (w.ui) {
    w.ui->custom_pipelines.clear();
    w.ui->param_blocks.clear();
  }
  if (w.raster) {
    // No binding refers to the old project's materials any more.
    w.raster->vxsl_instances.clear();
    w.raster->vxsl_materials.clear();
    // Reset only when custom code is present, so switching between projects without field shapes
    // does not touch the field code; the raymarcher below is guarded in the same way.
    if (w.raster->custom_field) vr::set_raster_custom_field(*w.raster, *w.gpu, std::nullopt);
  }
  if (w.raymarch && w.raymarch->custom_shapes) vr::set_raymarch_custom_code(*w.raymarch, *w.gpu, std::nullopt);
}

// Lists the default values declared in each compiled shape file, keyed by path, not the values set
// on a node. A file without uniforms still gets an empty list, while one that has no module is
// absent, so a caller can tell the two apart.
std::unordered_map<std::string, std::vector<vr::SkyUniform>> field_shape_uniforms(const ProjectShaders& shaders) {
  std::unordered_map<std::string, std::vector<vr::SkyUniform>> out;
  for (const auto& [path, entry] : shaders.field_shapes) {
    if (!entry.module) continue;
    auto& uniforms = out[path];
    for (const auto& u : entry.module->shader.uniforms)
      uniforms.push_back({u.name, vexmora_core::math::Vec4(u.default_value[0], u.default_value[1],
                                                          u.default_value[2], u.default_value[3])});
  }
  return out;
}

}  // namespace vexmora_editor::render
