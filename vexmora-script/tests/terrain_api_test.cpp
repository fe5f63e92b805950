// The `terrain` table: the edit requests it queues (clamps, modes, normals,
// ids, the full queue), its errors, the reports `yields` drains, the point
// queries against real fields, the LOD anchor and warm list, the save-folder
// checks and deletion, and the planet options it reads and queues.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "script_support.hpp"
#include "vexmora_field/chunks.hpp"
#include "vexmora_field/terrain.hpp"
#include "vexmora_script/terrain_api.hpp"

namespace terrain_api_test {

namespace fs = std::filesystem;
using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;
using vexmora_field::PlanetFill;
using vexmora_script::ScriptHost;
using vexmora_script::TerrainEdit;
using vexmora_script_test::drain_texts;
using vexmora_script_test::run;

// Answers a copy, so the borrow of the queue ends here and the next script run is free to add to
// it.
std::vector<TerrainEdit> queued(ScriptHost& host) {
  const auto q = host.terrain->borrow();
  return {q->edits.begin(), q->edits.end()};
}

// Runs `source` and answers what it printed, one line per print.
std::vector<std::string> printed_lines(ScriptHost& host, const std::string& source) {
  // A script error is recorded as a test failure, yet the output is still drained, so the lines of
  // one call never show up in the next.
  auto st = run(host, source);
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
  return drain_texts(host);
}

TEST(TerrainEdits, RequestsAreClampedAndShareOneIdCounter) {
  // `kind` is the number stored in the queued edit: 0 raise, 1 lower or dig, 2 smooth, 3 flatten,
  // 4 paint, 5 paintTexture. `slot` stays 0 for the calls that carry none.
  struct Case {
    const char* call;
    std::uint8_t kind;
    float radius, strength;
    std::uint8_t slot = 0;
  };
  // The radius is held between 0.05 and 64 (100 gives 64, 0 gives 0.05) and the strength between 0
  // and 1, with 1 when it is nil or left out. A texture slot is cut to a whole number and held
  // between 0 and 32, so 2.7 gives 2, 40 gives 32 and -3 gives 0; a string counts as 0.
  const Case cases[] = {
      {"print(terrain.sculpt(1, 2, 3, 100))", 0, 64.0f, 1.0f},
      {"print(terrain.sculpt(0, 0, 0, 0, 2))", 0, 0.05f, 1.0f},
      {"print(terrain.sculpt(0, 0, 0, 1, -1, 'smooth'))", 2, 1.0f, 0.0f},
      {"print(terrain.sculpt(0, 0, 0, 1, nil, 'dig'))", 1, 1.0f, 1.0f},
      {"print(terrain.sculpt(0, 0, 0, 1, 0.5, 'lower'))", 1, 1.0f, 0.5f},
      {"print(terrain.sculpt(0, 0, 0, 1, 1, 'flatten', {normal = vec3(0, 2, 0)}))", 3, 1.0f, 1.0f},
      {"print(terrain.dig(0, 0, 0, 3))", 1, 3.0f, 1.0f},
      {"print(terrain.paint(0, 0, 0, 2, 0.5, 2, -1, 9))", 4, 2.0f, 1.0f},
      {"print(terrain.paintTexture(0, 0, 0, 1, 40))", 5, 1.0f, 1.0f, 32},
      {"print(terrain.paintTexture(0, 0, 0, 1, -3))", 5, 1.0f, 1.0f, 0},
      {"print(terrain.paintTexture(0, 0, 0, 1, 2.7))", 5, 1.0f, 1.0f, 2},
      {"print(terrain.paintTexture(0, 0, 0, 1, 'x'))", 5, 1.0f, 1.0f, 0},
  };
  // One host serves all rows, so the row order matters: row i must find i edits already queued and
  // receive the id i + 1.
  ScriptHost host = vexmora_script::install_global_api();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto lines = printed_lines(host, c.call);
    // Sculpt and dig print their id. The paint calls return nothing, which prints as an empty
    // line, but they still use up an id from the same counter.
    const bool returns_id = c.kind <= 3;
    EXPECT_EQ(lines, std::vector<std::string>{returns_id ? std::to_string(i + 1) : ""}) << c.call;
    const auto edits = queued(host);
    ASSERT_EQ(edits.size(), i + 1) << c.call;
    const TerrainEdit& e = edits.back();
    EXPECT_EQ(e.id, i + 1) << c.call;
    EXPECT_EQ(e.kind, c.kind) << c.call;
    EXPECT_EQ(e.radius, c.radius) << c.call;
    EXPECT_EQ(e.strength, c.strength) << c.call;
    EXPECT_EQ(e.slot, c.slot) << c.call;
  }
  const auto edits = queued(host);
  EXPECT_EQ(edits[0].position, DVec3(1, 2, 3));
  EXPECT_EQ(edits[5].normal_present, 1u);
  // The script passed (0, 2, 0); the queue holds it scaled to length 1.
  EXPECT_EQ(edits[5].normal, DVec3(0, 1, 0));
  EXPECT_EQ(edits[0].normal_present, 0u);
  // Unlike radius and strength, the colour is queued as given, even outside 0 to 1. The 9 after it
  // is the strength, which became 1.
  EXPECT_EQ(edits[7].colour, (std::array<float, 3>{0.5f, 2.0f, -1.0f}));
}

TEST(TerrainEdits, RefusalsRaiseTheirMessageAndQueueNothing) {
  // Starts with the quote and bracket that close the quoted path, so a message is built from the
  // call's name, an opening quote, the path as the script gave it, and this tail.
  const char* kPath = "\"): needs a relative project path with no \"..\"";
  struct Case {
    std::string call;
    std::string message;
  };
  const Case cases[] = {
      {"terrain.sculpt(0, 0, 0, 1, 1, 'Raise')",
       "terrain.sculpt: unknown mode 'Raise' (raise, lower/dig, smooth, flatten)"},
      {"terrain.sculpt(0, 0, 0, 1, 1, nil, {normal = vec3(0, 0, 0)})",
       "terrain.sculpt: `normal` must be a non-zero vec3 or {x,y,z}"},
      {"terrain.sculpt(0, 0, 0, 1, 1, nil, {normal = {x = 0/0, y = 1, z = 0}})",
       "terrain.sculpt: `normal` must be a non-zero vec3 or {x,y,z}"},
      {"terrain.sculpt(0, 0, 0, 1, 1, nil, {normal = 'up'})",
       "terrain.sculpt: `normal` must be a non-zero vec3 or {x,y,z}"},
      // The option check comes before the normal and the mode.
      {"terrain.sculpt(0, 0, 0, 1, 1, 'Raise', {nrm = 1, normal = vec3(0, 0, 0)})",
       "terrain.sculpt: no option called `nrm`"},
      {"terrain.lodAnchor('x')", "terrain.lodAnchor takes a node, a vec3 or nil"},
      {"terrain.saveDir('user://')", std::string("terrain.saveDir(\"user://") + kPath},
      {"terrain.saveDir('a/../b')", std::string("terrain.saveDir(\"a/../b") + kPath},
      {"terrain.saveDir('a\\\\..\\\\b')", std::string("terrain.saveDir(\"a\\..\\b") + kPath},
      {"terrain.saveDir('C:x')", std::string("terrain.saveDir(\"C:x") + kPath},
      {"terrain.saveDir('/abs')", std::string("terrain.saveDir(\"/abs") + kPath},
      {"terrain.deleteSaveDir('user://../x')", std::string("terrain.deleteSaveDir(\"user://../x") + kPath},
      {"terrain.sculpt('a', 0, 0, 1)", "invalid argument #1 to 'terrain.sculpt' (number expected, got string)"},
  };
  ScriptHost host = vexmora_script::install_global_api();
  for (const Case& c : cases) {
    // pcall turns the error into a printed line, so the run itself succeeds and printed_lines
    // records no failure. The message is searched for within the line, which allows for other text
    // around it.
    const auto lines = printed_lines(host, "local ok, e = pcall(function() " + c.call + " end) print(ok, e)");
    ASSERT_EQ(lines.size(), 1u) << c.call;
    EXPECT_TRUE(lines[0].starts_with("false\t")) << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << c.call << "\n" << lines[0];
  }
  EXPECT_TRUE(queued(host).empty());
  EXPECT_FALSE(host.terrain->borrow()->save_dir_name.has_value());
  // A refused call must not use up an id, or the next accepted edit would leave a gap.
  EXPECT_EQ(host.terrain->borrow()->last_edit_id, 0u);
}

TEST(TerrainEdits, AFullQueueDropsEditsAndWarnsOnce) {
  ScriptHost host = vexmora_script::install_global_api();
  // The loop fills the queue to its last place, then three different calls are turned away.
  // Together they give one warning, and the two that return an id return 0, which no accepted edit
  // has.
  const auto lines = printed_lines(host,
                                   "for i = 1, 4096 do terrain.dig(0, 0, 0, 1) end "
                                   "print(terrain.sculpt(0, 0, 0, 1), terrain.dig(0, 0, 0, 1)) terrain.paint(0, 0, 0, 1, 1, 1, 1)");
  std::size_t warnings = 0;
  for (const std::string& l : lines)
    if (l == "terrain: 4096 edits are already waiting to land (64 land per frame) \xE2\x80\x94 this one and any more "
             "are dropped until they catch up")
      ++warnings;
  EXPECT_EQ(warnings, 1u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "0\t0"), lines.end());
  EXPECT_EQ(queued(host).size(), 4096u);
  // Once some have landed, ids go on from the last accepted one.
  vexmora_script::take_terrain_edits(*host.terrain->borrow_mut());
  // The three dropped calls took no id, so the number after 4096 is 4097. How many edits the call
  // above removes does not matter here, only that there is room again.
  EXPECT_EQ(printed_lines(host, "print(terrain.dig(0, 0, 0, 1))"), std::vector<std::string>{"4097"});
}

TEST(TerrainEdits, YieldsAreDrainedOnceInOrder) {
  ScriptHost host = vexmora_script::install_global_api();
  {
    // The surrounding block ends this mutable borrow before the script runs, as terrain.yields has
    // to reach the same queue.
    auto q = host.terrain->borrow_mut();
    // Slot 3 is given twice, and the script sees 2, the later amount, rather than the sum 3.5.
    // After the slots come the id, then the removed, added and untextured amounts.
    q->yields.push_back({{{3, 1.5}, {7, 0.25}, {3, 2.0}}, 4, 3.0, 0.5, 1.0});
    // A report without slots still gives the script an empty `slots` table; with nil there, the
    // next() call below would raise an error.
    q->yields.push_back({{}, 9, 0.0, 2.0, 0.0});
  }
  EXPECT_EQ(printed_lines(host,
                          "local a = terrain.yields() local b = terrain.yields() "
                          "print(#a, a[1].id, a[1].removed, a[1].added, a[1].untextured, a[1].slots[3], a[1].slots[7], "
                          "a[2].id, next(a[2].slots), #b)"),
            std::vector<std::string>{"2\t4\t3\t0.5\t1\t2\t0.25\t9\tnil\t0"});
}

// A field solid below y = 0 over a 32-unit square.
vexmora_field::Field slab_field() {
  vexmora_field::Field field(1.0f);
  field.fill_box(Vec3(-16.0f, -16.0f, -16.0f), Vec3(16.0f, 0.0f, 16.0f), Vec3(0.5f, 0.5f, 0.5f));
  return field;
}

TEST(TerrainQueries, ReadTheVolumesInTheirFrames) {
  ScriptHost host = vexmora_script::install_global_api();
  // With no volumes, all three queries answer nil rather than 0, which would be a valid height or
  // distance.
  EXPECT_EQ(printed_lines(host, "print(terrain.query(0, 0, 0), terrain.slotAt(0, 0, 0), terrain.height(0, 0))"),
            std::vector<std::string>{"nil\tnil\tnil"});

  vexmora_field::Field plain = slab_field();
  vexmora_field::Field raised = slab_field();
  vexmora_field::Field painted = slab_field();
  painted.paint_slot(Vec3(0.0f), 2.0f, 5);
  // Builds a volume whose `view` is called when a query needs the field. It keeps only the
  // pointer, so the field has to live as long as queries are run. A null pointer plays a volume
  // that is gone: its view answers nothing.
  auto volume = [](const vexmora_field::Field* f, DVec3 at, float scale) {
    vexmora_script::TerrainVolumeRef ref;
    ref.position = at;
    ref.view = [f, scale]() -> std::optional<vexmora_script::TerrainVolumeView> {
      if (!f) return std::nullopt;
      return vexmora_script::TerrainVolumeView{f, vexmora_core::math::Quat{}, scale};
    };
    return ref;
  };
  // A volume that is gone answers nothing and is skipped.
  host.terrain->borrow_mut()->volumes = {volume(nullptr, DVec3(0.0), 1.0f), volume(&plain, DVec3(0.0), 1.0f)};
  // The slab's top is at y = 0, so the height there is 0 and a point at y = 0.5 is 0.5 away, both
  // within a tolerance. Ground that was never painted has no slot and answers nil.
  const auto flat = printed_lines(host,
                                  "local h, d, s = terrain.height(0, 0), terrain.query(0, 0.5, 0), "
                                  "terrain.slotAt(0, 0, 0) print(math.abs(h) < 0.05, math.abs(d - 0.5) < 0.05, s)");
  EXPECT_EQ(flat, std::vector<std::string>{"true\ttrue\tnil"});

  // The highest surface wins the height, the nearest the distance; a volume
  // moved up 10 and doubled in scale has its top at 10, distances doubled.
  host.terrain->borrow_mut()->volumes = {volume(&plain, DVec3(0.0), 1.0f), volume(&raised, DVec3(5, 10, 0), 2.0f)};
  // At x = 5 the two tops are at 0 and 10, so the height is 10. The point at y = 11 is 11 above
  // the plain slab but 1 above the raised one: 0.5 in that field's own units, times its scale of
  // 2. The raised slab spans x from -27 to 37, so x = 500 lies over neither and gives nil.
  const auto two = printed_lines(host,
                                 "local h, d = terrain.height(5, 0), terrain.query(5, 11, 0) "
                                 "print(math.abs(h - 10) < 0.1, math.abs(d - 1) < 0.1, terrain.height(500, 0) == nil)");
  EXPECT_EQ(two, std::vector<std::string>{"true\ttrue\ttrue"});

  host.terrain->borrow_mut()->volumes = {volume(&painted, DVec3(0.0), 1.0f)};
  EXPECT_EQ(printed_lines(host, "print(terrain.slotAt(0, 0, 0))"), std::vector<std::string>{"5"});
}

TEST(TerrainAnchor, KeepsSetsAndClearsAndAnswersThePreviousOne) {
  ScriptHost host = vexmora_script::install_global_api();
  // Calling with no argument only reads the anchor, while an explicit nil clears it, so the two
  // must be told apart by argument count. The second and third calls both answer (1, 2, 3), as the
  // read changed nothing; the fourth answers nil because the third had cleared it. A table with
  // `__id` stands for a node.
  const auto lines = printed_lines(host,
                                   "print(terrain.lodAnchor(vec3(1, 2, 3))) "
                                   "local p = terrain.lodAnchor() print(p.x, p.y, p.z) "
                                   "p = terrain.lodAnchor(nil) print(p.x, p.y, p.z) "
                                   "print(terrain.lodAnchor({__id = 7})) "
                                   "print(terrain.lodAnchor().__id)");
  EXPECT_EQ(lines, (std::vector<std::string>{"nil", "1\t2\t3", "1\t2\t3", "nil", "7"}));
  EXPECT_EQ(host.terrain->borrow()->lod_anchor.kind, vexmora_script::LodAnchor::Kind::Node);
  EXPECT_EQ(host.terrain->borrow()->lod_anchor.entity, 7u);

  // The repeated name is kept once. Then 40 more names are offered to a list that holds 32: the
  // earliest keep their places and the late ones are not taken.
  run(host, "terrain.warm('Moon') terrain.warm('Moon') for i = 1, 40 do terrain.warm('b' .. i) end");
  const auto warm = host.terrain->borrow()->warm;
  ASSERT_EQ(warm.size(), 32u);
  EXPECT_EQ(warm[0], "Moon");
  EXPECT_EQ(warm[1], "b1");
}

// The project folder is one level below the root, so that a test can put a data folder or an
// outside folder next to it and have everything removed together at the end.
class TerrainSaveDir : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(testing::TempDir()) /
           ("terrain_save_dir_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    fs::create_directories(root / "project");
    *host.project_folder->borrow_mut() = root / "project";
  }
  void TearDown() override { fs::remove_all(root); }
  void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  ScriptHost host = vexmora_script::install_global_api();
  fs::path root;
};

TEST_F(TerrainSaveDir, SetsReadsAndUnsetsTheFolder) {
  // Setting the folder prints nil here, as none was set before. Reading it back gives the text
  // exactly as the script wrote it, with the leading "./".
  EXPECT_EQ(printed_lines(host, "print(terrain.saveDir()) print(terrain.saveDir('./slot1')) print(terrain.saveDir())"),
            (std::vector<std::string>{"nil", "nil", "./slot1"}));
  // Paths are compared part by part without being resolved, so this also checks that the "./" is
  // still in the stored path.
  EXPECT_EQ(host.terrain->borrow()->save_dir, root / "project" / "./slot1");
  *host.data_folder->borrow_mut() = root / "data";
  run(host, "terrain.saveDir('user://slots/a')");
  EXPECT_EQ(host.terrain->borrow()->save_dir, root / "data" / "user" / "slots/a");
  // An empty string unsets the folder; it is not taken as a path to the project itself.
  EXPECT_EQ(printed_lines(host, "terrain.saveDir('') print(terrain.saveDir())"), std::vector<std::string>{"nil"});
  EXPECT_FALSE(host.terrain->borrow()->save_dir.has_value());
}

TEST_F(TerrainSaveDir, DeleteRemovesOnlyTheSaveFilesOfTheFolder) {
  const fs::path slot = root / "project" / "slot";
  // Only x.cfield and y.meta may go, hence the count of 2 below. z.png has another extension,
  // ".cfield" is a bare name with no extension to std::filesystem, and w.tfield lies in a
  // subfolder.
  for (const char* name : {"x.cfield", "y.meta", "z.png", ".cfield", "sub/w.tfield"}) touch(slot / name);
  // A directory whose name looks like a save file; it must be neither counted nor removed.
  fs::create_directories(slot / "d.tfield");
  run(host, "terrain.saveDir('slot')");
  const auto active = printed_lines(host, "print(pcall(terrain.deleteSaveDir, 'slot'))");
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0],
            "false\tterrain.deleteSaveDir(\"slot\"): that is the ACTIVE saveDir \xE2\x80\x94 clear it "
            "(terrain.saveDir(\"\")) before deleting the slot");
  EXPECT_EQ(printed_lines(host, "print(terrain.deleteSaveDir('./slot'))"), std::vector<std::string>{"2"});
  EXPECT_TRUE(fs::exists(slot / "z.png"));
  EXPECT_TRUE(fs::exists(slot / ".cfield"));
  EXPECT_TRUE(fs::exists(slot / "sub" / "w.tfield"));
  EXPECT_TRUE(fs::is_directory(slot / "d.tfield"));
  EXPECT_FALSE(fs::exists(slot / "x.cfield"));

  // A folder left empty goes, and so does its parent inside the data
  // directory; the data directory itself stays. A missing folder gives 0.
  touch(root / "project" / "a" / "b" / "t.tfield");
  // The count is of files, not folders: 1 for t.tfield, although the folders b and a disappear as
  // well.
  EXPECT_EQ(printed_lines(host, "print(terrain.deleteSaveDir('a/b'), terrain.deleteSaveDir('nowhere'))"),
            std::vector<std::string>{"1\t0"});
  EXPECT_FALSE(fs::exists(root / "project" / "a"));
  EXPECT_TRUE(fs::exists(root / "project"));
}

TEST_F(TerrainSaveDir, DeleteNeverFollowsALinkOutOfTheFolder) {
  touch(root / "outside" / "keep.cfield");
  // Two links are tried: here the named folder is itself a link, and below a real folder holds a
  // link to a save file. Both deletions answer 0 and the file outside stays. Creating a link
  // throws where the system does not allow it, which fails the test.
  fs::create_directory_symlink(root / "outside", root / "project" / "linked");
  fs::create_directories(root / "project" / "slot");
  fs::create_symlink(root / "outside" / "keep.cfield", root / "project" / "slot" / "l.cfield");
  EXPECT_EQ(printed_lines(host, "print(terrain.deleteSaveDir('linked'), terrain.deleteSaveDir('slot'))"),
            std::vector<std::string>{"0\t0"});
  EXPECT_TRUE(fs::exists(root / "outside" / "keep.cfield"));
}

// ---- planets ----

PlanetFill queued_planet(ScriptHost& host, const std::string& opts) {
  // Requests pile up on the host, so earlier ones are dropped first. The size check then counts
  // this call alone, and the many cases sharing one host cannot fill the queue.
  host.terrain->borrow_mut()->planet_requests.clear();
  auto st = run(host, "terrain.generatePlanet(4, " + opts + ")");
  EXPECT_TRUE(st.has_value()) << opts << ": " << (st ? "" : st.error().message);
  const auto q = host.terrain->borrow();
  EXPECT_EQ(q->planet_requests.size(), 1u) << opts;
  // The check above only records a failure and goes on, so an empty queue must not reach back(); a
  // default record is answered instead.
  return q->planet_requests.empty() ? PlanetFill{} : q->planet_requests.back().fill;
}

TEST(TerrainPlanets, OptionsFillTheRecordOverItsDefaults) {
  ScriptHost host = vexmora_script::install_global_api();
  EXPECT_EQ(queued_planet(host, "nil"), PlanetFill{});
  EXPECT_EQ(host.terrain->borrow()->planet_requests.back().id, 4u);
  // Nothing has been generated yet; a waiting request alone makes the terrain busy.
  EXPECT_TRUE(host.terrain->borrow()->busy);

  struct Case {
    const char* opts;
    // Changes a default record into the expected one. The whole record is compared, so an option
    // that altered some other field would fail too.
    std::function<void(PlanetFill&)> expect;
  };
  using vexmora_field::LayerPaint;
  // Bad values raise no error. A seed is held in the 32-bit range (-5 gives 0, 1e12 gives
  // 4294967295), and craters = 3.5 becomes 3. A string radius, a paint that is not a table, or a
  // slot of 300 or 2.5 leaves the default. Missing or unusable colour channels become 1, so {0.5,
  // 'x'} gives 0.5, 1, 1. An empty `pockets` table turns pockets on with their own defaults, while
  // `true` changes nothing; `seam` and `iceCaps` fill in what their tables leave out.
  const Case cases[] = {
      {"{seed = -5}", [](PlanetFill& f) { f.seed = 0; }},
      {"{seed = 1e12}", [](PlanetFill& f) { f.seed = 4294967295u; }},
      {"{seed = 7.9, craters = 3.5}", [](PlanetFill& f) { f.craters = 3; }},
      {"{radius = 'big', voxel = 2, bumpFreq = 0.1}", [](PlanetFill& f) { f.voxel = 2; f.bump_freq = 0.1f; }},
      {"{corePaint = {slot = 9}}", [](PlanetFill& f) { f.core_paint.slot = 9; }},
      {"{corePaint = {color = {}}}", [](PlanetFill& f) { f.core_paint.color = {1, 1, 1}; }},
      {"{corePaint = 5, deep = {slot = 300, color = {0.5, 'x'}}}",
       [](PlanetFill& f) { f.deep.color = {0.5f, 1.0f, 1.0f}; }},
      {"{surfaceA = {slot = 2.5, color = {r = 0}}}", [](PlanetFill& f) { f.surface_a.color = {1, 1, 1}; }},
      {"{pockets = {}}",
       [](PlanetFill& f) { f.pockets = vexmora_field::GlowPockets{LayerPaint{7, {0.72f, 0.65f, 0.85f}}, 0.46f, 6}; }},
      {"{pockets = true, seam = 1}", [](PlanetFill&) {}},
      {"{seam = {width = 0.5}}",
       [](PlanetFill& f) { f.seam = vexmora_field::SeamSpec{LayerPaint{6, {0.95f, 0.85f, 0.72f}}, 20, 0.32f, 0.5f}; }},
      {"{iceCaps = {lat = 0.9}}",
       [](PlanetFill& f) { f.ice_caps = std::pair{0.9f, LayerPaint{12, {0.85f, 0.92f, 0.98f}}}; }},
  };
  for (const Case& c : cases) {
    PlanetFill want;
    c.expect(want);
    EXPECT_EQ(queued_planet(host, c.opts), want) << c.opts;
  }

  // Unlike a bad value, an unknown option name raises an error, also inside a nested table, and so
  // do options that are not a table. Nothing is queued then, not even a request with the valid
  // part.
  for (const char* bad : {"{Seed = 1}", "{corePaint = {colour = 1}}", "{pockets = {minDepht = 1}}", "5"}) {
    host.terrain->borrow_mut()->planet_requests.clear();
    EXPECT_FALSE(run(host, std::string("terrain.generatePlanet(1, ") + bad + ")").has_value()) << bad;
    EXPECT_TRUE(host.terrain->borrow()->planet_requests.empty()) << bad;
  }
  // Each failed run leaves one message in the host's output, so the four texts stand in the order
  // of the list above. For a nested table the message also names the option that holds it.
  const auto texts = drain_texts(host);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_NE(texts[0].find("terrain.generatePlanet: no option called `Seed` (did you mean `seed`?)"), std::string::npos);
  EXPECT_NE(texts[1].find("terrain.generatePlanet corePaint: no option called `colour`"), std::string::npos);
  EXPECT_NE(texts[2].find("terrain.generatePlanet pockets: no option called `minDepht`"), std::string::npos);
  // An id has to be a whole number that fits 32 unsigned bits; 2^32 is one more than the largest,
  // 4294967295.
  for (const char* bad_id : {"-1", "1.5", "2^32"})
    EXPECT_FALSE(run(host, std::string("terrain.generatePlanet(") + bad_id + ")").has_value()) << bad_id;
}

TEST(TerrainPlanets, TheSeventeenthWaitingRequestIsDroppedWithAWarning) {
  ScriptHost host = vexmora_script::install_global_api();
  // The request over the limit warns but raises no error and returns to the script, so the loop
  // ends normally and the print after it still runs.
  const auto lines = printed_lines(host, "for i = 1, 17 do terrain.generatePlanet(i) end print(terrain.busy())");
  EXPECT_EQ(lines, (std::vector<std::string>{"terrain.generatePlanet: too many generations queued (16 max)", "true"}));
  EXPECT_EQ(host.terrain->borrow()->planet_requests.size(), 16u);
}

}  // namespace terrain_api_test
