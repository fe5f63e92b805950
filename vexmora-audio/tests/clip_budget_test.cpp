// A clip that would decode to more than a clip may hold is refused from its
// header, before its samples are decoded.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "vexmora_audio/decode.hpp"
#include "vexmora_core_testing/test_roots.hpp"

namespace clip_budget_test {
namespace fs = std::filesystem;

// tone.flac with its stream header claiming `seconds` of sound.
std::vector<std::uint8_t> flac_claiming(double seconds) {
  std::ifstream in(fs::path(VEXMORA_TEST_DATA_DIR) / "tone.flac", std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The 64 bits after the frame sizes: rate (20), channels (3), bits (5),
  // total samples (36), big-endian.
  std::uint64_t word = 0;
  for (int k = 0; k < 8; ++k) word = word << 8 | b.at(18 + k);
  const std::uint64_t rate = word >> 44;
  const auto total = static_cast<std::uint64_t>(seconds * static_cast<double>(rate));
  word = (word & ~((std::uint64_t{1} << 36) - 1)) | (total & ((std::uint64_t{1} << 36) - 1));
  for (int k = 7; k >= 0; --k, word >>= 8) b[18 + k] = static_cast<std::uint8_t>(word);
  return b;
}

TEST(ClipBudget, FourHoursAreRefusedFromTheHeader) {
  const fs::path dir = fs::path(testing::TempDir()) / "clip_budget_test";
  fs::create_directories(dir);
  vexmora_core::testing_support::hold_root_for_case(dir);
  const auto bytes = flac_claiming(4 * 3600.0);
  std::ofstream(dir / "long.flac", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto from_file = vexmora_audio::audio_decode_file(dir / "long.flac");
  const auto from_bytes = vexmora_audio::audio_decode_bytes(bytes, "music/long.flac");
  getrusage(RUSAGE_SELF, &after);
  ASSERT_FALSE(from_file);
  ASSERT_FALSE(from_bytes);
  const std::string tail = ": 240.0 minutes of sound is more than a clip may hold (";
  EXPECT_EQ(from_file.error().message.rfind((dir / "long.flac").string() + tail, 0), 0u) << from_file.error().message;
  EXPECT_EQ(from_bytes.error().message.rfind("music/long.flac" + tail, 0), 0u) << from_bytes.error().message;
  EXPECT_TRUE(from_bytes.error().message.ends_with(" minutes)")) << from_bytes.error().message;
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 300 * 1024);

  // A header within the limit still decodes what the stream holds.
  const auto modest = flac_claiming(60.0);
  EXPECT_TRUE(vexmora_audio::audio_decode_bytes(modest, "modest.flac"));
}

}  // namespace clip_budget_test
