// The door holds the project's folders open and lets nothing in past its
// bounds: the folder the player starts in plays no part in what it draws, a
// model file past the read cap is refused before it is read, pictures held
// at once share one budget, a write killed half-way leaves no temporary file
// past the next start, and whatever a caller asks about a file before it
// opens it is asked of the door, about the file the door then opens.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/limited_run.hpp"
#include "support/run_player.hpp"
#include "vexmora_assets/image_encode.hpp"

namespace door_roots_test {
namespace fs = std::filesystem;
using player_test::count_of;
using player_test::slurp;
using player_test::write;

const std::string kCamera =
    "(name: \"Camera\", transform: (translation: (0.0, 0.0, 4.0)), matter: Camera(fov_y: 1.0, active: true))";

class PlayerDoorRoots : public player_test::PlayerTest {
 protected:
  // A project of one scene: the camera and `nodes`.
  void project(const std::string& nodes) {
    fs::remove_all(root / "proj");
    write(root / "proj" / "project.ron", R"((entry_scene: Some("scenes/main.ron")))");
    write(root / "proj" / "scenes" / "main.ron",
          "(name: \"Main\", nodes: [" + kCamera + (nodes.empty() ? "" : ", ") + nodes + "])");
  }
  static std::vector<std::string> env() { return {"SDL_AUDIODRIVER=dummy"}; }
};

// Started from a folder inside the project that holds a model and a shader
// of the same names as the scene's, the player draws the project's own: the
// picture is the one a start from an empty folder gives, byte for byte.
TEST_F(PlayerDoorRoots, AStartInsideTheProjectDrawsWhatAStartElsewhereDoes) {
  copy_fixture("cwd-assets");
  const fs::path levels = root / "proj" / "levels";
  fs::create_directories(levels / "models");
  fs::copy_file(root / "proj" / "models" / "Cube.gltf", levels / "models" / "Cube.gltf");
  write(levels / "shaders" / "flat.vxsl", "shader Flat {\nstage fragment\noutput color = #ff0000\n}\n");
  fs::create_directories(root / "empty");
  last = player_test::run_exe(VEXMORA_PLAYER_EXE,
                              {"vexmora-player", (root / "proj").string(), "--frames", "3", "--shot",
                               (root / "empty.png").string()},
                              root / "empty", env());
  ASSERT_EQ(last.code, 0) << last.err;
  last = player_test::run_exe(VEXMORA_PLAYER_EXE,
                              {"vexmora-player", "..", "--frames", "3", "--shot", (root / "levels.png").string()},
                              levels, env());
  ASSERT_EQ(last.code, 0) << last.err;
  const std::string from_empty = slurp(root / "empty.png");
  ASSERT_FALSE(from_empty.empty());
  EXPECT_TRUE(slurp(root / "levels.png") == from_empty) << "the two pictures differ\n" << last.err;
}

// A model file of 1.5 GB (sparse: nothing of it is on the disk) is refused
// by its size before a byte of it is read, in the door's words.
TEST_F(PlayerDoorRoots, AModelPastTheReadCapIsRefusedBeforeItIsRead) {
  project("");
  last = player_test::run_exe(VEXMORA_PLAYER_EXE, {"vexmora-player", "proj", "--frames", "3", "--shot", "out.png"},
                              root, env());
  ASSERT_EQ(last.code, 0) << last.err;
  const long alone = player_test::last_peak_rss_kib;
  project("(name: \"Big\", matter: Mesh(asset_path: \"models/Big.gltf\"))");
  fs::create_directories(root / "proj" / "models");
  {
    std::ofstream big(root / "proj" / "models" / "Big.gltf", std::ios::binary);
    big << "{\"asset\": {\"version\": \"2.0\"}}";
    big.seekp((std::streamoff{3} << 29) - 1);  // 1.5 GiB
    big.put(' ');
  }
  last = player_test::run_exe(VEXMORA_PLAYER_EXE, {"vexmora-player", "proj", "--frames", "3", "--shot", "out.png"},
                              root, env());
  EXPECT_EQ(last.code, 0) << last.err;
  EXPECT_EQ(count_of(last.err, "model models/Big.gltf did not load: glTF parse error: the file is larger than 512 MiB"),
            1u)
      << last.err;
#if defined(__SANITIZE_ADDRESS__)
  // The address checker's own memory is most of what an empty project holds
  // in a checked build: what the model adds is measured there.
  EXPECT_LT(player_test::last_peak_rss_kib - alone, 100 * 1024) << alone << " KiB for an empty project\n" << last.err;
#else
  EXPECT_LT(player_test::last_peak_rss_kib, 300 * 1024) << alone << " KiB for an empty project\n" << last.err;
#endif
}

// 24 pictures of 5792 x 5792, each just under what one picture may be: the
// first that fit the budget the pictures held at once share are drawn, each
// past it is refused once by name, and the scene plays on under the address
// limit with its fallback.
TEST_F(PlayerDoorRoots, PicturesPastTheirSharedBudgetAreRefusedByName) {
  constexpr std::uint32_t kSide = 5792;
  std::string quads;
  for (int i = 0; i < 24; ++i)
    quads += (i ? ", " : "") + std::string("(name: \"Q") + std::to_string(i) +
             "\", matter: Primitive(shape: Plane, color: (1.0, 1.0, 1.0)), material: Some((texture: Some(\"tex/t" +
             std::to_string(i) + ".png\"), unlit: true)))";
  project(quads);
  {
    // One flat picture compresses to a small file.
    const std::vector<std::uint8_t> pixels(std::size_t{kSide} * kSide * 4, 180);
    const auto png = vexmora_assets::encode_png(pixels, kSide, kSide).value();
    write(root / "proj" / "tex" / "t0.png", std::string(png.begin(), png.end()));
  }
  for (int i = 1; i < 24; ++i)
    fs::copy_file(root / "proj" / "tex" / "t0.png", root / "proj" / "tex" / ("t" + std::to_string(i) + ".png"));
  last = player_test::run_address_limited({"vexmora-player", "proj", "--frames", "5", "--shot", "out.png"}, root, env());
  EXPECT_EQ(last.code, 0) << last.err;
  EXPECT_EQ(last.err.find("bad_alloc"), std::string::npos) << last.err;
  const std::string refusal =
      ": not enough memory \u2014 a picture of 128 MB would take the textures past the 512 MB they may hold between "
      "them";
  // 512 MiB hold four of them.
  EXPECT_EQ(count_of(last.err, refusal), 20u) << last.err;
  EXPECT_EQ(count_of(last.err, "could not read texture tex/t23.png" + refusal), 1u) << last.err;
#if defined(__SANITIZE_ADDRESS__)
  // The address checker's shadow and quarantine count as resident: the
  // bound holds for the player as it ships, measured in an optimised build.
  GTEST_SKIP() << "resident memory is measured in an optimised build";
#else
  EXPECT_LT(player_test::last_peak_rss_kib, 1536 * 1024) << last.err;
#endif
}

// Players killed at random moments while their script rewrites a save slot
// and a user file every frame leave temporary files behind; the next start
// of the game removes them.
TEST_F(PlayerDoorRoots, TheNextStartRemovesWhatKilledWritesLeft) {
  project("(name: \"Writer\", matter: Empty, scripts: [(kind: \"writer\")])");
  write(root / "proj" / "scripts" / "writer.lua",
        "local n = 0\n"
        "local a, b = string.rep('A', 1048576), string.rep('B', 4194304)\n"
        "function update(node, dt)\n"
        "  n = n + 1\n"
        "  for k = 1, 3 do save.set('k' .. k, a) end\n"
        "  save.flush()\n"
        "  assets.writeText('user://big.txt', b)\n"
        "  if n == 1 then print('writing') end\n"
        "end\n");
  // Played from its folder, the game keeps its saves and `user://` files in
  // the project's `save`.
  const auto leftovers = [&] {
    int count = 0;
    if (fs::exists(root / "proj" / "save"))
      for (const auto& e : fs::recursive_directory_iterator(root / "proj" / "save"))
        if (e.path().extension() == ".tmp") ++count;
    return count;
  };
  std::mt19937 random(20261231);
  constexpr int kKills = 20, kAtOnce = 4;
  int left = 0;  // what each batch's kills left, before the next batch started
  for (int batch = 0; batch < kKills / kAtOnce; ++batch) {
    std::vector<player_test::Running> players;
    for (int k = 0; k < kAtOnce; ++k)
      players.push_back(player_test::start_exe(
          VEXMORA_PLAYER_EXE, {"vexmora-player", "proj", "--frames", "1000000", "--shot", "k.png"}, root, env()));
    for (const player_test::Running& running : players) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (slurp(running.err_file).find("[lua] writing") == std::string::npos && ::kill(running.pid, 0) == 0 &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 200)(random)));
      ::kill(running.pid, SIGKILL);
    }
    for (const player_test::Running& running : players) {
      const player_test::Outcome r = player_test::finish_exe(running);
      EXPECT_NE(r.err.find("[lua] writing"), std::string::npos) << r.err;
    }
    left += leftovers();
  }
  std::printf("%d temporary files left by the kills\n", left);
  // The next start writes nothing: the folders it registers are swept.
  write(root / "proj" / "scripts" / "writer.lua", "function start(node) print('started') end\n");
  last = player_test::run_exe(VEXMORA_PLAYER_EXE, {"vexmora-player", "proj", "--frames", "3", "--shot", "out.png"},
                              root, env());
  EXPECT_EQ(last.code, 0) << last.err;
  EXPECT_EQ(leftovers(), 0) << left << " temporary files left by the kills\n" << last.err;
}

// Each caller that looks for a file before it opens it asks the door, about
// the file the door then opens, never the file system about the name. A name
// that passes through a link out of the project and back (`lnk/..`) is
// looked at beneath the project, where it is opened, not beside it, where
// the link leads; the project reached through a link to a folder elsewhere
// plays as it does from its own folder; a FIFO in the place of a clip, a
// terrain chunk, a script or the package list is refused in the door's words
// without waiting on it; and a missing file is reported as it always was.
TEST_F(PlayerDoorRoots, WhatACallerLooksForIsWhatTheDoorOpens) {
  const fs::path tone = fs::path(VEXMORA_PLAYER_FIXTURES) / "script-audio" / "sfx" / "tone.wav";
  const fs::path cube = fs::path(VEXMORA_PLAYER_FIXTURES) / "cwd-assets" / "models" / "Cube.gltf";
  const auto fifo = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
  };
  const auto says = [](const std::string& kind, const std::string& line) {
    return "function start(node) print('" + kind + "', '" + line + "') end\n";
  };
  const std::string speaker =
      R"((name: "Speaker", audio: Some(AudioSource(clip: "CLIP", params: (mode: Flat)))))";
  const auto speaking = [&](const std::string& clip) {
    std::string node = speaker;
    node.replace(node.find("CLIP"), 4, clip);
    return node;
  };
  const auto scripted = [](const std::string& kind) {
    return "(name: \"" + kind + "\", matter: Empty, scripts: [(kind: \"" + kind + "\")])";
  };
  struct Case {
    const char* name;
    std::string nodes;                               // of scenes/main.ron
    std::function<void(const fs::path& proj)> make;  // the files the case is about
    std::vector<std::string> said, unsaid;           // on standard error
    std::string played = "proj";                     // the folder the player is given
  };
  const Case cases[] = {
      {"a clip named through a link out and back",
       speaking("lnk/../sounds/tone.wav"),
       [&](const fs::path& p) { fs::copy_file(tone, p / "sounds" / "tone.wav"); },
       {},
       {"clip not found", "audio: "}},
      {"a model named through a link out and back",
       R"((name: "Box", matter: Mesh(asset_path: "lnk/../models/Cube.gltf")))",
       [&](const fs::path& p) { fs::copy_file(cube, p / "models" / "Cube.gltf"); },
       {"imported lnk/../models/Cube.gltf"},
       {}},
      {"an entry scene named through a link out and back",
       "",
       [&](const fs::path& p) {
         write(p / "project.ron", R"((entry_scene: Some("lnk/../scenes/level.ron")))");
         // Sorted first: the scene a fallback would choose.
         write(p / "scenes" / "a.ron",
               "(name: \"A\", nodes: [" + kCamera + ", " + scripted("fallback") + "])");
         write(p / "scripts" / "fallback.lua", says("fallback", "the fallback"));
         write(p / "scenes" / "level.ron",
               "(name: \"Level\", nodes: [" + kCamera + ", " + scripted("level") + "])");
         write(p / "scripts" / "level.lua", says("level", "the level"));
       },
       {"[lua] level\tthe level"},
       {"doesn't exist", "the fallback"}},
      {"the project reached through a link to a folder elsewhere",
       speaking("sounds/tone.wav") + ", " + scripted("here") +
           R"(, (name: "Box", matter: Mesh(asset_path: "models/Cube.gltf")))",
       [&](const fs::path& p) {
         fs::copy_file(tone, p / "sounds" / "tone.wav");
         fs::copy_file(cube, p / "models" / "Cube.gltf");
         write(p / "scripts" / "here.lua", says("here", "played"));
         fs::create_directory_symlink(p, p.parent_path() / "linked");
       },
       {"[lua] here\tplayed", "imported models/Cube.gltf"},
       {"clip not found", "audio: ", "leads out"},
       "linked"},
      {"a FIFO for a clip",
       speaking("sounds/pipe.wav"),
       [&](const fs::path& p) { fifo(p / "sounds" / "pipe.wav"); },
       {"audio: open sounds/pipe.wav: not a regular file"},
       {}},
      {"a FIFO for a terrain chunk",
       R"((name: "Ground", matter: Terrain(id: 1)))",
       [&](const fs::path& p) { fifo(p / "terrain" / "main.1.cfield"); },
       {"Ground: no terrain data at terrain/main.1.cfield \u2014 starting flat"},
       {}},
      {"a FIFO for a script",
       scripted("piped"),
       [&](const fs::path& p) { fifo(p / "scripts" / "piped.lua"); },
       {"piped.lua could not be read: not a regular file"},
       {}},
      {"a FIFO for the package list",
       "",
       [&](const fs::path& p) { fifo(p / "packages.ron"); },
       {"packages.ron: not a regular file"},
       {}},
      {"missing files",
       speaking("sounds/none") + ", " + scripted("ghost"),
       [&](const fs::path& p) { write(p / "project.ron", R"((entry_scene: Some("nowhere")))"); },
       {"entry scene nowhere doesn't exist; falling back", "audio: clip not found: sounds/none",
        "ghost: script not found ("},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    project(c.nodes);
    fs::remove_all(root / "outside");
    fs::remove(root / "linked");
    fs::create_directories(root / "outside");
    fs::create_directories(root / "proj" / "sounds");
    fs::create_directories(root / "proj" / "models");
    fs::create_directory_symlink(root / "outside", root / "proj" / "lnk");
    c.make(root / "proj");
    last = player_test::finish_within(
        player_test::start_exe(VEXMORA_PLAYER_EXE,
                               {"vexmora-player", c.played, "--frames", "3", "--shot", "out.png"}, root,
                               env()),
        std::chrono::seconds(180));
    ASSERT_EQ(last.code, 0) << last.err;
    for (const std::string& line : c.said)
      EXPECT_NE(last.err.find(line), std::string::npos) << line << "\n" << last.err;
    for (const std::string& line : c.unsaid)
      EXPECT_EQ(last.err.find(line), std::string::npos) << line << "\n" << last.err;
  }
}

}  // namespace door_roots_test
