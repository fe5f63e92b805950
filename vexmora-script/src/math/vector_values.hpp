#pragma once
// The two vector userdata of the script API and the per-state vector record,
// shared by the vector types and the value readers.
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "vexmora_script/host.hpp"

struct lua_State;

namespace vexmora_script::math {

struct ExactVec3Cell {
  double x, y, z;
};
struct Vec2Cell {
  double x, y;
};

/// The cell of the `ExactVec3` / `LuaVec2` at `index`, or null for any other
/// value. Recognised by the metatable the type was made with.
ExactVec3Cell* to_exact_vec3(lua_State* L, int index);
Vec2Cell* to_vec2(lua_State* L, int index);

/// What a state records about its vectors.
struct Vec3Record {
  std::uint8_t mode = 0;  // 0 exact, anything else fast
  bool methods_installed = false;
  /// The far warning's record: present once the fast form was recorded.
  bool far_record = false;
  Shared<ConsoleQueue> console;
  std::set<std::string> warned;
};

/// The state's record; null when nothing was ever recorded (and `create` is
/// false). Creating it can raise the state's memory error.
Vec3Record* vec3_record(lua_State* L, bool create);

}  // namespace vexmora_script::math
