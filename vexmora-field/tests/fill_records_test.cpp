// The planet settings' glow-pocket and seam records: required fields in
// their declared order, the optional record name, unknown keys skipped, and
// the harness that reads a settings file and answers "ok" or the error.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "vexmora_field/terrain.hpp"

namespace fill_records_test {

using vexmora_field::GlowPockets;
using vexmora_field::LayerPaint;
using vexmora_field::PlanetFill;
using vexmora_field::SeamSpec;

// The values read are dropped and only success or the message comes back, so one string comparison
// covers both outcomes.
std::string fill_outcome(const std::string& text) {
  auto fill = PlanetFill::deserialize(text);
  return fill ? "ok" : fill.error().message;
}

// This text is 44 characters long and the expected error columns depend on it: `(pockets: Some((`
// adds 16 before it, so a parenthesis right after it sits at 1:61.
const std::string kPaint = "paint: LayerPaint(slot: 1, color: (1, 1, 1))";

TEST(FillRecords, RequiredFieldsNamesAndDuplicates) {
  // Columns count from 1. A missing field is reported at the closing parenthesis of its record, a
  // wrong record name at its first character, and a duplicate at the start of the second key: 16 +
  // 44 characters, 16 for the first threshold and 2 for the separator make 78, hence 1:79.
  struct Row {
    const char* rule;
    std::string text;
    std::string expected;  // "ok" or the whole error text
  } rows[] = {
      {"glow pockets need their paint", "(pockets: Some(GlowPockets(threshold: 0.5, min_depth: 3)))",
       "1:56: Unexpected missing field `paint` in `GlowPockets`"},
      {"the record name may be left out", "(pockets: Some((" + kPaint + ", threshold: 0.5, min_depth: 3)))",
       "ok"},
      {"glow pockets report threshold before min_depth", "(pockets: Some((" + kPaint + ")))",
       "1:61: Unexpected missing field `threshold` in `GlowPockets`"},
      {"a seam reports its first missing field in declared order",
       "(seam: Some(SeamSpec(" + kPaint + ", min_depth: 2, center: 10)))",
       "1:92: Unexpected missing field `width` in `SeamSpec`"},
      {"a pocket's threshold is an unknown key to a seam, so center is missing",
       "(seam: Some((" + kPaint + ", threshold: 0.5, min_depth: 3)))",
       "1:88: Unexpected missing field `center` in `SeamSpec`"},
      {"a seam under the pockets key is refused by name",
       "(pockets: Some(SeamSpec(" + kPaint + ", min_depth: 2, center: 1, width: 1)))",
       "1:16: Expected struct `GlowPockets` but found `SeamSpec`"},
      {"a field given twice fails at the second",
       "(pockets: Some((" + kPaint + ", threshold: 0.5, threshold: 1, min_depth: 3)))",
       "1:79: Unexpected duplicate field `threshold` in `GlowPockets`"},
      {"an error inside the paint ends the read",
       "(seam: Some((paint: LayerPaint(slot: 1), min_depth: 2, center: 1, width: 1)))",
       "1:39: Unexpected missing field `color` in `LayerPaint`"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(fill_outcome(row.text), row.expected) << row.rule << "\n" << row.text;
}

TEST(FillRecords, FieldsInAnyOrderKeepTheirValues) {
  // Both records list their fields out of declared order and end in a trailing comma, and `spare`
  // holds a nested value that must be skipped whole. The expected structs below use declared
  // order, so filling fields by position would fail.
  auto fill = PlanetFill::deserialize(
      "(seam: Some((width: 4, center: 10, spare: [1, (2)], min_depth: 2, " + kPaint +
      ",)), pockets: Some(GlowPockets(min_depth: -1, threshold: 1e9, " + kPaint + ",)))");
  ASSERT_TRUE(fill.has_value()) << fill.error().message;
  const LayerPaint paint{1, {1, 1, 1}};
  EXPECT_EQ(fill->seam, (SeamSpec{paint, 2.0f, 10.0f, 4.0f}));
  EXPECT_EQ(fill->pockets, (GlowPockets{paint, 1e9f, -1.0f}));  // stored as written
}

#ifdef VEXMORA_FIELD_HARNESS
TEST(FillRecords, HarnessAnswersOkOrTheError) {
  // The process id keeps test processes running at the same time from overwriting each other's
  // file.
  const auto path =
      std::filesystem::temp_directory_path() / ("fill_records_test_" + std::to_string(::getpid()) + ".ron");
  auto run = [&](const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command opens it.
    std::ofstream(path, std::ios::binary) << text;
    const std::string cmd = std::string(VEXMORA_FIELD_HARNESS) + " fill '" + path.string() + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::string out;
    // Output longer than the buffer arrives in pieces that are joined. If the pipe can't be opened
    // the result stays empty and the comparisons below fail.
    char buf[256];
    while (pipe && fgets(buf, sizeof buf, pipe)) out += buf;
    if (pipe) pclose(pipe);
    return out;
  };
  EXPECT_EQ(run("(pockets: Some(GlowPockets(threshold: 0.5, min_depth: 3)))"),
            "1:56: Unexpected missing field `paint` in `GlowPockets`\n");
  EXPECT_EQ(run("(pockets: Some((" + kPaint + ", threshold: 0.5, min_depth: 3)))"), "ok\n");
  std::filesystem::remove(path);
}
#endif

}  // namespace fill_records_test
