// Resolves arbitrary text as a scene reference and as a prefab name in a
// small project with a user-data folder: whatever the text, a path found
// lies inside the project folder or the user folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "play/scene_switch.hpp"
#include "play/spawn.hpp"
#include "project/asset_refs.hpp"

namespace fs = std::filesystem;

namespace {
struct SceneRefsFixture {
  fs::path project, user;
  SceneRefsFixture() {
    const fs::path base = fs::temp_directory_path() / ("scene_refs_fuzz_" + std::to_string(::getpid()));
    project = base / "MyGame";
    user = base / "data" / "user";
    fs::create_directories(project / "scenes" / "arena");
    fs::create_directories(project / "prefabs" / "enemies");
    fs::create_directories(user / "saves");
    std::ofstream(project / "scenes" / "level2.ron") << "x";
    std::ofstream(project / "scenes" / "arena" / "desert.ron") << "x";
    std::ofstream(project / "crate.prefab.ron") << "x";
    std::ofstream(project / "prefabs" / "enemies" / "orc.prefab.ron") << "x";
    std::ofstream(user / "saves" / "custom.ron") << "x";
    std::ofstream(base / "outside.ron") << "x";
    std::ofstream(base / "outside.prefab.ron") << "x";
    std::ofstream(base / "data" / "stray.ron") << "x";
  }
};

// The path the system would open: everything before a NUL byte.
fs::path opened_part(const fs::path& p) {
  const std::string& s = p.native();
  return fs::path(s.substr(0, s.find('\0')));
}

void refuse_escape(const char* what, const fs::path& found, const SceneRefsFixture& f, bool user_too) {
  const fs::path p = opened_part(found);
  using vexmora_editor::project::path_is_within;
  if (path_is_within(p, f.project) || (user_too && path_is_within(p, f.user))) return;
  std::fprintf(stderr, "%s left its folders: %s\n", what, p.c_str());
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SceneRefsFixture fixture;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto scene = vexmora_editor::play::resolve_scene_file(fixture.project, fixture.user, text))
    refuse_escape("a scene reference", *scene, fixture, true);
  if (auto prefab = vexmora_editor::play::find_prefab(fixture.project, text))
    refuse_escape("a prefab name", *prefab, fixture, false);
  return 0;
}
