#pragma once
// Per-texture settings of a project (its `.vexmora/textures.ron`): how a
// texture is filtered and wrapped, and the grid of a sprite sheet.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexmora_core/result.hpp"
#include "vexmora_core/texture_modes.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_scene {

struct TexSetting {
  vexmora_core::texture::FilterMode filter = vexmora_core::texture::FilterMode::Pixelated;
  vexmora_core::texture::WrapMode wrap = vexmora_core::texture::WrapMode::Repeat;
  /// Columns and rows of a sprite sheet; 0 = not a sheet.
  std::uint32_t sheet_cols = 0;
  std::uint32_t sheet_rows = 0;
  bool operator==(const TexSetting&) const = default;
};
constexpr auto ron_record(vx_ron::Tag<TexSetting>) {
  using R = TexSetting;
  return vx_ron::record<R>("TexSetting", vx_ron::field<&R::filter>("filter"), vx_ron::field<&R::wrap>("wrap"),
                           vx_ron::field<&R::sheet_cols>("sheet_cols"), vx_ron::field<&R::sheet_rows>("sheet_rows"));
}

/// The entries of a texture settings text, in the order written: one map
/// from texture path to `TexSetting(...)` (the record name may be left out,
/// every field may be left out, unknown fields are skipped). A key written
/// twice appears twice: whoever builds a map from the list in order keeps
/// the entry given last. Any
/// other fault of the text (a field given twice, an unknown filter or wrap,
/// a sheet size beyond 32 bits) fails the whole text with the reading
/// error's "line:column: message".
vexmora_core::Result<std::vector<std::pair<std::string, TexSetting>>> read_texture_settings_text(
    std::string_view text);

}  // namespace vexmora_scene

// One copy of the entry's reader and writer, built in tex_setting.cpp.
VX_RON_EXTERN_RECORD(vexmora_scene::TexSetting);
