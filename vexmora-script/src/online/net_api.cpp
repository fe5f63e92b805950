/*
 * Builds the global `net` table for scripts and implements the functions in it. `net_table_step`
 * gathers the host's shared cells into one record, and its `run` gives each function a copy, which
 * the shims fetch back through `net_record`. Requests such as hosting, spawning or sending are
 * checked, turned into a `NetCommand` and appended to a shared list, so nothing is carried out
 * inside the call. Questions such as role, peers or rollback figures are answered from the shared
 * status and view cells. Two functions change shared state directly: `net.random` advances a draw
 * counter, and `net.rewind` moves query bodies and synced values into the past for one callback
 * and then puts them back.
 */
#include "vexmora_script/net_api.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_net/wire.hpp>
#include <vx_luau/state.hpp>
#include <vx_luau/budget.hpp>

#include "runtime/function_record.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/options.hpp"
#include "vexmora_script/repl_value.hpp"

namespace vexmora_script {

namespace {

using vexmora_core::save::SaveValue;

/// Every cell a `net` function may need; each function holds its own copy.
struct NetTableRecord {
  Shared<std::vector<NetCommand>> commands;
  Shared<NetStatus> status;
  Shared<RollbackView> rollback;
  Shared<NodeOwners> owners;
  Shared<std::optional<LagCompContext>> lag_comp;
  Shared<std::uint64_t> draws;
  Shared<bool> replaying;
  Shared<ConsoleQueue> console;
  Shared<CurrentScript> current_script;
  Shared<std::vector<NetHandler>> handlers;
  // Maps a script instance to the registry reference of the table that backs its synced values;
  // `net.rewind` reads and writes that table raw.
  Shared<std::map<InstanceKey, int>> synced;
  Shared<std::vector<QueryBody>> bodies;
  Shared<vexmora_core::math::DVec3> origin;
  // A pointer rather than a plain bool, so that all copies of the record made by one step share
  // the flag and the `net.random` notice is given once, not once per copy.
  std::shared_ptr<bool> random_warned;
  // Tells apart functions that share one C function: the position in `kNetFigures` for
  // `net_figure_shim`, 0 and unread for the others.
  int selector = 0;
};

// Valid only inside a function pushed with a `NetTableRecord` by `push_script_function`, as `run`
// does; the shims must not be registered as bare C functions.
NetTableRecord& net_record(lua_State* L) { return runtime::record_of<NetTableRecord>(L); }

[[noreturn]] void raise_net_error(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_error(L);
  __builtin_unreachable();
}

// Reports a misuse without stopping the script: callers warn and then return normally, whereas a
// wrong argument type raises.
void net_warn(lua_State* L, std::string text) { push_host_message(*net_record(L).console, 1, std::move(text)); }

// Commands keep the order in which the script issued them. The borrow ends with the statement, so
// the list is free again when the shim returns.
void net_queue(lua_State* L, NetCommand command) { net_record(L).commands->borrow_mut()->push_back(std::move(command)); }

bool net_is_server(lua_State* L) { return net_record(L).status->borrow()->role == 1; }

// The type is tested exactly, so a number is refused rather than converted to text. The length
// comes from Lua, which keeps embedded zero bytes.
std::string net_text_arg(lua_State* L, int arg, const char* fn) {
  if (lua_type(L, arg) != LUA_TSTRING) argument_error(L, arg, fn, "string");
  std::size_t n = 0;
  const char* s = lua_tolstring(L, arg, &n);
  return std::string(s, n);
}

// A whole number within [0, max] at `index`, else nothing.
std::optional<std::uint64_t> net_whole_at(lua_State* L, int index, double max) {
  if (lua_type(L, index) != LUA_TNUMBER) return std::nullopt;
  double v = lua_tonumber(L, index);
  // Written as `!(v >= 0)` so that NaN fails as well. Infinity equals its own floor but is stopped
  // by `max`. With max 65535, 8080 passes, while 80.5, -1 and 70000 give nothing.
  if (!(v >= 0) || v != std::floor(v) || v > max) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

// The bound keeps the cast to 64 bits defined: 2^64 - 1 has no exact double and would round up to
// 2^64, which no longer fits.
constexpr double kNetU64Max = 18446744073709549568.0;  // the largest double below 2^64
constexpr double kNetU32Max = 4294967295.0;

std::uint64_t net_peer_arg(lua_State* L, int arg, const char* fn) {
  auto v = net_whole_at(L, arg, kNetU64Max);
  if (!v) argument_error(L, arg, fn, "non-negative integer");
  return *v;
}

std::optional<std::uint64_t> net_opt_peer_arg(lua_State* L, int arg, const char* fn) {
  if (lua_isnoneornil(L, arg)) return std::nullopt;
  return net_peer_arg(L, arg, fn);
}

bool net_opt_table_arg(lua_State* L, int arg, const char* fn) {
  if (lua_isnoneornil(L, arg)) return false;
  if (!lua_istable(L, arg)) argument_error(L, arg, fn, "table");
  return true;
}

// A key outside `names` raises, so a misspelled option is reported, while a known key with a value
// of the wrong type is passed over by the readers below.
void net_check_keys(lua_State* L, int table, const char* call, std::span<const std::string_view> names) {
  if (auto e = check_option_keys(L, table, call, names)) raise_net_error(L, *e);
}

// Option readers: a value of the wrong type counts as absent, silently.
std::optional<std::uint64_t> net_opt_whole(lua_State* L, int table, const char* key, double max) {
  // The value is read before the pop, and the stack ends as it began. An out-of-range number
  // counts as absent too: `port = 70000` leaves the caller's default in place.
  lua_getfield(L, table, key);
  auto v = net_whole_at(L, -1, max);
  lua_pop(L, 1);
  return v;
}
std::optional<double> net_opt_number(lua_State* L, int table, const char* key) {
  lua_getfield(L, table, key);
  std::optional<double> v;
  if (lua_type(L, -1) == LUA_TNUMBER) v = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return v;
}
std::optional<std::string> net_opt_text(lua_State* L, int table, const char* key) {
  lua_getfield(L, table, key);
  std::optional<std::string> v;
  if (lua_type(L, -1) == LUA_TSTRING) {
    std::size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    // Copied while the string is still on the stack; after the pop nothing here keeps Lua's buffer
    // alive.
    v = std::string(s, n);
  }
  lua_pop(L, 1);
  return v;
}
std::optional<bool> net_opt_bool(lua_State* L, int table, const char* key) {
  lua_getfield(L, table, key);
  std::optional<bool> v;
  if (lua_type(L, -1) == LUA_TBOOLEAN) v = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return v;
}

// `__id` of the node table at `index` as an entity index.
std::optional<std::uint32_t> net_node_id(lua_State* L, int index) {
  // The caller must already have checked that `index` is a table, which the shims do through
  // `net_node_arg`. A missing, fractional or too large `__id` gives nothing, and the commands on
  // nodes then queue nothing, without a warning.
  lua_getfield(L, index, "__id");
  auto v = net_whole_at(L, -1, kNetU32Max);
  lua_pop(L, 1);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

void net_node_arg(lua_State* L, int arg, const char* fn) {
  if (!lua_istable(L, arg)) argument_error(L, arg, fn, "table");
}

// ---- rollback readers ----

int net_replaying_shim(lua_State* L) {
  lua_pushboolean(L, *net_record(L).replaying->borrow());
  return 1;
}

int net_figure_shim(lua_State* L) {
  auto& rec = net_record(L);
  const auto v = rec.rollback->borrow();
  double out = 0;
  // The cases follow the order of `kNetFigures`: selector 2 is `rollbackAverage` and reads
  // `average_depth`, and `inputDelay`, the last one, falls to the default. Reordering one list
  // without the other would return the wrong figure under a name.
  switch (rec.selector) {
    case 0: out = v->depth; break;
    case 1: out = v->max_depth; break;
    case 2: out = v->average_depth; break;
    case 3: out = v->mispredict_rate; break;
    default: out = v->input_delay; break;
  }
  lua_pushnumber(L, out);
  return 1;
}

int net_stalled_shim(lua_State* L) {
  lua_pushboolean(L, net_record(L).rollback->borrow()->stalled);
  return 1;
}

// Without a first argument the result is in [0, 1); with one it is a roll from 1 to that number;
// with two it lies between them, in either order. The value depends on nothing but seed, tick and
// draw number, so peers that make the same draws in the same tick get the same results.
int net_random_shim(lua_State* L) {
  auto& rec = net_record(L);
  std::optional<double> a, b;
  if (!lua_isnoneornil(L, 1)) a = luaL_checknumber(L, 1);
  if (!lua_isnoneornil(L, 2)) b = luaL_checknumber(L, 2);
  RollbackView view = *rec.rollback->borrow();
  if (!view.active && !*rec.random_warned) {
    *rec.random_warned = true;
    push_host_message(*rec.console, 0,
                      "net.random() outside a rollback session \u2014 deterministic per tick, but there is no peer to "
                      "agree with");
  }
  // Each call takes one draw number, whatever its arguments. An extra call on one peer therefore
  // shifts the later results there for as long as the counter runs on.
  std::uint64_t n = 0;
  {
    auto c = rec.draws->borrow_mut();
    n = *c;
    *c = n + 1;
  }
  const double u = net_random_unit(view.seed, view.tick, n);
  if (!a) {
    lua_pushnumber(L, u);
  } else if (!b) {
    // A limit below 1 is treated as 1. With a limit of 6 and u = 0.5 this is floor(0.5 * 6 + 1) =
    // 4; the outer `min` holds the result at the limit should rounding carry the sum past it.
    const double m = std::max(*a, 1.0);
    lua_pushnumber(L, std::min(std::floor(u * m + 1), m));
  } else {
    // Both ends are included, hence the + 1: for 7 and 3, lo = 3 and hi = 7, and u = 0.5 gives
    // floor(3 + 0.5 * 5) = 5.
    const double lo = std::min(*a, *b), hi = std::max(*a, *b);
    lua_pushnumber(L, std::min(std::floor(lo + u * (hi - lo + 1)), hi));
  }
  return 1;
}

// ---- sessions ----

constexpr std::array<std::string_view, 12> kNetHostOptions = {
    "maxPlayers", "port",          "relay",           "interest",        "interestBudget", "interestOcclusion",
    "inputDelay", "requireIdentity", "requireVerified", "address", "allow",          "deny"};

// An absent key gives an empty list. Any other value that is not a table, or an entry that is not
// a string, raises: `{ "abc123", 5 }` stops at the second entry.
std::vector<std::string> net_id_list(lua_State* L, int table, const char* key) {
  std::vector<std::string> out;
  lua_getfield(L, table, key);
  bool ok = lua_isnil(L, -1) || lua_istable(L, -1);
  if (lua_istable(L, -1)) {
    const int list = lua_gettop(L);
    const int n = static_cast<int>(lua_objlen(L, list));
    for (int i = 1; i <= n && ok; ++i) {
      lua_rawgeti(L, list, i);
      if (lua_type(L, -1) == LUA_TSTRING) {
        std::size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        out.emplace_back(s, len);
      } else {
        ok = false;
      }
      lua_pop(L, 1);
    }
  }
  // The value is popped before the raise, so both outcomes go through the same clean-up; `ok`
  // carries the verdict past it.
  lua_pop(L, 1);
  if (!ok) {
    const std::string k = key;
    raise_net_error(L, "net.host: `" + k + "` must be a list of account ids \u2014 " + k +
                           " = { \"abc123\", \"def456\" }. It was something else, and an empty " + k +
                           " would let the server start with the filter doing nothing.");
  }
  return out;
}

// Called without a table, it queues a `HostSession` with its defaults. With one, the keys are
// checked first, so an unknown key raises before anything is queued.
int net_host_shim(lua_State* L) {
  HostSession s;
  if (net_opt_table_arg(L, 1, "net.host")) {
    net_check_keys(L, 1, "net.host", kNetHostOptions);
    if (auto v = net_opt_whole(L, 1, "maxPlayers", kNetU32Max)) s.max_players = static_cast<std::uint32_t>(*v);
    if (auto v = net_opt_whole(L, 1, "port", 65535)) s.port = static_cast<std::uint16_t>(*v);
    s.relay = net_opt_text(L, 1, "relay");
    s.interest = net_opt_number(L, 1, "interest");
    if (auto v = net_opt_whole(L, 1, "interestBudget", kNetU32Max)) s.interest_budget = static_cast<std::uint32_t>(*v);
    s.interest_occlusion = net_opt_text(L, 1, "interestOcclusion");
    if (auto v = net_opt_whole(L, 1, "inputDelay", kNetU32Max))
      s.input_delay = static_cast<std::uint8_t>(std::min<std::uint64_t>(*v, 255));
    s.require_identity = net_opt_bool(L, 1, "requireIdentity").value_or(false);
    s.require_verified = net_opt_bool(L, 1, "requireVerified").value_or(false);
    s.address = net_opt_text(L, 1, "address");
    s.allow = net_id_list(L, 1, "allow");
    s.deny = net_id_list(L, 1, "deny");
  }
  net_queue(L, std::move(s));
  return 0;
}

// Values above 255 are clamped because the command holds one byte: 300 becomes 255. Unlike the
// `inputDelay` option of `net.host`, which ignores a bad value, a negative, fractional or missing
// argument raises here.
int net_set_input_delay_shim(lua_State* L) {
  auto v = net_whole_at(L, 1, kNetU32Max);
  if (!v) argument_error(L, 1, "net.setInputDelay", "non-negative integer");
  net_queue(L, SetInputDelay{static_cast<std::uint8_t>(std::min<std::uint64_t>(*v, 255))});
  return 0;
}

// A `timeout` of the wrong type raises instead of counting as absent; leaving it out keeps the
// default of `JoinSession`.
int net_join_shim(lua_State* L) {
  JoinSession j;
  j.address = net_text_arg(L, 1, "net.join");
  if (net_opt_table_arg(L, 2, "net.join")) {
    lua_getfield(L, 2, "timeout");
    if (!lua_isnil(L, -1)) {
      if (lua_type(L, -1) != LUA_TNUMBER)
        raise_net_error(L, "net.join: timeout must be a number of seconds, got " + std::string(type_word(L, -1)));
      const double t = lua_tonumber(L, -1);
      // The negated test refuses NaN along with zero and negative numbers.
      if (!(t > 0))
        raise_net_error(L, "net.join: timeout must be a positive number of seconds, got " + vx_luau::format_number(t));
      j.timeout = static_cast<float>(t);
    }
    lua_pop(L, 1);
  }
  net_queue(L, std::move(j));
  return 0;
}

int net_leave_shim(lua_State* L) {
  net_queue(L, LeaveSession{});
  return 0;
}

void net_push_opt_text(lua_State* L, const std::optional<std::string>& s) {
  if (s) {
    lua_pushlstring(L, s->data(), s->size());
  } else {
    lua_pushnil(L);
  }
}

int net_role_shim(lua_State* L) {
  const auto role = net_record(L).status->borrow()->role;
  // Role 1 is the server and 2 the client, as in the predicates below; any other value reads as
  // offline.
  lua_pushstring(L, role == 1 ? "server" : role == 2 ? "client" : "offline");
  return 1;
}
int net_is_server_shim(lua_State* L) {
  lua_pushboolean(L, net_record(L).status->borrow()->role == 1);
  return 1;
}
int net_is_client_shim(lua_State* L) {
  lua_pushboolean(L, net_record(L).status->borrow()->role == 2);
  return 1;
}
int net_is_dedicated_shim(lua_State* L) {
  lua_pushboolean(L, net_record(L).status->borrow()->dedicated);
  return 1;
}
// Returns two values, the state and then the reason, with nil standing in for a missing reason so
// that the count stays the same.
int net_join_state_shim(lua_State* L) {
  const auto s = net_record(L).status->borrow();
  lua_pushlstring(L, s->join_state.data(), s->join_state.size());
  net_push_opt_text(L, s->join_reason);
  return 2;
}
int net_notice_shim(lua_State* L) {
  net_push_opt_text(L, net_record(L).status->borrow()->notice);
  return 1;
}
int net_lobby_code_shim(lua_State* L) {
  net_push_opt_text(L, net_record(L).status->borrow()->lobby_code);
  return 1;
}

int net_traffic_shim(lua_State* L) {
  auto traffic = vexmora_net::take_wire_traffic(true);
  // Largest byte count first; kinds with equal counts keep the order they arrived in.
  std::stable_sort(traffic.begin(), traffic.end(), [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
  lua_createtable(L, static_cast<int>(traffic.size()), 0);
  int i = 0;
  for (const auto& t : traffic) {
    lua_createtable(L, 0, 3);
    lua_pushlstring(L, t.kind.data(), t.kind.size());
    lua_setfield(L, -2, "kind");
    lua_pushnumber(L, static_cast<double>(t.count));
    lua_setfield(L, -2, "count");
    lua_pushnumber(L, static_cast<double>(t.bytes));
    lua_setfield(L, -2, "bytes");
    lua_rawseti(L, -2, ++i);
  }
  return 1;
}

// ---- nodes and peers ----

int net_is_mine_shim(lua_State* L) {
  auto& rec = net_record(L);
  net_node_arg(L, 1, "net.isMine");
  auto id = net_node_id(L, 1);
  if (!id) {
    lua_pushboolean(L, 0);
    return 1;
  }
  // The entry is copied out so that the borrow of the owners is closed before the status is
  // borrowed.
  std::optional<NodeOwnership> own;
  {
    const auto owners = rec.owners->borrow();
    if (auto it = owners->find(*id); it != owners->end()) own = it->second;
  }
  bool mine = true;
  if (own) {
    const auto s = rec.status->borrow();
    // Peer 0 stands for the server itself, so on the server a node with no owner or owner 0 is
    // mine and one owned by peer 3 is not. On a client both the owner and its own peer number must
    // be known and equal. Offline, the initial true stands.
    if (s->role == 1) mine = !own->owner || *own->owner == 0;
    if (s->role == 2) mine = own->owner && s->my_peer && *own->owner == *s->my_peer;
  }
  lua_pushboolean(L, mine);
  return 1;
}

int net_peers_shim(lua_State* L) {
  const auto peers = net_record(L).status->borrow()->peers;
  lua_createtable(L, static_cast<int>(peers.size()), 0);
  for (std::size_t i = 0; i < peers.size(); ++i) {
    lua_pushnumber(L, static_cast<double>(peers[i]));
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

int net_ping_shim(lua_State* L) {
  (void)net_opt_peer_arg(L, 1, "net.ping");
  lua_pushnumber(L, net_record(L).status->borrow()->rtt_ms);
  return 1;
}

// An unknown peer still gets a table, holding just `verified = false`, so a script can index the
// result without a nil check. `id` is likewise left out when the identity has none.
int net_identity_shim(lua_State* L) {
  const auto peer = net_peer_arg(L, 1, "net.identity");
  std::optional<vexmora_net::PeerIdentity> who;
  {
    const auto s = net_record(L).status->borrow();
    if (auto it = s->identities.find(peer); it != s->identities.end()) who = it->second;
  }
  lua_createtable(L, 0, 4);
  if (who) {
    if (who->id) {
      lua_pushlstring(L, who->id->data(), who->id->size());
      lua_setfield(L, -2, "id");
    }
    lua_pushlstring(L, who->name.data(), who->name.size());
    lua_setfield(L, -2, "name");
    lua_pushlstring(L, who->tier.data(), who->tier.size());
    lua_setfield(L, -2, "tier");
  }
  lua_pushboolean(L, who && who->verified);
  lua_setfield(L, -2, "verified");
  return 1;
}

constexpr std::array<std::string_view, 4> kNetSpawnOptions = {"x", "y", "z", "owner"};

// Arguments and option keys are checked before the role, so a faulty call raises on a client too,
// while a well-formed one there just warns and is dropped.
int net_spawn_shim(lua_State* L) {
  const std::string path = net_text_arg(L, 1, "net.spawn");
  const bool opts = net_opt_table_arg(L, 2, "net.spawn");
  if (opts) net_check_keys(L, 2, "net.spawn", kNetSpawnOptions);
  if (!net_is_server(L)) {
    net_warn(L, "net.spawn(\"" + path + "\"): only the server spawns \u2014 ignored");
    return 0;
  }
  SpawnNode s;
  s.path = path;
  if (opts) {
    auto x = net_opt_number(L, 2, "x"), y = net_opt_number(L, 2, "y"), z = net_opt_number(L, 2, "z");
    // The position is set as a whole: with `x` and `y` but no `z` it stays unset, rather than
    // taking a made-up zero.
    if (x && y && z) s.position = vexmora_core::math::DVec3{*x, *y, *z};
    s.owner = net_opt_whole(L, 2, "owner", kNetU64Max);
  }
  net_queue(L, std::move(s));
  return 0;
}

int net_despawn_shim(lua_State* L) {
  net_node_arg(L, 1, "net.despawn");
  if (!net_is_server(L)) {
    net_warn(L, "net.despawn: only the server despawns \u2014 ignored");
    return 0;
  }
  if (auto id = net_node_id(L, 1)) net_queue(L, DespawnNode{*id});
  return 0;
}

int net_set_owner_shim(lua_State* L) {
  net_node_arg(L, 1, "net.setOwner");
  // Nil is a valid owner and is passed on as no owner, which `net.isMine` on the server treats as
  // its own. A value that is present but not a whole number raises.
  auto owner = net_opt_peer_arg(L, 2, "net.setOwner");
  if (!net_is_server(L)) {
    net_warn(L, "net.setOwner: only the server assigns owners \u2014 ignored");
    return 0;
  }
  if (auto id = net_node_id(L, 1)) net_queue(L, SetNodeOwner{*id, owner});
  return 0;
}

int net_set_relevant_shim(lua_State* L) {
  net_node_arg(L, 1, "net.setRelevant");
  const auto peer = net_peer_arg(L, 2, "net.setRelevant");
  if (!net_is_server(L)) {
    net_warn(L,
             "net.setRelevant: only the server decides who is told about what \u2014 ignored. A client hiding "
             "something it was already sent is a setting a modified client turns off");
    return 0;
  }
  // Three outcomes are kept apart: a boolean is passed on as it is, nil or no argument sends no
  // value, and anything else counts as true. In Lua 0 is truthy, so 0 here means relevant.
  std::optional<bool> relevant;
  if (lua_type(L, 3) == LUA_TBOOLEAN) {
    relevant = lua_toboolean(L, 3) != 0;
  } else if (!lua_isnoneornil(L, 3)) {
    relevant = true;
  }
  if (auto id = net_node_id(L, 1)) net_queue(L, SetNodeRelevance{*id, peer, relevant});
  return 0;
}

int net_kick_shim(lua_State* L) {
  const auto peer = net_peer_arg(L, 1, "net.kick");
  std::string reason = "removed by the server";
  if (!lua_isnoneornil(L, 2)) reason = net_text_arg(L, 2, "net.kick");
  if (!net_is_server(L)) {
    net_warn(L, "net.kick: only the server removes players \u2014 ignored");
    return 0;
  }
  net_queue(L, KickPeer{peer, std::move(reason)});
  return 0;
}

// ---- messages ----

constexpr std::array<std::string_view, 2> kNetRpcOptions = {"to", "withInput"};
constexpr std::array<std::string_view, 1> kNetSendOptions = {"to"};

// There is no role check, so server and clients alike may call it. A value that cannot be
// replicated is dropped with a warning that names the rpc, whereas a bad name or option raises.
int net_rpc_shim(lua_State* L) {
  const std::string name = net_text_arg(L, 1, "net.rpc");
  const bool opts = net_opt_table_arg(L, 3, "net.rpc");
  const std::string label = "net.rpc(\"" + name + "\")";
  // Pads the stack with nil, so that index 2 exists when a script passes just the name; the
  // payload is then nil.
  lua_settop(L, 3);
  auto value = lua_to_repl_value(L, 2, 0, kReplValueLimit);
  if (!value && value.error().message.empty()) {
    value = vexmora_core::save::SaveValue::nil();  // the walk's tree is gone before the error leaves
    vx_luau::stop_if_over_budget(L);
  }
  std::optional<std::string> failure;
  if (!value) {
    failure = value.error().message;
  } else if (auto e = vexmora_net::replicated_value_error(vexmora_net::classify_net_value(*value))) {
    // Conversion succeeding is not enough: the converted value is classified as well, and a
    // refusal there takes the same warn-and-drop path as a failed conversion.
    failure = e->text();
  }
  if (failure) {
    net_warn(L, label + ": " + *failure + " \u2014 dropped");
    return 0;
  }
  CallRpc call{name, std::move(*value), std::nullopt, false};
  if (opts) {
    // The option keys are looked at after the payload, so a call with both a bad payload and an
    // unknown key warns about the payload and does not raise.
    net_check_keys(L, 3, "net.rpc", kNetRpcOptions);
    call.to = net_opt_whole(L, 3, "to", kNetU64Max);
    call.with_input = net_opt_bool(L, 3, "withInput").value_or(false);
  }
  net_queue(L, std::move(call));
  return 0;
}

// The payload must already be a string and goes into the command byte for byte, with none of the
// value conversion that `net.rpc` does.
int net_send_shim(lua_State* L) {
  SendData d;
  d.name = net_text_arg(L, 1, "net.send");
  d.data = net_text_arg(L, 2, "net.send");
  if (net_opt_table_arg(L, 3, "net.send")) {
    net_check_keys(L, 3, "net.send", kNetSendOptions);
    d.to = net_opt_whole(L, 3, "to", kNetU64Max);
  }
  net_queue(L, std::move(d));
  return 0;
}

int net_receiving_shim(lua_State* L) {
  // Works on a copy of the list, so no borrow of the status is open while tables are being built.
  const auto list = net_record(L).status->borrow()->receiving;
  lua_createtable(L, static_cast<int>(list.size()), 0);
  int i = 0;
  for (const auto& t : list) {
    lua_createtable(L, 0, 4);
    lua_pushnumber(L, static_cast<double>(t.from));
    lua_setfield(L, -2, "from");
    lua_pushlstring(L, t.name.data(), t.name.size());
    lua_setfield(L, -2, "name");
    lua_pushnumber(L, t.got);
    lua_setfield(L, -2, "got");
    lua_pushnumber(L, t.total);
    lua_setfield(L, -2, "total");
    lua_rawseti(L, -2, ++i);
  }
  return 1;
}

// The handler is filed with the kind and entity of the script that is running now, which is why a
// call with no current script is refused. Registering the same function twice stores two entries.
int net_on_shim(lua_State* L) {
  auto& rec = net_record(L);
  const std::string event = net_text_arg(L, 1, "net.on");
  if (!lua_isfunction(L, 2)) argument_error(L, 2, "net.on", "function");
  CurrentScript current = *rec.current_script->borrow();
  if (!current.kind) {
    net_warn(L, "net.on(\"" + event + "\") outside a script \u2014 ignored");
    return 0;
  }
  lua_pushvalue(L, 2);
  // The registry reference keeps the function from being collected after this call returns; the
  // handler entry carries it from here on.
  const int ref = vx_luau::ref(L);
  rec.handlers->borrow_mut()->push_back(NetHandler{*current.kind, event, ref, current.entity});
  return 0;
}

// ---- rewind ----

struct NetRewoundVar {
  // Borrowed from the synced map, so it is not released here; `present`, by contrast, is made for
  // the rewind and must be released once the value is back.
  int table = 0;  // registry reference of the backing table
  std::string name;
  int present = LUA_NOREF;  // registry reference of the present value (nil: LUA_REFNIL)
};

// Runs the callback as the sender of the current rpc saw the world, and returns whatever it
// returns. The order matters: save and move the bodies, save and replace the synced values, call,
// put both back, and only then pass on an error.
int net_rewind_shim(lua_State* L) {
  auto& rec = net_record(L);
  const auto peer = net_peer_arg(L, 1, "net.rewind");
  if (!lua_isfunction(L, 2)) argument_error(L, 2, "net.rewind", "function");
  lua_settop(L, 2);
  // A copy, so the context stays put while the callback runs, and the pointers taken into it below
  // remain valid.
  std::optional<LagCompContext> ctx = *rec.lag_comp->borrow();
  if (ctx && ctx->sender != peer) {
    net_warn(L, "net.rewind(" + std::to_string(peer) + "): the current rpc was sent by peer " +
                    std::to_string(ctx->sender) +
                    " \u2014 rewinding to ITS view; queries run at server time instead");
    ctx.reset();
  } else if (!ctx) {
    net_warn(L,
             "net.rewind: no lag-comp context \u2014 call it on the SERVER inside an onRpc handler for an rpc sent "
             "{withInput = true}; queries run at server time instead");
  }
  // Without a usable context the callback still runs, against the present. Nothing has been
  // changed yet, so an error may pass straight through. Index 1 still holds the peer, so a
  // callback with three results leaves the top at 4 and 3 is returned.
  if (!ctx) {
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
  }
  // Bodies: every query entry of a context body moves to where the sender saw it.
  // Each moved entry is remembered by its place in the list, so that every
  // one of them, duplicates included, gets its own present position back.
  std::vector<std::pair<std::size_t, QueryBody>> saved_bodies;
  {
    // Context positions are absolute, while query bodies are relative to the floating origin. The
    // subtraction is done in double before narrowing: 100000.5 - 100000 gives exactly 0.5. The
    // block closes the borrow before the callback can ask for the bodies.
    const auto origin = *rec.origin->borrow();
    auto bodies = rec.bodies->borrow_mut();
    for (const auto& b : ctx->bodies) {
      for (std::size_t i = 0; i < bodies->size(); ++i) {
        QueryBody& q = (*bodies)[i];
        if (q.entity != b.entity) continue;
        saved_bodies.emplace_back(i, q);
        q.position = vexmora_core::math::Vec3{static_cast<float>(b.position.x - origin.x),
                                              static_cast<float>(b.position.y - origin.y),
                                              static_cast<float>(b.position.z - origin.z)};
      }
    }
  }
  // Synced values: the sender's tick, remembering the present.
  std::vector<NetRewoundVar> saved_vars;
  {
    // The tables are looked up first, so that the map's borrow is closed before any Lua work.
    // Instances with no entry in the map are skipped.
    std::vector<std::pair<int, const LagCompContext::ScriptVars*>> tables;
    {
      const auto synced = rec.synced->borrow();
      for (const auto& s : ctx->synced)
        if (auto it = synced->find(InstanceKey{s.script, s.script_name}); it != synced->end())
          tables.emplace_back(it->second, &s);
    }
    for (const auto& [table, script] : tables) {
      for (const auto& [name, value] : script->vars) {
        // A value that cannot be turned into a script value is left at its present state and not
        // recorded, so there is nothing to undo for it.
        if (!repl_value_to_lua(L, value)) continue;
        const int rewound = lua_gettop(L);
        vx_luau::push_ref(L, table);
        const int t = lua_gettop(L);
        lua_pushlstring(L, name.data(), name.size());
        // Raw access on the backing table, here and when restoring, so that no metamethod runs and
        // the rewind does not look like a script's assignment.
        lua_rawget(L, t);
        const int present = vx_luau::ref(L);
        lua_pushlstring(L, name.data(), name.size());
        lua_pushvalue(L, rewound);
        lua_rawset(L, t);
        // Drops everything pushed for this variable, so the stack does not grow with the number of
        // values rewound.
        lua_settop(L, rewound - 1);
        saved_vars.push_back(NetRewoundVar{table, name, present});
      }
    }
  }
  lua_pushvalue(L, 2);
  // Taken with the function copy already pushed, so `base` is 2 and the results begin at 3; two
  // results leave the top at 4 and 4 - 2 = 2 are returned.
  const int base = lua_gettop(L) - 1;
  // A protected call, because an error leaving directly would skip the restore and leave bodies
  // and synced values in the past.
  const bool ok = lua_pcall(L, 0, LUA_MULTRET, 0) == 0;
  // Each round leaves the stack as it found it, which keeps the callback's results, or its error
  // value, on top. What the callback stored under a rewound name is overwritten by the present
  // value.
  for (const auto& v : saved_vars) {
    vx_luau::push_ref(L, v.table);
    lua_pushlstring(L, v.name.data(), v.name.size());
    vx_luau::push_ref(L, v.present);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    vx_luau::unref(L, v.present);
  }
  {
    auto bodies = rec.bodies->borrow_mut();
    // Backwards, so that the oldest save is written last. If the context names an entity twice,
    // the second save already holds a moved position, and just the first one holds the present.
    // The index and entity are tested again because the callback may have changed the list; an
    // entry that no longer matches is left alone.
    for (auto it = saved_bodies.rbegin(); it != saved_bodies.rend(); ++it)
      if (it->first < bodies->size() && (*bodies)[it->first].entity == it->second.entity)
        (*bodies)[it->first].position = it->second.position;
  }
  if (!ok) return lua_error(L);
  return lua_gettop(L) - base;
}

struct NetMember {
  const char* name;
  lua_CFunction fn;
};

// Read twice by `net_table_step`, once for the declared names and once to fill the table, so an
// entry added here reaches both. The array size must grow with it.
constexpr std::array<NetMember, 26> kNetMembers = {{
    {"host", net_host_shim},
    {"setInputDelay", net_set_input_delay_shim},
    {"join", net_join_shim},
    {"leave", net_leave_shim},
    {"role", net_role_shim},
    {"isServer", net_is_server_shim},
    {"isClient", net_is_client_shim},
    {"isDedicated", net_is_dedicated_shim},
    {"joinState", net_join_state_shim},
    {"traffic", net_traffic_shim},
    {"notice", net_notice_shim},
    {"lobbyCode", net_lobby_code_shim},
    {"isMine", net_is_mine_shim},
    {"peers", net_peers_shim},
    {"ping", net_ping_shim},
    {"rpc", net_rpc_shim},
    {"send", net_send_shim},
    {"receiving", net_receiving_shim},
    {"rewind", net_rewind_shim},
    {"on", net_on_shim},
    {"spawn", net_spawn_shim},
    {"kick", net_kick_shim},
    {"identity", net_identity_shim},
    {"setRelevant", net_set_relevant_shim},
    {"setOwner", net_set_owner_shim},
    {"despawn", net_despawn_shim},
}};

// The position in this list becomes the selector that `net_figure_shim` switches on.
constexpr std::array<const char*, 5> kNetFigures = {"rollbackDepth", "rollbackMax", "rollbackAverage",
                                                    "mispredictRate", "inputDelay"};

}  // namespace

double net_random_unit(std::uint64_t seed, std::uint64_t tick, std::uint64_t draw) {
  // Unsigned arithmetic wraps, so large ticks and draws are well defined and come out the same on
  // every machine. Changing any constant or shift changes all results, and peers running different
  // versions of this function would disagree.
  std::uint64_t x = seed + tick * 0x9E3779B97F4A7C15ull + draw * 0xBF58476D1CE4E5B9ull;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The
  // largest result is 1 - 2^-53, so 1 is never reached.
  return static_cast<double>(x >> 11) * 0x1.0p-53;
}

// The names listed here must match what `run` sets: the list declares the functions and the table
// itself, and `run` creates them later. `run` captures the record by value, so it keeps the shared
// cells alive and does not refer back to `host`.
InstallStep net_table_step(const ScriptHost& host) {
  NetTableRecord base{host.net_commands,   host.net_status,     host.rollback_view, host.node_owners,
                      host.lag_comp,       host.draw_counter,   host.replaying,     host.console,
                      host.current_script, host.net_handlers,   host.synced_values, host.query_bodies,
                      host.floating_origin, std::make_shared<bool>(false), 0};
  InstallStep step;
  step.names.push_back({"net.replaying", "function"});
  for (const char* f : kNetFigures) step.names.push_back({std::string("net.") + f, "function"});
  step.names.push_back({"net.stalled", "function"});
  step.names.push_back({"net.random", "function"});
  for (const auto& m : kNetMembers) step.names.push_back({std::string("net.") + m.name, "function"});
  step.names.push_back({"net", "table"});
  step.run = [base](lua_State* L) {
    // Room for 1 + 5 + 1 + 1 + 26 = 34 functions; this is a size hint, so a further entry would
    // still fit.
    lua_createtable(L, 0, 34);
    const int t = lua_gettop(L);
    auto set = [&](const char* name, lua_CFunction fn, int selector) {
      // A fresh copy for each function, so that setting the selector for one does not affect
      // another; the cells inside remain shared.
      NetTableRecord rec = base;
      rec.selector = selector;
      runtime::push_script_function(L, std::move(rec), fn);
      lua_setfield(L, t, name);
    };
    set("replaying", net_replaying_shim, 0);
    for (int i = 0; i < 5; ++i) set(kNetFigures[i], net_figure_shim, i);
    set("stalled", net_stalled_shim, 0);
    set("random", net_random_shim, 0);
    for (const auto& m : kNetMembers) set(m.name, m.fn, 0);
    lua_setglobal(L, "net");
  };
  return step;
}

}  // namespace vexmora_script
