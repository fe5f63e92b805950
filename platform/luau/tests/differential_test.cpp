// Generated programs (scripts/luau-differential-gen.py, seeds 1 to 200) with
// the output real Luau printed for each, recorded by
// `scripts/luau-differential --write-corpus`: the layer must print the same.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vx_luau/run.hpp"

namespace {

// One recorded program. The name is its header line, such as "program 17"; source and output keep
// their newlines, since output is compared byte for byte.
struct Recorded {
  std::string name;
  std::string source;
  std::string output;
};

// Records are "\x1eprogram SEED\n" + source + "\x1eoutput\n" + output.
std::vector<Recorded> read_corpus(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  std::vector<std::string> parts;
  // A part runs from just after one \x1e to just before the next, or to the end of the text.
  for (std::size_t at = text.find('\x1e'); at != std::string::npos;) {
    const std::size_t next = text.find('\x1e', at + 1);
    parts.push_back(text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    at = next;
  }
  std::vector<Recorded> out;
  // Parts pair up as source then output; a last part without a partner is dropped.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    const std::size_t a = parts[i].find('\n'), b = parts[i + 1].find('\n');
    if (a == std::string::npos || b == std::string::npos) continue;
    out.push_back({parts[i].substr(0, a), parts[i].substr(a + 1), parts[i + 1].substr(b + 1)});
  }
  return out;
}

TEST(LuauDifferential, GeneratedProgramsPrintWhatLuauPrinted) {
  const auto corpus = read_corpus(std::string(VEXMORA_TEST_DATA_DIR) + "/differential_corpus.txt");
  // A file that cannot be opened reads as empty text, and a record without a header newline is
  // skipped, so this count turns either into a failure.
  ASSERT_EQ(corpus.size(), 200u);
  for (const Recorded& r : corpus) {
    SCOPED_TRACE(r.name);
    vx_luau::RunOutput out = vx_luau::run_chunk(r.source, "p");
    EXPECT_FALSE(out.error.has_value()) << *out.error;
    EXPECT_EQ(out.printed, r.output);
  }
}

}  // namespace
