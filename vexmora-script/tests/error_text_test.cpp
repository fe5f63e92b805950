/*
 * Pins the exact wording of script load and runtime errors, the textual check for code that may
 * write to `params`, and the mapping from a script name to a file path. The error and `params`
 * checks are plain string calls whose results are compared whole, so a changed space or line break
 * fails them. Only the lookup test touches the disk: it builds a small tree under the test temp
 * directory and removes it at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vexmora_script/error_text.hpp"
#include "vexmora_script/preprocess.hpp"

namespace vs = vexmora_script;

// The cut falls at the first newline, and the trim takes the carriage return before it as well as
// the leading spaces.
TEST(LoadErrorText, KeepsTheTrimmedFirstLineOnly) {
  EXPECT_EQ(vs::format_load_error("enemy", "  enemy:2: Expected identifier\r\nstack traceback:\n  x"),
            "enemy.lua did not load: enemy:2: Expected identifier");
}

TEST(RuntimeErrorText, HintsAndSourceLine) {
  struct Case {
    const char* message;
    // Empty when there is no source line to quote. Like a blank line, that leaves the message
    // unchanged, down to its `\r\n`.
    std::optional<std::string_view> line;
    const char* expected;
  };
  // Hint and source line go between the message's first line and the rest. The source line loses
  // its own indent and gets six spaces: `\tfoo()` lands as `      foo()` ahead of `line2`.
  const Case cases[] = {
      {"enemy:12: attempt to index nil with 'hp'\nmore", "    local v = enemy.stats.hp + 1",
       "enemy:12: attempt to index nil with 'hp'\n  `enemy.stats` is nil, and `.hp` was read from it.\n      local v = "
       "enemy.stats.hp + 1\nmore"},
      // Two different subjects: no hint, the line still comes.
      {"e:1: attempt to index nil with 'hp'", "a.hp = b.hp", "e:1: attempt to index nil with 'hp'\n      a.hp = b.hp"},
      // After a string, a call or an element: not a name.
      {"e:1: attempt to index nil with 'hp'", "f().hp", "e:1: attempt to index nil with 'hp'\n      f().hp"},
      {"e:1: attempt to index nil with 'hp'", "t[1].hp", "e:1: attempt to index nil with 'hp'\n      t[1].hp"},
      {"e:1: attempt to index nil with 'hp'", "x = (\"s\").hp", "e:1: attempt to index nil with 'hp'\n      x = (\"s\").hp"},
      // A longer field name does not count as the field.
      {"e:1: attempt to index nil with 'hp'", "a.hpx + b.hp",
       "e:1: attempt to index nil with 'hp'\n  `b` is nil, and `.hp` was read from it.\n      a.hpx + b.hp"},
      {"e:3: attempt to call a nil value\nline2", "\tfoo()", "e:3: attempt to call a nil value\n      foo()\nline2"},
      {"e:3: boom\nx", std::nullopt, "e:3: boom\nx"},
      {"e:3: boom\r\nx", "   \t ", "e:3: boom\r\nx"},
  };
  for (const auto& c : cases) EXPECT_EQ(vs::rewrite_runtime_error(c.message, c.line), c.expected) << c.message;
}

TEST(SyncedMissingError, NamesKeyAndKind) {
  EXPECT_EQ(vs::synced_missing_error("door", "hp"),
            "door: synced.hp \u2014 this script declares no `replicated` table, so it has no synced vars. Add "
            "`replicated = { hp = <initial value> }` at the top of door (scripting.md \u00a716). A Networked node "
            "replicates its transform without one; synced vars are the other half.");
}

TEST(WritesParams, Table) {
  struct Case {
    const char* text;
    bool expected;
  };
  // Handing the whole table on, as an argument, an alias or a table entry, counts as a write,
  // since the fields can then be changed under another name. Reading a field or comparing it with
  // `==` does not.
  const Case cases[] = {
      {"params.speed = 5", true},      {"f(params)", true},
      {"local p = params", true},      {"local t = {params}", true},
      {"x_params.speed = 1", true},          {"params [\"a\"] = 1", true},
      {"if params.speed == 5 then end", false},
      {"print(params.speed)", false},  {"myparams = 1", false},
      {"params[\"a\"] == 1", false},   {"local p = params\n", true},
      {"", false},                     {"params", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vs::writes_params(c.text), c.expected) << c.text;
}

TEST(ScriptLookup, RootsExtensionsAndOutsidePaths) {
  namespace fs = std::filesystem;
  fs::path base = fs::path(testing::TempDir()) / "vx_script_lookup";
  // A run that stopped early may have left its tree behind, and creating a link over an existing
  // one throws.
  fs::remove_all(base);
  fs::create_directories(base / "a" / "enemies");
  fs::create_directories(base / "b");
  std::ofstream(base / "a" / "enemies" / "boss.lua") << "";
  std::ofstream(base / "b" / "extra.lua") << "";
  const std::vector<fs::path> roots{base / "a", base / "b"};
  EXPECT_EQ(vs::script_chunk_name(roots, "enemies/boss"), base / "a" / "enemies" / "boss.lua");
  EXPECT_EQ(vs::script_chunk_name(roots, "extra"), base / "b" / "extra.lua");
  EXPECT_EQ(vs::script_chunk_name(roots, "extra.lua"), base / "b" / "extra.lua");
  // A name found in no root still gets a path, under the first root.
  EXPECT_EQ(vs::script_chunk_name(roots, "nowhere"), base / "a" / "nowhere.lua");
  // Separators become `_`, so the name is a single file inside the first root: `../x/y` gives
  // `.._x_y.lua`.
  EXPECT_EQ(vs::script_chunk_name(roots, "../x/y"), base / "a" / "__outside_project__" / ".._x_y.lua");
  EXPECT_EQ(vs::script_chunk_name(roots, "/etc/passwd"), base / "a" / "__outside_project__" / "_etc_passwd.lua");
  EXPECT_EQ(vs::script_chunk_name(roots, "C:\\w"), base / "a" / "__outside_project__" / "C:_w.lua");
  // Links: a file or folder that leads out of its root is no script there;
  // one that stays inside is found through the link.
  fs::create_directories(base / "out");
  std::ofstream(base / "out" / "evil.lua") << "";
  fs::create_symlink(base / "out" / "evil.lua", base / "a" / "evil.lua");
  fs::create_directory_symlink(base / "out", base / "a" / "lnk");
  fs::create_directory_symlink(base / "a" / "enemies", base / "a" / "foes");
  EXPECT_EQ(vs::script_chunk_name(roots, "evil"), base / "a" / "__outside_project__" / "evil.lua");
  EXPECT_EQ(vs::script_chunk_name(roots, "lnk/evil"), base / "a" / "__outside_project__" / "lnk_evil.lua");
  // The path keeps the link's own spelling, `foes`, and is not resolved to `enemies`.
  EXPECT_EQ(vs::script_chunk_name(roots, "foes/boss"), base / "a" / "foes" / "boss.lua");
  // Links are removed themselves, not followed. The checks above are EXPECTs, so a failed one
  // still reaches this cleanup.
  fs::remove_all(base);
}
