// Opens a copy of a project without a window or GPU, starts the effects that
// Play starts, runs the particle step STEPS times with DT and prints every
// node effect's particles and a hash of their storage, so two runs (or two
// machines) can be compared byte for byte:
//   editor_harness vfx PROJECT STEPS DT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>

#include "app/editor.hpp"
#include "project/open_project.hpp"
#include "vexmora_core/matter.hpp"
#include "tools/editor_harness.hpp"
#include "vfx/vfx.hpp"

namespace {

namespace fs = std::filesystem;

// 64-bit FNV-1a: each byte is XORed in before the multiply. The state runs on across calls, so the
// order in which lists are added is part of the result.
struct VfxHarnessFnv {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void add(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
      h ^= p[i];
      h *= 0x100000001b3ull;
    }
  }
  // Hashes the elements' raw bytes without the list's length. Padding or pointers inside T would
  // count too, so T must be a type whose bytes are its value.
  template <class T>
  void list(const std::vector<T>& v) {
    add(v.data(), v.size() * sizeof(T));
  }
};

std::string vfx_harness_format(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

int editor_harness_vfx(int argc, char** argv) {
  // argv[0] stands before PROJECT, so three arguments make an argc of 4.
  if (argc != 4) {
    std::cerr << "usage: editor_harness vfx PROJECT STEPS DT\n";
    return 2;
  }
  const fs::path source = argv[1];
  // Text that is no number reads as 0: the run then takes no step and reports the state right
  // after the sync.
  const long steps = std::strtol(argv[2], nullptr, 10);
  const float dt = std::strtof(argv[3], nullptr);
  if (!fs::is_regular_file(source / "project.ron") || steps < 0) {
    std::cerr << "editor_vfx_harness: " << source.string() << " is no project folder, or STEPS is negative\n";
    return 2;
  }

  // Opening a project writes into its folder: work on a copy.
  const fs::path root = fs::temp_directory_path() / ("vexmora-vfx-harness-" + std::to_string(::getpid()));
  // A folder left by an earlier process with the same id has to go first, since the copy refuses
  // to overwrite existing files.
  fs::remove_all(root);
  fs::copy(source, root, fs::copy_options::recursive);

  // The block below ends the editor's life before its project folder is deleted.
  int code = 0;
  {
    namespace app = vexmora_editor::app;
    auto editor = std::make_unique<app::Editor>(
        app::EditorInit{"vfx", root.string(), std::nullopt, std::nullopt, std::nullopt, 60});
    editor->app.console.echo = false;
    vexmora_editor::project::open_project(*editor, root);  // reports on standard error only
    auto& state = editor->vfx;
    auto& world = editor->world.entities;
    vexmora_editor::vfx::sync_vfx_nodes(state, world);
    for (long i = 0; i < steps; ++i) vexmora_editor::vfx::step_particles(state, world, nullptr, {}, {}, dt);

    VfxHarnessFnv fnv;
    std::string out;
    for (const auto& [key, node] : state.node_effects) {
      const auto* name = world.get<vexmora_core::matter::Name>(key.first);
      out += "node " + (name ? name->value : std::string("?")) + " effect " + node.asset + " time " +
             vfx_harness_format("%g", node.instance.time) + "\n";
      for (std::size_t t = 0; t < node.instance.tracks.size(); ++t) {
        const auto& s = node.instance.tracks[t];
        out += "track " + std::to_string(t) + " alive " + std::to_string(s.alive) + " dropped " +
               std::to_string(s.dropped) + " spawns " + std::to_string(s.spawn_counter) + "\n";
        // Only the first alive entries are printed, while the hash takes the whole vectors. Two
        // runs can therefore print equal particles and still differ in the hash, through slots
        // past alive or through fields not printed.
        for (std::size_t j = 0; j < s.alive; ++j) {
          const auto& p = s.positions[j];
          out += "p " + vfx_harness_format("%.6g", p.x) + " " + vfx_harness_format("%.6g", p.y) + " " +
                 vfx_harness_format("%.6g", p.z) + " " + vfx_harness_format("%.6g", p.w) + " " +
                 vfx_harness_format("%.6g", s.velocities[j].w) + "\n";
        }
        fnv.list(s.positions);
        fnv.list(s.velocities);
        fnv.list(s.orientations);
        fnv.list(s.factors);
        fnv.list(s.hashes);
        if (s.trails) {
          for (const auto& points : *s.trails) fnv.list(points);
        }
      }
    }
    char hash[32];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv.h));
    out += std::string("hash ") + hash + "\n";
    std::cout << out;
    // Without a node effect nothing was hashed, so the report is just the hash's start value,
    // cbf29ce484222325, and the exit code tells this apart from a real run.
    if (state.node_effects.empty()) code = 1;
  }
  std::error_code ec;
  // The error_code overload does not throw, so a failed cleanup leaves the exit code as it is.
  fs::remove_all(root, ec);
  return code;
}
