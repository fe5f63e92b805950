// The package list and the load order at project open, over small projects
// written to a temporary folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vexmora_packages/resolve.hpp"
#include "vexmora_core_testing/test_roots.hpp"

namespace resolve_test {

using namespace vexmora_packages;
namespace fs = std::filesystem;

// Gives each test its own empty project folder plus helpers that write `packages.ron` and package
// manifests into it as text. A test writes files first, then calls resolve(), and compares the
// outcome through order() and texts().
class Project : public ::testing::Test {
 protected:
  // Built when gtest constructs the fixture for a test, at which point the running test's name is
  // already available. Together with the process id it keeps tests from sharing a folder.
  fs::path dir = fs::temp_directory_path() /
                 ("resolve_test_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override {
    fs::create_directories(dir);
    vexmora_core::testing_support::hold_root_for_case(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Creates the parent folders and replaces an existing file. The stream is a temporary, so the
  // text is flushed and closed before the helper returns.
  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel) << text;
  }
  void registry(const std::vector<std::string>& entries) {
    std::string t = "(packages: [";
    // Leaves a comma after the last entry as well, which the list format accepts.
    for (const auto& e : entries) t += e + ",\n";
    write("packages.ron", t + "])");
  }
  // The source goes in unquoted, so a caller can pass a plain name or a full form such as
  // `Linked("lib")`.
  static std::string entry(const std::string& id, const std::string& version = "1.0.0",
                           const std::string& source = "Registry") {
    return "(id: \"" + id + "\", version: \"" + version + "\", source: " + source + ")";
  }
  // `extra` is pasted straight after the version, so it must start with a comma. Without a folder
  // the manifest goes to packages/<id>; a given folder is taken relative to the project.
  void package(const std::string& id, const std::string& extra = "", const std::string& version = "1.0.0",
               const fs::path& folder = {}) {
    write((folder.empty() ? fs::path("packages") / id : folder) / "package.ron",
          "(id: \"" + id + "\", name: \"" + id + "\", version: \"" + version + "\"" + extra + ")");
  }
  // Returns `(read)` on success, so a list accepted by mistake shows up as a failed comparison.
  std::string registry_error() {
    auto r = read_package_registry(dir);
    return r ? std::string("(read)") : r.error();
  }
  ResolvedPackages resolve(const std::string& engine = "0.111.3") {
    // The parsed engine version is dereferenced unchecked, so tests must pass text that parses.
    return resolve_packages(dir, *parse_package_version(engine));
  }
  static std::vector<std::string> order(const ResolvedPackages& r) {
    std::vector<std::string> ids;
    for (const auto& p : r.load_order) ids.push_back(p.manifest.id);
    return ids;
  }
  // Flattens a message to severity, package and text, with `-` where no package is named. In the
  // expectations below, 1 goes with packages that still load and 0 with packages that are left
  // out.
  static std::vector<std::string> texts(const ResolvedPackages& r) {
    std::vector<std::string> out;
    for (const auto& m : r.messages) out.push_back(std::to_string(m.severity) + " " + m.package.value_or("-") + " " + m.text);
    return out;
  }
};

TEST_F(Project, RegistryForms) {
  // A project without `packages.ron` has an empty list, not an error.
  EXPECT_TRUE(read_package_registry(dir)->empty());
  for (const std::string text : {"()", "Registry()", "(packages: [])"}) {
    write("packages.ron", text);
    EXPECT_TRUE(read_package_registry(dir)->empty()) << text;
  }
  // Covers the source kinds other than the plain registry one, optional struct names, `rev` given
  // bare, as `Some` and as `None`, and unknown fields that are skipped. `a.b` and `A.B` stand side
  // by side because ids that differ in case are not duplicates, and reading the list does not
  // apply the lowercase rule for ids.
  write("packages.ron", R"(Registry(packages: [
      Entry(id: "a.b", version: "1.2", source: Git(url: "https://x", rev: "abc", extra: 1), enabled: false),
      (id: "A.B", version: "2", source: Git(url: "u", rev: Some("r"))),
      (id: "c.d", version: "3", source: Git(url: "u", rev: None), note: [1, (x: 2)]),
      (id: "e.f", version: "4", source: Folder("somewhere")),
      (id: "g.h", version: "5", source: Linked("/abs/x")),
      (id: "i.j", version: "6", source: Authored),
  ]))");
  auto entries = read_package_registry(dir);
  ASSERT_TRUE(entries) << entries.error();
  // Must stop the test on a wrong count, because the lines below index into the list.
  ASSERT_EQ(entries->size(), 6u);
  EXPECT_FALSE((*entries)[0].enabled);
  EXPECT_TRUE((*entries)[1].enabled);
  EXPECT_EQ(std::get<source::Git>((*entries)[0].source).rev, "abc");
  EXPECT_EQ(std::get<source::Git>((*entries)[1].source).rev, "r");
  EXPECT_FALSE(std::get<source::Git>((*entries)[2].source).rev);
  EXPECT_EQ(std::get<source::Linked>((*entries)[4].source).path, "/abs/x");
  EXPECT_EQ(format_package_version((*entries)[0].version), "1.2.0");
}

TEST_F(Project, RegistryErrorsNameTheFile) {
  const std::string path = (dir / "packages.ron").string();
  // Lists `a.b` three times; the message names it once for each repeat after the first, hence
  // twice.
  registry({entry("a.b"), entry("c.d"), entry("a.b"), entry("a.b")});
  EXPECT_EQ(registry_error(), path + ": `a.b`, `a.b` is listed more than once");
  write("packages.ron", "");
  // rfind with position 0 looks only at the start, so this asks whether the message begins with
  // the file's path and the position.
  EXPECT_EQ(registry_error().rfind(path + ": 1:1: ", 0), 0u) << registry_error();
  write("packages.ron", R"((packages: [(id: "a.b", version: "1", source: Git())]))");
  EXPECT_NE(registry_error().find("missing field `url` in `Git`"), std::string::npos) << registry_error();
  write("packages.ron", R"((packages: [(id: "a.b", version: "1")]))");
  EXPECT_NE(registry_error().find("missing field `source` in `Entry`"), std::string::npos) << registry_error();
  write("packages.ron", R"((packages: [(id: "a.b", version: "1", source: Store)]))");
  EXPECT_NE(registry_error().find("`Folder`, `Git`, `Registry`, `Authored`, `Linked`"), std::string::npos)
      << registry_error();
  write("packages.ron", R"((packages: [(id: "a.b", version: "1.2.3.4", source: Registry)]))");
  // The version string ends at column 42, and the error stands just past it.
  EXPECT_EQ(registry_error(), path + ": 1:43: `1.2.3.4` is not a version: it has more than three number parts");
  write("packages.ron", "(packages: [])\xff");
  // The valid text is 14 bytes long, so the stray byte has index 14.
  EXPECT_EQ(registry_error(), path + ": invalid utf-8 sequence of 1 bytes from index 14");
  // Puts a folder where the file should be to force a failed read. Only the path prefix is
  // compared, leaving the rest of the message open.
  fs::remove(dir / "packages.ron");
  fs::create_directories(dir / "packages.ron");
  EXPECT_EQ(registry_error().rfind(path + ": ", 0), 0u);
}

TEST_F(Project, WithoutAListNothingResolves) {
  const auto r = resolve();
  EXPECT_TRUE(r.load_order.empty() && r.messages.empty() && r.disabled.empty());
  // A list that exists but cannot be read differs from a missing one: it yields exactly one
  // message, tied to no package, and still nothing loads.
  write("packages.ron", "(");
  const auto bad = resolve();
  ASSERT_EQ(bad.messages.size(), 1u);
  EXPECT_FALSE(bad.messages[0].package);
  EXPECT_TRUE(bad.load_order.empty() && bad.disabled.empty());
}

TEST_F(Project, EachEntryIsCheckedAgainstItsManifestAndTheEngine) {
  package("com.a.listed", "", "1.2.0");
  package("com.a.other");
  // The folder now carries one id and the manifest inside it another, which must keep the package
  // from loading.
  fs::rename(dir / "packages" / "com.a.other", dir / "packages" / "com.a.named");
  package("com.a.engine", ", engine: \">=0.112\"");
  package("com.a.any", ", engine: \"\"");
  package("com.a.linked", "", "1.0.0", "elsewhere/lib");
  package("com.a.folder");
  // The substr call cuts the closing parenthesis from entry() so that `enabled: false` can be
  // added inside it. The `Folder` path points nowhere, yet that package must load, from its usual
  // place under `packages`.
  registry({entry("com.a.listed"), entry("com.a.named"), entry("com.a.engine"), entry("com.a.any"),
            entry("com.a.missing"), entry("com.a.off").substr(0, entry("com.a.off").size() - 1) + ", enabled: false)",
            entry("com.a.linked", "1.0.0", "Linked(\"elsewhere/lib\")"),
            entry("com.a.folder", "1.0.0", "Folder(\"ignored/path\")")});
  // The engine is a pre-release on purpose: a package with an empty engine range must still load
  // under it, though an open range normally refuses pre-releases.
  const auto r = resolve("0.111.3-dev");
  // Without dependencies the load order goes by id, while the messages below keep the order of the
  // list. A listed version that differs from the manifest's is only reported; `com.a.listed` loads
  // all the same.
  EXPECT_EQ(order(r), (std::vector<std::string>{"com.a.any", "com.a.folder", "com.a.linked", "com.a.listed"}));
  EXPECT_EQ(texts(r),
            (std::vector<std::string>{
                "1 com.a.listed com.a.listed is listed as 1.0.0 but is really 1.2.0 — the package's own version wins",
                "0 com.a.named `com.a.named` is installed as `com.a.named` but its manifest says `com.a.other` — the "
                "folder and the list disagree about which package this is",
                "0 com.a.engine com.a.engine needs Vexmora >=0.112 and this is 0.111.3-dev",
                "0 com.a.missing com.a.missing: no package.ron here — a package folder is the one holding it"}));
  ASSERT_EQ(r.disabled.size(), 1u);
  EXPECT_EQ(r.disabled[0].id, "com.a.off");
  // Index 2 is `com.a.linked`. A relative `Linked` path starts at the project folder, and an
  // absolute one, checked next, is used unchanged.
  EXPECT_EQ(r.load_order[2].folder, dir / "elsewhere/lib");
  Entry absolute{.id = "x.y", .source = source::Linked{"/opt/lib"}};
  EXPECT_EQ(package_folder(absolute, dir), fs::path("/opt/lib"));
}

TEST_F(Project, AnIdThatIsNoPackageIdNamesNoFolder) {
  write("outside/package.ron", R"((id: "../outside", name: "Out", version: "1"))");
  fs::create_directories(dir / "packages");
  // Joined to the packages folder, this id would climb out of the project. It has to be refused as
  // an id, with the message from check_package_id and not one about a missing manifest.
  registry({entry("../../outside")});
  const auto r = resolve();
  EXPECT_TRUE(r.load_order.empty());
  EXPECT_EQ(texts(r), (std::vector<std::string>{
                          "0 ../../outside ../../outside: `../../outside` is not a package id — it has an empty part"}));
}

TEST_F(Project, DependenciesAndTheLoadOrder) {
  package("com.z.base", "", "1.2.0");
  package("com.b.app", ", dependencies: [(id: \"com.z.base\", version: \"^1.1\")]");
  package("com.a.lib");
  package("com.c.beta", "", "1.0.0-beta");
  package("com.c.picky", ", dependencies: [(id: \"com.c.beta\", version: \"*\"), (id: \"com.c.gone\", version: \"2\")]");
  // `com.z.base` is listed as 1.0.0, which `^1.1` would refuse, but its manifest says 1.2.0. That
  // `com.b.app` loads shows that dependencies are checked against the manifest's version.
  registry({entry("com.b.app"), entry("com.z.base", "1.0.0"), entry("com.a.lib"), entry("com.c.beta", "1.0.0-beta"),
            entry("com.c.picky")});
  const auto r = resolve();
  // Among packages whose dependencies are already placed, the lowest id goes next. `com.b.app` has
  // to wait for `com.z.base` and so comes last, behind ids that sort after it.
  EXPECT_EQ(order(r), (std::vector<std::string>{"com.a.lib", "com.c.beta", "com.z.base", "com.b.app"}));
  // `*` does not take the pre-release 1.0.0-beta, so that dependency fails although the package is
  // installed and loads. Both unmet needs of `com.c.picky` are reported, not just the first.
  EXPECT_EQ(texts(r), (std::vector<std::string>{
                          "1 com.z.base com.z.base is listed as 1.0.0 but is really 1.2.0 — the package's own version wins",
                          "0 com.c.picky com.c.picky needs `com.c.beta` * and the installed one is 1.0.0-beta",
                          "0 com.c.picky com.c.picky needs `com.c.gone` 2, which is not installed"}));
}

TEST_F(Project, CyclesAndDroppedDependenciesStopOnlyThemselves) {
  auto needs = [](const std::string& id) { return ", dependencies: [(id: \"" + id + "\", version: \"1\")]"; };
  package("p.a", needs("p.b"));
  package("p.b", needs("p.a"));
  package("p.c", needs("p.a"));
  package("p.d");
  package("q.b", needs("q.c"));
  package("q.a", needs("q.b"));
  // `p.a` and `p.b` need each other, and `p.c` needs `p.a`, so none of the three can be placed.
  // `q.c` is never listed, which drops `q.b`.
  registry({entry("p.c"), entry("p.b"), entry("p.a"), entry("p.d"), entry("q.a"), entry("q.b")});
  const auto r = resolve();
  // `q.a` needs `q.b`, which is listed but was dropped, and still loads: losing a dependency this
  // way does not spread to the packages that need it.
  EXPECT_EQ(order(r), (std::vector<std::string>{"p.d", "q.a"}));
  // Unmet dependencies are reported ahead of cycles. The cycle messages go by id, although the
  // list names `p.c` first, and `p.c` gets the same message for merely depending on the cycle.
  EXPECT_EQ(texts(r), (std::vector<std::string>{
                          "0 q.b q.b needs `q.c` 1, which is not installed",
                          "0 p.a p.a is in a dependency cycle — packages that need each other cannot be given a load order",
                          "0 p.b p.b is in a dependency cycle — packages that need each other cannot be given a load order",
                          "0 p.c p.c is in a dependency cycle — packages that need each other cannot be given a load order"}));
}

TEST_F(Project, ScriptFoldersThatExist) {
  Manifest m{.id = "a.b", .name = "N"};
  m.scripts = {"scripts", "missing", "more"};
  fs::create_directories(dir / "scripts");
  fs::create_directories(dir / "more");
  // Folders that do not exist are passed over without an error, and the rest keep the manifest's
  // order.
  EXPECT_EQ(existing_package_folders(m, dir, 1), (std::vector<fs::path>{dir / "scripts", dir / "more"}));
  m.scripts.clear();
  EXPECT_TRUE(existing_package_folders(m, dir, 1).empty());
}

TEST_F(Project, NothingInsideAPackageReachesOutThroughALink) {
  // Lies beside the project folder, not in it, so TearDown does not reach it. The test clears
  // leftovers from an earlier run first and removes the folder itself at the end.
  const fs::path outside = dir.string() + "_outside";
  fs::remove_all(outside);
  fs::create_directories(outside / "code");
  fs::create_directories(outside / "far");
  // The id matches the entry that will link here, so a refusal can only come from the link and not
  // from a mismatch between folder and manifest.
  std::ofstream(outside / "package.ron") << R"((id: "com.a.sneak", name: "Out", version: "1.0.0"))";
  std::ofstream(outside / "far" / "package.ron") << R"((id: "com.a.far", name: "Far", version: "1.0.0"))";
  fs::create_directories(dir / "packages");
  // Two ways out are tried: here the package folder itself is a link, and below the folder is real
  // but its `package.ron` is a link to a file outside. Both must give the same message.
  fs::create_directory_symlink(outside, dir / "packages" / "com.a.sneak");
  package("com.a.manifest");
  fs::rename(dir / "packages" / "com.a.manifest" / "package.ron", outside / "manifest.ron");
  fs::create_symlink(outside / "manifest.ron", dir / "packages" / "com.a.manifest" / "package.ron");
  registry({entry("com.a.sneak"), entry("com.a.manifest"),
            entry("com.a.far", "1.0.0", "Linked(\"" + (outside / "far").string() + "\")")});
  const auto r = resolve();
  const std::string why = ": its folder leads out of the project through a link — a package kept elsewhere is "
                          "listed as `Linked`";
  EXPECT_EQ(texts(r), (std::vector<std::string>{"0 com.a.sneak com.a.sneak" + why,
                                                "0 com.a.manifest com.a.manifest" + why}));
  // The `Linked` entry names its outside folder and loads from it.
  EXPECT_EQ(order(r), (std::vector<std::string>{"com.a.far"}));

  // A scripts folder is taken only when its real path stays in the package.
  Manifest m{.id = "a.b", .name = "N"};
  m.scripts = {"code", "out", "inner", "../packages"};
  fs::create_directories(dir / "code");
  fs::create_directory_symlink(outside / "code", dir / "out");
  fs::create_directory_symlink(dir / "code", dir / "inner");
  EXPECT_EQ(existing_package_folders(m, dir, 1), (std::vector<fs::path>{dir / "code", dir / "inner"}));
  fs::remove_all(outside);
}

}  // namespace resolve_test
