// SIGTERM and SIGINT end the player within seconds whatever it is doing: a
// frame of a model that takes minutes to draw, a UI whose prefab repeats
// itself and grows every frame. The save slot written before stays whole,
// and a second signal ends the player at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/run_player.hpp"

namespace stop_signal_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using player_test::count_of;
using player_test::write;

// The script writes the slot in its first frame, then counts the frames.
constexpr const char* kKeeper =
    "function start(node)\n"
    "  save.set('progress', 7)\n"
    "  print('flushed ' .. tostring(save.flush()))\n"
    "end\n"
    "local n = 0\n"
    "function update(node, dt)\n"
    "  n += 1\n"
    "  print('tick ' .. n)\n"
    "end\n";
constexpr const char* kSlot = "{\r\n    \"progress\": Num(7.0),\r\n}";

// A glTF square facing the camera, drawn `triangles` times over: four
// corners and an index list that names them again and again (12 bytes a
// triangle), within every bound of a model, every one covering the view.
std::string overlapping_squares(std::uint32_t triangles, const std::string& bin) {
  return std::string(R"({"asset":{"version":"2.0"},)") +
         R"("buffers":[{"byteLength":48,"uri":"data:application/octet-stream;base64,)"
         R"(AACAvwAAgL8AAAAAAACAPwAAgL8AAAAAAACAPwAAgD8AAAAAAACAvwAAgD8AAAAA"},)"
         R"({"byteLength":)" + std::to_string(triangles * 12u) + R"(,"uri":")" + bin + R"("}],)" +
         R"("bufferViews":[{"buffer":0,"byteLength":48},{"buffer":1,"byteLength":)" +
         std::to_string(triangles * 12u) + R"(}],)" +
         R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3","min":[-1,-1,0],"max":[1,1,0]},)"
         R"({"bufferView":1,"componentType":5125,"count":)" +
         std::to_string(triangles * 3u) + R"(,"type":"SCALAR"}],)" +
         R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
         R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})";
}

std::string square_indices(std::uint32_t triangles) {
  std::string bytes(std::size_t{triangles} * 12u, '\0');
  const std::uint32_t corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (std::uint32_t t = 0; t < triangles; ++t) std::memcpy(&bytes[std::size_t{t} * 12u], corners[t % 2], 12);
  return bytes;
}

class PlayerStopSignal : public player_test::PlayerTest {
 protected:
  // A project of a camera, the keeper's node and `nodes` (scene node texts).
  void write_project(const std::string& nodes) {
    write(root / "proj" / "project.ron", "(title: Some(\"Stop\"), entry_scene: Some(\"scenes/main.ron\"))\n");
    write(root / "proj" / "scripts" / "keeper.lua", kKeeper);
    write(root / "proj" / "scenes" / "main.ron",
          "SceneDoc(name: \"Main\", nodes: [\n"
          "  (name: \"Camera\", transform: (translation: (0.0, 0.0, 3.0)), matter: Camera(fov_y: 1.0471976, "
          "active: true)),\n"
          "  (name: \"Keeper\", scripts: [(kind: \"keeper\")]),\n" +
              nodes + "])\n");
  }

  // The project with a million overlapping triangles in view.
  void write_squares_project() {
    constexpr std::uint32_t kTriangles = 1000000;
    write(root / "proj" / "models" / "squares.bin", square_indices(kTriangles));
    write(root / "proj" / "models" / "squares.gltf", overlapping_squares(kTriangles, "squares.bin"));
    write_project(
        "  (name: \"Squares\", transform: (scale: (10.0, 10.0, 1.0)), "
        "matter: Mesh(asset_path: \"models/squares.gltf\")),\n");
  }

  struct Stopped {
    player_test::Outcome outcome;
    double seconds = 0;  // from the first signal to the end
    bool running = false;  // still running when the first signal went
  };

  // Plays the project until the slot is written, `into` after that sends
  // `signals` one after the other, and waits for the end (a hang is killed
  // after half a minute, exit code -2).
  Stopped play_and_stop(std::chrono::milliseconds into, const std::vector<int>& signals) {
    const player_test::Running running = player_test::start_exe(
        VEXMORA_PLAYER_EXE, {"vexmora-player", "proj", "--frames", "1000000", "--shot", "out.png"}, root, {});
    Stopped s;
    if (running.pid == 0) return s;
    const fs::path slot = root / "proj" / "save" / "main.ron";
    const auto give_up = Clock::now() + std::chrono::minutes(3);
    while (!fs::exists(slot) && Clock::now() < give_up && ::waitpid(running.pid, nullptr, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(into);
    s.running = ::waitpid(running.pid, nullptr, WNOHANG) == 0;
    const auto signalled = Clock::now();
    for (std::size_t k = 0; k < signals.size(); ++k) {
      // A later signal goes once the one before has surely been taken (two
      // pending at once may be taken on two threads in either order), well
      // within the half second the first one gives the player.
      if (k > 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
      ::kill(running.pid, signals[k]);
    }
    s.outcome = player_test::finish_within(running, std::chrono::seconds(30));
    s.seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
    return s;
  }

  // The slot holds what the script wrote, and nothing was left half written.
  void expect_slot_whole() {
    EXPECT_EQ(player_test::slurp(root / "proj" / "save" / "main.ron"), kSlot);
    for (const auto& entry : fs::directory_iterator(root / "proj" / "save"))
      EXPECT_EQ(entry.path().filename(), "main.ron");
  }
};

TEST_F(PlayerStopSignal, SigtermEndsAFrameOfAMillionOverlappingTrianglesWithinSeconds) {
  write_squares_project();
  const Stopped s = play_and_stop(std::chrono::seconds(2), {SIGTERM});
  ASSERT_TRUE(s.running) << s.outcome.err;
  EXPECT_EQ(s.outcome.code, 128 + SIGTERM) << s.outcome.err;
  EXPECT_LT(s.seconds, 5.0) << s.outcome.err;
  // The signal came inside the first frames' drawing, not between short frames.
  EXPECT_EQ(count_of(s.outcome.err, "[lua] tick 3\n"), 0u) << s.outcome.err;
  EXPECT_EQ(count_of(s.outcome.err, "[lua] flushed true\n"), 1u) << s.outcome.err;
  expect_slot_whole();
}

TEST_F(PlayerStopSignal, SigtermEndsAUiWhosePrefabRepeatsItselfWithinSeconds) {
  // Each copy of the row holds a repeater of four more rows: every frame's
  // upkeep makes four times as many as the last.
  write(root / "proj" / "prefabs" / "row.prefab.ron",
        "[(name: \"Row\", ui: Some((size: (Fixed(8), Fixed(8)), repeater: Some((template: \"row\", count: 4)))))]\n");
  write_project(
      "  (name: \"Menu\", id: Some(1), ui_layer: Some((design_height: 720, z: 0))),\n"
      "  (name: \"List\", id: Some(2), parent_id: Some(1), ui: Some((size: (Fixed(8), Fixed(8)), "
      "repeater: Some((template: \"row\", count: 4))))),\n");
  const Stopped s = play_and_stop(std::chrono::seconds(3), {SIGTERM});
  ASSERT_TRUE(s.running) << s.outcome.err;
  EXPECT_EQ(s.outcome.code, 128 + SIGTERM) << s.outcome.err;
  EXPECT_LT(s.seconds, 5.0) << s.outcome.err;
  EXPECT_EQ(count_of(s.outcome.err, "[lua] flushed true\n"), 1u) << s.outcome.err;
  expect_slot_whole();
}

// The first signal gives the player half a second to close; the second
// ends it at once, by its own default: the player dies of the second.
TEST_F(PlayerStopSignal, ASecondSignalEndsThePlayerAtOnce) {
  write_squares_project();
  const Stopped s = play_and_stop(std::chrono::seconds(1), {SIGINT, SIGTERM});
  ASSERT_TRUE(s.running) << s.outcome.err;
  EXPECT_EQ(s.outcome.code, 128 + SIGTERM) << s.outcome.err;
  EXPECT_LT(s.seconds, 5.0) << s.outcome.err;
  expect_slot_whole();
}

}  // namespace stop_signal_test
