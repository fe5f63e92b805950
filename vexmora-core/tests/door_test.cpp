#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "vexmora_core/door.hpp"
#include "vexmora_core/text.hpp"

namespace door_test {
namespace fs = std::filesystem;
namespace door = vexmora_core::door;
using Kind = door::Failure::Kind;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every entry under `folder` (links not followed) with a file's bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    out.emplace(it->path().lexically_relative(folder).generic_string(),
                it->is_symlink() ? "(link)" : it->is_regular_file() ? slurp(it->path()) : "(folder)");
  return out;
}

// A project beside a folder it must not reach, in a fresh temporary folder,
// with every kind of link a stranger's project can hold.
struct Tree {
  fs::path base, proj, out;
  std::optional<door::RootScope> scope;
  Tree() {
    base = fs::temp_directory_path() / ("vexmora_door_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    proj = base / "proj";
    out = base / "outside";
    put(out / "secret.txt", "outside");
    put(proj / "in.txt", "inside");
    put(proj / "sub" / "deep.txt", "deep");
    fs::create_directory_symlink(out, proj / "lnk");
    fs::create_symlink(out / "secret.txt", proj / "filelnk.txt");
    fs::create_symlink("../outside/secret.txt", proj / "rel_out.txt");
    fs::create_symlink("/dev/zero", proj / "zero.txt");
    fs::create_symlink(out / "absent.txt", proj / "dangling.txt");
    fs::create_directory_symlink("sub", proj / "inner");
    fs::create_symlink("sub/deep.txt", proj / "deep_lnk.txt");
    fs::create_symlink(proj / "sub" / "deep.txt", proj / "abs_in.txt");  // absolute, yet inside
    fs::create_symlink("loop_b", proj / "loop_a");
    fs::create_symlink("loop_a", proj / "loop_b");
    ::mkfifo((proj / "pipe.txt").c_str(), 0644);
    scope.emplace(proj);
  }
  ~Tree() {
    scope.reset();
    fs::remove_all(base);
  }
};

TEST(Door, ReadsInsideAndRefusesWhatLeadsOutOrIsNoFile) {
  Tree t;
  struct Case {
    std::string rel;
    std::optional<std::string> bytes;  // nothing: refused
    Kind why = Kind::System;
  };
  const Case cases[] = {
      {"in.txt", "inside"},
      {"inner/deep.txt", "deep"},
      {"deep_lnk.txt", "deep"},
      {"abs_in.txt", "deep"},
      {"sub/../in.txt", "inside"},
      {"sub\\..\\in.txt", "inside"},
      // A name that folds out of the project with backslashes is no path under no root.
      {"sub/..\\..\\outside\\secret.txt", std::nullopt, Kind::Outside},
      {"../outside/secret.txt", std::nullopt, Kind::Outside},
      {"lnk/secret.txt", std::nullopt, Kind::Outside},
      {"filelnk.txt", std::nullopt, Kind::Outside},
      {"rel_out.txt", std::nullopt, Kind::Outside},
      {"dangling.txt", std::nullopt, Kind::Outside},
      {"zero.txt", std::nullopt, Kind::Outside},
      {"loop_a", std::nullopt, Kind::System},
      {"pipe.txt", std::nullopt, Kind::NotFile},
      {"sub", std::nullopt, Kind::Folder},
      {"none.txt", std::nullopt, Kind::Missing},
      {"in.txt/x", std::nullopt, Kind::NotFolder},
      {std::string("in.txt\0.png", 11), std::nullopt, Kind::Outside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    door::Failure why;
    auto got = door::read_file(t.proj / c.rel, 1 << 20, &why);
    if (c.bytes) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, *c.bytes);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(why.kind, c.why) << got.error().message;
    }
  }
  door::Failure why;
  EXPECT_EQ(door::failure_text({Kind::NotFile, 0}), "not a regular file");
  EXPECT_EQ(door::failure_text({Kind::TooLarge, 0}, 64 << 10), "the file is larger than 64 KiB");
  EXPECT_EQ(door::kind_of(t.proj / "lnk"), door::Kind::Outside);
  EXPECT_EQ(door::kind_of(t.proj / "inner"), door::Kind::Folder);
}

TEST(Door, ReadsNoMoreThanTheCap) {
  Tree t;
  put(t.proj / "big.bin", std::string(1000, 'b'));
  door::Failure why;
  EXPECT_EQ(door::read_file(t.proj / "big.bin", 1000).value_or("").size(), 1000u);
  auto got = door::read_file(t.proj / "big.bin", 999, &why);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(why.kind, Kind::TooLarge);
  EXPECT_EQ(got.error().message, "the file is larger than 999 bytes");
  // A file that reports no size (here one in /proc) is held to the cap as it is read.
  EXPECT_FALSE(door::own::read_file("/proc/self/maps", 16, &why).has_value());
  EXPECT_EQ(why.kind, Kind::TooLarge);
}

TEST(Door, WritesReplaceTheFileWholeAndNeverThroughALink) {
  Tree t;
  const auto before = snapshot(t.out);
  // A hard link inside to a file outside: its other name keeps its bytes.
  ASSERT_EQ(::link((t.out / "secret.txt").c_str(), (t.proj / "hard.txt").c_str()), 0);
  ASSERT_TRUE(door::write_file(t.proj / "hard.txt", "new").has_value());
  EXPECT_EQ(slurp(t.proj / "hard.txt"), "new");
  for (const char* rel : {"lnk/secret.txt", "lnk/new.txt", "filelnk.txt", "dangling.txt", "rel_out.txt"}) {
    door::Failure why;
    EXPECT_FALSE(door::write_file(t.proj / rel, "x", true, &why).has_value()) << rel;
    EXPECT_EQ(why.kind, Kind::Outside) << rel;
  }
  // A link that stays inside names where the file goes.
  ASSERT_TRUE(door::write_file(t.proj / "deep_lnk.txt", "deeper").has_value());
  EXPECT_EQ(slurp(t.proj / "sub" / "deep.txt"), "deeper");
  EXPECT_TRUE(fs::is_symlink(t.proj / "deep_lnk.txt"));
  ASSERT_TRUE(door::write_file(t.proj / "a" / "b" / "c.txt", "made").has_value());
  EXPECT_EQ(slurp(t.proj / "a" / "b" / "c.txt"), "made");
  door::Failure why;
  EXPECT_FALSE(door::write_file(t.proj / "sub", "x", true, &why).has_value());
  EXPECT_EQ(why.kind, Kind::Folder);
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(t.proj)) EXPECT_FALSE(e.path().extension() == ".tmp") << e.path();
  EXPECT_EQ(snapshot(t.out), before);
}

TEST(Door, RemovesOnlyWhatItResolved) {
  Tree t;
  const auto before = snapshot(t.out);
  door::Failure why;
  EXPECT_FALSE(door::remove_file(t.proj / "lnk" / "secret.txt", &why).has_value());
  EXPECT_EQ(why.kind, Kind::Outside);
  // The link itself goes, never what it names.
  ASSERT_TRUE(door::remove_file(t.proj / "filelnk.txt").has_value());
  EXPECT_EQ(snapshot(t.out), before);
  EXPECT_FALSE(door::remove_file(t.proj / "sub", &why).has_value());
  EXPECT_EQ(why.kind, Kind::Folder);
}

TEST(Door, ListsWhatLinksResolveTo) {
  Tree t;
  auto listing = door::list_folder(t.proj);
  ASSERT_TRUE(listing.has_value());
  std::map<std::string, door::Kind> kinds;
  for (const auto& e : *listing) kinds[e.name] = e.kind;
  EXPECT_EQ(kinds["in.txt"], door::Kind::File);
  EXPECT_EQ(kinds["inner"], door::Kind::Folder);
  EXPECT_EQ(kinds["lnk"], door::Kind::Outside);
  EXPECT_EQ(kinds["filelnk.txt"], door::Kind::Outside);
  EXPECT_EQ(kinds["pipe.txt"], door::Kind::Other);
  EXPECT_FALSE(door::list_folder(t.proj / "lnk").has_value());
}

TEST(Door, AnInnerRootIsResolvedBeneathTheOuter) {
  Tree t;
  // The player's folder is a link out of the project: nothing is read,
  // written or made through it.
  fs::create_directories(t.proj / "save");
  fs::create_directory_symlink(t.out, t.proj / "save" / "user");
  door::RootScope user(t.proj / "save" / "user");
  const auto before = snapshot(t.out);
  door::Failure why;
  EXPECT_FALSE(door::read_file(t.proj / "save" / "user" / "secret.txt", 100, &why).has_value());
  EXPECT_EQ(why.kind, Kind::Outside);
  EXPECT_FALSE(door::write_file(t.proj / "save" / "user" / "w.txt", "w", true, &why).has_value());
  EXPECT_FALSE(door::make_folders(t.proj / "save" / "user" / "made", &why).has_value());
  EXPECT_EQ(snapshot(t.out), before);
  // A real inner root is made when first written.
  fs::remove(t.proj / "save" / "user");
  ASSERT_TRUE(door::write_file(t.proj / "save" / "user" / "w.txt", "w").has_value());
  EXPECT_EQ(slurp(t.proj / "save" / "user" / "w.txt"), "w");
}

TEST(Door, ALinkSwappedWhileReadingNeverLeadsOut) {
  Tree t;
  put(t.proj / "real" / "secret.txt", "inside");
  put(t.out / "w.txt", "outside");
  fs::create_directory_symlink("real", t.proj / "swap");
  const auto before = snapshot(t.out);
  std::atomic<bool> stop{false};
  // A helper swaps, as fast as it can, the folder's link between one that
  // stays inside and one that leads out.
  std::thread swapper([&] {
    const fs::path swap = t.proj / "swap", tmp = t.proj / "swap_tmp";
    for (bool out = false; !stop.load(); out = !out) {
      std::error_code ec;
      fs::create_directory_symlink(out ? t.out : fs::path("real"), tmp, ec);
      ::rename(tmp.c_str(), swap.c_str());
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int inside = 0;
  std::map<std::string, int> refused;
  while (std::chrono::steady_clock::now() < until) {
    auto got = door::read_file(t.proj / "swap" / "secret.txt", 100);
    if (got) {
      EXPECT_EQ(*got, "inside");
      ++inside;
    } else {
      ++refused[got.error().message];
    }
    (void)door::write_file(t.proj / "swap" / "w.txt", "from the game");
  }
  stop = true;
  swapper.join();
  std::string why;
  for (const auto& [message, n] : refused) why += message + ": " + std::to_string(n) + "\n";
  EXPECT_GT(inside, 0) << why;
  EXPECT_EQ(snapshot(t.out), before);
}

// The walk's listing of one folder: name and kind, sorted.
std::map<std::string, door::Kind> kinds_in(door::TreeWalk& walk, const fs::path& folder) {
  std::map<std::string, door::Kind> out;
  if (auto listed = walk.enter(folder))
    for (const auto& e : *listed) out[e.name] = e.kind;
  return out;
}

TEST(DoorTreeWalk, ListsEachRealFolderOnceAndNothingOutside) {
  Tree t;
  {
    door::TreeWalk walk(t.proj);
    const auto top = kinds_in(walk, t.proj);
    // Links out (to a folder, a file, a device, a missing file) are left out.
    for (const char* gone : {"lnk", "filelnk.txt", "rel_out.txt", "zero.txt", "dangling.txt"})
      EXPECT_FALSE(top.contains(gone)) << gone;
    EXPECT_EQ(top.at("in.txt"), door::Kind::File);
    EXPECT_EQ(top.at("sub"), door::Kind::Folder);
    EXPECT_EQ(top.at("inner"), door::Kind::Folder);
    EXPECT_EQ(top.at("abs_in.txt"), door::Kind::File);
    EXPECT_EQ(top.at("pipe.txt"), door::Kind::Other);
    EXPECT_EQ(top.at("loop_a"), door::Kind::Missing);
    EXPECT_EQ(kinds_in(walk, t.proj / "sub").size(), 1u);
    // The same real folder again, a folder outside, one out through a link.
    EXPECT_FALSE(walk.enter(t.proj / "inner").has_value());
    EXPECT_FALSE(walk.enter(t.out).has_value());
    EXPECT_FALSE(walk.enter(t.proj / "lnk").has_value());
    EXPECT_FALSE(walk.enter(t.proj / "in.txt").has_value());
    EXPECT_FALSE(walk.stopped());
  }
  // A folder under no root is no project's: the walk lists nothing of it.
  t.scope.reset();
  {
    door::TreeWalk walk(t.proj);
    EXPECT_TRUE(kinds_in(walk, t.proj).empty());
  }
  t.scope.emplace(t.proj);
  // A walk bounded by a folder inside the project: a link up to the rest of
  // the project leads out of it.
  fs::create_directory_symlink("..", t.proj / "sub" / "up");
  door::TreeWalk below(t.proj / "sub");
  EXPECT_EQ(kinds_in(below, t.proj / "sub").size(), 1u);
  // The limit counts folders and entries.
  door::TreeWalk small(t.proj, 3);
  EXPECT_EQ(kinds_in(small, t.proj).size(), 2u);
  EXPECT_TRUE(small.stopped());
  EXPECT_FALSE(small.enter(t.proj / "sub").has_value());
}

TEST(DoorTreeWalk, AFolderSwappedWhileListedNeverListsOutside) {
  Tree t;
  put(t.proj / "real" / "inside.ron", "inside");
  for (int k = 0; k < 50; ++k) put(t.out / ("outside" + std::to_string(k) + ".ron"), "outside");
  fs::create_directory_symlink("real", t.proj / "swap");
  fs::create_directories(t.proj / "holder");
  std::atomic<bool> stop{false};
  // The folder walked flips between a link to a real folder inside, one out
  // of the project, and a link to a folder beside it.
  std::thread swapper([&] {
    const fs::path swap = t.proj / "swap", tmp = t.proj / "swap_tmp";
    for (int n = 0; !stop.load(); ++n) {
      std::error_code ec;
      fs::create_directory_symlink(n % 2 ? t.out : fs::path("real"), tmp, ec);
      ::rename(tmp.c_str(), swap.c_str());
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int inside = 0, outside = 0;
  while (std::chrono::steady_clock::now() < until) {
    door::TreeWalk walk(t.proj);
    for (const auto& [name, kind] : kinds_in(walk, t.proj / "swap")) {
      if (name == "inside.ron") ++inside;
      if (name.starts_with("outside")) ++outside;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_GT(inside, 0);
  EXPECT_EQ(outside, 0);
}

TEST(Door, ProbesCopiesAndDatesThroughTheSameRule) {
  Tree t;
  const auto before = snapshot(t.out);
  door::Failure why;
  EXPECT_TRUE(door::probe_writable(t.proj / "in.txt").has_value());
  struct Refused {
    const char* rel;
    Kind why;
  };
  for (const Refused& c : {Refused{"filelnk.txt", Kind::Outside}, Refused{"lnk/secret.txt", Kind::Outside},
                           Refused{"pipe.txt", Kind::System}, Refused{"none.txt", Kind::Missing},
                           Refused{"sub", Kind::Folder}}) {
    EXPECT_FALSE(door::probe_writable(t.proj / c.rel, &why).has_value()) << c.rel;
    EXPECT_EQ(why.kind, c.why) << c.rel;
  }
  // A FIFO with a reader is opened without waiting, and still refused.
  const int reader = ::open((t.proj / "pipe.txt").c_str(), O_RDONLY | O_NONBLOCK);
  EXPECT_FALSE(door::probe_writable(t.proj / "pipe.txt", &why).has_value());
  EXPECT_EQ(why.kind, Kind::NotFile);
  ::close(reader);
  EXPECT_EQ(slurp(t.proj / "in.txt"), "inside");

  ASSERT_TRUE(door::copy_regular_file(t.proj / "deep_lnk.txt", t.proj / "copies" / "deep.txt").has_value());
  EXPECT_EQ(slurp(t.proj / "copies" / "deep.txt"), "deep");
  EXPECT_FALSE(door::copy_regular_file(t.proj / "filelnk.txt", t.proj / "copies" / "s.txt", &why).has_value());
  EXPECT_EQ(why.kind, Kind::Outside);
  EXPECT_FALSE(door::copy_regular_file(t.proj / "in.txt", t.proj / "lnk" / "in.txt", &why).has_value());
  EXPECT_EQ(why.kind, Kind::Outside);
  EXPECT_FALSE(door::copy_regular_file(t.proj / "zero.txt", t.proj / "copies" / "z.txt").has_value());

  EXPECT_EQ(door::modified_time(t.proj / "deep_lnk.txt"), fs::last_write_time(t.proj / "sub" / "deep.txt"));
  EXPECT_FALSE(door::modified_time(t.proj / "filelnk.txt").has_value());
  EXPECT_EQ(snapshot(t.out), before);
}

}  // namespace door_test

namespace door_test {

// A path under no registered root names no project file: an absolute
// reference a caller joined onto the project without refusing it first, a
// file beside the project, a system file. Every call of the door refuses it
// in the door's words; the calls for the player's own files open it as
// named, and a name of theirs that leads into the project by a link is held
// beneath the project there.
TEST(DoorRoots, APathUnderNoRootNamesNoProjectFile) {
  Tree t;
  // An absolute reference stays absolute when joined onto the project.
  const fs::path joined = t.proj / (t.out / "secret.txt");
  ASSERT_EQ(joined, t.out / "secret.txt");
  const auto before = snapshot(t.out);
  for (const fs::path& p : {joined, t.out / "new.txt", fs::path("/etc/hostname")}) {
    SCOPED_TRACE(p.native());
    door::Failure why;
    const auto got = door::read_file(p, 100, &why);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(why.kind, Kind::Outside);
    EXPECT_EQ(got.error().message, "the path leads out of its folder");
    const auto refused = [&](bool failed) {
      EXPECT_TRUE(failed);
      EXPECT_EQ(why.kind, Kind::Outside);
      why = {};
    };
    refused(!door::open_read(p, &why));
    refused(!door::write_file(p, "w", true, &why));
    refused(!door::make_folders(p / "made", &why));
    refused(!door::remove_file(p, &why));
    refused(!door::list_folder(p.parent_path(), 10, &why));
    refused(!door::file_size(p, &why));
    refused(!door::probe_writable(p, &why));
    refused(!door::copy_regular_file(t.proj / "in.txt", p, &why));
    refused(!door::copy_regular_file(p, t.proj / "copied.txt", &why));
    EXPECT_EQ(door::kind_of(p), door::Kind::Outside);
    EXPECT_FALSE(door::modified_time(p).has_value());
    EXPECT_FALSE(vexmora_core::text::read_text_file(p).has_value());
    door::TreeWalk walk(p.parent_path());
    EXPECT_TRUE(kinds_in(walk, p.parent_path()).empty());
  }
  EXPECT_EQ(snapshot(t.out), before);
  EXPECT_FALSE(fs::exists(t.proj / "copied.txt"));

  door::Failure why;
  EXPECT_EQ(door::own::read_file(t.out / "secret.txt", 100).value_or(""), "outside");
  EXPECT_EQ(vexmora_core::text::read_own_text_file(t.out / "secret.txt").value_or(""), "outside");
  EXPECT_TRUE(door::own::open_read(t.out / "secret.txt").has_value());
  ASSERT_TRUE(door::own::write_file(t.out / "shots" / "own.txt", "mine").has_value());
  EXPECT_EQ(slurp(t.out / "shots" / "own.txt"), "mine");
  ASSERT_TRUE(door::own::make_folders(t.out / "made" / "deeper").has_value());
  EXPECT_EQ(door::own::kind_of(t.out / "made" / "deeper"), door::Kind::Folder);
  EXPECT_FALSE(door::own::read_file("/dev/zero", 100, &why).has_value());
  EXPECT_EQ(why.kind, Kind::NotFile);
  fs::create_directory_symlink(t.proj, t.out / "to_proj");
  EXPECT_EQ(door::own::read_file(t.out / "to_proj" / "in.txt", 100).value_or(""), "inside");
  EXPECT_FALSE(door::own::read_file(t.out / "to_proj" / "lnk" / "secret.txt", 100, &why).has_value());
  EXPECT_EQ(why.kind, Kind::Outside);
  EXPECT_FALSE(door::own::write_file(t.out / "to_proj" / "filelnk.txt", "w", true, &why).has_value());
  EXPECT_EQ(why.kind, Kind::Outside);
  EXPECT_EQ(slurp(t.out / "secret.txt"), "outside");
}

// A root is the folder the door holds, however a path spells its way there:
// by the folder's real path, through a link to it, through /proc/self/root,
// or after the folder's name was given to a link out. A project file is
// named under a spelling the root was registered by (or its real path): a
// name that reaches the folder another way is under no root, and only the
// calls for the player's own files follow it, beneath the held folder.
TEST(DoorRoots, ARootIsKnownByItsFolderNotItsSpelling) {
  Tree t;
  fs::create_directory_symlink(t.proj, t.base / "alias");
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/root" + t.proj.native();
  struct Case {
    fs::path path;
    bool read;
  };
  const Case cases[] = {
      {t.base / "alias" / "in.txt", true},
      {t.base / "alias" / "lnk" / "secret.txt", false},
      {t.base / "alias" / "rel_out.txt", false},
      {t.base / "alias" / "sub" / ".." / "in.txt", true},
      {self + "/in.txt", true},
      {self + "/filelnk.txt", false},
  };
  for (const Case& c : cases) {
    door::Failure why;
    EXPECT_FALSE(door::read_file(c.path, 100, &why).has_value()) << c.path;
    EXPECT_EQ(why.kind, Kind::Outside) << c.path;
    const auto got = door::own::read_file(c.path, 100, &why);
    EXPECT_EQ(got.has_value(), c.read) << c.path;
    if (!c.read) {
      EXPECT_EQ(why.kind, Kind::Outside) << c.path;
    }
  }
  // Nothing is written out through another spelling either.
  const auto before = snapshot(t.out);
  EXPECT_FALSE(door::write_file(t.base / "alias" / "lnk" / "w.txt", "w").has_value());
  EXPECT_FALSE(door::own::write_file(t.base / "alias" / "lnk" / "w.txt", "w").has_value());
  EXPECT_EQ(snapshot(t.out), before);

  // Registered under a second spelling, it is the same root: a path under
  // either is resolved beneath the one held folder.
  {
    door::RootScope again(t.base / "alias");
    EXPECT_EQ(door::read_file(t.base / "alias" / "in.txt", 100).value_or(""), "inside");
  }
  // The project's name given to a link out after it was registered: the
  // door still holds the folder it opened.
  fs::rename(t.proj, t.base / "moved");
  fs::create_directory_symlink(t.out, t.proj);
  EXPECT_EQ(door::read_file(t.proj / "in.txt", 100).value_or(""), "inside");
  EXPECT_FALSE(door::read_file(t.proj / "secret.txt", 100).has_value());
  fs::remove(t.proj);
  fs::rename(t.base / "moved", t.proj);

  // Registered again after its folder was replaced, the spelling names the
  // new folder.
  fs::rename(t.proj, t.base / "old");
  put(t.proj / "in.txt", "new");
  {
    door::RootScope again(t.proj);
    EXPECT_EQ(door::read_file(t.proj / "in.txt", 100).value_or(""), "new");
  }
  fs::remove_all(t.proj);
  fs::rename(t.base / "old", t.proj);

  // Registered again while missing, after the folder it held was removed:
  // the spelling names the folder made there next.
  {
    door::RootScope first(t.base / "again");
    put(t.base / "again" / "a.txt", "first");
    EXPECT_EQ(door::read_file(t.base / "again" / "a.txt", 100).value_or(""), "first");
    fs::remove_all(t.base / "again");
    door::RootScope second(t.base / "again");
    put(t.base / "again" / "a.txt", "second");
    EXPECT_EQ(door::read_file(t.base / "again" / "a.txt", 100).value_or(""), "second");
  }
}

TEST(DoorRoots, EveryReadHasACap) {
  Tree t;
  {
    std::ofstream big(t.proj / "huge.bin", std::ios::binary);
    big.seekp(static_cast<std::streamoff>(door::kReadCap));
    big.put('x');  // sparse: one byte past the cap
  }
  door::Failure why;
  EXPECT_FALSE(door::read_file(t.proj / "huge.bin").has_value());
  EXPECT_FALSE(door::open_read(t.proj / "huge.bin", &why).has_value());
  EXPECT_EQ(why.kind, Kind::TooLarge);
  EXPECT_EQ(door::failure_text(why, door::kReadCap), "the file is larger than 512 MiB");
  EXPECT_TRUE(door::open_read(t.proj / "in.txt", &why).has_value());
}

// A temporary file of the door's naming whose writer was killed is removed
// when the door next writes in its folder, or registers the folder as a
// root; one of a writer still running, or of another naming, stays.
TEST(DoorRoots, LeftoverTemporaryFilesOfKilledWritersAreRemoved) {
  Tree t;
  const pid_t gone = [] {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
  }();
  const std::string dead = "." + std::string("slot.ron.") + std::to_string(gone) + "-3-0123456789abcdef.tmp";
  const std::string alive = ".slot.ron." + std::to_string(::getppid()) + "-0-0123456789abcdef.tmp";
  const std::string other = ".slot.ron.12-0-notours.tmp";
  for (const fs::path& folder : {t.proj / "save", t.base / "data", t.base / "data" / "save"})
    for (const std::string& name : {dead, alive, other}) put(folder / name, "partial");
  ASSERT_TRUE(door::write_file(t.proj / "save" / "slot.ron", "whole").has_value());
  EXPECT_FALSE(fs::exists(t.proj / "save" / dead));
  EXPECT_TRUE(fs::exists(t.proj / "save" / alive));
  EXPECT_TRUE(fs::exists(t.proj / "save" / other));
  EXPECT_EQ(slurp(t.proj / "save" / "slot.ron"), "whole");
  {
    door::RootScope data(t.base / "data");
    EXPECT_FALSE(fs::exists(t.base / "data" / dead));
    EXPECT_FALSE(fs::exists(t.base / "data" / "save" / dead));
    EXPECT_TRUE(fs::exists(t.base / "data" / "save" / alive));
    EXPECT_TRUE(fs::exists(t.base / "data" / alive));
    EXPECT_TRUE(fs::exists(t.base / "data" / other));
  }
}

}  // namespace door_test
