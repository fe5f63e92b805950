#pragma once
// Runs the player executable headless in a folder and reads the picture it wrote.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wcast-qual"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "vexmora_core_testing/test_roots.hpp"

extern char** environ;

namespace player_test {
namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string out, err;
};

/// The peak resident memory of the last run of `run_exe`, in KiB.
inline long last_peak_rss_kib = 0;
/// The processor time (user and system, all threads) of the last run of
/// `run_exe`, in seconds: unlike its wall time, it hardly grows when the
/// machine is busy with other work.
inline double last_cpu_seconds = 0;

/// How many times `part` occurs in `text`, not overlapping.
inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// The largest magnitude among the 32-bit float samples of a raw audio
/// file, as SDL's disk driver writes them, leaving out the first `settle`
/// samples (of all channels) from the first one that sounds: a gain that
/// changes as a sound starts glides there over tens of milliseconds, and a
/// level is the settled sound's.
inline float peak_of_samples(const fs::path& raw, std::size_t settle = 0) {
  const std::string bytes = slurp(raw);
  float peak = 0.0f;
  std::optional<std::size_t> onset;
  for (std::size_t k = 0; k + 4 <= bytes.size(); k += 4) {
    float v = 0.0f;
    std::memcpy(&v, bytes.data() + k, 4);
    if (!onset && v != 0.0f) onset = k / 4;
    if (!onset || k / 4 < *onset + settle) continue;
    if (std::isfinite(v)) peak = std::max(peak, std::abs(v));
  }
  return peak;
}

inline void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

/// The number after "--frames" in `args`, 0 without one.
inline unsigned long frames_asked(const std::vector<std::string>& args) {
  for (std::size_t k = 0; k + 1 < args.size(); ++k)
    if (args[k] == "--frames") return std::strtoul(args[k + 1].c_str(), nullptr, 10);
  return 0;
}

/// From this many frames on, a run's shaders are optimised (see `start_exe`).
inline constexpr unsigned long kOptimisedShaderFrames = 100;

/// A player started by `start_exe`: its process and where its output goes.
struct Running {
  pid_t pid = 0;
  fs::path out_file, err_file;
};

/// Starts the player as `run_exe` does, without waiting for it.
inline Running start_exe(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd,
                         const std::vector<std::string>& extra_env, const std::vector<std::string>& drop = {}) {
  static int serial = 0;
  const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(serial++);
  const fs::path out_file = fs::path(testing::TempDir()) / ("player_out_" + tag);
  const fs::path err_file = fs::path(testing::TempDir()) / ("player_err_" + tag);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // Headless runs: a --shot is drawn offscreen, whatever display the tests were started on.
  std::vector<std::string> dropped = {"VEXMORA_DATA_DIR=", "DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=",
                                      "VEXMORA_FRAME_DUMP="};
  // The tests' environment has the software renderer compile its shaders
  // without LLVM's optimisation passes, which pays for runs of a few frames.
  // A run of many frames spends more running the slower shaders than
  // optimising them costs once in the shared shader cache (measured, one
  // cube, one core: 240 frames 15.1 s unoptimised, 13.1 s optimised; the
  // first optimised compile 0.45 s): such a run optimises them.
  if (frames_asked(args) >= kOptimisedShaderFrames) dropped.push_back("GALLIVM_PERF=");
  dropped.insert(dropped.end(), drop.begin(), drop.end());
  for (const std::string& e : extra_env) dropped.push_back(e.substr(0, e.find('=') + 1));
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    bool keep = true;
    for (const std::string& prefix : dropped) keep = keep && !entry.starts_with(prefix);
    if (keep) env.push_back(entry);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args_copy = args;
  for (auto& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  Running running{0, out_file, err_file};
  if (posix_spawn(&running.pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) running.pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return running;
}

/// The exit code of a wait status; a signal counts as 128 + its number.
inline int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

/// Reads what a finished player wrote into `r` and removes its output files.
inline void collect_output(const Running& running, Outcome& r) {
  r.out = slurp(running.out_file);
  r.err = slurp(running.err_file);
  fs::remove(running.out_file);
  fs::remove(running.err_file);
}

/// Waits for a started player and collects what it wrote.
inline Outcome finish_exe(const Running& running) {
  Outcome r;
  if (running.pid != 0) {
    int status = 0;
    rusage usage{};
    wait4(running.pid, &status, 0, &usage);
    last_peak_rss_kib = usage.ru_maxrss;
    last_cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    r.code = exit_code_of(status);
  }
  collect_output(running, r);
  return r;
}

/// Waits for a started player, killing it after `limit`: a hang is a failure
/// (exit code -2), not a test that never ends.
inline Outcome finish_within(const Running& running, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(running.pid, &status, WNOHANG);
    if (done == running.pid) {
      Outcome r;
      r.code = exit_code_of(status);
      collect_output(running, r);
      return r;
    }
    if (std::chrono::steady_clock::now() > until) {
      ::kill(running.pid, SIGKILL);
      Outcome r = finish_exe(running);
      r.code = -2;  // hung
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

/// Runs the player `exe` with `args` (argv[0] included) in `cwd`, without a
/// display. `extra_env` ("NAME=value") is added to the environment and
/// replaces an inherited entry of the same name; inherited entries starting
/// with one of `drop` are left out. Its output goes to files of the test's
/// temporary folder, so nothing is written into `cwd`.
inline Outcome run_exe(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd,
                       const std::vector<std::string>& extra_env, const std::vector<std::string>& drop = {}) {
  return finish_exe(start_exe(exe, args, cwd, extra_env, drop));
}

/// Runs the built player with `args` (argv[0] included) in `cwd`, without a display.
inline Outcome run(const std::vector<std::string>& args, const fs::path& cwd) {
  return run_exe(VEXMORA_PLAYER_EXE, args, cwd, {});
}

/// `err` without the lines that start with `head`.
inline std::string without_lines(std::string err, const std::string& head) {
  for (std::size_t at = 0; (at = err.find(head, at)) != std::string::npos;)
    if (at == 0 || err[at - 1] == '\n') {
      const std::size_t end = err.find('\n', at);
      err.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
    } else {
      ++at;
    }
  return err;
}

/// Standard error without the lines about seeding input.ron on a first open,
/// for tests that check the lines about the project and its scenes.
inline std::string without_input_seeding(std::string err) { return without_lines(std::move(err), "  input.ron: "); }

/// Standard error without the player's notes about the machine it runs on
/// rather than the game: on a machine without a sound device the player
/// says so once ("  audio disabled: …"), and a machine with one says
/// nothing. Tests that read the player's lines exactly pass over it, so they
/// hold on either machine.
inline std::string without_machine_notes(std::string err) {
  return without_lines(std::move(err), "  audio disabled: ");
}

/// `run_exe` for tests of what opening a project prints: the lines about
/// seeding input.ron, which have tests of their own, and the notes about
/// the machine are left out.
inline Outcome run_opening(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd,
                           const std::vector<std::string>& extra_env = {}) {
  Outcome r = run_exe(exe, args, cwd, extra_env);
  r.err = without_machine_notes(without_input_seeding(std::move(r.err)));
  return r;
}

/// The outcome of a game played to its own quit. Such a test plays it
/// headless with `--frames N --shot PATH`, N only a bound the game quits
/// well within: `--shot` is what lets the player run without a display.
/// A game that quits before the shot's frame ends with one line saying the
/// shot was not written, and exit code 1 for it; that is the end the test
/// plays for, so it is read as the game's own: the line goes and the code is
/// 0. Any other outcome stays as it is (a game that ran to frame N wrote its
/// shot and exited as before; another failure keeps its code and lines).
inline Outcome played_to_quit(Outcome r) {
  if (r.code != 1) return r;
  const std::string head = "vexmora: error: the shot ", quit = " was not written: the game quit at frame ";
  for (std::size_t at = 0; (at = r.err.find(head, at)) != std::string::npos; at += head.size()) {
    const std::size_t end = r.err.find('\n', at);
    if ((at != 0 && r.err[at - 1] != '\n') || end == std::string::npos) continue;
    if (r.err.substr(at, end - at).find(quit) == std::string::npos) continue;
    r.err.erase(at, end - at + 1);
    r.code = 0;
    break;
  }
  return r;
}

/// Replaces the first `from` in the file at `path` by `to`; a test failure if
/// the file does not hold it.
inline void replace_in(const fs::path& path, const std::string& from, const std::string& to) {
  std::string text = slurp(path);
  const auto at = text.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << path << " does not hold " << from;
    return;
  }
  text.replace(at, from.size(), to);
  write(path, text);
}

/// An RGB picture read from a PNG file.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

inline Picture read_png(const fs::path& path) {
  Picture p;
  int channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 3);
  if (!data) return p;
  p.rgb.assign(data, data + static_cast<std::size_t>(p.width) * p.height * 3);
  stbi_image_free(data);
  return p;
}

/// Each channel of `got` within `tolerance` of `want`.
inline void expect_near(const std::array<int, 3>& got, const std::array<int, 3>& want, int tolerance,
                        const std::string& what) {
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(got[i], want[i], tolerance) << what << " channel " << i << ": (" << got[0] << ", " << got[1] << ", "
                                            << got[2] << ")";
}

/// A test with a temporary folder of its own (`root`), named after the test
/// and removed afterwards, that plays copies of the fixture projects in it.
class PlayerTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps two suites run at once on one machine (two
    // checkouts, say) out of each other's folders.
    root = fs::path(testing::TempDir()) /
           (std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    // Read in the test's own process too (a scaffold, a registry): the
    // folder stands for the projects in it.
    vexmora_core::testing_support::hold_root_for_case(root);
  }
  void TearDown() override { fs::remove_all(root); }

  /// Copies the fixture project `name` to `root / dest`, replacing an earlier copy.
  void copy_fixture(const std::string& name, const std::string& dest = "proj") {
    fs::remove_all(root / dest);
    fs::create_directories((root / dest).parent_path());
    fs::copy(fs::path(VEXMORA_PLAYER_FIXTURES) / name, root / dest, fs::copy_options::recursive);
  }
  /// A copy of the player in `root / "game"`, as an exported build ships it.
  fs::path copy_player() {
    fs::create_directories(root / "game");
    const fs::path exe = root / "game" / "vexmora-player";
    fs::copy_file(VEXMORA_PLAYER_EXE, exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all);
    return exe;
  }
  /// Ships fixture `name` as the game `title`: the player's copy, a manifest
  /// beside it and the project in `game/proj`, so the game's files go to a
  /// data folder.
  void ship(const std::string& name, const std::string& title) {
    copy_player();
    copy_fixture(name, "game/proj");
    write(root / "game" / "vexmora-game.ron", "GameManifest(title: \"" + title + "\", project: \"proj\")\n");
  }
  /// Plays the shipped game for `frames` frames with its data folder in `root / "data"`.
  const Outcome& play_shipped(int frames) {
    last = run_exe(root / "game" / "vexmora-player",
                   {"vexmora-player", "--frames", std::to_string(frames), "--shot", "out.png"}, root,
                   {"VEXMORA_DATA_DIR=" + (root / "data").string()});
    return last;
  }
  /// Replaces the first `from` in the copy's entry scene (or `file`) by `to`.
  void edit(const std::string& from, const std::string& to, const std::string& file = "scenes/main.ron") {
    replace_in(root / "proj" / file, from, to);
  }
  /// Plays the copy for `frames` frames, writing `out.png`; the outcome is also kept in `last`.
  const Outcome& play(int frames) {
    last = run_exe(VEXMORA_PLAYER_EXE, {"vexmora-player", "proj", "--frames", std::to_string(frames), "--shot", "out.png"},
                   root, {}, optimised_shaders ? std::vector<std::string>{"GALLIVM_PERF="} : std::vector<std::string>{});
    return last;
  }
  /// Plays the copy, expects a clean exit without a GPU error, and reads the shot.
  Picture shot(int frames = 3) {
    play(frames);
    EXPECT_EQ(last.code, 0) << last.err;
    EXPECT_EQ(last.err.find("GPU"), std::string::npos) << last.err;
    return read_png(root / "out.png");
  }
  /// A shot of a fresh copy of fixture `name`, its scene edited from `from` to `to` first.
  Picture shot_of(const std::string& name, const std::string& from = {}, const std::string& to = {},
                  int frames = 3) {
    copy_fixture(name);
    if (!from.empty()) edit(from, to);
    return shot(frames);
  }

  fs::path root;
  Outcome last;
  /// Whether `play` has the software renderer optimise its shaders however
  /// few frames it draws: a scene whose every frame shades the whole view
  /// with a heavy shader pays for their compile within a few frames.
  bool optimised_shaders = false;
};

}  // namespace player_test
