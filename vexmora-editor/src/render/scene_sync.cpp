#include "render/scene_sync.hpp"

#include <chrono>
#include <string>
#include <system_error>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "project/asset_refs.hpp"
#include "vexmora_assets/gltf_import.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_render/raymarch.hpp"
#include "vexmora_shader/transpile.hpp"

namespace vexmora_editor::render {
namespace {
using vexmora_core::matter::Matter;

// The first Skybox, in column order, whose field `member` is set.
template <class Field>
const std::string* first_sky_reference(const app::Editor& e, Field member) {
  const auto* column = e.world.entities.column<Matter>();
  if (!column) return nullptr;
  for (const auto& entry : column->dense()) {
    const auto* sky = entry.value.as<Matter::Skybox>();
    if (sky && (sky->*member)) return &*(sky->*member);
  }
  return nullptr;
}

void install_skybox(app::Editor& e, const std::optional<vexmora_render::Rgba8Image>& image) {
  auto& w = e.window;
  if (!w.gpu || !w.raymarch) return;
  w.raymarch->skybox = vexmora_render::create_skybox_texture(*w.gpu, image);
  vexmora_render::rebuild_field_bind_groups(*w.raymarch, w.gpu->device);
}
}  // namespace

std::uint64_t file_modified_seconds(const std::filesystem::path& path) {
  std::error_code ec;
  const auto when = std::filesystem::last_write_time(path, ec);
  if (ec) return 0;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(when).time_since_epoch()).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

void refresh_skybox_texture(app::Editor& e) {
  RenderState& r = e.render;
  const std::string* reference = first_sky_reference(e, &Matter::Skybox::texture);
  if (!reference) {
    if (!r.skybox_reference) return;
    install_skybox(e, std::nullopt);
    r.skybox_reference.reset();
    return;
  }
  if (r.skybox_reference == *reference) return;
  const auto path = project::resolve_asset_reference(e.project.dir, *reference);
  std::optional<vexmora_assets::RgbaImage> decoded;
  if (auto image = vexmora_assets::decode_image_rgba(path)) decoded = vexmora_assets::to_rgba8(*image);
  std::optional<vexmora_render::Rgba8Image> image;
  if (decoded) image = vexmora_render::Rgba8Image{decoded->width, decoded->height, decoded->pixels};
  install_skybox(e, image);
  // Stored also after a failed decode: it is not retried until the reference changes.
  r.skybox_reference = *reference;
}

void refresh_sky_shaders(app::Editor& e) {
  RenderState& r = e.render;
  auto& w = e.window;
  const bool renderer = w.gpu && w.raymarch;
  const std::string* reference = first_sky_reference(e, &Matter::Skybox::shader);
  if (!reference) {
    if (!r.sky_shader) return;
    r.sky_shader.reset();
    if (renderer) vexmora_render::set_raymarch_sky_code(*w.raymarch, *w.gpu, std::nullopt);
    return;
  }
  const auto path = project::resolve_asset_reference(e.project.dir, *reference);
  const std::uint64_t modified = file_modified_seconds(path);
  if (r.sky_shader && r.sky_shader->reference == *reference && r.sky_shader->modified == modified) return;
  auto text = vexmora_core::text::read_text_file(path);
  if (!text) {
    app::console_log(e.app.console, app::Level::Error, "◈ sky shader " + *reference + " — can't read file");
    return;
  }
  auto compiled = vexmora_shader::vxsl_compile_sky(*text);
  if (!compiled) {
    app::console_log(e.app.console, app::Level::Error, "◈ sky shader " + *reference + ": " + compiled.error());
    return;
  }
  if (renderer)
    vexmora_render::set_raymarch_sky_code(
        *w.raymarch, *w.gpu,
        vexmora_render::CustomSkyCode{compiled->wgsl, std::string(vexmora_shader::vxsl_support_prelude())});
  SkyShaderState state{*reference, modified, {}};
  for (const auto& u : compiled->uniforms)
    state.uniforms.push_back(
        {u.name, vexmora_core::math::Vec4(u.default_value[0], u.default_value[1], u.default_value[2],
                                          u.default_value[3])});
  r.sky_shader = std::move(state);
  app::console_log(e.app.console, app::Level::Info, "◈ sky shader `" + compiled->name + "` compiled");
}

}  // namespace vexmora_editor::render
