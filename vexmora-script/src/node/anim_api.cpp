// The animator handle: plain tables holding a node's id whose metatable
// routes every call to one table of animator methods. Commands only check
// their arguments and queue; queries answer from the animator table.
#include "vexmora_script/anim_api.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <glm/gtc/quaternion.hpp>

#include "bridge/node_table.hpp"
#include "node/handle_args.hpp"
#include "node/node_api.hpp"
#include "runtime/function_record.hpp"
#include "system/system_text.hpp"
#include "vexmora_core/geometry.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/math_api.hpp"
#include "vexmora_script/options.hpp"

namespace vexmora_script {

// The handle's helpers keep a namespace of their own: the module is built
// in unity batches, where file-local names of different files meet.
namespace anim_handle {

inline constexpr const char* kAnimMetatable = "vexmora_anim_mt";

using Queue = Shared<std::vector<AnimCommand>>;
using View = Shared<FrameAnimatorTable>;

struct QueueRecord {
  Queue queue;
  const char* method;
  bool additive = false;
};
struct ViewRecord {
  View view;
};
struct PoseRecord {
  Shared<PoseCache> poses;
  Shared<NodeSnapshot> snapshot;
  const char* method;
};

// ---- arguments ---------------------------------------------------------------

using node::number_arg;
using node::opt_number_arg;
using node::opt_text_arg;
using node::text_arg;

std::optional<float> opt_float(std::optional<double> d) {
  if (!d) return std::nullopt;
  return static_cast<float>(*d);
}

[[noreturn]] void raise(lua_State* L, const std::string& text) { system_text::raise(L, text); }

template <class T>
T checked(lua_State* L, vexmora_core::Result<T> r) {
  if (!r) raise(L, r.error().message);
  return std::move(*r);
}

// The handle's id, for the commands: their functions keep the interned
// "__id" key as upvalue 2, so a well-formed handle is read without interning
// the key again; anything else takes the common reader and its errors.
// With `keep`, the value read stays on the stack, saving a call for a caller
// whose arguments all lie below it and that reads none past them.
std::uint32_t queue_handle_id(lua_State* L, const QueueRecord& rec, bool keep = false) {
  if (lua_type(L, 1) == LUA_TTABLE) {
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_rawget(L, 1);
    int is_number = 0;
    const double d = lua_tonumberx(L, -1, &is_number);
    if (!keep) lua_pop(L, 1);
    if (is_number && d >= 0.0 && d <= 4294967295.0 && d == std::trunc(d)) return static_cast<std::uint32_t>(d);
  }
  return node::handle_id(L, 1, rec.method);
}

void push_anim_command(QueueRecord& rec, std::uint32_t id, AnimCommand::Kind kind) {
  rec.queue->borrow_mut()->push_back(AnimCommand{id, std::move(kind)});
}

// ---- commands ----------------------------------------------------------------

// `play` and `restart`: state, fade, layer.
int anim_play(lua_State* L) {
  auto& rec = runtime::record_of<QueueRecord>(L);
  const std::uint32_t id = queue_handle_id(L, rec);
  std::string state = text_arg(L, 2, rec.method);
  const std::optional<double> fade = opt_number_arg(L, 3, rec.method);
  std::optional<std::string> layer = opt_text_arg(L, 4, rec.method);
  push_anim_command(rec, id, AnimCommand::Play{std::move(state), std::move(layer), opt_float(fade), rec.additive});
  return 0;
}

int anim_crossfade(lua_State* L) {
  auto& rec = runtime::record_of<QueueRecord>(L);
  const std::uint32_t id = queue_handle_id(L, rec);
  std::string state = text_arg(L, 2, rec.method);
  const double seconds = number_arg(L, 3, rec.method);
  std::optional<std::string> layer = opt_text_arg(L, 4, rec.method);
  push_anim_command(rec, id, AnimCommand::Play{std::move(state), std::move(layer), static_cast<float>(seconds), false});
  return 0;
}

int anim_stop(lua_State* L) {
  auto& rec = runtime::record_of<QueueRecord>(L);
  const std::uint32_t id = queue_handle_id(L, rec);
  std::optional<std::string> layer = opt_text_arg(L, 2, rec.method);
  const std::optional<double> fade = opt_number_arg(L, 3, rec.method);
  push_anim_command(rec, id, AnimCommand::Stop{std::move(layer), opt_float(fade)});
  return 0;
}

int anim_set_speed(lua_State* L) {
  auto& rec = runtime::record_of<QueueRecord>(L);
  const std::uint32_t id = queue_handle_id(L, rec);
  const auto speed = static_cast<float>(number_arg(L, 2, rec.method));
  std::optional<std::string> layer = opt_text_arg(L, 3, rec.method);
  if (layer)
    push_anim_command(rec, id, AnimCommand::LayerSpeed{std::move(*layer), speed});
  else
    push_anim_command(rec, id, AnimCommand::AnimatorSpeed{speed});
  return 0;
}

int anim_set_enabled(lua_State* L) {
  auto& rec = runtime::record_of<QueueRecord>(L);
  const std::uint32_t id = queue_handle_id(L, rec);
  push_anim_command(rec, id, AnimCommand::Enabled{lua_toboolean(L, 2) != 0});
  return 0;
}

int anim_set_culling(lua_State* L) {
  auto& rec = runtime::record_of<QueueRecord>(L);
  const std::uint32_t id = queue_handle_id(L, rec);
  const std::string mode = text_arg(L, 2, rec.method);
  std::uint8_t value = 0;
  if (mode == "always")
    value = 0;
  else if (mode == "whenVisible")
    value = 1;
  else if (mode == "reduced")
    value = 2;
  else
    raise(L, "anim:setCulling: '" + mode + "' is not a culling mode — accepted: always, whenVisible, reduced");
  push_anim_command(rec, id, AnimCommand::Culling{value});
  return 0;
}

int anim_set_layer_weight(lua_State* L) {
  auto& rec = runtime::record_of<QueueRecord>(L);
  const std::uint32_t id = queue_handle_id(L, rec);
  std::string layer = text_arg(L, 2, rec.method);
  const auto weight = static_cast<float>(number_arg(L, 3, rec.method));
  push_anim_command(rec, id, AnimCommand::LayerWeight{std::move(layer), weight});
  return 0;
}

int anim_seek(lua_State* L) {
  auto& rec = runtime::record_of<QueueRecord>(L);
  const std::uint32_t id = queue_handle_id(L, rec);
  const auto time = static_cast<float>(number_arg(L, 2, rec.method));
  std::optional<std::string> layer = opt_text_arg(L, 3, rec.method);
  push_anim_command(rec, id, AnimCommand::Seek{std::move(layer), time});
  return 0;
}

// ---- bone writes ---------------------------------------------------------------

// Converts into a command's kind holding this bone turn: the variant it
// returns initialises the command's member itself, and the write is made
// from its fields, so the command is built in the queue with no move of the
// variant and no clearing of its storage first.
struct NewBoneTurn {
  const char* bone;
  std::size_t length;
  Euler turn;
  float weight;
  bool add;
  operator AnimCommand::Kind() const {
    return AnimCommand::Kind(std::in_place_type<BoneWrite>, std::in_place_type<BoneWriteSet>,
                             std::string(bone, length), std::nullopt, turn, weight, add);
  }
};

// `setBoneRot` and `addBoneRot`: bone, yaw, pitch, roll, weight. Scripts
// write many bones a frame, so the call only checks and queues: the angles
// go as they are (the animator pass makes the rotation) and the command is
// built in its place in the queue. Every argument is read before anything is
// queued, so a refused call queues nothing.
int anim_bone_rot(lua_State* L) {
  auto& rec = runtime::record_of<QueueRecord>(L);
  // The argument count answers for the usual call without a weight, and
  // with the angles all given the handle's id may stay above them.
  const int given = lua_gettop(L);
  const bool weighted = given >= 6 && !lua_isnil(L, 6);
  const std::uint32_t id = queue_handle_id(L, rec, given >= 5);
  // Only a string or a number (read as its text) gives one; it stays alive
  // on the stack for the call.
  std::size_t length = 0;
  const char* bone = lua_tolstring(L, 2, &length);
  if (!bone) argument_error(L, 2, rec.method, "string");
  const auto yaw = static_cast<float>(number_arg(L, 3, rec.method));
  const auto pitch = static_cast<float>(number_arg(L, 4, rec.method));
  const auto roll = static_cast<float>(number_arg(L, 5, rec.method));
  float weight = 1.0f;
  if (weighted) weight = checked(L, ik_weight_arg(number_arg(L, 6, rec.method), rec.method));
  rec.queue->borrow_mut()->emplace_back(id, NewBoneTurn{bone, length, Euler{yaw, pitch, roll}, weight, rec.additive});
  return 0;
}

// `setBonePos` and `addBonePos`: bone, position, weight.
int anim_bone_pos(lua_State* L) {
  auto& rec = runtime::record_of<QueueRecord>(L);
  const std::uint32_t id = queue_handle_id(L, rec);
  std::string bone = text_arg(L, 2, rec.method);
  const std::optional<vexmora_core::math::DVec3> position = vec3_from_lua(L, 3);
  const std::optional<double> weight = opt_number_arg(L, 4, rec.method);
  if (!position) raise(L, std::string("anim:") + rec.method + ": the position is a vec3");
  BoneWriteSet write;
  write.bone = std::move(bone);
  write.position = vexmora_core::math::Vec3(*position);
  write.weight = checked(L, ik_weight_arg(weight, rec.method));
  write.add = rec.additive;
  push_anim_command(rec, id, BoneWrite{std::move(write)});
  return 0;
}

// The options table at argument 4: nil or absent for none, else checked
// against `names`. Returns whether there is one.
bool options_arg(lua_State* L, const char* call, std::span<const std::string_view> names) {
  if (lua_isnoneornil(L, 4)) return false;
  if (!lua_istable(L, 4)) argument_error(L, 4, call + 5, "table");
  if (auto refused = check_option_keys(L, 4, call, names)) raise(L, *refused);
  return true;
}

std::optional<double> weight_option(lua_State* L, const char* method) {
  lua_getfield(L, 4, "weight");
  std::optional<double> weight;
  if (!lua_isnil(L, -1)) {
    if (!lua_isnumber(L, -1)) raise(L, std::string("anim:") + method + ": the weight is a number from 0 to 1");
    weight = lua_tonumber(L, -1);
  }
  lua_pop(L, 1);
  return weight;
}

std::optional<std::string> text_option(lua_State* L, const char* key, const char* method) {
  lua_getfield(L, 4, key);
  std::optional<std::string> out;
  if (!lua_isnil(L, -1)) {
    const int t = lua_type(L, -1);
    if (t != LUA_TSTRING && t != LUA_TNUMBER)
      raise(L, std::string("anim:") + method + ": `" + key + "` is a bone name");
    std::size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    out = std::string(s, n);
  }
  lua_pop(L, 1);
  return out;
}

int anim_reach(lua_State* L) {
  static constexpr std::string_view kNames[] = {"pole", "weight", "root", "mid"};
  auto& rec = runtime::record_of<QueueRecord>(L);
  const std::uint32_t id = queue_handle_id(L, rec);
  std::string bone = text_arg(L, 2, rec.method);
  const std::optional<vexmora_core::math::DVec3> target = vec3_from_lua(L, 3);
  if (!target) raise(L, "anim:reach: the target is a vec3 (world space)");
  BoneWriteReach reach;
  reach.end_bone = std::move(bone);
  reach.target = *target;
  std::optional<double> weight;
  if (options_arg(L, "anim:reach", kNames)) {
    lua_getfield(L, 4, "pole");
    if (!lua_isnil(L, -1)) {
      reach.pole = vec3_from_lua(L, -1);
      if (!reach.pole) raise(L, "anim:reach: `pole` is a vec3 (world space)");
    }
    lua_pop(L, 1);
    weight = weight_option(L, "reach");
    reach.root_bone = text_option(L, "root", "reach");
    reach.mid_bone = text_option(L, "mid", "reach");
  }
  reach.weight = checked(L, ik_weight_arg(weight, "reach"));
  push_anim_command(rec, id, BoneWrite{std::move(reach)});
  return 0;
}

int anim_look_at(lua_State* L) {
  static constexpr std::string_view kNames[] = {"weight", "limit", "axis"};
  auto& rec = runtime::record_of<QueueRecord>(L);
  const std::uint32_t id = queue_handle_id(L, rec);
  BoneWriteLookAt look;
  // A bare number is no bone name here (`{ 3 }` is, as the name "3"): a
  // number in place of the list is most likely a misplaced argument.
  const int t = lua_type(L, 2);
  if (t == LUA_TSTRING) {
    look.bones.push_back(text_arg(L, 2, rec.method));
  } else if (t == LUA_TTABLE) {
    const int n = static_cast<int>(lua_objlen(L, 2));
    for (int i = 1; i <= n; ++i) {
      lua_rawgeti(L, 2, i);
      const int et = lua_type(L, -1);
      // An element that is no name fails as its conversion to text does.
      if (et != LUA_TSTRING && et != LUA_TNUMBER)
        raise(L, "error converting Lua " + std::string(lua_typename(L, et)) + " to String");
      std::size_t len = 0;
      const char* s = lua_tolstring(L, -1, &len);
      look.bones.emplace_back(s, len);
      lua_pop(L, 1);
    }
    if (look.bones.empty()) raise(L, "anim:lookAt: name at least one bone");
  } else {
    raise(L, "anim:lookAt: the bones are a name or a list of names, root-most first");
  }
  const std::optional<vexmora_core::math::DVec3> target = vec3_from_lua(L, 3);
  if (!target) raise(L, "anim:lookAt: the target is a vec3 (world space)");
  look.target = *target;
  look.limit = 75.0f;
  std::optional<double> weight;
  if (options_arg(L, "anim:lookAt", kNames)) {
    weight = weight_option(L, "lookAt");
    lua_getfield(L, 4, "limit");
    if (!lua_isnil(L, -1)) {
      if (!lua_isnumber(L, -1)) raise(L, "anim:lookAt: `limit` is a number of degrees");
      const double limit = lua_tonumber(L, -1);
      // NaN counts as no turn at all rather than an unlimited one.
      look.limit = std::isnan(limit) ? 0.0f : static_cast<float>(std::clamp(limit, 0.0, 180.0));
    }
    lua_pop(L, 1);
    lua_getfield(L, 4, "axis");
    if (!lua_isnil(L, -1)) {
      const std::optional<vexmora_core::math::DVec3> axis = vec3_from_lua(L, -1);
      if (!axis) raise(L, "anim:lookAt: `axis` is a vec3");
      look.axis = vexmora_core::math::Vec3(*axis);
    }
    lua_pop(L, 1);
  }
  look.weight = checked(L, ik_weight_arg(weight, "lookAt"));
  push_anim_command(rec, id, BoneWrite{std::move(look)});
  return 0;
}

int anim_set_param(lua_State* L) {
  auto& rec = runtime::record_of<QueueRecord>(L);
  const std::uint32_t id = queue_handle_id(L, rec);
  std::string name = text_arg(L, 2, rec.method);
  // Parameters are single precision: a number beyond its range would be
  // stored as an infinity, so it counts as not finite.
  const double value = number_arg(L, 3, rec.method);
  if (!(std::abs(value) <= std::numeric_limits<float>::max()))
    raise(L, "anim:setParam: the value is a finite number");
  push_anim_command(rec, id, AnimCommand::Param{std::move(name), static_cast<float>(value)});
  return 0;
}

// ---- queries -------------------------------------------------------------------

const FrameAnimator* entry_of(const FrameAnimatorTable& view, std::uint32_t id) {
  auto it = view.find(id);
  return it == view.end() ? nullptr : &it->second;
}

// The layer `state`, `time` and `finished` report: the named one, else the
// last one playing something, else the first.
const LayerStatus* chosen_layer(const FrameAnimator& a, const std::optional<std::string>& layer, bool playing_only) {
  if (layer) {
    for (const LayerStatus& l : a.layers)
      if (l.layer == *layer) return &l;
    return nullptr;
  }
  for (auto it = a.layers.rbegin(); it != a.layers.rend(); ++it)
    if (it->state) return &*it;
  if (playing_only || a.layers.empty()) return nullptr;
  return &a.layers.front();
}

int anim_state(lua_State* L) {
  auto& rec = runtime::record_of<ViewRecord>(L);
  const std::uint32_t id = node::handle_id(L, 1, "state");
  const std::optional<std::string> layer = opt_text_arg(L, 2, "state");
  auto view = rec.view->borrow();
  const FrameAnimator* a = entry_of(*view, id);
  const LayerStatus* l = a ? chosen_layer(*a, layer, true) : nullptr;
  if (l && l->state)
    lua_pushlstring(L, l->state->data(), l->state->size());
  else
    lua_pushnil(L);
  return 1;
}

int anim_time(lua_State* L) {
  auto& rec = runtime::record_of<ViewRecord>(L);
  const std::uint32_t id = node::handle_id(L, 1, "time");
  const std::optional<std::string> layer = opt_text_arg(L, 2, "time");
  auto view = rec.view->borrow();
  const FrameAnimator* a = entry_of(*view, id);
  const LayerStatus* l = a ? chosen_layer(*a, layer, false) : nullptr;
  if (l)
    lua_pushnumber(L, l->time);
  else
    lua_pushnil(L);
  return 1;
}

int anim_finished(lua_State* L) {
  auto& rec = runtime::record_of<ViewRecord>(L);
  const std::uint32_t id = node::handle_id(L, 1, "finished");
  const std::optional<std::string> layer = opt_text_arg(L, 2, "finished");
  auto view = rec.view->borrow();
  const FrameAnimator* a = entry_of(*view, id);
  const LayerStatus* l = a ? chosen_layer(*a, layer, false) : nullptr;
  lua_pushboolean(L, l != nullptr && l->finished);
  return 1;
}

int anim_is_playing(lua_State* L) {
  auto& rec = runtime::record_of<ViewRecord>(L);
  const std::uint32_t id = node::handle_id(L, 1, "isPlaying");
  const std::optional<std::string> state = opt_text_arg(L, 2, "isPlaying");
  auto view = rec.view->borrow();
  bool playing = false;
  if (const FrameAnimator* a = entry_of(*view, id))
    for (const LayerStatus& l : a->layers)
      if (l.state && (!state || (*l.state == *state && !l.finished))) playing = true;
  lua_pushboolean(L, playing);
  return 1;
}

int anim_clips(lua_State* L) {
  auto& rec = runtime::record_of<ViewRecord>(L);
  const std::uint32_t id = node::handle_id(L, 1, "clips");
  auto view = rec.view->borrow();
  const FrameAnimator* a = entry_of(*view, id);
  const std::size_t n = a && a->events ? a->events->size() : 0;
  lua_createtable(L, static_cast<int>(n), 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = (*a->events)[i].state;
    lua_pushlstring(L, name.data(), name.size());
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

int anim_layers(lua_State* L) {
  auto& rec = runtime::record_of<ViewRecord>(L);
  const std::uint32_t id = node::handle_id(L, 1, "layers");
  auto view = rec.view->borrow();
  const FrameAnimator* a = entry_of(*view, id);
  const std::size_t n = a ? a->layers.size() : 0;
  lua_createtable(L, static_cast<int>(n), 0);
  for (std::size_t i = 0; i < n; ++i) {
    lua_pushlstring(L, a->layers[i].layer.data(), a->layers[i].layer.size());
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

const StateEvents* clip_named(const FrameAnimator* a, const std::string& name) {
  if (!a || !a->events) return nullptr;
  for (const StateEvents& clip : *a->events)
    if (clip.state == name) return &clip;
  return nullptr;
}

int anim_duration(lua_State* L) {
  auto& rec = runtime::record_of<ViewRecord>(L);
  const std::uint32_t id = node::handle_id(L, 1, "duration");
  const std::string clip = text_arg(L, 2, "duration");
  auto view = rec.view->borrow();
  if (const StateEvents* c = clip_named(entry_of(*view, id), clip))
    lua_pushnumber(L, c->duration);
  else
    lua_pushnil(L);
  return 1;
}

int anim_events(lua_State* L) {
  auto& rec = runtime::record_of<ViewRecord>(L);
  const std::uint32_t id = node::handle_id(L, 1, "events");
  const std::string clip = text_arg(L, 2, "events");
  auto view = rec.view->borrow();
  const StateEvents* c = clip_named(entry_of(*view, id), clip);
  if (!c) {
    lua_pushnil(L);
    return 1;
  }
  lua_createtable(L, static_cast<int>(c->events.size()), 0);
  for (std::size_t i = 0; i < c->events.size(); ++i) {
    lua_createtable(L, 0, 2);
    lua_pushnumber(L, c->events[i].first);
    lua_setfield(L, -2, "t");
    lua_pushlstring(L, c->events[i].second.data(), c->events[i].second.size());
    lua_setfield(L, -2, "func");
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

// ---- bone reads -----------------------------------------------------------------

// The bone's world transform for the read at argument 2 of `method`, or none
// while the node has no posed bone of that name's index; raises for a name
// the model lacks.
std::optional<vexmora_core::ecs::Transform> bone_at(lua_State* L, PoseRecord& rec, std::uint32_t id) {
  const std::string bone = text_arg(L, 2, rec.method);
  return checked(L, find_bone(*rec.poses->borrow(), *rec.snapshot->borrow(), id, bone, rec.method));
}

int node_bone_pos(lua_State* L) {
  auto& rec = runtime::record_of<PoseRecord>(L);
  const std::uint32_t id = node::handle_id(L, 1, rec.method);
  const auto t = bone_at(L, rec, id);
  if (t)
    make_vec3(L, t->position.x, t->position.y, t->position.z);
  else
    lua_pushnil(L);
  return 1;
}

int push_angles(lua_State* L, const vexmora_core::math::Quat& rotation) {
  const Euler e = to_euler(rotation);
  lua_pushnumber(L, e.yaw);
  lua_pushnumber(L, e.pitch);
  lua_pushnumber(L, e.roll);
  return 3;
}

int node_bone_rot(lua_State* L) {
  auto& rec = runtime::record_of<PoseRecord>(L);
  const std::uint32_t id = node::handle_id(L, 1, rec.method);
  const auto t = bone_at(L, rec, id);
  if (t) return push_angles(L, t->rotation);
  for (int i = 0; i < 3; ++i) lua_pushnil(L);
  return 3;
}

int anim_bone_world(lua_State* L) {
  auto& rec = runtime::record_of<PoseRecord>(L);
  const std::uint32_t id = node::handle_id(L, 1, rec.method);
  const auto t = bone_at(L, rec, id);
  if (!t) return 0;
  make_vec3(L, t->position.x, t->position.y, t->position.z);
  return 1 + push_angles(L, t->rotation);
}

int node_bones(lua_State* L) {
  auto& rec = runtime::record_of<PoseRecord>(L);
  const std::uint32_t id = node::handle_id(L, 1, rec.method);
  auto poses = rec.poses->borrow();
  auto it = poses->entries.find(id);
  if (it == poses->entries.end() || !it->second.names) {
    lua_pushnil(L);
    return 1;
  }
  const std::vector<std::string>& names = *it->second.names;
  lua_createtable(L, static_cast<int>(names.size()), 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    lua_pushlstring(L, names[i].data(), names[i].size());
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

// ---- the handle ----------------------------------------------------------------

// The methods table's own `__index`, reached when a handle reads a key the
// table lacks: a name differing from a method's only in letter case is
// refused with the right spelling; anything else reads nil.
int anim_index(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushvalue(L, 2);
  lua_rawget(L, lua_upvalueindex(2));
  if (!lua_isnil(L, -1)) return 1;
  lua_pop(L, 1);
  std::size_t n = 0;
  const char* key = lua_tolstring(L, 2, &n);
  const std::string folded = system_text::ascii_lower(std::string_view(key, n));
  lua_pushnil(L);
  while (lua_next(L, lua_upvalueindex(2)) != 0) {
    lua_pop(L, 1);
    if (lua_type(L, -1) != LUA_TSTRING) continue;
    std::size_t m = 0;
    const char* name = lua_tolstring(L, -1, &m);
    if (m == n && system_text::ascii_lower(std::string_view(name, m)) == folded) {
      const std::string text = "animator has no method '" + std::string(key, n) + "' — did you mean '" +
                               std::string(name, m) + "'? (animator methods are camelCase)";
      lua_pop(L, 1);
      raise(L, text);
    }
  }
  lua_pushnil(L);
  return 1;
}

struct IndexRecord {};

// `node:animator()`: a new handle for the node's id, whether or not the node
// exists or is animated.
int node_animator(lua_State* L) {
  const std::uint32_t id = node::handle_id(L, 1, "animator");
  node::push_id_handle(L, id, kAnimMetatable);
  return 1;
}

// How a method of the animator table is bound: a command holds the queue, a
// pose read the bone cache and the snapshot, a query the view, and an alias
// is the very function of the method it names (set before it).
enum class Binding { Command, Pose, Query, Alias };
struct MethodRow {
  const char* name;
  lua_CFunction body;
  Binding binding;
  bool flag = false;
  const char* alias_of = nullptr;
};

// The methods in the order they are set. The installer's list of names is
// made from this table too, so the description cannot miss one.
constexpr MethodRow kMethods[] = {
    {"play", anim_play, Binding::Command, false},
    {"restart", anim_play, Binding::Command, true},
    {"crossfade", anim_crossfade, Binding::Command},
    {"stop", anim_stop, Binding::Command},
    {"setSpeed", anim_set_speed, Binding::Command},
    {"setEnabled", anim_set_enabled, Binding::Command},
    {"setCulling", anim_set_culling, Binding::Command},
    {"setLayerWeight", anim_set_layer_weight, Binding::Command},
    {"seek", anim_seek, Binding::Command},
    {"setBoneRot", anim_bone_rot, Binding::Command, false},
    {"addBoneRot", anim_bone_rot, Binding::Command, true},
    {"setBonePos", anim_bone_pos, Binding::Command, false},
    {"addBonePos", anim_bone_pos, Binding::Command, true},
    {"reach", anim_reach, Binding::Command},
    {"lookAt", anim_look_at, Binding::Command},
    {"setParam", anim_set_param, Binding::Command},
    {"boneWorld", anim_bone_world, Binding::Pose},
    {"state", anim_state, Binding::Query},
    {"current", nullptr, Binding::Alias, false, "state"},
    {"time", anim_time, Binding::Query},
    {"finished", anim_finished, Binding::Query},
    {"isPlaying", anim_is_playing, Binding::Query},
    {"clips", anim_clips, Binding::Query},
    {"duration", anim_duration, Binding::Query},
    {"events", anim_events, Binding::Query},
    {"layers", anim_layers, Binding::Query},
};

}  // namespace anim_handle

std::vector<InstalledName> animator_method_names() {
  std::vector<InstalledName> out;
  for (const anim_handle::MethodRow& m : anim_handle::kMethods)
    out.push_back({std::string(anim_handle::kAnimMetatable) + ":" + m.name,
                   m.alias_of ? std::string("method alias of ") + m.alias_of : std::string("method")});
  return out;
}

vexmora_core::Result<std::optional<vexmora_core::ecs::Transform>> find_bone(const PoseCache& poses,
                                                                           const NodeSnapshot& snapshot,
                                                                           std::uint32_t node, std::string_view bone,
                                                                           std::string_view method) {
  using namespace anim_handle;
  auto it = poses.entries.find(node);
  if (it == poses.entries.end() || !it->second.names) return std::nullopt;
  const std::vector<std::string>& names = *it->second.names;
  const auto found = std::find(names.begin(), names.end(), bone);
  if (found == names.end()) {
    const std::vector<std::string_view> all(names.begin(), names.end());
    // The hint comes in its own brackets (" (did you mean …)"); it becomes the sentence's one bracketed aside.
    std::string hint = suggest_option_name(bone, all);
    if (hint.starts_with(" (") && hint.ends_with(")")) hint = hint.substr(2, hint.size() - 3);
    return vexmora_core::fail("node:" + std::string(method) + ": no bone " + system_text::quoted(bone) +
                              " on this model — node:bones() lists them (" + hint + ")");
  }
  const auto joint = static_cast<std::size_t>(found - names.begin());
  if (joint >= it->second.matrices.size()) return std::nullopt;
  const vexmora_core::ecs::Transform local =
      vexmora_core::geometry::transform_from_matrix(vexmora_core::math::DMat4(it->second.matrices[joint]));
  return vexmora_core::ecs::compose_transform(entity_world_transform(snapshot, node), local);
}

AnimCells AnimCells::of(const ScriptHost& host) {
  return AnimCells{host.anim_commands, host.animator_view, host.pose_cache, host.snapshot};
}

void set_animator_method(lua_State* L, int node_methods, const AnimCells& cells) {
  using namespace anim_handle;
  node_methods = node::fixed_slot(L, node_methods);
  lua_createtable(L, 0, 26);
  const int methods = lua_gettop(L);
  for (const MethodRow& m : kMethods) {
    switch (m.binding) {
      case Binding::Command:
        lua_pushliteral(L, "__id");
        runtime::push_script_function(L, QueueRecord{cells.commands, m.name, m.flag}, m.body, 1);
        break;
      case Binding::Pose:
        runtime::push_script_function(L, PoseRecord{cells.poses, cells.snapshot, m.name}, m.body);
        break;
      case Binding::Query:
        runtime::push_script_function(L, ViewRecord{cells.view}, m.body);
        break;
      case Binding::Alias:
        lua_getfield(L, methods, m.alias_of);
        break;
    }
    lua_setfield(L, methods, m.name);
  }

  // Handles find their methods in the table itself, without a call per
  // lookup; only a miss calls the spelling check.
  lua_createtable(L, 0, 1);
  lua_pushvalue(L, methods);
  runtime::push_script_function(L, IndexRecord{}, anim_index, 1);  // the methods table as upvalue 2
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, methods);
  lua_createtable(L, 0, 1);
  lua_pushvalue(L, methods);
  lua_setfield(L, -2, "__index");
  lua_setfield(L, LUA_REGISTRYINDEX, kAnimMetatable);
  lua_pop(L, 1);

  lua_pushcfunction(L, node_animator);
  lua_setfield(L, node_methods, "animator");
}

void set_bone_read_methods(lua_State* L, int node_methods, const AnimCells& cells) {
  using namespace anim_handle;
  node_methods = node::fixed_slot(L, node_methods);
  runtime::push_script_function(L, PoseRecord{cells.poses, cells.snapshot, "bonePos"}, node_bone_pos);
  lua_setfield(L, node_methods, "bonePos");
  runtime::push_script_function(L, PoseRecord{cells.poses, cells.snapshot, "boneRot"}, node_bone_rot);
  lua_setfield(L, node_methods, "boneRot");
  runtime::push_script_function(L, PoseRecord{cells.poses, cells.snapshot, "bones"}, node_bones);
  lua_setfield(L, node_methods, "bones");
}

void set_animator_view(ScriptHost& host, FrameAnimatorTable view) { *host.animator_view->borrow_mut() = std::move(view); }

std::vector<AnimCommand> take_anim_commands(ScriptHost& host) {
  // Moved out element by element: regrowing the queue would copy each
  // command (the math types' copy constructors keep their moves from being
  // noexcept), and a queue that keeps its room does not regrow.
  auto queue = host.anim_commands->borrow_mut();
  std::vector<AnimCommand> out(std::make_move_iterator(queue->begin()), std::make_move_iterator(queue->end()));
  queue->clear();
  return out;
}

}  // namespace vexmora_script
