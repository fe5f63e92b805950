// Every file of a project, a package or the player's folder is opened through
// the file door. This scan of the engine's sources fails when a source opens,
// removes, renames or lists files some other way and is not in the table of
// exceptions below, each with its reason; and when an exception no longer
// holds any such call.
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
};

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The raw calls on one line of code (a line that is a comment holds none).
std::vector<std::string_view> raw_calls_in(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos || line.substr(first).starts_with("//") || line.substr(first).starts_with("*"))
    return {};
  std::vector<std::string_view> out;
  for (std::string_view call : kRawCalls) {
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

TEST(DoorSources, NoSourceOutsideTheDoorOpensAFileAnotherWay) {
  const fs::path repo = fs::path(VEXMORA_TEST_DATA_DIR).parent_path().parent_path().parent_path();
  ASSERT_TRUE(fs::exists(repo / "vexmora-core" / "src" / "door.cpp")) << repo;
  std::set<std::string> seen;
  std::string unexpected;
  for (const auto& top : fs::directory_iterator(repo)) {
    const std::string name = top.path().filename().string();
    std::vector<fs::path> modules;
    if (name.starts_with("vexmora-")) modules.push_back(top.path());
    if (name == "platform")
      for (const auto& lib : fs::directory_iterator(top.path())) modules.push_back(lib.path());
    for (const fs::path& module : modules)
      for (const char* part : {"src", "include"}) {
        if (!fs::is_directory(module / part)) continue;
        for (const auto& e : fs::recursive_directory_iterator(module / part)) {
          const std::string ext = e.path().extension().string();
          if (!e.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
          const std::string rel = e.path().lexically_relative(repo).generic_string();
          std::ifstream in(e.path());
          std::string line;
          for (int number = 1; std::getline(in, line); ++number) {
            const auto calls = raw_calls_in(line);
            if (calls.empty()) continue;
            if (kExceptions.contains(rel)) {
              seen.insert(rel);
              continue;
            }
            unexpected += rel + ":" + std::to_string(number) + ": " + std::string(calls.front()) + "\n";
          }
        }
      }
  }
  EXPECT_EQ(unexpected, "") << "open these through vexmora_core/door.hpp, or add them to the exceptions with why";
  for (const auto& [rel, why] : kExceptions) EXPECT_TRUE(seen.contains(rel)) << rel << " no longer needs its exception";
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
}

}  // namespace door_sources_test
