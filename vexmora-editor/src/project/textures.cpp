#include "project/textures.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "project/asset_refs.hpp"
#include "project/texture_settings.hpp"
#include "render/gpu_askers.hpp"
#include "vexmora_assets/gltf_import.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/material.hpp"
#include "vexmora_render/raster.hpp"

namespace vexmora_editor::project {
namespace {
// Spelled out rather than through starts_with: the cached lookup calls this on
// every draw, and the compiler left starts_with out of line there.
bool registered_name(std::string_view name) {
  const auto prefix = [name](std::string_view p) {
    return name.size() >= p.size() && std::char_traits<char>::compare(name.data(), p.data(), p.size()) == 0;
  };
  return prefix("rt:") || prefix("img:");
}

std::uint32_t side(float v) {
  if (!(v > 0.0f)) return 1;  // negative and NaN to 0, then raised to 1
  if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(v));
}
}  // namespace

std::string picture_budget_refusal(std::uint64_t picture, std::uint64_t budget) {
  return vexmora_assets::picture_budget_refusal(picture, budget);
}

void register_texture_name(TextureTables& tables, std::string name, std::uint32_t id) {
  tables.texture_ids.insert_or_assign(std::move(name), NamedTexture{id, std::nullopt});
}

std::pair<std::uint32_t, std::uint32_t> fit_texture_size(std::uint32_t width, std::uint32_t height,
                                                         std::uint32_t limit) {
  if (width <= limit && height <= limit) return {width, height};
  const float s = static_cast<float>(limit) / static_cast<float>(std::max(width, height));
  return {side(std::floor(static_cast<float>(width) * s)), side(std::floor(static_cast<float>(height) * s))};
}

namespace {
// Everything past a cache hit: the settings' lookup, reading, decoding,
// scaling and uploading the file. Kept out of line so the hit that most calls
// are stays a small function with nothing of this on its stack.
[[gnu::noinline]] std::optional<std::uint32_t> load_texture_file(app::Editor& e, std::string_view name) {
  TextureTables& tables = e.project.textures;
  const vexmora_scene::TexSetting setting =
      e.project.texture_settings.empty()
          ? vexmora_scene::TexSetting{}
          : texture_setting_for(e.project.texture_settings, e.project.dir, name)
                .value_or(vexmora_scene::TexSetting{});
  if (auto it = tables.texture_ids.find(name); it != tables.texture_ids.end() && it->second.settings == setting)
    return it->second.id;

  if (!e.window.gpu) return std::nullopt;
  const vexmora_render::Gpu& gpu = *e.window.gpu;
  const std::filesystem::path path = resolve_asset_reference(e.project.dir, name);
  const auto unreadable = [&](const std::string& why) {
    if (!tables.unreadable.emplace(name).second) return;
    // The Console echoes warnings to standard error as one line.
    app::console_log(e.app.console, app::Level::Warning, "could not read texture " + std::string(name) + ": " + why);
  };
  vexmora_assets::RgbaImage image;
  {
    // A missing file draws with the fallback unsaid; anything else that
    // keeps the file from being read (a link out of the project, a FIFO, a
    // size past the door's cap) is said once, in the door's words.
    vexmora_core::door::Failure why;
    const auto file = vexmora_core::door::read_file(path, vexmora_core::door::kReadCap, &why);
    if (!file) {
      if (why.kind != vexmora_core::door::Failure::Kind::Missing) unreadable(file.error().message);
      return std::nullopt;
    }
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(file->data()), file->size());
    // Weighed from the header before any pixel is decoded.
    if (const auto picture = vexmora_assets::image_picture_bytes(bytes);
        picture && tables.held_pictures() + *picture > tables.pictures->limit()) {
      unreadable(picture_budget_refusal(*picture, tables.pictures->limit()));
      return std::nullopt;
    }
    auto decoded = vexmora_assets::decode_image_bytes(bytes);
    if (!decoded) {
      unreadable(decoded.error());
      return std::nullopt;
    }
    image = vexmora_assets::to_rgba8(*decoded);
  }
  const std::uint32_t limit = gpu.device.limits().max_texture_dimension_2d;
  if (image.width > limit || image.height > limit) {
    const auto [w, h] = fit_texture_size(image.width, image.height, limit);
    auto scaled = vexmora_assets::load_image_rgba(path, w, h, false);
    if (!scaled) return std::nullopt;
    image = std::move(*scaled);
  }
  if (!e.window.raster) return std::nullopt;
  vexmora_render::Raster& raster = *e.window.raster;
  const vexmora_render::Rgba8Image view{image.width, image.height, image.pixels};
  {
    const vx_gpu::GpuAsker asker =
        render::document_asker(e, "texture", std::string(name), [&e, name]() -> std::optional<std::uint32_t> {
          if (const auto* column = e.world.entities.column<vexmora_core::material::Material>())
            for (const auto& entry : column->dense())
              if (entry.value.texture == name) return entry.entity.index;
          return std::nullopt;
        });
    raster.textures.push_back(vexmora_render::upload_material_texture(raster, gpu, view, setting.filter, setting.wrap));
  }
  tables.pictures->take(image.pixels.size());
  const auto id = static_cast<std::uint32_t>(raster.textures.size() - 1);
  tables.texture_ids.insert_or_assign(std::string(name), NamedTexture{id, setting});
  return id;
}
}  // namespace

std::optional<std::uint32_t> load_texture(app::Editor& e, std::string_view name) {
  const auto& ids = e.project.textures.texture_ids;
  if (registered_name(name)) {
    const auto it = ids.find(name);
    if (it == ids.end()) return std::nullopt;
    return it->second.id;
  }
  // Most projects set nothing: a name loaded with the default settings is
  // then a hit without the settings' lookup.
  if (e.project.texture_settings.empty()) {
    const auto it = ids.find(name);
    if (it != ids.end() && it->second.settings == vexmora_scene::TexSetting{}) return it->second.id;
  }
  return load_texture_file(e, name);
}

}  // namespace vexmora_editor::project
