// Every file of a project, a package or the player's folder is opened through
// the file door, and nothing looks at a file by its name before an open. This
// scan of the engine's sources and tools fails when a source opens, removes,
// renames or lists files some other way, or asks of a name whether or what a
// file is, and is not in the tables of exceptions below, each with its
// reason; and when an exception no longer holds any such call.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace door_sources_test {
namespace fs = std::filesystem;

// The calls that reach a file by its path.
constexpr std::string_view kRawCalls[] = {
    "std::ifstream", "std::ofstream", "std::fstream", "fopen(", "::open(", "fs::remove(", "fs::remove_all(",
    "std::filesystem::remove(", "std::filesystem::remove_all(", "directory_iterator", "fs::rename(",
    "std::filesystem::rename(", "std::rename(", "::rename(", "copy_file(", "::unlink(", "::stat(",
    "create_directories(", "create_directory(", "::mkdir(",
};

// Sources that may call them, and why.
const std::map<std::string, std::string> kExceptions = {
    {"vexmora-core/src/door.cpp", "the door itself"},
    {"vexmora-editor/src/app/startup.cpp", "reads /proc/self/cmdline, no project file"},
    {"platform/bench/include/vx_bench/scratch.hpp",
     "removes a benchmark's own scratch folder, made by mkdtemp, when it ends; no project file"},
};

// The calls that ask of a name whether or what a file is, or where it leads:
// a check that the open after it cannot rely on, and that follows links the
// door would refuse. The door's own queries (`kind_of`, `file_stamp`,
// `file_size`) resolve beneath the root it holds instead.
constexpr std::string_view kNameChecks[] = {
    "fs::exists(",
    "std::filesystem::exists(",
    "is_regular_file(",
    "fs::status(",
    "std::filesystem::status(",
    "symlink_status(",
    "is_directory(",
    "is_symlink(",
    "canonical(",
    "weakly_canonical(",
    "last_write_time(",
    "fs::file_size(",
    "std::filesystem::file_size(",
};

// Sources that may ask them, and why.
const std::map<std::string, std::string> kNameCheckExceptions = {
    {"vexmora-editor/src/project/texture_settings.cpp",
     "a settings key is matched as the disk spells the project's folder; nothing is opened by it"},
    {"vexmora-script/src/save/data_files.cpp",
     "once the door has refused a path, the links on its way are looked at only to name the one that leads "
     "out; nothing is opened by it"},
};

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The calls of `calls` on one line of code (a line that is a comment holds none).
template <std::size_t N>
std::vector<std::string_view> calls_in(std::string_view line, const std::string_view (&calls)[N]) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos || line.substr(first).starts_with("//") || line.substr(first).starts_with("*"))
    return {};
  std::vector<std::string_view> out;
  for (std::string_view call : calls) {
    for (std::size_t at = line.find(call); at != std::string_view::npos; at = line.find(call, at + 1)) {
      // "::open(" is the system call, not a member or a namespace's own open.
      const char before = at > 0 ? line[at - 1] : ' ';
      if (call.starts_with("::") && (word_char(before) || before == '.' || before == '>')) continue;
      if (!call.starts_with("::") && word_char(before)) continue;
      out.push_back(call);
      break;
    }
  }
  return out;
}

std::vector<std::string_view> raw_calls_in(std::string_view line) { return calls_in(line, kRawCalls); }
std::vector<std::string_view> name_checks_in(std::string_view line) { return calls_in(line, kNameChecks); }

// Every source file of the modules (their `src`, `include` and `tools`) and of
// the platform layers, by its path in the repository.
std::vector<std::pair<std::string, fs::path>> engine_sources(const fs::path& repo) {
  std::vector<std::pair<std::string, fs::path>> out;
  for (const auto& top : fs::directory_iterator(repo)) {
    const std::string name = top.path().filename().string();
    std::vector<fs::path> folders;
    if (name.starts_with("vexmora-"))
      for (const char* part : {"src", "include", "tools"}) folders.push_back(top.path() / part);
    // The platform layers lie below the door: their tools read as they must.
    if (name == "platform")
      for (const auto& lib : fs::directory_iterator(top.path()))
        for (const char* part : {"src", "include"}) folders.push_back(lib.path() / part);
    for (const fs::path& folder : folders) {
      if (!fs::is_directory(folder)) continue;
      for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string ext = e.path().extension().string();
        if (!e.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
        out.emplace_back(e.path().lexically_relative(repo).generic_string(), e.path());
      }
    }
  }
  return out;
}

// The lines of the sources on which `find` finds a call, but for the files
// excepted; and each exception that no longer holds one.
template <class Find>
std::string scan(const fs::path& repo, Find find, const std::map<std::string, std::string>& exceptions) {
  std::set<std::string> seen;
  std::string unexpected;
  for (const auto& [rel, path] : engine_sources(repo)) {
    std::ifstream in(path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      const auto calls = find(line);
      if (calls.empty()) continue;
      if (exceptions.contains(rel)) {
        seen.insert(rel);
        continue;
      }
      unexpected += rel + ":" + std::to_string(number) + ": " + std::string(calls.front()) + "\n";
    }
  }
  for (const auto& [rel, why] : exceptions)
    if (!seen.contains(rel)) unexpected += rel + " no longer needs its exception\n";
  return unexpected;
}

fs::path repository() { return fs::path(VEXMORA_TEST_DATA_DIR).parent_path().parent_path().parent_path(); }

TEST(DoorSources, NoSourceOutsideTheDoorOpensAFileAnotherWay) {
  const fs::path repo = repository();
  ASSERT_TRUE(fs::exists(repo / "vexmora-core" / "src" / "door.cpp")) << repo;
  EXPECT_EQ(scan(repo, raw_calls_in, kExceptions), "")
      << "open these through vexmora_core/door.hpp, or add them to the exceptions with why";
}

TEST(DoorSources, NoSourceAsksANameWhatItIsBeforeAnOpen) {
  const fs::path repo = repository();
  ASSERT_TRUE(fs::exists(repo / "vexmora-core" / "src" / "door.cpp")) << repo;
  EXPECT_EQ(scan(repo, name_checks_in, kNameCheckExceptions), "")
      << "open through vexmora_core/door.hpp and handle its refusal, or ask the door (kind_of, file_stamp), "
         "or add them to the exceptions with why";
}

TEST(DoorSources, TheScanFindsWhatItLooksFor) {
  EXPECT_EQ(raw_calls_in("  std::ifstream in(path);").size(), 1u);
  EXPECT_EQ(raw_calls_in("  const int fd = ::open(p.c_str(), O_RDONLY);").size(), 1u);
  EXPECT_EQ(raw_calls_in("  bool Arena::open() {").size(), 0u);
  EXPECT_EQ(raw_calls_in("  w.open('(', kind);").size(), 0u);
  EXPECT_EQ(raw_calls_in("  // std::ifstream in a comment").size(), 0u);
  EXPECT_EQ(raw_calls_in("  fs::directory_iterator it(folder, ec);").size(), 1u);
  EXPECT_EQ(raw_calls_in("  std::FILE* f = std::fopen(p.c_str(), \"wb\");").size(), 1u);
  EXPECT_EQ(raw_calls_in("  fs::create_directories(folder, ec);").size(), 1u);
  EXPECT_EQ(name_checks_in("  if (fs::exists(fs::status(p, ec))) {").size(), 2u);
  EXPECT_EQ(name_checks_in("  const fs::path f = fs::weakly_canonical(file, ec);").size(), 1u);
  EXPECT_EQ(name_checks_in("  return std::filesystem::exists(p, ec);").size(), 1u);
  EXPECT_EQ(name_checks_in("  if (door::kind_of(p) == door::Kind::File) {").size(), 0u);
  EXPECT_EQ(name_checks_in("  auto size = door::file_size(path, &why);").size(), 0u);
}

}  // namespace door_sources_test
