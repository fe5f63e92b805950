// A body falls in the real player, lands on a Collidable ground and its
// script hears the collision once; the resting height repeats run to run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// Plays a copy of the fixture headless for 120 frames; exit code and stderr.
std::pair<int, std::string> play(const fs::path& root) {
  const fs::path err_file = root / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
        entry.starts_with("SDL_VIDEODRIVER=") || entry.starts_with("VEXMORA_DATA_DIR=") ||
        entry.starts_with("VEXMORA_FRAME_DUMP="))
      continue;
    env.push_back(entry);
  }
  std::vector<std::string> args = {"vexmora-player", "proj", "--frames", "120", "--shot", "out.png"};
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int code = -1;
  if (posix_spawn(&pid, VEXMORA_PLAYER_EXE, &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  return {code, slurp(err_file)};
}

// The text after "frame 120: y = " up to the line's end.
std::string logged_y(const std::string& err) {
  const std::string mark = "[lua] frame 120: y = ";
  const auto at = err.find(mark);
  if (at == std::string::npos) return {};
  const auto from = at + mark.size();
  return err.substr(from, err.find('\n', from) - from);
}

TEST(PlayerPhysics, TheBoxLandsOnceAndRestsOnTheGroundTheSameEveryRun) {
  const fs::path root = fs::path(testing::TempDir()) / "player_physics";
  fs::remove_all(root);
  fs::create_directories(root);
  fs::copy(fs::path(VEXMORA_PLAYER_FIXTURES) / "falling-box", root / "proj", fs::copy_options::recursive);
  std::string ys[2];
  for (std::string& y : ys) {
    const auto [code, err] = play(root);
    ASSERT_EQ(code, 0) << err;
    EXPECT_TRUE(fs::exists(root / "out.png"));
    // The node's name reads as the ground's id until node handles answer
    // `name`.
    EXPECT_EQ(count(err, "[lua] hit Ground\n") + count(err, "[lua] hit 2\n"), 1u) << err;
    EXPECT_EQ(count(err, "[lua] hit "), 1u) << err;
    y = logged_y(err);
    ASSERT_FALSE(y.empty()) << err;
    // The ground cube's collider reaches 0.7 of its height above its centre
    // (-0.5); the box of half height 0.5 rests on that.
    EXPECT_NEAR(std::stod(y), 0.7, 0.05);
  }
  EXPECT_EQ(ys[0], ys[1]);
  fs::remove_all(root);
}

}  // namespace
