// Script paths and the `assets` file functions: where a path leads, the
// paths that are refused, the read limit, text and bytes, writes with their
// folders, removal and listings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "online_eval.hpp"
#include "script_support.hpp"
#include "vexmora_script/data_files.hpp"
#include "vexmora_script/game_files.hpp"
#include "vexmora_script/save_api.hpp"

namespace data_files_test {

namespace fs = std::filesystem;

// Opened in binary so that NUL and line-end bytes come back as stored. A file that can't be opened
// gives an empty string, so a comparison with non-empty text also proves that the file exists.
std::string slurp_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the missing parent folders first, since an output stream creates a file but no folder. An
// existing file is truncated. The stream is a temporary, closed at the end of its statement, so
// the bytes are in the file before a script reads it.
void put_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A path is split into the folder it starts from and the text that remains. Only that split is
// compared, so none of these folders has to exist.
TEST(ScriptPaths, UserPathsLeadToThePlayersFolder) {
  const fs::path proj = "/games/proj", data = "/home/p/.local/share/studio/game";
  struct Case {
    std::optional<fs::path> data;
    std::string text;
    fs::path base;
    std::string rest;
    bool user;
  } cases[] = {
      {std::nullopt, "user://notes.txt", proj / "save" / "user", "notes.txt", true},
      {data, "user://notes.txt", data / "user", "notes.txt", true},
      {data, "user://", data / "user", "", true},
      {data, "user:/x", proj, "user:/x", false},
      {data, "USER://x", proj, "USER://x", false},
      {data, "levels/one.json", proj, "levels/one.json", false},
  };
  for (const Case& c : cases) {
    auto split = vexmora_script::resolve_asset_path(proj, c.data, c.text);
    EXPECT_EQ(split.base, c.base) << c.text;
    EXPECT_EQ(split.rest, c.rest) << c.text;
    EXPECT_EQ(split.user, c.user) << c.text;
  }
  // Save slots follow the same choice of folder. Without a data folder the user folder lies inside
  // the slots' folder (`save/user` beside `save/main.ron`); with one they are siblings,
  // `data/user` and `data/save`.
  EXPECT_EQ(vexmora_script::save_slot_path(vexmora_script::user_data_dir(proj, std::nullopt), "main"),
            proj / "save" / "main.ron");
  EXPECT_EQ(vexmora_script::save_slot_path(vexmora_script::user_data_dir(proj, data), "main"),
            data / "save" / "main.ron");
}

// Gives each test its own host and folder tree. The project and the data folder are siblings under
// `root`, so one `..` out of either still lands in a place the test can inspect and clean up.
class DataFiles : public testing::Test {
 protected:
  // The test's name is part of the path, so two tests don't share files, and the first removal
  // clears what an interrupted run left. `root/data` is handed to the host but not created: a test
  // makes it when it needs it, or the first write does.
  void SetUp() override {
    root = fs::path(testing::TempDir()) /
           ("data_files_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    fs::create_directories(root / "proj");
    *host.project_folder->borrow_mut() = root / "proj";
    *host.data_folder->borrow_mut() = root / "data";
  }
  // `remove_all` deletes a symbolic link itself and doesn't follow it, so the link tests need no
  // cleaning of their own.
  void TearDown() override { fs::remove_all(root); }

  online_eval::Outcome eval(const std::string& code) { return online_eval::eval(host, code); }
  // The results of `code` joined by tabs, or "error: " and the error.
  std::string results(const std::string& code) {
    // A script error and a returned failure stay apart here: a raised error becomes "error: ...",
    // while `return nil, "why"` becomes "nil\twhy". An absent value is spelled "nil", so a
    // successful read of "inside" gives "inside\tnil".
    auto r = eval(code);
    if (!r.ok) return "error: " + r.error;
    std::string out;
    for (std::size_t i = 0; i < r.values.size(); ++i) out += (i ? "\t" : "") + r.values[i].value_or("nil");
    return out;
  }
  // Takes the console lines gathered since the last call. Tests also call it for its side effect
  // alone, to drop expected lines before they count new ones.
  std::vector<vexmora_script::ConsoleLine> drained() { return vexmora_script::drain_console(host); }

  // googletest builds a new fixture object for each test, so state the host carries, such as a
  // warning given once a run or the counted size of the game's files, starts fresh.
  vexmora_script::ScriptHost host = vexmora_script::install_global_api();
  fs::path root;
};

TEST_F(DataFiles, PathsThatLeaveTheirFolderAreRefusedWithAWarning) {
  const std::string project =
      "a path is relative to the project and stays inside it — an absolute path or `..` is "
      "refused";
  const std::string user =
      "a `user://` path stays inside the player's folder — an absolute path or `..` is refused";
  // `why` is a reference to one of the two strings above, which outlive the table. The cases cover
  // the forms of leaving: `..` at the start or after a folder, a leading slash, a drive letter,
  // and the same with backslashes.
  struct Case {
    std::string path;
    const std::string& why;
  } cases[] = {
      {"../x.txt", project},     {"/etc/x", project}, {"C:/x", project},     {"a/../../x", project},
      {"a\\..\\..\\x", project}, {"\\x", project},    {"user://../x", user}, {"user:///etc/x", user},
  };
  for (const Case& c : cases) {
    const std::string message = "assets.readText(\"" + c.path + "\"): " + c.why;
    // The path goes into a Lua long bracket, where a backslash is an ordinary character. In a
    // quoted string `a\..\..\x` would be read as escapes and would not compile.
    EXPECT_EQ(results("return assets.readText([[" + c.path + "]])"), "nil\t" + message);
    // Drained inside the loop, so the count of one belongs to this case alone. The script and the
    // console get the same text.
    auto lines = drained();
    ASSERT_EQ(lines.size(), 1u) << c.path;
    EXPECT_EQ(lines[0].text, message);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_FALSE(lines[0].location);
  }
  // A refused write answers false where a refused read answers nil. Joined to the project folder,
  // `../x.txt` would land at `root/x.txt`, which is why that place is checked next.
  EXPECT_EQ(results("return assets.writeText('../x.txt', 'x')"),
            "false\tassets.writeText(\"../x.txt\"): " + project);
  EXPECT_FALSE(fs::exists(root / "x.txt"));
  put_file(root / "proj" / "data" / "x.txt", "inside");
  EXPECT_EQ(results("return assets.readText('./data/x.txt')"), "inside\tnil");
}

TEST_F(DataFiles, LinksLeadingOutOfTheirFolderAreRefusedAndOutsideFilesStayUnchanged) {
  // Without a data folder `user://` is the project's save/user.
  *host.data_folder->borrow_mut() = std::nullopt;
  const fs::path outside = root / "outside", proj = root / "proj", user = proj / "save" / "user";
  put_file(outside / "file.txt", "outside text");
  put_file(outside / "victim.txt", "victim");
  put_file(outside / "target.txt", "target");
  fs::create_directories(user);
  fs::create_directory_symlink(outside, proj / "lnk");
  fs::create_directory_symlink(outside, user / "ulnk");
  fs::create_symlink(outside / "target.txt", user / "ulnkfile.txt");
  // This link's target does not exist. Opening it for writing would follow the link and create
  // `outside/absent.txt`, so a check that merely asks whether the target exists would miss it.
  fs::create_symlink(outside / "absent.txt", user / "dangling.txt");
  fs::create_directory_symlink(outside, user / "victims");
  const std::string project_why =
      "a path is relative to the project and stays inside it — an absolute path or `..` is refused";
  const std::string user_why =
      "a `user://` path stays inside the player's folder — an absolute path or `..` is refused";
  struct Case {
    std::string call, args, path, why;
  } cases[] = {
      {"readText", "", "lnk/file.txt", project_why},
      {"readBytes", "", "lnk/file.txt", project_why},
      {"writeText", ", 'x'", "lnk/new.txt", project_why},
      {"writeText", ", 'x'", "lnk/file.txt", project_why},
      {"readText", "", "user://ulnk/file.txt", user_why},
      {"writeText", ", 'x'", "user://ulnkfile.txt", user_why},
      {"writeBytes", ", 'x'", "user://dangling.txt", user_why},
      {"writeText", ", 'x'", "user://ulnk/deep/new.txt", user_why},
      {"remove", "", "user://victims/victim.txt", user_why},
  };
  // The result starts with "nil" or "false" depending on the call, so its end is compared. The
  // text of each of these paths is harmless; the refusal comes from where the links lead.
  for (const Case& c : cases) {
    const std::string want = "assets." + c.call + "(\"" + c.path + "\"): " + c.why;
    const std::string got = results("return assets." + c.call + "('" + c.path + "'" + c.args + ")");
    EXPECT_TRUE(got.ends_with(want)) << got;
    drained();
  }
  // These two have no error value to return: `getFile` answers nil and `getContents` an empty list
  // for a path that passes a link out.
  EXPECT_EQ(results("return assets.getFile('lnk/file.txt')"), "nil");
  EXPECT_EQ(results("return #assets.getContents('lnk')"), "0");
  drained();
  EXPECT_EQ(slurp_file(outside / "file.txt"), "outside text");
  EXPECT_EQ(slurp_file(outside / "victim.txt"), "victim");
  EXPECT_EQ(slurp_file(outside / "target.txt"), "target");
  // Each absent name belongs to one refused write: `new.txt` to `lnk/new.txt`, `absent.txt` to the
  // dangling link, and `deep` to `ulnk/deep/new.txt`, whose folder must not be made before the
  // refusal either.
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_FALSE(fs::exists(outside / "absent.txt"));
  EXPECT_FALSE(fs::exists(outside / "deep"));

  // A link that stays inside keeps working, both ways.
  put_file(proj / "levels" / "one.txt", "one");
  // The target is in the project, so the resolved place counts and not the mere presence of a
  // link. The write through `alias` then has to show up in `levels`.
  fs::create_directory_symlink(proj / "levels", proj / "alias");
  EXPECT_EQ(results("return assets.readText('alias/one.txt')"), "one\tnil");
  EXPECT_EQ(results("return assets.writeText('alias/two.txt', 'two')"), "true\tnil");
  EXPECT_EQ(slurp_file(proj / "levels" / "two.txt"), "two");
  // A listing goes through the link that stays inside, not the one out.
  fs::create_directories(proj / "mix");
  fs::create_directory_symlink(proj / "levels", proj / "mix" / "in");
  fs::create_directory_symlink(outside, proj / "mix" / "out");
  fs::create_symlink(outside / "file.txt", proj / "mix" / "out.txt");
  // Entries carry the path through the link, `mix/in/one.txt` and not `levels/one.txt`. `two.txt`
  // is there because of the write through `alias` above. Both `out` and `out.txt` are left out
  // without ending the listing.
  EXPECT_EQ(results("return table.concat(assets.getContents('mix'), ',')"), "mix/in/one.txt,mix/in/two.txt");
}

// A path whose text stays inside but whose way passes a link out is told
// so: the link is named as the cause, beside the rule the refusal states.
TEST_F(DataFiles, ALinkThatLeadsOutIsNamedAsTheCause) {
  const fs::path outside = root / "outside", proj = root / "proj";
  put_file(outside / "file.txt", "outside text");
  fs::create_directories(proj / "levels");
  fs::create_directories(root / "data" / "user");
  fs::create_directory_symlink(outside, proj / "levels" / "out");
  fs::create_directory_symlink(outside, root / "data" / "user" / "ulnk");
  // The project's whole save folder linked away, as a game copied by
  // hand might have it.
  fs::create_directory_symlink(outside, proj / "save");
  const std::string tail = ", and a link is followed only while it stays inside";
  struct Case {
    bool data_folder;
    std::string call, args, path, cause;
  } cases[] = {
      {false, "writeText", ", 'x'", "user://x.txt", "the link `save` leads out of the project"},
      {false, "readText", "", "user://file.txt", "the link `save` leads out of the project"},
      {false, "remove", "", "user://file.txt", "the link `save` leads out of the project"},
      {false, "readJson", "", "levels/out/file.txt", "the link `levels/out` leads out of the project"},
      {false, "writeBytes", ", 'x'", "levels/out/deep/new.bin", "the link `levels/out` leads out of the project"},
      {true, "readBytes", "", "user://ulnk/file.txt", "the link `user/ulnk` leads out of the player's folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call + " " + c.path);
    if (c.data_folder)
      *host.data_folder->borrow_mut() = root / "data";
    else
      *host.data_folder->borrow_mut() = std::nullopt;
    const std::string said = "assets." + c.call + "(\"" + c.path + "\"): ";
    const std::string got = results("return assets." + c.call + "('" + c.path + "'" + c.args + ")");
    // The returned message is matched by its start: both rules, for the project and for the
    // player's folder, begin with "a ". The cause is looked for in the first of the two console
    // lines.
    EXPECT_NE(got.find(said + "a "), std::string::npos) << got;
    const auto lines = drained();
    ASSERT_EQ(lines.size(), 2u) << got;
    EXPECT_EQ(lines[0].text, said + c.cause + tail);
    EXPECT_EQ(lines[0].level, 1);
  }
  EXPECT_EQ(slurp_file(outside / "file.txt"), "outside text");
  EXPECT_FALSE(fs::exists(outside / "x.txt"));
  EXPECT_FALSE(fs::exists(outside / "deep"));
  // A path refused for its text alone names no link.
  *host.data_folder->borrow_mut() = std::nullopt;
  // `..` is enough to refuse this path, so a single line comes out where the cases above gave two.
  results("return assets.readText('../outside/file.txt')");
  EXPECT_EQ(drained().size(), 1u);
}

TEST_F(DataFiles, ReadsStopAtSixtyFourMebibytes) {
  put_file(root / "proj" / "big.bin", "");
  // Growing the file by `resize_file` sets its length without writing 64 MB from the test.
  // 67108864 is 64 * 1024 * 1024 and is still allowed; one byte more is refused, which puts the
  // limit itself on the permitted side.
  fs::resize_file(root / "proj" / "big.bin", 67108864);
  EXPECT_EQ(results("local b = assets.readBytes('big.bin') return #b"), "67108864");
  fs::resize_file(root / "proj" / "big.bin", 67108865);
  EXPECT_EQ(
      results("return assets.readText('big.bin')"),
      "nil\tassets.readText(\"big.bin\"): 67108865 bytes is more than the 64 MB a script read allows — is "
      "this a data file?");
  // Under the read limit, a file the scripts' memory has no room for is
  // refused before it is read.
  host.budget->memory_cap = 16u << 20;
  // The cap is lowered only now because the 64 MB read above could not fit under 16 MB. A 10 MB
  // file is smaller than the cap and is refused all the same, so comparing the file's size with
  // the cap alone would not be enough. 2 MB still passes.
  fs::resize_file(root / "proj" / "big.bin", 10u << 20);
  for (const char* call : {"readBytes", "readText"})
    EXPECT_EQ(results(std::string("return assets.") + call + "('big.bin')"),
              std::string("nil\tassets.") + call +
                  "(\"big.bin\"): not enough memory — a file of 10 MB would take the scripts past the 16 MB they "
                  "may hold between them")
        << call;
  fs::resize_file(root / "proj" / "big.bin", 2u << 20);
  EXPECT_EQ(results("return #assets.readBytes('big.bin')"), "2097152");
}

TEST_F(DataFiles, TextJsonAndBytes) {
  // The length is given because the bytes contain NULs, at which a plain literal would end: 8
  // bytes of signature, 4 of length and the 4 letters make 16.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  put_file(root / "data" / "user" / "pic.png", png);
  put_file(root / "proj" / "null.json", "null");
  put_file(root / "proj" / "bad.json", "{\"a\": ");
  put_file(root / "proj" / "list.json", "[1, 2, {\"k\": \"v\"}]");
  fs::create_directories(root / "proj" / "folder");
  // 0x89 can't begin a UTF-8 sequence, so the text read fails at the first byte. The byte read
  // returns it unchanged as 137, with "PNG" at Lua positions 2 to 4.
  EXPECT_EQ(results("return assets.readText('user://pic.png')"),
            "nil\tassets.readText(\"user://pic.png\"): not UTF-8 text — `assets.readBytes` reads any file");
  EXPECT_EQ(results("local b = assets.readBytes('user://pic.png') return #b, b:byte(1), b:sub(2, 4)"),
            "16\t137\tPNG");
  // A JSON null is a successful read of nil, so a script has to look at the second value, not the
  // first, to tell it from a failure.
  EXPECT_EQ(results("return assets.readJson('null.json')"), "nil\tnil");
  EXPECT_EQ(results("local t = assets.readJson('list.json') return #t, t[3].k"), "3\tv");
  // Only the fixed part of the message is compared; what follows the dash is the detail of the
  // parse error.
  const std::string bad = results("return assets.readJson('bad.json')");
  EXPECT_TRUE(bad.starts_with("nil\tassets.readJson(\"bad.json\"): not valid JSON — ")) << bad;
  EXPECT_EQ(results("return assets.readText('missing.txt')"),
            "nil\tassets.readText(\"missing.txt\"): no such file in the project");
  EXPECT_EQ(results("return assets.readBytes('user://missing')"),
            "nil\tassets.readBytes(\"user://missing\"): no such file in the player's folder");
  EXPECT_EQ(results("return assets.readText('folder')"),
            "nil\tassets.readText(\"folder\"): no such file in the project");
  // The number 12 is taken as the text "12" and looked up like a file name. A table has no such
  // text form, so it raises an error instead of returning nil and a message.
  EXPECT_EQ(results("return assets.readText(12)"),
            "nil\tassets.readText(\"12\"): no such file in the project");
  EXPECT_TRUE(results("return assets.readText({})").starts_with("error: ")) << "a table is no path";
  // A FIFO is there, but never read.
  ASSERT_EQ(::mkfifo((root / "proj" / "pipe.txt").c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until something opens it for writing. A read that
  // didn't look at the file's type first would hang this test instead of failing it.
  EXPECT_EQ(results("return assets.readText('pipe.txt')"), "nil\tassets.readText(\"pipe.txt\"): not a regular file");
}

TEST_F(DataFiles, WritesMakeTheirFoldersAndReplaceTheFile) {
  EXPECT_EQ(results("return assets.writeText('user://a/b/c.txt', 'one')"), "true\tnil");
  // The C++ literal passes `\0` on to Lua, which makes it a NUL byte. The file then holds exactly
  // the 4 bytes "two\0": the earlier "one" is replaced, not appended to, and the NUL doesn't cut
  // the text short.
  EXPECT_EQ(results("return assets.writeBytes('user://a/b/c.txt', 'two\\0')"), "true\tnil");
  EXPECT_EQ(slurp_file(root / "data" / "user" / "a" / "b" / "c.txt"), std::string("two\0", 4));
  // Four ways to name a folder: one made by the write above, the player's folder in two spellings,
  // and the project itself through the empty path.
  for (const std::string path : {"user://a", "user://", "user://.", ""})
    EXPECT_EQ(results("return assets.writeText('" + path + "', 'x')"),
              "false\tassets.writeText(\"" + path + "\"): that is a folder, not a file");
  put_file(root / "data" / "user" / "file", "x");
  // A plain file stands where the folder is needed. The reason after the dash is left open, so
  // only the beginning is compared.
  const std::string blocked = results("return assets.writeText('user://file/inner.txt', 'x')");
  EXPECT_TRUE(blocked.starts_with(
      "false\tassets.writeText(\"user://file/inner.txt\"): could not create its folder — "))
      << blocked;
  drained();

  // With a data folder, writing into the project warns once a run; the
  // player's own files never do.
  EXPECT_EQ(results("return assets.writeText('notes/a.txt', 'x')"), "true\tnil");
  EXPECT_EQ(results("return assets.writeText('notes/b.txt', 'x')"), "true\tnil");
  EXPECT_EQ(results("return assets.writeText('user://c.txt', 'x')"), "true\tnil");
  // One line for three writes, and it names `notes/a.txt`. The earlier refused write to the empty
  // path was also aimed at the project, so a refusal doesn't use up the warning.
  auto lines = drained();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      lines[0].text,
      "assets.writeText(\"notes/a.txt\"): written into the game's install folder. A new build will not see "
      "it, and an installed game may not be allowed to write there — a player's own files belong under "
      "`user://`");
  EXPECT_EQ(slurp_file(root / "proj" / "notes" / "b.txt"), "x");
}

TEST_F(DataFiles, WriteJsonIsCompactOrPrettyAndChecksItsOptions) {
  EXPECT_EQ(results("return assets.writeJson('user://c.json', {a = {1, 2}})"), "true\tnil");
  EXPECT_EQ(slurp_file(root / "data" / "user" / "c.json"), "{\"a\":[1,2]}");
  EXPECT_EQ(results("return assets.writeJson('user://p.json', {a = 1}, {pretty = true})"), "true\tnil");
  EXPECT_EQ(slurp_file(root / "data" / "user" / "p.json"), "{\n  \"a\": 1\n}");
  // A wrong option raises an error and does not return false, so the script needs no `return` for
  // the test to see it.
  const std::string indent = results("assets.writeJson('user://i.json', {}, {indent = 2})");
  EXPECT_TRUE(indent.starts_with("error: assets.writeJson: no option called `indent`")) << indent;
  const std::string pretty = results("assets.writeJson('user://i.json', {}, {pretty = 1})");
  EXPECT_TRUE(pretty.starts_with("error: assets.writeJson: `pretty` takes true or false")) << pretty;
  EXPECT_TRUE(results("assets.writeJson('user://f.json', print)").starts_with("error: ")) << "no JSON form";
  // Neither file may exist, not even empty: the options and the value have to be checked before
  // the file is opened.
  EXPECT_FALSE(fs::exists(root / "data" / "user" / "i.json"));
  EXPECT_FALSE(fs::exists(root / "data" / "user" / "f.json"));
}

TEST_F(DataFiles, OnlyThePlayersOwnFilesCanBeRemoved) {
  put_file(root / "proj" / "data" / "x.txt", "x");
  put_file(root / "data" / "user" / "old.txt", "x");
  fs::create_directories(root / "data" / "user" / "dir");
  EXPECT_EQ(
      results("return assets.remove('data/x.txt')"),
      "false\tassets.remove(\"data/x.txt\"): only the player's own files can be removed — a `user://` path. "
      "The game's files ship with it");
  EXPECT_TRUE(fs::exists(root / "proj" / "data" / "x.txt"));
  // A folder gets the same answer as a missing file, so `remove` works on files alone and doesn't
  // take a folder away, even an empty one.
  for (const std::string path : {"user://missing.txt", "user://dir"})
    EXPECT_EQ(results("return assets.remove('" + path + "')"),
              "false\tassets.remove(\"" + path + "\"): no such file in the player's folder");
  // Nothing exists at the place this path would lead to, yet the answer is the `..` rule and not
  // "no such file": the text is judged before any file is looked for.
  EXPECT_EQ(results("return assets.remove('user://../proj/data/x.txt')"),
            "false\tassets.remove(\"user://../proj/data/x.txt\"): a `user://` path stays inside the player's "
            "folder "
            "— an absolute path or `..` is refused");
  EXPECT_EQ(results("return assets.remove('user://old.txt')"), "true\tnil");
  EXPECT_FALSE(fs::exists(root / "data" / "user" / "old.txt"));
}

TEST_F(DataFiles, GetFileAndGetContents) {
  put_file(root / "proj" / "levels" / "one.json", "{}");
  put_file(root / "proj" / "levels" / "deep" / "two.json", "{}");
  put_file(root / "data" / "user" / "saves" / "first.ron", "{}");
  EXPECT_EQ(results("return assets.getFile('levels')"), "nil");
  EXPECT_EQ(results("return assets.getFile('levels/one.json')"),
            (root / "proj" / "levels" / "one.json").string());
  // This path leads back to a file in the project and is refused even so, because `..` is not
  // allowed wherever it ends. It accounts for the one console line; the nil for a folder above is
  // silent.
  EXPECT_EQ(results("return assets.getFile('../proj/levels/one.json')"), "nil");
  EXPECT_EQ(drained().size(), 1u);
  EXPECT_EQ(results("return table.concat(assets.getContents('./levels'), ',')"),
            "levels/deep/two.json,levels/one.json");
  EXPECT_EQ(results("return table.concat(assets.getContents('user://saves'), ',')"),
            "user://saves/first.ron");
  // A missing folder is an empty listing without a word; the absolute path is an empty listing
  // with a warning, the one line counted next.
  EXPECT_EQ(results("return #assets.getContents('nowhere'), #assets.getContents('/etc')"), "0\t0");
  EXPECT_EQ(drained().size(), 1u);
}

TEST_F(DataFiles, AListingStopsAtTwentyThousandFiles) {
  const fs::path many = root / "data" / "user" / "many";
  fs::create_directories(many);
  // Each stream is a temporary and closes at once, so the loop doesn't hold thousands of open
  // files. 20001 is one more than the limit, the smallest count that must be cut.
  for (int i = 0; i < 20001; ++i) std::ofstream(many / ("f" + std::to_string(i)));
  EXPECT_EQ(results("return #assets.getContents('user://many')"), "20000");
  auto lines = drained();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "assets.getContents(\"user://many\"): stopped at 20000 files — narrow the folder");
}

// What a game keeps is counted from its folders at its first write; a write
// that would take it past the bound is refused before anything is written,
// and a smaller one or a removal makes room again. The folders hold a sparse
// file that leaves eight bytes of room.
TEST_F(DataFiles, WritesStopAtWhatAGameMayKeep) {
  using vexmora_script::kGameFilesMaxBytes;
  put_file(root / "data" / "save" / "old.bin", "");
  // 24 is the size of the slot file the next line's flush creates. After it the folders hold
  // `kGameFilesMaxBytes - 8`. The file must be in place before that flush, as the count is taken
  // at the first write.
  fs::resize_file(root / "data" / "save" / "old.bin", kGameFilesMaxBytes - 8 - 24);
  EXPECT_EQ(results("save.set('k', 1) return save.flush()"), "true");
  const std::string slot = slurp_file(root / "data" / "save" / "main.ron");
  // The arithmetic of all steps below rests on these 24 bytes. If the slot's format changes, the
  // test stops here and not in a confusing total further down.
  ASSERT_EQ(slot.size(), 24u) << slot;
  const auto refusal = [](const std::string& call, const std::string& path, std::uint64_t total) {
    return call + "(\"" + path + "\"): the game's files would hold " + std::to_string(total) +
           " bytes, more than the 1073741824 (1 GB) a game may keep in its save and data folders — nothing was "
           "written, and what was saved stays. Remove what is stale first (`assets.remove` takes a `user://` path)";
  };
  // The steps depend on each other in order. With 8 bytes of room, `a.txt` fills them and `b.bin`
  // gives the maximum + 1. Cut to 3 bytes, `a.txt` leaves 5: nine bytes in its place give -8 + 9,
  // again + 1, and `[1,2,3]`, 7 bytes, gives -8 + 3 + 7 = + 2. Once `a.txt` is removed, the 7
  // bytes fit.
  struct Step {
    std::string code, answer;
  } steps[] = {
      {"return assets.writeText('user://a.txt', '12345678')", "true\tnil"},
      {"return assets.writeBytes('user://b.bin', 'x')",
       "false\t" + refusal("assets.writeBytes", "user://b.bin", kGameFilesMaxBytes + 1)},
      // Replaced by less, a file makes room; past the room, it stays as it was.
      {"return assets.writeText('user://a.txt', '123')", "true\tnil"},
      {"return assets.writeText('user://a.txt', '123456789')",
       "false\t" + refusal("assets.writeText", "user://a.txt", kGameFilesMaxBytes + 1)},
      {"return assets.writeJson('notes/n.json', {1, 2, 3})",
       "false\t" + refusal("assets.writeJson", "notes/n.json", kGameFilesMaxBytes + 2)},
      {"return assets.remove('user://a.txt')", "true\tnil"},
      {"return assets.writeJson('notes/n.json', {1, 2, 3})", "true\tnil"},
  };
  for (const Step& step : steps) EXPECT_EQ(results(step.code), step.answer) << step.code;
  EXPECT_FALSE(fs::exists(root / "data" / "user" / "b.bin"));
  EXPECT_FALSE(fs::exists(root / "data" / "user" / "a.txt"));
  drained();

  // A slot that would grow past the room is not written: the file keeps the
  // save before it, and the store keeps its change for a later flush.
  EXPECT_EQ(results("save.set('k', string.rep('s', 100)) return save.flush()"), "false");
  // The string of 100 would need far more than the few bytes left. The old slot has to be intact
  // byte for byte, so the size must be checked before the file is opened for writing.
  EXPECT_EQ(slurp_file(root / "data" / "save" / "main.ron"), slot);
  auto lines = drained();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].text.starts_with("save: the slot main was not written: the game's files would hold "))
      << lines[0].text;
  // A one-digit value fits in place of the old slot, so the refused flush has not blocked the
  // store.
  EXPECT_EQ(results("save.set('k', 2) return save.flush()"), "true");
}

TEST_F(DataFiles, AGameKeepsAtMostTenThousandFiles) {
  const fs::path many = root / "data" / "user" / "many";
  fs::create_directories(many);
  // Makes one file fewer than the maximum, 9999, so `last.txt` is the 10000th and still allowed,
  // and the next would be 10001. They have to exist before the first script write, when the count
  // is taken.
  for (std::uint64_t i = 0; i + 1 < vexmora_script::kGameFilesMaxCount; ++i)
    std::ofstream(many / ("f" + std::to_string(i)));
  EXPECT_EQ(results("return assets.writeText('user://last.txt', 'x')"), "true\tnil");
  EXPECT_EQ(results("return assets.writeText('user://one-more.txt', 'x')"),
            "false\tassets.writeText(\"user://one-more.txt\"): the game would keep 10001 files, more than the "
            "10000 a game may keep in its save and data folders — nothing was written, and what was saved stays. "
            "Remove what is stale first (`assets.remove` takes a `user://` path)");
  // With the count full, replacing a file passes because it adds none. Removing one then frees
  // exactly the place that `one-more.txt` was refused a moment ago.
  EXPECT_EQ(results("return assets.writeText('user://many/f7', 'replaced')"), "true\tnil");
  EXPECT_EQ(results("return assets.remove('user://many/f7')"), "true\tnil");
  EXPECT_EQ(results("return assets.writeText('user://one-more.txt', 'x')"), "true\tnil");
}

}  // namespace data_files_test
