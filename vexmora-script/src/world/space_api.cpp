/*
 * Builds the script table `space`, which lets scripts read a snapshot of celestial bodies, request
 * a time warp and do two-body orbit maths. The queries read a shared snapshot, and the one thing a
 * script can write is the separate warp request cell. Dominant, gravity and elements all rely on
 * dominant_space_body to choose a single body, while propagate works from its arguments alone.
 * Functions that return names or tables copy their data out of the borrow before pushing it.
 */
#include "vexmora_script/space_api.hpp"

#include <cmath>
#include <numbers>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/orbits.hpp>

#include "online/script_number.hpp"
#include "runtime/function_record.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/number_text.hpp"

namespace vexmora_script {

using vexmora_core::math::DVec3;

// Picks the body with the smallest `soi` among those whose `soi` reaches the point, so a moon wins
// over its planet. With radii infinite, 900 and 60 and the point 400 from the second and 50 from
// the third, the third is chosen. Returns nothing when no body reaches the point.
std::optional<std::size_t> dominant_space_body(const SpaceSnapshot& snapshot, const DVec3& point) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < snapshot.bodies.size(); ++i) {
    const SpaceBody& b = snapshot.bodies[i];
    const double dx = point.x - b.x, dy = point.y - b.y, dz = point.z - b.z;
    const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A point exactly on the boundary counts as inside. The separate infinity test also holds when
    // the distance is NaN, where the comparison alone would be false.
    const bool holds = (std::isinf(b.soi) && b.soi > 0.0) || b.soi >= distance;
    if (!holds) continue;
    // The strict comparison lets the earlier body win when two radii are equal.
    if (!best || b.soi < snapshot.bodies[*best].soi) best = i;
  }
  return best;
}

namespace space_api_detail {

struct SpaceCells {
  Shared<SpaceSnapshot> snapshot;
  Shared<std::optional<double>> warp_request;
};

SpaceCells& space_cells(lua_State* L) { return runtime::record_of<SpaceCells>(L); }

// Numeric strings such as "12" are accepted too, as lua_isnumber allows them.
double space_number(lua_State* L, int arg, const char* call) {
  if (!lua_isnumber(L, arg)) argument_error(L, arg, call, "number");
  return lua_tonumber(L, arg);
}

DVec3 space_point(lua_State* L, int first, const char* call) {
  // Braces, so the three are read (and a bad one named) in argument order.
  return DVec3{space_number(L, first, call), space_number(L, first + 1, call), space_number(L, first + 2, call)};
}

void set_number(lua_State* L, const char* key, double v) {
  lua_pushnumber(L, v);
  lua_setfield(L, -2, key);
}

void push_body(lua_State* L, const SpaceBody& b) {
  lua_createtable(L, 0, 10);
  lua_pushlstring(L, b.name.data(), b.name.size());
  lua_setfield(L, -2, "name");
  set_number(L, "x", b.x);
  set_number(L, "y", b.y);
  set_number(L, "z", b.z);
  set_number(L, "vx", b.vx);
  set_number(L, "vy", b.vy);
  set_number(L, "vz", b.vz);
  set_number(L, "mu", b.mu);
  set_number(L, "radius", b.radius);
  // An `soi` that is not finite reaches scripts as -1, so they must test for that before comparing
  // distances.
  set_number(L, "soi", std::isfinite(b.soi) ? b.soi : -1.0);
}

int space_time_fn(lua_State* L) {
  lua_pushnumber(L, space_cells(L).snapshot->borrow()->time);
  return 1;
}

// Without an argument it reads the current warp; with one it files a request. A return of -1 means
// that an error message is on top of the stack.
int space_warp_body(lua_State* L) {
  SpaceCells& c = space_cells(L);
  if (lua_isnoneornil(L, 1)) {
    lua_pushnumber(L, c.snapshot->borrow()->warp);
    return 1;
  }
  const double mult = space_number(L, 1, "space.warp");
  // Written as a negated range so that NaN, for which both comparisons are false, is refused as
  // well. Both ends, 1 and 100000, are allowed.
  if (!(mult >= 1.0 && mult <= 100000.0)) {
    const std::string text = "space.warp: multiplier " + plain_decimal(mult) + " out of range (1 .. 100000)";
    lua_pushlstring(L, text.data(), text.size());
    return -1;
  }
  *c.warp_request->borrow_mut() = mult;
  // This echoes the requested value. The snapshot is untouched, so a call without arguments
  // reports the old warp until the host updates it.
  lua_pushnumber(L, mult);
  return 1;
}
int space_warp_fn(lua_State* L) {
  // The error is raised out here because lua_error does not return, and by now the body's strings
  // and borrows have been destroyed.
  const int pushed = space_warp_body(L);
  return pushed < 0 ? lua_error(L) : pushed;
}

int space_bodies_fn(lua_State* L) {
  // The whole snapshot is copied, so no borrow is held while the tables are created.
  const SpaceSnapshot snapshot = *space_cells(L).snapshot->borrow();
  lua_createtable(L, static_cast<int>(snapshot.bodies.size()), 0);
  int i = 0;
  for (const SpaceBody& b : snapshot.bodies) {
    push_body(L, b);
    lua_rawseti(L, -2, ++i);
  }
  return 1;
}

int space_body_fn(lua_State* L) {
  // A number is taken as its text, so 7 looks for a body named "7".
  const int t = lua_type(L, 1);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) argument_error(L, 1, "space.body", "string");
  std::size_t n = 0;
  const char* s = lua_tolstring(L, 1, &n);
  const std::string name = online::script_text(std::string_view(s, n));
  std::optional<SpaceBody> found;
  {
    auto snapshot = space_cells(L).snapshot->borrow();
    // Names must match exactly, and the first match wins.
    for (const SpaceBody& b : snapshot->bodies)
      if (b.name == name) {
        found = b;
        break;
      }
  }
  if (found) {
    push_body(L, *found);
  } else {
    lua_pushnil(L);
  }
  return 1;
}

int space_dominant_fn(lua_State* L) {
  const DVec3 p = space_point(L, 1, "space.dominant");
  std::optional<std::string> name;
  {
    auto snapshot = space_cells(L).snapshot->borrow();
    if (auto i = dominant_space_body(*snapshot, p)) name = snapshot->bodies[*i].name;
  }
  if (name) {
    lua_pushlstring(L, name->data(), name->size());
  } else {
    lua_pushnil(L);
  }
  return 1;
}

// Returns the pull of the dominant body only, as three numbers; they are all zero where no body
// dominates.
int space_gravity_fn(lua_State* L) {
  const DVec3 p = space_point(L, 1, "space.gravity");
  DVec3 a(0.0);
  {
    auto snapshot = space_cells(L).snapshot->borrow();
    if (auto i = dominant_space_body(*snapshot, p)) {
      const SpaceBody& b = snapshot->bodies[*i];
      const DVec3 d(b.x - p.x, b.y - p.y, b.z - p.z);
      // The floor prevents a division by zero at the body's centre, where the offset, and so the
      // result, is zero.
      const double s = std::max(d.x * d.x + d.y * d.y + d.z * d.z, 1e-9);
      // This is mu / r² along the unit vector towards the body. With mu 100 and an offset of (0,
      // 0, 5), s is 25, and 4 * (0, 0, 5) / 5 gives (0, 0, 4).
      a = (b.mu / s) * d / std::sqrt(s);
    }
  }
  lua_pushnumber(L, a.x);
  lua_pushnumber(L, a.y);
  lua_pushnumber(L, a.z);
  return 3;
}

int space_elements_fn(lua_State* L) {
  constexpr const char* call = "space.elements";
  const DVec3 p = space_point(L, 1, call);
  const DVec3 v = space_point(L, 4, call);
  std::optional<SpaceBody> body;
  double time = 0.0;
  {
    auto snapshot = space_cells(L).snapshot->borrow();
    if (auto i = dominant_space_body(*snapshot, p)) body = snapshot->bodies[*i];
    time = snapshot->time;
  }
  if (!body) {
    lua_pushnil(L);
    return 1;
  }
  const DVec3 rel(p.x - body->x, p.y - body->y, p.z - body->z);
  const auto el = vexmora_core::orbits::orbit_elements_from_state(rel, v, body->mu, time);
  lua_createtable(L, 0, 6);
  lua_pushlstring(L, body->name.data(), body->name.size());
  lua_setfield(L, -2, "body");
  set_number(L, "a", el.a);
  set_number(L, "e", el.e);
  // Only an orbit with a positive `a` closes, so otherwise `period` and `apoapsis` are absent and
  // read as nil. With `a` 4 and mu 16, the period is 2π / sqrt(16 / 64) = 4π.
  if (el.a > 0.0) {
    set_number(L, "period", 2.0 * std::numbers::pi / std::sqrt(body->mu / (el.a * el.a * el.a)));
    set_number(L, "apoapsis", (1.0 + el.e) * el.a);
  }
  // Measured from the body's centre, like the apoapsis. An `a` of 2 with an `e` of 0.5 gives 1;
  // fabs keeps an `a` of -2 with an `e` of 1.5 at 1 too.
  set_number(L, "periapsis", std::fabs(el.a * (1.0 - el.e)));
  return 1;
}

// Takes eight numbers: position, velocity, mu and the time step. When the input or the result is
// unusable, the six returned numbers are the position and velocity passed in.
int space_propagate_fn(lua_State* L) {
  constexpr const char* call = "space.propagate";
  const DVec3 p = space_point(L, 1, call);
  const DVec3 v = space_point(L, 4, call);
  const double mu = space_number(L, 7, call);
  const double dt = space_number(L, 8, call);
  auto finite = [](const DVec3& a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); };
  DVec3 out_p = p, out_v = v;
  if (std::isfinite(mu) && mu > 0.0 && finite(p) && finite(v)) {
    // The elements are taken at time 0, so asking for the state at `dt` moves the orbit on by
    // exactly that much.
    const auto el = vexmora_core::orbits::orbit_elements_from_state(p, v, mu, 0.0);
    const auto state = vexmora_core::orbits::orbit_state_at_time(el, mu, dt);
    // `dt` is not tested beforehand; a bad one is caught here if it makes the result non-finite.
    if (finite(state.position) && finite(state.velocity)) {
      out_p = state.position;
      out_v = state.velocity;
    }
  }
  for (double x : {out_p.x, out_p.y, out_p.z, out_v.x, out_v.y, out_v.z}) lua_pushnumber(L, x);
  return 6;
}

}  // namespace space_api_detail

// The table is made first, then filled, and published last. If making it fails, the fields are
// skipped.
void install_space_table(ScriptHost& host, const InstallOptions& options) {
  namespace d = space_api_detail;
  online::StagedTable table("space");
  const d::SpaceCells cells{host.space, host.warp_request};
  auto function = [&](const char* field, lua_CFunction fn) {
    return table.with_table({{std::string("space.") + field, "function"}}, [cells, field, fn](lua_State* L) {
      runtime::push_script_function(L, cells, fn);
      lua_setfield(L, -2, field);
    });
  };
  if (run_silent_step(host, options, table.make())) {
    run_silent_step(host, options, function("time", d::space_time_fn));
    run_silent_step(host, options, function("warp", d::space_warp_fn));
    run_silent_step(host, options, function("bodies", d::space_bodies_fn));
    run_silent_step(host, options, function("body", d::space_body_fn));
    run_silent_step(host, options, function("dominant", d::space_dominant_fn));
    run_silent_step(host, options, function("gravity", d::space_gravity_fn));
    run_silent_step(host, options, function("elements", d::space_elements_fn));
    // The propagator holds no cell.
    run_silent_step(host, options, table.function("propagate", d::space_propagate_fn));
    run_silent_step(host, options, table.publish());
  }
  // Runs on both paths, whether or not the table could be made.
  table.release(host.state());
}

}  // namespace vexmora_script
