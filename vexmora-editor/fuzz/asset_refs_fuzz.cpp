// Resolves arbitrary text as an asset reference in a small project with one
// installed package: whatever the text, the path it gives stays inside the
// project folder or the package's folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "project/asset_refs.hpp"

namespace fs = std::filesystem;
using namespace vexmora_editor::project;

namespace {
struct Fixture {
  fs::path root, package;
  Fixture() {
    const fs::path base = fs::temp_directory_path() / ("asset_refs_fuzz_" + std::to_string(::getpid()));
    root = base / "MyGame";
    package = base / "packs" / "stones";
    fs::create_directories(root / "textures");
    fs::create_directories(package);
    std::ofstream(root / "textures" / "a.png") << "x";
    std::ofstream(package / "moss.png") << "x";
    std::ofstream(base / "outside.png") << "x";
    asset_thread_state().package_folders["stones"] = package;
  }
};

// The path the system would open: everything before a NUL byte.
fs::path as_opened(const fs::path& p) {
  const std::string& s = p.native();
  return fs::path(s.substr(0, s.find('\0')));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  const std::string_view reference(reinterpret_cast<const char*>(data), size);
  const fs::path resolved = as_opened(resolve_asset_reference(fixture.root, reference));
  if (!path_is_within(resolved, fixture.root) && !path_is_within(resolved, fixture.package)) {
    std::fprintf(stderr, "reference left the project: %s\n", resolved.c_str());
    std::abort();
  }
  (void)take_asset_messages();
  return 0;
}
