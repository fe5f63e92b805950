/*
 * Checks how the engine version is found: first the text scan alone, over a table of inputs, then
 * the reading of version.json from a folder, where a missing or undecodable file gives the
 * built-in version.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/version.hpp"
#include "support/temp_files.hpp"

using namespace vexmora_editor::app;
using vexmora_editor::test_support::fresh_dir;

TEST(EngineVersion, FindsTheFirstQuotedVersionKey) {
  struct Case {
    const char* text;
    std::optional<std::string> version;
  };
  // The scan does not unescape: in a\"b the value ends at the quote after the backslash, giving a
  // and a backslash. An empty value is still a version, distinct from nullopt.
  const Case cases[] = {
      {R"({"version": "1.2.0"})", "1.2.0"},
      {"{\"version\"\n\t :  \n\"1.2.0\"}", "1.2.0"},
      {R"({"name": "x", "version": "2.0"})", "2.0"},
      // Only the first quoted occurrence counts, even when it is a value.
      {R"({"tag": "version", "version": "2.0"})", std::nullopt},
      {R"({"version": 3})", std::nullopt},
      {R"({"version": "a\"b"})", "a\\"},
      {R"({"version": ""})", ""},
      {R"({"version" "1"})", std::nullopt},
      {R"({"version": "unterminated)", std::nullopt},
      {R"({"edition": "1"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(version_from_text(c.text), c.version) << c.text;
}

TEST(EngineVersion, FileBesideTheExecutableOrBuiltIn) {
  auto dir = fresh_dir("version_test");
  std::filesystem::create_directories(dir);
  EXPECT_EQ(read_engine_version_in(dir), "0.111.3");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next read.
  std::ofstream(dir / "version.json") << "{ \"version\": \"4.5.6\" }";
  EXPECT_EQ(read_engine_version_in(dir), "4.5.6");
  std::ofstream(dir / "version.json", std::ios::binary) << "{\"version\": \"\xff\"}";
  EXPECT_EQ(read_engine_version_in(dir), "0.111.3");  // not UTF-8
  std::filesystem::remove_all(dir);
}
