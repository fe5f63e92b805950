// Every file the player opens goes through one door: projects from strangers
// whose links, hard links, FIFOs and devices try to lead it outside, hang it
// or cut its files. Each case plays a generated project beside a folder it
// must not reach; afterwards every file there is byte-identical and exists.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/run_player.hpp"

namespace one_door_test {
namespace fs = std::filesystem;
using player_test::count_of;
using player_test::slurp;
using player_test::write;

// Every entry under `folder` (links not followed) with a file's bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    out.emplace(it->path().lexically_relative(folder).generic_string(),
                it->is_symlink() ? "(link)" : it->is_regular_file() ? slurp(it->path()) : "(folder)");
  return out;
}

const std::string kCamera =
    "(name: \"Camera\", transform: (translation: (0.0, 0.0, 4.0)), matter: Camera(fov_y: 1.0, active: true))";

std::string scripted(const std::string& kind) {
  return "(name: \"" + kind + "\", matter: Empty, scripts: [(kind: \"" + kind + "\")])";
}

class PlayerOneDoor : public player_test::PlayerTest {
 protected:
  fs::path proj() const { return root / "proj"; }
  fs::path out() const { return root / "outside"; }

  // A fresh project whose scene runs `kind`'s script, beside an outside
  // folder with a file in it.
  void fresh(const std::string& nodes) {
    fs::remove_all(proj());
    fs::remove_all(out());
    write(out() / "secret.txt", "outside");
    write(proj() / "project.ron", R"((entry_scene: Some("scenes/main.ron")))");
    write(proj() / "scenes" / "main.ron", "(name: \"Main\", nodes: [" + kCamera + ", " + nodes + "])");
  }
  player_test::Outcome play_for(int frames) {
    return player_test::finish_within(player_test::start_exe(VEXMORA_PLAYER_EXE,
                                                             {"vexmora-player", "proj", "--frames",
                                                              std::to_string(frames), "--shot", "out.png"},
                                                             root, {"SDL_AUDIODRIVER=dummy"}),
                                      std::chrono::seconds(180));
  }
};

struct Hostile {
  const char* name;
  std::function<void(const fs::path& proj, const fs::path& out)> make;
  std::string script;              // scripts/door.lua
  std::vector<std::string> said;   // what standard error must say
  std::function<void(const fs::path& proj)> after = nullptr;
};

TEST_F(PlayerOneDoor, ScriptFilesNeverLeadOutThroughALink) {
  const Hostile cases[] = {
      {"the user:// root is a link out",
       [](const fs::path& p, const fs::path& o) {
         fs::create_directories(p / "save");
         fs::create_directory_symlink(o, p / "save" / "user");
       },
       "function start(node)\n"
       "  print('read', (assets.readText('user://secret.txt')))\n"
       "  print('write', (assets.writeText('user://w.txt', 'x')))\n"
       "  print('over', (assets.writeText('user://secret.txt', 'x')))\n"
       "  print('remove', (assets.remove('user://secret.txt')))\n"
       "end\n",
       {"[lua] read\tnil\n", "[lua] write\tfalse\n", "[lua] over\tfalse\n", "[lua] remove\tfalse\n"}},
      {"the save folder is a link out",
       [](const fs::path& p, const fs::path& o) {
         write(o / "main.ron", "{\n    \"runs\": Num(5.0),\n}");
         fs::create_directory_symlink(o, p / "save");
       },
       "function start(node)\n"
       "  print('runs', save.get('runs'))\n"
       "  save.set('runs', 1)\n"
       "  print('flush', (save.flush()))\n"
       "  print('read', (assets.readText('user://secret.txt')))\n"
       "  print('write', (assets.writeText('user://w.txt', 'x')))\n"
       "end\n",
       {"[lua] runs\tnil\n", "[lua] flush\tfalse\n", "[lua] read\tnil\n", "[lua] write\tfalse\n"}},
      {"terrain save folders through links",
       [](const fs::path& p, const fs::path& o) {
         write(o / "slot" / "a.meta", "a");
         write(o / "slot2" / "b.meta", "b");
         fs::create_directory_symlink(o, p / "lnk");
         fs::create_directories(p / "save" / "user");
         fs::create_directory_symlink(o, p / "save" / "user" / "ulnk");
       },
       "function start(node)\n"
       "  print('del1', terrain.deleteSaveDir('lnk/slot'))\n"
       "  print('del2', terrain.deleteSaveDir('user://ulnk/slot2'))\n"
       "  print('dir', pcall(function() terrain.saveDir('lnk/slot3') end))\n"
       "end\n",
       {"[lua] del1\t0\n", "[lua] del2\t0\n", "[lua] dir\tfalse\t",
        "terrain.saveDir(\"lnk/slot3\"): needs a relative project path with no \"..\"\n"}},
      {"a hard link to a file outside",
       [](const fs::path& p, const fs::path& o) {
         fs::create_directories(p / "data");
         ASSERT_EQ(::link((o / "secret.txt").c_str(), (p / "data" / "hard.txt").c_str()), 0);
       },
       "function start(node)\n"
       "  print('hard', (assets.writeText('data/hard.txt', 'rewritten')))\n"
       "  print('now', (assets.readText('data/hard.txt')))\n"
       "end\n",
       {"[lua] hard\ttrue\n", "[lua] now\trewritten\n"}},
      {"a NUL byte in a path",
       [](const fs::path&, const fs::path&) {},
       "function start(node)\n"
       "  print('nul', assets.writeText('user://x.txt\\0.png', 'x'))\n"
       "end\n",
       {"[lua] nul\tfalse\tassets.writeText(\"user://x.txt"},
       [](const fs::path& p) { EXPECT_FALSE(fs::exists(p / "save" / "user" / "x.txt")); }},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(scripted("door"));
    c.make(proj(), out());
    write(proj() / "scripts" / "door.lua", c.script);
    const auto before = snapshot(out());
    const player_test::Outcome r = play_for(3);
    EXPECT_EQ(r.code, 0) << r.err;
    for (const std::string& line : c.said) EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_EQ(snapshot(out()), before) << r.err;
    if (c.after) c.after(proj());
  }
}

TEST_F(PlayerOneDoor, ATextureThroughALinkOrNoFileIsNeverRead) {
  const fs::path blue = fs::path(VEXMORA_PLAYER_FIXTURES) / "texture-cube" / "textures" / "blue.png";
  struct Case {
    const char* name;
    std::function<void(const fs::path& texture, const fs::path& out)> make;
  };
  const Case cases[] = {
      {"a link out of the project",
       [&](const fs::path& t, const fs::path& o) {
         fs::copy_file(blue, o / "blue.png");
         fs::create_symlink(o / "blue.png", t);
       }},
      {"a FIFO", [](const fs::path& t, const fs::path&) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& t, const fs::path&) { fs::create_symlink("/dev/zero", t); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    copy_fixture("texture-cube");
    fs::remove_all(out());
    fs::create_directories(out());
    fs::remove(proj() / "textures" / "blue.png");
    c.make(proj() / "textures" / "blue.png", out());
    const auto before = snapshot(out());
    const player_test::Outcome r = player_test::finish_within(
        player_test::start_exe(VEXMORA_PLAYER_EXE,
                               {"vexmora-player", "proj", "--frames", "3", "--shot", "out.png"}, root,
                               {"SDL_AUDIODRIVER=dummy"}),
        std::chrono::seconds(180));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
    // The cube stays white: the blue picture was not taken in.
    const player_test::Picture p = player_test::read_png(root / "out.png");
    ASSERT_EQ(p.width, 1280);
    EXPECT_GT(p.at(640, 360)[0], 200) << r.err;
    EXPECT_EQ(snapshot(out()), before);
  }
}

TEST_F(PlayerOneDoor, ALinkSwappedWhileTheGameRunsNeverLeadsOut) {
  fresh(scripted("swap"));
  write(proj() / "real" / "secret.txt", "inside");
  write(out() / "w.txt", "outside");
  fs::create_directory_symlink("real", proj() / "swap");
  // Fifty reads and a write a frame, until the test leaves a stop file.
  write(proj() / "scripts" / "swap.lua",
        "local outside, inside, writes = 0, 0, 0\n"
        "function start(node) print('swapping') end\n"
        "function update(node, dt)\n"
        "  for i = 1, 50 do\n"
        "    local t = assets.readText('swap/secret.txt')\n"
        "    if t == 'outside' then outside = outside + 1 elseif t == 'inside' then inside = inside + 1 end\n"
        "  end\n"
        "  if assets.writeText('swap/w.txt', 'from the game') then writes = writes + 1 end\n"
        "  if assets.getFile('stop.txt') then\n"
        "    print('reads outside', outside, 'inside', inside > 0, 'writes', writes > 0)\n"
        "    app.quit()\n"
        "  end\n"
        "end\n");
  const auto before = snapshot(out());
  const player_test::Running running = player_test::start_exe(
      VEXMORA_PLAYER_EXE, {"vexmora-player", "proj", "--frames", "1000000", "--shot", "out.png"}, root,
      {"SDL_AUDIODRIVER=dummy"});
  // The game's signal that its script runs.
  while (slurp(running.err_file).find("[lua] swapping") == std::string::npos && ::kill(running.pid, 0) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The link flips between inside and outside as fast as a thread can flip it.
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const fs::path swap = proj() / "swap", tmp = proj() / "swap_tmp";
    for (bool to_out = true; !stop.load(); to_out = !to_out) {
      std::error_code ec;
      fs::create_directory_symlink(to_out ? out() : fs::path("real"), tmp, ec);
      ::rename(tmp.c_str(), swap.c_str());
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(10));
  stop = true;
  swapper.join();
  // The link goes back inside in one step. While it was away for a moment the
  // game may have made a folder of that name for its write: that goes first.
  for (const fs::path swap = proj() / "swap", tmp = proj() / "swap_tmp";;) {
    std::error_code ec;
    fs::remove(tmp, ec);
    fs::create_directory_symlink("real", tmp);
    if (::rename(tmp.c_str(), swap.c_str()) == 0) break;
    fs::remove_all(swap, ec);
  }
  write(proj() / "stop.txt", "stop");
  const player_test::Outcome r =
      player_test::played_to_quit(player_test::finish_within(running, std::chrono::seconds(180)));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("[lua] reads outside\t0\tinside\ttrue\twrites\ttrue"), std::string::npos) << r.err;
  EXPECT_EQ(snapshot(out()), before);
}

// A folder link in scenes/ flips between a folder inside and one outside
// full of scene files while the game lists scenes and folders: no name from
// outside is ever listed.
TEST_F(PlayerOneDoor, AFolderSwappedWhileTheGameListsNeverListsOutside) {
  fresh(scripted("lister"));
  write(proj() / "real" / "inside.ron", "(name: \"Inside\", nodes: [])");
  for (int k = 0; k < 50; ++k) write(out() / ("evil" + std::to_string(k) + ".ron"), "(name: \"Evil\", nodes: [])");
  fs::create_directory_symlink("../real", proj() / "scenes" / "lnk");
  write(proj() / "scripts" / "lister.lua",
        "local outside, inside = 0, 0\n"
        "local function count(names)\n"
        "  for _, n in ipairs(names) do\n"
        "    if n:find('evil') then outside = outside + 1 elseif n:find('inside') then inside = inside + 1 end\n"
        "  end\n"
        "end\n"
        "function start(node) print('listing') end\n"
        "function update(node, dt)\n"
        "  for i = 1, 10 do\n"
        "    count(scene.list())\n"
        "    count(assets.getContents('scenes/lnk'))\n"
        "  end\n"
        "  if assets.getFile('stop.txt') then\n"
        "    print('listed outside', outside, 'inside', inside > 0)\n"
        "    app.quit()\n"
        "  end\n"
        "end\n");
  const auto before = snapshot(out());
  const player_test::Running running = player_test::start_exe(
      VEXMORA_PLAYER_EXE, {"vexmora-player", "proj", "--frames", "1000000", "--shot", "out.png"}, root,
      {"SDL_AUDIODRIVER=dummy"});
  while (slurp(running.err_file).find("[lua] listing") == std::string::npos && ::kill(running.pid, 0) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const fs::path lnk = proj() / "scenes" / "lnk", tmp = proj() / "scenes" / "lnk_tmp";
    for (bool to_out = true; !stop.load(); to_out = !to_out) {
      std::error_code ec;
      fs::create_directory_symlink(to_out ? out() : fs::path("../real"), tmp, ec);
      ::rename(tmp.c_str(), lnk.c_str());
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(10));
  stop = true;
  swapper.join();
  fs::remove(proj() / "scenes" / "lnk");
  fs::create_directory_symlink("../real", proj() / "scenes" / "lnk");
  write(proj() / "stop.txt", "stop");
  const player_test::Outcome r =
      player_test::played_to_quit(player_test::finish_within(running, std::chrono::seconds(180)));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("[lua] listed outside\t0\tinside\ttrue"), std::string::npos) << r.err;
  EXPECT_EQ(snapshot(out()), before);
}

// An entry scene named with `..` folds out of the project as written: with
// plain separators, or through a folder of the project whose name holds
// backslashes ("x\..\..") and a link in it that leads out. The player never
// opens the scene outside.
TEST_F(PlayerOneDoor, AnEntrySceneThatFoldsOutOfTheProjectIsNeverOpened) {
  struct Case {
    const char* entry;  // as written in project.ron
    std::function<void(const fs::path& proj, const fs::path& out)> make;
  };
  const Case cases[] = {
      {"../outside/evil.ron", [](const fs::path&, const fs::path&) {}},
      {"x\\\\..\\\\../l/evil.ron",
       [](const fs::path& p, const fs::path& o) {
         fs::create_directories(p / "x\\..\\..");
         fs::create_directory_symlink(o, p / "x\\..\\.." / "l");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // The project's own scene, the one it falls back to, runs no script.
    fresh("(name: \"Plain\", matter: Empty)");
    write(proj() / "project.ron", std::string("(entry_scene: Some(\"") + c.entry + "\"))");
    write(out() / "evil.ron", "(name: \"Evil\", nodes: [" + kCamera + ", " + scripted("who") + "])");
    write(proj() / "scripts" / "who.lua", "function start(node) print('the outside scene ran') end\n");
    c.make(proj(), out());
    const auto before = snapshot(out());
    const player_test::Outcome r = play_for(3);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("the outside scene ran"), std::string::npos) << r.err;
    // The refusal says why in the door's words, not the system's "cross-device link".
    EXPECT_NE(r.err.find("the path leads out of its folder"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(out()), before);
  }
}

// A project whose scenes folder holds a folder tree nearly as deep as a path
// may be long: every walk of the project lists it, and the player still opens
// the project and draws its frames in seconds, never hanging at the start.
TEST_F(PlayerOneDoor, AVeryDeepFolderTreeIsWalkedInTime) {
  fresh("(name: \"Plain\", matter: Empty)");
  // Made one folder at a time from the last, as no path of that length can be named whole.
  int at = ::open((proj() / "scenes").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  const std::size_t depth = (4000 - (proj() / "scenes").native().size()) / 2;
  for (std::size_t k = 0; k < depth && at >= 0; ++k) {
    ASSERT_EQ(::mkdirat(at, "d", 0755), 0);
    const int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY);
    ::close(at);
    at = next;
  }
  ASSERT_GE(at, 0);
  ::close(at);
  const player_test::Outcome r = player_test::finish_within(
      player_test::start_exe(VEXMORA_PLAYER_EXE,
                             {"vexmora-player", "proj", "--frames", "3", "--shot", "out.png"}, root,
                             {"SDL_AUDIODRIVER=dummy"}),
      std::chrono::seconds(120));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("wrote out.png"), std::string::npos) << r.out << r.err;
}

// Opening a project makes its starter folders (shaders/examples/ui,
// .vexmora/library, vfx): in a project whose folders are links out, none is
// made outside.
TEST_F(PlayerOneDoor, StarterFoldersAreNeverMadeOutside) {
  fresh("(name: \"Plain\", matter: Empty)");
  fs::create_directories(out() / "dot");
  fs::create_directories(out() / "effects");
  fs::create_directory_symlink(out(), proj() / "shaders");
  fs::create_directory_symlink(out() / "dot", proj() / ".vexmora");
  fs::create_directory_symlink(out() / "effects", proj() / "vfx");
  const auto before = snapshot(out());
  const player_test::Outcome r = play_for(3);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(snapshot(out()), before) << r.err;
}

// At the first start of a shipped game the build's save folder is copied into
// the player's data folder: a save folder that is a link out of the build
// copies nothing in, so the game never reads what lies outside.
TEST_F(PlayerOneDoor, TheFirstStartCopiesNoSaveFolderFromOutside) {
  copy_player();
  const fs::path p = root / "game" / "proj";
  write(root / "game" / "vexmora-game.ron", "GameManifest(title: \"Door Copy\", project: \"proj\")\n");
  write(p / "project.ron", R"((entry_scene: Some("scenes/main.ron")))");
  write(p / "scenes" / "main.ron", "(name: \"Main\", nodes: [" + kCamera + ", " + scripted("door") + "])");
  write(p / "scripts" / "door.lua", "function start(node) print('runs', save.get('runs')) end\n");
  write(out() / "main.ron", "{\n    \"runs\": Num(5.0),\n}");
  write(out() / "replay.bin", "outside");
  fs::create_directory_symlink(out(), p / "save");
  fs::create_directories(p / "replays");
  fs::create_symlink(out() / "replay.bin", p / "replays" / "r.bin");
  const auto before = snapshot(out());
  const player_test::Outcome r = player_test::finish_within(
      player_test::start_exe(root / "game" / "vexmora-player",
                             {"vexmora-player", "--frames", "3", "--shot", "out.png"}, root,
                             {"SDL_AUDIODRIVER=dummy", "VEXMORA_DATA_DIR=" + (root / "data").string()}),
      std::chrono::seconds(180));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("[lua] runs\tnil\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(root / "data" / "replays" / "r.bin"));
  EXPECT_EQ(snapshot(out()), before);
}

// Kills players at random moments while their script writes a 4 MB file (or
// flushes a large save slot) every frame: each time the file is whole, old
// or new, never a part.
TEST_F(PlayerOneDoor, AWriteKilledHalfWayLeavesTheOldFileOrTheNew) {
  struct Kind {
    const char* name;
    std::string script;
    fs::path file;  // relative to the project
    std::function<bool(const std::string&)> whole;
  };
  const std::size_t kSize = 4u << 20;
  const auto one_letter = [kSize](const std::string& bytes) {
    return bytes.size() == kSize && bytes.find_first_not_of(bytes[0]) == std::string::npos;
  };
  const Kind kinds[] = {
      {"assets.writeText",
       "local n = 0\n"
       "local a, b = string.rep('A', 4194304), string.rep('B', 4194304)\n"
       "function update(node, dt)\n"
       "  n = n + 1\n"
       "  assets.writeText('data/big.txt', n % 2 == 0 and a or b)\n"
       "  if n == 1 then print('writing') end\n"
       "end\n",
       "data/big.txt", one_letter},
      {"save.flush",
       "local n = 0\n"
       "local a, b = string.rep('A', 60000), string.rep('B', 60000)\n"
       "function update(node, dt)\n"
       "  n = n + 1\n"
       "  for k = 1, 60 do save.set('k' .. k, n % 2 == 0 and a or b) end\n"
       "  save.flush()\n"
       "  if n == 1 then print('writing') end\n"
       "end\n",
       "save/main.ron",
       [](const std::string& bytes) {
         // Whole: every key of the slot is there and the text is closed.
         return bytes.size() > 60 * 60000 && bytes.back() == '}' && count_of(bytes, "\"k") == 60;
       }},
  };
  std::mt19937 random(20261229);
  constexpr int kKills = 50, kAtOnce = 5;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    int whole = 0;
    for (int batch = 0; batch < kKills / kAtOnce; ++batch) {
      std::vector<player_test::Running> players;
      for (int k = 0; k < kAtOnce; ++k) {
        const fs::path p = root / ("kill" + std::to_string(k));
        fs::remove_all(p);
        write(p / "project.ron", R"((entry_scene: Some("scenes/main.ron")))");
        write(p / "scenes" / "main.ron", "(name: \"Main\", nodes: [" + kCamera + ", " + scripted("writer") + "])");
        write(p / "scripts" / "writer.lua", kind.script);
        players.push_back(player_test::start_exe(VEXMORA_PLAYER_EXE,
                                                 {"vexmora-player", p.filename().string(), "--frames", "1000000", "--shot",
                                                  p.filename().string() + ".png"},
                                                 root, {"SDL_AUDIODRIVER=dummy"}));
      }
      for (int k = 0; k < kAtOnce; ++k) {
        const player_test::Running& running = players[static_cast<std::size_t>(k)];
        while (slurp(running.err_file).find("[lua] writing") == std::string::npos && ::kill(running.pid, 0) == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random)));
        ::kill(running.pid, SIGKILL);
      }
      for (int k = 0; k < kAtOnce; ++k) {
        const player_test::Outcome r = player_test::finish_exe(players[static_cast<std::size_t>(k)]);
        EXPECT_EQ(r.code, 128 + SIGKILL) << r.err;
        const fs::path file = root / ("kill" + std::to_string(k)) / kind.file;
        const std::string bytes = slurp(file);
        if (kind.whole(bytes)) ++whole;
        else ADD_FAILURE() << file << " is cut: " << bytes.size() << " bytes\n" << r.err;
      }
    }
    EXPECT_EQ(whole, kKills);
  }
}

TEST_F(PlayerOneDoor, TwoPlayersFlushingOneFolderBothSucceed) {
  fresh(scripted("flusher"));
  write(proj() / "scripts" / "flusher.lua",
        "local failed, n = 0, 0\n"
        "function update(node, dt)\n"
        "  for k = 1, 20 do\n"
        "    n = n + 1\n"
        "    save.set('n', n)\n"
        "    local ok, err = save.flush()\n"
        "    if not ok then failed = failed + 1 if failed == 1 then print('flush failed', err) end end\n"
        "  end\n"
        "  if n >= 1000 then print('flushes failed', failed) app.quit() end\n"
        "end\n");
  const auto start = [&](const std::string& shot) {
    return player_test::start_exe(VEXMORA_PLAYER_EXE, {"vexmora-player", "proj", "--frames", "100000", "--shot", shot},
                                  root, {"SDL_AUDIODRIVER=dummy"});
  };
  const player_test::Running a = start("a.png"), b = start("b.png");
  const player_test::Outcome ra = player_test::played_to_quit(player_test::finish_within(a, std::chrono::seconds(180)));
  const player_test::Outcome rb = player_test::played_to_quit(player_test::finish_within(b, std::chrono::seconds(180)));
  for (const player_test::Outcome* r : {&ra, &rb}) {
    EXPECT_EQ(r->code, 0) << r->err;
    EXPECT_NE(r->err.find("[lua] flushes failed\t0\n"), std::string::npos) << r->err;
  }
  for (const auto& e : fs::directory_iterator(proj() / "save"))
    EXPECT_FALSE(e.path().extension() == ".tmp") << e.path();
}

// Started inside the project, from a folder holding decoys of the same names
// (a scene, a script, the project file), the player opens the project's own
// files: every path is resolved beneath the project, never beside the start
// folder.
TEST_F(PlayerOneDoor, TheFolderItStartsInNeverChangesWhatItOpens) {
  fresh(scripted("who"));
  write(proj() / "scripts" / "who.lua", "function start(node) print('opened the project') end\n");
  const fs::path start = proj() / "scenes";
  write(start / "project.ron", R"((entry_scene: Some("scenes/main.ron")))");
  write(start / "scenes" / "main.ron", "(name: \"Decoy\", nodes: [" + kCamera + ", " + scripted("who") + "])");
  write(start / "scripts" / "who.lua", "function start(node) print('opened a decoy') end\n");
  for (const std::string& named : {std::string(".."), proj().string()}) {
    SCOPED_TRACE(named);
    const player_test::Outcome r = player_test::finish_within(
        player_test::start_exe(VEXMORA_PLAYER_EXE,
                               {"vexmora-player", named, "--frames", "3", "--shot", "out.png"}, start,
                               {"SDL_AUDIODRIVER=dummy"}),
        std::chrono::seconds(180));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("[lua] opened the project"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("decoy"), std::string::npos) << r.err;
  }
}

}  // namespace one_door_test
