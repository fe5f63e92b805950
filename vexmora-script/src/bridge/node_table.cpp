// The instance's own `node` table, its parameters, and the checks a script
// gets at its first turn.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <glm/gtc/quaternion.hpp>

#include <vx_luau/state.hpp>

#include "bridge/node_table.hpp"
#include "vexmora_script/api.hpp"

namespace vexmora_script {

using vexmora_core::math::DVec3;
using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;

namespace {

// The order is fixed by the key constants: push_key_table stores entry i at Lua index i + 1, and
// apply_transform names a bad field with kFieldNames[field - 1]. The first ten entries and the
// eleven after them must also stay contiguous, because RawTransform is indexed by field - kX.
constexpr const char* kFieldNames[] = {"x",  "y",  "z",    "scale_x", "scale_y", "scale_z",  "scale", "yaw",
                                       "pitch", "roll", "vx", "vy", "vz",      "up_x",    "up_y",     "up_z",
                                       "grounded", "height", "tickX", "tickY", "tickZ", "__id",
                                       "time", "dt", "node", "params", "defaults", "start", "on_start",
                                       "update", "on_update", "fixedUpdate", "onFixedUpdate", "lateUpdate",
                                       "onLateUpdate"};
// Compares the counts, not the order: two swapped names would still compile and each would then
// read the other's field.
static_assert(std::size(kFieldNames) == kKeyCount);
// The order is shared with the last eleven results of kReaderSource and with `want` in
// write_body_fields, so the three have to change together.
constexpr int kBodyFields[] = {kVx, kVy, kVz, kUpX, kUpY, kUpZ, kGrounded, kHeight, kTickX, kTickY, kTickZ};

// The keys live in one table in the registry, pushed once per sync (or held
// as an upvalue of the hook turn): an array read is cheaper than interning
// the same names again and again.
thread_local int g_keys = 0;  // stack or upvalue index of the key table in use
// Stack or upvalue indices of the field readers (0: read through the C API).
thread_local int g_reader = 0;
thread_local int g_transform_reader = 0;

// The field reader: the ten transform fields of a node table, whether none
// of the eleven body fields holds a value, `__id`, then the eleven body
// fields. Reading fields in Luau costs a fraction of one C API round trip
// per field; the caller takes the table's metatable off while it runs, so
// every read is raw.
constexpr const char* kReaderSource =
    "return function(t)\n"
    "  local vx, vy, vz, ux, uy, uz, g, h, tx, ty, tz =\n"
    "    t.vx, t.vy, t.vz, t.up_x, t.up_y, t.up_z, t.grounded, t.height, t.tickX, t.tickY, t.tickZ\n"
    "  return t.x, t.y, t.z, t.scale_x, t.scale_y, t.scale_z, t.scale, t.yaw, t.pitch, t.roll,\n"
    "    vx == nil and vy == nil and vz == nil and ux == nil and uy == nil and uz == nil\n"
    "    and g == nil and h == nil and tx == nil and ty == nil and tz == nil,\n"
    "    t.__id, vx, vy, vz, ux, uy, uz, g, h, tx, ty, tz\n"
    "end\n";
// Ten transform fields, the "body fields clear" flag and `__id` make 12, and the eleven body
// fields bring it to 23. fetch_transform counts its stack offsets from this layout.
constexpr int kReaderResults = 12 + std::size(kBodyFields);
// The ten transform fields only, for the read after a hook.
constexpr const char* kTransformReaderSource =
    "return function(t)\n"
    "  return t.x, t.y, t.z, t.scale_x, t.scale_y, t.scale_z, t.scale, t.yaw, t.pitch, t.roll\n"
    "end\n";

// Sorts one Lua value into a slot of `raw`. A numeric string such as "5" becomes `text` with value
// 5: apply_transform accepts it as a number, while write_changed_fields still replaces it with a
// real one. For `other`, the Lua type is kept for the error message, and a boolean also keeps its
// value as 1 or 0 so that `grounded` can be compared later.
void classify(lua_State* L, int index, int k, RawTransform& raw) {
  const int type = lua_type(L, index);
  if (type == LUA_TNUMBER) {
    raw.kind[k] = RawTransform::number;
    raw.value[k] = lua_tonumber(L, index);
  } else if (type == LUA_TNIL) {
    raw.kind[k] = RawTransform::nil;
  } else if (type == LUA_TSTRING && lua_isnumber(L, index)) {
    raw.kind[k] = RawTransform::text;
    raw.value[k] = lua_tonumber(L, index);
  } else {
    raw.kind[k] = RawTransform::other;
    raw.type[k] = type;
    if (type == LUA_TBOOLEAN) raw.value[k] = lua_toboolean(L, index) ? 1.0 : 0.0;
  }
}

// g_keys must be an absolute stack index or an upvalue index. A relative one would point at
// another slot as soon as something is pushed.
void push_key(lua_State* L, int field) { lua_rawgeti(L, g_keys, field); }

// `t` has to be absolute, since the key and the value are pushed above the table before it is
// used. The raw set bypasses any `__newindex` on the node's metatable.
void raw_number(lua_State* L, int t, int field, double v) {
  push_key(L, field);
  lua_pushnumber(L, v);
  lua_rawset(L, t);
}

// The raw field when it holds a number (no conversion, no error).
std::optional<double> number_field(lua_State* L, int t, int field) {
  // A raw get, so a missing field stays missing and is not answered by the metatable. A numeric
  // string also gives no value here, unlike in apply_transform.
  push_key(L, field);
  lua_rawget(L, t);
  std::optional<double> v;
  if (lua_type(L, -1) == LUA_TNUMBER) v = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return v;
}

// NaN differs from everything, itself included, so a NaN field counts as changed at each
// comparison, while 0.0 and -0.0 count as equal.
bool differs(double a, double b) { return !(a == b); }
bool differs_f(float a, float b) { return !(a == b); }
// Decides whether a table write can be skipped, so it is stricter than `differs` about zero signs:
// -0.0 over 0.0 is written. A NaN with the same bits is left alone.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The body fields of the table at `t` (cleared without a body). With `seen`,
// a whole read of the table just before, a field that already holds the
// very value is left alone.
void write_body_fields(lua_State* L, int t, const BodyState* body, const RawTransform* seen = nullptr) {
  // After a transform-only read the body slots of `seen` hold nothing usable, so the function goes
  // on as if no read had been passed.
  if (seen && !seen->body_read) seen = nullptr;
  if (body) {
    // Follows kBodyFields entry by entry. The 0.0 stands in the `grounded` slot just to keep the
    // positions aligned; the loop writes that field as a boolean and does not use it.
    const double want[] = {body->velocity.x,        body->velocity.y,        body->velocity.z, body->up.x,
                           body->up.y,              body->up.z,              0.0,              body->height,
                           body->tick_position.x,   body->tick_position.y,   body->tick_position.z};
    static_assert(std::size(want) == std::size(kBodyFields));
    for (std::size_t i = 0; i < std::size(kBodyFields); ++i) {
      const int field = kBodyFields[i];
      const int k = field - kX;
      if (field == kGrounded) {
        if (seen && seen->kind[k] == RawTransform::other && seen->type[k] == LUA_TBOOLEAN &&
            (seen->value[k] != 0.0) == body->grounded)
          continue;
        push_key(L, kGrounded);
        lua_pushboolean(L, body->grounded);
        lua_rawset(L, t);
        continue;
      }
      if (seen && seen->kind[k] == RawTransform::number && same_bits(seen->value[k], want[i])) continue;
      raw_number(L, t, field, want[i]);
    }
    return;
  }
  // Without a body, fields left from an earlier sync are set to nil, so the script does not go on
  // reading the velocity or height of a body that is gone. Fields already nil are skipped.
  for (int field : kBodyFields) {
    bool set = false;
    if (seen) {
      set = seen->kind[field - kX] != RawTransform::nil;
    } else {
      push_key(L, field);
      lua_rawget(L, t);
      set = !lua_isnil(L, -1);
      lua_pop(L, 1);
    }
    if (!set) continue;
    push_key(L, field);
    lua_pushnil(L);
    lua_rawset(L, t);
  }
}

// Writes every field unconditionally, as suits a table that was just created. `scale` mirrors the
// x component: a scale of (2, 3, 4) gives scale = 2, scale_x = 2, scale_y = 3, scale_z = 4.
void write_fields(lua_State* L, int t, const Transform& tr, const Euler& e, const BodyState* body) {
  raw_number(L, t, kX, tr.position.x);
  raw_number(L, t, kY, tr.position.y);
  raw_number(L, t, kZ, tr.position.z);
  raw_number(L, t, kScaleX, tr.scale.x);
  raw_number(L, t, kScaleY, tr.scale.y);
  raw_number(L, t, kScaleZ, tr.scale.z);
  raw_number(L, t, kScale, tr.scale.x);
  raw_number(L, t, kYaw, e.yaw);
  raw_number(L, t, kPitch, e.pitch);
  raw_number(L, t, kRoll, e.roll);
  write_body_fields(L, t, body);
}

// The Euler angles of the transform's rotation: worked out again only when
// the rotation changed since the cache last asked.
Euler angles_of(NodeTableCache& c, const Quat& q) {
  // Compares the quaternion bit by bit. An unchanged rotation therefore yields exactly the angles
  // written last time, and write_changed_fields finds nothing to write for them.
  if (c.angles_of && std::memcmp(&*c.angles_of, &q, sizeof q) == 0)
    return Euler{c.angles[0], c.angles[1], c.angles[2]};
  const Euler e = to_euler(q);
  c.angles_of = q;
  c.angles[0] = e.yaw, c.angles[1] = e.pitch, c.angles[2] = e.roll;
  return e;
}

// Step 4 of a sync over a table whose transform fields were just read into
// `raw`: a field that already holds the very number is left alone.
void write_changed_fields(lua_State* L, int t, const RawTransform& raw, const Transform& tr, const Euler& e,
                          const BodyState* body) {
  // Listed in the order of the fields from kX to kRoll, so entry k belongs to key kX + k. Entry 6
  // is the uniform `scale`, which repeats scale.x.
  const double want[10] = {tr.position.x, tr.position.y, tr.position.z, tr.scale.x, tr.scale.y,
                           tr.scale.z,    tr.scale.x,    e.yaw,         e.pitch,    e.roll};
  for (int k = 0; k < 10; ++k) {
    if (raw.kind[k] == RawTransform::number && same_bits(raw.value[k], want[k])) continue;
    raw_number(L, t, kX + k, want[k]);
  }
  // With no body and a read that found all eleven body fields nil there is nothing to clear. The C
  // API path of fetch_transform reports the flag as false, so there each field is looked at.
  if (body || !raw.body_fields_clear) write_body_fields(L, t, body, &raw);
}

// The cache of what write_fields just wrote: the table holds exactly these
// numbers, so there is no need to read them back.
void cache_written(NodeTableCache& c, const Transform& tr, const Euler& e, const BodyState* body) {
  // These numbers are the base against which the next sync detects script edits. Table and cache
  // get the same float widened to double, so a scale of 0.1f compares equal next time although it
  // is not exactly 0.1.
  c.x = tr.position.x;
  c.y = tr.position.y;
  c.z = tr.position.z;
  c.scale_x = tr.scale.x;
  c.scale_y = tr.scale.y;
  c.scale_z = tr.scale.z;
  c.scale = tr.scale.x;
  c.yaw = e.yaw;
  c.pitch = e.pitch;
  c.roll = e.roll;
  // An empty optional makes the next sync skip the matching check for script edits. The up vector
  // and `grounded` are not remembered, so a script's edits to them are simply overwritten by the
  // next sync that has a body.
  if (body) {
    c.tick = body->tick_position;
    c.velocity = body->velocity;
    c.height = body->height;
  } else {
    c.tick.reset();
    c.velocity.reset();
    c.height.reset();
  }
}

// Bundles the arguments because lua_cpcall hands over a single pointer. The members point into the
// frame of sync_node_table, which outlives the call.
struct SyncArgs {
  ScriptHost* host;
  std::uint32_t entity;
  Transform* transform;
  BodyState* body;
  std::optional<NodeTableCache>* cache;
};

// Runs inside lua_cpcall, so a Lua error raised anywhere in the sync, an allocation failure
// included, ends up in sync_node_table as a status code.
int sync_thunk(lua_State* L) {
  auto* a = static_cast<SyncArgs*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  push_node_keys(L);
  std::optional<std::string> error = sync_node_table_raw(L, *a->host, a->entity, *a->transform, a->body, *a->cache);
  if (error) {
    lua_pushlstring(L, error->data(), error->size());
    return lua_error(L);
  }
  // lua_cpcall discards whatever its function returns, so the finished table travels through the
  // registry, where sync_node_table picks it up.
  lua_setfield(L, LUA_REGISTRYINDEX, "vexmora_sync_result");
  lua_pop(L, 1);
  return 0;
}

}  // namespace

// Inverse of from_euler, in radians. For yaw * pitch * roll the third matrix column is (sin yaw
// cos pitch, -sin pitch, cos yaw cos pitch), which gives the first two angles. Pitch comes back
// within a quarter turn of zero: a script's pitch of 2.0 with no yaw or roll is read back as about
// 1.14, with yaw and roll each half a turn.
Euler to_euler(const Quat& q) {
  const glm::mat3 m = glm::mat3_cast(q);  // m[column][row]
  Euler e;
  // Rounding can push the matrix element slightly past 1, and asin would then return NaN.
  e.pitch = std::asin(std::clamp(-m[2][1], -1.0f, 1.0f));
  e.yaw = std::atan2(m[2][0], m[2][2]);
  e.roll = std::atan2(m[0][1], m[1][1]);
  return e;
}

// The product applies roll about z first, then pitch about x, then yaw about y. to_euler depends
// on exactly this order.
Quat from_euler(float yaw, float pitch, float roll) {
  return glm::angleAxis(yaw, glm::vec3(0, 1, 0)) * glm::angleAxis(pitch, glm::vec3(1, 0, 0)) *
         glm::angleAxis(roll, glm::vec3(0, 0, 1));
}

// Looks at the ten transform fields alone. A numeric string counts as a failure here, which sends
// cache_after_read to its slower path.
bool RawTransform::all_numbers() const {
  for (int k = 0; k < 10; ++k)
    if (kind[k] != number) return false;
  return true;
}

// Fills `raw` in one of two ways: field by field through the C API when no reader is set, or with
// one call of the Luau reader. Both leave the stack as they found it. A transform-only read marks
// the body slots as unread through body_read.
void fetch_transform(lua_State* L, int t, RawTransform& raw, bool transform_only) {
  // Turns a relative index into an absolute one before anything is pushed: with three values on
  // the stack, -1 becomes 3. Pseudo-indices such as upvalues are left as they are.
  if (t < 0 && t > LUA_REGISTRYINDEX) t = lua_gettop(L) + t + 1;
  const int reader = transform_only ? g_transform_reader : g_reader;
  if (reader == 0) {
    const int fields = transform_only ? 10 : RawTransform::kFields;
    for (int k = 0; k < fields; ++k) {
      push_key(L, kX + k);
      lua_rawget(L, t);
      classify(L, -1, k, raw);
      lua_pop(L, 1);
    }
    // This path does not work out whether the body fields are empty, so it reports false and makes
    // later writers check for themselves.
    raw.body_fields_clear = false;
    raw.body_read = !transform_only;
    push_key(L, kId);
    lua_rawget(L, t);
    raw.id_is_number = lua_type(L, -1) == LUA_TNUMBER;
    raw.id = raw.id_is_number ? lua_tonumber(L, -1) : 0;
    lua_pop(L, 1);
    return;
  }
  // The reader uses ordinary `t.x` access, which would consult `__index` for a missing field. The
  // metatable waits on the stack beneath the results until it can be put back.
  const bool has_metatable = lua_getmetatable(L, t) != 0;
  if (has_metatable) {
    lua_pushnil(L);
    lua_setmetatable(L, t);
  }
  const int results = transform_only ? 10 : kReaderResults;
  lua_pushvalue(L, reader);
  lua_pushvalue(L, t);
  if (lua_pcall(L, 1, results, 0) != 0) {
    // The budget's interrupt: the table gets its metatable back first.
    if (has_metatable) {
      lua_pushvalue(L, -2);
      lua_setmetatable(L, t);
    }
    lua_error(L);
  }
  // The results are the topmost values, so with 23 of them and a top of 30 the first is at index
  // 8.
  const int first = lua_gettop(L) - results + 1;
  for (int k = 0; k < 10; ++k) classify(L, first + k, k, raw);
  if (transform_only) {
    raw.body_fields_clear = false;
    raw.body_read = false;
    // The short reader does not return `__id`, so the result of this read cannot be used to tell
    // whose table it was.
    raw.id_is_number = false;
  } else {
    raw.body_fields_clear = lua_toboolean(L, first + 10) != 0;
    raw.id_is_number = lua_type(L, first + 11) == LUA_TNUMBER;
    raw.id = raw.id_is_number ? lua_tonumber(L, first + 11) : 0;
    raw.body_read = true;
    // Body slots start at 10 but their results start at offset 12, after the flag and `__id`: slot
    // 10 (vx) is at first + 12 and slot 20 (tickZ) at first + 22.
    for (int k = 10; k < RawTransform::kFields; ++k) {
      if (raw.body_fields_clear)
        raw.kind[k] = RawTransform::nil;
      else
        classify(L, first + 2 + k, k, raw);
    }
  }
  // Once the results are gone the saved metatable is on top again, which is where lua_setmetatable
  // takes it from.
  lua_pop(L, results);
  if (has_metatable) lua_setmetatable(L, t);
}

// The source is a chunk that returns the reader, so it is loaded and then run once. The reader
// function is left on the stack for the caller to keep and to announce through use_node_keys.
void push_field_reader(lua_State* L, bool transform_only) {
  const char* source = transform_only ? kTransformReaderSource : kReaderSource;
  if (luaL_loadbuffer(L, source, std::strlen(source), "=node fields") != 0) lua_error(L);
  lua_call(L, 0, 1);
}

// Carries script edits into `tr` by comparing the table with `base`, the values it held before.
// Position, scale and rotation are each replaced as a whole or left alone: if `tr` moved to x = 5
// while table and base both say 1, it stays at 5, but an edit to y alone takes x = 1 from the
// table too. On an error, groups handled earlier have already been applied.
std::optional<std::string> apply_transform(lua_State* L, const RawTransform& raw, const NodeTableCache& base,
                                           Transform& tr) {
  std::string error;
  // A field holding nil keeps `fallback`; one that does not read as a number
  // is the error.
  auto read = [&](int field, double fallback, double& out) {
    const int k = field - kX;
    switch (raw.kind[k]) {
      case RawTransform::nil: out = fallback; return true;
      case RawTransform::other:
        error = std::string("node.") + kFieldNames[field - 1] + " must be a number, got " +
                lua_typename(L, raw.type[k]);
        return false;
      default: out = raw.value[k]; return true;
    }
  };
  double x, y, z;
  if (!read(kX, base.x, x) || !read(kY, base.y, y) || !read(kZ, base.z, z)) return error;
  if (differs(x, base.x) || differs(y, base.y) || differs(z, base.z)) tr.position = DVec3(x, y, z);
  double s;
  // A changed uniform `scale` wins over the per-axis fields, which are then not even read. From a
  // base of 1, setting scale = 2 and scale_x = 3 gives (2, 2, 2).
  if (!read(kScale, base.scale, s)) return error;
  if (differs(s, base.scale)) {
    tr.scale = Vec3(static_cast<float>(s));
  } else {
    double sx, sy, sz;
    if (!read(kScaleX, base.scale_x, sx) || !read(kScaleY, base.scale_y, sy) || !read(kScaleZ, base.scale_z, sz))
      return error;
    if (differs(sx, base.scale_x) || differs(sy, base.scale_y) || differs(sz, base.scale_z))
      tr.scale = Vec3(static_cast<float>(sx), static_cast<float>(sy), static_cast<float>(sz));
  }
  double yaw, pitch, roll;
  if (!read(kYaw, base.yaw, yaw) || !read(kPitch, base.pitch, pitch) || !read(kRoll, base.roll, roll)) return error;
  // A rotation whose angles were not touched keeps its quaternion, and so avoids the rounding of a
  // trip through Euler angles and back.
  if (differs(yaw, base.yaw) || differs(pitch, base.pitch) || differs(roll, base.roll))
    tr.rotation = from_euler(static_cast<float>(yaw), static_cast<float>(pitch), static_cast<float>(roll));
  return std::nullopt;
}

std::optional<std::string> read_node_transform(lua_State* L, int t, const NodeTableCache& base, Transform& tr) {
  RawTransform raw;
  fetch_transform(L, t, raw);
  return apply_transform(L, raw, base, tr);
}

// The indices belong to the running C function's own stack or upvalues, so they have to be set
// again for each call frame that uses these helpers. A reader index of 0 selects the C API path.
void use_node_keys(int index, int reader, int transform_reader) {
  g_keys = index;
  g_reader = reader;
  g_transform_reader = transform_reader;
}

void push_node_key(lua_State* L, int key) { push_key(L, key); }

// Leaves the key table on top of the stack, building it the first time a Lua state asks and
// keeping it in the registry after that.
void push_key_table(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_node_keys");
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_createtable(L, kKeyCount, 0);
  for (int k = 0; k < kKeyCount; ++k) {
    lua_pushstring(L, kFieldNames[k]);
    lua_rawseti(L, -2, k + 1);
  }
  // lua_setfield pops the value it stores, so a copy is stored and the table itself stays on the
  // stack for the caller.
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, "vexmora_node_keys");
}

// The table has to stay in its slot for as long as the helpers are in use. Clearing both readers
// means a sync started from sync_thunk reads its table field by field.
void push_node_keys(lua_State* L) {
  push_key_table(L);
  g_keys = lua_gettop(L);
  g_reader = 0;
  g_transform_reader = 0;
}

// The body half of the cache, read from the table's own fields.
void read_body_cache(lua_State* L, int t, NodeTableCache& c) {
  // The three components count together: if one of them is not a number the whole vector is left
  // empty, and the next sync does not look for edits to it.
  auto tx = number_field(L, t, kTickX), ty = number_field(L, t, kTickY), tz = number_field(L, t, kTickZ);
  c.tick = tx && ty && tz ? std::optional<DVec3>(DVec3(*tx, *ty, *tz)) : std::nullopt;
  auto vx = number_field(L, t, kVx), vy = number_field(L, t, kVy), vz = number_field(L, t, kVz);
  c.velocity = vx && vy && vz ? std::optional<Vec3>(Vec3(*vx, *vy, *vz)) : std::nullopt;
  auto h = number_field(L, t, kHeight);
  c.height = h ? std::optional<float>(static_cast<float>(*h)) : std::nullopt;
}

// `read_body_cache` over a whole read of the table.
void body_cache_from(const RawTransform& raw, NodeTableCache& c) {
  // Must give the same answer as read_body_cache for the same table, since cache_after_read uses
  // either one, depending on whether the body fields were read.
  auto tx = raw.number_of(kTickX), ty = raw.number_of(kTickY), tz = raw.number_of(kTickZ);
  c.tick = tx && ty && tz ? std::optional<DVec3>(DVec3(*tx, *ty, *tz)) : std::nullopt;
  auto vx = raw.number_of(kVx), vy = raw.number_of(kVy), vz = raw.number_of(kVz);
  c.velocity = vx && vy && vz ? std::optional<Vec3>(Vec3(*vx, *vy, *vz)) : std::nullopt;
  auto h = raw.number_of(kHeight);
  c.height = h ? std::optional<float>(static_cast<float>(*h)) : std::nullopt;
}

// Renews the comparison base after a read, reusing `raw` where it can. If one of the ten fields
// was nil, text or another type, the table is read again, with `tr` supplying the values that are
// missing.
void cache_after_read(lua_State* L, int t, const RawTransform& raw, NodeTableCache& c, const Transform& tr,
                      bool body) {
  if (!raw.all_numbers()) {
    read_node_table_cache(L, t, c, tr);
    return;
  }
  // The ten transform fields were just read as numbers: only a body's own
  // fields still need reading.
  const double* v = raw.value;
  c.x = v[0], c.y = v[1], c.z = v[2];
  c.scale_x = v[3], c.scale_y = v[4], c.scale_z = v[5], c.scale = v[6];
  c.yaw = v[7], c.pitch = v[8], c.roll = v[9];
  if (body) {
    if (raw.body_read)
      body_cache_from(raw, c);
    else
      read_body_cache(L, t, c);
    return;
  }
  c.tick.reset();
  c.velocity.reset();
  c.height.reset();
}

// A field that does not hold a number is remembered with the transform's own value, so the base is
// complete whatever the script left in the table.
void read_node_table_cache(lua_State* L, int t, NodeTableCache& c, const Transform& tr) {
  const Euler e = to_euler(tr.rotation);
  c.x = number_field(L, t, kX).value_or(tr.position.x);
  c.y = number_field(L, t, kY).value_or(tr.position.y);
  c.z = number_field(L, t, kZ).value_or(tr.position.z);
  c.scale_x = number_field(L, t, kScaleX).value_or(tr.scale.x);
  c.scale_y = number_field(L, t, kScaleY).value_or(tr.scale.y);
  c.scale_z = number_field(L, t, kScaleZ).value_or(tr.scale.z);
  c.scale = number_field(L, t, kScale).value_or(tr.scale.x);
  c.yaw = number_field(L, t, kYaw).value_or(e.yaw);
  c.pitch = number_field(L, t, kPitch).value_or(e.pitch);
  c.roll = number_field(L, t, kRoll).value_or(e.roll);
  read_body_cache(L, t, c);
}

// Queues what a script changed on a body by comparing the fields with the `copy` and `body` passed
// in. A field without a number falls back to the very value it is compared with, so it counts as
// unchanged. One changed velocity component queues all three.
void read_back_body(ScriptHost& host, const RawTransform& raw, std::uint32_t entity, const Transform& copy,
                    const BodyState& body) {
  const float vx = static_cast<float>(raw.number_of(kVx).value_or(body.velocity.x));
  const float vy = static_cast<float>(raw.number_of(kVy).value_or(body.velocity.y));
  const float vz = static_cast<float>(raw.number_of(kVz).value_or(body.velocity.z));
  if (differs_f(vx, body.velocity.x) || differs_f(vy, body.velocity.y) || differs_f(vz, body.velocity.z))
    host.velocity_writes->borrow_mut()->insert_or_assign(entity, Vec3(vx, vy, vz));
  const float h = static_cast<float>(raw.number_of(kHeight).value_or(body.height));
  if (differs_f(h, body.height)) host.height_writes->borrow_mut()->insert_or_assign(entity, h);
  const double x = raw.number_of(kX).value_or(copy.position.x);
  const double y = raw.number_of(kY).value_or(copy.position.y);
  const double z = raw.number_of(kZ).value_or(copy.position.z);
  if (differs(x, copy.position.x) || differs(y, copy.position.y) || differs(z, copy.position.z))
    teleport_body(host, entity, DVec3(x, y, z));
  // Handled after x, y and z, and a later teleport replaces an earlier one for the same node, so
  // the tick position prevails when a script changed both.
  const double tx = raw.number_of(kTickX).value_or(body.tick_position.x);
  const double ty = raw.number_of(kTickY).value_or(body.tick_position.y);
  const double tz = raw.number_of(kTickZ).value_or(body.tick_position.z);
  if (differs(tx, body.tick_position.x) || differs(ty, body.tick_position.y) || differs(tz, body.tick_position.z))
    teleport_body(host, entity, DVec3(tx, ty, tz));
}

// Script edits are taken from the table before the current values are written over them; the
// reverse order would lose them. On success the table is left on top of the stack, and on error
// nothing is left there. The key table must have been set up beforehand.
std::optional<std::string> sync_node_table_raw(lua_State* L, ScriptHost& host, std::uint32_t entity,
                                               Transform& transform, BodyState* body,
                                               std::optional<NodeTableCache>& cache) {
  // 1. The kept table, while its `__id` still names the node. Its fields
  // are read here once, for step 3 as well.
  RawTransform raw;
  if (cache) {
    vx_luau::push_ref(L, cache->ref);
    bool ours = false;
    if (lua_istable(L, -1)) {
      fetch_transform(L, -1, raw);
      // The id is checked because the script can write any field, `__id` included. A table that no
      // longer names this node is released and replaced, and a script that still holds the old one
      // is no longer synced through it.
      ours = raw.id_is_number && raw.id == static_cast<lua_Number>(entity);
    }
    if (!ours) {
      lua_pop(L, 1);
      vx_luau::unref(L, cache->ref);
      cache.reset();
    }
  }
  // 2. A new table, written and remembered.
  if (!cache) {
    // Size hints: ten transform fields plus `__id` make 11, and the eleven body fields bring it to
    // 22.
    lua_createtable(L, 0, body ? 22 : 11);
    const int t = lua_gettop(L);
    push_key(L, kId);
    lua_pushnumber(L, static_cast<lua_Number>(entity));
    lua_rawset(L, t);
    lua_getfield(L, LUA_REGISTRYINDEX, kNodeMetatable);
    if (lua_istable(L, -1)) {
      lua_setmetatable(L, t);
    } else {
      lua_pop(L, 1);
    }
    NodeTableCache fresh;
    const Euler e = angles_of(fresh, transform.rotation);
    write_fields(L, t, transform, e, body);
    cache_written(fresh, transform, e, body);
    fresh.table = lua_topointer(L, t);
    // The reference is taken on a copy, so the table remains on the stack as the result. No edits
    // are looked for on this path, as no script has seen the table yet.
    lua_pushvalue(L, t);
    fresh.ref = vx_luau::ref(L);
    cache = fresh;
    return std::nullopt;
  }
  // 3. What the script wrote since the last sync.
  const int t = lua_gettop(L);
  NodeTableCache& c = *cache;
  const DVec3 before = transform.position;
  if (auto error = apply_transform(L, raw, c, transform)) {
    lua_pop(L, 1);
    return error;
  }
  const bool moved = transform.position != before;
  // The body fields as step 1 read them (nothing has touched the table since).
  auto field = [&](int k) { return raw.body_read ? raw.number_of(k) : number_field(L, t, k); };
  if (c.velocity) {
    auto vx = field(kVx), vy = field(kVy), vz = field(kVz);
    if (vx && vy && vz) {
      // Narrowed to float before comparing, because the cached velocity is float. Compared as a
      // double, a script's 0.1 would differ from the 0.1f it had been stored as.
      const Vec3 v(static_cast<float>(*vx), static_cast<float>(*vy), static_cast<float>(*vz));
      if (differs_f(v.x, c.velocity->x) || differs_f(v.y, c.velocity->y) || differs_f(v.z, c.velocity->z)) {
        host.velocity_writes->borrow_mut()->insert_or_assign(entity, v);
        // Step 4 writes the body's values into the table, so without this the script's new
        // velocity would be replaced by the old one there.
        if (body) body->velocity = v;
      }
    }
  }
  if (c.height) {
    if (auto h = field(kHeight); h && differs_f(static_cast<float>(*h), *c.height))
      host.height_writes->borrow_mut()->insert_or_assign(entity, static_cast<float>(*h));
  }
  std::optional<DVec3> tick;
  if (c.tick) {
    auto tx = field(kTickX), ty = field(kTickY), tz = field(kTickZ);
    if (tx && ty && tz && (differs(*tx, c.tick->x) || differs(*ty, c.tick->y) || differs(*tz, c.tick->z)))
      tick = DVec3(*tx, *ty, *tz);
  }
  // Edited tick fields win over an edited position. If a script moves x from 0 to 5 and leaves
  // tickX at 0, the body is teleported to 5 and tick_position follows, so step 4 writes 5 to tickX
  // as well.
  if (tick || (body && moved)) {
    const DVec3 target = tick ? *tick : transform.position;
    teleport_body(host, entity, target);
    if (body) body->tick_position = target;
  }
  // 4.-5. The current values, remembered as written.
  const Euler e = angles_of(c, transform.rotation);
  // `raw` still describes the table, since nothing has written to it after step 1, so it can tell
  // which fields already hold the right number.
  write_changed_fields(L, t, raw, transform, e, body);
  cache_written(c, transform, e, body);
  return std::nullopt;
}

// The entry point for callers outside a protected call: it turns Lua errors into a failed Status.
// On success the node table is on top of the stack; on failure the stack is as it was before.
vexmora_core::Status sync_node_table(ScriptHost& host, std::uint32_t entity, Transform& transform, BodyState* body,
                                     std::optional<NodeTableCache>& cache) {
  lua_State* L = host.state();
  SyncArgs args{&host, entity, &transform, body, &cache};
  if (lua_cpcall(L, sync_thunk, &args) != 0) {
    // The error value need not be a string, and lua_tostring then returns null. The text is copied
    // before the pop, which may leave it open to collection.
    std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "not enough memory";
    lua_pop(L, 1);
    return vexmora_core::fail(std::move(msg));
  }
  lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_sync_result");
  // Clears the registry slot so that it does not keep the table alive after the call.
  lua_pushnil(L);
  lua_setfield(L, LUA_REGISTRYINDEX, "vexmora_sync_result");
  return {};
}

// Queues the move and also updates the body's entry, so later reads of that entry see the new
// position at once. A second teleport of the same node replaces the first. It borrows body_table
// mutably, and apply_world_positions calls it after its own borrow of that table has ended.
void teleport_body(ScriptHost& host, std::uint32_t entity, const DVec3& position) {
  host.teleports->borrow_mut()->insert_or_assign(entity, position);
  auto bodies = host.body_table->borrow_mut();
  if (auto it = bodies->find(entity); it != bodies->end()) it->second.tick_position = position;
}

// ---- parameters ----

std::optional<RefMarker> parse_ref_marker(std::string_view text) {
  constexpr std::string_view kNode = "__vexmora_noderef";
  constexpr std::string_view kScript = "__vexmora_scriptref:";
  constexpr std::string_view kComponent = "__vexmora_compref:";
  // The node marker has to match in full, while the other two are prefixes with the target behind
  // the colon: "__vexmora_scriptref:door" gives kind script and target "door".
  if (text == kNode) return RefMarker{RefMarker::Kind::node, {}};
  if (text.starts_with(kScript)) return RefMarker{RefMarker::Kind::script, std::string(text.substr(kScript.size()))};
  if (text.starts_with(kComponent))
    return RefMarker{RefMarker::Kind::component, std::string(text.substr(kComponent.size()))};
  return std::nullopt;
}

bool is_ref_marker_value(lua_State* L, int index) {
  // The type is tested first because lua_tolstring converts a number in its stack slot. In
  // build_params a default of 5 would then be copied as the string "5".
  if (lua_type(L, index) != LUA_TSTRING) return false;
  std::size_t n = 0;
  const char* s = lua_tolstring(L, index, &n);
  return parse_ref_marker(std::string_view(s, n)).has_value();
}

// Builds the table in layers, and a later layer overwrites an earlier one of the same name: script
// defaults, then numbers, then strings, then references. It is a fresh table, left on top of the
// stack, but a table used as a default value is shared with `defaults` and not copied.
void build_params(lua_State* L, int env, std::span<const std::pair<std::string, float>> params,
                  std::span<const ResolvedRef> refs, std::span<const std::pair<std::string, std::string>> strs) {
  if (env < 0 && env > LUA_REGISTRYINDEX) env = lua_gettop(L) + env + 1;
  lua_newtable(L);
  const int out = lua_gettop(L);
  lua_getfield(L, env, "defaults");
  const int defaults = lua_gettop(L);
  const bool have_defaults = lua_istable(L, defaults);
  if (have_defaults) {
    lua_pushnil(L);
    while (lua_next(L, defaults) != 0) {
      // A marker describes a reference and is not a value for the script, so the name stays unset
      // unless one of the layers below fills it.
      if (is_ref_marker_value(L, -1)) {
        lua_pop(L, 1);
        continue;
      }
      // Turns key, value into key, key, value. The raw set consumes the upper two, and the
      // remaining key is what lua_next needs to continue.
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      lua_rawset(L, out);
    }
  }
  for (const auto& [name, value] : params) {
    lua_pushlstring(L, name.data(), name.size());
    bool boolean = false;
    // Scene numbers arrive as floats, so the type of the default decides how one is delivered:
    // with a boolean default, 1 and 0.25 both become true and 0 becomes false.
    if (have_defaults) {
      lua_pushlstring(L, name.data(), name.size());
      lua_rawget(L, defaults);
      boolean = lua_isboolean(L, -1);
      lua_pop(L, 1);
    }
    if (boolean) {
      lua_pushboolean(L, value != 0.0f);  // NaN is not 0: true
    } else {
      lua_pushnumber(L, static_cast<lua_Number>(value));
    }
    lua_rawset(L, out);
  }
  for (const auto& [name, text] : strs) {
    lua_pushlstring(L, name.data(), name.size());
    lua_pushlstring(L, text.data(), text.size());
    lua_rawset(L, out);
  }
  for (const auto& r : refs) {
    lua_pushlstring(L, r.name.data(), r.name.size());
    bool pushed = false;
    if (r.kind == ResolvedRef::Kind::node) {
      pushed = static_cast<bool>(make_node_handle(L, r.entity));
    } else if (r.kind == ResolvedRef::Kind::script) {
      pushed = static_cast<bool>(make_script_handle(L, r.entity, r.target));
    } else if (r.kind == ResolvedRef::Kind::component) {
      pushed = static_cast<bool>(component_proxy(L, r.entity, r.target));
    }
    // A reference that could not be made is stored as nil, which also removes whatever an earlier
    // layer had put under that name.
    if (!pushed) lua_pushnil(L);
    lua_rawset(L, out);
  }
  lua_settop(L, out);
}

// ---- first-turn checks ----

void warn_shadowed_handle_fields(ScriptHost& host, std::string_view kind, int env) {
  lua_State* L = host.state();
  if (env < 0 && env > LUA_REGISTRYINDEX) env = lua_gettop(L) + env + 1;
  struct Row {
    const char* name;
    const char* description;
  };
  static constexpr Row kRows[] = {{"node", "the handle's own node"},
                                  {"kind", "which script this is (the file name)"},
                                  {"valid", "whether the script is still loaded"}};
  for (const Row& row : kRows) {
    if (std::string_view(row.name) == "node") continue;
    lua_getfield(L, env, row.name);
    const bool set = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!set) continue;
    // The set is keyed by script and field, so many instances of one script produce a single
    // warning for each name.
    if (!host.warned_exports.emplace(std::string(kind), row.name).second) continue;
    const std::string k(kind), n(row.name);
    std::string text = k + ".lua exports `" + n + "`, which a findScript handle answers itself (" +
                       row.description + ") \u2014 so `" + k + "` can use it and no other script can: a cross-script `h." +
                       n + "` reads the handle's value, not yours. Rename the export (`" + n +
                       "Of`, `label`, \u2026). Note `name` is NOT reserved: a script's own `name` wins, and `kind` "
                       "still reports which script a handle is.";
    push_host_message(*host.console, 1, std::move(text));
    // The location is filled in on the console's last message, so this has to follow the push
    // directly.
    host.console->borrow_mut()->back().location = SourceLocation{k, 0};
  }
}

void warn_stale_params(ScriptHost& host, std::uint32_t entity, std::string_view kind,
                       std::span<const std::pair<std::string, float>> params,
                       std::span<const std::pair<std::string, std::string>> strs, int env) {
  if (params.empty() && strs.empty()) return;
  lua_State* L = host.state();
  if (env < 0 && env > LUA_REGISTRYINDEX) env = lua_gettop(L) + env + 1;
  lua_getfield(L, env, "defaults");
  const int defaults = lua_gettop(L);
  // Without a `defaults` table every name the scene sets counts as undeclared.
  const bool have = lua_istable(L, defaults);
  std::vector<std::string> stale;
  stale.reserve(4);
  auto check = [&](const std::string& name) {
    bool declared = false;
    if (have) {
      lua_pushlstring(L, name.data(), name.size());
      lua_gettable(L, defaults);
      // Nil is the one value that means undeclared. A default of false still declares its name,
      // and so does a reference marker.
      declared = !lua_isnil(L, -1);
      lua_pop(L, 1);
    }
    // The name is recorded only when it is undeclared, and added to the list only the first time,
    // so a later instance of the same script reports just names not yet mentioned.
    if (!declared && host.warned_params.emplace(std::string(kind), name).second) stale.push_back(name);
  };
  for (const auto& p : params) check(p.first);
  for (const auto& s : strs) check(s.first);
  // Restores the stack to its height before `defaults` was pushed, ahead of the early return.
  lua_settop(L, defaults - 1);
  if (stale.empty()) return;

  std::string label;
  {
    auto snap = host.snapshot->borrow();
    auto it = snap->names.find(entity);
    // A node without a name, or with an empty one, is shown by its id, as in "node 12".
    label = it != snap->names.end() && !it->second.empty() ? it->second : "node " + std::to_string(entity);
  }
  std::string scene = *host.scene_name->borrow();
  const std::string k(kind);
  std::string place = scene.empty() ? label + " \u00b7 " + k : scene + " \u00b7 " + label + " \u00b7 " + k;
  std::string names;
  // All stale names go into one message, separated by commas, and `one` picks the singular or
  // plural verbs to match.
  for (std::size_t i = 0; i < stale.size(); ++i) names += (i ? ", " : "") + stale[i];
  const bool one = stale.size() == 1;
  std::string text = place + ": the scene sets " + names + ", which the script no longer declares \u2014 " +
                     (one ? "is" : "are") + " stored and never read. Delete the param, or add it to `defaults` if it " +
                     (one ? "does" : "do") + " belong.";
  push_host_message(*host.console, 1, std::move(text));
  host.console->borrow_mut()->back().location = SourceLocation{k, 0};
}

}  // namespace vexmora_script
