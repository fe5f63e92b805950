// script_harness [--vec3 fast|exact] FILE: runs FILE on a fresh script host as script kind FILE's
// stem, under an armed deadline, as the frame runs a script. A failure is
// queued as "{kind}: {error}"; the console is then drained and every line is
// written to standard error as "[lua] {text}". Exit code 1 on failure.
// `--vec3` records the state's vec3 mode before the script runs.
//
// script_harness --project DIR [--frames N]: instantiates the project's
// entry scene and runs N frames (default 1) of scripts (dt 1/60, the script
// time the frame's number times 1/60), draining the console after each frame
// as the player does.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <vexmora_scene/instantiate.hpp>
#include <vexmora_scene/project_config.hpp>
#include <vexmora_scene/scene.hpp>

#include "vexmora_core/door.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/math_api.hpp"

namespace {

int usage(bool help) {
  std::fprintf(help ? stdout : stderr, "usage: script_harness [--vec3 fast|exact] FILE\n       script_harness --project DIR [--frames N]\n");
  return help ? 0 : 2;
}

int run_project(const std::filesystem::path& dir, unsigned frames) {
  // The folder is opened as a project is: its files are reached beneath it.
  const vexmora_core::door::RootScope root(dir);
  auto config = vexmora_scene::read_project_config(dir / "project.ron");
  if (auto* err = std::get_if<vexmora_scene::DocFileError>(&config)) {
    std::fprintf(stderr, "%s: %s\n", (dir / "project.ron").c_str(), err->to_string().c_str());
    return 2;
  }
  auto* doc = std::get_if<vexmora_scene::ProjectConfigDoc>(&config);
  if (!doc || !doc->entry_scene) {
    std::fprintf(stderr, "%s: the project names no entry scene\n", dir.c_str());
    return 2;
  }
  auto scene = vexmora_scene::parse_scene(dir / *doc->entry_scene);
  if (!scene) {
    std::fprintf(stderr, "%s: %s\n", (dir / *doc->entry_scene).c_str(), scene.error().to_string().c_str());
    return 2;
  }
  vexmora_core::ecs::World world;
  vexmora_scene::instantiate_scene(*scene, world);

  vexmora_script::ScriptHost host = vexmora_script::install_global_api();
  const bool fast = doc->script_vec3 == vexmora_scene::ScriptVec3Doc::Fast;
  if (auto st = vexmora_script::install_vec3_methods(host, fast); !st)
    vexmora_script::console_push(host, "", st.error().message);
  for (unsigned f = 0; f < frames; ++f) {
    constexpr float kDt = 1.0f / 60.0f;
    vexmora_script::run_scene_scripts(host, world, dir / "scripts", kDt, static_cast<float>(f) * kDt);
    vexmora_script::echo_console_lines(vexmora_script::drain_console(host));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(false);
  std::string_view first = argv[1];
  if (first == "-h" || first == "--help") return usage(true);
  if (first == "--project") {
    if (argc != 3 && argc != 5) return usage(false);
    unsigned frames = 1;
    if (argc == 5) {
      std::string_view flag = argv[3], n = argv[4];
      auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), frames);
      if (flag != "--frames" || ec != std::errc() || end != n.data() + n.size()) return usage(false);
    }
    return run_project(argv[2], frames);
  }
  std::optional<bool> fast;
  int file_arg = 1;
  if (first == "--vec3") {
    if (argc != 4) return usage(false);
    std::string_view mode = argv[2];
    if (mode != "fast" && mode != "exact") return usage(false);
    fast = mode == "fast";
    file_arg = 3;
  } else if (argc != 2) {
    return usage(false);
  }

  const char* file = argv[file_arg];
  // The tool's own input, read as named.
  auto read = vexmora_core::door::own::read_file(file);
  if (!read) {
    std::fprintf(stderr, "%s: cannot be read\n", file);
    return 2;
  }
  std::string source = std::move(*read);
  std::string kind = std::filesystem::path(file).stem().string();
  // The script's folder stands for its project: what it reads is beneath it.
  const vexmora_core::door::RootScope root(std::filesystem::path(file).parent_path());

  vexmora_script::ScriptHost host = vexmora_script::install_global_api();
  if (fast) {
    if (auto st = vexmora_script::install_vec3_methods(host, *fast); !st)
      vexmora_script::console_push(host, kind, st.error().message);
  }
  auto st = vexmora_script::run_chunk(host, source, kind);
  if (!st) vexmora_script::console_push(host, kind, kind + ": " + st.error().message);
  vexmora_script::echo_console_lines(vexmora_script::drain_console(host));
  return st ? 0 : 1;
}
