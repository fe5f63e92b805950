#pragma once
// The open project: its folder, its settings and the current scene. The
// settings record is held behind a pointer so that this header (and the
// application record's) stays free of the RON codec the settings are read
// with.
#include "vexmora_core/project_budget.hpp"
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "anim/project_tree.hpp"
#include "project/models.hpp"
#include "project/textures.hpp"
#include "project/tilesets.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/material.hpp"
#include "vexmora_scene/tex_setting.hpp"

namespace vexmora_scene {
struct ProjectConfigDoc;
}

namespace vexmora_editor::project {

/// The project's material files by name (byte order), each as the runtime
/// material its document gives, with its source set to
/// "materials/<name>.ron".
using MaterialLibrary = std::vector<std::pair<std::string, vexmora_core::material::Material>>;

/// Texture settings by texture key (project-relative, '/' separators).
using TextureSettings = std::unordered_map<std::string, vexmora_scene::TexSetting>;

class ProjectState {
 public:
  /// The settings hold their defaults (one mixer bus, "Master") until the
  /// project opens and replaces them.
  explicit ProjectState(std::filesystem::path dir);
  ~ProjectState();
  ProjectState(const ProjectState&) = delete;
  ProjectState& operator=(const ProjectState&) = delete;

  std::filesystem::path dir;
  /// The project's folder, the data folder and the `user://` root as roots
  /// of the file door while the project is open: every file of theirs is
  /// resolved beneath them.
  std::vector<vexmora_core::door::RootScope> door_roots;
  /// The installed packages' folders, as roots of the door of their own.
  std::vector<vexmora_core::door::RootScope> package_door_roots;

  /// The current scene: its name (the file stem) and its reference
  /// ("user://…" or relative to the project folder, with '/').
  std::string scene_name;
  std::string scene_ref;
  /// Set whenever another scene becomes the current one.
  bool scene_changed = false;

  // The registries, rebuilt whole at every opening.
  MaterialLibrary material_library;
  /// The installed packages' script folders that exist, in load order.
  std::vector<std::filesystem::path> package_script_folders;
  TextureSettings texture_settings;
  /// The project's files as they were when it opened.
  std::vector<anim::ProjectTreeNode> tree;

  /// The one budget of what the project's content may hold, by share; the
  /// tables below and the other holders take their share from it.
  vexmora_core::ProjectBudget budget;
  /// Textures by name, and the model table with its imports.
  TextureTables textures;
  ModelTables models;

  /// The tile sets that loaded, by key, and the keys whose last load failed
  /// and was reported (a broken file is reported once while it stays broken).
  TileSets tilesets;
  std::unordered_set<std::string> unreadable_tilesets;

  vexmora_scene::ProjectConfigDoc& config() { return *config_; }
  const vexmora_scene::ProjectConfigDoc& config() const { return *config_; }

  /// The `tick_overload` setting is `CatchUp`: an overloaded game runs every
  /// banked tick instead of one per frame.
  bool tick_overload_catches_up() const;

 private:
  std::unique_ptr<vexmora_scene::ProjectConfigDoc> config_;
};

}  // namespace vexmora_editor::project
