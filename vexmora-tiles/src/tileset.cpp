/*
 * Reads a tile set from a RON document, turns the groups its tiles declare into autotile rules,
 * and answers questions about single tiles. The ron_ functions describe the records to the reader,
 * and tileset_load runs prepare on the result, which clears group and mask in the tile records so
 * that the rules alone tie tiles to masks. Lookups in the tiles map expect a tile id without
 * flags, while is_blank takes a whole cell. Tag lists and polygon shapes come back as spans into
 * existing data, which must outlive them.
 */
#include "vexmora_tiles/tileset.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "vexmora_tiles/grid.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_tiles {

namespace ron = vx_ron;

// The document's forms. Every record takes its defaults from the member
// initialisers; a page and a custom rectangle have none.
constexpr auto ron_enum(ron::Tag<TileSide>) { return ron::enumeration("TileSide", "Top", "Bottom", "Left", "Right"); }
constexpr auto ron_enum(ron::Tag<AutotileKind>) { return ron::enumeration("AutotileKind", "Edge4", "Blob8"); }

constexpr auto ron_record(ron::Tag<TileCustom>) {
  using R = TileCustom;
  return ron::record<R>("Custom", ron::field<&R::x>("x", ron::required), ron::field<&R::y>("y", ron::required),
                        ron::field<&R::w>("w", ron::required), ron::field<&R::h>("h", ron::required));
}

constexpr auto ron_variant(ron::Tag<TileCollision>) {
  return ron::variant("TileCollision", ron::unit("None"), ron::unit("Full"), ron::newtype("Half"),
                      ron::fields("Custom"), ron::newtype("Poly"));
}

constexpr auto ron_record(ron::Tag<TileInfo>) {
  using R = TileInfo;
  return ron::record<R>("TileInfo", ron::field<&R::collision>("collision"), ron::field<&R::tags>("tags"),
                        ron::field<&R::group>("group"), ron::field<&R::mask>("mask"),
                        ron::field<&R::frames>("frames"), ron::field<&R::anim_fps>("anim_fps"));
}

constexpr auto ron_record(ron::Tag<TilePage>) {
  using R = TilePage;
  return ron::record<R>("TilePage", ron::field<&R::texture>("texture", ron::required),
                        ron::field<&R::cols>("cols", ron::required), ron::field<&R::rows>("rows", ron::required));
}

constexpr auto ron_record(ron::Tag<AutotileRule>) {
  using R = AutotileRule;
  return ron::record<R>("AutotileRule", ron::field<&R::mask>("mask"), ron::field<&R::tiles>("tiles"));
}

constexpr auto ron_record(ron::Tag<AutotileGroup>) {
  using R = AutotileGroup;
  return ron::record<R>("AutotileGroup", ron::field<&R::name>("name"), ron::field<&R::kind>("kind"),
                        ron::field<&R::joins>("joins"), ron::field<&R::rules>("rules"));
}

constexpr auto ron_record(ron::Tag<TileSet>) {
  using R = TileSet;
  return ron::record<R>("TileSet", ron::field<&R::name>("name"), ron::field<&R::texture>("texture"),
                        ron::field<&R::sheet_cols>("sheet_cols"), ron::field<&R::sheet_rows>("sheet_rows"),
                        ron::field<&R::pages>("pages"), ron::field<&R::tiles>("tiles"),
                        ron::field<&R::groups>("groups"));
}

namespace {

// Has static lifetime because TileSet::collision returns a reference even for a tile that has no
// record.
const TileCollision kNoCollision{};

// The upper bound is hi, which need not be 1. NaN fails both comparisons and comes back unchanged,
// so callers filter it out first.
float clamp01(float v, float hi) { return v < 0.0f ? 0.0f : (v > hi ? hi : v); }

}  // namespace

TileShape tile_shape(const TileCollision& collision) {
  struct Visit {
    TileShape operator()(const TileNone&) const { return std::monostate{}; }
    TileShape operator()(const TileFull&) const { return TileRect{0.0f, 0.0f, 1.0f, 1.0f}; }
    TileShape operator()(TileSide side) const {
      switch (side) {
        // Rectangles are x, y, width, height with y growing upwards, so the top half starts at y
        // 0.5.
        case TileSide::Top: return TileRect{0.0f, 0.5f, 1.0f, 0.5f};
        case TileSide::Bottom: return TileRect{0.0f, 0.0f, 1.0f, 0.5f};
        case TileSide::Left: return TileRect{0.0f, 0.0f, 0.5f, 1.0f};
        case TileSide::Right: return TileRect{0.5f, 0.0f, 0.5f, 1.0f};
      }
      return std::monostate{};
    }
    TileShape operator()(const TileCustom& c) const {
      // A corner that is not a number has no place in the square.
      if (std::isnan(c.x) || std::isnan(c.y) || std::isnan(c.w) || std::isnan(c.h)) return std::monostate{};
      // The corner is clamped first because it decides how much room is left: (-1, 0.25, 5, 0.5)
      // becomes x 0, y 0.25, w 1, h 0.5, while x = 1 leaves no width and gives no shape.
      const float x = clamp01(c.x, 1.0f), y = clamp01(c.y, 1.0f);
      const float w = clamp01(c.w, 1.0f - x);
      if (!(w > 0.0001f)) return std::monostate{};
      const float h = clamp01(c.h, 1.0f - y);
      if (!(h > 0.0001f)) return std::monostate{};
      return TileRect{x, y, w, h};
    }
    TileShape operator()(const std::vector<TilePoint>& points) const {
      if (points.size() < 3) return std::monostate{};
      float sum = 0.0f;
      for (std::size_t i = 0; i < points.size(); ++i) {
        const TilePoint& a = points[i];
        // The modulo closes the outline by pairing the last point with the first. The sum is twice
        // the signed area, negative for clockwise points.
        const TilePoint& b = points[(i + 1) % points.size()];
        sum += a[0] * b[1] - a[1] * b[0];
      }
      // A point at infinity (or an area beyond the float range) gives no
      // shape a collider could be built from.
      const float area = std::fabs(0.5f * sum);
      if (!std::isfinite(area) || !(area > 0.000001f)) return std::monostate{};
      // Borrows the points in written order, in either winding, so the collision must outlive the
      // returned shape.
      return std::span<const TilePoint>(points);
    }
  };
  return std::visit(Visit{}, static_cast<const TileCollision::variant&>(collision));
}

// Step 0 stands for the tile itself, so n frames make a cycle of n + 1. With 2 frames at 2 per
// second, 1.0 s is step 2 and 1.5 s is step 3 mod 3 = 0. The negated comparisons also send NaN to
// 0.
std::uint32_t animation_step(const TileInfo& info, double seconds) {
  const std::size_t n = info.frames.size();
  if (n == 0 || !(info.anim_fps > 0.0f) || !(seconds >= 0.0)) return 0;
  // The step count saturates at 32 bits before the cycle is taken, so a clock
  // that has run very long shows one frame rather than jumping about.
  const double steps = std::floor(static_cast<double>(info.anim_fps) * seconds);
  const std::uint64_t count = steps >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(steps);
  return static_cast<std::uint32_t>(count % (static_cast<std::uint64_t>(n) + 1));
}

std::uint32_t animation_frame(std::uint32_t tile, const TileInfo& info, double seconds) {
  const std::uint32_t s = animation_step(info, seconds);
  // The step is at most frames.size(), and 0 when there are no frames, so s - 1 stays in range.
  return s == 0 ? tile : info.frames[s - 1];
}

// Even bits are edges and odd bits the corners between them. Blob8 keeps a corner only when both
// edges beside it are set: 0x57 keeps 0x02 because 0x01 and 0x04 are present, while 0x02 alone
// reduces to 0. Edge4 drops every corner.
std::uint8_t reduce_mask(AutotileKind kind, std::uint8_t mask) {
  std::uint8_t out = mask & 0x55u;
  if (kind == AutotileKind::Blob8) {
    if ((mask & 0x07u) == 0x07u) out |= 0x02u;
    if ((mask & 0x1Cu) == 0x1Cu) out |= 0x08u;
    if ((mask & 0x70u) == 0x70u) out |= 0x20u;
    if ((mask & 0xC1u) == 0xC1u) out |= 0x80u;
  }
  return out;
}

// Masks that reduce alike share one rule. A new rule goes before the first with a larger mask,
// which keeps an ascending list ascending. Inserting may move the rules, so use the returned
// reference before the next call.
AutotileRule& AutotileGroup::rule_for_mask(std::uint8_t mask) {
  const std::uint8_t m = reduce_mask(kind, mask);
  for (AutotileRule& r : rules)
    if (r.mask == m) return r;
  auto at = std::find_if(rules.begin(), rules.end(), [m](const AutotileRule& r) { return r.mask >= m; });
  return *rules.insert(at, AutotileRule{m, {}});
}

bool TileSet::is_blank(std::uint32_t cell) const {
  if (cell == kEmptyTile) return true;
  std::uint64_t cols = sheet_cols, rows = sheet_rows;
  // Page field 0 means the set's own sheet, and p means pages[p - 1]; a page that does not exist
  // is blank.
  if (const std::uint32_t p = page_field(cell); p != 0) {
    if (p - 1 >= pages.size()) return true;
    cols = pages[p - 1].cols;
    rows = pages[p - 1].rows;
  }
  // A zero dimension counts as 1. The product is taken in 64 bits because two 32-bit sizes can
  // overflow 32.
  return tile_index(cell) >= std::max<std::uint64_t>(cols, 1) * std::max<std::uint64_t>(rows, 1);
}

const TileInfo* TileSet::info(std::uint32_t tile_id) const {
  auto it = tiles.find(tile_id);
  return it == tiles.end() ? nullptr : &it->second;
}

std::span<const std::string> TileSet::tags(std::uint32_t tile_id) const {
  const TileInfo* i = info(tile_id);
  return i ? std::span<const std::string>(i->tags) : std::span<const std::string>();
}

const TileCollision& TileSet::collision(std::uint32_t tile_id) const {
  const TileInfo* i = info(tile_id);
  return i ? i->collision : kNoCollision;
}

bool TileSet::is_animated() const {
  for (const auto& [id, i] : tiles)
    if (!i.frames.empty() && i.anim_fps > 0.0f) return true;
  return false;
}

// Declarations are collected first, since the last loop clears them and erases records left
// without collision, tags or frames. A group index past the end is ignored, and a second run finds
// no declarations and adds nothing.
void TileSet::prepare() {
  std::vector<std::tuple<std::uint32_t, std::uint16_t, std::uint8_t>> declared;
  for (const auto& [id, i] : tiles)
    if (i.group) declared.emplace_back(id, *i.group, i.mask);
  std::vector<bool> listed_rules(groups.size());
  // Noted before any rule is added; otherwise a group's first tile would make it look listed and
  // its remaining tiles would be skipped.
  for (std::size_t g = 0; g < groups.size(); ++g) listed_rules[g] = !groups[g].rules.empty();
  for (const auto& [id, g, mask] : declared)
    if (g < groups.size() && !listed_rules[g]) groups[g].rule_for_mask(mask).tiles.push_back(id);
  for (auto it = tiles.begin(); it != tiles.end();) {
    TileInfo& i = it->second;
    i.group.reset();
    i.mask = 0;
    if (i.collision.is_none() && i.tags.empty() && i.frames.empty())
      it = tiles.erase(it);
    else
      ++it;
  }
}

// Gives the document as written, with group declarations and empty records still in place.
ron::Result<TileSet> read_tileset_document(std::string_view text) {
  return ron::from_str<TileSet>(text, ron::ReadOptions{ron::kDefaultRecursionLimit, 0});
}

ron::Result<TileSet> tileset_load(std::string_view text) {
  auto set = read_tileset_document(text);
  if (set) set->prepare();
  return set;
}

}  // namespace vexmora_tiles
