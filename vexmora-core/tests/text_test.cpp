#include "vexmora_core/text.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "vexmora_core/door.hpp"

using namespace vexmora_core::text;

namespace {
struct Utf8Case {
  std::string bytes;
  std::size_t valid_prefix;
  std::string error;  // utf8_error_text; empty when valid
  std::string lossy;
};
}  // namespace

TEST(Utf8, ValidityErrorTextAndLossyConversion) {
  const std::string r = "\uFFFD";
  const Utf8Case cases[] = {
      {"", 0, "", ""},
      {"plain", 5, "", "plain"},
      {"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", 12, "", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      // The edges of the ranges that are allowed.
      {"\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", 13, "",
       "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
      // Overlong forms: every byte stands alone.
      {"a\xC0\xAF", 1, "invalid utf-8 sequence of 1 bytes from index 1", "a" + r + r},
      {"\xC1\xBF", 0, "invalid utf-8 sequence of 1 bytes from index 0", r + r},
      {"\xE0\x80\xAF", 0, "invalid utf-8 sequence of 1 bytes from index 0", r + r + r},
      {"\xF0\x8F\xBF\xBF", 0, "invalid utf-8 sequence of 1 bytes from index 0", r + r + r + r},
      // Surrogates and values past U+10FFFF.
      {"\xED\xA0\x80", 0, "invalid utf-8 sequence of 1 bytes from index 0", r + r + r},
      {"ok\xED\xBF\xBF", 2, "invalid utf-8 sequence of 1 bytes from index 2", "ok" + r + r + r},
      {"\xF4\x90\x80\x80", 0, "invalid utf-8 sequence of 1 bytes from index 0", r + r + r + r},
      {"\xF5\x80\x80\x80", 0, "invalid utf-8 sequence of 1 bytes from index 0", r + r + r + r},
      {"\xFF", 0, "invalid utf-8 sequence of 1 bytes from index 0", r},
      // Stray continuation bytes.
      {"\x80\xBF", 0, "invalid utf-8 sequence of 1 bytes from index 0", r + r},
      // Cut sequences: one replacement for the start that was there.
      {"ab\xE2\x82", 2, "incomplete utf-8 byte sequence from index 2", "ab" + r},
      {"\xF0\x9F\x98", 0, "incomplete utf-8 byte sequence from index 0", r},
      {"\xE2\x82x", 0, "invalid utf-8 sequence of 2 bytes from index 0", r + "x"},
      {"\xF0\x9F\x98x", 0, "invalid utf-8 sequence of 3 bytes from index 0", r + "x"},
      // Long ASCII runs around a character and before the bad byte.
      {"0123456789abcdef\xC3\xA9xyz01234567\xFF", 29, "invalid utf-8 sequence of 1 bytes from index 29",
       "0123456789abcdef\xC3\xA9xyz01234567" + r},
      // The mixed example of the Unicode standard's U+FFFD practice.
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       1, "invalid utf-8 sequence of 3 bytes from index 1", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(utf8_valid_prefix(c.bytes), c.valid_prefix);
    EXPECT_EQ(is_utf8(c.bytes), c.error.empty());
    EXPECT_EQ(utf8_error_text(c.bytes), c.error);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
  }
}

TEST(Utf8, DecodesCodePointsAndEncodesThemBack) {
  const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const char32_t expected[] = {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'};
  std::string again;
  std::size_t i = 0;
  for (char32_t cp : expected) {
    const DecodedChar c = decode_utf8(text, i);
    EXPECT_TRUE(c.valid);
    EXPECT_EQ(c.code_point, cp);
    append_utf8(again, c.code_point);
    i += c.length;
  }
  EXPECT_EQ(i, text.size());
  EXPECT_EQ(again, text);
  const DecodedChar bad = decode_utf8("\xE2\x82", 0);
  EXPECT_FALSE(bad.valid);
  EXPECT_TRUE(bad.truncated);
  EXPECT_EQ(bad.code_point, kReplacementCharacter);
  EXPECT_EQ(bad.length, 2);
  // The lead byte's own announcement, valid or not.
  EXPECT_EQ(utf8_sequence_length(0xC0), 2u);
  EXPECT_EQ(utf8_sequence_length(0xF7), 4u);
  EXPECT_EQ(utf8_sequence_length(0x80), 1u);
  EXPECT_EQ(utf8_sequence_length(0xF8), 1u);
}

TEST(Text, WhiteSpaceAndAsciiCase) {
  for (char32_t c : {U'\t', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u200A', U'\u2029', U'\u3000'})
    EXPECT_TRUE(is_white_space(c)) << static_cast<std::uint32_t>(c);
  for (char32_t c : {U'\u200B', U'\uFEFF', U'x', U'\u180E'}) EXPECT_FALSE(is_white_space(c));
  EXPECT_EQ(trim_white_space("\u2003 a b \u00a0"), "a b");
  EXPECT_EQ(trim_white_space(" \t\u3000 "), "");
  EXPECT_EQ(trim_white_space(" \xE2\x80 "), "\xE2\x80");

  EXPECT_EQ(ascii_lowercase("MiXed \xC3\x80 Z"), "mixed \xC3\x80 z");  // À stays
  EXPECT_TRUE(ascii_equal_ignore_case("Hello", "hELLO"));
  EXPECT_FALSE(ascii_equal_ignore_case("TITAN", "T\u0130TAN"));
  EXPECT_FALSE(ascii_equal_ignore_case("ab", "abc"));
  EXPECT_EQ(ascii_upper('q'), 'Q');
}

// Every length the comparison treats apart (a few bytes, overlapping words,
// the library call past 16), with a difference at each end.
TEST(Text, SameTextComparesEveryByte) {
  for (std::size_t n = 0; n <= 20; ++n) {
    std::string a(n, 'k');
    for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<char>('a' + i);
    EXPECT_TRUE(same_text(a, std::string(a))) << n;
    EXPECT_FALSE(same_text(a, a + "x")) << n;
    for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
      if (n == 0) break;
      std::string b = a;
      b[at] = '\xFF';
      EXPECT_FALSE(same_text(a, b)) << n << " at " << at;
    }
  }
}

TEST(Text, FullUnicodeCaseMapping) {
  EXPECT_EQ(unicode_upper("stra\xC3\x9F" "e \xC2\xB5 abc"), "STRASSE \xCE\x9C ABC");  // ß, µ
  EXPECT_EQ(unicode_lower("\xC3\x89T\xC3\x89 \xCE\xA3"), "\xC3\xA9t\xC3\xA9 \xCF\x83");
  EXPECT_EQ(unicode_upper("\xFF"), "\xEF\xBF\xBD");  // ill-formed bytes become U+FFFD
  std::string out;
  append_upper(out, U'\U0001F600');  // no case: kept
  EXPECT_EQ(out, "\xF0\x9F\x98\x80");
}

namespace {
class TextFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vexmora-text-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The folder stands for a project: its files are read beneath it.
    root_.emplace(dir_);
  }
  void TearDown() override {
    root_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  std::filesystem::path dir_;
  std::optional<vexmora_core::door::RootScope> root_;
};
}  // namespace

TEST_F(TextFile, ReadsUtf8AndRefusesEverythingElse) {
  EXPECT_EQ(read_text_file(put("a.ron", "(name: \"\xC3\xA9t\xC3\xA9\")\n")).value(),
            "(name: \"\xC3\xA9t\xC3\xA9\")\n");
  EXPECT_EQ(read_text_file(put("empty", "")).value(), "");

  TextFileFailure why;
  auto latin1 = read_text_file(put("b.ron", "(steam: (app_id: 1)) \xFF"), &why);
  EXPECT_EQ(latin1.error().message, "invalid utf-8 sequence of 1 bytes from index 21");
  EXPECT_EQ(why.kind, TextFileFailure::Kind::NotUtf8);
  EXPECT_EQ(why.bad_byte, 21u);

  auto folder = read_text_file(dir_, &why);
  EXPECT_EQ(folder.error().message, "Is a directory (os error 21)");
  EXPECT_EQ(why.kind, TextFileFailure::Kind::Folder);
  EXPECT_EQ(why.os_error, EISDIR);

  auto missing = read_text_file(dir_ / "missing.ron", &why);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(why.kind, TextFileFailure::Kind::System);
  EXPECT_EQ(why.os_error, ENOENT);
  EXPECT_FALSE(read_text_file(dir_ / "missing.ron").has_value());  // no failure record asked for
}

// Special files in a document's place: nothing waits on a FIFO, nothing reads
// a device until memory runs out.
TEST_F(TextFile, SpecialAndOversizedFilesAreRefused) {
  TextFileFailure why;
  const auto fifo = dir_ / "fifo.ron";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = read_text_file(fifo, &why);
  EXPECT_EQ(r.error().message, "not a regular file");
  EXPECT_EQ(why.kind, TextFileFailure::Kind::NotFile);
  const auto zero = dir_ / "zero.ron";
  std::filesystem::create_symlink("/dev/zero", zero);
  // A project's file that leads out of it is not read, by either reader (a
  // path under a root is that root's, however it is asked for); a device the
  // player's own reader is named is opened and refused all the same.
  EXPECT_EQ(read_text_file(zero).error().message, "the path leads out of its folder");
  EXPECT_EQ(read_own_text_file(zero).error().message, "the path leads out of its folder");
  EXPECT_EQ(read_text_file("/dev/zero").error().message, "the path leads out of its folder");
  EXPECT_EQ(read_own_text_file("/dev/zero").error().message, "not a regular file");

  const auto big = put("big.ron", std::string(5000, 'x'));
  EXPECT_EQ(read_text_file(big, &why, 4096).error().message, "the file is larger than 4 KiB");
  EXPECT_EQ(why.os_error, EFBIG);
  EXPECT_EQ(read_text_file(big, nullptr, 5000).value().size(), 5000u);
  EXPECT_EQ(byte_size_text(std::size_t{64} << 20), "64 MiB");
  EXPECT_EQ(byte_size_text(100), "100 bytes");
}

TEST(Text, LongTextsAreCutAtACharacterWithTheCountLeftOut) {
  struct Case {
    std::string text;
    std::size_t cap;
    std::string want;
  };
  const Case cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcdef\u2026 (1 more bytes)"},
      // "é" is two bytes: a cap inside it cuts before it.
      {"abcd\xC3\xA9xyz", 5, "abcd\u2026 (5 more bytes)"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    std::string t = c.text;
    cut_long_text(t, c.cap);
    EXPECT_EQ(t, c.want) << c.text;
  }
  std::string huge(5u << 20, 'x');
  cut_long_text(huge, 64 * 1024);
  EXPECT_EQ(huge.size(), 64u * 1024 + std::string("\u2026 (5177344 more bytes)").size());
  EXPECT_LT(huge.capacity(), 128u * 1024);
}
