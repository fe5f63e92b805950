// The effect handle, the node shader controls and `spawnEffect`. Nothing
// here touches an effect or a shader: the calls queue what the host applies
// at its next particle step or write-back.
#include "vexmora_script/vfx_api.hpp"

#include <array>
#include <string>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "node/handle_args.hpp"
#include "node/node_api.hpp"
#include "runtime/function_record.hpp"
#include "system/system_text.hpp"
#include "vexmora_script/args.hpp"

namespace vexmora_script {

// A namespace of its own: the module is built in unity batches.
namespace vfx_handle {

// The registry key under which `set_vfx_methods` stores the metatable. `node_particles` names it
// when it pushes a handle, and `vfx_method_names` uses it as the prefix of the listed names, so
// all three must agree.
inline constexpr const char* kVfxMetatable = "vexmora_vfx_mt";

// Bound to a command method when it is installed. `kind` is what lets one C function,
// `vfx_command`, serve five script methods.
struct CommandRecord {
  Shared<std::vector<ParticleCommand>> commands;
  ParticleCommand::Kind kind;
};
struct ViewRecord {
  Shared<ParticleView> view;
};
struct ShaderRecord {
  VfxCells cells;
};
struct SpawnRecord {
  Shared<std::vector<EffectRequest>> requests;
};

using node::number_arg;
using node::text_arg;

// An optional number: nil or absent gives 0.
double lane_at(lua_State* L, int i, const char* function) { return lua_isnoneornil(L, i) ? 0.0 : number_arg(L, i, function); }

// Gives the script name of a kind. The same text is the field name in the method table, the listed
// name and the name passed along when arguments are read, so changing it here changes all of them
// together. There is no default case; the empty string after the switch is reached only by a value
// outside the five kinds.
const char* command_name(ParticleCommand::Kind kind) {
  switch (kind) {
    case ParticleCommand::Kind::Play: return "play";
    case ParticleCommand::Kind::Stop: return "stop";
    case ParticleCommand::Kind::Restart: return "restart";
    case ParticleCommand::Kind::SetIntensity: return "setIntensity";
    case ParticleCommand::Kind::SetBeamEnd: return "setBeamEnd";
  }
  return "";
}

// `play`, `stop`, `restart`, `setIntensity` and `setBeamEnd`.
int vfx_command(lua_State* L) {
  auto& rec = runtime::record_of<CommandRecord>(L);
  const char* name = command_name(rec.kind);
  const std::uint32_t id = node::handle_id(L, 1, name);
  ParticleCommand command;
  command.node = id;
  command.kind = rec.kind;
  // Only `setIntensity` and `setBeamEnd` read past the handle. The other kinds leave `intensity`
  // and `point` as `ParticleCommand` sets them, and ignore extra arguments.
  if (rec.kind == ParticleCommand::Kind::SetIntensity) command.intensity = static_cast<float>(number_arg(L, 2, name));
  if (rec.kind == ParticleCommand::Kind::SetBeamEnd)
    command.point = {number_arg(L, 2, name), number_arg(L, 3, name), number_arg(L, 4, name)};
  // The queue is borrowed only once the arguments have been read, so a call that raises on a bad
  // argument queues nothing and holds no borrow.
  rec.commands->borrow_mut()->push_back(command);
  return 0;
}

// Looks the handle's id up in the last view the host published through `set_particle_view`. Null
// means that the view has no entry for the id, which each query turns into its own default. A
// command queued in the meantime does not show here until the host publishes a new view.
const ParticleStatus* status_of(lua_State* L, const char* name) {
  auto& rec = runtime::record_of<ViewRecord>(L);
  const std::uint32_t id = node::handle_id(L, 1, name);
  auto view = rec.view->borrow();
  auto it = view->find(id);
  return it == view->end() ? nullptr : &it->second;
}

// A node that is not in the view counts as not playing.
int vfx_is_playing(lua_State* L) {
  const ParticleStatus* s = status_of(L, "isPlaying");
  lua_pushboolean(L, s != nullptr && s->playing);
  return 1;
}

// A node that is not in the view has 0 particles alive, so scripts can compare the result without
// a nil check.
int vfx_alive(lua_State* L) {
  const ParticleStatus* s = status_of(L, "alive");
  lua_pushnumber(L, s ? static_cast<lua_Number>(s->alive) : 0.0);
  return 1;
}

// Unlike the other two queries, this one answers nil for a node that is not in the view, which a
// script can tell from an empty asset name.
int vfx_asset(lua_State* L) {
  const ParticleStatus* s = status_of(L, "asset");
  if (s)
    lua_pushlstring(L, s->asset.data(), s->asset.size());
  else
    lua_pushnil(L);
  return 1;
}

// The effect methods in the order they are set: the commands, one body each
// bound to its kind, then the queries. The installer's list of names is made
// from these too, so the description cannot miss one.
using Kind = ParticleCommand::Kind;
// A kind added to the enum reaches scripts only when it is listed here and named in
// `command_name`.
constexpr Kind kCommandKinds[] = {Kind::Play, Kind::Stop, Kind::Restart, Kind::SetIntensity, Kind::SetBeamEnd};
constexpr std::pair<const char*, lua_CFunction> kQueries[] = {
    {"isPlaying", vfx_is_playing}, {"alive", vfx_alive}, {"asset", vfx_asset}};

// The effect handle carries the same id as the node it was asked from. Whether the node has an
// effect is not checked: commands on the handle are queued all the same and queries give their
// defaults.
int node_particles(lua_State* L) {
  const std::uint32_t id = node::handle_id(L, 1, "particles");
  node::push_id_handle(L, id, kVfxMetatable);
  return 1;
}

int node_set_shader_param(lua_State* L) {
  auto& rec = runtime::record_of<ShaderRecord>(L);
  const std::uint32_t id = node::handle_id(L, 1, "setShaderParam");
  ShaderParamRequest request;
  request.node = id;
  request.name = text_arg(L, 2, "setShaderParam");
  // The first lane is required and the other three fall back to 0, so `node:setShaderParam("glow",
  // 1, 0.5)` queues {1, 0.5, 0, 0}. A shorter call therefore zeroes the later lanes instead of
  // leaving them out.
  request.value = {static_cast<float>(number_arg(L, 3, "setShaderParam")),
                   static_cast<float>(lane_at(L, 4, "setShaderParam")),
                   static_cast<float>(lane_at(L, 5, "setShaderParam")),
                   static_cast<float>(lane_at(L, 6, "setShaderParam"))};
  rec.cells.shader_params->borrow_mut()->push_back(std::move(request));
  return 0;
}

int node_set_shader_texture(lua_State* L) {
  auto& rec = runtime::record_of<ShaderRecord>(L);
  const std::uint32_t id = node::handle_id(L, 1, "setShaderTexture");
  ShaderTextureRequest request;
  request.node = id;
  request.slot = text_arg(L, 2, "setShaderTexture");
  request.reference = text_arg(L, 3, "setShaderTexture");
  // Only the test trims: a slot made of nothing but spaces is refused, while " ramp " is queued
  // with its spaces.
  if (system_text::trim_unicode_space(request.slot).empty())
    system_text::raise(L,
                       "node:setShaderTexture(slot, ref) — slot is the name the shader declares, e.g. \"ramp\" for "
                       "`texture ramp`");
  rec.cells.shader_textures->borrow_mut()->push_back(std::move(request));
  return 0;
}

int node_set_screen_shader(lua_State* L) {
  auto& rec = runtime::record_of<ShaderRecord>(L);
  const std::uint32_t id = node::handle_id(L, 1, "setScreenShader");
  ScreenShaderRequest request;
  request.node = id;
  request.name = text_arg(L, 2, "setScreenShader");
  // Lua truthiness decides: a missing third argument, nil or false means off, and 0 means on.
  request.on = lua_toboolean(L, 3) != 0;
  rec.cells.screen_shaders->borrow_mut()->push_back(std::move(request));
  return 0;
}

// Takes a key, a required position and an optional velocity whose missing parts are 0. It returns
// nothing, so a script gets no handle to the effect it asked for.
int spawn_effect(lua_State* L) {
  auto& rec = runtime::record_of<SpawnRecord>(L);
  EffectRequest request;
  request.key = text_arg(L, 1, "spawnEffect");
  request.position = {number_arg(L, 2, "spawnEffect"), number_arg(L, 3, "spawnEffect"), number_arg(L, 4, "spawnEffect")};
  request.velocity = {lane_at(L, 5, "spawnEffect"), lane_at(L, 6, "spawnEffect"), lane_at(L, 7, "spawnEffect")};
  rec.requests->borrow_mut()->push_back(std::move(request));
  return 0;
}

}  // namespace vfx_handle

// The cells are filled by position, so this order must match the order of the fields in
// `VfxCells`.
VfxCells VfxCells::of(const ScriptHost& host) {
  return VfxCells{host.particle_commands, host.particle_view, host.shader_param_requests,
                  host.shader_texture_requests, host.screen_shader_requests};
}

// Walks the same two tables as `set_vfx_methods` and yields entries such as "vexmora_vfx_mt:play",
// five commands followed by three queries.
std::vector<InstalledName> vfx_method_names() {
  using namespace vfx_handle;
  std::vector<InstalledName> out;
  for (Kind kind : kCommandKinds) out.push_back({std::string(kVfxMetatable) + ":" + command_name(kind), "method"});
  for (const auto& [name, body] : kQueries) out.push_back({std::string(kVfxMetatable) + ":" + name, "method"});
  return out;
}

// Builds the effect metatable and adds the four effect and shader methods to the node method table
// at `node_methods`. The stack is left as high as it was found.
void set_vfx_methods(lua_State* L, int node_methods, const VfxCells& cells) {
  using namespace vfx_handle;
  // Resolved before anything is pushed, because an index counted from the top would point at
  // another value after the first push.
  node_methods = node::fixed_slot(L, node_methods);
  lua_createtable(L, 0, 8);
  const int methods = lua_gettop(L);
  for (Kind kind : kCommandKinds) {
    runtime::push_script_function(L, CommandRecord{cells.commands, kind}, vfx_command);
    lua_setfield(L, methods, command_name(kind));
  }
  for (const auto& [name, body] : kQueries) {
    runtime::push_script_function(L, ViewRecord{cells.view}, body);
    lua_setfield(L, methods, name);
  }
  // The methods sit in a table of their own, reached through `__index`. Setting the registry field
  // pops the metatable, and the last pop removes the method table.
  lua_createtable(L, 0, 1);
  lua_pushvalue(L, methods);
  lua_setfield(L, -2, "__index");
  lua_setfield(L, LUA_REGISTRYINDEX, kVfxMetatable);
  lua_pop(L, 1);

  lua_pushcfunction(L, node_particles);
  lua_setfield(L, node_methods, "particles");
  runtime::push_script_function(L, ShaderRecord{cells}, node_set_shader_param);
  lua_setfield(L, node_methods, "setShaderParam");
  runtime::push_script_function(L, ShaderRecord{cells}, node_set_shader_texture);
  lua_setfield(L, node_methods, "setShaderTexture");
  runtime::push_script_function(L, ShaderRecord{cells}, node_set_screen_shader);
  lua_setfield(L, node_methods, "setScreenShader");
}

InstallStep spawn_effect_step(const ScriptHost& host) {
  InstallStep step;
  step.names = {{"spawnEffect", "function"}};
  // The step holds the request queue itself rather than the host, so the function it installs
  // needs no `ScriptHost` when scripts call it.
  step.run = [requests = host.effect_requests](lua_State* L) {
    runtime::push_script_function(L, vfx_handle::SpawnRecord{requests}, vfx_handle::spawn_effect);
    lua_setglobal(L, "spawnEffect");
  };
  return step;
}

// Replaces the whole view, so a node missing from the new one goes back to the query defaults. The
// value is assigned inside the shared cell because the installed queries hold that cell; giving
// the host a new cell would leave them reading the old one.
void set_particle_view(ScriptHost& host, ParticleView view) { *host.particle_view->borrow_mut() = std::move(view); }

}  // namespace vexmora_script
