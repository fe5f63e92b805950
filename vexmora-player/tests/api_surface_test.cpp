// In the real player a script finds every name of the script API, and the
// opened project gains the description editors read, matching this build.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_player.hpp"
#include "vexmora_script/api_description.hpp"
#include "vx_luau/state.hpp"

namespace api_surface_player_test {

namespace fs = std::filesystem;
using player_test::count_of;
using player_test::expect_near;

// The globals and global-table members of the installer's list, in order.
std::vector<std::string> listed_names() {
  std::vector<std::string> out;
  // The order of the list is kept because the name-table test compares whole vectors; the other
  // tests use only the size. A name with a colon is skipped whatever its kind.
  for (const auto& e : vexmora_script::api_surface())
    if (e.name.find(':') == std::string::npos && !e.name.starts_with("vexmora_") &&
        (e.kind == "function" || e.kind == "table" || e.kind == "value"))
      out.push_back(e.name);
  return out;
}

class PlayerApiSurface : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("api-surface");
  }
};

TEST_F(PlayerApiSurface, TheScriptsNameTableIsTheList) {
  const std::string script = player_test::slurp(root / "proj/scripts/surface.lua");
  // The search for the end starts at the table's head, so an earlier closing brace can't match.
  // The brace must stand alone at the start of its line.
  const std::size_t begin = script.find("local names = {"), end = script.find("\n}\n", begin);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  std::vector<std::string> names;
  // Stepping past the closing quote makes the next search land on an opening one: in `"a", "b"`
  // the quotes at 0 and 2 give a, and the search from 3 finds 5. With no quote left, npos is not
  // below end and the loop stops.
  for (std::size_t at = script.find('"', begin); at < end; at = script.find('"', at)) {
    const std::size_t close = script.find('"', at + 1);
    names.push_back(script.substr(at + 1, close - at - 1));
    at = close + 1;
  }
  EXPECT_EQ(names, listed_names());
}

TEST_F(PlayerApiSurface, NothingIsMissingAndTheProjectGainsTheDescription) {
  const player_test::Picture p = shot(3);
  const std::string line = "[lua] surface: 0 missing of " + std::to_string(listed_names().size()) + "\n";
  EXPECT_EQ(count_of(last.err, line), 1u) << last.err;
  // Fatal, so that no pixel is read from a picture of another width.
  ASSERT_EQ(p.width, 1280);
  expect_near(p.at(422, 360), {0, 255, 0}, 1, "the cube painted once nothing is missing");

  const std::string text = player_test::slurp(root / "proj/.vexmora/library/vexmora.lua");
  EXPECT_EQ(text, vexmora_script::api_description());
  EXPECT_TRUE(text.starts_with("---@meta\n"));
  std::vector<std::string> classes;
  // The tag is 10 characters long: for "---@class Node" at 0 the line ends at 14, leaving 4
  // characters, "Node". Anything else on that line would become part of the name.
  for (std::size_t at = 0; (at = text.find("---@class ", at)) != std::string::npos;) {
    const std::size_t eol = text.find('\n', at);
    classes.push_back(text.substr(at + 10, eol - at - 10));
    at = eol;
  }
  // Must stop the test on a mismatch, since front and back of an empty vector are undefined.
  ASSERT_EQ(classes.size(), 44u);
  EXPECT_EQ(classes.front(), "Node");
  EXPECT_EQ(classes.back(), "Space");
  lua_State* L = vx_luau::open_state();
  const auto st = vx_luau::load(L, text, "=vexmora.lua");
  // The message is built only on failure, so error() is not asked of a successful load.
  EXPECT_TRUE(st) << st.error().message;
  vx_luau::close_state(L);
}

TEST_F(PlayerApiSurface, AMissingNameIsCountedAndTheCubeStaysRed) {
  // One absent global and one absent member of a table: with 100 listed names the script would
  // report 2 missing of 102.
  edit("local names = {\n", "local names = {\n  \"noSuchGlobal\",\n  \"draw.noSuchMember\",\n",
       "scripts/surface.lua");
  const player_test::Picture p = shot(3);
  const std::string line = "[lua] surface: 2 missing of " + std::to_string(listed_names().size() + 2) + "\n";
  EXPECT_EQ(count_of(last.err, line), 1u) << last.err;
  ASSERT_EQ(p.width, 1280);
  expect_near(p.at(422, 360), {255, 0, 0}, 1, "the unpainted cube");
}

}  // namespace api_surface_player_test
