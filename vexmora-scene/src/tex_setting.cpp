#include "vexmora_scene/tex_setting.hpp"

#include "vexmora_scene/texture_modes_ron.hpp"

VX_RON_INSTANTIATE_RECORD(vexmora_scene::TexSetting);

namespace vexmora_scene {

namespace ron = vx_ron;

namespace {

// The file's map, with every entry kept in the order written: a plain map
// would sort them, and the caller settles keys that name the same texture by
// that order.
struct SettingsFile {
  std::vector<std::pair<std::string, TexSetting>> entries;
};

bool ron_read(ron::Reader& r, SettingsFile& out) {
  namespace d = ron::detail;
  out.entries.clear();
  if (!d::seq_begin(r, '{')) return false;
  bool had_comma = false;
  for (std::size_t n = 0;; ++n) {
    const int s = d::seq_next(r, '}', n, had_comma);
    if (s <= 0) return s == 0;
    std::string key;
    if (!d::read_new(r, key)) return false;
    r.leave();
    if (!r.expect_colon() || !r.enter()) return false;
    TexSetting value;
    if (!d::read_new(r, value) || !d::seq_after(r, had_comma)) return false;
    out.entries.emplace_back(std::move(key), value);
  }
}

// The file is only ever read (its authors and their tools write it); the
// codec asks for a writer all the same.
void ron_write(ron::Writer&, const SettingsFile&) {}

}  // namespace

vexmora_core::Result<std::vector<std::pair<std::string, TexSetting>>> read_texture_settings_text(
    std::string_view text) {
  auto file = ron::from_str<SettingsFile>(text);
  if (!file) return vexmora_core::fail(file.error().to_string());
  return std::move(file->entries);
}

}  // namespace vexmora_scene
