/*
 * Brings the keys stored in the settings file and the references textures are asked for by to one
 * spelling, through the same key function, so that the two meet in a map lookup. Reading rewrites
 * each entry's key once; a lookup rewrites its reference only when the exact spelling misses.
 */
#include "project/texture_settings.hpp"

#include <algorithm>
#include <system_error>

#include "vexmora_core/text.hpp"

namespace vexmora_editor::project {

namespace fs = std::filesystem;

namespace {

std::string slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The part of `p` below `base`, component by component; none when `p` does
// not lie under it.
std::optional<std::string> below(const fs::path& p, const fs::path& base) {
  // Components are compared whole: with the base "/p/game", "/p/game/a.png" gives "a.png" but
  // "/p/game2/a.png" gives none. A path equal to the base gives an empty string, not none.
  auto pi = p.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi) {
    if (bi->empty()) continue;  // a trailing separator of the base
    if (pi == p.end() || *pi != *bi) return std::nullopt;
    ++pi;
  }
  fs::path rest;
  for (; pi != p.end(); ++pi)
    if (!pi->empty()) rest /= *pi;
  return slashed(vexmora_core::text::utf8_lossy(rest.native()));
}

}  // namespace

std::string anim_rel_key(std::string_view path, const fs::path& project_root) {
  const std::string p = slashed(std::string(path));
  const fs::path as_path(p);
  if (!project_root.empty())
    if (auto key = below(as_path, project_root)) return *key;
  // A relative path is taken as a key already, so the file system is asked about absolute ones
  // only.
  if (!as_path.is_absolute()) return p;
  std::error_code ec;
  std::vector<fs::path> roots, paths{as_path};
  if (!project_root.empty()) {
    if (fs::path a = fs::absolute(project_root, ec); !ec) roots.push_back(std::move(a));
    if (fs::path c = fs::canonical(project_root, ec); !ec) roots.push_back(std::move(c));
  }
  // Canonical form needs the file to exist; when that fails, only the path as written is compared
  // with the roots.
  if (fs::path c = fs::canonical(as_path, ec); !ec) paths.push_back(std::move(c));
  for (const fs::path& root : roots)
    for (const fs::path& candidate : paths)
      if (auto key = below(candidate, root)) return *key;
  return p;
}

TextureSettings read_texture_settings(const fs::path& root) {
  auto text = vexmora_core::text::read_text_file(root / ".vexmora" / "textures.ron");
  if (!text) return {};
  auto entries = vexmora_scene::read_texture_settings_text(*text);
  if (!entries) return {};
  TextureSettings out;
  for (auto& [key, setting] : *entries) out.insert_or_assign(anim_rel_key(key, root), setting);
  return out;
}

std::optional<vexmora_scene::TexSetting> texture_setting_for(const TextureSettings& settings, const fs::path& root,
                                                             std::string_view reference) {
  if (settings.empty()) return std::nullopt;
  if (auto it = settings.find(std::string(reference)); it != settings.end()) return it->second;
  if (auto it = settings.find(anim_rel_key(reference, root)); it != settings.end()) return it->second;
  return std::nullopt;
}

}  // namespace vexmora_editor::project
