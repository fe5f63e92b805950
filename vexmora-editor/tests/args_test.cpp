/*
 * Checks the player's command line through three functions: the help test, the usage text and the
 * argument scan. Argument lists are built as plain strings with a program name in front, since the
 * scan does not treat the first entry as an argument. The scan cases are rows of one table, each
 * giving the words and the project, shot file and frame number expected from them. Bad input is
 * expected to fall back to defaults and not to fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/args.hpp"

using namespace vexmora_editor::app;

namespace {
std::vector<std::string> argv_of(std::initializer_list<const char*> rest) {
  std::vector<std::string> v{"vexmora-player"};
  for (const char* a : rest) v.emplace_back(a);
  return v;
}
}  // namespace

TEST(CommandLine, HelpLooksAtEveryArgument) {
  EXPECT_TRUE(wants_help(argv_of({"-h"})));
  EXPECT_TRUE(wants_help(argv_of({"mygame", "--help"})));
  // The word after --frames still counts as a request for help, although the scan could read it as
  // a value.
  EXPECT_TRUE(wants_help(argv_of({"--frames", "-h"})));
  EXPECT_TRUE(wants_help(std::vector<std::string>{"--help"}));  // the program's own name counts too
  // The match is exact and case-sensitive.
  for (const char* not_help : {"--HELP", "--help=1", "-help", "-H"})
    EXPECT_FALSE(wants_help(argv_of({not_help}))) << not_help;
  EXPECT_FALSE(wants_help(std::vector<std::string>{}));
}

TEST(CommandLine, UsageTextIsExact) {
  // The three escaped bytes are the UTF-8 em dash. A hex escape runs on over any hex digits after
  // it, so the space that follows is what ends it.
  const std::string expected =
      "Vexmora player v1.2.0\n\nUsage: ./bin/vexmora-player [PROJECT] [--frames N --shot FILE]\n\n"
      "With no argument, plays the game described by the vexmora-game.ron\n"
      "manifest beside this binary \xE2\x80\x94 which is what an exported build is.\n"
      "A PROJECT path plays that project directly, for development.\n\n"
      "  -h, --help     print this text and exit\n"
      "  --frames N     the frame --shot captures (60 when not given)\n"
      "  --shot FILE    write that frame as a PNG file, then exit\n";
  EXPECT_EQ(usage_text("./bin/vexmora-player", "1.2.0"), expected);
}

struct ScanCase {
  std::vector<std::string> args;  // after the program's name
  std::optional<std::string> project;
  std::optional<std::string> shot;
  std::uint32_t frames;
};

TEST(CommandLine, ScanFollowsEachSwitchRule) {
  // After --frames or --shot, a word starting with "-" is not taken as the value and is scanned by
  // itself; any other word is used up, even when it is no number. An unknown "-" switch takes
  // nothing with it, while a "+" word also swallows the next one. A frame number may have one
  // leading "+", and 4294967296 exceeds 32 bits, so it leaves 60 and does not wrap to 0. The first
  // project and the first shot win.
  const std::vector<ScanCase> cases = {
      {{"--frames", "120", "--shot", "out.png", "mygame"}, "mygame", "out.png", 120},
      {{"--frames", "mygame"}, std::nullopt, std::nullopt, 60},
      {{"--shot", "-x", "mygame"}, "mygame", std::nullopt, 60},
      {{"+connect", "mygame"}, std::nullopt, std::nullopt, 60},
      {{"--frames", "+30"}, std::nullopt, std::nullopt, 30},
      {{"--frames", "4294967296"}, std::nullopt, std::nullopt, 60},
      {{"--frames", "4294967295"}, std::nullopt, std::nullopt, 4294967295u},
      {{"--frames", "007"}, std::nullopt, std::nullopt, 7},
      {{"--frames", "12a"}, std::nullopt, std::nullopt, 60},
      {{"--frames", "+"}, std::nullopt, std::nullopt, 60},
      {{"--frames", "++5"}, std::nullopt, std::nullopt, 60},
      {{"--frames", "-5", "g"}, "g", std::nullopt, 60},
      {{"--verbose", "mygame"}, "mygame", std::nullopt, 60},
      {{"", "other"}, "", std::nullopt, 60},
      {{"--frames=5", "mygame"}, "mygame", std::nullopt, 60},
      {{"first", "second"}, "first", std::nullopt, 60},
      {{"--shot"}, std::nullopt, std::nullopt, 60},
      {{"--shot", "", "game"}, "game", "", 60},
      {{"--shot", "a.png", "--shot", "b.png"}, std::nullopt, "a.png", 60},
      {{"--shot", "+x", "game"}, std::nullopt, "+x", 60},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"vexmora-player"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    PlayerArgs got = scan_args(args);
    // The brackets keep empty arguments visible in a failure message.
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    EXPECT_EQ(got.project, c.project) << label;
    EXPECT_EQ(got.shot, c.shot ? std::optional<std::filesystem::path>(*c.shot) : std::nullopt) << label;
    EXPECT_EQ(got.frames, c.frames) << label;
  }
}

TEST(CommandLine, EmptyArgumentListHasDefaults) {
  EXPECT_EQ(scan_args(std::vector<std::string>{}), PlayerArgs{});
}
