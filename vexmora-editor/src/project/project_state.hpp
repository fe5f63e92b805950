#pragma once
// The open project: its folder, its settings and the current scene. The
// settings record is held behind a pointer so that this header (and the
// application record's) stays free of the RON codec the settings are read
// with.
#include <filesystem>
#include <memory>
#include <string>

namespace vexmora_scene {
struct ProjectConfigDoc;
}

namespace vexmora_editor::project {

class ProjectState {
 public:
  /// The settings hold their defaults (one mixer bus, "Master") until the
  /// project opens and replaces them.
  explicit ProjectState(std::filesystem::path dir);
  ~ProjectState();
  ProjectState(const ProjectState&) = delete;
  ProjectState& operator=(const ProjectState&) = delete;

  std::filesystem::path dir;

  /// The current scene: its name (the file stem) and its reference
  /// ("user://…" or relative to the project folder, with '/').
  std::string scene_name;
  std::string scene_ref;
  /// Set whenever another scene becomes the current one.
  bool scene_changed = false;

  vexmora_scene::ProjectConfigDoc& config() { return *config_; }
  const vexmora_scene::ProjectConfigDoc& config() const { return *config_; }

  /// The `tick_overload` setting is `CatchUp`: an overloaded game runs every
  /// banked tick instead of one per frame.
  bool tick_overload_catches_up() const;

 private:
  std::unique_ptr<vexmora_scene::ProjectConfigDoc> config_;
};

}  // namespace vexmora_editor::project
