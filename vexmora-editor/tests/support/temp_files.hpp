#pragma once
// Scratch folders below the test run's temporary folder, and whole-file reads
// and writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "vexmora_core_testing/test_roots.hpp"

namespace vexmora_editor::test_support {

/// `name` below the temporary folder, removed with everything in it. It
/// stands for a project: held as a root of the file door until the running
/// case ends.
inline std::filesystem::path fresh_dir(std::string_view name) {
  auto dir = std::filesystem::path(testing::TempDir()) / name;
  std::filesystem::remove_all(dir);
  return vexmora_core::testing_support::hold_root_for_case(dir);
}

/// A fresh folder named `prefix` followed by the running test's name.
inline std::filesystem::path fresh_test_dir(std::string_view prefix) {
  return fresh_dir(std::string(prefix) + testing::UnitTest::GetInstance()->current_test_info()->name());
}

/// The whole file as bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// Writes `text` as the whole file, creating the folders above it.
inline void write_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace vexmora_editor::test_support
