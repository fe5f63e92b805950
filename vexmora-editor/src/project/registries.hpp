#pragma once
// The last stage of opening a project: the registries the frame, Play and
// the scripts consult by name or key are built afresh, the materials already
// in the world are brought up to date from the project's material files, the
// caches of the previous project are forgotten, and the opening is announced.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/project_state.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_core/material.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::project {

/// The material files directly in the project's `materials` folder, by name;
/// files that do not read are left out. `problems`, when given, receives one
/// line per file left out ("materials/<file>: ..."), for the caller to report.
MaterialLibrary load_material_library(const std::filesystem::path& project_root,
                                      std::vector<std::string>* problems = nullptr);

/// The library's material of exactly this name (the first of that name),
/// with its source "materials/<name>.ron"; none when there is no such name.
std::optional<vexmora_core::material::Material> material_by_name(const MaterialLibrary& library,
                                                                 std::string_view name);
/// The same without a copy: the library's entry, or null.
const vexmora_core::material::Material* find_library_material(const MaterialLibrary& library,
                                                              std::string_view name);

/// The library name a material's source names: "materials/<name>.ron" with a
/// name holding no '/' (compared exactly, so "Materials/…" is not one);
/// none for any other source.
std::optional<std::string_view> library_material_name(std::string_view source);

/// The parts of one model node whose material comes from the library and
/// differs from the library's current value: (part name, library value), in
/// part-name order.
std::vector<std::pair<std::string, vexmora_core::material::Material>> project_materials_collect(
    const vexmora_core::material::ObjectMaterials& parts, const MaterialLibrary& library);

/// Brings every library material in the world up to date. Each entity whose
/// `Material` names a library material that exists, and each entity with
/// `ObjectMaterials`, is taken for changing exactly once (so each is
/// journaled once, changed or not); values that already match stay as they
/// are.
void refresh_world_materials(vexmora_core::ecs::World& world, const MaterialLibrary& library);

/// The model path of every mesh node, in the order of the `Matter` column; a
/// model shown by several nodes is listed once per node.
std::vector<std::string> mesh_asset_paths(const vexmora_core::ecs::World& world);

/// Builds the registries of the open project in `editor` and writes
/// "  opened project <folder>" to standard error.
/// Resolves the project's packages: logs each problem to the Console as a
/// "📦 " line, and points `pkg://` references and the script search at the
/// folders of the packages that load, in load order.
void open_project_packages(app::Editor& editor);

void build_project_registries(app::Editor& editor);

}  // namespace vexmora_editor::project
