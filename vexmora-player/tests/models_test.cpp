// Plays a project whose scene shows models and checks what the opening's
// model preload writes: a static file named twice is imported once, a file
// without triangles fails on each load but reaches the console once.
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

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Runs the player on `project` for one frame without a display; its standard error.
std::string play(const fs::path& cwd, const std::string& project) {
  const fs::path err_file = cwd / "stderr.txt";
  const fs::path out_file = cwd / "stdout.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
        entry.starts_with("SDL_VIDEODRIVER=") || entry.starts_with("VEXMORA_FRAME_DUMP=") ||
        entry.starts_with("VEXMORA_DATA_DIR="))
      continue;
    env.push_back(entry);
  }
  std::vector<std::string> args = {"vexmora-player", project, "--shot", (cwd / "shot.png").string(), "--frames", "1"};
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, VEXMORA_PLAYER_EXE, &actions, nullptr, argv.data(), envp.data()) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(err_file);
  return slurp(err_file);
}

std::size_t count(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

constexpr const char* kBuffer =
    R"("buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],)"
    R"("bufferViews":[{"buffer":0,"byteLength":36}],)"
    R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],)";

std::string model(int mode) {
  return std::string(R"({"asset":{"version":"2.0"},)") + kBuffer +
         R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"mode":)" + std::to_string(mode) +
         R"(}]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})";
}
}  // namespace

TEST(PlayerModels, SceneModelsAreImportedOnceAndFailuresReportedOnce) {
  const fs::path root = fs::path(testing::TempDir()) / ("player_models_" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path proj = root / "proj";
  write(proj / "project.ron", "(script_vec3: Some(Fast))");
  write(proj / "models" / "tri.gltf", model(4));
  write(proj / "models" / "lines.gltf", model(1));
  write(proj / "scenes" / "first.ron",
        "(name: \"first\", nodes: ["
        "(name: \"a\", matter: Mesh(asset_path: \"models/tri.gltf\")),"
        "(name: \"b\", matter: Mesh(asset_path: \"./models/tri.gltf\")),"
        "(name: \"c\", matter: Mesh(asset_path: \"models/lines.gltf\")),"
        "(name: \"d\", matter: Mesh(asset_path: \"models/lines.gltf\"))])");
  const std::string err = play(root, "proj");
  EXPECT_EQ(count(err, "  imported models/tri.gltf\n"), 1u) << err;
  EXPECT_EQ(count(err, "imported ./models/tri.gltf"), 0u) << err;
  EXPECT_EQ(count(err, "  import models/lines.gltf failed: glTF contained no triangle geometry\n"), 2u) << err;
  EXPECT_EQ(count(err, "vexmora: error: model models/lines.gltf did not load: glTF contained no triangle geometry\n"),
            1u)
      << err;
  fs::remove_all(root);
}
