/*
 * Implements the `audio` table, the methods of sound, track and source handles, and `node:sound`.
 * Handles are small Lua tables holding an id or a name; calling a method on one queues an
 * AudioRequest, and no sound is started here. The shell takes the queue with take_audio_requests
 * and hands back playing state with set_audio_status, which the status readers look up by id.
 * Queue, status and the sound counter live in one shared cell, reachable from the function records
 * and from the Lua registry. Until the shell has sent a status for a new sound, the readers answer
 * with a default one.
 */
#include "vexmora_script/audio_api.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "node/node_api.hpp"
#include "runtime/function_record.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/options.hpp"
#include "vexmora_script/preload_api.hpp"

namespace vexmora_script {

namespace {

using AKind = AudioRequest::Kind;
using vexmora_audio::source::EndBehavior;
using vexmora_audio::source::Falloff;
using vexmora_audio::source::PlayParams;
using vexmora_audio::source::SpatialMode;

// The cells live in the state's registry, beside the closures that share
// them, so the shell reaches them through the host's state.
constexpr const char* kAudioCellsKey = "vx.audio_cells";
// Registry keys of the metatables that give the three handle kinds their methods. They also appear
// as owner names in audio_names.
constexpr const char* kSoundMt = "vexmora_sound_mt";
constexpr const char* kTrackMt = "vexmora_audio_track_mt";
constexpr const char* kSourceMt = "vexmora_sound_src_mt";

using Cells = std::shared_ptr<Cell<AudioCells>>;

// Holds a shared pointer inside a userdata, so the registry entry is one more owner of the cell.
struct CellsBox {
  Cells cells;
};

// Gives an empty pointer when the API was never installed in this state: the field is then nil and
// lua_touserdata answers null. Callers must test for that.
Cells audio_cells_of(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kAudioCellsKey);
  Cells out;
  if (auto* box = static_cast<CellsBox*>(lua_touserdata(L, -1))) out = box->cells;
  lua_pop(L, 1);
  return out;
}

// Must run during installation, since take_audio_requests and set_audio_status find the cell only
// through this entry.
void store_cells(lua_State* L, const Cells& cells) {
  runtime::push_record(L, CellsBox{cells});
  lua_setfield(L, LUA_REGISTRYINDEX, kAudioCellsKey);
}

// Passes the length along, so text with zero bytes survives. The unreachable mark is needed
// because lua_error is declared to return a value although control does not come back.
[[noreturn]] void audio_raise(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_error(L);
  __builtin_unreachable();
}

// The data behind each installed function. `op` and `param` pick the variant, so one C function
// can serve several script names, as sound_op does for stop, pause and resume.
struct AudioRecord {
  Cells cells;
  int op = 0;
  std::string param;
};

// The borrow lasts for this one statement. Callers read their Lua arguments first, so a conversion
// error is raised before the cell is borrowed.
void audio_queue(const AudioRecord& rec, AudioRequest request) {
  rec.cells->borrow_mut()->requests.push_back(std::move(request));
}

// The id a handle holds in `field`; the binding's conversion error else.
std::uint32_t audio_handle_field(lua_State* L, const char* field, const char* method) {
  if (!lua_istable(L, 1)) argument_error(L, 1, method, "table");
  lua_getfield(L, 1, field);
  // lua_isnumber also accepts a string that reads as a number, so a field of "5" passes as 5.
  if (!lua_isnumber(L, -1))
    audio_raise(L, "error converting Lua " + std::string(type_word(L, -1)) + " to a number (" + field + ")");
  const double v = lua_tonumber(L, -1);
  lua_pop(L, 1);
  // Out-of-range values and NaN become 0 instead of an error, and a fraction is cut: 3.7 gives 3,
  // -1 gives 0. The test precedes the cast because casting an unrepresentable double is undefined.
  return v >= 0.0 && v <= 4294967295.0 ? static_cast<std::uint32_t>(v) : 0;
}

std::uint32_t sound_id(lua_State* L) { return audio_handle_field(L, "__sound", "sound"); }

// --- option words --------------------------------------------------------

std::string word_error(std::string_view call, std::string_view key, std::string_view word, std::string_view takes) {
  // The escaped bytes are the UTF-8 form of a dash, written out so the text does not depend on the
  // source encoding.
  return std::string(call) + ": `" + std::string(key) + " = \"" + std::string(word) +
         "\"` is not a name I know \xE2\x80\x94 it takes " + std::string(takes);
}

// The string at field `key` of the table at `t`, when it holds one.
std::optional<std::string> audio_string_field(lua_State* L, int t, const char* key) {
  lua_getfield(L, t, key);
  std::optional<std::string> out;
  // Tests the exact type, so a number is not taken as text and the caller treats it like an absent
  // field.
  if (lua_type(L, -1) == LUA_TSTRING) {
    std::size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    out.emplace(s, n);
  }
  lua_pop(L, 1);
  return out;
}

// Leaves `out` alone unless the field is a real number, so the defaults in PlayParams survive
// absent fields and numeric strings alike.
void audio_number_field(lua_State* L, int t, const char* key, float& out) {
  lua_getfield(L, t, key);
  if (lua_type(L, -1) == LUA_TNUMBER) out = static_cast<float>(lua_tonumber(L, -1));
  lua_pop(L, 1);
}

// Passed to check_option_keys before any option is read. A new option has to be added here as well
// as in read_play_options.
constexpr std::array<std::string_view, 12> kPlayKeys = {"volume", "pitch",  "pan",         "minDistance",
                                                       "maxDistance", "mode", "falloff", "track",
                                                       "endBehavior", "loop", "sends",   "lowpass"};

// Reads the options table at `t` onto `params`; the error text else.
std::optional<std::string> read_play_options(lua_State* L, int t, PlayParams& params) {
  constexpr std::string_view call = "audio.play";
  if (auto refused = check_option_keys(L, t, call, kPlayKeys)) return refused;
  audio_number_field(L, t, "volume", params.volume);
  audio_number_field(L, t, "pitch", params.pitch);
  audio_number_field(L, t, "pan", params.pan);
  audio_number_field(L, t, "minDistance", params.min_distance);
  audio_number_field(L, t, "maxDistance", params.max_distance);
  if (auto word = audio_string_field(L, t, "mode")) {
    auto mode = parse_spatial_mode_option(call, *word);
    if (!mode) return mode.error().message;
    params.mode = *mode;
  }
  if (auto word = audio_string_field(L, t, "falloff")) {
    auto falloff = parse_falloff_option(call, *word);
    if (!falloff) return falloff.error().message;
    params.falloff = *falloff;
  }
  if (auto track = audio_string_field(L, t, "track")) params.track = std::move(*track);
  if (auto word = audio_string_field(L, t, "endBehavior")) {
    const auto end = vexmora_audio::source::parse_end_action(*word);
    if (!end) return word_error(call, "endBehavior", *word, "stop, destroy, loop");
    params.end = *end;
  }
  lua_getfield(L, t, "loop");
  // Read after `endBehavior` so that `loop = true` wins: `{endBehavior = "stop", loop = true}`
  // loops. With `loop = false` the earlier choice stays.
  if (lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1)) params.end = EndBehavior::Loop;
  lua_pop(L, 1);
  lua_getfield(L, t, "sends");
  if (!lua_isnil(L, -1)) {
    auto sends = parse_audio_sends(L, -1, call);
    if (!sends) {
      // The table is still on the stack when parsing fails, so it is popped here as well as on the
      // normal path.
      lua_pop(L, 1);
      return sends.error().message;
    }
    for (const auto& [track, level] : *sends) params.set_send(track, level);
  }
  lua_pop(L, 1);
  audio_number_field(L, t, "lowpass", params.lowpass);
  // Negative values are raised to 0; there is no upper limit here.
  if (params.lowpass < 0.0f) params.lowpass = 0.0f;
  return std::nullopt;
}

// --- audio table ---------------------------------------------------------

void push_audio_handle(lua_State* L, const char* field, std::uint32_t id, const char* metatable) {
  // Builds a table with one field and attaches the shared metatable. The handle has only the id,
  // so copies of it in a script all act on the same sound or node.
  lua_createtable(L, 0, 1);
  lua_pushnumber(L, static_cast<double>(id));
  lua_setfield(L, -2, field);
  lua_getfield(L, LUA_REGISTRYINDEX, metatable);
  lua_setmetatable(L, -2);
}

// A table whose raw `__id` reads as an unsigned 32-bit whole number.
std::optional<std::uint32_t> node_handle_id(lua_State* L, int index) {
  if (!lua_istable(L, index)) return std::nullopt;
  // A raw read, so a table whose metatable answers `__id` is not mistaken for a node.
  lua_pushliteral(L, "__id");
  lua_rawget(L, index);
  std::optional<std::uint32_t> out;
  if (lua_type(L, -1) == LUA_TNUMBER) {
    const double v = lua_tonumber(L, -1);
    if (v >= 0.0 && v <= 4294967295.0 && std::floor(v) == v) out = static_cast<std::uint32_t>(v);
  }
  lua_pop(L, 1);
  return out;
}

// Accepts (clip, x, y, z, options), (clip, node, options), (clip, options) and (clip, nil, …,
// options). The type of the second argument picks the form. The returned handle is usable at once,
// because its id is assigned here and not by the audio side.
int audio_play(lua_State* L) {
  auto& rec = runtime::record_of<AudioRecord>(L);
  const char* clip = luaL_checkstring(L, 1);
  AudioRequest request;
  request.kind = AKind::Play;
  request.text = clip;
  int options = 0;
  if (lua_type(L, 2) == LUA_TNUMBER) {
    request.placement.kind = SoundPlacement::Kind::Point;
    request.placement.x = lua_tonumber(L, 2);
    // A coordinate that is not a number counts as 0, so `audio.play(c, 5)` plays at (5, 0, 0).
    request.placement.y = lua_type(L, 3) == LUA_TNUMBER ? lua_tonumber(L, 3) : 0.0;
    request.placement.z = lua_type(L, 4) == LUA_TNUMBER ? lua_tonumber(L, 4) : 0.0;
    if (lua_istable(L, 5)) options = 5;
  } else if (lua_istable(L, 2)) {
    // Both a node and an options table are Lua tables; a valid `__id` decides. Without one the
    // table is read as options, where an unknown key is refused.
    if (auto node = node_handle_id(L, 2)) {
      request.placement.kind = SoundPlacement::Kind::Follow;
      request.placement.node = *node;
      if (lua_istable(L, 3)) options = 3;
    } else {
      options = 2;
    }
  } else if (lua_isnil(L, 2)) {
    // No place given, as `audio.play(clip, nil, nil, nil, {loop = true})`:
    // the options table is the one after the empty places.
    for (int at = 3; at <= 5 && options == 0; ++at)
      if (lua_istable(L, at)) options = at;
  }
  // Options are read before an id is taken, so a refused call neither uses up an id nor queues
  // anything.
  if (options != 0)
    if (auto error = read_play_options(L, options, request.params)) audio_raise(L, *error);
  std::uint32_t id = 0;
  {
    auto cells = rec.cells->borrow_mut();
    // Counter and queue change under one borrow. Incrementing first means that the handle's id and
    // the request's id are the same new number.
    id = ++cells->last_sound;
    request.id = id;
    // Records the script node at work when the call is made; by the time the request is handled,
    // another one may be running.
    if (cells->acting) request.owner = cells->acting();
    cells->requests.push_back(std::move(request));
  }
  push_audio_handle(L, "__sound", id, kSoundMt);
  return 1;
}

int audio_stop_all(lua_State* L) {
  audio_queue(runtime::record_of<AudioRecord>(L), AudioRequest{.kind = AKind::StopAll});
  return 0;
}

// Makes a handle from a name without checking that such a track exists. It queues nothing and so
// needs no record.
int audio_track(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  lua_createtable(L, 0, 1);
  lua_pushstring(L, name);
  lua_setfield(L, -2, "__track");
  lua_getfield(L, LUA_REGISTRYINDEX, kTrackMt);
  lua_setmetatable(L, -2);
  return 1;
}

// --- sound methods -------------------------------------------------------

int sound_op(lua_State* L) {
  // With `op` 0 the request is a stop; 1 and 2 both send SetPaused, where the flag is true only
  // for 1, so 2 resumes.
  auto& rec = runtime::record_of<AudioRecord>(L);
  const std::uint32_t id = sound_id(L);
  AudioRequest r{.kind = rec.op == 0 ? AKind::Stop : AKind::SetPaused, .id = id};
  r.flag = rec.op == 1;
  audio_queue(rec, std::move(r));
  return 0;
}

// One body for setVolume, setPitch, setPan and setLowpass: the record's `param` names the value to
// set and is sent as the request text. The number is passed on without a range check.
int sound_param(lua_State* L) {
  auto& rec = runtime::record_of<AudioRecord>(L);
  const std::uint32_t id = sound_id(L);
  const double v = luaL_checknumber(L, 2);
  audio_queue(rec, AudioRequest{.kind = AKind::SetParam, .id = id, .text = rec.param, .value = v});
  return 0;
}

int sound_set_send(lua_State* L) {
  auto& rec = runtime::record_of<AudioRecord>(L);
  const std::uint32_t id = sound_id(L);
  const char* track = luaL_checkstring(L, 2);
  const double level = luaL_checknumber(L, 3);
  AudioRequest r{.kind = AKind::SetSend, .id = id, .text = track};
  // Limits the level to 0 through 4, so 5 is sent as 4 and -1 as 0.
  r.level = static_cast<float>(std::clamp(level, 0.0, 4.0));
  // std::clamp hands NaN back unchanged, because its comparisons are false, so that case is set to
  // 0 separately.
  if (std::isnan(level)) r.level = 0.0f;
  audio_queue(rec, std::move(r));
  return 0;
}

int sound_set_track(lua_State* L) {
  auto& rec = runtime::record_of<AudioRecord>(L);
  const std::uint32_t id = sound_id(L);
  audio_queue(rec, AudioRequest{.kind = AKind::SetTrack, .id = id, .text = luaL_checkstring(L, 2)});
  return 0;
}

int sound_set_position(lua_State* L) {
  auto& rec = runtime::record_of<AudioRecord>(L);
  const std::uint32_t id = sound_id(L);
  AudioRequest r{.kind = AKind::SetPosition, .id = id};
  // All three coordinates are required here, unlike in audio_play, and a missing one raises. The
  // final 0 fills the node field, which a point placement does not use.
  r.placement = {SoundPlacement::Kind::Point, luaL_checknumber(L, 2), luaL_checknumber(L, 3), luaL_checknumber(L, 4),
                 0};
  audio_queue(rec, std::move(r));
  return 0;
}

int sound_seek(lua_State* L) {
  auto& rec = runtime::record_of<AudioRecord>(L);
  const std::uint32_t id = sound_id(L);
  audio_queue(rec, AudioRequest{.kind = AKind::Seek, .id = id, .value = luaL_checknumber(L, 2)});
  return 0;
}

// The reader `op` (0 playing, 1 position, 2 loading) of a sound (`param`
// empty) or a source.
int status_read(lua_State* L) {
  auto& rec = runtime::record_of<AudioRecord>(L);
  // A source is told from a sound by a non-empty `param` in the record, which selects both the
  // handle field and the status map.
  const bool source = !rec.param.empty();
  const std::uint32_t id = source ? audio_handle_field(L, "__node", "source") : sound_id(L);
  SoundStatus s;
  {
    auto cells = rec.cells->borrow();
    const auto& map = source ? cells->status.sources : cells->status.sounds;
    // An id without an entry keeps the default SoundStatus, so a finished or not yet reported
    // sound is no error.
    if (auto it = map.find(id); it != map.end()) s = it->second;
  }
  if (rec.op == 1) lua_pushnumber(L, s.position);
  else lua_pushboolean(L, rec.op == 0 ? s.playing : s.loading);
  return 1;
}

// --- track methods -------------------------------------------------------

std::string track_name(lua_State* L, const char* method) {
  if (!lua_istable(L, 1)) argument_error(L, 1, method, "table");
  lua_getfield(L, 1, "__track");
  // A missing or non-string name becomes an empty one, and the request is still queued with it.
  std::string out = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
  lua_pop(L, 1);
  return out;
}

// Serves setVolume for `op` 0 and setPan for anything else; the value goes out as given.
int track_number(lua_State* L) {
  auto& rec = runtime::record_of<AudioRecord>(L);
  std::string name = track_name(L, "track");
  const double v = luaL_checknumber(L, 2);
  audio_queue(rec, AudioRequest{.kind = rec.op == 0 ? AKind::TrackVolume : AKind::TrackPan, .text = std::move(name), .value = v});
  return 0;
}

int track_flag(lua_State* L) {
  auto& rec = runtime::record_of<AudioRecord>(L);
  std::string name = track_name(L, "track");
  AudioRequest r{.kind = rec.op == 0 ? AKind::TrackMuted : AKind::TrackSoloed, .text = std::move(name)};
  // Lua truth again: calling setMuted without an argument unmutes, and 0 counts as true.
  r.flag = lua_toboolean(L, 2) != 0;
  audio_queue(rec, std::move(r));
  return 0;
}

// --- source methods ------------------------------------------------------

std::uint32_t source_node(lua_State* L) { return audio_handle_field(L, "__node", "source"); }

int source_op(lua_State* L) {
  auto& rec = runtime::record_of<AudioRecord>(L);
  const std::uint32_t node = source_node(L);
  // Indexed by the record's `op`, so this order must match the numbers given to play, stop, pause
  // and resume at installation. The last two share a kind and differ by the flag, set for pause
  // only.
  static constexpr AKind kinds[] = {AKind::SourcePlay, AKind::SourceStop, AKind::SourcePause, AKind::SourcePause};
  AudioRequest r{.kind = kinds[rec.op], .id = node};
  r.flag = rec.op == 2;
  audio_queue(rec, std::move(r));
  return 0;
}

int source_set_clip(lua_State* L) {
  auto& rec = runtime::record_of<AudioRecord>(L);
  const std::uint32_t node = source_node(L);
  audio_queue(rec, AudioRequest{.kind = AKind::SourceSetClip, .id = node, .text = luaL_checkstring(L, 2)});
  return 0;
}

int source_seek(lua_State* L) {
  auto& rec = runtime::record_of<AudioRecord>(L);
  const std::uint32_t node = source_node(L);
  audio_queue(rec, AudioRequest{.kind = AKind::SourceSeek, .id = node, .value = luaL_checknumber(L, 2)});
  return 0;
}

// Turns a node handle into a source handle. Only the id is kept and nothing is checked about the
// node having a sound source.
int node_sound(lua_State* L) {
  const std::uint32_t id = node::handle_id(L, 1, "sound");
  push_audio_handle(L, "__node", id, kSourceMt);
  return 1;
}

// Expects the table being filled on top of the stack and leaves it there. The record keeps its own
// shared pointer to the cell.
void set_audio_fn(lua_State* L, const Cells& cells, const char* name, lua_CFunction fn, int op = 0, std::string param = {}) {
  runtime::push_script_function(L, AudioRecord{cells, op, std::move(param)}, fn);
  lua_setfield(L, -2, name);
}

// Registers a metatable whose `__index` is the table on top (popped).
void register_audio_mt(lua_State* L, const char* key) {
  // The new table is slid under the methods, so the stack goes from [methods] to [metatable,
  // methods]. The first setfield takes the methods as `__index`, the second stores the metatable,
  // and nothing is left over.
  lua_createtable(L, 0, 1);
  lua_insert(L, -2);
  lua_setfield(L, -2, "__index");
  lua_setfield(L, LUA_REGISTRYINDEX, key);
}

// The names this group reports as installed. The list is written by hand, so a method added in
// install_audio_api must be added here too.
std::vector<InstalledName> audio_names() {
  std::vector<InstalledName> names;
  auto methods = [&](const char* owner, std::initializer_list<const char*> list) {
    for (const char* m : list) names.push_back({std::string(owner) + ":" + m, "method"});
    names.push_back({owner, "metatable"});
  };
  methods(kSoundMt, {"stop", "pause", "resume", "setVolume", "setPitch", "setPan", "setLowpass", "setSend", "setTrack",
                     "setPosition", "seek", "isPlaying", "position", "isLoading"});
  methods(kTrackMt, {"setVolume", "setPan", "setMuted", "setSoloed"});
  names.push_back({"audio.play", "function"});
  names.push_back({"audio.stopAll", "function"});
  names.push_back({"audio.track", "function"});
  names.push_back({"audio", "table"});
  methods(kSourceMt, {"play", "stop", "pause", "resume", "setClip", "seek", "isPlaying", "position", "isLoading"});
  return names;
}

}  // namespace

// Turns the parser's empty answer into an error text that quotes the word and lists the accepted
// ones; the list is fixed text and must follow the parser.
vexmora_core::Result<SpatialMode> parse_spatial_mode_option(std::string_view call, std::string_view word) {
  if (auto mode = vexmora_audio::source::parse_audio_mode(word)) return *mode;
  return vexmora_core::fail(word_error(call, "mode", word, "spatial, 3d, distance, flat, 2d"));
}

vexmora_core::Result<Falloff> parse_falloff_option(std::string_view call, std::string_view word) {
  if (auto falloff = vexmora_audio::source::parse_falloff(word)) return *falloff;
  return vexmora_core::fail(word_error(call, "falloff", word, "inverse, linear, exponential, exp"));
}

vexmora_core::Result<std::vector<std::pair<std::string, float>>> parse_audio_sends(lua_State* L, int index,
                                                                                  std::string_view call) {
  // Made absolute because the walk pushes keys and values: with five values on the stack, -1
  // becomes 5 and keeps pointing at the table.
  if (index < 0) index = lua_gettop(L) + index + 1;
  if (!lua_istable(L, index))
    return vexmora_core::fail(std::string(call) +
                              ": `sends` is a table of track = level, like { [\"Verb Large\"] = 0.4 }");
  std::vector<std::pair<std::string, float>> out;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    const int kt = lua_type(L, -2);
    const bool key_ok = kt == LUA_TSTRING || kt == LUA_TNUMBER;
    // Numeric strings pass as levels too, since lua_isnumber accepts them.
    const bool value_ok = lua_isnumber(L, -1) != 0;
    if (!key_ok || !value_ok) {
      // Removes key and value, leaving the stack as the caller had it.
      lua_pop(L, 2);
      return vexmora_core::fail(std::string(call) + ": `sends` maps a track name to a level from 0 to 1");
    }
    // A copy of the key, so converting a number key leaves the walk alone.
    lua_pushvalue(L, -2);
    std::size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    std::string track(s, n);
    lua_pop(L, 1);
    const double level = lua_tonumber(L, -1);
    out.emplace_back(std::move(track), static_cast<float>(std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 4.0)));
    // Drops the value but keeps the key, which lua_next needs to find the next entry.
    lua_pop(L, 1);
  }
  // Lua promises no order when walking a table, so sorting by name gives the same table the same
  // result each time.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

void install_audio_api(ScriptHost& host, const InstallOptions& options) {
  auto cells = make_cell<AudioCells>();
  // Captures the shared handles and not `host`, and looks the node up on each call, so the answer
  // follows whichever script is running then.
  cells->borrow_mut()->acting = [running = host.current_script, scheduler = host.scheduler] {
    return acting_node(*running, *scheduler);
  };
  InstallStep step;
  step.names = audio_names();
  step.run = [cells](lua_State* L) {
    store_cells(L, cells);
    lua_createtable(L, 0, 14);
    set_audio_fn(L, cells, "stop", sound_op, 0);
    set_audio_fn(L, cells, "pause", sound_op, 1);
    set_audio_fn(L, cells, "resume", sound_op, 2);
    for (const char* p : {"volume", "pitch", "pan", "lowpass"}) {
      // Builds the method name by raising the first letter, so "volume" becomes "setVolume". This
      // holds for names that start with a lower-case ASCII letter.
      std::string name = std::string("set") + static_cast<char>(p[0] - 'a' + 'A') + (p + 1);
      set_audio_fn(L, cells, name.c_str(), sound_param, 0, p);
    }
    set_audio_fn(L, cells, "setSend", sound_set_send);
    set_audio_fn(L, cells, "setTrack", sound_set_track);
    set_audio_fn(L, cells, "setPosition", sound_set_position);
    set_audio_fn(L, cells, "seek", sound_seek);
    set_audio_fn(L, cells, "isPlaying", status_read, 0);
    set_audio_fn(L, cells, "position", status_read, 1);
    set_audio_fn(L, cells, "isLoading", status_read, 2);
    register_audio_mt(L, kSoundMt);

    lua_createtable(L, 0, 4);
    set_audio_fn(L, cells, "setVolume", track_number, 0);
    set_audio_fn(L, cells, "setPan", track_number, 1);
    set_audio_fn(L, cells, "setMuted", track_flag, 0);
    set_audio_fn(L, cells, "setSoloed", track_flag, 1);
    register_audio_mt(L, kTrackMt);

    lua_createtable(L, 0, 4);
    set_audio_fn(L, cells, "play", audio_play);
    set_audio_fn(L, cells, "stopAll", audio_stop_all);
    // A plain C function, since audio_track reads no record.
    lua_pushcfunction(L, audio_track);
    lua_setfield(L, -2, "track");
    lua_setglobal(L, "audio");

    lua_createtable(L, 0, 9);
    set_audio_fn(L, cells, "play", source_op, 0);
    set_audio_fn(L, cells, "stop", source_op, 1);
    set_audio_fn(L, cells, "pause", source_op, 2);
    set_audio_fn(L, cells, "resume", source_op, 3);
    set_audio_fn(L, cells, "setClip", source_set_clip);
    set_audio_fn(L, cells, "seek", source_seek);
    // The text "source" only has to be non-empty: status_read takes it as the sign to use the
    // source map.
    set_audio_fn(L, cells, "isPlaying", status_read, 0, "source");
    set_audio_fn(L, cells, "position", status_read, 1, "source");
    set_audio_fn(L, cells, "isLoading", status_read, 2, "source");
    register_audio_mt(L, kSourceMt);
  };
  // `node:sound` only where the node method table came up.
  InstallStep node_step;
  node_step.names = {{"node:sound", "method"}};
  node_step.run = [](lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, node::kNodeMethods);
    // The check makes this step do nothing, without an error, when the method table is absent.
    if (lua_istable(L, -1)) {
      lua_pushcfunction(L, node_sound);
      lua_setfield(L, -2, "sound");
    }
    lua_pop(L, 1);
  };
  const InstallStep steps[] = {step, node_step};
  run_reported_group(host, options, "[lua] failed to install the audio API: ", steps);
  install_audio_preload(host, options);
}

// Moves the queue out and leaves an empty one, so each request is handed over once and in call
// order.
std::vector<AudioRequest> take_audio_requests(ScriptHost& host) {
  Cells cells = audio_cells_of(host.state());
  if (!cells) return {};
  return std::exchange(cells->borrow_mut()->requests, {});
}

// Replaces the previous status whole, so a sound missing from the new one reads as default again.
// Does nothing if the API is not installed.
void set_audio_status(ScriptHost& host, AudioStatus status) {
  if (Cells cells = audio_cells_of(host.state())) cells->borrow_mut()->status = std::move(status);
}

}  // namespace vexmora_script
