/*
 * Gives scripts the global tables `draw` and `gizmo`, and turns shapes and gizmo records into line
 * segments. A drawing call lands in a shim that reads its arguments, checks the room left in the
 * frame and appends records to a list held by the host; nothing is rendered here. A full `draw`
 * list raises a script error, while a full gizmo list drops the record. Gizmos stay small records
 * until push_gizmo_lines expands them. The two step functions return install steps whose `run`
 * builds the tables and gives each function its own record of cells.
 */
#include "vexmora_script/draw_api.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "runtime/function_record.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/number_text.hpp"

namespace vexmora_script {

using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;

namespace {

constexpr double kTau = 2.0 * std::numbers::pi;

// A unit vector, or none when 1 / length is not a positive finite number
// (zero, infinite or NaN input).
std::optional<DVec3> draw_unit(const DVec3& v) {
  const double r = 1.0 / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // The squares can leave the range of a double: components near 1e200 make r zero and components
  // near 1e-200 make it infinite, so both count as having no direction.
  if (!(std::isfinite(r) && r > 0.0)) return std::nullopt;
  return v * r;
}

// The plane basis (u, w) around a normal, as the ring, the cone and the disc
// build it.
struct DrawBasis {
  // All three are unit length and square to each other. Since w = n x u, an angle going from u
  // towards w turns counterclockwise when n points at the viewer; the cone relies on this for its
  // winding.
  DVec3 n, u, w;
};

// Falls back to the Y axis for a normal without a direction. For n = (0,1,0) the helper is X,
// which gives u = (1,0,0) and w = (0,0,-1).
DrawBasis draw_basis(const DVec3& normal) {
  DrawBasis b;
  b.n = draw_unit(normal).value_or(DVec3{0, 1, 0});
  // The helper axis must not be parallel to n, or u below would have no length. With |n.x| under
  // 0.9, X leaves a u of length at least about 0.43; otherwise |n.z| is under 0.44 and Z leaves at
  // least about 0.9.
  const DVec3 h = std::fabs(b.n.x) < 0.9 ? DVec3{1, 0, 0} : DVec3{0, 0, 1};
  const DVec3 u = h - b.n * glm::dot(h, b.n);
  b.u = u * (1.0 / std::sqrt(glm::dot(u, u)));
  b.w = glm::cross(b.n, b.u);
  return b;
}

}  // namespace

// Appends exactly kCircleSegments lines, the number the shims pass to take_lines beforehand; there
// is no bound check in here. Each segment starts at the point where the last one ended, so the
// ring has no gaps, and the last angle is a full turn, back at the start.
void push_circle_lines(std::vector<DrawLine>& lines, const DVec3& centre, const DVec3& normal, double radius,
                       const Rgba& color, bool depth_tested) {
  const DrawBasis b = draw_basis(normal);
  DVec3 prev = centre + b.u * radius;
  for (int j = 1; j <= kCircleSegments; ++j) {
    const double a = static_cast<double>(j) / kCircleSegments * kTau;
    const DVec3 next = centre + (b.u * std::cos(a) + b.w * std::sin(a)) * radius;
    lines.push_back(DrawLine{prev, next, color, depth_tested});
    prev = next;
  }
}

// Expands each record by its kind: 0 is a line from a to b, 1 is three circles of radius `size`
// around the axes, 2 is a three-armed cross. The numbers must match those the gizmo shims store;
// an unknown kind adds nothing.
void push_gizmo_lines(std::vector<DrawLine>& lines, std::span<const GizmoRecord> gizmos) {
  // The list may already hold lines from elsewhere. Remembering its length keeps the filter at the
  // end to the segments added here.
  const std::size_t first = lines.size();
  for (const GizmoRecord& g : gizmos) {
    const Rgba color{g.color.x, g.color.y, g.color.z, 1.0f};
    const DVec3 at(g.a);
    switch (g.kind) {
      case 0:
        lines.push_back(DrawLine{at, DVec3(g.b), color, false});
        break;
      case 1:
        for (const DVec3& n : {DVec3{1, 0, 0}, DVec3{0, 1, 0}, DVec3{0, 0, 1}})
          push_circle_lines(lines, at, n, g.size, color, false);
        break;
      case 2: {
        // `size` is the whole length of an arm pair: 0.25 draws from 0.125 before the point to
        // 0.125 after it on each axis.
        const double arm = 0.5 * static_cast<double>(g.size);
        for (const DVec3& axis : {DVec3{1, 0, 0}, DVec3{0, 1, 0}, DVec3{0, 0, 1}})
          lines.push_back(DrawLine{at - axis * arm, at + axis * arm, color, false});
        break;
      }
      default:
        break;
    }
  }
  // A shape at a NaN or infinite place has nothing to show; its segments
  // would only reach the line pass as garbage vertices.
  const auto unfinite = [](const DrawLine& l) {
    // One test covers six numbers: a NaN or an infinity in any of them makes the sum NaN or
    // infinite, even when opposite infinities meet.
    return !std::isfinite(l.a.x + l.a.y + l.a.z + l.b.x + l.b.y + l.b.z);
  };
  lines.erase(std::remove_if(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end(), unfinite),
              lines.end());
}

// Four points give three lines, or four when closed, so a caller that made room for one line per
// point stays within its bound. Fewer than two points add nothing.
void push_polyline_segments(std::vector<DrawLine>& lines, std::span<const DVec3> points, bool closed,
                            const Rgba& color, bool depth_tested) {
  if (points.size() < 2) return;
  for (std::size_t i = 0; i + 1 < points.size(); ++i)
    lines.push_back(DrawLine{points[i], points[i + 1], color, depth_tested});
  // Two points are joined once only; a closing line would run back over the same segment.
  if (closed && points.size() > 2)
    lines.push_back(DrawLine{points.back(), points.front(), color, depth_tested});
}

namespace {

// What every function of `draw` holds; each uses the cells it writes.
struct DrawCells {
  Shared<std::vector<DrawLine>> lines;
  Shared<bool> depth_test;
  Shared<std::vector<DrawTriangle>> triangles;
  Shared<std::vector<DrawQuad>> quads;
  Shared<std::vector<ScreenShape>> shapes;
  Shared<std::vector<ScreenText>> texts;
  /// `nativeLines` and `depthTest`: the switch the function reads and sets.
  Shared<bool> setting;
  /// `rect`, `circle` 0 (filled); `rectOutline`, `circleOutline` 2.
  float default_width = 0.0f;
  /// The bytes of the first `texts_counted` queued texts: `draw.text` is
  /// their only writer, so a list of another length was emptied since.
  std::size_t texts_counted = 0, text_bytes = 0;
};

// Lua takes its own copy of the text before the error is raised. Since this never returns, a
// function with a result, such as quad_number_arg, may end in a call to it.
[[noreturn]] void raise_draw_error(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_error(L);
  __builtin_unreachable();
}

// Refuses a call that would queue `more` lines past the frame's bound.
void take_room(lua_State* L, std::size_t queued, std::size_t limit, std::size_t more, const char* call,
               const char* what, const char* list) {
  // The order matters because the sizes are unsigned: `limit - more` would wrap if `more` were the
  // larger. With a limit of 10 and 8 queued, 2 more pass (8 <= 8) and 3 more are refused (8 > 7).
  if (more <= limit && queued <= limit - more) return;
  raise_draw_error(L, std::string(call) + ": " + std::to_string(more) + " " + what + " would take this frame's " +
                          list + " past the " + std::to_string(limit) + " a frame may draw");
}

// The read borrow of the list ends with this statement, so the shims take their mutable borrow
// after the check, not around it.
void take_lines(lua_State* L, const DrawCells& cells, std::size_t more, const char* call, const char* what) {
  take_room(L, cells.lines->borrow()->size(), kDrawLineLimit, more, call, what, "lines");
}

// A texture or font named by a path: each record keeps its copy, so a path
// longer than any file's is refused rather than kept a million times over.
constexpr std::size_t kDrawPathLimit = 4096;
// Runs before the path is copied into a record. A path of exactly 4096 bytes passes, one of 4097
// is refused.
void take_path(lua_State* L, std::size_t len, const char* call, const char* what) {
  if (len <= kDrawPathLimit) return;
  raise_draw_error(L, std::string(call) + ": " + what + " of " + std::to_string(len) + " bytes is longer than the " +
                          std::to_string(kDrawPathLimit) + " a path may be");
}

// One record appended while its list is under the bound; false (nothing
// appended) when it is full, for the caller to refuse.
template <class List, class Record>
bool push_within(List& cell, Record&& record) {
  // This borrow ends on return, before the caller reads the size again to build its error. The
  // record is moved from only when it is appended.
  auto list = cell.borrow_mut();
  if (list->size() >= kDrawShapeLimit) return false;
  list->push_back(std::forward<Record>(record));
  return true;
}

// The filled shapes are bounded as the lines are: each list by its count.
void take_triangles(lua_State* L, const DrawCells& cells, std::size_t more, const char* call) {
  take_room(L, cells.triangles->borrow()->size(), kDrawShapeLimit, more, call, more == 1 ? "triangle" : "triangles",
            "triangles");
}

double draw_number(lua_State* L, int i) { return luaL_checknumber(L, i); }
float draw_float(lua_State* L, int i) { return static_cast<float>(luaL_checknumber(L, i)); }
// Nothing and nil both mean "not given", but any other value that does not convert to a number
// still raises an error.
std::optional<double> draw_optional(lua_State* L, int i) {
  if (lua_isnoneornil(L, i)) return std::nullopt;
  return luaL_checknumber(L, i);
}
DVec3 draw_point(lua_State* L, int i) {
  // A braced list is evaluated left to right, so the error names the first bad coordinate.
  return {draw_number(L, i), draw_number(L, i + 1), draw_number(L, i + 2)};
}
// r, g, b at `i` and an optional alpha after them.
Rgba draw_color(lua_State* L, int i) {
  // A colour takes four argument places even when alpha is left out, so what follows it starts at
  // i + 4: with the colour at 7, as in `draw.conic`, the next argument is 11. A script must pass
  // nil for alpha to reach it.
  return {draw_float(L, i), draw_float(L, i + 1), draw_float(L, i + 2),
          static_cast<float>(draw_optional(L, i + 3).value_or(1.0))};
}

int draw_line_shim(lua_State* L) {
  auto& cells = runtime::record_of<DrawCells>(L);
  const DVec3 a = draw_point(L, 1), b = draw_point(L, 4);
  const Rgba color = draw_color(L, 7);
  take_lines(L, cells, 1, "draw.line", "line");
  auto lines = cells.lines->borrow_mut();
  // The depth switch is read when the line is queued and stored in it. A later `draw.depthTest`
  // changes the lines queued after it, not those already in the list.
  lines->push_back(DrawLine{a, b, color, *cells.depth_test->borrow()});
  return 0;
}

int draw_ring_shim(lua_State* L) {
  auto& cells = runtime::record_of<DrawCells>(L);
  const DVec3 centre = draw_point(L, 1), normal = draw_point(L, 4);
  double radius = draw_number(L, 7);
  const Rgba color = draw_color(L, 8);
  // A ring never vanishes: a zero or NaN radius draws a dot-sized one.
  if (!(radius > 0.0001)) radius = 0.0001;
  take_lines(L, cells, kCircleSegments, "draw.ring", "lines");
  auto lines = cells.lines->borrow_mut();
  // The room for the whole ring was checked above, so a ring is queued complete or not at all.
  push_circle_lines(*lines, centre, normal, radius, color, *cells.depth_test->borrow());
  return 0;
}

// Serves both `draw.nativeLines` and `draw.depthTest`, which differ in the cell behind `setting`.
// Returns the value after the call, so a call without an argument, or with nil, just reads it. Lua
// truth applies: 0 turns the switch on.
int draw_switch_shim(lua_State* L) {
  auto& cells = runtime::record_of<DrawCells>(L);
  auto on = cells.setting->borrow_mut();
  if (!lua_isnoneornil(L, 1)) *on = lua_toboolean(L, 1) != 0;
  lua_pushboolean(L, *on);
  return 1;
}

// Takes either a flat list of numbers or a list of points. The points are gathered in a local list
// first, so an error in a later entry, or in the colour, leaves no half-drawn line behind.
int draw_polyline_shim(lua_State* L) {
  auto& cells = runtime::record_of<DrawCells>(L);
  if (!lua_istable(L, 1)) argument_error(L, 1, "draw.polyline", "table");
  const int n = static_cast<int>(lua_objlen(L, 1));
  std::vector<DVec3> points;
  lua_rawgeti(L, 1, 1);
  // The first entry decides the form for the whole table. An empty table has nil there, counts as
  // a list of points and ends up drawing nothing.
  const bool flat = lua_type(L, -1) == LUA_TNUMBER;
  lua_pop(L, 1);
  // Each point makes a line (a closed list one more), checked before any is read.
  take_lines(L, cells, static_cast<std::size_t>(flat ? n / 3 : n), "draw.polyline", "points");
  if (flat) {
    if (n % 3 != 0)
      raise_draw_error(L, "draw.polyline: a flat point list is x,y,z triples, but this one has " +
                              std::to_string(n) + " numbers");
    points.reserve(static_cast<std::size_t>(n / 3));
    for (int i = 0; i < n / 3; ++i) {
      double c[3];
      for (int k = 0; k < 3; ++k) {
        // Lua counts from 1: the third number of the second point (i = 1, k = 2) is entry 6. Each
        // value is popped within its turn, so the stack does not grow with the list.
        lua_rawgeti(L, 1, 3 * i + k + 1);
        if (lua_type(L, -1) != LUA_TNUMBER)
          raise_draw_error(L, "draw.polyline: entry " + std::to_string(3 * i + k + 1) +
                                  " of a flat point list is " + std::string(type_word(L, -1)) +
                                  ", not a number");
        c[k] = lua_tonumber(L, -1);
        lua_pop(L, 1);
      }
      points.push_back({c[0], c[1], c[2]});
    }
  } else {
    points.reserve(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
      lua_rawgeti(L, 1, i);
      // Reads the entry while it is still on the stack; only then is it popped and a failed read
      // reported by its 1-based place.
      auto v = vec3_from_lua(L, -1);
      lua_pop(L, 1);
      if (!v) raise_draw_error(L, "draw.polyline: point " + std::to_string(i) + " is not a vec3 or {x,y,z}");
      points.push_back(*v);
    }
  }
  const Rgba color = draw_color(L, 2);
  const bool closed = lua_toboolean(L, 6) != 0;
  auto lines = cells.lines->borrow_mut();
  push_polyline_segments(*lines, points, closed, color, *cells.depth_test->borrow());
  return 0;
}

// Draws the conic r = p / (1 + e cos t) around a focus at `center`, with t measured from e1
// towards e2. Eccentricities below 1 give a closed ellipse, 1 and above an open arc cut off at a
// largest radius.
int draw_conic_shim(lua_State* L) {
  auto& cells = runtime::record_of<DrawCells>(L);
  // The orbit's size is checked before its vectors are read.
  const double p = draw_number(L, 4);
  if (!(std::isfinite(p) && p > 0.0))
    raise_draw_error(L, "draw.conic: the semi-latus rectum `p` must be above 0, got " + plain_decimal(p));
  DVec3 v[3];
  const char* names[3] = {"center", "e1", "e2"};
  for (int k = 0; k < 3; ++k) {
    auto got = vec3_from_lua(L, k + 1);
    if (!got) raise_draw_error(L, std::string("draw.conic: `") + names[k] + "` is not a vec3 or {x,y,z}");
    v[k] = *got;
  }
  const double ecc = draw_number(L, 5);
  const double segs = draw_number(L, 6);
  const Rgba color = draw_color(L, 7);
  // Used for open arcs only; unless given, the arc runs out to ten times p.
  const double max_r = draw_optional(L, 11).value_or(10.0 * p);

  const DVec3 e1 = draw_unit(v[1]).value_or(DVec3{1, 0, 0});
  DVec3 e2;
  // Takes out the part of e2 that lies along e1, so a slanted e2 still spans the plane but does
  // not skew the curve. An e2 that is zero or parallel to e1 leaves nothing and takes the other
  // branch.
  if (auto u = draw_unit(v[2] - e1 * glm::dot(e1, v[2]))) {
    e2 = *u;
  } else {
    // Any unit vector square to e1.
    const double sign = std::isnan(e1.z) || e1.z >= 0.0 ? 1.0 : -1.0;
    // `sign` follows the sign of e1.z, so the divisor is at least 1 in size and never zero. For e1
    // = (1,0,0), sign is 1 and k is -1, which gives e2 = (0,1,0).
    const double k = -1.0 / (sign + e1.z);
    e2 = {e1.x * e1.y * k, sign + e1.y * e1.y * k, -e1.y};
  }
  // A negative or NaN eccentricity becomes 0, a circle of radius p.
  const double e = ecc > 0.0 ? ecc : 0.0;
  // The range is tested before the conversion, so a huge or NaN count never reaches the cast to
  // int: 7.9 gives 7 segments, NaN gives 3, a million gives 4096.
  const int count = segs >= 4096.0 ? 4096 : segs >= 3.0 ? static_cast<int>(segs) : 3;

  std::vector<DVec3> points;
  const bool closed = e < 1.0;
  auto point_at = [&](double theta) {
    // The radius is smallest at theta 0: p = 1 and e = 0.5 give about 0.67 there and 2 on the far
    // side. The floor under the divisor keeps r positive where an open curve runs off to infinity.
    const double r = p / std::max(1.0 + e * std::cos(theta), 1e-9);
    return v[0] + (e1 * std::cos(theta) + e2 * std::sin(theta)) * r;
  };
  if (closed) {
    points.reserve(static_cast<std::size_t>(count));
    // Stops one step short of the full turn, as the closing line of push_polyline_segments joins
    // the last point to the first.
    for (int i = 0; i < count; ++i) points.push_back(point_at(i * kTau / count));
  } else {
    // The open arc ends where the radius reaches maxR.
    const double theta_max = std::acos(std::clamp((p / std::max(max_r, p) - 1.0) / e, -1.0, 1.0));
    // Solving r = maxR gives cos t = (p / maxR - 1) / e. With p = 1, e = 1 and maxR = 10 that is
    // -0.9, so the arc spans about -2.69 to 2.69 radians. A maxR below p counts as p, which ends
    // the arc at a quarter turn each way. Having no closing line, the arc needs count + 1 points
    // for its `count` segments.
    points.reserve(static_cast<std::size_t>(count) + 1);
    for (int i = 0; i <= count; ++i) points.push_back(point_at(-theta_max + i * (2.0 * theta_max) / count));
  }
  take_lines(L, cells, points.size(), "draw.conic", "lines");
  auto lines = cells.lines->borrow_mut();
  push_polyline_segments(*lines, points, closed, color, *cells.depth_test->borrow());
  return 0;
}

// A wire sphere is three circles, one around each axis. Room for all three is asked for at once,
// so the sphere is never queued in part.
int draw_sphere_shim(lua_State* L) {
  auto& cells = runtime::record_of<DrawCells>(L);
  const DVec3 centre = draw_point(L, 1);
  double radius = draw_number(L, 4);
  const Rgba color = draw_color(L, 5);
  if (!(radius > 0.0001)) radius = 0.0001;
  take_lines(L, cells, 3 * kCircleSegments, "draw.sphere", "lines");
  auto lines = cells.lines->borrow_mut();
  const bool depth = *cells.depth_test->borrow();
  for (const DVec3& n : {DVec3{1, 0, 0}, DVec3{0, 1, 0}, DVec3{0, 0, 1}})
    push_circle_lines(*lines, centre, n, radius, color, depth);
  return 0;
}

int draw_box_shim(lua_State* L) {
  auto& cells = runtime::record_of<DrawCells>(L);
  const DVec3 c = draw_point(L, 1), half = draw_point(L, 4);
  const double yaw = draw_number(L, 7);
  const Rgba color = draw_color(L, 8);
  const double cy = std::cos(yaw), sy = std::sin(yaw);
  DVec3 corner[8];
  for (int k = 0; k < 8; ++k) {
    // The bits of k pick the signs: bit 0 for x, bit 1 for y, bit 2 for z, so corner 5 is +x, -y,
    // +z.
    const double lx = (k & 1) ? half.x : -half.x, ly = (k & 2) ? half.y : -half.y,
                 lz = (k & 4) ? half.z : -half.z;
    // Turns the corner around the Y axis, then moves it to the centre. At a yaw of a quarter turn,
    // local +x points to world -z.
    corner[k] = {c.x + cy * lx + sy * lz, c.y + ly, c.z - sy * lx + cy * lz};
  }
  // Each edge joins two corners whose numbers differ in one bit: first the four edges along x,
  // then four along y, then four along z. A change to the corner numbering must be carried over
  // here.
  static constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                        {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  take_lines(L, cells, 12, "draw.box", "lines");
  auto lines = cells.lines->borrow_mut();
  const bool depth = *cells.depth_test->borrow();
  for (const auto& edge : kEdges) lines->push_back(DrawLine{corner[edge[0]], corner[edge[1]], color, depth});
  return 0;
}

int draw_tri_shim(lua_State* L) {
  auto& cells = runtime::record_of<DrawCells>(L);
  const DVec3 a = draw_point(L, 1), b = draw_point(L, 4), c = draw_point(L, 7);
  const Rgba color = draw_color(L, 10);
  if (push_within(*cells.triangles, DrawTriangle{color, a, b, c})) return 0;
  // push_within fails when the list is full, and one more record then fails the test in take_room
  // too, so the `return` below is there for form.
  take_triangles(L, cells, 1, "draw.tri");  // raises
  return 0;
}

// `draw.quad` reads its numbers strictly, one after another from the front
// of its arguments, so that each message names the number it wanted.
std::optional<double> quad_number_arg(lua_State* L, int& next, std::string_view name, bool required) {
  // The place moves on even when the argument is missing or nil, so each later name still matches
  // its own argument.
  const int at = next++;
  if (at > lua_gettop(L)) {
    if (required) raise_draw_error(L, "draw.quad: " + std::string(name) + " must be a number, got nothing");
    return std::nullopt;
  }
  const int type = lua_type(L, at);
  // Stricter than luaL_checknumber, which the other shims use: a string such as "12" is refused
  // here although Lua could convert it.
  if (type == LUA_TNUMBER) return lua_tonumber(L, at);
  if (type == LUA_TNIL && !required) return std::nullopt;
  raise_draw_error(
      L, "draw.quad: " + std::string(name) + " must be a number, got " + std::string(type_word(L, at)));
}

int draw_quad_shim(lua_State* L) {
  auto& cells = runtime::record_of<DrawCells>(L);
  if (lua_type(L, 1) != LUA_TSTRING)
    raise_draw_error(L, "draw.quad: the first argument is the texture path, got " +
                            std::string(lua_gettop(L) == 0 ? "nothing" : type_word(L, 1)));
  DrawQuad quad;
  std::size_t len = 0;
  const char* path = lua_tolstring(L, 1, &len);
  take_path(L, len, "draw.quad", "a texture path");
  quad.texture.assign(path, len);
  int next = 2;
  static constexpr const char* kAxes[3] = {"x", "y", "z"};
  for (int i = 0; i < 4; ++i) {
    double c[3];
    // Arguments 2 to 13 are the four corners, 14 to 16 the colour, 17 alpha and 18 to 21 the
    // texture coordinates. A required read returns a number or raises, which is why its result may
    // be dereferenced unchecked.
    for (int k = 0; k < 3; ++k)
      c[k] = *quad_number_arg(L, next, "corner " + std::to_string(i) + " " + kAxes[k], true);
    quad.corners[static_cast<std::size_t>(i)] = {c[0], c[1], c[2]};
  }
  static constexpr const char* kChannels[3] = {"r", "g", "b"};
  for (int k = 0; k < 3; ++k)
    quad.color[k] = static_cast<float>(*quad_number_arg(L, next, kChannels[k], true));
  quad.color[3] = static_cast<float>(quad_number_arg(L, next, "a", false).value_or(1.0));
  quad.u0 = static_cast<float>(quad_number_arg(L, next, "u0", false).value_or(0.0));
  quad.v0 = static_cast<float>(quad_number_arg(L, next, "v0", false).value_or(0.0));
  quad.u1 = static_cast<float>(quad_number_arg(L, next, "u1", false).value_or(1.0));
  quad.v1 = static_cast<float>(quad_number_arg(L, next, "v1", false).value_or(1.0));
  if (push_within(*cells.quads, std::move(quad))) return 0;
  take_room(L, cells.quads->borrow()->size(), kDrawShapeLimit, 1, "draw.quad", "quad", "quads");  // raises
  return 0;
}

int draw_cone_shim(lua_State* L) {
  auto& cells = runtime::record_of<DrawCells>(L);
  const DVec3 base = draw_point(L, 1), axis = draw_point(L, 4);
  const double radius = draw_number(L, 7), height = draw_number(L, 8);
  const Rgba color = draw_color(L, 9);
  const DrawBasis b = draw_basis(axis);
  // The axis gives the direction only, since b.n has unit length; `height` alone sets how far away
  // the tip is.
  const DVec3 apex = base + b.n * height;
  auto rim = [&](double t) { return base + (b.u * std::cos(t) + b.w * std::sin(t)) * radius; };
  take_triangles(L, cells, 40, "draw.cone");
  auto tris = cells.triangles->borrow_mut();
  for (int j = 0; j < 20; ++j) {
    // Twenty slices of two triangles each make the 40 asked for above; changing the slice count
    // means changing that number too.
    const DVec3 ra = rim(j / 20.0 * kTau), rb = rim((j + 1) / 20.0 * kTau);
    tris->push_back(DrawTriangle{color, ra, rb, apex});
    // The rim points are swapped compared with the side triangle, so that with a positive radius
    // and height both faces wind outwards.
    tris->push_back(DrawTriangle{color, rb, ra, base});
  }
  return 0;
}

// Fills the band between radius r1 and radius r2 with 36 sectors of two triangles each, the 72
// checked below. With r1 = 0 it is a full disc; the second triangle of each sector then has no
// area but still counts against the limit.
int draw_disc_shim(lua_State* L) {
  auto& cells = runtime::record_of<DrawCells>(L);
  const DVec3 centre = draw_point(L, 1), normal = draw_point(L, 4);
  const double r1 = draw_number(L, 7), r2 = draw_number(L, 8);
  const Rgba color = draw_color(L, 9);
  const DrawBasis b = draw_basis(normal);
  auto at = [&](double r, double t) { return centre + (b.u * std::cos(t) + b.w * std::sin(t)) * r; };
  take_triangles(L, cells, 72, "draw.disc");
  auto tris = cells.triangles->borrow_mut();
  for (int j = 0; j < 36; ++j) {
    const double ta = j / 36.0 * kTau, tb = (j + 1) / 36.0 * kTau;
    tris->push_back(DrawTriangle{color, at(r1, ta), at(r2, ta), at(r2, tb)});
    tris->push_back(DrawTriangle{color, at(r1, ta), at(r2, tb), at(r1, tb)});
  }
  return 0;
}

// An outline width: the given one, else the default, never below 0 (NaN 0).
float draw_outline(std::optional<double> given, float default_width) {
  const double w = given.value_or(default_width);
  return w > 0.0 ? static_cast<float>(w) : 0.0f;
}

int draw_rect_shim(lua_State* L) {
  auto& cells = runtime::record_of<DrawCells>(L);
  ScreenShape s{
      draw_float(L, 1), draw_float(L, 2), draw_float(L, 3), draw_float(L, 4), draw_color(L, 5), 0, 0};
  const std::optional<double> last = draw_optional(L, 9);
  // The shim serves `draw.rect` and `draw.rectOutline`, told apart by the default width in their
  // records. The ninth argument is thus the outline width for one and the corner radius for the
  // other.
  if (cells.default_width > 0.0f) {
    s.outline = draw_outline(last, cells.default_width);
  } else if (last && *last > 0.0) {
    // A filled rectangle takes its last number as the corner radius.
    s.radius = static_cast<float>(*last);
  }
  if (push_within(*cells.shapes, s)) return 0;
  take_room(L, cells.shapes->borrow()->size(), kDrawShapeLimit, 1, "draw.rect", "shape", "shapes");  // raises
  return 0;
}

int draw_circle_shim(lua_State* L) {
  auto& cells = runtime::record_of<DrawCells>(L);
  const float x = draw_float(L, 1), y = draw_float(L, 2), given = draw_float(L, 3);
  const Rgba color = draw_color(L, 4);
  const std::optional<double> width = draw_optional(L, 8);
  // A negative or NaN radius becomes 0, so the shape never gets a negative size.
  const float r = given > 0.0f ? given : 0.0f;
  const float outline = cells.default_width > 0.0f ? draw_outline(width, cells.default_width) : 0.0f;
  // A circle is a square whose corner radius is half its side: centre (50,50) with radius 10
  // becomes x 40, y 40, size 20 by 20, corner radius 10.
  if (push_within(*cells.shapes, ScreenShape{x - r, y - r, 2 * r, 2 * r, color, outline, r})) return 0;
  take_room(L, cells.shapes->borrow()->size(), kDrawShapeLimit, 1, "draw.circle", "shape", "shapes");  // raises
  return 0;
}

int draw_text_shim(lua_State* L) {
  auto& cells = runtime::record_of<DrawCells>(L);
  ScreenText t;
  t.x = draw_float(L, 1);
  t.y = draw_float(L, 2);
  std::size_t len = 0;
  const char* text = luaL_checklstring(L, 3, &len);
  {
    const auto texts = cells.texts->borrow();
    // Keeps a running byte total instead of adding up all queued texts on each call. If three
    // texts were counted and the list has since been emptied, 0 differs from 3 and the total
    // starts again from 0.
    if (texts->size() != cells.texts_counted) {
      cells.texts_counted = texts->size();
      cells.text_bytes = 0;
      for (const ScreenText& q : *texts) cells.text_bytes += q.text.size();
    }
  }
  // Testing `len` first keeps the unsigned subtraction from wrapping for a text longer than the
  // whole limit.
  if (len > kDrawTextByteLimit || cells.text_bytes > kDrawTextByteLimit - len)
    raise_draw_error(L, "draw.text: a text of " + std::to_string(len) + " bytes would take this frame's texts past the " +
                            std::to_string(kDrawTextByteLimit) + " bytes a frame may draw");
  take_room(L, cells.texts->borrow()->size(), kDrawShapeLimit, 1, "draw.text", "text", "texts");
  t.text.assign(text, len);
  // Without a size the record keeps its own default; a given size below 1, or NaN, becomes 1.
  if (auto size = draw_optional(L, 4)) t.size = *size > 1.0 ? static_cast<float>(*size) : 1.0f;
  for (int k = 0; k < 4; ++k)
    t.color[static_cast<std::size_t>(k)] = static_cast<float>(draw_optional(L, 5 + k).value_or(1.0));
  if (lua_type(L, 9) == LUA_TSTRING) {
    const std::string_view align = lua_tostring(L, 9);
    // An unknown word falls back to 0 without an error, as does an argument that is not a string.
    t.align = align == "center" || align == "centre" ? 1 : align == "right" ? 2 : 0;
  }
  if (lua_type(L, 10) == LUA_TSTRING) {
    // This overwrites `len`, so the text must have been copied into the record before.
    const char* font = lua_tolstring(L, 10, &len);
    take_path(L, len, "draw.text", "a font path");
    t.font.assign(font, len);
  }
  // Counted after the last check that can raise, so a text refused for its font path does not use
  // up any of the frame's bytes.
  cells.text_bytes += t.text.size();
  cells.texts_counted += 1;
  cells.texts->borrow_mut()->push_back(std::move(t));
  return 0;
}

// ---- gizmo ----

struct GizmoCells {
  Shared<std::vector<GizmoRecord>> list;
};

// The colour at `i` when r, g and b are all given, else the default.
Vec3 gizmo_color(lua_State* L, int i) {
  // One missing channel discards the other two: (1, nil, 0) gives the default colour, not a mix.
  if (lua_isnoneornil(L, i) || lua_isnoneornil(L, i + 1) || lua_isnoneornil(L, i + 2))
    return {0.35f, 1.0f, 0.45f};
  return {draw_float(L, i), draw_float(L, i + 1), draw_float(L, i + 2)};
}

// Finds the list through the record of the running Lua function, so it works only within functions
// pushed with GizmoCells.
void gizmo_append(lua_State* L, const GizmoRecord& r) {
  auto list = runtime::record_of<GizmoCells>(L).list->borrow_mut();
  // A frame's gizmos are bounded; the rest are dropped without a word.
  if (list->size() < kMaxGizmos) list->push_back(r);
}

Vec3 gizmo_point(lua_State* L, int i) { return Vec3(draw_point(L, i)); }

int gizmo_line_shim(lua_State* L) {
  GizmoRecord r{0, gizmo_point(L, 1), gizmo_point(L, 4), 0.0f, gizmo_color(L, 7)};
  gizmo_append(L, r);
  return 0;
}

int gizmo_ray_shim(lua_State* L) {
  const DVec3 origin = draw_point(L, 1);
  DVec3 dir = draw_point(L, 4);
  const std::optional<double> len = draw_optional(L, 7);
  const Vec3 color = gizmo_color(L, 8);
  const double sq = glm::dot(dir, dir);
  // With a length given, the direction is scaled to it: (0,3,4) and length 10 give (0,6,8).
  // Without one, the vector's own length is the ray's. A direction no longer than about 1e-6 is
  // left as it is, which avoids dividing by zero.
  if (len && sq > 1e-12) dir = dir * (*len / std::sqrt(sq));
  gizmo_append(L, GizmoRecord{0, Vec3(origin), Vec3(origin + dir), 0.0f, color});
  return 0;
}

int gizmo_shape_shim(lua_State* L, std::uint32_t kind, double default_size) {
  const Vec3 at = gizmo_point(L, 1);
  double size = draw_optional(L, 4).value_or(default_size);
  // Written as a negated comparison so that NaN, like zero and negative sizes, ends up at the
  // minimum.
  if (!(size >= 0.001)) size = 0.001;
  const Vec3 color = gizmo_color(L, 5);
  gizmo_append(L, GizmoRecord{kind, at, Vec3{}, static_cast<float>(size), color});
  return 0;
}
// Kinds 1 and 2 are the cases of push_gizmo_lines. The size is a radius for the sphere but the
// full width of the cross for the point.
int gizmo_sphere_shim(lua_State* L) { return gizmo_shape_shim(L, 1, 0.5); }
int gizmo_point_shim(lua_State* L) { return gizmo_shape_shim(L, 2, 0.25); }

}  // namespace

InstallStep gizmo_table_step(const ScriptHost& host) {
  InstallStep step;
  step.names = {{"gizmo.line", "function"},
                {"gizmo.ray", "function"},
                {"gizmo.sphere", "function"},
                {"gizmo.point", "function"},
                {"gizmo", "table"}};
  // The step keeps its own GizmoCells rather than a reference to `host`, so running it does not
  // read `host` again.
  step.run = [cells = GizmoCells{host.gizmos}](lua_State* L) {
    lua_createtable(L, 0, 4);
    const std::pair<const char*, lua_CFunction> functions[] = {{"line", gizmo_line_shim},
                                                               {"ray", gizmo_ray_shim},
                                                               {"sphere", gizmo_sphere_shim},
                                                               {"point", gizmo_point_shim}};
    for (const auto& [name, shim] : functions) {
      // The function lands above the table; setting the field pops it and leaves the table on top
      // for the next one.
      runtime::push_script_function(L, cells, shim);
      lua_setfield(L, -2, name);
    }
    lua_setglobal(L, "gizmo");
  };
  return step;
}

InstallStep draw_table_step(const ScriptHost& host) {
  InstallStep step;
  // Lists the 17 functions and the table that `run` below creates, so a function added there needs
  // its entry here as well.
  step.names = {
      {"draw.line", "function"},          {"draw.ring", "function"},        {"draw.nativeLines", "function"},
      {"draw.depthTest", "function"},     {"draw.polyline", "function"},    {"draw.conic", "function"},
      {"draw.sphere", "function"},        {"draw.box", "function"},         {"draw.tri", "function"},
      {"draw.quad", "function"},          {"draw.cone", "function"},        {"draw.disc", "function"},
      {"draw.rect", "function"},          {"draw.rectOutline", "function"}, {"draw.circle", "function"},
      {"draw.circleOutline", "function"}, {"draw.text", "function"},        {"draw", "table"}};
  DrawCells cells{host.draw_lines,
                  host.draw_depth_test,
                  host.draw_triangles,
                  host.draw_quads,
                  host.screen_shapes,
                  host.screen_texts,
                  nullptr,
                  0.0f};
  step.run = [cells, native = host.draw_native_lines](lua_State* L) {
    // `line` first, then the table.
    runtime::push_script_function(L, cells, draw_line_shim);
    lua_createtable(L, 0, 17);
    // The function was pushed before the table, but lua_setfield wants the value on top and the
    // table beneath it, so the two swap places.
    lua_insert(L, -2);
    lua_setfield(L, -2, "line");
    auto add = [&](const char* name, lua_CFunction shim, DrawCells with) {
      // Each function gets a DrawCells of its own. The per-function values, such as
      // `default_width` and the byte total of `draw.text`, do not affect the others.
      runtime::push_script_function(L, std::move(with), shim);
      lua_setfield(L, -2, name);
    };
    add("ring", draw_ring_shim, cells);
    // `setting` is null in the common cells and filled in only for the two switches, so no other
    // shim may use it.
    DrawCells native_switch = cells;
    native_switch.setting = native;
    add("nativeLines", draw_switch_shim, native_switch);
    DrawCells depth_switch = cells;
    // The same cell the line shims read for each line, which is how the switch reaches them.
    depth_switch.setting = cells.depth_test;
    add("depthTest", draw_switch_shim, depth_switch);
    add("polyline", draw_polyline_shim, cells);
    add("conic", draw_conic_shim, cells);
    add("sphere", draw_sphere_shim, cells);
    add("box", draw_box_shim, cells);
    add("tri", draw_tri_shim, cells);
    add("quad", draw_quad_shim, cells);
    add("cone", draw_cone_shim, cells);
    add("disc", draw_disc_shim, cells);
    // One shim under two names: width 0 makes the filled form, width 2 the outlined one with 2 as
    // its default.
    for (const auto& [name, width] : {std::pair{"rect", 0.0f}, std::pair{"rectOutline", 2.0f}}) {
      DrawCells with = cells;
      with.default_width = width;
      add(name, draw_rect_shim, with);
    }
    for (const auto& [name, width] : {std::pair{"circle", 0.0f}, std::pair{"circleOutline", 2.0f}}) {
      DrawCells with = cells;
      with.default_width = width;
      add(name, draw_circle_shim, with);
    }
    add("text", draw_text_shim, cells);
    lua_setglobal(L, "draw");
  };
  return step;
}

}  // namespace vexmora_script
