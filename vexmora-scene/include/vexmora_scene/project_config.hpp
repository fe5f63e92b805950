#pragma once
// The project settings document `project.ron`: its record, the reader, the
// compact writer (fields at their defaults are left out), and the data-id
// rules that name a game's per-user data folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vexmora_scene/keys.hpp"
#include "vexmora_scene/mixer.hpp"
#include "vexmora_scene/scene_error.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_scene {

namespace ron = vx_ron;

enum class VsyncDoc : std::uint8_t { On = 0, Adaptive = 1, Off = 2 };
constexpr auto ron_enum(ron::Tag<VsyncDoc>) { return ron::enumeration("VsyncDoc", "On", "Adaptive", "Off"); }

/// What the fixed-tick runner does when frames cannot keep up with the ticks.
enum class TickOverloadDoc : std::uint8_t { SlowMotion = 0, CatchUp = 1 };
constexpr auto ron_enum(ron::Tag<TickOverloadDoc>) {
  return ron::enumeration("TickOverloadDoc", "SlowMotion", "CatchUp");
}

enum class ProbeDetailDoc : std::uint8_t { Low = 0, Medium = 1, High = 2, Ultra = 3 };
constexpr auto ron_enum(ron::Tag<ProbeDetailDoc>) {
  return ron::enumeration("ProbeDetailDoc", "Low", "Medium", "High", "Ultra");
}

/// The vector type scripts get: `Exact` 64-bit and mutable, `Fast` 32-bit and
/// immutable.
enum class ScriptVec3Doc : std::uint8_t { Exact = 0, Fast = 1 };
constexpr auto ron_enum(ron::Tag<ScriptVec3Doc>) { return ron::enumeration("ScriptVec3Doc", "Exact", "Fast"); }

/// Store integration settings; `app_id` 0 stands for the store's test app 480.
struct SteamProjectSettings {
  std::uint32_t app_id = 0;
  bool operator==(const SteamProjectSettings&) const = default;
};
constexpr auto ron_record(ron::Tag<SteamProjectSettings>) {
  using R = SteamProjectSettings;
  return ron::record<R>("SteamProjectSettings", ron::field<&R::app_id>("app_id"));
}

/// The game's name and key at the cloud service.
struct CloudProjectSettings {
  std::string game;
  std::string key;
  bool operator==(const CloudProjectSettings&) const = default;
};
constexpr auto ron_record(ron::Tag<CloudProjectSettings>) {
  using R = CloudProjectSettings;
  return ron::record<R>("CloudProjectSettings", keys::kCloudProjectSettings, ron::field<&R::game>(),
                        ron::field<&R::key>());
}

/// Member defaults are the values of absent fields; a default-constructed
/// record is the default document.
struct ProjectConfigDoc {
  bool retro = true;
  std::uint32_t retro_height = 240;
  std::uint32_t retro_width = 0;  // 0 follows the window's aspect ratio
  bool retro_integer_scale = false;
  float retro_jitter = 0.0f;
  bool retro_affine_uv = false;
  bool retro_vertex_lit = false;
  bool retro_dither_alpha = false;
  VsyncDoc vsync = VsyncDoc::On;
  TickOverloadDoc tick_overload = TickOverloadDoc::SlowMotion;
  std::uint32_t shadow_volumes = 32;
  float render_scale = 1.0f;
  ProbeDetailDoc probe_detail = ProbeDetailDoc::High;
  bool matter = true;
  std::optional<std::string> title;
  std::optional<std::string> entry_scene;
  std::optional<std::string> engine_version;
  std::optional<std::string> data_id;  // names a folder only when `is_valid_data_id` holds
  std::optional<std::string> studio;
  std::optional<SteamProjectSettings> steam;
  std::optional<CloudProjectSettings> cloud;
  std::vector<std::string> layers;
  std::vector<std::pair<std::string, std::string>> no_collide;
  std::vector<std::string> sorting_layers;
  std::string ui_font;  // empty selects the built-in font
  std::optional<ScriptVec3Doc> script_vec3;  // none runs Exact
  bool example_scripts = true;
  MixerDesc mixer;  // one master track "Master"
  // Read and carried, never written.
  bool bloom = false;
  float bloom_threshold = 1.0f;
  float bloom_intensity = 0.7f;
  bool vignette = false;
  float vignette_strength = 0.5f;
  float vignette_radius = 0.7f;
  bool operator==(const ProjectConfigDoc&) const = default;
};

namespace project_config_detail {
template <class T>
constexpr bool present(const std::optional<T>& v) {
  return v.has_value();
}
/// Scales of 0.999 and more count as full resolution; NaN is written.
constexpr bool below_full_scale(const float& v) { return !(v >= 0.999f); }
}  // namespace project_config_detail

constexpr auto ron_record(ron::Tag<ProjectConfigDoc>) {
  using R = ProjectConfigDoc;
  namespace d = project_config_detail;
  using ron::field, ron::field_if, ron::omit_default, ron::read_only;
  return ron::record<R>(
      "ProjectConfigDoc", keys::kProjectConfigDoc, field<&R::retro>(), field<&R::retro_height>(),
      field<&R::retro_width>(omit_default), field<&R::retro_integer_scale>(omit_default),
      field<&R::retro_jitter>(omit_default), field<&R::retro_affine_uv>(omit_default),
      field<&R::retro_vertex_lit>(omit_default), field<&R::retro_dither_alpha>(omit_default),
      field<&R::vsync>(), field<&R::tick_overload>(omit_default), field<&R::shadow_volumes>(omit_default),
      field_if<&R::render_scale, &d::below_full_scale>(), field<&R::probe_detail>(), field<&R::matter>(),
      field_if<&R::title, &d::present<std::string>>(), field_if<&R::entry_scene, &d::present<std::string>>(),
      field_if<&R::engine_version, &d::present<std::string>>(),
      field_if<&R::data_id, &d::present<std::string>>(), field_if<&R::studio, &d::present<std::string>>(),
      field_if<&R::steam, &d::present<SteamProjectSettings>>(),
      field_if<&R::cloud, &d::present<CloudProjectSettings>>(), field<&R::layers>(omit_default),
      field<&R::no_collide>(omit_default), field<&R::sorting_layers>(omit_default),
      field<&R::ui_font>(omit_default), field_if<&R::script_vec3, &d::present<ScriptVec3Doc>>(),
      field<&R::example_scripts>(omit_default), field<&R::mixer>(), field<&R::bloom>(read_only),
      field<&R::bloom_threshold>(read_only), field<&R::bloom_intensity>(read_only),
      field<&R::vignette>(read_only), field<&R::vignette_strength>(read_only),
      field<&R::vignette_radius>(read_only));
}

/// The file does not exist.
struct NoProjectFile {};

/// Reads `project.ron` text: the record or the reading error. A missing
/// `script_vec3` stays none.
ron::Result<ProjectConfigDoc> read_project_config_text(std::string_view text);

/// Reads `project.ron` at `path`: the record, no file, or an error (the
/// system's I/O error, bytes that are not UTF-8, or the reading error).
std::variant<ProjectConfigDoc, NoProjectFile, DocFileError> read_project_config(const std::filesystem::path& path);

/// Reads `project.ron` at `path` and never fails: a missing `script_vec3` in a
/// file that reads becomes Exact; a missing or broken file gives the default
/// document (with `script_vec3` none) and the error is dropped.
ProjectConfigDoc load_project_config(const std::filesystem::path& path);

/// The compact text of the settings: CR LF lines, four-space indentation,
/// fields at their defaults left out, no line break after the final ")".
std::string project_config_text(const ProjectConfigDoc& doc);

/// Writes the settings to `path`, replacing the file whole (through a
/// temporary file beside it, so a failed write leaves the old file intact).
std::expected<void, DocFileError> write_project_config(const ProjectConfigDoc& doc,
                                                       const std::filesystem::path& path);

/// Sets the top-level entry `key` of `project.ron` at `path` to the RON text
/// `value` in the file's own text: comments, unknown fields, order and
/// spacing stay byte for byte, and a file already holding that value is not
/// written at all.
std::expected<void, DocFileError> write_project_setting(const std::filesystem::path& path, std::string_view key,
                                                        std::string_view value);

/// 1 to 64 bytes of ASCII letters, digits, '-', '.', '_', not beginning or
/// ending with '.', and whose stem (up to the first '.') is not one of the
/// reserved device names con, prn, aux, nul, com1-com4, lpt1-lpt3 in any case.
bool is_valid_data_id(std::string_view text);

/// Makes a data id from a game title ("My Cool Game!" gives "my-cool-game");
/// a title that leaves nothing valid gets the prefix "game-".
std::string sanitize_data_id(std::string_view title);

}  // namespace vexmora_scene

// Each record above is read and written by one copy of its reader and
// writer, built in project_config.cpp.
VX_RON_EXTERN_RECORD(vexmora_scene::SteamProjectSettings);
VX_RON_EXTERN_RECORD(vexmora_scene::CloudProjectSettings);
VX_RON_EXTERN_RECORD(vexmora_scene::ProjectConfigDoc);
