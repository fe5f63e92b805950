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
#include <iterator>
#include <sys/stat.h>
#include <vector>
#include <algorithm>

#include "vexmora_audio/decode.hpp"
#include "vexmora_core_testing/test_roots.hpp"

namespace {
namespace fs = std::filesystem;

// What one run of the harness printed, with the two streams kept apart so a test can match the
// output exactly and still demand that standard error is empty.
struct HarnessRun {
  std::string out, err;
};

// Runs the harness program on one file through the shell and waits for it. Standard output comes
// back through the pipe and standard error by way of a file. If popen fails, `out` stays empty, so
// a caller that expects text fails its comparison. The exit status is not looked at.
HarnessRun harness(const fs::path& file) {
  // Named after the running test, so tests run in parallel processes do not write over each
  // other's file. Calls within one test share it, and the shell's `>` empties it each time.
  // current_test_info() is null outside a test, so this helper has to be called from one.
  const fs::path err = fs::path(testing::TempDir()) /
      ("decode_harness_err_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
  // The single quotes keep a space in either path from splitting it into two arguments.
  const std::string cmd = std::string(VEXMORA_AUDIO_DECODE_HARNESS) + " '" + file.string() + "' 2>'" + err.string() + "'";
  HarnessRun r;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    // fgets stops at a newline or after 511 characters; a longer line arrives in pieces that the
    // appends join again.
    std::array<char, 512> buf{};
    while (fgets(buf.data(), buf.size(), p)) r.out += buf.data();
    // pclose waits for the harness to end, so its standard error is complete before the file is
    // read below.
    pclose(p);
  }
  std::ifstream in(err);
  std::stringstream s;
  s << in.rdbuf();
  r.err = s.str();
  return r;
}

const fs::path kData = VEXMORA_TEST_DATA_DIR;

// Each row goes through the harness, which prints failures on standard output too; that is why
// error texts and frame counts sit in the same column.
TEST(AudioDecode, FilesGiveTheirFramesOrTheirMessage) {
  // The messages quote the path as it was given, so the expected texts need the directory in front
  // of the name.
  const std::string d = kData.string() + "/";
  // Frames count once per channel pair: 22050 at 44100 Hz is half a second whether the clip is
  // mono or stereo. six.wav reports 2 channels because the decoder has already reduced it.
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
  };
  for (const auto& [name, expect] : cases) {
    const HarnessRun r = harness(kData / name);
    EXPECT_EQ(r.out, expect) << name;
    EXPECT_EQ(r.err, "") << name;
  }
}

// Damage inside a stream is not an error: the clip still decodes, and the codec libraries'
// complaints must not reach standard error.
TEST(AudioDecode, DamagedStreamsGiveShorterClipsQuietly) {
  vexmora_core::testing_support::hold_root_for_case(kData);
  for (const char* name : {"bad_page.ogg", "damaged.mp3", "cut.mp3", "badsync.flac"}) {
    const HarnessRun r = harness(kData / name);
    EXPECT_TRUE(r.out.starts_with("rate 44100 ch 2 frames ")) << name << ": " << r.out;
    EXPECT_EQ(r.err, "") << name;
  }
  auto page = vexmora_audio::audio_decode_file(kData / "bad_page.ogg");
  ASSERT_TRUE(page);
  // Samples are interleaved, so half their number is the frame count; 176400 frames would be four
  // seconds at 44100 Hz.
  EXPECT_LT(page->samples.size() / 2, 176400u);
  // The FLAC frames that lost their sync are passed over: the clip keeps its
  // half second, silent where they were, and the frames after them sound.
  auto flac = vexmora_audio::audio_decode_file(kData / "badsync.flac");
  ASSERT_TRUE(flac) << flac.error().message;
  ASSERT_EQ(flac->samples.size(), 2u * 22050u);
  // Takes frame numbers, end excluded, and doubles them to index the interleaved samples; true if
  // either channel has a non-zero sample in the range.
  const auto sounding = [&](std::size_t from, std::size_t to) {
    return std::any_of(flac->samples.begin() + static_cast<std::ptrdiff_t>(2 * from),
                       flac->samples.begin() + static_cast<std::ptrdiff_t>(2 * to), [](float v) { return v != 0.0f; });
  };
  EXPECT_TRUE(sounding(0, 4096));
  // The last 4050 frames, from about 0.41 s on: sound here shows that decoding picked up again
  // after the damage.
  EXPECT_TRUE(sounding(18000, 22050));
}

TEST(AudioDecode, SixChannelsKeepTheFirstTwo) {
  vexmora_core::testing_support::hold_root_for_case(kData);
  auto clip = vexmora_audio::audio_decode_file(kData / "six.wav");
  ASSERT_TRUE(clip);
  ASSERT_EQ(clip->channels, 2);
  // The generator writes the first two channels at full level, the rest at a quarter.
  float peak = 0.0f;
  for (float s : clip->samples) peak = std::max(peak, std::abs(s));
  // A peak of 0.5 is the full level of the first two channels; a pair taken from the quieter ones
  // would peak far lower.
  EXPECT_NEAR(peak, 0.5f, 0.01f);
}

}  // namespace

// Files are read where they lie; bytes already in memory decode the same.
TEST(AudioDecode, FileAndBytesAgree) {
  vexmora_core::testing_support::hold_root_for_case(kData);
  for (const char* name : {"tone.wav", "tone.flac", "tone.ogg", "tone.mp3", "six.wav", "cut.wav", "cut.mp3",
                           "damaged.mp3", "bad_page.ogg", "badsync.flac", "header.wav", "empty.wav"}) {
    const fs::path path = kData / name;
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto from_file = vexmora_audio::audio_decode_file(path);
    // The path is passed as the name so that error texts from the two routes can be equal word for
    // word.
    const auto from_bytes = vexmora_audio::audio_decode_bytes(bytes, path.string());
    ASSERT_EQ(from_file.has_value(), from_bytes.has_value()) << name;
    // Both routes failed, as the assertion above has shown, so there is no clip to compare, just
    // the errors.
    if (!from_file) {
      EXPECT_EQ(from_file.error(), from_bytes.error()) << name;
      continue;
    }
    EXPECT_EQ(from_file->sample_rate, from_bytes->sample_rate) << name;
    EXPECT_EQ(from_file->channels, from_bytes->channels) << name;
    // Exact equality of floats is meant: both routes have to produce the very same samples, not
    // merely close ones.
    EXPECT_EQ(from_file->samples, from_bytes->samples) << name;
  }
}

// A header that promises far more sound than the file holds is named as
// truncated data, from a file or from memory; a header merely longer than
// its cut stream (cut.wav) still decodes what is there.
TEST(AudioDecode, AHeaderPromisingFarMoreThanTheFileIsTruncatedData) {
  const fs::path dir = fs::path(testing::TempDir()) / "decode-truncated";
  fs::create_directories(dir);
  vexmora_core::testing_support::hold_root_for_case(dir);
  std::ifstream in(kData / "tone.wav", std::ios::binary);
  std::vector<std::uint8_t> wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Keeps 20 bytes after offset 44, far less than the size written next.
  wav.resize(64);
  for (std::size_t i = 40; i < 44; ++i) wav[i] = 0xFF;  // the data chunk claims 4 GB
  std::ifstream ogg_in(kData / "bad_page.ogg", std::ios::binary);
  std::vector<std::uint8_t> ogg((std::istreambuf_iterator<char>(ogg_in)), std::istreambuf_iterator<char>());
  // The start of the stream survives, and with it the headers; the later half of the pages is
  // gone.
  ogg.resize(ogg.size() / 2);
  for (const auto& [name, bytes] : {std::pair{"claims.wav", wav}, std::pair{"half.ogg", ogg}}) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const auto from_file = vexmora_audio::audio_decode_file(path);
    ASSERT_FALSE(from_file) << name;
    EXPECT_EQ(from_file.error().message, path.string() + ": decode error: truncated data (the header promises far "
                                         "more sound than the file's " + std::to_string(bytes.size()) +
                                         " bytes can hold)");
    const auto from_bytes = vexmora_audio::audio_decode_bytes(bytes, path.string());
    ASSERT_FALSE(from_bytes) << name;
    EXPECT_EQ(from_bytes.error().message, from_file.error().message);
  }
  fs::remove_all(dir);
}

TEST(AudioDecode, SpecialFilesAreRefusedWithoutWaiting) {
  const fs::path dir = fs::path(testing::TempDir()) / "decode-special";
  fs::create_directories(dir);
  vexmora_core::testing_support::hold_root_for_case(dir);
  const fs::path fifo = dir / "pipe.ogg";
  // A pipe left by an earlier run would make mkfifo fail with EEXIST.
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A plain blocking open of a pipe for reading waits for a writer, and none ever comes here, so a
  // decoder that opened it that way would hang the test.
  auto r = vexmora_audio::audio_decode_file(fifo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + fifo.string() + ": not a regular file");
  r = vexmora_audio::audio_decode_file(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + dir.string() + ": Is a directory");
  fs::remove_all(dir);
}
