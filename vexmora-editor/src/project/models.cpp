/*
 * Turns model references into entries of the editor's `loaded_models` table, keyed by reference
 * text. `load_model` imports on the calling thread, while `spawn_model_import` normally starts a
 * worker whose result `collect_model_imports` later takes from a channel. When the editor draws,
 * both roads end in `install_imported_model`, which uploads the parts and records the model.
 * Without a GPU only rigs are read and no mesh is uploaded. References that failed are remembered,
 * so the background road does not start them again. After an install the part names of the whole
 * table are published to the scripts.
 */
#include "project/models.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <variant>

#include "app/editor.hpp"
#include "app/stdio.hpp"
#include "project/asset_refs.hpp"
#include "project/registries.hpp"
#include "project/rig_overrides.hpp"
#include "render/gpu_askers.hpp"
#include "vexmora_core/heap.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/path.hpp"
#include "vexmora_core/profile.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_render/mesh.hpp"
#include "vexmora_script/host.hpp"

namespace vexmora_editor::project {
namespace fs = std::filesystem;
namespace va = vexmora_assets;
namespace vr = vexmora_render;
using Clock = std::chrono::steady_clock;

namespace {

// The key of `model_paths`. Both the insert at install and the look-up go through it, so spellings
// of a path that normalise alike find the same model.
std::string path_key(const fs::path& path) { return vexmora_core::path::normalize_path(path).native(); }

void book_model_time(app::Editor& e, Clock::time_point start) {
  const std::chrono::duration<float, std::milli> ms = Clock::now() - start;
  e.frame.profiler.borrow_mut()->profile_add(vexmora_core::profile::ProfileCategory::Models, ms.count());
}

// The import's own vertex layout is the renderer's 32-byte vertex, so a
// part's streams are uploaded where they lie. Colours are repacked with red
// in the low byte.
static_assert(sizeof(va::ModelVertex) == sizeof(vr::MeshVertex));
// Equal size alone would let two fields trade places unnoticed, and `upload_part` reinterprets the
// bytes without converting them.
static_assert(offsetof(va::ModelVertex, normal) == offsetof(vr::MeshVertex, normal));
static_assert(offsetof(va::ModelVertex, uv) == offsetof(vr::MeshVertex, uv));

template <class Part>
std::uint32_t upload_part(vr::Raster& raster, const vr::Gpu& gpu, const Part& part,
                          const vx_gpu::Texture* texture) {
  const std::span<const std::uint8_t> vertex_bytes(
      reinterpret_cast<const std::uint8_t*>(part.vertices.data()),
      part.vertices.size() * sizeof(va::ModelVertex));
  // Must outlive the upload call below, because `colors` is only a view into it.
  std::vector<std::uint32_t> packed;
  if (part.colors) {
    packed.reserve(part.colors->size());
    // A colour {255, 128, 0, 255} becomes 0xFF0080FF: red in the lowest byte, alpha in the
    // highest.
    for (const auto& c : *part.colors)
      packed.push_back(std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16 |
                       std::uint32_t{c[3]} << 24);
  }
  // Stays without a value when the part has no colours, which keeps that case apart from an empty
  // list.
  std::optional<std::span<const std::uint32_t>> colors;
  if (part.colors) colors = std::span<const std::uint32_t>(packed);
  return vr::upload_model_mesh(raster, gpu, vr::MeshView(vertex_bytes, part.indices, colors), texture);
}

// Whether `upload_parts` leaves the import's streams in place. A rig needs `Keep`, since binding
// it reads the vertices after the upload.
enum class Streams { Keep, Release };

// Uploads every part with the image its material names and records the
// parts. Each image is turned into a texture once, however many parts wear
// it. With `Streams::Release` each part's vertex, index and colour streams
// are freed as soon as the part is on the GPU, so the next part's buffers
// reuse that memory instead of growing the heap by the whole model.
template <class Part>
void upload_parts(vr::Raster& raster, const vr::Gpu& gpu, std::vector<Part>& parts,
                  std::vector<va::ImportedTexture>& textures, LoadedModel& model, Streams streams) {
  model.mesh_ids.reserve(parts.size());
  model.parts.reserve(parts.size());
  // One place per image, sized once and never grown, so the `texture` pointers taken into it stay
  // valid for the whole loop.
  std::vector<std::optional<vx_gpu::Texture>> made(textures.size());
  std::uint64_t made_bytes = 0;
  for (Part& part : parts) {
    const vx_gpu::Texture* texture = nullptr;
    // A part that names no image, or one past the end of the list, is uploaded with a null
    // texture.
    if (part.base_color_image && *part.base_color_image < textures.size()) {
      const std::uint32_t index = *part.base_color_image;
      va::ImportedTexture& t = textures[index];
      // An image whose pixels fall short of its size is drawn without it.
      if (!made[index] && t.rgba.size() / 4 >= std::size_t{t.width} * t.height && !t.rgba.empty()) {
        // Four bytes make a pixel: a 2x2 image needs 16, while 15 bytes give 15 / 4 = 3 pixels,
        // fewer than 4, and are refused. The empty test stops a 0x0 image, which would pass as 0
        // >= 0.
        made[index] = vr::mesh_image_texture(raster, gpu, vr::Rgba8Image{t.width, t.height, t.rgba});
        // Widened to 64 bits before multiplying, so a large image cannot wrap. Each image counts
        // once: 1024x1024 adds 4,194,304 bytes.
        made_bytes += std::uint64_t{t.width} * t.height * 4;
        // On the GPU now: the import's copy goes before the next is made.
        std::vector<std::uint8_t>().swap(t.rgba);
      }
      if (made[index]) texture = &*made[index];
    }
    // The id and the part record are pushed together, so index i means the same part in
    // `mesh_ids`, in `parts` and in the import's own list.
    model.mesh_ids.push_back(upload_part(raster, gpu, part, texture));
    // The last value tells that the part names an image, not that a texture was made from it.
    model.parts.push_back(ModelPart{part.name, part.base_color, std::uint8_t(part.base_color_image ? 1 : 0)});
    if (streams == Streams::Release) {
      // Swapped out, not cleared: clearing keeps the capacity.
      decltype(part.vertices)().swap(part.vertices);
      decltype(part.indices)().swap(part.indices);
      part.colors.reset();
    }
  }
  // The pictures no part wears are dropped with the import; those made into
  // textures stay in the picture budget while the model is loaded.
  if (model.pictures) model.pictures->keep(made_bytes);
}

// The longest side of the mesh's bounding box: vertices spanning x from -1 to 2 and y from 0 to
// 0.5 give 3. The tiny floor keeps the size above zero for an empty mesh or a single point.
float mesh_extent(const vr::MeshData& mesh) {
  if (mesh.vertices.empty()) return 0.000001f;
  float lo[3], hi[3];
  for (int a = 0; a < 3; ++a) lo[a] = hi[a] = mesh.vertices[0].position[a];
  for (const auto& v : mesh.vertices)
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], v.position[a]), hi[a] = std::max(hi[a], v.position[a]);
  return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], 0.000001f});
}

}  // namespace

// Both are needed: the upload code dereferences the GPU and the raster without testing them again,
// so it has to run behind this check.
bool editor_draws(const app::Editor& e) { return e.window.gpu.has_value() && e.window.raster.has_value(); }

// Makes a finished import a table entry and returns whether the reference is loaded afterwards. It
// does not touch `failed_models`; marking a failure is left to the callers.
bool install_imported_model(app::Editor& e, std::string_view reference, const fs::path& path,
                            app::ModelImportResult result) {
  ModelTables& t = e.project.models;
  const std::string ref(reference);
  // A direct `load_model` may have installed the same reference while a worker was still importing
  // it. The late result is then dropped without a second upload.
  if (t.loaded_models.contains(ref)) return true;
  if (!editor_draws(e)) return false;
  vr::Raster& raster = *e.window.raster;
  const vr::Gpu& gpu = *e.window.gpu;
  const RigOverrides overrides = read_rig_overrides(path);

  if (const auto* failed = std::get_if<app::ModelImportResult::Failed>(&result.value)) {
    app::write_stderr("  import " + ref + " failed: " + failed->text + "\n");
    // The set holds pairs of reference and text, so the same failure reaches the console once,
    // while a new reason for the same model is shown again. Standard error gets its line each
    // time.
    if (t.model_errors_reported.emplace(ref, failed->text).second)
      app::console_log(e.app.console, app::Level::Error, "model " + ref + " did not load: " + failed->text);
    return false;
  }

  va::ModelImport& imported = std::get<app::ModelImportResult::Imported>(result.value).model;
  for (const std::string& warning :
       std::visit([](const auto& m) -> const std::vector<std::string>& { return m.warnings; }, imported))
    app::console_log(e.app.console, app::Level::Warning, "model " + ref + ": " + warning);
  LoadedModel model;
  model.texture_filter = overrides.texture_filter;
  // Taken out of the import before the parts are uploaded, because `upload_parts` tells
  // `model.pictures` how many texture bytes remain in use.
  model.pictures = std::visit([](auto& m) { return std::move(m.pictures); }, imported);
  // What the meshes take stays weighed while their buffers are on the GPU.
  model.geometry = std::visit([](auto& m) { return std::move(m.geometry); }, imported);
  // A part past what the device may hold names the model and a node of it.
  const vx_gpu::GpuAsker asker = render::document_asker(e, "model", ref, [&e, ref]() -> std::optional<std::uint32_t> {
    // Finds the first mesh in the column whose asset path is exactly this reference text. A node
    // that names the same file by another spelling does not match.
    if (const auto* column = e.world.entities.column<vexmora_core::matter::Matter>())
      for (const auto& entry : column->dense())
        if (const auto* mesh = entry.value.as<vexmora_core::matter::Matter::Mesh>(); mesh && mesh->asset_path == ref)
          return entry.entity.index;
    return std::nullopt;
  });
  if (auto* rig = std::get_if<va::ImportedRig>(&imported)) {
    // Rig binding below still reads the vertices.
    upload_parts(raster, gpu, rig->meshes, rig->textures, model, Streams::Keep);
    model.size = rig->extent;
  } else {
    auto& fixed = std::get<va::ImportedModel>(imported);
    // Nothing reads the import's streams after this.
    upload_parts(raster, gpu, fixed.meshes, fixed.textures, model, Streams::Release);
    model.size = fixed.extent;
  }
  // Without an override the meshes keep the sampler their upload gave them.
  if (overrides.texture_filter)
    for (std::uint32_t id : model.mesh_ids)
      vr::set_mesh_sampler(raster, gpu, id, *overrides.texture_filter, vr::WrapMode::Repeat);

  // The rig is bound only after its parts are uploaded, from the vertices that `Streams::Keep`
  // left in place.
  if (auto* rig = std::get_if<va::ImportedRig>(&imported)) {
    anim::RigBinding binding = anim::bind_model_rig(*rig, overrides);
    std::size_t skinned = 0, verts = 0;
    // `skins` and `mesh_slots` run in parallel. A part without a skin is skipped and its slot
    // stays as the binding set it.
    for (std::size_t i = 0; i < binding.skins.size(); ++i) {
      const auto& skin = binding.skins[i];
      if (!skin) continue;
      ++skinned;
      binding.mesh_slots[i] = vr::upload_skinned_model(raster, gpu, skin->joints, skin->weights);
    }
    for (const auto& mesh : rig->meshes) verts += mesh.vertices.size();
    const std::size_t clips = rig->clips.size();
    model.rig = std::move(binding);
    t.loaded_models.insert_or_assign(ref, std::move(model));
    app::console_log(e.app.console, app::Level::Info,
                     "imported " + ref + " \xE2\x80\x94 rigged: " + std::to_string(rig->meshes.size()) +
                         " part(s) (" + std::to_string(skinned) + " skinned), " + std::to_string(verts) +
                         " verts, " + std::to_string(clips) + " clip(s)");
    app::write_stderr("  imported " + ref + " (rigged, " + std::to_string(clips) + " clip(s))\n");
  } else {
    t.loaded_models.insert_or_assign(ref, std::move(model));
    // Only a model without a rig is entered here, so that a second reference to the file can share
    // its meshes. `try_emplace` keeps the first reference recorded for a file.
    t.model_paths.try_emplace(path_key(path), ref);
    app::write_stderr("  imported " + ref + "\n");
  }
  // Has to follow the insert, since the slots are rebuilt from the table itself.
  publish_model_slots(e);
  return true;
}

// Gives a second reference to an already loaded file its own entry with the same mesh ids, sparing
// an import and an upload. False means the caller must import the file.
bool lookup_loaded_model(app::Editor& e, std::string_view reference, const fs::path& path) {
  ModelTables& t = e.project.models;
  auto at = t.model_paths.find(path_key(path));
  if (at == t.model_paths.end()) return false;
  auto model = t.loaded_models.find(at->second);
  // The recorded reference may have left the table, and a rigged model is not shared: each
  // reference to one is imported for itself.
  if (model == t.loaded_models.end() || model->second.rig) return false;
  // Filled completely before the insert, which may rehash the table and invalidate `model`.
  // `pictures` and `geometry` are left out, so their weight stays with the first entry alone.
  LoadedModel copy;
  copy.mesh_ids = model->second.mesh_ids;
  copy.parts = model->second.parts;
  copy.size = model->second.size;
  copy.texture_filter = model->second.texture_filter;
  t.loaded_models.insert_or_assign(std::string(reference), std::move(copy));
  return true;
}

// Starts at most one background import per reference and can be called repeatedly: a reference
// that is loaded, under way or failed returns at once.
void spawn_model_import(app::Editor& e, std::string_view reference) {
  ModelTables& t = e.project.models;
  const std::string ref(reference);
  if (t.loaded_models.contains(ref) || t.model_imports.contains(ref) || t.failed_models.contains(ref)) return;
  // The result can be ignored here, because `load_model` remembers in `models_without_rig` the
  // files that gave no rig.
  if (!editor_draws(e)) {
    (void)load_model(e, ref);
    return;
  }
  const fs::path path = resolve_asset_reference(e.project.dir, ref);
  // Asked of the door beneath the project: a link out of it is there, and
  // the import's open says why it is refused.
  if (vexmora_core::door::kind_of(path) == vexmora_core::door::Kind::Missing) {
    // Marked as failed so that later calls return at the first test, without asking the file
    // system again.
    t.failed_models.insert(ref);
    return;
  }
  if (lookup_loaded_model(e, ref, path)) return;

  auto [sender, receiver] = app::make_channel<app::ModelImportResult>();
  // The shared pointer lets the closure be copied while the job and its sender exist only once.
  // The closure carries no reference to the editor; the GPU work waits for
  // `collect_model_imports`.
  auto job = std::make_shared<std::pair<app::ModelImportJob, app::Sender<app::ModelImportResult>>>(
      app::ModelImportJob{path.native(), asset_root_of(e.project.dir, path), e.project.textures.pictures,
                          t.geometry},
      std::move(sender));
  auto started = app::start_named_thread(app::kModelImportThread, [job]() mutable {
    app::model_import_worker(std::move(job->first), std::move(job->second));
  });
  if (started) {
    // Storing the receiver after the start loses nothing: a result sent early waits in the
    // channel. The entry also marks the import as under way.
    t.model_imports.emplace(ref, std::move(receiver));
    return;
  }
  // No thread: the import runs here.
  job.reset();
  // `load_model` returns false without marking anything when the file has gone missing in the
  // meantime, so the mark is made here as well.
  if (!load_model(e, ref)) t.failed_models.insert(ref);
}

// Imports on the calling thread and returns once the model is in the table or has failed. It does
// not consult `failed_models`, so when the editor draws, a direct call tries a failed model again.
bool load_model(app::Editor& e, std::string_view path) {
  ModelTables& t = e.project.models;
  const std::string ref(path);
  if (t.loaded_models.contains(ref)) return true;
  const fs::path file = resolve_asset_reference(e.project.dir, ref);
  // Nothing is marked for a missing file, so a later call can still load it once it exists.
  if (vexmora_core::door::kind_of(file) == vexmora_core::door::Kind::Missing) return false;

  bool loaded = false;
  // Set in each branch just before the import, so the early returns book no time.
  Clock::time_point start;
  if (!editor_draws(e)) {
    // Covers files without a rig and files that did not read, so neither is parsed again on each
    // call.
    if (t.models_without_rig.contains(ref)) return false;
    start = Clock::now();
    va::RigOutcome outcome = va::gltf_import_rig_only(file, asset_root_of(e.project.dir, file));
    if (auto* rig = std::get_if<va::ImportedRig>(&outcome)) {
      const RigOverrides overrides = read_rig_overrides(file);
      LoadedModel model;
      model.rig = anim::bind_model_rig(*rig, overrides);
      model.size = rig->extent;
      model.texture_filter = overrides.texture_filter;
      t.loaded_models.insert_or_assign(ref, std::move(model));
      loaded = true;
    } else {
      // A file that simply has no rig passes in silence; only a real import error is printed.
      if (auto* error = std::get_if<va::ImportError>(&outcome))
        app::write_stderr("  rig import " + ref + " failed (" + error->text() + ")\n");
      t.models_without_rig.insert(ref);
    }
  } else {
    if (lookup_loaded_model(e, ref, file)) return true;
    start = Clock::now();
    app::ModelImportResult result;
    try {
      vexmora_core::heap::fail_here_for_test("asset");
      auto imported = va::gltf_import_with_rig(file, asset_root_of(e.project.dir, file), e.project.textures.pictures,
                                               t.geometry);
      if (imported) result.value = app::ModelImportResult::Imported{std::move(*imported)};
      else result.value = app::ModelImportResult::Failed{imported.error().text()};
    } catch (const std::bad_alloc&) {
      // Given back as it unwinds; the model is refused like one that did not read.
      (void)vexmora_core::heap::restore_reserve();
      result.value = app::ModelImportResult::Failed{vexmora_core::heap::out_of_memory_for("importing it")};
    }
    // A failed result goes through the same call, since that is where the failure is reported.
    loaded = install_imported_model(e, ref, file, std::move(result));
    // A model that did not install is not started again in the background.
    if (!loaded) t.failed_models.insert(ref);
  }
  book_model_time(e, start);
  return loaded;
}

// The models load one after another on the calling thread, and one that fails does not stop those
// after it.
void preload_scene_models(app::Editor& e) {
  for (const std::string& path : mesh_asset_paths(e.world.entities)) (void)load_model(e, path);
}

void collect_model_imports(app::Editor& e) {
  ModelTables& t = e.project.models;
  // Without the drawing test, finished results would be taken from their channels, refused by the
  // install and marked as failed.
  if (t.model_imports.empty() || !editor_draws(e)) return;
  const Clock::time_point start = Clock::now();
  // Results are gathered first and installed afterwards, so no install runs while `model_imports`
  // is being walked.
  std::vector<std::pair<std::string, app::ModelImportResult>> done;
  for (auto it = t.model_imports.begin(); it != t.model_imports.end();) {
    std::optional<app::ModelImportResult> message;
    switch (it->second.try_recv(message)) {
      case app::RecvStatus::Empty:
        ++it;
        continue;
      case app::RecvStatus::Message:
        done.emplace_back(it->first, std::move(*message));
        break;
      case app::RecvStatus::Disconnected:
        // The worker ended without sending a result. Turning that into a failure gets it reported
        // and marked like any other, instead of leaving the import under way for good.
        done.emplace_back(it->first,
                          app::ModelImportResult{app::ModelImportResult::Failed{std::string(kImportThreadStopped)}});
        break;
    }
    // The `break`s leave only the switch, so both finished cases arrive here, with the reference
    // already copied into `done`. An empty channel went on to the next entry by `continue`.
    it = t.model_imports.erase(it);
  }
  for (auto& [ref, result] : done) {
    const fs::path path = resolve_asset_reference(e.project.dir, ref);
    if (!install_imported_model(e, ref, path, std::move(result))) t.failed_models.insert(ref);
  }
  book_model_time(e, start);
}

// Rebuilds the index from the whole table and hands the scripts a copy in their own slot type.
void publish_model_slots(app::Editor& e) {
  ModelTables& t = e.project.models;
  t.slot_index = build_lookup_map(t.loaded_models);
  std::unordered_map<std::string, std::vector<vexmora_script::ModelSlot>> slots;
  for (const auto& [reference, list] : t.slot_index) {
    auto& out = slots[reference];
    out.reserve(list.size());
    for (const auto& s : list) out.push_back({s.object, s.material, s.textured});
  }
  vexmora_script::set_model_slots(e.script, std::move(slots));
}

// One list per model, with slots in part order. A model without part records, such as a built-in
// mesh, gets an empty list.
ModelSlotIndex build_lookup_map(const std::unordered_map<std::string, LoadedModel>& models) {
  ModelSlotIndex index;
  index.reserve(models.size());
  for (const auto& [ref, model] : models) {
    std::vector<ModelSlot> slots;
    slots.reserve(model.parts.size());
    for (std::size_t i = 0; i < model.parts.size(); ++i) {
      const ModelPart& part = model.parts[i];
      // Object and material both start as the part's name. In a rig, a part "Body" attached to a
      // joint named "Hips" ends with object "Hips" and material "Body"; a joint index out of range
      // leaves "Body" for both.
      ModelSlot slot{part.name, part.name, part.has_material != 0};
      if (model.rig && i < model.rig->mesh_joints.size()) {
        const std::uint32_t joint = model.rig->mesh_joints[i];
        if (joint < model.rig->skeleton.joints.size()) slot.object = model.rig->skeleton.joints[joint].name;
      }
      slots.push_back(std::move(slot));
    }
    index.insert_or_assign(ref, std::move(slots));
  }
  return index;
}

void install_builtin_meshes(app::Editor& e) {
  if (!editor_draws(e)) return;
  // The order must match `kBuiltinMeshes`, and there must be a shape for every name: the loop
  // below pairs them by index and is bounded by the names.
  const vr::MeshData shapes[] = {
      vr::make_sphere_mesh(0.5f, 24, 36),   vr::make_cube_mesh(0.5f),
      vr::make_capsule_mesh(0.35f, 0.4f, 16, 24), vr::make_pyramid_mesh(0.5f, 1.0f),
      vr::make_cone_mesh(0.5f, 1.0f, 32),   vr::make_cylinder_mesh(0.5f, 0.5f, 32),
  };
  for (std::size_t i = 0; i < kBuiltinMeshes.size(); ++i) {
    LoadedModel model;
    model.mesh_ids.push_back(vr::upload_model_mesh(*e.window.raster, *e.window.gpu, shapes[i], std::nullopt));
    model.size = mesh_extent(shapes[i]);
    e.project.models.loaded_models.insert_or_assign(std::string(kBuiltinMeshes[i]), std::move(model));
  }
}

void forget_project_models(ModelTables& t) {
  std::erase_if(t.loaded_models, [](const auto& entry) { return !entry.first.starts_with("builtin://"); });
  t.model_paths.clear();
}

}  // namespace vexmora_editor::project
