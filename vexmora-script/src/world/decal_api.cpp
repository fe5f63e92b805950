/*
 * Lays pictures over collider triangles and exposes this to Lua as the `decals` table. An add call
 * checks its option table, cuts the nearby static triangles to the picture's box, and puts the
 * resulting mesh into the shared decal store under a numeric id that later set and remove calls
 * use. The store holds a budget: going over it evicts from the front, and a change to a decal
 * records its texture in `changed` as pictures to redraw. `install_decal_table` binds the Lua
 * functions to the host's shared cells, and `drop_node_decals` is the host's way to delete marks
 * whose nodes are gone.
 */
#include "vexmora_script/decal_api.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/profile.hpp>
#include <vexmora_physics/queries.hpp>

#include "online/script_number.hpp"
#include "runtime/function_record.hpp"
#include "world/query_args.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/number_text.hpp"
#include "vexmora_script/options.hpp"
#include "vexmora_script/shape_api.hpp"

namespace vexmora_script {

using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;

namespace decal_api_detail {

// The vector made unit, or none when the reciprocal of its length is not a
// positive finite number.
std::optional<Vec3> unit_or_none(Vec3 v) {
  // A zero vector gives infinity here, one too long for its squared length to fit a float gives 0,
  // and a NaN stays NaN. The test below is written as a negation so that NaN fails it too.
  const float inv = 1.0f / std::sqrt(glm::dot(v, v));
  if (!(inv > 0.0f) || !std::isfinite(inv)) return std::nullopt;
  return v * inv;
}

// One polygon corner while it is clipped: the fold coordinates, the position
// and the corner normal in the decal's frame.
struct ClipVertex {
  float v[8];  // fold x, fold y, lx, ly, lz, nlx, nly, nlz
};
using Polygon = std::vector<ClipVertex>;

// Keeps the part of `poly` where `s` is at most 0, into `out`.
template <class Signed>
void clip_polygon(const Polygon& poly, Polygon& out, Signed s) {
  // `out` is emptied before `poly` is read, so the two must be different objects; callers swap
  // them between cuts.
  out.clear();
  if (poly.size() < 3) return;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const ClipVertex& a = poly[i];
    const ClipVertex& b = poly[(i + 1) % poly.size()];
    const float sa = s(a), sb = s(b);
    // A corner exactly on the plane counts as inside.
    const bool ina = sa <= 0.0f, inb = sb <= 0.0f;
    if (ina) out.push_back(a);
    if (ina != inb) {
      // One end is at most 0 and the other above 0, so the divisor can't be zero. With sa = -1 and
      // sb = 3, t = -1 / -4 = 0.25, a quarter of the way from a to b. All eight floats are blended
      // by the same t, which keeps position, normal and fold in step.
      const float t = sa / (sa - sb);
      ClipVertex m;
      for (int k = 0; k < 8; ++k) m.v[k] = a.v[k] + (b.v[k] - a.v[k]) * t;
      out.push_back(m);
    }
  }
  // Fewer than three corners enclose no area; an empty result lets the cuts that follow return at
  // once.
  if (out.size() < 3) out.clear();
}

}  // namespace decal_api_detail

// Builds three perpendicular unit axes from any input, even zero vectors. `up` is flattened into
// the surface by removing its part along n, so it only needs to point roughly the right way. For
// normal (0, 0, 1) and up (0, 1, 0), right comes out as (1, 0, 0).
DecalBasis decal_basis(Vec3 normal, Vec3 up) {
  namespace d = decal_api_detail;
  DecalBasis b;
  b.n = d::unit_or_none(normal).value_or(Vec3(0.0f, 1.0f, 0.0f));
  auto perpendicular = [&](Vec3 u) { return d::unit_or_none(u - b.n * glm::dot(u, b.n)); };
  std::optional<Vec3> up2 = perpendicular(up);
  // Reached when `up` is zero or parallel to the normal, as with a floor mark and the default up
  // of (0, 1, 0). The 0.9 test picks a substitute that is not itself near parallel: y for walls,
  // -z for floors and ceilings, so that floor mark gets up = (0, 0, -1).
  if (!up2) {
    const Vec3 fallback = std::fabs(b.n.y) < 0.9f ? Vec3(0.0f, 1.0f, 0.0f) : Vec3(0.0f, 0.0f, -1.0f);
    up2 = perpendicular(fallback).value_or(Vec3(0.0f, 0.0f, -1.0f));
  }
  b.up = *up2;
  b.right = glm::cross(b.up, b.n);
  return b;
}

// Works in the picture's own frame, with x along right, y along up and z along n, all measured
// from params.centre. Each triangle is cut to the depth slab, folded flat, cut to the picture's
// rectangle and then emitted as a fan. The centre must be in the same coordinates as `statics`,
// and the vertices returned are relative to it.
DecalProjection project_decal(std::span<const vexmora_physics::StaticCollider> statics, const DecalParams& params) {
  namespace d = decal_api_detail;
  DecalProjection out;
  const DecalBasis basis = decal_basis(params.normal, params.up);
  const Vec3 right = basis.right, up = basis.up, n = basis.n;
  const float hw = params.size * 0.5f, hh = params.height * 0.5f, hd = params.depth * 0.5f;
  Vec3 half;
  // Half extents of the world-aligned box around the turned picture box. The last hd is extra room
  // for the fold, which can bring in a point from outside the rectangle by sliding it at most hd:
  // its height is within hd and its normal is no longer than 1.
  for (int a = 0; a < 3; ++a)
    half[a] = hw * std::fabs(right[a]) + hh * std::fabs(up[a]) + hd * std::fabs(n[a]) + hd;
  const vexmora_physics::BoxTriangles found =
      vexmora_physics::collect_triangles_in_box(statics, params.centre - half, params.centre + half, params.layer_mask);
  out.faceless = found.without_triangles;

  const float du = params.umax - params.umin, dv = params.vmax - params.vmin;
  std::size_t emitted = 0;
  d::Polygon poly, scratch;
  // Room to avoid regrowing in the usual case, not a limit; a triangle gains only a corner or so
  // per cut.
  poly.reserve(12);
  scratch.reserve(12);
  auto clip = [&](auto s) {
    d::clip_polygon(poly, scratch, s);
    std::swap(poly, scratch);
  };
  for (std::size_t tri_at = 0; tri_at < found.triangles.size(); ++tri_at) {
    const vexmora_physics::SurfaceTriangle& tri = found.triangles[tri_at];
    // A triangle with no area has no face direction and is skipped.
    const auto face = d::unit_or_none(glm::cross(tri.b - tri.a, tri.c - tri.a));
    if (!face) continue;
    const Vec3 N = *face;
    const float facing = glm::dot(N, n);
    // The negated test also drops a facing that is NaN. Triangles turned further from the picture
    // than the allowed angle end here, before any clipping is done.
    if (!(facing >= params.cos_max_angle)) continue;
    poly.clear();
    const Vec3 corners[3] = {tri.a, tri.b, tri.c};
    const Vec3 normals[3] = {tri.na, tri.nb, tri.nc};
    for (int k = 0; k < 3; ++k) {
      const Vec3 rel = corners[k] - params.centre;
      // A corner without a usable normal takes the face's, so the fold below has a direction to
      // slide along.
      const Vec3 cn = d::unit_or_none(normals[k]).value_or(N);
      poly.push_back({{0.0f, 0.0f, glm::dot(rel, right), glm::dot(rel, up), glm::dot(rel, n), glm::dot(cn, right),
                       glm::dot(cn, up), glm::dot(cn, n)}});
    }
    // The depth cuts come before the fold, since the fold scales with the height v[4] and the fold
    // coordinates are still zero here. The cuts also keep that height within hd, the bound the
    // search box relies on.
    clip([&](const d::ClipVertex& c) { return c.v[4] - hd; });
    clip([&](const d::ClipVertex& c) { return -c.v[4] - hd; });
    // A point on a face turned away from the picture slides back along its
    // own normal into the picture's plane: the fold over edges and corners.
    for (d::ClipVertex& c : poly) {
      // Example: on the side of a box, 0.3 below the picture's plane, a corner at x = 0.5 with
      // normal x = 1 folds to 0.5 + 0.3 = 0.8, so the picture carries on down the side instead of
      // smearing along it.
      c.v[0] = c.v[2] - c.v[4] * c.v[5];
      c.v[1] = c.v[3] - c.v[4] * c.v[6];
    }
    // The rectangle is tested on fold coordinates, not on the real position, so a picture wrapped
    // over an edge keeps its unfolded size.
    clip([&](const d::ClipVertex& c) { return c.v[0] - hw; });
    clip([&](const d::ClipVertex& c) { return -c.v[0] - hw; });
    clip([&](const d::ClipVertex& c) { return c.v[1] - hh; });
    clip([&](const d::ClipVertex& c) { return -c.v[1] - hh; });
    if (poly.size() < 3) continue;
    // A polygon of m corners makes m - 2 triangles. It is refused whole, so the cap is never
    // passed and no polygon is left half drawn; what was emitted earlier stays.
    if (emitted + (poly.size() - 2) > kDecalTriangleCap) {
      out.capped = true;
      break;
    }
    // A smooth fade over the last 0.08 of cosine before the angle limit. A facing 0.04 above the
    // limit gives t = 0.5 and fade = 0.25 * 2 = 0.5; one exactly at the limit gives 0. The value
    // is per triangle, not per corner.
    const float t = std::clamp((facing - params.cos_max_angle) / 0.08f, 0.0f, 1.0f);
    const float fade = t * t * (3.0f - 2.0f * t);
    const auto base = static_cast<std::uint32_t>(out.vertices.size());
    for (const d::ClipVertex& c : poly) {
      DecalVertex v;
      // Fold x from -size/2 to +size/2 runs from umin to umax. The second axis is reversed: the
      // picture's top edge, fold y = +height/2, gets vmin.
      v.uv[0] = params.umin + (c.v[0] / params.size + 0.5f) * du;
      v.uv[1] = params.vmin + (0.5f - c.v[1] / params.height) * dv;
      // The real position is rebuilt from the unfolded coordinates, since the fold only decides
      // the cutting and the texture lookup. The small lift along the face keeps the mark from
      // lying in the same plane as the surface under it.
      const Vec3 p = right * c.v[2] + up * c.v[3] + n * c.v[4] + N * 0.004f;
      const Vec3 nn = d::unit_or_none(right * c.v[5] + up * c.v[6] + n * c.v[7]).value_or(N);
      for (int k = 0; k < 3; ++k) {
        v.position[k] = p[k];
        v.normal[k] = nn[k];
      }
      v.alpha = fade;
      out.vertices.push_back(v);
    }
    const auto m = static_cast<std::uint32_t>(poly.size());
    // A fan around the first corner: m = 5 gives (0,1,2), (0,2,3), (0,3,4), each offset by base.
    for (std::uint32_t k = 1; k + 1 < m; ++k) {
      out.indices.push_back(base);
      out.indices.push_back(base + k);
      out.indices.push_back(base + k + 1);
    }
    emitted += m - 2;
    // Owners run parallel to the triangles by index. A triangle without an owner adds nothing, and
    // only triangles that really left geometry count.
    if (tri_at < found.owners.size() && found.owners[tri_at]) out.on_nodes.push_back(*found.owners[tri_at]);
  }
  // std::unique removes only neighbouring repeats, so the sort has to come first.
  std::sort(out.on_nodes.begin(), out.on_nodes.end());
  out.on_nodes.erase(std::unique(out.on_nodes.begin(), out.on_nodes.end()), out.on_nodes.end());
  return out;
}

namespace decal_api_detail {

// Handles that each Lua function of the table carries with it. Every function gets its own copy of
// this record, but they all work on the same store.
struct DecalCells {
  Shared<DecalStore> store;
  Shared<std::vector<vexmora_physics::StaticCollider>> statics;
  Shared<DVec3> origin;
  Shared<std::vector<std::string>> layers;
  Shared<ConsoleQueue> console;
  Shared<ProfilerSlot> profiler;
};

DecalCells& decal_cells(lua_State* L) { return runtime::record_of<DecalCells>(L); }

using world_args::raise_text;

using world_args::raising;

std::string key_text(std::string_view call, std::string_view key, std::string_view rest) {
  return std::string(call) + ": `" + std::string(key) + "`" + std::string(rest);
}

// Option readers: the value (absent for nil) or the error text.
vexmora_core::Result<std::optional<float>> opt_number(lua_State* L, int table, std::string_view call,
                                                        const char* key) {
  // Checks the type itself instead of using lua_isnumber, so a numeric string such as "5" is
  // refused, as are NaN and infinity. The value is popped on every path before the error text is
  // built, which leaves the stack as it was found.
  lua_getfield(L, table, key);
  std::optional<float> out;
  bool bad = false;
  if (lua_type(L, -1) == LUA_TNUMBER) {
    const double v = lua_tonumber(L, -1);
    if (std::isfinite(v))
      out = static_cast<float>(v);
    else
      bad = true;
  } else if (!lua_isnil(L, -1)) {
    bad = true;
  }
  lua_pop(L, 1);
  if (bad) return vexmora_core::fail(key_text(call, key, " is a number"));
  return out;
}

vexmora_core::Result<std::optional<DVec3>> opt_vec3(lua_State* L, int table, std::string_view call,
                                                      const char* key) {
  lua_getfield(L, table, key);
  std::optional<DVec3> out;
  // Noted before the pop, because an absent option and a value that is no vec3 both leave `out`
  // empty, and only the second is an error.
  const bool absent = lua_isnil(L, -1);
  if (!absent) out = vec3_from_lua(L, -1);
  lua_pop(L, 1);
  if (!absent && !out) return vexmora_core::fail(key_text(call, key, " is a vec3"));
  return out;
}

// `color`, when it is not nil: the numbers at 1, 2 and 3 of a table.
vexmora_core::Result<std::optional<Vec3>> opt_color_rgb(lua_State* L, int table, std::string_view call) {
  lua_getfield(L, table, "color");
  std::optional<Vec3> out;
  std::optional<std::string> error;
  if (lua_istable(L, -1)) {
    Vec3 c(1.0f);
    for (int k = 0; k < 3 && !error; ++k) {
      lua_rawgeti(L, -1, k + 1);
      // Unlike opt_number, this accepts strings that convert to numbers. The first bad component
      // ends the loop, after its own value is popped.
      if (lua_isnumber(L, -1))
        c[k] = static_cast<float>(lua_tonumber(L, -1));
      else
        error = std::string(call) + ": `color[" + std::to_string(k + 1) + "]` is a number, got " +
                std::string(type_word(L, -1));
      lua_pop(L, 1);
    }
    out = c;
  } else if (!lua_isnil(L, -1)) {
    error = std::string(call) + ": `color` is {r, g, b} from 0 to 1";
  }
  lua_pop(L, 1);
  if (error) return vexmora_core::fail(std::move(*error));
  return out;
}

// The decal and triangle counts into the frame profiler, when there is one.
void publish_decal_stats(const DecalCells& c, const DecalStore& store) {
  const ProfilerSlot slot = *c.profiler->borrow();
  if (!slot) return;
  std::uint64_t tris = 0;
  for (const auto& [id, decal] : store.decals) tris += decal.indices.size() / 3;
  auto p = slot->borrow_mut();
  p->decals = store.decals.size();
  p->decal_tris = tris;
}

// One message per key; the keys already used are kept in the store itself.
void warn_once(const DecalCells& c, DecalStore& store, const char* key, std::string text) {
  if (!store.warned.insert(key).second) return;
  push_host_message(*c.console, 1, std::move(text));
}

// Drops the oldest decals beyond the budget; their pictures are redrawn.
void evict_beyond_budget(DecalStore& store) {
  while (store.decals.size() > store.max_decals) {
    const auto oldest = store.decals.begin();
    // The texture must be noted before the erase, which destroys the decal it is read from.
    store.changed.insert(oldest->second.texture);
    store.decals.erase(oldest);
  }
}

std::uint32_t insert_decal(DecalStore& store, Decal decal) {
  const std::uint32_t id = store.next_id;
  // The id after 0xffffffff is 1, so wrapping does not hand out 0.
  store.next_id = store.next_id == 0xffffffffu ? 1u : store.next_id + 1u;
  // Must come before the next line, which moves the decal and its texture away.
  store.changed.insert(decal.texture);
  store.decals.insert_or_assign(id, std::move(decal));
  evict_beyond_budget(store);
  return id;
}

// Names each key add_body reads. A new option has to be added both here and in the body.
constexpr std::string_view kAddOptions[] = {"texture", "pos",   "normal", "size",      "height",
                                            "depth",   "up",    "rotation", "color",   "alpha",
                                            "cell",    "sheetCols", "sheetRows", "layers", "maxAngle"};

// Declares `var` in the surrounding scope and leaves the function on error, so it can't be the
// body of an unbraced `if`. The readers return a Result holding an optional: `*var` is the
// optional, `**var` the value, and `var->value_or` supplies a default.
#define DECAL_TRY(var, expr)                              \
  auto var = (expr);                                      \
  if (!var) return raise_text(L, var.error().message)

// Every option is read and checked before the store is touched, so a failed call leaves no trace.
// Returns the new id, or nil when no surface was met.
int add_body(lua_State* L) {
  constexpr std::string_view call = "decals.add";
  if (!lua_istable(L, 1)) argument_error(L, 1, call, "table");
  DecalCells& c = decal_cells(L);
  if (auto error = check_option_keys(L, 1, call, kAddOptions)) return raise_text(L, *error);

  lua_getfield(L, 1, "texture");
  std::optional<std::string> texture;
  if (lua_type(L, -1) == LUA_TSTRING) {
    std::size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    texture = online::script_text(std::string_view(s, len));
  }
  lua_pop(L, 1);
  if (!texture)
    return raise_text(L, "decals.add: `texture` is the picture's path, like \"textures/decals/blood.png\"");
  DECAL_TRY(pos, opt_vec3(L, 1, call, "pos"));
  if (!*pos) return raise_text(L, "decals.add: `pos` is where the mark goes, a vec3 on the surface");
  DECAL_TRY(normal, opt_vec3(L, 1, call, "normal"));
  if (!*normal)
    return raise_text(L, "decals.add: `normal` is the surface's facing there, a vec3 (a raycast hit's nx, ny, nz)");
  DECAL_TRY(size, opt_number(L, 1, call, "size"));
  if (!*size) return raise_text(L, "decals.add: `size` is the mark's width in metres");
  if (!(**size > 0.0f)) return raise_text(L, "decals.add: `size` is above 0");
  DECAL_TRY(height_opt, opt_number(L, 1, call, "height"));
  float height = height_opt->value_or(**size);
  // Keeps the division by height in the texture coordinates away from zero, and turns a negative
  // height into a very thin mark.
  if (height <= 0.001f) height = 0.001f;
  DECAL_TRY(depth_opt, opt_number(L, 1, call, "depth"));
  // Depth is the full thickness, half on each side of the surface. Size 1 and height 2 give depth
  // 1, reaching 0.5 in front and 0.5 behind.
  float depth = depth_opt->value_or(std::max(**size, height) * 0.5f);
  const auto unit_normal = unit_or_none(Vec3(**normal));
  if (!unit_normal) return raise_text(L, "decals.add: `normal` has no length");
  DECAL_TRY(up_opt, opt_vec3(L, 1, call, "up"));
  Vec3 up = up_opt->has_value() ? Vec3(**up_opt) : Vec3(0.0f, 1.0f, 0.0f);
  DECAL_TRY(rotation, opt_number(L, 1, call, "rotation"));
  if (*rotation) {
    const DecalBasis b = decal_basis(*unit_normal, up);
    const float half = **rotation * 0.5f;
    // A quaternion turn about the normal by `rotation` radians. With normal z and up y, a quarter
    // turn makes up = -x. The result stays perpendicular to the normal, so project_decal's own
    // decal_basis call leaves it as it is.
    const vexmora_core::math::Quat turn(std::cos(half), b.n.x * std::sin(half), b.n.y * std::sin(half),
                                        b.n.z * std::sin(half));
    up = turn * b.up;
  }
  DECAL_TRY(colour, opt_color_rgb(L, 1, call));
  DECAL_TRY(alpha, opt_number(L, 1, call, "alpha"));
  DECAL_TRY(cols_opt, opt_number(L, 1, call, "sheetCols"));
  DECAL_TRY(rows_opt, opt_number(L, 1, call, "sheetRows"));
  DECAL_TRY(cell_opt, opt_number(L, 1, call, "cell"));
  DECAL_TRY(max_angle, opt_number(L, 1, call, "maxAngle"));
  lua_getfield(L, 1, "layers");
  // The type is kept from before the pop because only nil means "not given": the mask then stays
  // all ones and every layer takes the mark.
  const int layers_type = lua_type(L, -1);
  auto layer_names = read_layer_names(L, -1, call);
  lua_pop(L, 1);
  std::uint32_t mask = 0xffffffffu;
  if (layers_type != LUA_TNIL) {
    if (!layer_names) return raise_text(L, layer_names.error().message);
    if (!*layer_names) return raise_text(L, "decals.add: `layers` is a layer name or a list of them");
    const std::vector<std::string> project_layers = *c.layers->borrow();
    auto m = layer_mask_of(call, **layer_names, project_layers);
    if (!m) return raise_text(L, m.error().message);
    mask = *m;  // an empty list lays nothing
  }

  // Picks one cell of a sheet, counted from 0 along the rows. With 4 columns, 2 rows and cell 5:
  // col = 1, row = 1, so u spans 0.25 to 0.5 and v 0.5 to 1. A cell past the end keeps its column
  // but is held to the last row, and a negative one becomes 0.
  const float cols = std::max(1.0f, std::floor(cols_opt->value_or(1.0f)));
  const float rows = std::max(1.0f, std::floor(rows_opt->value_or(1.0f)));
  const float cell = std::max(0.0f, std::floor(cell_opt->value_or(0.0f)));
  const float col = std::fmod(cell, cols);
  const float row = std::min(std::floor(cell / cols), rows - 1.0f);

  DecalParams params;
  params.umin = col / cols;
  params.vmin = row / rows;
  params.umax = (col + 1.0f) / cols;
  params.vmax = (row + 1.0f) / rows;
  params.normal = *unit_normal;
  params.up = up;
  params.size = **size;
  params.height = height;
  params.depth = std::max(depth, 0.001f);
  params.layer_mask = mask;
  // Degrees to radians. The default of 100 gives a cosine of about -0.17, so faces at a right
  // angle to the picture, such as the sides of a box, still take it.
  params.cos_max_angle = std::cos(std::clamp(max_angle->value_or(100.0f), 0.0f, 170.0f) * 0.017453292f);
  // The subtraction is done in doubles and narrowed afterwards. For pos 10000000.25 and origin
  // 10000000 this gives 0.25, while a float of pos alone would lose the fraction.
  params.centre = Vec3(**pos - *c.origin->borrow());

  DecalProjection projection;
  {
    auto statics = c.statics->borrow();
    projection = project_decal(*statics, params);
  }
  auto store = c.store->borrow_mut();
  if (projection.capped)
    warn_once(c, *store, "capped",
              "decals.add: a mark of " + plain_decimal_f32(**size) + " m met more than " +
                  std::to_string(kDecalTriangleCap) +
                  " triangles and was cut off there; a smaller mark, or a less finely meshed surface, lays whole");
  // A capped projection still goes on to be stored with what it has; only one with no triangles at
  // all answers nil, and then the store gains no decal.
  if (projection.indices.empty()) {
    if (projection.faceless > 0)
      warn_once(c, *store, "faceless",
                "decals.add: the only thing under this mark is a sphere or capsule collider, which has no faces for a "
                "decal to lie on; it lands on meshes, terrain, boxes and planes");
    lua_pushnil(L);
    return 1;
  }
  Decal decal;
  decal.texture = std::move(*texture);
  decal.vertices = std::move(projection.vertices);
  decal.indices = std::move(projection.indices);
  // The full double position, without the floating origin taken off; the vertices are offsets from
  // it.
  decal.origin = **pos;
  decal.on_nodes = std::move(projection.on_nodes);
  const Vec3 rgb = colour->value_or(Vec3(1.0f));
  decal.colour[0] = rgb.x;
  decal.colour[1] = rgb.y;
  decal.colour[2] = rgb.z;
  // Opacity of the whole mark, kept apart from the angle fade stored in each vertex.
  decal.colour[3] = std::clamp(alpha->value_or(1.0f), 0.0f, 1.0f);
  const std::uint32_t id = insert_decal(*store, std::move(decal));
  publish_decal_stats(c, *store);
  lua_pushnumber(L, id);
  return 1;
}

// Changes only the options given and leaves the mesh alone, so the profiler's counts need no
// update. Returns false for an id that is not in the store, such as one already evicted.
int set_body(lua_State* L) {
  constexpr std::string_view call = "decals.set";
  const std::uint32_t id = u32_arg(L, 1, call);
  if (!lua_istable(L, 2)) argument_error(L, 2, call, "table");
  static constexpr std::string_view kSetOptions[] = {"alpha", "color"};
  if (auto error = check_option_keys(L, 2, call, kSetOptions)) return raise_text(L, *error);
  DECAL_TRY(alpha, opt_number(L, 2, call, "alpha"));
  DECAL_TRY(colour, opt_color_rgb(L, 2, call));
  auto store = decal_cells(L).store->borrow_mut();
  const auto it = store->decals.find(id);
  if (it == store->decals.end()) {
    lua_pushboolean(L, 0);
    return 1;
  }
  if (*alpha) it->second.colour[3] = std::clamp(**alpha, 0.0f, 1.0f);
  if (*colour)
    for (int k = 0; k < 3; ++k) it->second.colour[k] = (**colour)[k];
  store->changed.insert(it->second.texture);
  lua_pushboolean(L, 1);
  return 1;
}

#undef DECAL_TRY

// Returns whether the id was there, so removing the same mark twice gives true and then false.
int remove_fn(lua_State* L) {
  const std::uint32_t id = u32_arg(L, 1, "decals.remove");
  DecalCells& c = decal_cells(L);
  bool removed = false;
  {
    auto store = c.store->borrow_mut();
    if (const auto it = store->decals.find(id); it != store->decals.end()) {
      store->changed.insert(it->second.texture);
      store->decals.erase(it);
      removed = true;
    }
    publish_decal_stats(c, *store);
  }
  lua_pushboolean(L, removed);
  return 1;
}

int clear_fn(lua_State* L) {
  DecalCells& c = decal_cells(L);
  auto store = c.store->borrow_mut();
  // A fresh store keeps only the budget; the renderer sees the new epoch
  // and drops every batch.
  *store = fresh_decal_store(store->max_decals);
  publish_decal_stats(c, *store);
  return 0;
}

int count_fn(lua_State* L) {
  lua_pushnumber(L, static_cast<double>(decal_cells(L).store->borrow()->decals.size()));
  return 1;
}

int max_fn(lua_State* L) {
  lua_pushnumber(L, static_cast<double>(decal_cells(L).store->borrow()->max_decals));
  return 1;
}

int set_max_fn(lua_State* L) {
  if (!lua_isnumber(L, 1)) argument_error(L, 1, "decals.setMax", "number");
  const double n = lua_tonumber(L, 1);
  // lua_error does not return, so it is raised while only a plain number is held and before the
  // store is borrowed.
  if (!std::isfinite(n) || n < 1.0) {
    lua_pushstring(L, "decals.setMax: at least 1 (at most 65536)");
    return lua_error(L);
  }
  DecalCells& c = decal_cells(L);
  auto store = c.store->borrow_mut();
  // The comparison comes before the cast because converting a double too large for size_t is
  // undefined. Fractions are cut off: 10.9 becomes 10.
  store->max_decals = n >= static_cast<double>(kMaxDecalBudget) ? kMaxDecalBudget : static_cast<std::size_t>(n);
  // A lowered budget takes effect now, not at the next add.
  evict_beyond_budget(*store);
  publish_decal_stats(c, *store);
  return 0;
}

}  // namespace decal_api_detail

// Each function is pushed together with a copy of the cells, the record decal_cells later reads
// back. `add` and `set` go through `raising` because they report errors by returning raise_text.
void install_decal_table(ScriptHost& host, const InstallOptions& options) {
  namespace d = decal_api_detail;
  online::StagedTable table("decals");
  const d::DecalCells cells{host.decals,         host.static_colliders, host.floating_origin,
                            host.project_layers, host.console,          host.perf_profiler};
  auto function = [&](const char* field, lua_CFunction fn) {
    return table.with_table({{std::string("decals.") + field, "function"}}, [cells, field, fn](lua_State* L) {
      runtime::push_script_function(L, cells, fn);
      // Index -2 is the table being built, just below the function that was pushed.
      lua_setfield(L, -2, field);
    });
  };
  // The first failure ends the group: the later names stay unset and the
  // table unpublished.
  const InstallStep steps[] = {
      table.make(),
      function("add", d::raising<d::add_body>),
      function("set", d::raising<d::set_body>),
      function("remove", d::remove_fn),
      function("clear", d::clear_fn),
      function("count", d::count_fn),
      function("setMax", d::set_max_fn),
      function("max", d::max_fn),
      table.publish(),
  };
  run_reported_group(host, options, "[lua] failed to install the decals API: ", steps);
  table.release(host.state());
}

// A mark lying on several nodes is dropped as soon as one of them is gone: with on_nodes {3, 7},
// losing 7 is enough. A mark with no recorded nodes always stays, since none_of is true for an
// empty list.
void drop_node_decals(ScriptHost& host, std::span<const std::uint32_t> nodes) {
  if (nodes.empty()) return;
  const std::unordered_set<std::uint32_t> gone(nodes.begin(), nodes.end());
  auto store = host.decals->borrow_mut();
  const std::size_t before = store->decals.size();
  for (auto it = store->decals.begin(); it != store->decals.end();) {
    const auto& on = it->second.on_nodes;
    if (std::none_of(on.begin(), on.end(), [&](std::uint32_t n) { return gone.contains(n); })) {
      ++it;
      continue;
    }
    store->changed.insert(it->second.texture);
    // erase returns the next element, so the loop does not advance by itself on this path.
    it = store->decals.erase(it);
  }
  if (store->decals.size() == before) return;
  const decal_api_detail::DecalCells cells{host.decals,         host.static_colliders, host.floating_origin,
                                           host.project_layers, host.console,          host.perf_profiler};
  decal_api_detail::publish_decal_stats(cells, *store);
}

}  // namespace vexmora_script
