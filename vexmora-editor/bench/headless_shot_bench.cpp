// Pictures taken without a display, against their anchors in the same run,
// measured round by round so that the load of the machine falls on both sides
// alike:
// - a frame of the player after the first, drawn through the window loop into
//   an offscreen window (nothing presented), against a bare loop that clears a
//   1280 x 720 texture and reads it back (goal: at most 1.3 times the anchor
//   for a scene that draws nothing, whose picture is one colour);
// - the player process from its start to the written 1280 x 720 PNG
//   (`--frames 1 --shot`), against a bare process that opens a display-less
//   GPU context, clears, reads back and writes the PNG (printed), and against
//   the start's floor: that bare process writing the example's own picture
//   instead of the cleared one, plus one later frame of the example drawn by
//   the player (goal: at most 2 times the floor). No start that ends in
//   this picture can skip either: the process, the driver and the PNG of the
//   picture, and drawing the frame once.
// Runs on Mesa's software renderer without a display; both processes share
// one warm shader cache, as a player's later runs on one machine do.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "vexmora_assets/gltf_import.hpp"
#include "frame/frame.hpp"
#include "frame/frame_capture.hpp"
#include "support/player_frames.hpp"
#include "support/project_files.hpp"
#include "window/window.hpp"
#include "window/window_loop.hpp"
#include "vx_bench/scratch.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace vexmora_editor;
using vexmora_editor::bench_support::write_project_file;
using namespace vexmora_editor::bench_support;
using namespace vx_gpu;
using Clock = std::chrono::steady_clock;

namespace {
constexpr std::uint32_t kWidth = 1280, kHeight = 720;
constexpr int kRounds = 7;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The anchor process: context, one cleared frame read back, the PNG written.
int bare_first_frame(const char* path) {
  auto b = make_bare(kWidth, kHeight);
  auto capture = clear_and_read_back(*b);
  if (!capture) return 1;
  return frame::write_image(path, capture->pixels, capture->width, capture->height) ? 0 : 1;
}

// The floor's process: the anchor's, writing the picture held raw in `raw`
// (1280 x 720 RGBA, read into the read-back's place) instead of the cleared
// one, so that the PNG it makes costs what the player's shot costs.
int bare_first_frame_of(const char* raw, const char* path) {
  auto b = make_bare(kWidth, kHeight);
  auto capture = clear_and_read_back(*b);
  if (!capture) return 1;
  std::ifstream in(raw, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(capture->pixels.data()), std::streamsize(capture->pixels.size()))) return 1;
  return frame::write_image(path, capture->pixels, capture->width, capture->height) ? 0 : 1;
}

// The player's shot of the example as raw RGBA for the floor's process.
bool write_raw_picture(const fs::path& png, const fs::path& raw) {
  std::ifstream in(png, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto rgba = vexmora_assets::decode_image_from_memory(bytes);
  if (!rgba || rgba->width != kWidth || rgba->height != kHeight) return false;
  std::ofstream out(raw, std::ios::binary);
  return bool(out.write(reinterpret_cast<const char*>(rgba->pixels.data()), std::streamsize(rgba->pixels.size())));
}

// Milliseconds per iteration of `body`, run `n` times, then `finish` once.
template <typename Body, typename Finish>
double per_iteration(int n, Body body, Finish finish) {
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) body();
  finish();
  return ms_since(start) / n;
}

// Runs a program without a display and waits for it; milliseconds from the
// spawn to its end, or a negative figure when it failed.
double run_process(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
        entry.starts_with("SDL_VIDEODRIVER=") || entry.starts_with("VEXMORA_FRAME_DUMP="))
      continue;
    env.push_back(entry);
  }
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, (cwd / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  const auto start = Clock::now();
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) waitpid(pid, &status, 0);
  const double ms = ms_since(start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed; see %s\n", args[0].c_str(), (cwd / "stderr.txt").c_str());
    return -1.0;
  }
  return ms;
}

std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--bare-first-frame") == 0) return bare_first_frame(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "--bare-first-frame-of") == 0) return bare_first_frame_of(argv[2], argv[3]);

  // The projects, in a scratch folder of this run's own, held as a root.
  const vx_bench::Scratch scratch("headless-shot-bench");
  const fs::path& root = scratch.path();
  fs::copy(VEXMORA_LIT_SCENE_DIR, root / "example", fs::copy_options::recursive);
  // A scene with nothing in it: the frame draws the sky alone.
  write_project_file(root / "empty" / "project.ron", "(entry_scene: Some(\"scenes/main.ron\"))");
  write_project_file(root / "empty" / "scenes" / "main.ron", "SceneDoc(name: \"Empty\", nodes: [])");
  if (!std::getenv("MESA_SHADER_CACHE_DIR")) ::setenv("MESA_SHADER_CACHE_DIR", (root / "mesa-cache").c_str(), 1);
  ::setenv("MESA_SHADER_CACHE_DISABLE", "false", 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);

  // ---- frames after the first, in this process -----------------------------
  auto bare = make_bare(kWidth, kHeight);
  PlayerFrames empty(root / "empty");
  empty.redraws(1);
  PlayerFrames example(root / "example");
  example.redraws(1);
  std::vector<double> anchor, empty_frame, example_frame;
  for (int r = 0; r < kRounds; ++r) {
    anchor.push_back(per_iteration(40, [&] { (void)clear_and_read_back(*bare); }, [] {}));
    empty_frame.push_back(per_iteration(40, [&] { empty.redraws(1); }, [&] { empty.finish(); }));
    example_frame.push_back(per_iteration(5, [&] { example.redraws(1); }, [&] { example.finish(); }));
  }
  const double a = median(anchor), fe = median(empty_frame), fx = median(example_frame);
  std::printf("clear + read-back 1280x720 (anchor)      %8.2f ms\n", a);
  std::printf("headless frame, nothing drawn            %8.2f ms  ratio %.2f (goal at most 1.30)\n", fe, fe / a);
  std::printf("headless frame, the example              %8.2f ms  ratio %.2f\n", fx, fx / a);
  example.editor.reset();
  empty.editor.reset();
  bare.reset();

  // ---- start-up to the written picture, whole processes ---------------------
  const std::string player = VEXMORA_PLAYER_EXE, self = self_exe();
  auto bare_run = [&] { return run_process({self, "--bare-first-frame", (root / "bare.png").string()}, root); };
  auto shot_run = [&](const char* project) {
    return run_process({player, project, "--frames", "1", "--shot", (root / (std::string(project) + ".png")).string()},
                       root);
  };
  auto floor_run = [&] {
    return run_process({self, "--bare-first-frame-of", (root / "example.rgba").string(), (root / "floor.png").string()},
                       root);
  };
  // One untimed run of each fills the shader cache; the example's shot gives
  // the floor's process its picture.
  if (bare_run() < 0 || shot_run("example") < 0 || shot_run("empty") < 0) return 1;
  if (!write_raw_picture(root / "example.png", root / "example.rgba")) {
    std::fprintf(stderr, "the example's shot is no 1280 x 720 picture\n");
    return 1;
  }
  if (floor_run() < 0) return 1;
  std::vector<double> bare_ms, floor_ms, example_ms, empty_ms;
  for (int r = 0; r < kRounds; ++r) {
    bare_ms.push_back(bare_run());
    floor_ms.push_back(floor_run());
    example_ms.push_back(shot_run("example"));
    empty_ms.push_back(shot_run("empty"));
  }
  const double b = median(bare_ms), sx = median(example_ms), se = median(empty_ms);
  const double floor = median(floor_ms) + fx;
  std::printf("bare first frame, process (anchor)       %8.0f ms\n", b);
  std::printf("start-up to the PNG, the example         %8.0f ms  ratio %.2f\n", sx, sx / b);
  std::printf("start-up to the PNG, nothing drawn       %8.0f ms  ratio %.2f\n", se, se / b);
  std::printf("start-up floor, the example               %8.0f ms  (the bare process writing its picture %.0f ms, "
              "a later frame %.0f ms)\n",
              floor, median(floor_ms), fx);
  std::printf("start-up to the PNG / its floor, the example  ratio %.2f (goal at most 2)\n", sx / floor);
  return 0;
}
