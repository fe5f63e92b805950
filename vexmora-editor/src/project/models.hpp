#pragma once
// The model table: imported glTF and GLB models installed into the
// renderer's mesh table under the reference a scene or script wrote, with
// their parts and, for rigged models, their rig binding. Imports run on a
// `vexmora-model-import` thread each, or synchronously where the caller
// needs the model at once; a static file shown under two references is
// imported and uploaded once.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "anim/rig_binding.hpp"
#include "app/worker.hpp"
#include "vexmora_core/memory_budget.hpp"
#include "vexmora_render/raster.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::project {

/// One imported part (a material's geometry), in import order.
struct ModelPart {
  std::string name;  ///< the part's material name
  std::array<float, 3> base_color{1.0f, 1.0f, 1.0f};
  /// 1 when the import brought a base-colour image for the part.
  std::uint8_t has_material = 0;
};

struct LoadedModel {
  std::optional<anim::RigBinding> rig;  ///< none for a static model
  std::vector<std::uint32_t> mesh_ids;  ///< one per part
  std::vector<ModelPart> parts;
  float size = 0.0f;  ///< the largest side of the model's box
  std::optional<vexmora_render::FilterMode> texture_filter;
  /// The share of the picture budget the model's textures hold while it is
  /// loaded.
  std::shared_ptr<vexmora_core::BudgetHold> pictures;
  /// The share of the model budget its meshes and clips hold while it is
  /// loaded (on llvmpipe the GPU's buffers are process memory too).
  std::shared_ptr<vexmora_core::BudgetHold> geometry;
};

/// One material slot of a model as scripts address it.
struct ModelSlot {
  std::string object;    ///< names this part alone
  std::string material;  ///< names every part wearing the material
  bool textured = false;
};
/// Model reference -> its slots in part order.
using ModelSlotIndex = std::unordered_map<std::string, std::vector<ModelSlot>>;

/// The model tables of the `Editor`.
struct ModelTables {
  std::unordered_map<std::string, LoadedModel> loaded_models;
  /// What the meshes and clips of every loaded model take together; each
  /// import weighs its own against it before it makes them.
  std::shared_ptr<vexmora_core::MemoryBudget> geometry =
      std::make_shared<vexmora_core::MemoryBudget>(vexmora_assets::kMaxGameModelBytes);
  /// Normalised file path -> the first reference a static model was
  /// installed under from it.
  std::unordered_map<std::string, std::string> model_paths;
  /// Imports in flight.
  std::unordered_map<std::string, app::Receiver<app::ModelImportResult>> model_imports;
  /// Not tried again by `spawn_model_import`.
  std::unordered_set<std::string> failed_models;
  /// (reference, error text) pairs already on the console.
  std::set<std::pair<std::string, std::string>> model_errors_reported;
  /// On a host that draws nothing: paths whose file has no rig (or whose
  /// rig did not import); never imported again.
  std::unordered_set<std::string> models_without_rig;
  /// The slot index the scripts read, rebuilt after every installation.
  ModelSlotIndex slot_index;
};

/// The error an import thread that ended without a result counts as.
inline constexpr std::string_view kImportThreadStopped = "the import thread stopped";

/// True when the editor draws: it has a GPU context and raster tables.
bool editor_draws(const app::Editor& editor);

/// Installs an import result under `reference`; `path` is the file it came
/// from. True when the model is in the table afterwards; false for a failed
/// result (reported on standard error every time, on the console once per
/// reference and text) or when the editor draws nothing.
bool install_imported_model(app::Editor& editor, std::string_view reference, const std::filesystem::path& path,
                            app::ModelImportResult result);

/// Starts a background import of a reference nothing is known about yet.
void spawn_model_import(app::Editor& editor, std::string_view reference);

/// Copies the entry of a static model already installed from the same file
/// under `reference` (sharing its meshes); false when there is none.
bool lookup_loaded_model(app::Editor& editor, std::string_view reference, const std::filesystem::path& path);

/// Makes sure the model at a project path is in the table, importing it on
/// this thread; on a host that draws nothing only its rig is imported.
bool load_model(app::Editor& editor, std::string_view path);

/// Loads every model the world's mesh nodes show, in column order.
void preload_scene_models(app::Editor& editor);

/// Installs the finished background imports (a thread that stopped without
/// a result fails its model); references that do not install are marked
/// failed. Never waits.
void collect_model_imports(app::Editor& editor);

/// Rebuilds the slot index and hands it to the scripts.
void publish_model_slots(app::Editor& e);
/// The slots of every model in the table.
ModelSlotIndex build_lookup_map(const std::unordered_map<std::string, LoadedModel>& models);

/// Addresses of the renderer's built-in shapes, in upload order.
inline constexpr std::array<std::string_view, 6> kBuiltinMeshes = {
    "builtin://sphere", "builtin://cube", "builtin://capsule", "builtin://pyramid", "builtin://cone",
    "builtin://cylinder"};

/// Uploads the six built-in shapes and enters each in the model table.
void install_builtin_meshes(app::Editor& editor);

/// What an opening forgets: every model and the path index, except the
/// built-in shapes.
void forget_project_models(ModelTables& tables);

}  // namespace vexmora_editor::project
