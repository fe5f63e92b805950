/*
 * Converts between world positions and screen pixels for one view and offers the results to Lua as
 * the global `camera` table. The free functions hold the maths and take the view state as an
 * argument; the shims read the Lua arguments, copy the current state out of a shared cell, call
 * the maths and push plain values. That cell reaches a shim through the record bound to its
 * function when the step from camera_table_step runs. Positions are made camera-relative before
 * view_proj is applied, so that matrix must not contain the camera's translation.
 */
#include "vexmora_script/view_api.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "runtime/function_record.hpp"

namespace vexmora_script {

using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

ScreenPoint world_to_screen(const ScriptViewState& view, const DVec3& point) {
  if (!view.exists) return {};
  // Camera-relative in 64 bits first, so far-away worlds keep their precision.
  const Vec3 r(static_cast<float>(point.x - view.position.x), static_cast<float>(point.y - view.position.y),
               static_cast<float>(point.z - view.position.z));
  // The test on w below comes before the divide: it drops points at or behind the camera, and a
  // NaN too, since a comparison with NaN is false.
  const Vec4 c = view.view_proj * Vec4(r, 1.0f);
  // Behind the camera or on its plane.
  if (!(c.w > 0.0001f)) return {};
  const float nx = c.x / c.w, ny = c.y / c.w;
  ScreenPoint out;
  out.depth = c.z / c.w;
  // With rect {100, 50, 800, 600}, nx = 0.5 and ny = 0.5 give x = 100 + 0.75 * 800 = 700 and y =
  // 50 + 0.25 * 600 = 200.
  out.x = view.rect[0] + (0.5f * nx + 0.5f) * view.rect[2];
  // Pixel rows grow downward: the view's top edge is ny = 1.
  out.y = view.rect[1] + (1.0f - (0.5f * ny + 0.5f)) * view.rect[3];
  // Points outside the rectangle still get coordinates, so a script can point towards them. Depth
  // plays no part in this flag.
  out.onscreen = std::fabs(nx) <= 1.0f && std::fabs(ny) <= 1.0f;
  return out;
}

ViewRay screen_to_ray(const ScriptViewState& view, float sx, float sy) {
  // Written as !(x > 0) so that a NaN size is turned away along with zero and negative ones; both
  // sizes are divisors below.
  if (!view.exists || !(view.rect[2] > 0.0f) || !(view.rect[3] > 0.0f)) return {};
  // Undoes the mapping in world_to_screen: with the same rect, sx = 700 gives 2 * 600 / 800 - 1 =
  // 0.5.
  const float nx = 2.0f * (sx - view.rect[0]) / view.rect[2] - 1.0f;
  const float ny = 1.0f - 2.0f * (sy - view.rect[1]) / view.rect[3];
  const auto inverse = glm::inverse(view.view_proj);
  // Unprojects the pixel at depths 0 and 1; the ray runs from the first point to the second.
  const Vec4 a = inverse * Vec4(nx, ny, 0.0f, 1.0f);
  const Vec4 b = inverse * Vec4(nx, ny, 1.0f, 1.0f);
  const Vec3 near = Vec3(a) / a.w, far = Vec3(b) / b.w;
  const Vec3 d = far - near;
  const float r = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  ViewRay out;
  // If both points coincide, r is infinite and the direction becomes zero instead of NaN.
  out.direction = std::isfinite(r) && r > 0.0f ? d * r : Vec3(0.0f);
  // The unprojected point is camera-relative, so the position is added back in 64 bits.
  out.origin = DVec3(near) + view.position;
  return out;
}

float pixels_per_unit(const ScriptViewState& view, std::optional<float> distance) {
  if (!view.exists) return 0.0f;
  // An orthographic scale does not depend on distance: 600 pixels over an ortho of 10 is 60 per
  // unit.
  if (view.ortho > 0.0f) return view.rect[3] / std::max(view.ortho, 0.000001f);
  // Without a distance, the camera's distance to the world origin is used. At distance 5 and a 90
  // degree fov the visible height is 5 * 2 * 1 = 10 units, so 600 pixels give 60 per unit.
  const float d = distance ? *distance : static_cast<float>(glm::length(view.position));
  const float h = std::max(std::fabs(d), 0.000001f) * 2.0f * std::max(std::tan(view.fov * 0.5f), 0.000001f);
  return view.rect[3] / std::max(h, 0.000001f);
}

namespace {

struct ViewCells {
  Shared<ScriptViewState> view;
};

// A copy of the record: no borrow outlives the read.
ScriptViewState view_of(lua_State* L) { return *runtime::record_of<ViewCells>(L).view->borrow(); }

int view_exists_shim(lua_State* L) {
  lua_pushboolean(L, view_of(L).exists);
  return 1;
}

int view_screen_size_shim(lua_State* L) {
  const auto rect = view_of(L).rect;
  lua_pushnumber(L, rect[2]);
  lua_pushnumber(L, rect[3]);
  return 2;
}

int view_screen_rect_shim(lua_State* L) {
  const auto rect = view_of(L).rect;
  for (float v : rect) lua_pushnumber(L, v);
  return 4;
}

int view_pixels_per_unit_shim(lua_State* L) {
  std::optional<float> distance;
  if (!lua_isnoneornil(L, 1)) distance = static_cast<float>(luaL_checknumber(L, 1));
  const ScriptViewState view = view_of(L);
  lua_pushnumber(L, pixels_per_unit(view, distance));
  return 1;
}

int view_world_to_screen_shim(lua_State* L) {
  const DVec3 p{luaL_checknumber(L, 1), luaL_checknumber(L, 2), luaL_checknumber(L, 3)};
  const ScriptViewState view = view_of(L);
  const ScreenPoint s = world_to_screen(view, p);
  lua_pushnumber(L, s.x);
  lua_pushnumber(L, s.y);
  lua_pushnumber(L, s.depth);
  lua_pushboolean(L, s.onscreen);
  return 4;
}

int view_screen_to_ray_shim(lua_State* L) {
  const float sx = static_cast<float>(luaL_checknumber(L, 1)),
              sy = static_cast<float>(luaL_checknumber(L, 2));
  const ScriptViewState view = view_of(L);
  const ViewRay r = screen_to_ray(view, sx, sy);
  lua_pushnumber(L, r.origin.x);
  lua_pushnumber(L, r.origin.y);
  lua_pushnumber(L, r.origin.z);
  lua_pushnumber(L, r.direction.x);
  lua_pushnumber(L, r.direction.y);
  lua_pushnumber(L, r.direction.z);
  return 6;
}

}  // namespace

InstallStep camera_table_step(const ScriptHost& host) {
  InstallStep step;
  step.names = {{"camera.exists", "function"},
                {"camera.screenSize", "function"},
                {"camera.pixelsPerUnit", "function"},
                {"camera.screenRect", "function"},
                {"camera.worldToScreen", "function"},
                {"camera.screenToRay", "function"},
                {"camera", "table"}};
  // Captures the cell handle by value, so the step does not refer to `host` when it runs later.
  step.run = [cells = ViewCells{host.view}](lua_State* L) {
    lua_createtable(L, 0, 8);
    const std::pair<const char*, lua_CFunction> functions[] = {{"exists", view_exists_shim},
                                                               {"screenSize", view_screen_size_shim},
                                                               {"pixelsPerUnit", view_pixels_per_unit_shim},
                                                               {"screenRect", view_screen_rect_shim},
                                                               {"worldToScreen", view_world_to_screen_shim},
                                                               {"screenToRay", view_screen_to_ray_shim}};
    for (const auto& [name, shim] : functions) {
      runtime::push_script_function(L, cells, shim);
      lua_setfield(L, -2, name);
    }
    lua_setglobal(L, "camera");
  };
  return step;
}

}  // namespace vexmora_script
