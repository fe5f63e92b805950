#pragma once
// The project's own shaders: fragment shaders that mesh materials wear and
// sdf shaders of Field Shape nodes. Each file is translated again only when
// its time changes; a file that stops compiling keeps its last good version
// drawing, and its failure is logged once.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/console.hpp"
#include "project/asset_refs.hpp"
#include "render/render_state.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_core/material.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/text.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::render {

// ---- error reporting and material instances ------------------------------------

/// Logs "{prefix}{line}" at `level` for every line of `text`: a shader's
/// errors come one a line, and each keeps the prefix that names its file.
inline void log_shader_lines(app::Console& console, app::Level level, const std::string& prefix, std::string_view text) {
  for (;;) {
    const std::size_t cut = text.find('\n');
    app::console_log(console, level, prefix + std::string(text.substr(0, cut)));
    if (cut == std::string_view::npos) return;
    text.remove_prefix(cut + 1);
  }
}

/// Logs "◈ {name}: {line}" at error level for each line of the text unless
/// the cache entry of `name` already holds exactly this text as its error;
/// returns the text for the caller to store.
template <class Cache>
std::string report_shader_error(app::Console& console, const Cache& cache, std::string_view name, std::string text) {
  const auto it = cache.find(name);
  if (it != cache.end() && it->second.error && *it->second.error == text) return text;
  log_shader_lines(console, app::Level::Error, "◈ " + std::string(name) + ": ", text);
  return text;
}

/// Refreshes one path of a stage's cache: a new attempt only when the
/// file's time changed. `compile` turns the text into a module or a failure
/// text; `install` builds what the module feeds (the entry still holds the
/// previous module) before the entry takes it. A failure keeps the last good
/// module and is logged once while it stays the same.
template <class Module, class Compile, class Install>
void refresh_shader_file(app::Console& console, const std::filesystem::path& project_dir,
                         std::map<std::string, ShaderFileEntry<Module>, std::less<>>& cache, const std::string& path,
                         Compile&& compile, Install&& install) {
  const project::ResolvedAssetTime resolved = project::resolve_asset_reference_time(project_dir, path);
  const std::filesystem::path& file = resolved.file;
  const auto& modified = resolved.modified;
  if (const auto it = cache.find(path); it != cache.end() && it->second.modified == modified) return;
  std::expected<Module, std::string> result = [&]() -> std::expected<Module, std::string> {
    if (project::is_refused_asset_path(project_dir, file))
      return std::unexpected(std::string(
          "can't read shader (it resolves outside the project \xE2\x80\x94 an asset reference is relative to the "
          "project folder and stays inside it)"));
    auto text = vexmora_core::text::read_text_file(file);
    if (!text) return std::unexpected("can't read shader (" + text.error().message + ")");
    return compile(*text);
  }();
  if (!result) {
    std::string error = report_shader_error(console, cache, path, std::move(result.error()));
    ShaderFileEntry<Module>& entry = cache[path];
    entry.modified = modified;
    entry.error = std::move(error);
    return;
  }
  ShaderFileEntry<Module>& entry = cache[path];
  install(entry, *result);
  entry.modified = modified;
  entry.module = std::move(*result);
  entry.error.reset();
}

/// A check failure of a generated module, pointed back at the `.vxsl` text:
/// "line:column: message" from the last line-map entry at or before the
/// failing generated line (columns in characters), or the message alone
/// without a line or a fitting entry.
std::string shader_check_failure_text(std::string_view source,
                                      const std::vector<vexmora_shader::LineMapEntry>& line_map,
                                      const vexmora_shader::ModuleCheckFailure& failure);

/// A material parameter by exact (byte-wise) name.
std::optional<std::array<float, 4>> slot_parameter(const std::map<std::string, std::array<float, 4>>& params,
                                                   std::string_view name);
/// A slot's tiling as its two vectors: count.xy, offset.xy, then mode (1 UV,
/// 2 triplanar), rotation in radians, triplanar scale and blend.
std::optional<std::array<float, 8>> slot_tiling(const std::map<std::string, vexmora_core::material::Tiling>& tiling,
                                                std::string_view name);

/// What a material makes of a compiled fragment shader: its uniform block,
/// the pipeline slot, and one texture path per texture slot.
struct ShaderModuleInstance {
  std::vector<std::uint8_t> block;
  std::uint32_t slot = 0;
  std::vector<std::optional<std::string>> textures;
};

/// The instance of the shader at `path` for a material; none when the path
/// has no compiled module. A slot takes the material's texture of the slot's
/// name, else the shader's default for it.
std::optional<ShaderModuleInstance> shader_module_instance(const FragmentShaderCache& cache, std::string_view path,
                                                           const vexmora_core::material::Material& material);

// ---- selections --------------------------------------------------------------

/// Visits (entity, shader path) of every Field Shape node whose material names
/// a shader, in the `Matter` column's order.
template <class Visit>
void sdf_shape_material_lookup(const vexmora_core::ecs::World& world, Visit&& visit) {
  using vexmora_core::matter::Matter;
  const auto* column = world.column<Matter>();
  if (!column) return;
  for (const auto& entry : column->dense()) {
    if (!entry.value.template as<Matter::FieldShape>()) continue;
    const auto* material = world.get<vexmora_core::material::Material>(entry.entity.index);
    if (material && material->shader) visit(entry.entity, *material->shader);
  }
}

/// Visits (entity, material) of every material naming a shader whose entity
/// (index and generation) is not excluded, in column order.
template <class Visit>
void shader_entry_collect(const vexmora_core::ecs::World& world, std::span<const vexmora_core::ecs::Entity> exclude,
                          Visit&& visit) {
  const auto* column = world.column<vexmora_core::material::Material>();
  if (!column) return;
  for (const auto& entry : column->dense()) {
    if (!entry.value.shader) continue;
    bool excluded = false;
    for (const auto& e : exclude) excluded = excluded || e == entry.entity;
    if (!excluded) visit(entry.entity, entry.value);
  }
}

/// Visits (part name, entity, material) of every model part whose material
/// names a shader, parts in name order, skipping excluded entities.
template <class Visit>
void shader_btree_collect(const vexmora_core::ecs::World& world, std::span<const vexmora_core::ecs::Entity> exclude,
                          Visit&& visit) {
  const auto* column = world.column<vexmora_core::material::ObjectMaterials>();
  if (!column) return;
  for (const auto& entry : column->dense()) {
    bool excluded = false;
    for (const auto& e : exclude) excluded = excluded || e == entry.entity;
    if (excluded) continue;
    for (const auto& [part, material] : entry.value.parts)
      if (material.shader) visit(part, entry.entity, material);
  }
}

// ---- the frame's compiles ----------------------------------------------------

/// At most this many Field Shapes render.
inline constexpr std::size_t kMaxFieldShapes = 4;

/// Keeps the raster's vxsl pipelines in step with the fragment shaders that
/// materials name and gives every wearing node and model part its material
/// binding. Nothing happens without a GPU context and raster.
void compile_shaders(app::Editor& editor);

/// Compiles the sdf shaders of the first four Field Shape nodes (by entity
/// index) and, when the set, their order or a file's compile changed, installs
/// their generated code in both renderers. Nothing happens without a GPU
/// context, raster and raymarcher.
void compile_sdf_shapes(app::Editor& editor);

/// The three dispatch functions over shapes 0 .. count - 1: the union's
/// distance `custom_d` (the field code's tail), then `custom_col` (the nearest
/// shape's colour, the lower slot on a tie) and `nearest_shape` (the colour
/// code's tail).
std::string field_shape_distance_dispatch(std::uint32_t count);
std::string field_shape_color_dispatch(std::uint32_t count);

/// Checks the raymarch and raster texts with the shapes' generated field and
/// colour code (dispatch functions included) and, when both pass, installs
/// the code in both renderers and takes the shapes' slots. A rejected text is
/// logged and changes nothing.
void install_field_shape_code(app::Editor& editor, std::string field, std::string color,
                              std::vector<std::pair<vexmora_core::ecs::Entity, std::uint32_t>> slots);

/// The uniform block of a screen-shader entry: each declared uniform takes
/// the entry's value of its exact name, else its default.
std::vector<std::uint8_t> post_shader_block(const vexmora_shader::GeneratedPost& module,
                                            const vexmora_core::matter::ShaderParams& params);

/// Keeps the post chain's screen shaders in step with the governing
/// PostProcess node's `screen_shaders`: every listed file is compiled (also
/// when its entry is off), and each enabled entry with a compiled module
/// becomes one pass, in list order, every frame. Nothing happens without a
/// GPU context.
void compile_post_shaders(app::Editor& editor);

/// Forgets every compiled shader, binding and installed shape and puts both
/// renderers back on their stubs; for a project being opened.
void reset_project_shaders(app::Editor& editor);

/// The field-shape shaders' declared uniforms by path, for the view uniforms.
std::unordered_map<std::string, std::vector<vexmora_render::SkyUniform>> field_shape_uniforms(
    const ProjectShaders& shaders);

}  // namespace vexmora_editor::render
