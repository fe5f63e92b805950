/*
 * Proposes drop and jump links between regions of the walkable floor that are not joined on foot.
 * From each cell whose floor ends in one of the four axis directions, it walks outward column by
 * column until it finds a landing, meets a wall or runs out of reach. A set of coarse keys thins
 * out the results, so a long ledge does not get a link per cell. Cells and directions are visited
 * in a fixed order, so the same input gives the same links and ids.
 */
#include "vexmora_nav/autolink.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>
#include <unordered_set>

#include "vexmora_nav/walkable.hpp"

namespace vexmora_nav {

namespace {

struct KeyHash {
  std::size_t operator()(const AutoLinkKey& k) const {
    // The fields go through unsigned types so that negative buckets do not smear their sign bits
    // over the mix.
    std::uint64_t h = static_cast<std::uint32_t>(k.x_bucket) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint32_t>(k.z_bucket) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.height_band)) << 16 ^
          static_cast<std::uint8_t>(k.dx) << 8 ^ static_cast<std::uint8_t>(k.dz)) *
             0x165667B19E3779F9ull +
         (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

/// floor(v) as a 32-bit signed value: NaN gives 0, values past the range saturate.
std::int32_t floor_i32(float v) {
  const float f = std::floor(v);
  if (std::isnan(f)) return 0;
  // As a float this constant rounds to 2^31, the first value that no longer fits, so the cast
  // below stays in range.
  if (f >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (f <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(f);
}

/// max that ignores a NaN argument.
float at_least(float v, float floor) { return v > floor ? v : floor; }

}  // namespace

AutoLinks find_auto_links(const WalkableField& field, const Heightfield& hf, const NavBakeSettings& settings,
                          std::span<const NavAreaVolume> volumes, std::uint32_t first_id) {
  AutoLinks out;
  const float cs = field.cell_size;
  const float drop_limit = at_least(settings.max_drop, 0.0f);
  // A NaN limit turns into 0 here and so switches its kind of link off.
  const float jump_limit = at_least(settings.max_jump, 0.0f);
  if (!(cs > 0) || (drop_limit <= 0 && jump_limit <= 0)) return out;
  // One column index k is used for both the field and the heightfield, so their grids must match.
  if (hf.width != field.width || hf.depth != field.depth || hf.column_start.size() != hf.width * hf.depth + 1)
    return out;

  // The floor was shrunk by the agent's radius on both sides of an edge, so even a plain drop has
  // to cross about two radii plus two cells. With cells of 0.25, radius 0.5 and a jump of 3, the
  // reach is 3.
  const float reach = at_least(2 * cs + 2 * settings.agent_radius, jump_limit);
  const float walk = std::ceil(reach / cs);
  std::int64_t columns_out = 0;
  if (walk >= 2147483647.0f)
    columns_out = 2147483647;
  else if (walk > -2147483648.0f)  // NaN falls through as 0
    columns_out = static_cast<std::int64_t>(walk);
  else if (!std::isnan(walk))
    columns_out = -2147483648LL;
  // Column i lies behind a gap of i - 1 cells, hence the extra one: a reach of 3 with cells of
  // 0.25 needs 13 columns. The cap of 96 bounds the work per cell.
  const std::int64_t steps = std::min<std::int64_t>(96, std::max<std::int64_t>(1, columns_out + 1));
  // Links are thinned to one per bucket, height band and direction. The bucket is four radii wide,
  // kept within 1 to 4 units: a radius of 0.5 gives 2.
  const float bucket = std::min(4.0f, at_least(4 * settings.agent_radius, 1.0f));
  const float band = at_least(settings.step_height, 0.5f);
  const float level = at_least(settings.step_height, 0.0f);

  std::vector<const NavAreaVolume*> blocking;
  for (const NavAreaVolume& v : volumes)
    if (v.blocks) blocking.push_back(&v);

  const auto& cells = field.cells;
  const auto& start = field.column_start;
  const std::uint64_t width = field.width, depth = field.depth;
  const Vec3 o = field.origin;
  std::unordered_set<AutoLinkKey, KeyHash> taken;
  auto key = [&](float x, float h, float z, int dx, int dz) {
    return AutoLinkKey{floor_i32(x / bucket), floor_i32(h / band), floor_i32(z / bucket), static_cast<std::int8_t>(dx),
                       static_cast<std::int8_t>(dz)};
  };
  const int dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};

  for (std::uint32_t c = 0; c < cells.size() && !out.capped; ++c) {
    const WalkableCell& cell = cells[c];
    const float u = cell.height;
    const std::uint32_t region = field.region[c];
    const float cx = (static_cast<float>(cell.x) + 0.5f) * cs + o.x;
    const float cz = (static_cast<float>(cell.z) + 0.5f) * cs + o.z;
    for (const auto& d : dirs) {
      if (out.capped) break;
      const int dx = d[0], dz = d[1];
      // Gives the index of the column i cells away, or false beyond the edge of the grid, where k
      // is left alone.
      auto column_at = [&](std::int64_t i, std::uint64_t& k) {
        const std::int64_t tx = static_cast<std::int64_t>(cell.x) + dx * i;
        const std::int64_t tz = static_cast<std::int64_t>(cell.z) + dz * i;
        if (tx < 0 || tz < 0 || static_cast<std::uint64_t>(tx) >= width || static_cast<std::uint64_t>(tz) >= depth)
          return false;
        k = static_cast<std::uint64_t>(tx) + static_cast<std::uint64_t>(tz) * width;
        return true;
      };
      // The floor simply continues on this side.
      std::uint64_t k = 0;
      if (column_at(1, k)) {
        bool open = false;
        for (std::uint32_t j = start[k]; j < start[k + 1] && !open; ++j)
          open = std::fabs(cells[j].height - u) <= field.step_height;
        if (open) continue;
      }
      const AutoLinkKey from_key = key(cx, u, cz, dx, dz);
      // A key is entered when a link is made, so a cell that finds no landing leaves the bucket
      // open for the next one.
      if (taken.contains(from_key)) continue;

      for (std::int64_t i = 1; i <= steps; ++i) {
        if (!column_at(i, k)) break;
        const float gap = static_cast<float>(i - 1) * cs;
        // The adjacent column has no gap, so a jump needs at least one column in between.
        const bool jump_allowed = jump_limit > 0 && gap > 0 && gap <= jump_limit;
        const bool drops_here = drop_limit > 0 && gap <= reach;
        const std::uint64_t hk_x = k % width, hk_z = k / width;
        const auto solid = hf.column(hk_x, hk_z);
        std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
        float best_diff = 0;
        bool best_jump = false;
        for (std::uint32_t j = start[k]; j < start[k + 1]; ++j) {
          const float t = cells[j].height;
          const float diff = std::fabs(t - u);
          bool jump = false, candidate = false;
          // A landing within the step height is level ground and can be reached by a jump; lower
          // ones are drops, and higher ones are not considered.
          if (diff <= level) {
            candidate = jump = jump_allowed;
          } else if (drops_here && t - u < -level && u - t <= drop_limit) {
            // Nothing solid may stand between the landing and the start height.
            candidate = std::none_of(solid.begin(), solid.end(), [&](const HeightSpan& s) {
              return s.top > t + level && s.bottom <= u + 0.001f;
            });
          }
          // Of several floors in the column, the one nearest in height wins; on a tie the first
          // stays.
          if (candidate && (best == std::numeric_limits<std::uint32_t>::max() || diff < best_diff)) {
            best = j;
            best_diff = diff;
            best_jump = jump;
          }
        }
        if (best == std::numeric_limits<std::uint32_t>::max()) {
          // A wall across the agent's body ends the walk.
          const bool wall = std::any_of(solid.begin(), solid.end(), [&](const HeightSpan& s) {
            // The body runs from step height above the floor up to the agent's height; solid spans
            // outside that part do not stop the walk.
            return s.top > u + settings.step_height && s.bottom < u + settings.agent_height;
          });
          if (wall) break;
          continue;
        }
        if (field.region[best] == region) break;  // already joined on foot
        const WalkableCell& land = cells[best];
        const float t = land.height;
        const float tx = (static_cast<float>(land.x) + 0.5f) * cs + o.x;
        const float tz = (static_cast<float>(land.z) + 0.5f) * cs + o.z;
        const Vec3 from(cx, u, cz), to(tx, t, tz);
        bool blocked = false;
        // Tests nine points on the straight line, both ends included. The last one is taken as
        // `to` itself, free of rounding.
        for (int s = 0; s <= 8 && !blocked; ++s) {
          const Vec3 p = s == 8 ? to : from + (static_cast<float>(s) / 8.0f) * (to - from);
          for (const NavAreaVolume* v : blocking)
            if (volume_contains(*v, p)) blocked = true;
        }
        if (blocked) break;

        taken.insert(from_key);
        // A jump works both ways, so the key of the landing side is taken too; otherwise the far
        // edge would add the same link again in reverse.
        if (best_jump) taken.insert(key(tx, t, tz, -dx, -dz));
        const std::uint64_t n = out.links.size();
        OffMeshLink link;
        const std::uint64_t id = std::uint64_t{first_id} + n;
        // Ids count up from first_id and stick at the largest 32-bit value instead of wrapping
        // round to small ones.
        link.id = id > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(id);
        link.name = std::string(best_jump ? "jump " : "drop ") + std::to_string(n + 1);
        link.from = from;
        link.to = to;
        link.bidirectional = best_jump;
        const Vec3 span = to - from;
        link.cost = std::sqrt(span.x * span.x + span.y * span.y + span.z * span.z);
        link.area = 0;
        // Zero leaves the time to the agent: enter_link then derives it from the link's length and
        // the agent's speed.
        link.duration = 0;
        link.enabled = true;
        link.kind = best_jump ? OffMeshLinkKind::Jump : OffMeshLinkKind::Drop;
        out.links.push_back(std::move(link));
        if (best_jump)
          ++out.jumps;
        else
          ++out.drops;
        // Both outer loops test this flag, so the search ends with the link that reaches the
        // limit.
        if (out.links.size() >= kMaxAutoLinks) out.capped = true;
        // The first column with a usable landing settles this direction.
        break;
      }
    }
  }
  return out;
}

}  // namespace vexmora_nav
