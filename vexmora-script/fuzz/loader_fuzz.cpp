// Arbitrary bytes as a script file, loaded for a node through the host's
// loader (50 ms budget) and reported as a run-time failure: no crash, and
// every drained console line is valid UTF-8.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/panic.hpp>
#include <vexmora_core/script.hpp>
#include <vexmora_core/text.hpp>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vx_luau/budget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  // One folder for the run, removed when the process ends.
  static const struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vexmora_loader_fuzz_" + std::to_string(::getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } folder;
  const std::filesystem::path& root = folder.path;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(root / "fuzz.lua", std::ios::binary | std::ios::trunc) << bytes;

  auto host = vexmora_script::install_global_api();
  host.budget->budget_secs = 0;
  host.budget->budget_nanos = 50'000'000;
  host.budget->memory_cap = 32u << 20;
  vexmora_core::ecs::World world;
  auto e = world.spawn();
  world.insert(e, vexmora_core::ecs::Transform{});
  vexmora_core::script::Scripts scripts;
  scripts.entries.push_back({"fuzz"});
  world.insert(e, scripts);
  vexmora_script::load_frame_scripts(host, world, root);
  vexmora_script::load_frame_scripts(host, world, root);
  // The text's own first line as a message: the excerpt and hints run on it.
  vexmora_script::report_script_error(host, "fuzz", "", "fuzz:1: " + bytes.substr(0, bytes.find('\n')));
  for (const auto& line : vexmora_script::drain_console(host)) {
    if (!vexmora_core::text::is_utf8(line.text)) vexmora_core::panic("a console line is not UTF-8");
    if (line.location && !vexmora_core::text::is_utf8(line.location->source))
      vexmora_core::panic("a console location is not UTF-8");
  }
  return 0;
}
