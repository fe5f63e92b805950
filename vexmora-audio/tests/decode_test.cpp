// Clip decoding through the harness program: every format, channel
// reduction, cut and damaged files, and the error texts; standard error
// stays empty.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <cmath>
#include <algorithm>

#include "vexmora_audio/decode.hpp"

namespace {
namespace fs = std::filesystem;

struct HarnessRun {
  std::string out, err;
};

HarnessRun harness(const fs::path& file) {
  const fs::path err = fs::path(testing::TempDir()) / "decode_harness_err";
  const std::string cmd = std::string(VEXMORA_AUDIO_DECODE_HARNESS) + " '" + file.string() + "' 2>'" + err.string() + "'";
  HarnessRun r;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    std::array<char, 512> buf{};
    while (fgets(buf.data(), buf.size(), p)) r.out += buf.data();
    pclose(p);
  }
  std::ifstream in(err);
  std::stringstream s;
  s << in.rdbuf();
  r.err = s.str();
  return r;
}

const fs::path kData = VEXMORA_TEST_DATA_DIR;

TEST(AudioDecode, FilesGiveTheirFramesOrTheirMessage) {
  const std::string d = kData.string() + "/";
  const std::pair<const char*, std::string> cases[] = {
      {"tone.wav", "rate 44100 ch 2 frames 22050\n"},
      {"tone.flac", "rate 44100 ch 2 frames 22050\n"},
      {"tone.ogg", "rate 44100 ch 2 frames 22050\n"},
      {"tone.mp3", "rate 44100 ch 2 frames 22050\n"},
      {"six.wav", "rate 44100 ch 2 frames 22050\n"},
      {"mono.wav", "rate 8000 ch 1 frames 80\n"},
      {"cut.wav", "rate 44100 ch 2 frames 1000\n"},
      {"empty.wav", "unrecognized audio format " + d + "empty.wav: Format not recognised.\n"},
      {"header.wav", d + "header.wav: decoded no audio\n"},
      {"missing.wav", "open " + d + "missing.wav: No such file or directory\n"},
      {"bad_header.ogg", d + "bad_header.ogg: unsupported codec: Supported file format but file is malformed.\n"},
      {"badsync.flac", d + "badsync.flac: decode error: Error : flac decoder lost sync.\n"},
  };
  for (const auto& [name, expect] : cases) {
    const HarnessRun r = harness(kData / name);
    EXPECT_EQ(r.out, expect) << name;
    EXPECT_EQ(r.err, "") << name;
  }
}

TEST(AudioDecode, DamagedStreamsGiveShorterClipsQuietly) {
  for (const char* name : {"bad_page.ogg", "damaged.mp3", "cut.mp3"}) {
    const HarnessRun r = harness(kData / name);
    EXPECT_TRUE(r.out.starts_with("rate 44100 ch 2 frames ")) << name << ": " << r.out;
    EXPECT_EQ(r.err, "") << name;
  }
  auto page = vexmora_audio::audio_decode_file(kData / "bad_page.ogg");
  ASSERT_TRUE(page);
  EXPECT_LT(page->samples.size() / 2, 176400u);
}

TEST(AudioDecode, SixChannelsKeepTheFirstTwo) {
  auto clip = vexmora_audio::audio_decode_file(kData / "six.wav");
  ASSERT_TRUE(clip);
  ASSERT_EQ(clip->channels, 2);
  // The generator writes the first two channels at full level, the rest at a quarter.
  float peak = 0.0f;
  for (float s : clip->samples) peak = std::max(peak, std::abs(s));
  EXPECT_NEAR(peak, 0.5f, 0.01f);
}

}  // namespace
