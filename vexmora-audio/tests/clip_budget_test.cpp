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

// A WAV of 16-bit stereo at 48 kHz holding `frames` frames of silence.
std::vector<std::uint8_t> wav(std::uint32_t frames) {
  const std::uint32_t bytes = frames * 4;
  std::vector<std::uint8_t> out;
  const auto put = [&](std::uint32_t v, int n) {
    for (int k = 0; k < n; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  const auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
  tag("RIFF"), put(36 + bytes, 4), tag("WAVE"), tag("fmt "), put(16, 4), put(1, 2), put(2, 2), put(48000, 4);
  put(48000 * 4, 4), put(4, 2), put(16, 2), tag("data"), put(bytes, 4);
  out.resize(out.size() + bytes, 0);
  return out;
}

// Clips share one budget of decoded sound: each takes its share from the
// header before its samples are made, keeps it as long as any copy of the
// clip lives, and one that would not fit beside the others is refused by
// name.
TEST(ClipBudget, ClipsShareOneBudgetOfDecodedSound) {
  // Two clips of 48000 frames (384000 bytes of samples each) fit in 800000
  // bytes; a third does not until one goes.
  auto sounds = std::make_shared<vexmora_core::MemoryBudget>(800000);
  const auto bytes = wav(48000);
  auto first = vexmora_audio::audio_decode_bytes(bytes, "sfx/a.wav", sounds);
  ASSERT_TRUE(first) << first.error().message;
  auto second = vexmora_audio::audio_decode_bytes(bytes, "sfx/b.wav", sounds);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(sounds->held(), 2u * 384000);
  const auto third = vexmora_audio::audio_decode_bytes(bytes, "sfx/c.wav", sounds);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message,
            "sfx/c.wav: not enough memory \u2014 a clip of 1 MB would take the sounds past the 1 MB they may hold "
            "between them");
  EXPECT_EQ(sounds->held(), 2u * 384000);
  {
    const auto shared = std::make_shared<const vexmora_audio::DecodedClip>(std::move(*first));
    first = vexmora_core::fail(std::string("moved"));
    EXPECT_EQ(sounds->held(), 2u * 384000);
  }
  EXPECT_EQ(sounds->held(), 384000u);
  EXPECT_TRUE(vexmora_audio::audio_decode_bytes(bytes, "sfx/c.wav", sounds));
  // Without a budget nothing is weighed.
  EXPECT_TRUE(vexmora_audio::audio_decode_bytes(bytes, "sfx/d.wav"));
}

}  // namespace clip_budget_test
