// Manifests: their form, their defaults, the reader's errors and every
// validation message in check order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vexmora_packages/manifest.hpp"
#include "vexmora_core_testing/test_roots.hpp"

namespace manifest_test {

using namespace vexmora_packages;

// Holds three fields and nothing else, so whatever else a parsed manifest contains must be a
// default.
const std::string kMinimal = R"((id: "com.you.thing", name: "Thing", version: "1.0.0"))";

// Gives `(read)` for text that parses, so a manifest accepted by mistake fails the comparison with
// a clear value instead of reaching for an error that is not there. None of the fragments searched
// for below occur in `(read)`.
std::string parse_error(const std::string& text) {
  auto m = parse_package_manifest(text);
  return m ? std::string("(read)") : m.error();
}

TEST(PackageManifest, AMinimalManifestTakesTheDefaults) {
  auto m = parse_package_manifest(kMinimal);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->description, "");
  EXPECT_FALSE(m->author || m->license || m->homepage || m->thumbnail || m->banner || m->engine);
  EXPECT_TRUE(m->keywords.empty() && m->categories.empty() && m->media.empty() && m->dependencies.empty() &&
              m->samples.empty() && m->fonts.empty() && m->permissions.empty());
  // These three folder lists default to one conventional name each, unlike the lists above, which
  // start empty.
  EXPECT_EQ(m->editor, std::vector<std::string>{"editor"});
  EXPECT_EQ(m->scripts, std::vector<std::string>{"scripts"});
  EXPECT_EQ(m->assets, std::vector<std::string>{"assets"});

  // Packs several lenient forms into one text: a named struct, a one-number version, an optional
  // given both bare and inside `Some`, and unknown fields with nested values that must be skipped.
  // An explicit `scripts: []` has to replace the default folder, not add to it.
  auto empty_lists = parse_package_manifest(R"(Manifest(id: "a.b", name: "N", version: "1", scripts: [],
      license: "MIT", author: Some((name: "Me", extra: [1, (x: 2)])), engine: "", unknown: {"k": 3}))");
  ASSERT_TRUE(empty_lists) << empty_lists.error();
  EXPECT_TRUE(empty_lists->scripts.empty());
  EXPECT_EQ(empty_lists->license, "MIT");
  EXPECT_EQ(empty_lists->author->name, "Me");
  // An empty engine string counts as given: the optional is set and holds a range without
  // comparators, which differs from `None`.
  ASSERT_TRUE(empty_lists->engine);
  EXPECT_TRUE(empty_lists->engine->comparators.empty());
  EXPECT_TRUE(parse_package_manifest(R"((id: "a.b", name: "N", version: "1", license: Some("MIT"), engine: None))"));
  EXPECT_TRUE(parse_package_manifest(R"((id: "a.b", name: "N", version: "1", license: None, author: None))"));
}

TEST(PackageManifest, ReadErrorsCarryTheirPosition) {
  // Columns count from one. A missing field is reported at the closing parenthesis, where the
  // reader learns the field will not come: column 2 in `()`, column 10 in `Manifest()`.
  EXPECT_EQ(parse_error("()"), "1:2: Unexpected missing field `id` in `Manifest`");
  EXPECT_EQ(parse_error("Manifest()"), "1:10: Unexpected missing field `id` in `Manifest`");
  EXPECT_EQ(parse_error(R"((id: "a.b"))"), "1:11: Unexpected missing field `name` in `Manifest`");
  // A version that fails to parse is reported just past its closing quote. The string here ends at
  // column 58, so the error stands at 59.
  EXPECT_EQ(parse_error(R"((id: "com.acme.broken", name: "Broken", version: "1.2.3.4"))"),
            "1:59: `1.2.3.4` is not a version: it has more than three number parts");
  // The inner message names `1.x.0` because a partial version in a range is filled with zeros
  // before it is parsed.
  EXPECT_EQ(parse_error(R"((id: "a.b", name: "N", version: "1", engine: "^1.x"))"),
            "1:52: `^1.x` is not a version range: `1.x.0` is not a version: the minor part is `x`, which is not a number");
  EXPECT_NE(parse_error(R"(Package(id: "a.b", name: "N", version: "1"))").find("Expected struct `Manifest`"),
            std::string::npos);
  EXPECT_NE(parse_error(R"((id: "a.b", id: "a.b", name: "N", version: "1"))").find("duplicate field `id`"),
            std::string::npos);
  EXPECT_NE(parse_error(R"((id: "a.b", name: "N", version: "1", categories: [Sound]))").find("enum `Category`"),
            std::string::npos);
  EXPECT_NE(parse_error(R"((id: "a.b", name: "N", version: "1", samples: [(name: "s")]))")
                .find("missing field `path` in `Sample`"),
            std::string::npos);
  EXPECT_NE(parse_error(kMinimal + " x").find("trailing"), std::string::npos);
  // Input holding only a comment must fail; the test asks for no more than a `1` somewhere in the
  // message, leaving the wording open.
  EXPECT_NE(parse_error("  // nothing\n").find("1"), std::string::npos);
  // No position here: the text reads without error, and the id is refused afterwards by
  // validation, which looks at the finished manifest.
  EXPECT_EQ(parse_error(R"((id: "thing", name: "N", version: "1"))"),
            "`thing` is not a package id — it needs at least two dot-separated parts, like `com.you.thing`, so two "
            "authors can both ship a `thing`");
}

TEST(PackageManifest, ValidationListsEveryProblemInCheckOrder) {
  // The fields stand in a different order from the expected messages, with `media` first and `id`
  // near the end, so the test proves that messages follow the order of the checks and not that of
  // the text.
  const std::string text = R"((
    media: [(), (image: "a.png", video: "https://v.example/x"), (video: "clips/intro.mp4")],
    thumbnail: "../t.png",
    permissions: [Network, Files, Network],
    samples: [(name: " ", path: "/x")],
    scripts: ["../shared", "/abs"],
    dependencies: [(id: "thing", version: "1"), (id: "com.you.me", version: "1"),
                   (id: "com.you.dup", version: "1"), (id: "com.you.dup", version: "2")],
    id: "com.you.me", name: "  ", version: "1.0.0",
  ))";
  // Names made only of spaces count as empty. One faulty entry can add several lines: the sample
  // is reported for its name and again for its path. Media entries are numbered from 1.
  EXPECT_EQ(parse_error(text),
            "`name` is empty — it is what a person sees in the package list\n"
            "dependency: `thing` is not a package id — it needs at least two dot-separated parts, like `com.you.thing`, "
            "so two authors can both ship a `thing`\n"
            "`com.you.me` depends on itself\n"
            "`com.you.dup` is named twice in `dependencies`\n"
            "`../shared` climbs out of the package with `..`\n"
            "`/abs` is not a package-relative folder\n"
            "a sample has no `name`\n"
            "sample ` `: `/x` is not a package-relative folder\n"
            "`permissions` names the same capability twice\n"
            "`thumbnail`: `../t.png` climbs out of the package with `..`\n"
            "media entry 1 has neither an `image` nor a `video`\n"
            "media entry 2 is both an `image` and a `video` — one entry shows one thing\n"
            "media entry 3: `video` must be a full https:// address — a repository should not carry video");

  // Manifests built directly in code go through the same validation without the reader, so even an
  // id left empty gets its message.
  Manifest m;
  m.id = "";
  m.name = " ";
  EXPECT_EQ(validate_manifest(m).value_or(""),
            "`id` is empty — it should look like `com.you.thing`\n"
            "`name` is empty — it is what a person sees in the package list");
  // An id and a name are enough; the defaults of the other fields must pass validation by
  // themselves.
  m = Manifest{.id = "a.b", .name = "N"};
  EXPECT_FALSE(validate_manifest(m));
  m.dependencies = {{"x", {}}, {"x", {}}, {"x", {}}};
  const std::string repeats = validate_manifest(m).value_or("");
  // Newlines stand between messages, not after the last, so five lines hold four of them. The
  // second and third `x` each add a repeat line.
  EXPECT_EQ(std::count(repeats.begin(), repeats.end(), '\n'), 4) << repeats;  // 3 id lines, 2 repeats
  m = Manifest{.id = "a.b", .name = "N"};
  // Unlike repeated dependencies, a shelf named three times is reported once.
  m.categories = {Category::Audio, Category::Audio, Category::Audio};
  m.banner = " ";
  // A path of spaces is set but empty, which is a different message from having no image at all.
  // Posters are checked too, even in the third entry, where there is no image or video for them to
  // go with.
  m.media = {{.image = "   ", .poster = "../p.png"}, {.video = "http://x"}, {.poster = "../q.png"}};
  EXPECT_EQ(validate_manifest(m).value_or(""),
            "`categories` names the same shelf twice\n"
            "`banner`: an image path is empty\n"
            "media entry 1: an image path is empty\n"
            "media entry 1: `../p.png` climbs out of the package with `..`\n"
            "media entry 3 has neither an `image` nor a `video`\n"
            "media entry 3: `../q.png` climbs out of the package with `..`");
}

TEST(PackageManifest, FoldersStayInsideThePackage) {
  struct Case {
    std::string folder;
    // Empty when the folder is accepted, matching the value_or below.
    std::string message;
  };
  // The spellings fall into four groups. `..` is refused as a whole path part, even where the path
  // would end up inside again, while `..x` is an ordinary name. Backslashes divide parts just as
  // slashes do. A drive letter followed by a separator, or a doubled leading separator, is called
  // absolute; a single leading separator or a bare drive letter is only called not
  // package-relative. Blank text has its own message.
  const std::vector<Case> cases = {
      {"scripts", ""},
      {"./assets", ""},
      {"a/./b", ""},
      {"..x", ""},
      {" /abs", ""},
      {"editor/tools", ""},
      {"../shared", "`../shared` climbs out of the package with `..`"},
      {"tools/../tools", "`tools/../tools` climbs out of the package with `..`"},
      {"a\\..", "`a\\..` climbs out of the package with `..`"},
      {"/abs", "`/abs` is not a package-relative folder"},
      {"\\abs", "`\\abs` is not a package-relative folder"},
      {"C:abs", "`C:abs` is not a package-relative folder"},
      {"C:\\abs", "`C:\\abs` is an absolute path — package folders are relative to the package"},
      {"c:/abs", "`c:/abs` is an absolute path — package folders are relative to the package"},
      {"\\\\server\\share", "`\\\\server\\share` is an absolute path — package folders are relative to the package"},
      {"//?/x", "`//?/x` is an absolute path — package folders are relative to the package"},
      {"  ", "a folder entry is empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(check_package_folder(c.folder).value_or(""), c.message) << c.folder;
}

TEST(PackageManifest, ReadFromAFolder) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folders.
  const auto dir = std::filesystem::temp_directory_path() / ("manifest_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "pkg");
  vexmora_core::testing_support::hold_root_for_case(dir);
  // A folder without a manifest and a folder that does not exist give the same message, since both
  // lack the file.
  EXPECT_EQ(read_package_manifest(dir / "pkg").error(), "no package.ron here — a package folder is the one holding it");
  EXPECT_EQ(read_package_manifest(dir / "none").error(), "no package.ron here — a package folder is the one holding it");
  std::ofstream(dir / "pkg" / "package.ron") << kMinimal;
  ASSERT_TRUE(read_package_manifest(dir / "pkg"));
  // The temporary stream closes at the end of the statement, so the new text is on disk before the
  // next read. The bad byte follows 19 valid ones, which makes its index, counted from zero, 19.
  std::ofstream(dir / "pkg" / "package.ron") << "(id: \"a.b\", name: \"\xff\", version: \"1\")";
  EXPECT_EQ(read_package_manifest(dir / "pkg").error(), "invalid utf-8 sequence of 1 bytes from index 19");
  std::filesystem::remove_all(dir);
}

}  // namespace manifest_test
