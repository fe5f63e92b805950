/*
 * Builds the global `voice` table, through which scripts steer voice chat without touching audio
 * or network code directly. Functions that change something check their arguments and append a
 * command to the host's queue, while queries read the shared status. Each Lua function carries its
 * own VoiceRecord, whose selector lets one C function serve several names. `voice.source` hands
 * out a table whose methods carry a copy of that record with the peer filled in, so they queue
 * commands for that peer. Muting is the one action that also edits the status itself.
 */
#include "vexmora_script/voice_api.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/text.hpp>

#include "runtime/function_record.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/audio_api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/options.hpp"

namespace vexmora_script {

namespace {

// What a voice function needs at call time, stored with the function. The cells come from the
// host; only the selector and the peer tell one function's record from another's.
struct VoiceRecord {
  Shared<std::vector<VoiceCommand>> commands;
  Shared<VoiceStatus> status;
  Shared<bool> server;
  Shared<ConsoleQueue> console;
  // Picks the variant when several names share a function. In voice_switch 0 is transmit, 1
  // sidetone and anything else auto gain; in voice_peer_listed 0 is speaking and otherwise muted;
  // in voice_source_option it indexes kSourceOptionNames.
  int selector = 0;
  /// The peer a source's method addresses.
  std::uint64_t peer = 0;
};

// Valid only inside a function that was pushed together with a VoiceRecord, as install_voice_table
// and voice_source do.
VoiceRecord& voice_record(lua_State* L) { return runtime::record_of<VoiceRecord>(L); }

// The borrow lasts for this one statement, so no caller holds the queue while it goes on to run
// Lua code.
void voice_queue(lua_State* L, VoiceCommand command) {
  voice_record(L).commands->borrow_mut()->push_back(std::move(command));
}

// Raises the text as it stands; unlike luaL_error, lua_error adds no script position in front.
[[noreturn]] void voice_raise(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_error(L);
  __builtin_unreachable();
}

// A peer id at `index`: a whole number (or numeric text) from 0 to 2^64.
std::optional<std::uint64_t> voice_peer_at(lua_State* L, int index) {
  if (!lua_isnumber(L, index)) return std::nullopt;
  const double v = lua_tonumber(L, index);
  // Written as a negated comparison so that NaN is refused too. The upper bound is exclusive
  // because 2^64 itself does not fit the result, and the cast below would then be undefined. So 3
  // and "3" pass, while -1, 1.5 and infinity do not.
  if (!(v >= 0.0) || v != std::floor(v) || v >= 18446744073709551616.0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

// Relies on argument_error not returning, since the peer is dereferenced right after it.
std::uint64_t voice_peer_arg(lua_State* L, int arg, const char* fn) {
  auto peer = voice_peer_at(L, arg);
  if (!peer) argument_error(L, arg, fn, "integer");
  return *peer;
}

// Strict about the type: the text "0.5" counts as no number here, although voice_peer_at does read
// numeric text.
std::optional<float> voice_number_at(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TNUMBER) return std::nullopt;
  return static_cast<float>(lua_tonumber(L, index));
}

// The node handle's `__id` as an entity index, when it converts.
std::optional<std::uint32_t> voice_node_index(lua_State* L, int index) {
  // Not a raw read, so a handle may supply `__id` through its metatable.
  lua_getfield(L, index, "__id");
  std::optional<std::uint32_t> out;
  if (lua_isnumber(L, -1)) {
    const double v = lua_tonumber(L, -1);
    // The bounds are those of a 32-bit unsigned index, both ends included; NaN fails the first
    // test.
    if (v >= 0.0 && v <= 4294967295.0 && v == std::floor(v)) out = static_cast<std::uint32_t>(v);
  }
  lua_pop(L, 1);
  return out;
}

bool voice_listed(const std::vector<std::uint64_t>& list, std::uint64_t peer) {
  return std::find(list.begin(), list.end(), peer) != list.end();
}

// ---- the table ----

int voice_devices(lua_State* L) {
  // Copied so that the borrow is over before the Lua calls below, which can raise when memory runs
  // out.
  std::vector<std::string> names = voice_record(L).status->borrow()->devices;
  lua_createtable(L, static_cast<int>(names.size()), 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    lua_pushlstring(L, names[i].data(), names[i].size());
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

int voice_device(lua_State* L) {
  std::optional<std::string> name = voice_record(L).status->borrow()->device;
  if (name)
    lua_pushlstring(L, name->data(), name->size());
  else
    lua_pushnil(L);
  return 1;
}

// With nil or no argument the command is queued without a name; any other value must have a text
// form.
int voice_set_device(lua_State* L) {
  std::optional<std::string> name;
  if (!lua_isnoneornil(L, 1)) {
    name = text_form(L, 1);
    if (!name) argument_error(L, 1, "voice.setDevice", "string");
  }
  voice_queue(L, VoiceSetDevice{std::move(name)});
  return 0;
}

// setTransmit, sidetone and setAutoGain: the switch is the value's truth.
int voice_switch(lua_State* L) {
  // Lua truth applies, so `voice.setTransmit(0)` switches on, and only false, nil or a missing
  // argument switches off.
  const bool on = lua_toboolean(L, 1) != 0;
  switch (voice_record(L).selector) {
    case 0: voice_queue(L, VoiceSetTransmit{on}); break;
    case 1: voice_queue(L, VoiceSidetone{on}); break;
    default: voice_queue(L, VoiceSetAutoGain{on}); break;
  }
  return 0;
}

int voice_level(lua_State* L) {
  lua_pushnumber(L, voice_record(L).status->borrow()->level);
  return 1;
}

int voice_transmitting(lua_State* L) {
  lua_pushboolean(L, voice_record(L).status->borrow()->transmitting);
  return 1;
}

int voice_set_input_gain(lua_State* L) {
  if (!lua_isnumber(L, 1)) argument_error(L, 1, "voice.setInputGain", "number");
  const double db = lua_tonumber(L, 1);
  // Has to come before the clamp: NaN would pass through it unchanged and infinity would turn into
  // 40.
  if (!std::isfinite(db)) voice_raise(L, "voice.setInputGain: the gain is a number of dB");
  // Gains beyond the range are pulled in without an error, so 60 is queued as 40 and -100 as -40.
  voice_queue(L, VoiceSetInputGain{static_cast<float>(std::clamp(db, -40.0, 40.0))});
  return 0;
}

// speaking and muted: whether the peer is in that list of the status.
int voice_peer_listed(lua_State* L) {
  const int which = voice_record(L).selector;
  // The argument is checked before the status is borrowed, so a raised error leaves no borrow
  // open.
  const std::uint64_t peer = voice_peer_arg(L, 1, which == 0 ? "voice.speaking" : "voice.muted");
  bool listed = false;
  {
    auto status = voice_record(L).status->borrow();
    listed = voice_listed(which == 0 ? status->speaking : status->muted, peer);
  }
  lua_pushboolean(L, listed);
  return 1;
}

int voice_mute(lua_State* L) {
  const std::uint64_t peer = voice_peer_arg(L, 1, "voice.mute");
  // A missing or nil second argument means mute; only an explicit false unmutes.
  const bool on = lua_isnoneornil(L, 2) || lua_toboolean(L, 2) != 0;
  {
    // The status changes at once, so `voice.muted` gives the new answer before the queued command
    // has been handled. Erasing first keeps the peer in the list at most once, however often it is
    // muted.
    auto status = voice_record(L).status->borrow_mut();
    std::erase(status->muted, peer);
    if (on) status->muted.push_back(peer);
  }
  voice_queue(L, VoiceMute{peer, on});
  return 0;
}

// The keys check_option_keys is given for the attach options. A new option needs an entry here as
// well as a read in voice_attach_options.
constexpr std::array<std::string_view, 8> kVoiceAttachKeys = {"mode",   "falloff", "minDistance", "maxDistance",
                                                              "volume", "track",   "sends",       "lowpass"};

// An attach option that must read as text when present.
std::optional<std::string> voice_word_option(lua_State* L, int opts, const char* key) {
  lua_getfield(L, opts, key);
  std::optional<std::string> word;
  if (!lua_isnil(L, -1)) {
    word = text_form(L, -1);
    if (!word) voice_raise(L, "error converting Lua " + std::string(value_type_name(L, -1)) + " to String");
  }
  lua_pop(L, 1);
  return word;
}

// A value of the wrong type reads as absent and raises nothing, unlike the word options above.
std::optional<float> voice_number_option(lua_State* L, int opts, const char* key) {
  lua_getfield(L, opts, key);
  auto v = voice_number_at(L, -1);
  lua_pop(L, 1);
  return v;
}

// Fills only the settings that are given; the others stay unset in the command. `opts` must be an
// absolute stack index, since fields are pushed while it is in use.
VoiceParams voice_attach_options(lua_State* L, int opts) {
  constexpr const char* call = "voice.attach";
  VoiceParams params;
  if (auto refused = check_option_keys(L, opts, call, kVoiceAttachKeys)) voice_raise(L, *refused);
  params.mode = voice_word_option(L, opts, "mode");
  // The parsed mode is thrown away: parsing only proves that the word is known, and the command
  // carries the text. The falloff below is treated the same way.
  if (params.mode)
    if (auto mode = parse_spatial_mode_option(call, *params.mode); !mode) voice_raise(L, mode.error().message);
  params.falloff = voice_word_option(L, opts, "falloff");
  if (params.falloff)
    if (auto falloff = parse_falloff_option(call, *params.falloff); !falloff) voice_raise(L, falloff.error().message);
  params.min_distance = voice_number_option(L, opts, "minDistance");
  params.max_distance = voice_number_option(L, opts, "maxDistance");
  params.volume = voice_number_option(L, opts, "volume");
  lua_getfield(L, opts, "track");
  // A track with no text form is left unset, whereas a mode or falloff of that sort raises.
  params.track = text_form(L, -1);
  lua_pop(L, 1);
  lua_getfield(L, opts, "sends");
  if (!lua_isnil(L, -1)) {
    auto sends = parse_audio_sends(L, -1, call);
    if (!sends) voice_raise(L, sends.error().message);
    params.sends = std::move(*sends);
  }
  lua_pop(L, 1);
  params.lowpass = voice_number_option(L, opts, "lowpass");
  return params;
}

int voice_attach(lua_State* L) {
  constexpr const char* call = "voice.attach";
  const std::uint64_t peer = voice_peer_arg(L, 1, call);
  if (!lua_istable(L, 2)) argument_error(L, 2, call, "table");
  const bool has_opts = !lua_isnoneornil(L, 3);
  if (has_opts && !lua_istable(L, 3)) argument_error(L, 3, call, "table");
  // The options are read before the node, so a bad option raises even when the node has no usable
  // index.
  VoiceParams params = has_opts ? voice_attach_options(L, 3) : VoiceParams{};
  const auto node = voice_node_index(L, 2);
  // A table without a convertible `__id` queues nothing and raises nothing.
  if (!node) return 0;
  voice_queue(L, VoiceAttach{std::move(params), peer, *node});
  return 0;
}

int voice_detach(lua_State* L) {
  voice_queue(L, VoiceDetach{voice_peer_arg(L, 1, "voice.detach")});
  return 0;
}

int voice_set_forward(lua_State* L) {
  const std::uint64_t speaker = voice_peer_arg(L, 1, "voice.setForward");
  VoiceRecord& rec = voice_record(L);
  // Tested after the speaker argument, so a bad peer id raises on a client too; a valid call there
  // only leaves a console message.
  if (!*rec.server->borrow()) {
    push_host_message(*rec.console, 1,
                      "voice.setForward: only the server decides who hears whom \xE2\x80\x94 ignored. A client "
                      "turning a stream down is a volume slider, not a rule");
    return 0;
  }
  // No list means everyone, and an empty list is a different thing: `setForward(5, {})` queues a
  // list with nobody in it.
  std::optional<std::vector<std::uint64_t>> peers;
  if (lua_istable(L, 2)) {
    peers.emplace();
    // Reads the array part up to the first nil and skips entries that are no peer id. So {7, "8",
    // "x", 9} gives 7, 8 and 9, while {7, nil, 9} gives only 7.
    for (int i = 1;; ++i) {
      lua_rawgeti(L, 2, i);
      if (lua_isnil(L, -1)) break;
      if (auto peer = voice_peer_at(L, -1)) peers->push_back(*peer);
      lua_pop(L, 1);
    }
    // Removes the nil that ended the loop, which left before its own pop.
    lua_pop(L, 1);
  } else if (!lua_isnoneornil(L, 2)) {
    voice_raise(L, "voice.setForward(peer, peers): peers must be a list of peer ids or nil for everyone, got " +
                       std::string(value_type_name(L, 2)));
  }
  voice_queue(L, VoiceSetForward{std::move(peers), speaker});
  return 0;
}

// ---- the source handle ----

constexpr const char* kSourceOptionNames[] = {"setTrack", "setVolume",  "setMinDistance", "setMaxDistance",
                                              "setMode",  "setFalloff", "setLowpass"};

// The seven option setters: one setting from the value, queued even when
// the value's type leaves it unset.
int voice_source_option(lua_State* L) {
  const VoiceRecord& rec = voice_record(L);
  const int which = rec.selector;
  // Argument 1 is the source itself in a `source:setVolume(v)` call. It is only checked to be a
  // table: the peer comes from the record, so writing to the table's `peer` field does not
  // redirect the method.
  if (!lua_istable(L, 1)) argument_error(L, 1, kSourceOptionNames[which], "table");
  VoiceParams params;
  const bool is_text = lua_type(L, 2) == LUA_TSTRING;
  std::string text;
  if (is_text) {
    std::size_t n = 0;
    const char* s = lua_tolstring(L, 2, &n);
    text.assign(s, n);
  }
  // The cases follow the order of kSourceOptionNames, because voice_source uses the position in
  // that array as the selector.
  switch (which) {
    case 0:
      if (is_text) params.track = vexmora_core::text::utf8_lossy(text);
      break;
    case 1: params.volume = voice_number_at(L, 2); break;
    case 2: params.min_distance = voice_number_at(L, 2); break;
    case 3: params.max_distance = voice_number_at(L, 2); break;
    case 4:
      if (is_text) {
        if (auto mode = parse_spatial_mode_option("source:setMode", text); !mode) voice_raise(L, mode.error().message);
        params.mode = text;
      }
      break;
    case 5:
      if (is_text) {
        if (auto falloff = parse_falloff_option("source:setFalloff", text); !falloff)
          voice_raise(L, falloff.error().message);
        params.falloff = text;
      }
      break;
    // The one setter with a fallback: a value that is not a number queues 0, where the other
    // number setters leave their field unset.
    default: params.lowpass = voice_number_at(L, 2).value_or(0.0f); break;
  }
  voice_queue(L, VoiceSetParams{std::move(params), rec.peer});
  return 0;
}

int voice_source_set_send(lua_State* L) {
  constexpr const char* call = "setSend";
  if (!lua_istable(L, 1)) argument_error(L, 1, call, "table");
  auto track = text_form(L, 2);
  if (!track) argument_error(L, 2, call, "string");
  if (!lua_isnumber(L, 3)) argument_error(L, 3, call, "number");
  const double level = lua_tonumber(L, 3);
  VoiceParams params;
  // The level is held between 0 and 4, so -1 becomes 0 and 5 becomes 4. NaN is mapped to 0 by hand
  // because clamp would let it through.
  params.sends.emplace_back(std::move(*track), static_cast<float>(std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 4.0)));
  voice_queue(L, VoiceSetParams{std::move(params), voice_record(L).peer});
  return 0;
}

int voice_source_set_position(lua_State* L) {
  if (!lua_istable(L, 1)) argument_error(L, 1, "setPosition", "table");
  if (!lua_istable(L, 2)) argument_error(L, 2, "setPosition", "table");
  // Moving a source is an attach of the same peer to another node, with no settings given. A node
  // without a usable index is ignored.
  if (auto node = voice_node_index(L, 2)) voice_queue(L, VoiceAttach{VoiceParams{}, voice_record(L).peer, *node});
  return 0;
}

int voice_source(lua_State* L) {
  const std::uint64_t peer = voice_peer_arg(L, 1, "voice.source");
  // A copy, because the peer is written into it below; through a reference that write would land
  // in the record of `voice.source` itself.
  VoiceRecord base = voice_record(L);
  // Looked up once, so the `live` field shows the state at the time of the call and does not
  // follow later changes. A peer that is not live still gets a full handle.
  const bool live = voice_listed(base.status->borrow()->live, peer);
  base.peer = peer;
  // Room for eleven fields: `peer`, `live`, the seven option setters, `setSend` and `setPosition`.
  lua_createtable(L, 0, 11);
  const int t = lua_gettop(L);
  lua_pushnumber(L, static_cast<double>(peer));
  lua_setfield(L, t, "peer");
  lua_pushboolean(L, live);
  lua_setfield(L, t, "live");
  auto method = [&](const char* name, lua_CFunction fn, int selector) {
    VoiceRecord rec = base;
    rec.selector = selector;
    runtime::push_script_function(L, std::move(rec), fn);
    lua_setfield(L, t, name);
  };
  for (int i = 0; i < 7; ++i) method(kSourceOptionNames[i], voice_source_option, i);
  method("setSend", voice_source_set_send, 0);
  method("setPosition", voice_source_set_position, 0);
  return 1;
}

struct VoiceMember {
  const char* name;
  lua_CFunction fn;
  int selector;
};

// The selectors must agree with the branches in voice_switch and voice_peer_listed: swapping the 1
// of `sidetone` and the 2 of `setAutoGain` would make each queue the other's command.
constexpr VoiceMember kVoiceMembers[] = {
    {"devices", voice_devices, 0},     {"device", voice_device, 0},
    {"setDevice", voice_set_device, 0}, {"setTransmit", voice_switch, 0},
    {"level", voice_level, 0},          {"transmitting", voice_transmitting, 0},
    {"setAutoGain", voice_switch, 2},   {"setInputGain", voice_set_input_gain, 0},
    {"sidetone", voice_switch, 1},      {"speaking", voice_peer_listed, 0},
    {"mute", voice_mute, 0},            {"muted", voice_peer_listed, 1},
    {"attach", voice_attach, 0},        {"detach", voice_detach, 0},
    {"source", voice_source, 0},        {"setForward", voice_set_forward, 0},
};

}  // namespace

void install_voice_table(ScriptHost& host, const InstallOptions& options) {
  InstallStep step;
  for (const VoiceMember& m : kVoiceMembers) step.names.push_back({std::string("voice.") + m.name, "function"});
  step.names.push_back({"voice", "table"});
  // The closure holds its own copy of the cells instead of a reference to the host, and each
  // member then gets a copy with its own selector.
  step.run = [base = VoiceRecord{host.voice_commands, host.voice_status, host.voice_server, host.console}](lua_State* L) {
    lua_createtable(L, 0, static_cast<int>(std::size(kVoiceMembers)));
    const int t = lua_gettop(L);
    for (const VoiceMember& m : kVoiceMembers) {
      VoiceRecord rec = base;
      rec.selector = m.selector;
      runtime::push_script_function(L, std::move(rec), m.fn);
      lua_setfield(L, t, m.name);
    }
    // The global is set last, so an error while the members are being added never leaves a
    // half-filled `voice` table in its place.
    lua_setglobal(L, "voice");
  };
  run_reported_group(host, options, "[lua] failed to install the voice API: ", std::span(&step, 1));
}

}  // namespace vexmora_script
