// Tile set documents: defaults, the errors by kind and the names they carry,
// the per-tile data, the reduction of collisions to shapes, blank cells,
// animation frames and the preparation of groups into rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vexmora_tiles/grid.hpp"
#include "vexmora_tiles/tileset.hpp"

using namespace vexmora_tiles;
using vx_ron::ErrorKind;

namespace {

// Goes through tileset_load, so the set is already prepared. A failure is recorded without
// stopping the test, which then carries on with a default set.
TileSet load_set(const std::string& text) {
  auto set = tileset_load(text);
  EXPECT_TRUE(set) << text << "\n" << (set ? "" : set.error().to_string());
  return set ? std::move(*set) : TileSet{};
}

// Skips prepare, so tests can see group, mask and empty records that preparation would clear or
// erase.
TileSet read(const std::string& text) {
  auto set = read_tileset_document(text);
  EXPECT_TRUE(set) << text << "\n" << (set ? "" : set.error().to_string());
  return set ? std::move(*set) : TileSet{};
}

}  // namespace

TEST(TileSetDocument, EmptyRecordsTakeTheirDefaults) {
  // The struct name may be left out, and comments and line breaks may surround or fill the record.
  for (const char* text : {"TileSet()", "()", "  // a comment\n(\n)\n/* after */ "}) {
    const TileSet s = read(text);
    EXPECT_EQ(s.name, "tileset");
    EXPECT_EQ(s.texture, "");
    EXPECT_EQ(s.sheet_cols, 1u);
    EXPECT_EQ(s.sheet_rows, 1u);
    EXPECT_TRUE(s.pages.empty() && s.tiles.empty() && s.groups.empty());
  }
  // Nested records may drop their names too, page fields may come in any order, and an unknown
  // field is skipped together with its nested value.
  const TileSet s = read(
      "(groups: [AutotileGroup(), (rules: [AutotileRule(), ()])], tiles: {4: TileInfo(), 5: ()},"
      " pages: [TilePage(rows: 2, texture: \"p.png\", cols: 3)], unknown: Some([1, (a: 2)]))");
  ASSERT_EQ(s.groups.size(), 2u);
  EXPECT_EQ(s.groups[0].name, "group");
  EXPECT_EQ(s.groups[0].kind, AutotileKind::Edge4);
  EXPECT_TRUE(s.groups[0].joins.empty() && s.groups[0].rules.empty());
  ASSERT_EQ(s.groups[1].rules.size(), 2u);
  EXPECT_EQ(s.groups[1].rules[0].mask, 0);
  EXPECT_TRUE(s.groups[1].rules[0].tiles.empty());
  // Both empty records are still here only because read does not prepare; tileset_load would have
  // erased them.
  ASSERT_EQ(s.tiles.size(), 2u);
  for (const auto& [id, info] : s.tiles) {
    EXPECT_TRUE(info.collision.is_none());
    EXPECT_TRUE(info.tags.empty() && info.frames.empty());
    EXPECT_FALSE(info.group);
    EXPECT_EQ(info.mask, 0);
    EXPECT_EQ(info.anim_fps, 0.0f);
  }
  ASSERT_EQ(s.pages.size(), 1u);
  EXPECT_EQ(s.pages[0].texture, "p.png");
  EXPECT_EQ(s.pages[0].cols, 3u);
  EXPECT_EQ(s.pages[0].rows, 2u);
}

TEST(TileSetDocument, ReadsEveryField) {
  // Key 2 appears twice, the unknown fields extra and z must be skipped, and tile 9 names group 3
  // although there is only one group: reading does not check group indices. 255 and 65535 are the
  // largest values that mask and joins accept.
  const TileSet s = read(R"((
    name: "forest", texture: "forest.png", sheet_cols: 8, sheet_rows: 4,
    tiles: {
      9: (collision: Half(Left), tags: ["water", "deep", "water"], group: Some(3), mask: 255,
          frames: [7, 8], anim_fps: 2.0, extra: "skipped"),
      2: (collision: Custom(x: 0.0, y: 0.0, w: 1.0, h: 0.5, z: 9)),
      2: (collision: Poly([(0.0, 0.0), (1.0, 0.0), (0.5, 1.0)])),
      1: (collision: Full),
    },
    groups: [(name: "grass", kind: Blob8, joins: [1, 65535], rules: [(mask: 7, tiles: [1, 1, 2])])],
  ))");
  EXPECT_EQ(s.name, "forest");
  EXPECT_EQ(s.sheet_cols, 8u);
  // Later entries of a key replace earlier ones; keys are walked in ascending order.
  std::vector<std::uint32_t> keys;
  for (const auto& [k, v] : s.tiles) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{1, 2, 9}));
  // A polygon here shows that the second entry for key 2 won over the Custom one.
  EXPECT_EQ(std::get<std::vector<TilePoint>>(s.tiles.at(2).collision).size(), 3u);
  EXPECT_TRUE(s.tiles.at(1).collision.is_full());
  const TileInfo& t = s.tiles.at(9);
  EXPECT_EQ(std::get<TileSide>(t.collision), TileSide::Left);
  // Tags stay a plain list: written order and repeats are kept.
  EXPECT_EQ(t.tags, (std::vector<std::string>{"water", "deep", "water"}));
  EXPECT_EQ(t.group, std::optional<std::uint16_t>(3));
  EXPECT_EQ(t.mask, 255);
  EXPECT_EQ(t.frames, (std::vector<std::uint32_t>{7, 8}));
  EXPECT_EQ(t.anim_fps, 2.0f);
  EXPECT_EQ(s.groups[0].kind, AutotileKind::Blob8);
  EXPECT_EQ(s.groups[0].joins, (std::vector<std::uint16_t>{1, 65535}));
  EXPECT_EQ(s.groups[0].rules[0].tiles, (std::vector<std::uint32_t>{1, 1, 2}));
}

// Each text has one mistake. The kind, field and found text are compared for every case, the name
// only where the case gives one.
TEST(TileSetDocument, ErrorsCarryTheirKindAndNames) {
  struct Case {
    const char* text;
    ErrorKind kind;
    const char* field;
    const char* name;
    const char* found;
  };
  // The number cases sit just past their ranges: 65536 for 16 bits, 256 for 8 and 4294967296 for
  // 32, while a minus sign is reported as a missing integer instead. A point with one number has
  // the wrong length, but a third number is met where the closing parenthesis should be. Repeating
  // a field is an error, unlike repeating a map key, where the later entry wins.
  const Case cases[] = {
      {"Tileset()", ErrorKind::ExpectedDifferentStructName, "", "TileSet", "Tileset"},
      {"(pages: [Page(texture: \"a\", cols: 1, rows: 1)])", ErrorKind::ExpectedDifferentStructName, "", "TilePage",
       "Page"},
      {"[]", ErrorKind::ExpectedStructOpening, "", "TileSet", ""},
      {"(pages: [(texture: \"a\", cols: 1)])", ErrorKind::MissingStructField, "rows", "TilePage", ""},
      {"(pages: [(cols: 1, rows: 2)])", ErrorKind::MissingStructField, "texture", "TilePage", ""},
      {"(sheet_cols: 2, sheet_cols: 3)", ErrorKind::DuplicateStructField, "sheet_cols", "TileSet", ""},
      {"(tiles: {1: (collision: Full, collision: Full)})", ErrorKind::DuplicateStructField, "collision", "TileInfo",
       ""},
      {"(tiles: {1: (collision: Custom(x: 0.0, y: 0.0, w: 1.0))})", ErrorKind::MissingStructField, "h", "Custom", ""},
      {"(groups: [(kind: Blob9)])", ErrorKind::NoSuchEnumVariant, "", "AutotileKind", "Blob9"},
      {"(tiles: {1: (collision: Round)})", ErrorKind::NoSuchEnumVariant, "", "TileCollision", "Round"},
      {"(tiles: {1: (collision: Half(Up))})", ErrorKind::NoSuchEnumVariant, "", "TileSide", "Up"},
      {"(groups: [(kind: \"Blob8\")])", ErrorKind::ExpectedIdentifier, "", "", ""},
      {"(groups: [(joins: [65536])])", ErrorKind::IntegerOutOfBounds, "", "", ""},
      {"(tiles: {1: (mask: 256)})", ErrorKind::IntegerOutOfBounds, "", "", ""},
      {"(tiles: {4294967296: ()})", ErrorKind::IntegerOutOfBounds, "", "", ""},
      {"(sheet_rows: -1)", ErrorKind::ExpectedInteger, "", "", ""},
      {"(tiles: {1: (collision: Poly([(0.0, 0.0), (1.0)]))})", ErrorKind::InvalidLength, "", "", ""},
      {"(tiles: {1: (collision: Poly([(0.0, 0.0, 1.0)]))})", ErrorKind::ExpectedClosingParen, "", "", ""},
      {"(name: \"a\" texture: \"b\")", ErrorKind::ExpectedComma, "", "", ""},
      {"(tiles: {1 ()})", ErrorKind::ExpectedColon, "", "", ""},
      {"(tiles: [])", ErrorKind::ExpectedMap, "", "", ""},
      {"(pages: ())", ErrorKind::ExpectedArray, "", "", ""},
      {"(name: 3)", ErrorKind::ExpectedString, "", "", ""},
      {"(name: \"open)", ErrorKind::ExpectedStringEnd, "", "", ""},
      {"() x", ErrorKind::TrailingCharacters, "", "", ""},
      {"(name: \"a\",", ErrorKind::Eof, "", "", ""},
  };
  for (const Case& c : cases) {
    auto s = tileset_load(c.text);
    // Has to stop the test on success, because error() is read next and there would be no error to
    // read.
    ASSERT_FALSE(s) << c.text;
    const vx_ron::Error& e = s.error();
    EXPECT_EQ(e.kind, c.kind) << c.text << " -> " << e.to_string();
    EXPECT_EQ(e.field, c.field) << c.text;
    if (*c.name) {
      EXPECT_EQ(e.name, c.name) << c.text;
    }
    EXPECT_EQ(e.found, c.found) << c.text;
    // A line above zero shows that the error carries a position, without tying the test to an
    // exact place.
    EXPECT_GT(e.position.line, 0u) << c.text;
  }
  // An unknown variant lists the accepted names in order.
  EXPECT_EQ(tileset_load("(groups: [(kind: Blob9)])").error().expected,
            (std::vector<std::string>{"Edge4", "Blob8"}));
  EXPECT_EQ(tileset_load("(tiles: {1: (collision: Round)})").error().expected,
            (std::vector<std::string>{"None", "Full", "Half", "Custom", "Poly"}));
}

// A case without a rectangle expects no shape at all. Polygons are checked separately below, since
// they come back as spans.
TEST(TileShape, ReducesEachCollision) {
  struct Case {
    TileCollision collision;
    std::optional<TileRect> rect;
  };
  const float nan = std::nanf("");
  // The Custom cases cover the clamping: a corner at -1 moves to 0, a width of 5 or an infinite
  // height shrinks to the room left, and a corner at x = 1 leaves none. A size of exactly 0.0001
  // is still too small, as the limit itself is excluded.
  const Case cases[] = {
      {TileNone{}, std::nullopt},
      {TileFull{}, TileRect{0, 0, 1, 1}},
      {TileSide::Top, TileRect{0, 0.5f, 1, 0.5f}},
      {TileSide::Bottom, TileRect{0, 0, 1, 0.5f}},
      {TileSide::Left, TileRect{0, 0, 0.5f, 1}},
      {TileSide::Right, TileRect{0.5f, 0, 0.5f, 1}},
      {TileCustom{-1.0f, 0.25f, 5.0f, 0.5f}, TileRect{0, 0.25f, 1, 0.5f}},
      {TileCustom{1.0f, 0.0f, 1.0f, 1.0f}, std::nullopt},
      {TileCustom{0.0f, 0.0f, 0.0001f, 1.0f}, std::nullopt},
      {TileCustom{0.0f, 0.0f, 1.0f, 0.0001f}, std::nullopt},
      {TileCustom{nan, 0.0f, 1.0f, 1.0f}, std::nullopt},
      {TileCustom{0.0f, nan, 1.0f, 1.0f}, std::nullopt},
      {TileCustom{0.0f, 0.0f, nan, 1.0f}, std::nullopt},
      {TileCustom{0.0f, 0.0f, 1.0f, INFINITY}, TileRect{0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    const TileShape s = tile_shape(c.collision);
    if (c.rect) {
      ASSERT_TRUE(std::holds_alternative<TileRect>(s)) << c.collision.index();
      EXPECT_EQ(std::get<TileRect>(s), *c.rect);
    } else {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(s)) << c.collision.index();
    }
  }
  using Pts = std::vector<TilePoint>;
  // In turn: too few points, three points on one line with area 0, no points, a point at infinity,
  // and a NaN coordinate.
  for (const Pts& none : {Pts{{0, 0}, {1, 1}}, Pts{{0, 0}, {0.5f, 0.5f}, {1, 1}}, Pts{}, Pts{{0, 0}, {1, 0}, {0, INFINITY}},
                          Pts{{0, 0}, {1, 0}, {0, nan}}})
    EXPECT_TRUE(std::holds_alternative<std::monostate>(tile_shape(TileCollision(none))));
  // Kept in a named variable because the shape borrows its points; a temporary would be destroyed
  // before they are read. The signed area is -0.5, so this also shows that clockwise outlines are
  // accepted.
  const TileCollision clockwise(Pts{{0, 0}, {0.5f, 1}, {1, 0}});
  const TileShape s = tile_shape(clockwise);
  ASSERT_TRUE((std::holds_alternative<std::span<const TilePoint>>(s)));
  const auto pts = std::get<std::span<const TilePoint>>(s);
  EXPECT_EQ(pts.data(), std::get<Pts>(clockwise).data());  // borrowed, in written order
}

TEST(TileCells, BlankCellsFollowTheSheetsAndPages) {
  // A 0 x 0 sheet counts as 1 x 1, so index 0 is usable and index 1 is already blank.
  TileSet zero;
  zero.sheet_cols = 0;
  zero.sheet_rows = 0;
  EXPECT_TRUE(zero.is_blank(kEmptyTile));
  EXPECT_FALSE(zero.is_blank(0x00000000u));
  EXPECT_TRUE(zero.is_blank(0x00000001u));
  EXPECT_FALSE(zero.is_blank(0xE0000000u));  // flags do not matter

  TileSet paged;
  paged.sheet_cols = 4;
  paged.sheet_rows = 4;
  // The set's own sheet has 16 cells, so 15 is the last usable index. Page field 2 selects the
  // second page, 2 x 3 = 6 cells, which makes 5 usable and 6 blank.
  paged.pages = {TilePage{"a", 1, 1}, TilePage{"b", 2, 3}};
  EXPECT_TRUE(paged.is_blank(kEmptyTile));
  EXPECT_FALSE(paged.is_blank(15));
  EXPECT_TRUE(paged.is_blank(16));
  EXPECT_FALSE(paged.is_blank((2u << 16) | 5));
  EXPECT_TRUE(paged.is_blank((2u << 16) | 6));
  // Only two pages exist, so page field 3 is blank whatever the index; the next line tries the
  // largest page field that fits below the three flag bits.
  EXPECT_TRUE(paged.is_blank(3u << 16));
  EXPECT_TRUE(paged.is_blank(0x1FFFu << 16));
}

TEST(TileCells, DataIsFoundByTileIdWithoutFlags) {
  const TileSet s =
      load_set("(sheet_cols: 4, sheet_rows: 4, tiles: {3: (collision: Full, tags: [\"rock\"])})");
  // Tile 3 with two flag bits set. The tiles map is keyed by plain ids, so tile_id has to strip
  // the flags before each lookup.
  const std::uint32_t cell = 3u | kMirrorBit | (1u << 29);
  EXPECT_EQ(tile_id(cell), 3u);
  EXPECT_TRUE(s.collision(tile_id(cell)).is_full());
  ASSERT_EQ(s.tags(tile_id(cell)).size(), 1u);
  EXPECT_EQ(s.tags(tile_id(cell))[0], "rock");
  // Tile 4 has no record, and the lookups answer with no collision and an empty tag list instead
  // of failing.
  EXPECT_TRUE(s.collision(4).is_none());
  EXPECT_TRUE(s.tags(4).empty());
  // Placing an id keeps the square's flags; an id too large empties it.
  EXPECT_EQ(place_tile(7, cell), 7u | kMirrorBit | (1u << 29));
  // 0x20000000 is the first value that reaches into the flag bits, so it cannot be stored as an
  // id.
  EXPECT_EQ(place_tile(0x20000000u, cell), kEmptyTile);
}

TEST(TileAnimation, FramesFollowTheTileAtItsRate) {
  TileInfo info;
  info.frames = {7, 8};
  info.anim_fps = 2.0f;
  // Two frames plus the tile make a cycle of 3 steps, 1.5 s at 2 per second. 0.49 s is 0.98 steps
  // and rounds down to 0, 0.5 s reaches frame 7, 1.0 s frame 8, and at 1.5 s the tile itself
  // returns.
  const std::pair<double, std::uint32_t> steps[] = {{0.0, 5}, {0.49, 5}, {0.5, 7}, {1.0, 8}, {1.49, 8}, {1.5, 5}};
  for (auto [t, shown] : steps) EXPECT_EQ(animation_frame(5, info, t), shown) << t;
  // Past 2^32 steps the count stays at 4294967295 (4294967295 mod 3 = 0):
  // the tile itself, however much longer the clock runs.
  EXPECT_EQ(animation_frame(5, info, 4294967296.0), 5u);
  EXPECT_EQ(animation_frame(5, info, 1e12), 5u);
  EXPECT_EQ(animation_step(info, 1e12), 0u);
  // Without a positive rate nothing moves; NaN is tried as well because it fails every ordered
  // comparison.
  info.anim_fps = 0.0f;
  EXPECT_EQ(animation_frame(5, info, 1.0), 5u);
  info.anim_fps = std::nanf("");
  EXPECT_EQ(animation_frame(5, info, 1.0), 5u);
}

TEST(TileSetPrepare, GroupsWithoutRulesGetRulesFromTheirTiles) {
  // Tiles 9 and 4 differ only in the 0x02 corner, tile 12 also has a tag, and tile 20 names a
  // group that does not exist. The ids are written out of order on purpose of checking that rules
  // and lists come out sorted.
  const std::string tiles = "tiles: {9: (group: Some(0), mask: 0x57), 4: (group: Some(0), mask: 0x55),"
                            " 12: (group: Some(0), mask: 1, tags: [\"kept\"]), 20: (group: Some(7), mask: 3)}";
  const TileSet edge = load_set("(" + tiles + ", groups: [(kind: Edge4)])");
  // Edge4 drops the corner, so 0x57 and 0x55 share a rule. Tiles are visited by ascending id,
  // giving 4 before 9, and the rule for 0x01 comes first although tile 12 is visited last.
  ASSERT_EQ(edge.groups[0].rules.size(), 2u);
  EXPECT_EQ(edge.groups[0].rules[0].mask, 0x01);
  EXPECT_EQ(edge.groups[0].rules[0].tiles, (std::vector<std::uint32_t>{12}));
  EXPECT_EQ(edge.groups[0].rules[1].mask, 0x55);
  EXPECT_EQ(edge.groups[0].rules[1].tiles, (std::vector<std::uint32_t>{4, 9}));
  // Records that only declared a group are gone; the rest keep no group.
  ASSERT_EQ(edge.tiles.size(), 1u);
  EXPECT_FALSE(edge.tiles.at(12).group);
  EXPECT_EQ(edge.tiles.at(12).mask, 0);
  EXPECT_TRUE(edge.collision(9).is_none());

  // Blob8 keeps the 0x02 corner of 0x57, since edges 0x01 and 0x04 are both set, so tiles 4 and 9
  // now fall under separate rules.
  const TileSet blob = load_set("(" + tiles + ", groups: [(kind: Blob8)])");
  std::vector<std::pair<int, std::vector<std::uint32_t>>> rules;
  for (const AutotileRule& r : blob.groups[0].rules) rules.emplace_back(r.mask, r.tiles);
  EXPECT_EQ(rules, (decltype(rules){{0x01, {12}}, {0x55, {4}}, {0x57, {9}}}));

  // A group that lists rules of its own ignores what the tiles declare, so 4, 9 and 12 are not
  // added.
  const TileSet listed = load_set("(" + tiles + ", groups: [(rules: [(mask: 0, tiles: [1])])])");
  ASSERT_EQ(listed.groups[0].rules.size(), 1u);
  EXPECT_EQ(listed.groups[0].rules[0].tiles, (std::vector<std::uint32_t>{1}));
}

TEST(TileSetPrepare, AnimationNeedsFramesAndARate) {
  // Tile 1 has frames but no rate and tile 2 a rate but no frames, so neither animates.
  const TileSet still = load_set("(tiles: {1: (frames: [3], anim_fps: 0.0), 2: (anim_fps: 4.0)})");
  EXPECT_EQ(still.tiles.size(), 1u);  // the rate alone keeps nothing
  EXPECT_FALSE(still.is_animated());
  // One record with both frames and a rate is enough, even when an earlier record stands still.
  EXPECT_TRUE(
      load_set("(tiles: {1: (frames: [3], anim_fps: 0.0), 2: (frames: [1], anim_fps: 4.0)})").is_animated());
}
