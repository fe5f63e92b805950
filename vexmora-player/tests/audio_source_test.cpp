// A scene node's looping tone reaches the output device: SDL's disk driver
// writes what the player plays to a file. Without a device the game runs
// silent and quiet.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int code = -1;
  std::string err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the player on `project` in `cwd`; the audio and display variables of
// the test run are replaced by `extra_env`.
Outcome run_player(const fs::path& project, const fs::path& cwd, const std::vector<std::string>& extra_env) {
  const fs::path err_file = cwd / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (entry.starts_with("SDL_AUDIODRIVER=") || entry.starts_with("SDL_DISKAUDIOFILE=") ||
        entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
        entry.starts_with("SDL_VIDEODRIVER=") || entry.starts_with("VEXMORA_DATA_DIR=") ||
        entry.starts_with("VEXMORA_FRAME_DUMP="))
      continue;
    env.push_back(entry);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<std::string> args = {"vexmora-player", project.string(), "--shot", (cwd / "s.png").string(),
                                   "--frames", "120"};
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Outcome r;
  if (posix_spawn(&pid, VEXMORA_PLAYER_EXE, &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.err = slurp(err_file);
  return r;
}

// The largest magnitude among the 32-bit float samples of the file.
float peak_of(const fs::path& raw) {
  const std::string bytes = slurp(raw);
  float peak = 0.0f;
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    float v = 0.0f;
    std::memcpy(&v, bytes.data() + i, 4);
    if (std::isfinite(v)) peak = std::max(peak, std::abs(v));
  }
  return peak;
}

class PlayerAudio : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(testing::TempDir()) /
           ("audio_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::copy(fs::path(VEXMORA_PLAYER_FIXTURES) / "audio-source", root / "proj", fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(PlayerAudio, LoopingSourcePlaysAtItsPeakThroughTheDiskDriver) {
  Outcome r = run_player(root / "proj", root, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=out.raw"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(fs::exists(root / "out.raw"));
  EXPECT_NEAR(peak_of(root / "out.raw"), 0.5f, 0.01f);

  // The same node not marked to play on start stays silent.
  const fs::path scene = root / "proj" / "scenes" / "main.ron";
  std::string text = slurp(scene);
  const auto at = text.find("(mode: Flat, end: Loop))");
  ASSERT_NE(at, std::string::npos);
  text.insert(at + std::strlen("(mode: Flat, end: Loop)"), ", play_on_start: false");
  std::ofstream(scene, std::ios::binary) << text;
  fs::remove(root / "out.raw");
  r = run_player(root / "proj", root, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=out.raw"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(peak_of(root / "out.raw"), 0.0f);
}

TEST_F(PlayerAudio, WithoutASoundDeviceTheGameRunsSilentAndQuiet) {
  Outcome r = run_player(root / "proj", root, {});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(root / "s.png"));
  EXPECT_EQ(r.err.find("ALSA lib"), std::string::npos) << r.err;
}

}  // namespace
