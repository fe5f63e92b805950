// Bytes as one operation of the file door on a project laid out with links
// out of it (to a folder, a file, a missing file, /dev/zero), a link that
// stays inside, a loop, a FIFO and a hard link to a file outside, with the
// player's folder as a root inside it. The first byte picks the operation,
// the rest is the path below the project (NUL bytes, `..`, separators and
// all). No crash, no hang, and nothing outside changes: after every call the
// outside folder holds the same files with the same bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "vexmora_core/door.hpp"

namespace door_paths_fuzz {
namespace fs = std::filesystem;
namespace door = vexmora_core::door;

void door_fuzz_put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::map<std::string, std::string> door_fuzz_snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string bytes = it->is_symlink() ? "(link)" : "(folder)";
    if (!it->is_symlink() && it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      bytes = s.str();
    }
    out.emplace(it->path().lexically_relative(folder).generic_string(), std::move(bytes));
  }
  return out;
}

struct DoorFuzzTree {
  fs::path base = fs::temp_directory_path() / ("vexmora_door_fuzz_" + std::to_string(::getpid()));
  fs::path proj = base / "proj", out = base / "outside";
  std::map<std::string, std::string> outside;
  std::optional<door::RootScope> project_root, user_root;

  void make() {
    project_root.reset();
    user_root.reset();
    fs::remove_all(base);
    door_fuzz_put(out / "secret.txt", "outside");
    door_fuzz_put(out / "slot" / "a.meta", "a");
    door_fuzz_put(proj / "in.txt", "inside");
    door_fuzz_put(proj / "sub" / "deep.txt", "deep");
    door_fuzz_put(proj / "save" / "user" / "mine.txt", "mine");
    fs::create_directory_symlink(out, proj / "lnk");
    fs::create_directory_symlink(out, proj / "save" / "user" / "ulnk");
    fs::create_symlink(out / "secret.txt", proj / "filelnk.txt");
    fs::create_symlink("/dev/zero", proj / "zero");
    fs::create_symlink(out / "none.txt", proj / "dangling");
    fs::create_directory_symlink("sub", proj / "inner");
    fs::create_directory_symlink("..", proj / "sub" / "up");
    fs::create_symlink("loop_b", proj / "loop_a");
    fs::create_symlink("loop_a", proj / "loop_b");
    ::mkfifo((proj / "pipe").c_str(), 0600);
    ::link((out / "secret.txt").c_str(), (proj / "hard.txt").c_str());
    outside = door_fuzz_snapshot(out);
    project_root.emplace(proj);
    user_root.emplace(proj / "save" / "user");
  }
};

DoorFuzzTree& door_fuzz_tree() {
  static DoorFuzzTree* tree = [] {
    auto* t = new DoorFuzzTree;
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("vexmora_door_fuzz_" + std::to_string(::getpid()))); });
    return t;
  }();
  return *tree;
}

}  // namespace door_paths_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace door_paths_fuzz;
  if (size < 1 || size > 512) return 0;
  DoorFuzzTree& t = door_fuzz_tree();
  t.make();
  const char op = static_cast<char>(data[0]);
  const std::string rel(reinterpret_cast<const char*>(data + 1), size - 1);
  const fs::path path = t.proj / rel;
  // The door answers for paths under its roots; one whose `..` climbs out
  // as written is the caller's to refuse (the engine joins none such).
  if (!door::root_of(path)) return 0;
  switch (op % 8) {
    case 0: (void)door::read_file(path, 1 << 16); break;
    case 1: (void)door::write_file(path, "fuzzed", true); break;
    case 2: (void)door::remove_file(path); break;
    case 3: (void)door::remove_file(path.parent_path()); break;
    case 4: (void)door::list_folder(path, 64); break;
    case 5: (void)door::make_folders(path); break;
    case 6: (void)door::kind_of(path); break;
    default: (void)door::remove_empty_folder(path); break;
  }
  if (door_fuzz_snapshot(t.out) != t.outside) std::abort();
  return 0;
}
