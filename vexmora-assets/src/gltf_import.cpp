// The import entries: rigged or static import of one file, the rig-only
// import, and the process-wide cache of static imports for geometry users.
#include <chrono>
#include <map>
#include <mutex>

#include "vexmora_assets/gltf_document.hpp"
#include "vexmora_assets/gltf_rig.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/stdio.hpp"

namespace vexmora_assets {

ImportResult<ModelImport> gltf_import_with_rig(const std::filesystem::path& file,
                                               const std::optional<std::filesystem::path>& project_folder,
                                               std::shared_ptr<vexmora_core::MemoryBudget> pictures,
                                               std::shared_ptr<vexmora_core::MemoryBudget> geometry) {
  auto loaded = gltf_load_document(file, true, project_folder, std::move(pictures));
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // The imports only convert the images, first of all: converted here, the
  // decoded pixels become the textures without a second copy of them.
  std::vector<ImportedTexture> textures = images_to_rgba8(std::move(loaded->images));
  if (is_rigged_document(*loaded->document)) {
    RigOutcome rig = gltf_import_rig(file, *loaded->document, loaded->buffers, {}, geometry);
    if (auto* imported = std::get_if<ImportedRig>(&rig)) {
      imported->warnings = std::move(loaded->warnings);
      imported->textures = std::move(textures);
      imported->pictures = std::move(loaded->pictures);
      return ModelImport(std::move(*imported));
    }
    if (const auto* error = std::get_if<ImportError>(&rig)) {
      // What the rig made grew past its bound: the static import, which
      // makes a mesh anew at every node that shows it too, is not tried.
      if (error->kind == ImportError::Kind::TooLarge) return std::unexpected(*error);
      vexmora_core::stdio::write_stderr("  rig import " + file.string() + " failed (" + error->text() +
                                        "); trying static\n");
    }
  }
  auto model = gltf_import_static(file, *loaded->document, loaded->buffers, {}, std::move(geometry));
  if (!model) return std::unexpected(std::move(model.error()));
  model->warnings = std::move(loaded->warnings);
  model->textures = std::move(textures);
  model->pictures = std::move(loaded->pictures);
  return ModelImport(std::move(*model));
}

RigOutcome gltf_import_rig_only(const std::filesystem::path& file,
                                const std::optional<std::filesystem::path>& project_folder) {
  auto loaded = gltf_load_document(file, false, project_folder);
  if (!loaded) return std::move(loaded.error());
  if (!is_rigged_document(*loaded->document)) return NotRigged{};
  return gltf_import_rig(file, *loaded->document, loaded->buffers, {});
}

namespace {
using FileTime = std::filesystem::file_time_type;

/// A path's components with either separator, repeated separators and "."
/// components ignored; a leading separator stays.
std::string path_key(const std::filesystem::path& file) {
  const std::string text = file.string();
  std::string out;
  if (!text.empty() && (text[0] == '/' || text[0] == '\\')) out = "/";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find_first_of("/\\", i);
    if (j == std::string::npos) j = text.size();
    const std::string_view part(text.data() + i, j - i);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    i = j + 1;
  }
  return out;
}

struct Cache {
  std::mutex lock;
  // Path key to (modification time, model); one version per path survives.
  std::multimap<std::string, std::pair<std::optional<FileTime>, std::shared_ptr<const ImportedModel>>> entries;
};

Cache& model_cache() {
  static Cache* cache = new Cache;  // lives for the whole process, never torn down under a late user
  return *cache;
}
}  // namespace

ImportResult<std::shared_ptr<const ImportedModel>> load_model_cached(const std::filesystem::path& file) {
  const std::optional<FileTime> time = vexmora_core::door::modified_time(file);
  const std::string key = path_key(file);
  Cache& cache = model_cache();
  {
    std::lock_guard guard(cache.lock);
    auto [first, last] = cache.entries.equal_range(key);
    for (auto it = first; it != last; ++it)
      if (it->second.first == time) return it->second.second;
  }
  auto model = import_static_model(file, false);
  if (!model) return std::unexpected(std::move(model.error()));
  auto shared = std::make_shared<const ImportedModel>(std::move(*model));
  std::lock_guard guard(cache.lock);
  auto [first, last] = cache.entries.equal_range(key);
  bool replaced = false;
  for (auto it = first; it != last;) {
    if (it->second.first != time) {
      it = cache.entries.erase(it);
    } else {
      it->second.second = shared;
      replaced = true;
      ++it;
    }
  }
  if (!replaced) cache.entries.emplace(key, std::make_pair(time, shared));
  return shared;
}

}  // namespace vexmora_assets
