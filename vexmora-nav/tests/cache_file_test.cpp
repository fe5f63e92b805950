/*
 * Checks that a nav mesh cache file on disk either loads or is refused with an exact message for
 * the user. The fixture gives each test its own temporary folder; read() writes the bytes as
 * level.12.vnav there and passes the matching scene path to read_navmesh_cache. The bytes come
 * from write_vnav or VnavWriter, and some are then patched at fixed offsets, so the tests depend
 * on the writer's layout. One test covers paths with no readable file, and the last sends a built
 * mesh through the format and back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "support/vnav_writer.hpp"
#include "vexmora_nav/index.hpp"
#include "vexmora_nav/mesh.hpp"
#include "vexmora_core_testing/test_roots.hpp"

using namespace vexmora_nav;
using test_support::VnavWriter;
using test_support::write_vnav;
using Bytes = std::vector<std::uint8_t>;

namespace {

class CacheFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run at the same time out of each
    // other's folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("vexmora_nav_cache_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier run with the same process id would otherwise leak its cache file
    // into the test for a missing file.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "scenes");
    vexmora_core::testing_support::hold_root_for_case(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path scene() const { return dir_ / "scenes" / "level.ron"; }
  // Replaces the previous case's file, since opening for output truncates it. The stream closes
  // when put returns, so a read that follows sees the complete bytes.
  void put(const Bytes& b) const {
    std::ofstream out(dir_ / "scenes" / "level.12.vnav", std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  NavCacheRead read(const Bytes& b) const {
    put(b);
    return read_navmesh_cache(scene(), 12);
  }

  std::filesystem::path dir_;
};

NavMesh empty_mesh() {
  NavMesh m;
  m.areas = default_nav_areas();
  return m;
}

// The ends lie 2 apart on the floor. from_poly and to_poly keep their defaults, and bad_bool below
// counts on those taking 5 bytes each.
OffMeshLink lone_link() {
  OffMeshLink l;
  l.id = 7;
  l.name = "gate";
  l.from = Vec3(1, 0, 1);
  l.to = Vec3(3, 0, 1);
  return l;
}

const std::string kOld =
    "navmesh: level.12.vnav was baked by an older version of the engine and cannot be read by this one. Nothing is "
    "wrong with your level — press Bake on the Nav Mesh node to make it again.";

// Wraps a reason in the fixed sentence for damaged files. The file name is spelled out, so this
// fits only scene level.ron with number 12, the pair that read() uses.
std::string damaged(const std::string& reason) {
  return "navmesh: level.12.vnav is damaged and could not be read (" + reason + "). Press Bake to make it again.";
}

}  // namespace

TEST_F(CacheFile, WarnsOnceOrLoads) {
  const Bytes empty = write_vnav(empty_mesh());
  // Pins the size of a mesh that holds nothing but the default areas. A change of layout stops the
  // test here, before the patched offsets below give misleading failures.
  ASSERT_EQ(empty.size(), 97u);

  Bytes version2 = empty;
  // Byte 4 follows the four magic bytes and is the low byte of the version, so the warning can
  // name format 2.
  version2[4] = 2;
  Bytes short_by_one(empty.begin(), empty.end() - 1);
  Bytes trailing = empty;
  trailing.insert(trailing.end(), {1, 2, 3, 4});

  NavMesh with_link = empty_mesh();
  with_link.links.push_back(lone_link());
  Bytes bad_bool = write_vnav(with_link);
  // From the end: kind (1 byte), to_poly and from_poly (5 bytes each, all bits set), then enabled.
  bad_bool[bad_bool.size() - 12] = 2;
  // The link is the last thing written and kind is its last byte, so back() reaches it. 3 is the
  // first value past jump (2).
  Bytes bad_kind = write_vnav(with_link);
  bad_kind.back() = 3;

  NavMesh bad_name_mesh = empty_mesh();
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is a plain bracket and not a continuation byte.
  bad_name_mesh.areas[0].name = "\xC3\x28";
  const Bytes bad_utf8 = write_vnav(bad_name_mesh);

  VnavWriter long_number;
  long_number.header();
  long_number.varint(5);
  // Nine bytes of 7 bits fill bits 0 to 62, which leaves the tenth byte only bit 63. Its value
  // 0x02 would set bit 64, so the number does not fit into 64 bits.
  long_number.bytes.insert(long_number.bytes.end(), {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02});

  VnavWriter huge_count;  // 2^60 polygons promised in a 30-byte file
  huge_count.header();
  // The count itself is well formed, so the reader has to fail by running out of bytes and not by
  // trying to make room for 2^60 polygons.
  huge_count.varint(std::uint64_t{1} << 60);
  while (huge_count.bytes.size() < 30) huge_count.u8(0);

  struct Case {
    const char* what;
    Bytes bytes;
    // Empty means that the file must load.
    std::optional<std::string> warning;
  };
  const std::string eod = "Hit the end of buffer, expected more data";
  // Without the right four magic bytes there is no version to quote, so the first two rows expect
  // the general message. The six-byte row has the magic but stops inside the version, which counts
  // as damage.
  const std::vector<Case> cases = {
      {"three bytes", {'V', 'N', 'A'}, kOld},
      {"other magic", {'V', 'N', 'A', 'X', 3, 0, 0, 0, 0, 0}, kOld},
      {"version 2", version2,
       "navmesh: level.12.vnav was baked by format 2 of the engine and cannot be read by this one. Nothing is wrong "
       "with your level — press Bake on the Nav Mesh node to make it again."},
      {"six bytes", {'V', 'N', 'A', 'V', 3, 0}, damaged("the file ends in its own header")},
      {"one byte short", short_by_one, damaged(eod)},
      {"enabled 2", bad_bool, damaged("Found a bool that wasn't 0 or 1")},
      {"kind 3", bad_kind, damaged("Found a link kind other than 0 (placed), 1 (drop) or 2 (jump)")},
      {"name not UTF-8", bad_utf8, damaged("Tried to parse invalid utf-8")},
      {"unterminated number", long_number.bytes, damaged("Found a number that does not end within its width")},
      {"huge count", huge_count.bytes, damaged(eod)},
      {"empty mesh", empty, std::nullopt},
      {"trailing bytes", trailing, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NavCacheRead r = read(c.bytes);
    EXPECT_EQ(r.warning, c.warning);
    // Mesh and warning exclude each other here: a refused file gives no mesh, and a loaded one
    // gives no warning.
    EXPECT_EQ(r.mesh.has_value(), !c.warning.has_value());
  }
  const NavCacheRead loaded = read(empty);
  ASSERT_TRUE(loaded.mesh);
  EXPECT_TRUE(loaded.mesh->polys.empty());
  EXPECT_EQ(loaded.mesh->areas, default_nav_areas());
}

TEST_F(CacheFile, MissingFileSaysNothingAndAFolderCannotBeRead) {
  // Nothing has been put yet, so the folder holds no cache. A level that was never baked is normal
  // and must not raise a warning.
  const NavCacheRead none = read_navmesh_cache(scene(), 12);
  EXPECT_FALSE(none.mesh);
  EXPECT_FALSE(none.warning);
  EXPECT_EQ(navmesh_cache_path("scenes/level.ron", 12), std::filesystem::path("scenes/level.12.vnav"));

  // A folder under the cache's name exists but cannot be read as a file, which has to be told
  // apart from a missing one.
  std::filesystem::create_directory(dir_ / "scenes" / "level.12.vnav");
  const NavCacheRead folder = read_navmesh_cache(scene(), 12);
  EXPECT_FALSE(folder.mesh);
  EXPECT_EQ(folder.warning, "navmesh: could not read level.12.vnav: Is a directory (os error 21)");
}

TEST_F(CacheFile, MeshesBreakingTheirRulesAreDamaged) {
  NavMesh two = empty_mesh();
  NavPoly a;
  a.min_x = 0, a.max_x = 1, a.min_z = 0, a.max_z = 1;
  a.center = Vec3(0.5f, 0, 0.5f);
  NavPoly b = a;
  b.min_x = 1, b.max_x = 2, b.center.x = 1.5f;
  two.polys = {a, b};
  // Both lists describe the shared edge at x = 1 from z 0 to 1, once from each polygon and with
  // the ends swapped.
  two.portals = {{{1, Vec3(1, 0, 0), Vec3(1, 0, 1)}}, {{0, Vec3(1, 0, 1), Vec3(1, 0, 0)}}};
  // The starting mesh has to be valid, or the copies below could be refused for a reason other
  // than their single change.
  ASSERT_FALSE(navmesh_damage(two));

  NavMesh missing_list = two;
  missing_list.portals.pop_back();
  NavMesh bad_neighbour = two;
  // Two polygons have the indices 0 and 1, so 2 is the first one out of range.
  bad_neighbour.portals[1][0].neighbour = 2;
  NavMesh bad_link = two;
  bad_link.links.push_back(lone_link());
  bad_link.links[0].to_poly = 5;
  NavMesh nan_box = two;
  nan_box.polys[1].max_y = std::nanf("");
  NavMesh turned_box = two;
  std::swap(turned_box.polys[0].min_x, turned_box.polys[0].max_x);

  // Polygons piled over the whole level would need n² index entries.
  NavMesh pile = empty_mesh();
  for (int i = 0; i < 1500; ++i) {
    NavPoly p;
    // Each box is 100 wide and shifted by 0.01 from the last. The final one starts at 14.99 and
    // the first ends at 100, so all 1500 overlap in between.
    p.min_x = static_cast<float>(i) * 0.01f, p.max_x = 100 + static_cast<float>(i) * 0.01f;
    p.max_z = 100;
    p.center = Vec3((p.min_x + p.max_x) / 2, 0, 50);
    pile.polys.push_back(p);
  }
  // Gives each polygon an empty portal list; without them the mesh would break the rule of one
  // list per polygon as well.
  pile.portals.resize(pile.polys.size());
  pile.cell_size = 0.25f;

  struct Case {
    const char* what;
    const NavMesh* mesh;
    std::string reason;
  };
  const Case cases[] = {
      {"portal lists", &missing_list, "1 portal lists for 2 polygons, one per polygon is needed"},
      {"neighbour", &bad_neighbour, "a portal of polygon 1 names polygon 2 of 2"},
      {"link end", &bad_link, "link 7 names polygon 5 of 2"},
      {"nan box", &nan_box, "polygon 1 has a box that is not finite with its minimum below its maximum"},
      {"turned box", &turned_box, "polygon 0 has a box that is not finite with its minimum below its maximum"},
      {"pile", &pile, "the polygons overlap too much to be indexed (more than 1144576 index entries)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NavCacheRead r = read(write_vnav(*c.mesh));
    EXPECT_FALSE(r.mesh);
    EXPECT_EQ(r.warning, damaged(c.reason));
  }
}

TEST_F(CacheFile, BuiltMeshesRoundTrip) {
  WalkableField f;
  f.width = 6, f.depth = 5, f.cell_size = 0.5f, f.origin = Vec3(-1, 2, 3);
  for (std::uint64_t z = 0; z < 5; ++z)
    for (std::uint64_t x = 0; x < 6; ++x)
      if (!(x == 2 && z < 3)) f.cells.push_back({x, z, x > 2 ? 0.2f : 0.0f, static_cast<std::uint8_t>(z == 4)});
  f.region.assign(f.cells.size(), 0);
  // Computed from the finished cell list, so it has to come after the loop, as does the region
  // array sized from it.
  f.column_start = column_starts(f.cells, 6, 5);
  NavBakeSettings s;
  // Above the 0.2 rise between the two halves of the floor.
  s.step_height = 0.25f;
  s.agent_height = 1.8f;
  NavMesh m = *build_nav_polys(f, s);
  m.anchor = DVec3(1e6, -2.5, 7.25);
  m.areas.push_back({"mud", 3.5f});
  OffMeshLink l = lone_link();
  l.from_poly = 0;
  // Polygon 1 has to exist, because a link naming a polygon out of range makes the reader refuse
  // the file.
  l.to_poly = 1;
  l.kind = OffMeshLinkKind::Jump;
  l.bidirectional = false;
  m.links.push_back(l);

  const NavCacheRead r = read(write_vnav(m));
  ASSERT_TRUE(r.mesh) << *r.warning;
  // Comparing the bytes covers whatever the writer stores, but a field it left out would go
  // unnoticed. Kind and anchor are therefore also compared directly.
  EXPECT_EQ(write_vnav(*r.mesh), write_vnav(m));
  EXPECT_EQ(r.mesh->links[0].kind, OffMeshLinkKind::Jump);
  EXPECT_EQ(r.mesh->anchor, m.anchor);
}
