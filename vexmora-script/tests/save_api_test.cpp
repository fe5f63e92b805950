// Save slots: the slot file's text form, what its reader accepts, and the
// `save` table's store, limits, slot switches and flushes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "online_eval.hpp"
#include "script_support.hpp"
#include "vexmora_script/save_api.hpp"
#include "vexmora_script/save_ron.hpp"

namespace save_api_test {

namespace fs = std::filesystem;
using vexmora_core::save::SaveValue;
using vexmora_script::SaveMap;

// Binary mode keeps the "\r\n" line ends that the tests compare. A file that can't be opened reads
// as an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the parent folders, so a test can place a slot file before the store has created its
// folder. The stream closes at the end of the statement.
void write_all(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Equal, with any NaN equal to any NaN and the sign of zero kept.
bool same_value(const SaveValue& a, const SaveValue& b) {
  // Equal kinds are settled first; without this the std::get calls below would throw on a
  // mismatch.
  if (a.value.index() != b.value.index()) return false;
  if (const double* x = std::get_if<double>(&a.value)) {
    const double y = std::get<double>(b.value);
    if (std::isnan(*x)) return std::isnan(y);
    // 0.0 == -0.0 holds, so the sign bit is compared as well to notice a lost minus.
    return *x == y && std::signbit(*x) == std::signbit(y);
  }
  if (const auto* t = std::get_if<SaveValue::Table>(&a.value)) {
    const auto& u = std::get<SaveValue::Table>(b.value);
    if (t->size() != u.size()) return false;
    // Pairs are compared place by place: the same pairs in another order count as different. Keys
    // and values go through this function again, so a NaN deep inside is handled too.
    for (std::size_t i = 0; i < t->size(); ++i)
      if (!same_value((*t)[i].key, u[i].key) || !same_value((*t)[i].value, u[i].value)) return false;
    return true;
  }
  return a == b;
}

SaveValue table(SaveValue::Table pairs) { return SaveValue::table(std::move(pairs)); }

TEST(SaveSlotText, EachValueWritesItsTextAndReadsBackTheSame) {
  EXPECT_EQ(*vexmora_script::write_save_slot_text({}), "{}");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    SaveValue value;
    std::string text;
  } cases[] = {
      {SaveValue::num(3), "Num(3.0)"},
      {SaveValue::num(0.1), "Num(0.1)"},
      {SaveValue::num(-0.0), "Num(-0.0)"},
      {SaveValue::num(9007199254740992.0), "Num(9007199254740992.0)"},
      {SaveValue::num(1e21), "Num(1000000000000000000000.0)"},
      {SaveValue::num(1e-7), "Num(0.0000001)"},
      {SaveValue::num(inf), "Num(inf)"},
      {SaveValue::num(-inf), "Num(-inf)"},
      {SaveValue::num(std::nan("")), "Num(NaN)"},
      {SaveValue::str("a\"b\\c\n"), "Str(\"a\\\"b\\\\c\\n\")"},
      {SaveValue::str("it's\t\x01"), "Str(\"it\\'s\\t\\u{1}\")"},
      {SaveValue::boolean(true), "Bool(true)"},
      {SaveValue::nil(), "Nil"},
      {table({}), "Table([])"},
      // Pairs keep their order, and a table inside a pair spreads over lines
      // one level deeper than the line that opened it.
      {table({{SaveValue::str("z"), SaveValue::num(1)},
              {SaveValue::num(1), table({})},
              {SaveValue::str("a"), table({{SaveValue::boolean(false), SaveValue::nil()}})}}),
       "Table([\r\n        (Str(\"z\"), Num(1.0)),\r\n        (Num(1.0), Table([])),\r\n"
       "        (Str(\"a\"), Table([\r\n            (Bool(false), Nil),\r\n        ])),\r\n    ])"},
  };
  for (const Case& c : cases) {
    // Each value is wrapped as the single key of a slot, because the writer and the reader take
    // whole slots. The value therefore starts on a line indented by 4, which is why a table's
    // pairs are expected at 8 and those of an inner table at 12.
    const SaveMap one{{"k", c.value}};
    auto text = vexmora_script::write_save_slot_text(one);
    ASSERT_TRUE(text) << c.text;
    EXPECT_EQ(*text, "{\r\n    \"k\": " + c.text + ",\r\n}");
    auto back = vexmora_script::parse_save_slot_text(*text);
    // An ASSERT, since `at` on a missing key would throw.
    ASSERT_TRUE(back && back->contains("k")) << c.text;
    // Plain equality would fail for NaN and would not notice a changed zero sign.
    EXPECT_TRUE(same_value(back->at("k"), c.value)) << c.text;
  }
}

// Builds a slot with `depth` tables inside each other, each the value of a pair with key 1.0. A
// depth of 1 gives `{"k": Table([(Num(1.0), Nil)])}`.
std::string nested_tables(int depth) {
  std::string text = "{\"k\": ";
  for (int i = 0; i < depth; ++i) text += "Table([(Num(1.0), ";
  text += "Nil";
  for (int i = 0; i < depth; ++i) text += ")])";
  return text + "}";
}

TEST(SaveSlotText, EditedFilesLoadAndAnyFaultGivesTheEmptySlot) {
  auto loaded = vexmora_script::parse_save_slot_text(
      "// by hand\r\n{\n  \"a\": Num(5), /* note */ \"b\": Bool(false),\n  \"a\": Num(6),\n"
      "  \"s\": Str(r#\"x\"y\"#), \"t\": Str(\"\\x41\\u{e9}\"), \"n\": Num(.5), \"e\": Num(1e3),\n"
      "  \"i\": Num(+inf), \"p\": Table([(Nil, Num(1),),],), }\n// end\n");
  ASSERT_TRUE(loaded);
  // Nine entries are written, but "a" appears twice, so eight keys remain.
  EXPECT_EQ(loaded->size(), 8u);
  EXPECT_EQ(loaded->at("a"), SaveValue::num(6));  // a key twice keeps the later value
  // In the raw form `r#"..."#` a quote needs no escape.
  EXPECT_EQ(loaded->at("s"), SaveValue::str("x\"y"));
  EXPECT_EQ(loaded->at("t"), SaveValue::str("A\xC3\xA9"));
  EXPECT_EQ(loaded->at("n"), SaveValue::num(0.5));
  EXPECT_EQ(loaded->at("e"), SaveValue::num(1000));
  // Commas after the last item are accepted in the pair as well as in the list, and a number needs
  // no decimal point.
  EXPECT_EQ(loaded->at("p"), table({{SaveValue::nil(), SaveValue::num(1)}}));
  EXPECT_TRUE(vexmora_script::parse_save_slot_text(nested_tables(40)));

  // Near misses of the accepted form, such as a missing comma, text after the closing brace, a
  // pair of one or three items, or an unclosed comment. The last one is about depth: 40 nested
  // tables load above, 50 are refused.
  const std::vector<std::string> refused = {"",
                                            "{\"a\": Nil()}",
                                            "{\"a\": Num(0x10)}",
                                            "{\"a\": Num(1_000)}",
                                            "{\"a\": Num(1.0)} x",
                                            "{\"a\": Num(1.0)",
                                            "{\"a\": nil}",
                                            "{a: Num(1.0)}",
                                            "{\"a\": Num(1.0) \"b\": Num(2.0)}",
                                            "{\"a\": Table([(Num(1.0))])}",
                                            "{\"a\": Table([(Num(1.0), Nil, Nil)])}",
                                            "{\"a\": Bool(1)}",
                                            "#![enable(implicit_some)]\n{}",
                                            "{\"a\": Num(1.0)}\n/* open",
                                            nested_tables(50)};
  // One fault refuses the whole text; the good entries before it are not handed back.
  for (const std::string& bad : refused) EXPECT_FALSE(vexmora_script::parse_save_slot_text(bad)) << bad;
}

// A host whose project and data folders are fresh folders under the test's
// own temporary folder.
class SaveApi : public testing::Test {
 protected:
  // Just the project folder is created. The data folder is named but left missing, so a test that
  // saves also shows that the store makes the folders it needs.
  void SetUp() override {
    root = fs::path(testing::TempDir()) /
           ("save_api_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    fs::create_directories(root / "proj");
    *host.project_folder->borrow_mut() = root / "proj";
    *host.data_folder->borrow_mut() = root / "data";
  }
  void TearDown() override { fs::remove_all(root); }

  // Runs the code and gives its first result as text. A script error comes back as text too,
  // starting with "error: ", so both outcomes can be compared with EXPECT_EQ.
  std::string first(const std::string& code) { return online_eval::first(host, code); }
  fs::path slot_file(const std::string& slot) { return root / "data" / "save" / (slot + ".ron"); }
  // Draining also empties the console, so a later check sees just the lines written after this
  // one.
  bool drain_texts_empty() { return vexmora_script::drain_console(host).empty(); }

  vexmora_script::ScriptHost host = vexmora_script::install_global_api();
  fs::path root;
};

TEST_F(SaveApi, GetSetAndDelete) {
  EXPECT_EQ(first("return save.slot()"), "main");
  EXPECT_EQ(first("return save.get('missing', 5)"), "5");
  EXPECT_EQ(first("return save.get('missing')"), "nil");
  // A key set to nil is present: it reads nil even with a default.
  EXPECT_EQ(first("save.set('k', nil) return save.get('k', 5)"), "nil");
  // The result tells whether the key was there. Here it was, though its value was nil; the second
  // delete finds nothing.
  EXPECT_EQ(first("return save.delete('k')"), "true");
  EXPECT_EQ(first("return save.delete('k')"), "false");
  // A stored table comes back as a new table each time.
  EXPECT_EQ(first("save.set('t', {1, {x = 2}}) local a = save.get('t') a[1] = 9 "
                  "return save.get('t')[1] + save.get('t')[2].x"),
            "3");
  // A number used as a key is turned into its text, so 7 and '7' name the same entry.
  EXPECT_EQ(first("save.set(7, 'seven') return save.get('7')"), "seven");
  EXPECT_TRUE(drain_texts_empty());
}

TEST_F(SaveApi, SetRefusesValuesThatNestTooDeepOrCannotBeStored) {
  struct Case {
    const char* value;
    const char* error;  // empty: stored
  } cases[] = {
      {"{{{{{1}}}}}", "save.set(\"k\"): replicated value nests deeper than 4 levels"},
      {"{{{{{}}}}}", ""},
      {"{{{{1}}}}", ""},
      {"print", "save.set(\"k\"): functions can't replicate"},
      {"coroutine.create(print)", "save.set(\"k\"): coroutines can't replicate"},
  };
  // The nesting limit is 4, counted as in the converter: the 1 inside five tables is at level 5
  // and is refused, while five tables with an empty innermost one are stored.
  for (const Case& c : cases) {
    const auto r = online_eval::eval(host, std::string("save.set('k', ") + c.value + ")");
    // A successful call counts as an empty error, so stored and refused cases share one
    // comparison.
    EXPECT_EQ(r.ok ? std::string() : r.error, c.error) << c.value;
  }
}

TEST_F(SaveApi, TheSlotHoldsAtMostTenThousandKeys) {
  ASSERT_EQ(first("for i = 1, 10000 do save.set('k' .. i, i) end return save.get('k10000')"), "10000");
  // The cap counts keys, so replacing one in a full slot still works.
  EXPECT_EQ(first("save.set('k1', 'replaced') return save.get('k1')"), "replaced");
  const std::string refused = first("save.set('new', 1)");
  EXPECT_NE(refused.find("save.set(\"new\"): the slot already holds 10000 keys."), std::string::npos)
      << refused;
}

// A file over the key cap (no game could have written it) is set aside like
// a damaged one, with a warning: otherwise no save could ever succeed again.
TEST_F(SaveApi, AFileOverTheKeyCapIsSetAsideAndSavingGoesOn) {
  std::string text = "{";
  // The loop includes 10000, which makes 10001 keys, one over the cap.
  for (int i = 0; i <= 10000; ++i) text += "\"k" + std::to_string(i) + "\": Num(1.0),";
  text += "}";
  // Has to come before the first save call: the slot is read once and then kept in memory.
  write_all(slot_file("main"), text);
  EXPECT_EQ(first("return save.get('k1', 'fresh')"), "fresh");
  const auto lines = vexmora_script::drain_console(host);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 1);
  EXPECT_EQ(lines[0].text,
            "save: the slot file main.ron holds more keys than the 10000 a slot may hold — it is kept as "
            "main.ron.broken at the next save, and the game goes on with a fresh slot");
  // The flush moves the oversized file aside before it writes the new one, so the player's text
  // survives unchanged as the .broken copy.
  EXPECT_EQ(first("save.set('k1', 2) return save.flush()"), "true");
  EXPECT_EQ(read_all(root / "data" / "save" / "main.ron.broken"), text);
  // The warning belongs to the load; the save that follows adds no second line.
  EXPECT_TRUE(drain_texts_empty());
}

// The arithmetic: a number costs 9 bytes whatever its key, so key names add nothing to the total.
// The first try needs 9 + 5 + 4194295 = 4194309, five over the limit. A refused call leaves the
// slot and its total as they were.
TEST_F(SaveApi, TheSlotHoldsAtMostFourMebibytesCountingWhatTheFileHeld) {
  write_all(slot_file("main"), "{\"a\": Num(1.0)}");  // 9 bytes once loaded
  // A string of n bytes costs 1 + 4 + n.
  EXPECT_EQ(first("save.set('big', string.rep('x', 4194295))"),
            "error: save.set(\"big\"): the slot would be 4194309 bytes, more than the 4194304 it may hold");
  // 9 + 5 + 4194290 = 4194304: exactly full is allowed.
  EXPECT_EQ(first("save.set('big', string.rep('x', 4194290)) return #save.get('big')"), "4194290");
  // A value whose text alone passes the slot is refused before it is copied.
  EXPECT_EQ(first("save.set('huge', {string.rep('x', 3000000), string.rep('y', 3000000)})"),
            "error: save.set(\"huge\"): the value holds more than the 4194304 bytes of text a slot may "
            "hold");
  // The slot is full, so one more number gives 4194304 + 9 = 4194313. The refused 'huge' has added
  // nothing.
  EXPECT_EQ(first("save.set('one', 1)"),
            "error: save.set(\"one\"): the slot would be 4194313 bytes, more than the 4194304 it may hold");
  // Replacing the large value lowers the total first.
  EXPECT_EQ(first("save.set('big', 'y') save.set('one', 1) return save.get('one')"), "1");
}

TEST_F(SaveApi, SlotNamesAreLettersDigitsDashAndUnderscore) {
  // Both calls must apply the same rule, as the name becomes part of a file name. The cases are
  // one character too many, a space, a letter outside ASCII, and nothing at all.
  for (const std::string call : {"slot", "deleteSlot"})
    for (const std::string& name :
         {std::string(65, 'a'), std::string("a b"), std::string("\xC3\xA9"), std::string("")})
      EXPECT_EQ(first("save." + call + "('" + name + "')"),
                "error: save." + call + "(\"" + name + "\"): slot names are letters/digits/-/_ (max 64)");
  // 64 characters is the longest name accepted.
  EXPECT_EQ(first("return save.slot('" + std::string(64, 'a') + "')"), std::string(64, 'a'));
  EXPECT_EQ(first("return save.slot('Slot-2_b')"), "Slot-2_b");
}

TEST_F(SaveApi, FlushWritesTheSlotAndSwitchingWritesTheOldOne) {
  EXPECT_EQ(first("save.set('runs', 1) return save.flush()"), "true");
  EXPECT_EQ(read_all(slot_file("main")), "{\r\n    \"runs\": Num(1.0),\r\n}");
  // The temporary file beside the slot must not outlive a successful write.
  EXPECT_FALSE(fs::exists(root / "data" / "save" / "main.ron.tmp"));
  // Nothing changed: a flush touches no file.
  fs::remove(slot_file("main"));
  // A flush goes by whether values changed since the last write, not by whether the file is there,
  // so it reports true and does not bring the removed file back.
  EXPECT_EQ(first("return save.flush()"), "true");
  EXPECT_FALSE(fs::exists(slot_file("main")));

  // No flush is called here: switching slots has to write the old slot by itself, or the value
  // would be lost.
  EXPECT_EQ(first("save.set('a', 2) return save.slot('other')"), "other");
  EXPECT_NE(read_all(slot_file("main")).find("\"a\": Num(2.0)"), std::string::npos);
  EXPECT_EQ(first("return save.get('a')"), "nil");
  EXPECT_EQ(first("save.slot('main') return save.get('a')"), "2");  // read again from its file

  // Deleting the active slot empties it at once; its file is not read again.
  EXPECT_EQ(first("return save.deleteSlot('main')"), "true");
  EXPECT_FALSE(fs::exists(slot_file("main")));
  EXPECT_EQ(first("return save.get('a')"), "nil");
  // The result tells whether a file was deleted. 'fresh' was never written, so the answer is
  // false, yet its values in memory are dropped all the same, as the next check shows.
  EXPECT_EQ(first("save.slot('fresh') save.set('x', 1) return save.deleteSlot('fresh')"), "false");
  EXPECT_EQ(first("return save.get('x')"), "nil");
  // The deletion also clears the pending change; otherwise this flush would create a file for the
  // slot just deleted.
  EXPECT_EQ(first("return save.flush()"), "true");
  EXPECT_FALSE(fs::exists(slot_file("fresh")));
  EXPECT_TRUE(drain_texts_empty());
}

TEST_F(SaveApi, AFileThatDoesNotReadGivesTheEmptySlotAndIsKeptAside) {
  write_all(slot_file("main"), "{\"kept\": Num(1.0), oops");
  // The entry before the fault is not rescued: the whole slot counts as empty, so the default is
  // returned.
  EXPECT_EQ(first("return save.get('kept', 'none')"), "none");
  EXPECT_EQ(first("save.set('b', true) return save.flush()"), "true");
  EXPECT_EQ(read_all(slot_file("main")), "{\r\n    \"b\": Bool(true),\r\n}");
  EXPECT_EQ(read_all(root / "data" / "save" / "main.ron.broken"), "{\"kept\": Num(1.0), oops");
  // Only the file that did not read is kept: later writes leave the copy.
  EXPECT_EQ(first("save.set('b', false) return save.flush()"), "true");
  // A second write must not replace the copy with the good file, or the player's damaged text
  // would be gone.
  EXPECT_EQ(read_all(root / "data" / "save" / "main.ron.broken"), "{\"kept\": Num(1.0), oops");
  // A slot without a file leaves no copy.
  EXPECT_EQ(first("save.slot('new') save.set('c', 1) return save.flush()"), "true");
  EXPECT_FALSE(fs::exists(root / "data" / "save" / "new.ron.broken"));
  EXPECT_TRUE(drain_texts_empty());
}

TEST_F(SaveApi, AFailedWriteIsAnErrorLineAndTheNextFlushTriesAgain) {
  // A folder where the slot file belongs, then a file where the save folder
  // belongs.
  fs::create_directories(slot_file("main"));
  // The failure shows as a false result and a console line; the script itself is not stopped by an
  // error.
  EXPECT_EQ(first("save.set('a', 1) return save.flush()"), "false");
  auto lines = vexmora_script::drain_console(host);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 2);
  // The text after the path is not compared, as it gives the cause in words that can differ
  // between systems.
  EXPECT_TRUE(lines[0].text.starts_with("save: write " + slot_file("main").string() + ": ")) << lines[0].text;
  // A failed write has to clean up its temporary file too.
  EXPECT_FALSE(fs::exists(root / "data" / "save" / "main.ron.tmp"));

  fs::remove_all(root / "data" / "save");
  write_all(root / "data" / "save", "not a folder");
  // Nothing is set again here. The slot still counts as unsaved after the failure, and that is
  // what makes this flush try once more.
  vexmora_script::flush_save_store(host);
  lines = vexmora_script::drain_console(host);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].text.starts_with("save: create " + (root / "data" / "save").string() + ": "))
      << lines[0].text;

  fs::remove(root / "data" / "save");
  vexmora_script::flush_save_store(host);
  // The value set before the first failure has lasted through two failed writes.
  EXPECT_EQ(read_all(slot_file("main")), "{\r\n    \"a\": Num(1.0),\r\n}");
  EXPECT_TRUE(vexmora_script::drain_console(host).empty());
}

// A save folder that is a link out of its place is neither read nor
// written, and the message names the link, not a rule about the path.
TEST_F(SaveApi, ASaveFolderLinkedOutIsNamedAsTheCause) {
  const fs::path outside = root / "outside";
  // The link target lies under the test's root, so TearDown removes it along with the rest.
  fs::create_directories(outside);
  fs::create_directories(root / "data");
  fs::create_directory_symlink(outside, root / "data" / "save");
  // The project's save folder gets the same link, for the second pass, where the slot lives in the
  // project.
  fs::create_directory_symlink(outside, root / "proj" / "save");
  for (const bool data_folder : {true, false}) {
    SCOPED_TRACE(data_folder);
    // With no data folder the store falls back to the project, and the message must then name the
    // project.
    if (!data_folder) *host.data_folder->borrow_mut() = std::nullopt;
    EXPECT_EQ(first("save.set('a', 1) return save.flush()"), "false");
    const auto lines = vexmora_script::drain_console(host);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, std::string("save: the slot main was not written: the link `save` leads out of ") +
                                 (data_folder ? "the player's folder" : "the project") +
                                 ", and a link is followed only while it stays inside");
    // Shows that nothing was written through the link, not even a temporary file.
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

TEST_F(SaveApi, WithoutADataFolderSlotsLiveInTheProject) {
  *host.data_folder->borrow_mut() = std::nullopt;
  EXPECT_EQ(first("save.set('a', 'b') return save.flush()"), "true");
  // The layout is the same as in a data folder: a `save` folder holding one .ron file for the
  // slot.
  EXPECT_EQ(read_all(root / "proj" / "save" / "main.ron"), "{\r\n    \"a\": Str(\"b\"),\r\n}");
}

}  // namespace save_api_test
