#include "project/registries.hpp"

#include <algorithm>
#include <array>

#include "anim/library.hpp"
#include "app/console.hpp"
#include "app/editor.hpp"
#include "app/version.hpp"
#include "app/stdio.hpp"
#include "project/asset_refs.hpp"
#include "project/models.hpp"
#include "project/texture_settings.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_packages/resolve.hpp"
#include "vexmora_scene/material.hpp"

namespace vexmora_editor::project {

namespace fs = std::filesystem;
using vexmora_core::material::Material;
using vexmora_core::material::ObjectMaterials;

namespace {

constexpr std::string_view kFolderPrefix = "materials/";
constexpr std::string_view kSuffix = ".ron";

// The library's current value for a material, when it comes from a library
// entry that exists.
const Material* library_value_of(const Material& m, const MaterialLibrary& library) {
  if (!m.source) return nullptr;
  auto name = library_material_name(*m.source);
  return name ? find_library_material(library, *name) : nullptr;
}

}  // namespace

MaterialLibrary load_material_library(const fs::path& root, std::vector<std::string>* problems) {
  vexmora_scene::MaterialFolder folder = vexmora_scene::read_material_doc(root / "materials");
  if (problems)
    for (const vexmora_scene::MaterialFileError& error : folder.errors)
      problems->push_back(std::string(kFolderPrefix) + error.to_string());
  MaterialLibrary library;
  library.reserve(folder.materials.size());
  for (auto& [name, doc] : folder.materials) {
    Material m = vexmora_scene::material_from_doc(doc);
    m.source = std::string(kFolderPrefix) + name + std::string(kSuffix);
    library.emplace_back(std::move(name), std::move(m));
  }
  std::stable_sort(library.begin(), library.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return library;
}

const Material* find_library_material(const MaterialLibrary& library, std::string_view name) {
  auto it = std::lower_bound(library.begin(), library.end(), name,
                             [](const auto& entry, std::string_view n) { return entry.first < n; });
  if (it != library.end() && it->first == name) return &it->second;
  // A library not in name order (never built by `load_material_library`)
  // is searched from the start.
  for (const auto& entry : library)
    if (entry.first == name) return &entry.second;
  return nullptr;
}

std::optional<Material> material_by_name(const MaterialLibrary& library, std::string_view name) {
  const Material* m = find_library_material(library, name);
  if (!m) return std::nullopt;
  return *m;
}

std::optional<std::string_view> library_material_name(std::string_view source) {
  if (source.size() < kFolderPrefix.size() + kSuffix.size()) return std::nullopt;
  if (!source.starts_with(kFolderPrefix) || !source.ends_with(kSuffix)) return std::nullopt;
  const std::string_view name = source.substr(kFolderPrefix.size(), source.size() - kFolderPrefix.size() - kSuffix.size());
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  return name;
}

std::vector<std::pair<std::string, Material>> project_materials_collect(const ObjectMaterials& parts,
                                                                        const MaterialLibrary& library) {
  std::vector<std::pair<std::string, Material>> out;
  for (const auto& [part, material] : parts.parts) {
    const Material* value = library_value_of(material, library);
    if (value && !(*value == material)) out.emplace_back(part, *value);
  }
  return out;
}

void refresh_world_materials(vexmora_core::ecs::World& world, const MaterialLibrary& library) {
  // The model nodes are listed before anything changes.
  std::vector<std::uint32_t> with_parts;
  if (const auto* column = world.column<ObjectMaterials>()) {
    with_parts.reserve(column->size());
    for (const auto& entry : column->dense()) with_parts.push_back(entry.entity.index);
  }
  if (const auto* column = world.column<Material>()) {
    // Taking a value for changing moves no entity, so the dense list can be
    // walked in place, in the same order a list taken first would give.
    const std::span<const vexmora_core::ecs::ComponentColumn<Material>::Entry> dense = column->dense();
    // The library is searched once per distinct source, not once per
    // entity: each answer is kept in a small table slotted by the source's
    // length and the characters just before its suffix (where library
    // names usually differ), and a hit is confirmed by the whole source.
    struct Remembered {
      std::string source;
      const Material* value = nullptr;
      bool used = false;
    };
    constexpr std::size_t kSlots = 64;
    std::array<Remembered, kSlots> remembered;
    for (const auto& entry : dense) {
      const std::optional<std::string>& source = entry.value.source;
      if (!source) continue;
      const std::string& s = *source;
      const std::size_t n = s.size();
      std::size_t slot = n * 7;
      if (n >= 6) slot += static_cast<unsigned char>(s[n - 5]) * 31 + static_cast<unsigned char>(s[n - 6]);
      Remembered& r = remembered[slot % kSlots];
      if (!r.used || r.source != s) {
        r.value = library_value_of(entry.value, library);
        r.source = s;
        r.used = true;
      }
      const Material* value = r.value;
      if (!value) continue;
      Material* m = world.get_mut<Material>(entry.entity.index);
      if (!(*m == *value)) *m = *value;
    }
  }
  for (std::uint32_t index : with_parts) {
    const ObjectMaterials* current = world.get<ObjectMaterials>(index);
    if (!current) continue;
    auto changed = project_materials_collect(*current, library);
    ObjectMaterials* parts = world.get_mut<ObjectMaterials>(index);
    for (auto& [part, value] : changed) parts->parts.insert_or_assign(std::move(part), std::move(value));
  }
}

std::vector<std::string> mesh_asset_paths(const vexmora_core::ecs::World& world) {
  using vexmora_core::matter::Matter;
  std::vector<std::string> out;
  const auto* column = world.column<Matter>();
  if (!column) return out;
  for (const auto& entry : column->dense())
    if (const auto* mesh = entry.value.as<Matter::Mesh>()) out.push_back(mesh->asset_path);
  return out;
}

void open_project_packages(app::Editor& editor) {
  ProjectState& project = editor.project;
  auto& folders = asset_thread_state().package_folders;
  folders.clear();
  project.package_door_roots.clear();
  project.package_script_folders.clear();
  if (!project.dir.empty()) {
    namespace pkg = vexmora_packages;
    const pkg::PackageVersion engine =
        pkg::parse_package_version(app::kBuiltinEngineVersion).value_or(pkg::PackageVersion{});
    pkg::ResolvedPackages resolved = pkg::resolve_packages(project.dir, engine);
    for (pkg::PackageMessage& m : resolved.messages)
      app::console_log(editor.app.console, m.severity == 0 ? app::Level::Error : app::Level::Warning,
                       "📦 " + std::move(m.text));
    for (const pkg::InstalledPackage& p : resolved.load_order) {
      folders.insert_or_assign(p.manifest.id, p.folder);
      project.package_door_roots.emplace_back(p.folder);
      for (fs::path& scripts : pkg::existing_package_folders(p.manifest, p.folder, 1))
        project.package_script_folders.push_back(std::move(scripts));
    }
  }
  // A package's scripts are found after the project's own.
  editor.script.extra_script_roots = project.package_script_folders;
}

void build_project_registries(app::Editor& editor) {
  ProjectState& project = editor.project;
  const fs::path& root = project.dir;

  std::vector<std::string> material_problems;
  project.material_library = load_material_library(root, &material_problems);
  for (const std::string& line : material_problems) app::console_log(editor.app.console, app::Level::Warning, line);
  refresh_world_materials(editor.world.entities, project.material_library);

  open_project_packages(editor);

  // The animation library is replaced whole; every animator built from the
  // old one is rebuilt at its next update.
  // The old library gives its share back before the new one is read.
  *editor.anim.library = {};
  *editor.anim.library = anim::load_anim_library(root, &project.budget);
  ++editor.anim.runtime.library_version;
  for (const std::string& line : editor.anim.library->load_messages)
    app::console_log(editor.app.console, app::Level::Warning, line);
  project.tree = anim::scan_project_tree(root);
  // The project's particle effects, baked; running effects start again.
  editor.vfx = {};
  editor.vfx.registry = vfx::load_vfx_registry(root, editor.app.console, &project.budget);

  project.texture_settings = read_texture_settings(root);

  // The per-project caches: every file texture loads again with the new
  // settings. The shader-module and paint caches, and the custom field code
  // of the pipelines, join here with their owners; Play is left off for the
  // shell to start. The built-in shapes made at start-up stay in the model
  // table.
  project.textures.texture_ids.clear();
  editor.frame.playing = false;
  editor.frame.paused = false;
  forget_project_models(project.models);

  preload_scene_models(editor);

  app::write_stderr("  opened project " + vexmora_core::text::utf8_lossy(root.native()) + "\n");
}

}  // namespace vexmora_editor::project
