#pragma once
// The project settings document `project.ron`, read as far as start-up needs
// it: the store request. The record grows its other fields as their readers
// arrive; fields it does not know yet are skipped when reading.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "vexmora_scene/ron/ron.hpp"

namespace vexmora_scene {

/// Store integration settings; `app_id` 0 stands for the store's test app 480.
struct SteamProjectSettings {
  std::uint32_t app_id = 0;
  bool operator==(const SteamProjectSettings&) const = default;
};
constexpr auto ron_record(ron::Tag<SteamProjectSettings>) {
  using R = SteamProjectSettings;
  return ron::record<R>("SteamProjectSettings", ron::field<&R::app_id>("app_id"));
}

struct ProjectConfigDoc {
  std::optional<SteamProjectSettings> steam;
  bool operator==(const ProjectConfigDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<ProjectConfigDoc>) {
  using R = ProjectConfigDoc;
  return ron::record<R>("ProjectConfigDoc", ron::field<&R::steam>("steam"));
}

/// The file does not exist.
struct NoProjectFile {};

/// Why the settings could not be read: the system's I/O error text (bytes that
/// are not UTF-8 included), or the RON error with its line and column.
struct ProjectConfigError {
  std::string message;
};

/// Reads `project.ron` at `path`: the record, no file, or an error.
std::variant<ProjectConfigDoc, NoProjectFile, ProjectConfigError> read_project_config(const std::filesystem::path& path);

/// Reads `project.ron` at `path`; a missing or broken file gives the defaults.
ProjectConfigDoc load_project_config(const std::filesystem::path& path);

}  // namespace vexmora_scene
