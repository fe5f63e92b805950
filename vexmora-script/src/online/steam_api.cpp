/*
 * Builds the global `steam` table through which Luau scripts reach the host's Steam backend.
 * kSteamMembers pairs each script name with a C function and a selector, and install_steam_api
 * binds every row to a record of the backend, the callback queues and that selector. A call reads
 * its arguments first, then asks one facet of the backend through steam_ask, and pushes the answer
 * once the borrow is over. Leaderboard and lobby requests answer later instead: their callback is
 * filed in the shared SteamCallbacks, under the request's handle or in a list of failures.
 */
#include "vexmora_script/steam_api.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/text.hpp>
#include <vx_luau/state.hpp>

#include "runtime/function_record.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/error_text.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/number_text.hpp"
#include "vexmora_script/options.hpp"

namespace vexmora_script {

namespace {

constexpr const char* kSteamDash = " \xE2\x80\x94 ";  // an em dash between blanks

// The data bound to one function of the table. `selector` lets a single C function serve several
// script names, such as the ten user facts of steam_user_reader.
struct SteamRecord {
  SteamBackendCell backend;
  SteamCallbacksCell callbacks;
  int selector = 0;
};

SteamRecord& steam_record(lua_State* L) { return runtime::record_of<SteamRecord>(L); }

// Raises the text exactly as given; luaL_error would put a source position in front of it. Lua
// doesn't return from lua_error, and the last statement tells the compiler so.
[[noreturn]] void steam_raise(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_error(L);
  __builtin_unreachable();
}

std::string steam_type_name(lua_State* L, int index) { return std::string(value_type_name(L, index)); }

// ---- arguments ----

// A text argument: a string (valid UTF-8) or a number in its text form.
std::string steam_text_arg(lua_State* L, int arg, const char* fn, bool any_bytes = false) {
  std::optional<std::string> out = text_form(L, arg);
  if (!out) argument_error(L, arg, fn, "string");
  // `any_bytes` lifts the UTF-8 rule for file contents, which may be binary. Names, keys and ids
  // keep the rule.
  if (!any_bytes && !vexmora_core::text::is_utf8(*out))
    steam_raise(L, "error converting Lua string to String (invalid utf-8)");
  return std::move(*out);
}

std::optional<std::string> steam_opt_text_arg(lua_State* L, int arg, const char* fn) {
  // Nil and a missing argument both give none, while an empty string stays a value.
  // steam.setLobbyData depends on this difference.
  if (lua_isnoneornil(L, arg)) return std::nullopt;
  return steam_text_arg(L, arg, fn);
}

// A whole-number argument: a number (or numeric text), its fraction dropped,
// within [lo, hi].
double steam_whole_arg(lua_State* L, int arg, const char* fn, double lo, double hi) {
  if (!lua_isnumber(L, arg)) argument_error(L, arg, fn, "integer");
  // The fraction goes before the range test, so 2147483647.9 is accepted as 2147483647 and -0.5
  // passes a lower bound of 0.
  const double v = std::trunc(lua_tonumber(L, arg));
  // NaN compares false with both bounds, so the isfinite test is what refuses it.
  if (!std::isfinite(v) || v < lo || v > hi) argument_error(L, arg, fn, "integer");
  return v;
}

std::int32_t steam_int32_arg(lua_State* L, int arg, const char* fn) {
  // The bounds are those of the type, which keeps the cast from double well defined.
  return static_cast<std::int32_t>(steam_whole_arg(L, arg, fn, -2147483648.0, 2147483647.0));
}

double steam_number_arg(lua_State* L, int arg, const char* fn) {
  if (!lua_isnumber(L, arg)) argument_error(L, arg, fn, "number");
  return lua_tonumber(L, arg);
}

void steam_function_arg(lua_State* L, int arg, const char* fn) {
  if (!lua_isfunction(L, arg)) argument_error(L, arg, fn, "function");
}

// A registry reference to the value at `index`.
int steam_ref(lua_State* L, int index) {
  lua_pushvalue(L, index);
  return vx_luau::ref(L);
}

std::string steam_quoted_refusal(std::string_view call, std::string_view text, std::string_view tail) {
  return std::string(call) + ": \"" + std::string(text) + "\" " + std::string(tail);
}

std::string steam_lobby_id_error(std::string_view call, std::string_view text) {
  return steam_quoted_refusal(call, text, "isn't a lobby id \xE2\x80\x94 pass the `id` from a lobby table, as a string");
}

// ---- answers ----

// A value a reader answers, made while the backend is borrowed and pushed
// after it was released.
using SteamValue = std::variant<std::monostate, bool, double, std::string>;

// Pushes exactly one value, nil for the empty alternative. Strings go with their length, so zero
// bytes inside them survive.
int steam_push_value(lua_State* L, const SteamValue& v) {
  if (std::holds_alternative<bool>(v))
    lua_pushboolean(L, std::get<bool>(v));
  else if (std::holds_alternative<double>(v))
    lua_pushnumber(L, std::get<double>(v));
  else if (std::holds_alternative<std::string>(v))
    lua_pushlstring(L, std::get<std::string>(v).data(), std::get<std::string>(v).size());
  else
    lua_pushnil(L);
  return 1;
}

template <class T>
SteamValue steam_value_of(const std::optional<T>& v) {
  // An absent fact becomes nil in the script. Every number type widens to double here, which is
  // why ids take the separate path through steam_id_text.
  if (!v) return std::monostate{};
  if constexpr (std::is_same_v<T, std::string>)
    return *v;
  else if constexpr (std::is_same_v<T, bool>)
    return *v;
  else
    return static_cast<double>(*v);
}

// The second value is nil on success, so a script can always take two results from an action.
int steam_push_pair(lua_State* L, bool ok, std::string_view message) {
  lua_pushboolean(L, ok);
  if (ok)
    lua_pushnil(L);
  else
    lua_pushlstring(L, message.data(), message.size());
  return 2;
}

int steam_refuse(lua_State* L, const std::string& message) { return steam_push_pair(L, false, message); }

// An action's answer: none without the facet (the not-available pair), else
// true and nil, or false and the facet's message.
int steam_push_action(lua_State* L, const std::optional<SteamAction>& answer) {
  if (!answer) return steam_push_pair(L, false, kSteamAbsent);
  // The inner optional holds a failure text, so an empty one is the success case.
  if (!*answer) return steam_push_pair(L, true, {});
  return steam_push_pair(L, false, **answer);
}

// Ids reach scripts as text because a Luau number is a double, exact for whole numbers only up to
// 2^53: 9007199254740993 would come back as 9007199254740992.
std::string steam_id_text(std::uint64_t id) { return std::to_string(id); }

// `t` must be absolute, since the text is pushed before the field is set. The key is a C string
// and ends at its first zero byte.
void steam_set_text(lua_State* L, int t, const char* key, std::string_view text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_setfield(L, t, key);
}

// ---- option readers ----

std::string steam_join(std::span<const std::string_view> words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ", ";
    out += words[i];
  }
  return out;
}

std::string steam_word_error(std::string_view call, std::string_view key, std::string_view word,
                             std::string_view takes) {
  return std::string(call) + ": `" + std::string(key) + " = \"" + std::string(word) +
         "\"` is not a name I know \xE2\x80\x94 it takes " + std::string(takes);
}

// Word option `key` matched exactly against `words`: its index, `fallback`
// when absent, else raised.
int steam_word_option(lua_State* L, int table, const char* call, const char* key,
                      std::span<const std::string_view> words, int fallback) {
  // The result is a position in `words`. Several callers cast it straight to an enum, so the order
  // of a word list decides which setting each word selects.
  lua_getfield(L, table, key);
  const int type = lua_type(L, -1);
  if (type == LUA_TNIL) {
    lua_pop(L, 1);
    return fallback;
  }
  // A number is refused here, even though Lua could turn it into text, so that the message can
  // name the type that was passed.
  if (type != LUA_TSTRING) {
    std::string e = std::string(call) + ": `" + key + "` takes one of " + steam_join(words) + " as a string, got " +
                    std::string(type_word(L, -1));
    steam_raise(L, e);
  }
  std::size_t n = 0;
  const char* s = lua_tolstring(L, -1, &n);
  // Copied before the pop, because the characters belong to the Lua string.
  const std::string word(s, n);
  lua_pop(L, 1);
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == word) return static_cast<int>(i);
  steam_raise(L, steam_word_error(call, key, word, steam_join(words)));
}

void steam_check_keys(lua_State* L, int table, const char* call, std::span<const std::string_view> names) {
  if (auto e = check_option_keys(L, table, call, names)) steam_raise(L, *e);
}

// Turns a failed Result into a raised Lua error, for mistakes in the shape of a call. Refusals
// that a script should handle go through steam_refuse or the callback instead.
template <class T>
T steam_unwrap(lua_State* L, vexmora_core::Result<T> r) {
  if (!r) steam_raise(L, r.error().message);
  return std::move(*r);
}

// ---- the table's shared asks ----

// Runs `ask` on the facet `get` picks while the backend is borrowed; none
// when the backend lacks it.
template <class Get, class Ask>
auto steam_ask(lua_State* L, Get get, Ask ask) -> std::optional<decltype(ask(*get(std::declval<SteamBackend&>())))> {
  // The borrow lasts until this function returns, and the answer leaves by value. The asks passed
  // in don't touch the Lua state, so no Lua error can jump out while the backend is borrowed.
  auto cell = steam_record(L).backend->borrow();
  auto* facet = get(**cell);
  // None here means that the backend lacks the facet, which callers keep apart from an empty
  // answer given by the facet itself.
  if (!facet) return std::nullopt;
  return ask(*facet);
}

constexpr auto kStats = [](SteamBackend& b) { return b.stats_facet(); };
constexpr auto kCloud = [](SteamBackend& b) { return b.cloud_facet(); };
constexpr auto kUser = [](SteamBackend& b) { return b.user_facet(); };
constexpr auto kTimeline = [](SteamBackend& b) { return b.timeline_facet(); };
constexpr auto kOverlay = [](SteamBackend& b) { return b.overlay_facet(); };
constexpr auto kFriends = [](SteamBackend& b) { return b.friends_facet(); };
constexpr auto kBoards = [](SteamBackend& b) { return b.leaderboard_facet(); };
constexpr auto kLobbies = [](SteamBackend& b) { return b.lobby_facet(); };

// A reader's answer: the facet's value, nil without the facet.
int steam_push_read(lua_State* L, const std::optional<SteamValue>& v) {
  // A missing facet and a fact the facet doesn't know both come out as nil, so the script can't
  // tell them apart.
  return steam_push_value(L, v ? *v : SteamValue{});
}

// ---- availability and user facts ----

int steam_available(lua_State* L) {
  bool on = false;
  {
    auto cell = steam_record(L).backend->borrow();
    on = (*cell)->available();
  }
  lua_pushboolean(L, on);
  return 1;
}

int steam_user_reader(lua_State* L) {
  // The selector is the one in the member list: 0 is localUserId, and 9, isBigPictureMode, falls
  // to the default case.
  const int which = steam_record(L).selector;
  return steam_push_read(L, steam_ask(L, kUser, [which](UserFacet& f) -> SteamValue {
                           switch (which) {
                             case 0: {
                               auto id = f.local_user_id();
                               return id ? SteamValue(steam_id_text(*id)) : SteamValue{};
                             }
                             case 1: return steam_value_of(f.persona_name());
                             case 2: return steam_value_of(f.build_id());
                             case 3: return steam_value_of(f.install_dir());
                             case 4: return steam_value_of(f.beta_name());
                             case 5: return f.is_family_shared();
                             case 6: return f.is_cybercafe();
                             case 7: return steam_value_of(f.ui_language());
                             case 8: return f.is_steam_deck();
                             default: return f.is_big_picture();
                           }
                         }));
}

// ---- achievements and stats ----

int steam_stats_ready(lua_State* L) {
  auto ready = steam_ask(L, kStats, [](StatsFacet& f) { return f.ready(); });
  // Without a stats facet the answer is false rather than nil, so the script always gets a
  // boolean.
  lua_pushboolean(L, ready.value_or(false));
  return 1;
}

// Indexed by the selector. The order must agree with the switch in steam_stat_reader and with the
// selectors in the member list, or an argument error would name the wrong function.
constexpr const char* kStatReaderNames[] = {"steam.achievementUnlocked", "steam.achievementGlobalPercent",
                                            "steam.achievementName",     "steam.achievementDescription",
                                            "steam.statInt",             "steam.statFloat"};

int steam_stat_reader(lua_State* L) {
  const int which = steam_record(L).selector;
  // Read before the backend is borrowed, because a bad argument raises a Lua error.
  const std::string name = steam_text_arg(L, 1, kStatReaderNames[which]);
  return steam_push_read(L, steam_ask(L, kStats, [&](StatsFacet& f) -> SteamValue {
                           switch (which) {
                             case 0: return steam_value_of(f.achievement_unlocked(name));
                             case 1: return steam_value_of(f.achievement_global_percent(name));
                             case 2: return steam_value_of(f.achievement_name(name));
                             case 3: return steam_value_of(f.achievement_description(name));
                             case 4: return steam_value_of(f.stat_int(name));
                             default: return steam_value_of(f.stat_float(name));
                           }
                         }));
}

int steam_achievement_action(lua_State* L) {
  // One function handles both directions: selector 1 clears the achievement and 0 unlocks it.
  const bool clear = steam_record(L).selector == 1;
  const std::string name = steam_text_arg(L, 1, clear ? "steam.clearAchievement" : "steam.unlockAchievement");
  return steam_push_action(L, steam_ask(L, kStats, [&](StatsFacet& f) {
                             return clear ? f.clear_achievement(name) : f.unlock_achievement(name);
                           }));
}

int steam_set_stat_int(lua_State* L) {
  const std::string name = steam_text_arg(L, 1, "steam.setStatInt");
  // A fraction is dropped, so 3.9 is stored as 3, and a value outside the 32-bit range raises
  // instead of wrapping.
  const std::int32_t value = steam_int32_arg(L, 2, "steam.setStatInt");
  return steam_push_action(L, steam_ask(L, kStats, [&](StatsFacet& f) { return f.set_stat_int(name, value); }));
}

int steam_set_stat_float(lua_State* L) {
  const std::string name = steam_text_arg(L, 1, "steam.setStatFloat");
  // Narrowed to single precision: 0.1 is kept as the nearest float, so a later read may differ
  // from the script's double in the last digits.
  const auto value = static_cast<float>(steam_number_arg(L, 2, "steam.setStatFloat"));
  return steam_push_action(L, steam_ask(L, kStats, [&](StatsFacet& f) { return f.set_stat_float(name, value); }));
}

int steam_flush_stats(lua_State* L) {
  steam_ask(L, kStats, [](StatsFacet& f) {
    f.flush();
    // The facet call has no result to pass on, but steam_ask wraps the answer in an optional and
    // so needs a value type. The script gets no values from this function, with or without the
    // facet.
    return true;
  });
  return 0;
}

int steam_reset_all_stats(lua_State* L) {
  // A missing argument counts as false. Lua's truth rule applies to the rest, so even 0 counts as
  // true.
  const bool achievements_too = lua_toboolean(L, 1) != 0;
  return steam_push_action(L,
                           steam_ask(L, kStats, [&](StatsFacet& f) { return f.reset_all_stats(achievements_too); }));
}

// ---- cloud files ----

int steam_cloud_flag(lua_State* L) {
  // Selector 1 asks about the account's setting, 0 about the facet's own.
  const bool account = steam_record(L).selector == 1;
  return steam_push_read(L, steam_ask(L, kCloud, [&](CloudFacet& f) -> SteamValue {
                           return account ? f.enabled_for_account() : f.enabled();
                         }));
}

int steam_set_cloud_enabled(lua_State* L) {
  const bool on = lua_toboolean(L, 1) != 0;
  auto done = steam_ask(L, kCloud, [&](CloudFacet& f) {
    f.set_enabled(on);
    // The setter reports nothing, so reaching this point counts as success; the pair turns false
    // only if the facet is missing.
    return SteamAction{};
  });
  return steam_push_action(L, done);
}

int steam_cloud_files(lua_State* L) {
  auto files = steam_ask(L, kCloud, [](CloudFacet& f) { return f.files(); });
  // Nil says there is no cloud facet, while a facet without files gives an empty table.
  if (!files) {
    lua_pushnil(L);
    return 1;
  }
  lua_createtable(L, static_cast<int>(files->size()), 0);
  const int t = lua_gettop(L);
  for (std::size_t i = 0; i < files->size(); ++i) {
    lua_createtable(L, 0, 2);
    // Each entry sits at t + 1, because lua_rawseti pops the one before it. Leaving anything extra
    // on the stack in this loop would break that index.
    steam_set_text(L, t + 1, "name", (*files)[i].name);
    lua_pushnumber(L, static_cast<double>((*files)[i].size));
    lua_setfield(L, t + 1, "size");
    lua_rawseti(L, t, static_cast<int>(i + 1));
  }
  return 1;
}

int steam_cloud_file_reader(lua_State* L) {
  const bool timestamp = steam_record(L).selector == 1;
  const std::string name = steam_text_arg(L, 1, timestamp ? "steam.cloudFileTimestamp" : "steam.cloudFileExists");
  return steam_push_read(L, steam_ask(L, kCloud, [&](CloudFacet& f) -> SteamValue {
                           if (timestamp) return f.file_timestamp(name);
                           return f.file_exists(name);
                         }));
}

int steam_cloud_file_action(lua_State* L) {
  const bool forget = steam_record(L).selector == 1;
  const std::string name = steam_text_arg(L, 1, forget ? "steam.cloudForget" : "steam.cloudDelete");
  return steam_push_action(L, steam_ask(L, kCloud, [&](CloudFacet& f) {
                             return forget ? f.forget(name) : f.remove(name);
                           }));
}

int steam_cloud_read(lua_State* L) {
  const std::string name = steam_text_arg(L, 1, "steam.cloudRead");
  auto read = steam_ask(L, kCloud, [&](CloudFacet& f) { return f.read(name); });
  // Two things can fail: the outer optional is empty without the facet, and the inner Result
  // carries the facet's own error. Success gives the contents and nil, failure nil and a message.
  if (read && *read) {
    lua_pushlstring(L, (*read)->data(), (*read)->size());
    lua_pushnil(L);
    return 2;
  }
  lua_pushnil(L);
  const std::string message = read ? read->error().message : std::string(kSteamAbsent);
  lua_pushlstring(L, message.data(), message.size());
  return 2;
}

int steam_cloud_write(lua_State* L) {
  const std::string name = steam_text_arg(L, 1, "steam.cloudWrite");
  // The contents skip the UTF-8 check. A number passed here is written in its text form.
  const std::string bytes = steam_text_arg(L, 2, "steam.cloudWrite", true);
  return steam_push_action(L, steam_ask(L, kCloud, [&](CloudFacet& f) { return f.write(name, bytes); }));
}

// ---- rich presence and friends ----

int steam_set_rich_presence(lua_State* L) {
  const std::string key = steam_text_arg(L, 1, "steam.setRichPresence");
  const std::string value = steam_text_arg(L, 2, "steam.setRichPresence");
  return steam_push_action(L,
                           steam_ask(L, kFriends, [&](FriendsFacet& f) { return f.set_rich_presence(key, value); }));
}

int steam_clear_rich_presence(lua_State* L) {
  steam_ask(L, kFriends, [](FriendsFacet& f) {
    f.clear_rich_presence();
    return true;
  });
  return 0;
}

int steam_friends(lua_State* L) {
  auto list = steam_ask(L, kFriends, [](FriendsFacet& f) { return f.friends(); });
  // As with cloud files, nil stands for a missing facet and an empty table for an empty list.
  if (!list) {
    lua_pushnil(L);
    return 1;
  }
  lua_createtable(L, static_cast<int>(list->size()), 0);
  const int t = lua_gettop(L);
  for (std::size_t i = 0; i < list->size(); ++i) {
    const SteamFriend& f = (*list)[i];
    lua_createtable(L, 0, 4);
    // The index is taken after the entry is made, so the field writes don't depend on what lies on
    // top of the stack.
    const int e = lua_gettop(L);
    steam_set_text(L, e, "id", steam_id_text(f.id));
    steam_set_text(L, e, "name", f.name);
    steam_set_text(L, e, "state", f.state);
    lua_pushboolean(L, f.playing_this_game);
    lua_setfield(L, e, "playingThisGame");
    lua_rawseti(L, t, static_cast<int>(i + 1));
  }
  return 1;
}

int steam_friend_rich_presence(lua_State* L) {
  const std::string id = steam_text_arg(L, 1, "steam.friendRichPresence");
  const std::string key = steam_text_arg(L, 2, "steam.friendRichPresence");
  const auto friend_id = parse_unsigned_id(id);
  // This is a reader, so a malformed id gives nil like any unknown value. inviteFriend, an action,
  // explains the same mistake in its message.
  if (!friend_id) return steam_push_value(L, {});
  return steam_push_read(L, steam_ask(L, kFriends, [&](FriendsFacet& f) {
                           return steam_value_of(f.friend_rich_presence(*friend_id, key));
                         }));
}

int steam_invite_friend(lua_State* L) {
  const std::string id = steam_text_arg(L, 1, "steam.inviteFriend");
  const std::string connect = steam_text_arg(L, 2, "steam.inviteFriend");
  // Parsed only after both arguments have been read, so an argument of the wrong type raises
  // before a badly formed id is refused softly.
  const auto friend_id = parse_unsigned_id(id);
  if (!friend_id)
    return steam_refuse(L, steam_quoted_refusal("steam.inviteFriend", id,
                                                "isn't a friend id \xE2\x80\x94 pass the `id` from steam.friends(), as "
                                                "a string"));
  return steam_push_action(L, steam_ask(L, kFriends, [&](FriendsFacet& f) { return f.invite(*friend_id, connect); }));
}

// ---- asynchronous calls ----

constexpr std::array<std::string_view, 2> kSortWords = {"ascending", "descending"};
// This list and those for sort, upload method and scope are cast by position to their enums.
// Moving a word changes what it selects without any compile error.
constexpr std::array<std::string_view, 3> kDisplayWords = {"numeric", "seconds", "milliseconds"};
constexpr std::array<std::string_view, 2> kMethodWords = {"keepBest", "forceUpdate"};
constexpr std::array<std::string_view, 3> kScopeWords = {"global", "aroundUser", "friends"};
// In the order of the message; the values are the lobby kinds below.
constexpr std::array<std::string_view, 4> kKindWords = {"public", "private", "friendsOnly", "invisible"};
// Paired with kKindWords by position, so the two must change together: "friendsOnly" is entry 2 in
// both. The table makes lobby kinds independent of the enum's numeric values.
constexpr LobbyKind kKindValues[] = {LobbyKind::public_lobby, LobbyKind::private_lobby, LobbyKind::friends_only,
                                     LobbyKind::invisible};

// Files a leaderboard call: started through the facet when the backend has
// one, else answered at the next pass with the not-available text.
template <class Start>
void steam_start_leaderboard_call(lua_State* L, int callback_index, Start start) {
  // The reference is taken first, so the callback is held by the registry before the request goes
  // out. Ownership of it then passes to the queue.
  const int callback = steam_ref(L, callback_index);
  auto handle = steam_ask(L, kBoards, start);
  // Borrowed only after the ask has finished, so the backend and the callback queues are not held
  // at the same time.
  auto calls = steam_record(L).callbacks->borrow_mut();
  // Without the facet there is no handle. The 0 is then just a filler, and the callback joins the
  // failure list with the not-available text.
  queue_steam_callback(L, *calls, handle.has_value(), handle.value_or(0), callback, kSteamAbsent);
}

template <class Start>
void steam_start_lobby_call(lua_State* L, int callback_index, Start start) {
  // The same steps as for leaderboards, but filed in the lobby queues. The two kinds have separate
  // pending maps, so equal handle numbers can't mix up their callbacks.
  const int callback = steam_ref(L, callback_index);
  auto handle = steam_ask(L, kLobbies, start);
  auto calls = steam_record(L).callbacks->borrow_mut();
  queue_steam_lobby_callback(L, *calls, handle.has_value(), handle.value_or(0), callback, kSteamAbsent);
}

// A call refused with `message` before it went out: answered at the next pass.
void steam_fail_call(lua_State* L, int callback_index, bool lobby, const std::string& message) {
  // Keeps refused requests asynchronous: the script hears of a malformed id through its callback,
  // as it would of a failed request, and the call itself returns normally.
  const int callback = steam_ref(L, callback_index);
  auto calls = steam_record(L).callbacks->borrow_mut();
  if (lobby)
    queue_steam_lobby_callback(L, *calls, false, 0, callback, message);
  else
    queue_steam_callback(L, *calls, false, 0, callback, message);
}

std::string steam_board_error(std::string_view call, std::string_view text) {
  return steam_quoted_refusal(call, text,
                              "isn't a leaderboard handle \xE2\x80\x94 pass the `id` from a steam.findLeaderboard "
                              "callback's board table, as a string");
}

// The options and the callback after `first - 1` fixed arguments: the
// options' stack index (0 for none) and the callback's.
std::pair<int, int> steam_callback_args(lua_State* L, const char* call, int first) {
  const bool options = steam_unwrap(L, callback_arg(L, call, first));
  // Stack index 0 is never valid in Lua, so it can mean "no options". With `first` 3, a table and
  // a callback give {3, 4}, and a callback alone gives {0, 3}.
  return options ? std::pair{first, first + 1} : std::pair{0, first};
}

int steam_find_leaderboard(lua_State* L) {
  const std::string name = steam_text_arg(L, 1, "steam.findLeaderboard");
  steam_function_arg(L, 2, "steam.findLeaderboard");
  steam_start_leaderboard_call(L, 2, [&](LeaderboardFacet& f) { return f.find_leaderboard(name); });
  return 0;
}

int steam_find_or_create_leaderboard(lua_State* L) {
  constexpr const char* call = "steam.findOrCreateLeaderboard";
  const std::string name = steam_text_arg(L, 1, call);
  const auto [options, callback] = steam_callback_args(L, call, 2);
  // These defaults serve a call without options. The fallbacks 1 and 0 below pick the words
  // "descending" and "numeric" when an option is left out, so change both places together.
  auto sort = LeaderboardSort::descending;
  auto display = LeaderboardDisplay::numeric;
  if (options) {
    constexpr std::array<std::string_view, 2> keys = {"sort", "display"};
    // Unknown keys are refused before any option is read, so a misspelt name raises instead of
    // quietly leaving the default in force.
    steam_check_keys(L, options, call, keys);
    sort = static_cast<LeaderboardSort>(steam_word_option(L, options, call, "sort", kSortWords, 1));
    display = static_cast<LeaderboardDisplay>(steam_word_option(L, options, call, "display", kDisplayWords, 0));
  }
  steam_start_leaderboard_call(L, callback,
                               [&](LeaderboardFacet& f) { return f.find_or_create_leaderboard(name, sort, display); });
  return 0;
}

// `details` of `steam.uploadScore`: whole numbers at 1, 2, ... up to the
// first nil.
std::vector<std::int32_t> steam_score_details(lua_State* L, int options) {
  constexpr const char* lead = "steam.uploadScore: `details` takes a list of whole numbers";
  std::vector<std::int32_t> out;
  lua_getfield(L, options, "details");
  const int t = lua_gettop(L);
  if (lua_isnil(L, t)) {
    lua_pop(L, 1);
    return out;
  }
  // The leaderboard calls name a whole number's type "integer".
  if (!lua_istable(L, t)) steam_raise(L, std::string(lead) + ", got " + std::string(type_word(L, t)));
  for (int i = 1;; ++i) {
    lua_rawgeti(L, t, i);
    // The list ends at the first gap: from {5, nil, 7} only 5 is sent.
    if (lua_isnil(L, -1)) break;
    // NaN stands in for anything that isn't a number. It fails the range test below, so wrong
    // types and oversized numbers share one error path. Numeric text is accepted, and 3.9 becomes
    // 3.
    const double v = lua_isnumber(L, -1) ? std::trunc(lua_tonumber(L, -1)) : NAN;
    if (!(v >= -2147483648.0 && v <= 2147483647.0))
      steam_raise(L, details_list_refusal("steam.uploadScore", "error converting Lua " + steam_type_name(L, -1) +
                                                                  " to a 32-bit whole number (element " +
                                                                  std::to_string(i) + ")"));
    out.push_back(static_cast<std::int32_t>(v));
    lua_pop(L, 1);
  }
  // Drops the table together with the nil that ended the loop.
  lua_settop(L, t - 1);
  return out;
}

int steam_upload_score(lua_State* L) {
  constexpr const char* call = "steam.uploadScore";
  const std::string board = steam_text_arg(L, 1, call);
  const std::int32_t score = steam_int32_arg(L, 2, call);
  const auto [options, callback] = steam_callback_args(L, call, 3);
  auto method = ScoreUploadMethod::keep_best;
  std::vector<std::int32_t> details;
  if (options) {
    constexpr std::array<std::string_view, 2> keys = {"method", "details"};
    steam_check_keys(L, options, call, keys);
    method = static_cast<ScoreUploadMethod>(steam_word_option(L, options, call, "method", kMethodWords, 0));
    details = steam_score_details(L, options);
  }
  // Checked after the options, so a mistake in them raises even when the board id is also
  // malformed. The bad id itself is reported through the callback.
  const auto handle = parse_unsigned_id(board);
  if (!handle) {
    steam_fail_call(L, callback, false, steam_board_error(call, board));
    return 0;
  }
  steam_start_leaderboard_call(
      L, callback, [&](LeaderboardFacet& f) { return f.upload_score(*handle, method, score, details); });
  return 0;
}

int steam_download_scores(lua_State* L) {
  constexpr const char* call = "steam.downloadScores";
  const std::string board = steam_text_arg(L, 1, call);
  const auto [options, callback] = steam_callback_args(L, call, 2);
  auto scope = ScoreScope::global;
  std::int32_t start = 1, count = 10;
  if (options) {
    constexpr std::array<std::string_view, 3> keys = {"scope", "start", "count"};
    steam_check_keys(L, options, call, keys);
    scope = static_cast<ScoreScope>(steam_word_option(L, options, call, "scope", kScopeWords, 0));
  }
  // Called without options as well: for a table index of 0, opt_whole_number returns the fallback,
  // so `start` is 1 and `count` 10.
  start = steam_unwrap(L, opt_whole_number(L, options, call, "start", 1));
  count = steam_unwrap(L, opt_whole_number(L, options, call, "count", 10));
  // Testing before the range is built guarantees that it holds at least one entry and at most
  // 10000.
  if (count < 1 || count > 10000)
    steam_raise(L, std::string(call) + ": `count = " + std::to_string(count) + "` is outside 1 \xE2\x80\x93 10000" +
                       kSteamDash + "page through a long board with `start` instead of asking for it all at once");
  const auto handle = parse_unsigned_id(board);
  if (!handle) {
    steam_fail_call(L, callback, false, steam_board_error(call, board));
    return 0;
  }
  // The facet takes an inclusive end: start 21 with count 10 ends at 30. The sum is made in 64
  // bits because start 2147483647 with count 10 would overflow 32; it is clamped to 2147483647
  // instead.
  const auto last = static_cast<std::int32_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(start) + count - 1, 2147483647));
  steam_start_leaderboard_call(
      L, callback, [&](LeaderboardFacet& f) { return f.download_scores(*handle, scope, start, last); });
  return 0;
}

int steam_in_flight(lua_State* L) {
  const bool lobbies = steam_record(L).selector == 1;
  std::size_t n = 0;
  {
    auto calls = steam_record(L).callbacks->borrow();
    // Calls that failed before going out still count until they leave the failure list, so the
    // number covers every callback that is owed an answer.
    n = lobbies ? calls->failed_lobby_calls.size() + calls->pending_lobby_calls.size()
                : calls->failed_leaderboard_calls.size() + calls->pending_leaderboard_calls.size();
  }
  lua_pushnumber(L, static_cast<double>(n));
  return 1;
}

// ---- lobbies ----

int steam_create_lobby(lua_State* L) {
  constexpr const char* call = "steam.createLobby";
  const auto [options, callback] = steam_callback_args(L, call, 1);
  auto kind = LobbyKind::public_lobby;
  if (options) {
    constexpr std::array<std::string_view, 2> keys = {"kind", "maxMembers"};
    steam_check_keys(L, options, call, keys);
    // The word's position picks from kKindValues rather than being cast.
    kind = kKindValues[steam_word_option(L, options, call, "kind", kKindWords, 0)];
  }
  const std::int32_t max_members = steam_unwrap(L, opt_whole_number(L, options, call, "maxMembers", 8));
  // A negative number becomes 0. Cast directly, -3 would turn into 4294967293.
  const auto limit = static_cast<std::uint32_t>(std::max(max_members, 0));
  steam_start_lobby_call(L, callback, [&](LobbyFacet& f) { return f.create_lobby(kind, limit); });
  return 0;
}

int steam_join_lobby(lua_State* L) {
  constexpr const char* call = "steam.joinLobby";
  const std::string lobby = steam_text_arg(L, 1, call);
  steam_function_arg(L, 2, call);
  // A bad id goes to the callback, so the callback's type has to be checked before this point.
  const auto id = parse_unsigned_id(lobby);
  if (!id) {
    steam_fail_call(L, 2, true, steam_lobby_id_error(call, lobby));
    return 0;
  }
  steam_start_lobby_call(L, 2, [&](LobbyFacet& f) { return f.join_lobby(*id); });
  return 0;
}

// A key of a `match` or `compare` entry: text, or a number in its text form.
std::string steam_filter_key(lua_State* L, int index) {
  std::optional<std::string> out = text_form(L, index);
  if (!out) steam_raise(L, "error converting Lua " + steam_type_name(L, index) + " to String");
  return std::move(*out);
}

bool steam_whole_int32(lua_State* L, int index) {
  // The strict type test keeps numeric text out: "5" is text to a filter, 5 is a number. NaN fails
  // the comparison with its own truncation, and infinities fail the range.
  if (lua_type(L, index) != LUA_TNUMBER) return false;
  const double v = lua_tonumber(L, index);
  return v == std::trunc(v) && v >= -2147483648.0 && v <= 2147483647.0;
}

// The positions are cast to LobbyComparison, so the order must follow that enum.
constexpr std::array<std::string_view, 6> kCompareWords = {"==", "~=", ">", ">=", "<", "<="};

LobbyComparison steam_comparison(lua_State* L, const char* call, const std::string& key, const std::string& op) {
  // "!=" is accepted as another spelling of "~=". It isn't in the word list, so the error message
  // doesn't offer it.
  if (op == "!=") return LobbyComparison::not_equal;
  for (std::size_t i = 0; i < kCompareWords.size(); ++i)
    if (kCompareWords[i] == op) return static_cast<LobbyComparison>(i);
  steam_raise(L, steam_word_error(call, key, op, steam_join(kCompareWords)));
}

// Reads the five options one after another, each popped before the next. A `match` or `compare`
// that isn't a table is passed over, but a malformed entry inside one raises.
LobbyFilter steam_lobby_filter(lua_State* L, int options) {
  constexpr const char* call = "steam.findLobbies";
  LobbyFilter filter;
  lua_getfield(L, options, "match");
  if (lua_istable(L, -1)) {
    const int t = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, t) != 0) {
      const std::string key = steam_filter_key(L, -2);
      // The Lua type decides the kind of filter: `level = "5"` compares text, while `level = 5`
      // becomes a numeric filter for equality.
      if (lua_type(L, -1) == LUA_TSTRING) {
        std::size_t n = 0;
        const char* s = lua_tolstring(L, -1, &n);
        filter.string_filters.emplace_back(key, std::string(s, n));
      } else if (steam_whole_int32(L, -1)) {
        filter.numeric_filters.push_back(
            {key, static_cast<std::int32_t>(lua_tonumber(L, -1)), LobbyComparison::equal});
      } else {
        steam_raise(L, std::string(call) + ": `match." + key + "` takes a string or a whole number, got " +
                           steam_type_name(L, -1));
      }
      // Pops the value alone; the key has to stay for lua_next.
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  lua_getfield(L, options, "compare");
  if (lua_istable(L, -1)) {
    const int t = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, t) != 0) {
      const std::string key = steam_filter_key(L, -2);
      if (!lua_istable(L, -1)) steam_raise(L, "error converting Lua " + steam_type_name(L, -1) + " to table");
      // An entry is a list of two, an operator and a number. After both reads the operator is at
      // -2, the number at -1 and the entry itself at -3.
      lua_rawgeti(L, -1, 1);
      lua_rawgeti(L, -2, 2);
      const int op_type = lua_type(L, -2);
      // A number in the operator's place gets past this test, but its text matches no operator, so
      // steam_comparison raises the error that lists the valid ones.
      if ((op_type != LUA_TSTRING && op_type != LUA_TNUMBER) || !lua_isnumber(L, -1))
        steam_raise(L, compare_entry_error(call, key));
      const std::string op = steam_filter_key(L, -2);
      // The fraction is dropped, so {">=", 3.7} filters on 3. The range is tested afterwards, and
      // NaN fails that test too.
      const double number = std::trunc(lua_tonumber(L, -1));
      lua_pop(L, 2);
      const LobbyComparison comparison = steam_comparison(L, call, key, op);
      if (!(number >= -2147483648.0 && number <= 2147483647.0))
        steam_raise(L, std::string(call) + ": the number for `" + key +
                           "` is outside what a lobby filter holds (-2147483648 to 2147483647)");
      filter.numeric_filters.push_back({key, static_cast<std::int32_t>(number), comparison});
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  lua_getfield(L, options, "openSlots");
  // A value that isn't a whole 32-bit number leaves the filter's own default in place.
  if (steam_whole_int32(L, -1)) {
    const double v = lua_tonumber(L, -1);
    // The filter keeps this in one byte. Without the test, 256 would wrap to 0 and ask for
    // something else entirely.
    if (v < 0 || v > 255)
      steam_raise(L, std::string(call) + ": `openSlots = " + plain_decimal(v) + "` is outside 0 \xE2\x80\x93 255");
    filter.open_slots = static_cast<std::uint8_t>(v);
  }
  lua_pop(L, 1);
  lua_getfield(L, options, "distance");
  if (lua_type(L, -1) == LUA_TSTRING) {
    std::size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    filter.distance = steam_unwrap(L, parse_lobby_distance(call, std::string_view(s, n)));
  }
  lua_pop(L, 1);
  lua_getfield(L, options, "maxResults");
  if (steam_whole_int32(L, -1)) {
    const double v = lua_tonumber(L, -1);
    // Anything below 1 is stored as 0, so a negative count can't turn into a huge unsigned one.
    filter.max_results = v < 1 ? 0u : static_cast<std::uint32_t>(v);
  }
  lua_pop(L, 1);
  return filter;
}

int steam_find_lobbies(lua_State* L) {
  constexpr const char* call = "steam.findLobbies";
  const auto [options, callback] = steam_callback_args(L, call, 1);
  LobbyFilter filter;
  if (options) {
    constexpr std::array<std::string_view, 5> keys = {"match", "compare", "openSlots", "distance", "maxResults"};
    steam_check_keys(L, options, call, keys);
    filter = steam_lobby_filter(L, options);
  }
  // Capturing the filter by reference works because steam_ask runs the lambda before it returns.
  steam_start_lobby_call(L, callback, [&](LobbyFacet& f) { return f.request_lobby_list(filter); });
  return 0;
}

int steam_leave_lobby(lua_State* L) {
  const std::string lobby = steam_text_arg(L, 1, "steam.leaveLobby");
  // A malformed id is ignored. The function returns nothing either way, so the script isn't told.
  if (const auto id = parse_unsigned_id(lobby))
    steam_ask(L, kLobbies, [&](LobbyFacet& f) {
      f.leave_lobby(*id);
      return true;
    });
  return 0;
}

int steam_lobby_data(lua_State* L) {
  const std::string lobby = steam_text_arg(L, 1, "steam.lobbyData");
  const auto key = steam_opt_text_arg(L, 2, "steam.lobbyData");
  const auto id = parse_unsigned_id(lobby);
  // A malformed id, a missing facet and an unknown key all read as nil.
  if (!id) return steam_push_value(L, {});
  if (key)
    return steam_push_read(
        L, steam_ask(L, kLobbies, [&](LobbyFacet& f) { return steam_value_of(f.lobby_data(*id, *key)); }));
  // Without a key the whole data set is copied out first, and the table is built after the borrow
  // has ended.
  auto all = steam_ask(L, kLobbies, [&](LobbyFacet& f) { return f.all_lobby_data(*id); });
  if (!all) return steam_push_value(L, {});
  lua_createtable(L, 0, static_cast<int>(all->size()));
  const int t = lua_gettop(L);
  for (const auto& [k, v] : *all) steam_set_text(L, t, k.c_str(), v);
  return 1;
}

int steam_lobby_member_data(lua_State* L) {
  const std::string lobby = steam_text_arg(L, 1, "steam.lobbyMemberData");
  const std::string user = steam_text_arg(L, 2, "steam.lobbyMemberData");
  const std::string key = steam_text_arg(L, 3, "steam.lobbyMemberData");
  const auto id = parse_unsigned_id(lobby);
  const auto user_id = parse_unsigned_id(user);
  // Either id being malformed is enough for nil; the backend isn't asked.
  if (!id || !user_id) return steam_push_value(L, {});
  return steam_push_read(L, steam_ask(L, kLobbies, [&](LobbyFacet& f) {
                           return steam_value_of(f.lobby_member_data(*id, *user_id, key));
                         }));
}

constexpr const char* kLobbyReaderNames[] = {"steam.lobbyMembers", "steam.lobbyOwner", "steam.lobbyMemberLimit"};

int steam_lobby_reader(lua_State* L) {
  const int which = steam_record(L).selector;
  const std::string lobby = steam_text_arg(L, 1, kLobbyReaderNames[which]);
  const auto id = parse_unsigned_id(lobby);
  if (!id) return steam_push_value(L, {});
  // The member list needs a table and so can't go through SteamValue; the other two selectors
  // answer with a single value. The ids in the list are text, like every id given to scripts.
  if (which == 0) {
    auto members = steam_ask(L, kLobbies, [&](LobbyFacet& f) { return f.lobby_members(*id); });
    if (!members) return steam_push_value(L, {});
    lua_createtable(L, static_cast<int>(members->size()), 0);
    for (std::size_t i = 0; i < members->size(); ++i) {
      const std::string text = steam_id_text((*members)[i]);
      lua_pushlstring(L, text.data(), text.size());
      lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
  }
  return steam_push_read(L, steam_ask(L, kLobbies, [&](LobbyFacet& f) -> SteamValue {
                           if (which == 1) {
                             auto owner = f.lobby_owner(*id);
                             return owner ? SteamValue(steam_id_text(*owner)) : SteamValue{};
                           }
                           return steam_value_of(f.lobby_member_limit(*id));
                         }));
}

int steam_set_lobby_data(lua_State* L) {
  const bool member = steam_record(L).selector == 1;
  const char* call = member ? "steam.setLobbyMemberData" : "steam.setLobbyData";
  const std::string lobby = steam_text_arg(L, 1, call);
  const std::string key = steam_text_arg(L, 2, call);
  // Member data must have a value. For lobby data nil is allowed and means that the key is to be
  // deleted, whereas an empty string is still set as a value.
  const std::optional<std::string> value =
      member ? std::optional<std::string>(steam_text_arg(L, 3, call)) : steam_opt_text_arg(L, 3, call);
  const auto id = parse_unsigned_id(lobby);
  if (!id) return steam_refuse(L, steam_lobby_id_error(call, lobby));
  return steam_push_action(L, steam_ask(L, kLobbies, [&](LobbyFacet& f) {
                             // `value` is certain to be filled here, since the member case reads
                             // it as a required argument.
                             if (member) return f.set_lobby_member_data(*id, key, *value);
                             return value ? f.set_lobby_data(*id, key, *value) : f.delete_lobby_data(*id, key);
                           }));
}

int steam_set_lobby_joinable(lua_State* L) {
  constexpr const char* call = "steam.setLobbyJoinable";
  const std::string lobby = steam_text_arg(L, 1, call);
  // A missing argument counts as false, so calling with just the lobby id makes the lobby not
  // joinable.
  const bool joinable = lua_toboolean(L, 2) != 0;
  const auto id = parse_unsigned_id(lobby);
  if (!id) return steam_refuse(L, steam_lobby_id_error(call, lobby));
  return steam_push_action(L, steam_ask(L, kLobbies, [&](LobbyFacet& f) { return f.set_lobby_joinable(*id, joinable); }));
}

// ---- hooks ----

constexpr const char* kHookNames[] = {"steam.onPersonaChanged", "steam.onLobbyEvent", "steam.onOverlayChanged",
                                      "steam.onJoinRequested"};

int steam_set_hook(lua_State* L) {
  const int which = steam_record(L).selector;
  // Only a function is accepted. Nil raises, so this call replaces a hook but doesn't clear one.
  steam_function_arg(L, 1, kHookNames[which]);
  const int hook = steam_ref(L, 1);
  std::optional<int> before;
  {
    auto calls = steam_record(L).callbacks->borrow_mut();
    // The selector picks the slot in the same order as kHookNames: 0 persona, 1 lobby event, 2
    // overlay, and anything else join requests.
    std::optional<int>* slot = which == 0   ? &calls->on_persona_changed
                               : which == 1 ? &calls->on_lobby_event
                               : which == 2 ? &calls->on_overlay_changed
                                            : &calls->on_join_requested;
    before = std::exchange(*slot, hook);
  }
  // The replaced hook is released after the borrow has ended. Skipping this would leave the old
  // function in the registry with nothing pointing to it.
  if (before) vx_luau::unref(L, *before);
  return 0;
}

// ---- the overlay ----

int steam_overlay_flag(lua_State* L) {
  const bool active = steam_record(L).selector == 1;
  return steam_push_read(L, steam_ask(L, kOverlay, [&](OverlayFacet& f) -> SteamValue {
                           return active ? f.active() : f.enabled();
                         }));
}

constexpr std::array<std::string_view, 7> kPageWords = {"friends", "community",         "players",     "settings",
                                                        "officialgamegroup", "stats", "achievements"};
constexpr std::array<std::string_view, 9> kDialogWords = {
    "steamid",   "chat",         "jointrade",           "stats",              "achievements",
    "friendadd", "friendremove", "friendrequestaccept", "friendrequestignore"};

int steam_open_overlay(lua_State* L) {
  const std::string page = steam_text_arg(L, 1, "steam.openOverlay");
  // The word is checked before the backend is asked, so an unknown page gets its own message even
  // where no overlay facet exists.
  if (auto refused = parse_enum_word("steam.openOverlay", "page", page, kPageWords)) return steam_refuse(L, *refused);
  return steam_push_action(L, steam_ask(L, kOverlay, [&](OverlayFacet& f) { return f.open(page); }));
}

int steam_open_overlay_user(lua_State* L) {
  constexpr const char* call = "steam.openOverlayUser";
  const std::string dialog = steam_text_arg(L, 1, call);
  const std::string user = steam_text_arg(L, 2, call);
  if (auto refused = parse_enum_word(call, "dialog", dialog, kDialogWords)) return steam_refuse(L, *refused);
  // The dialog word is tested before the user id, so when both are wrong the message is about the
  // dialog.
  const auto id = parse_unsigned_id(user);
  if (!id)
    return steam_refuse(
        L, steam_quoted_refusal(call, user, "isn't a user id \xE2\x80\x94 pass one as a string, e.g. from steam.friends()"));
  return steam_push_action(L, steam_ask(L, kOverlay, [&](OverlayFacet& f) { return f.open_user(dialog, *id); }));
}

int steam_open_overlay_url(lua_State* L) {
  const std::string url = steam_text_arg(L, 1, "steam.openOverlayUrl");
  // The prefix is compared exactly, so the scheme must be in lower case.
  const bool full = url.starts_with("http://") || url.starts_with("https://");
  if (!full || url.find('\0') != std::string::npos) {
    std::string shown;
    // A zero byte is shown as the two characters \0, which keeps the rest of the refused text
    // visible in the message.
    for (char c : url) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return steam_refuse(L, steam_quoted_refusal("steam.openOverlayUrl", shown,
                                                "isn't a full URL \xE2\x80\x94 it must start with http:// or https://"));
  }
  return steam_push_action(L, steam_ask(L, kOverlay, [&](OverlayFacet& f) { return f.open_url(url); }));
}

int steam_open_overlay_store(lua_State* L) {
  // Stays empty when the script names no app, and that absence is passed on to the facet. The
  // bounds used below are those of an unsigned 32-bit number.
  std::optional<std::uint32_t> app;
  if (!lua_isnoneornil(L, 1))
    app = static_cast<std::uint32_t>(steam_whole_arg(L, 1, "steam.openOverlayStore", 0.0, 4294967295.0));
  return steam_push_action(L, steam_ask(L, kOverlay, [&](OverlayFacet& f) { return f.open_store(app); }));
}

int steam_open_invite_dialog(lua_State* L) {
  constexpr const char* call = "steam.openInviteDialog";
  const std::string lobby = steam_text_arg(L, 1, call);
  const auto id = parse_unsigned_id(lobby);
  if (!id) return steam_refuse(L, steam_lobby_id_error(call, lobby));
  return steam_push_action(L, steam_ask(L, kOverlay, [&](OverlayFacet& f) { return f.open_invite_dialog(*id); }));
}

// ---- the timeline and screenshots ----

constexpr std::string_view kNoTimeline =
    "this Steam client has no game-recording timeline \xE2\x80\x94 it predates the feature";

// A timeline request: none without the facet, the no-timeline failure for a
// client without one, else done.
template <class Act>
int steam_timeline_request(lua_State* L, Act act) {
  return steam_push_action(L, steam_ask(L, kTimeline, [&](TimelineFacet& f) -> SteamAction {
                             // A facet may exist while the client behind it has no timeline, so
                             // this is a separate failure with its own text. `act` runs only once
                             // both are known to be present.
                             if (!f.has_timeline()) return std::string(kNoTimeline);
                             act(f);
                             return std::nullopt;
                           }));
}

// A zero byte is valid UTF-8, so the check in steam_text_arg lets it through and these texts need
// a test of their own.
void steam_check_nul(lua_State* L, const char* call, const char* name, const std::string& text) {
  if (text.find('\0') != std::string::npos)
    steam_raise(L, std::string(call) + ": `" + name + "` contains a NUL character");
}

constexpr std::array<std::string_view, 4> kModeWords = {"playing", "staging", "menus", "loading"};

int steam_timeline_mode(lua_State* L) {
  constexpr const char* call = "steam.timelineMode";
  const std::string mode = steam_text_arg(L, 1, call);
  const auto it = std::find(kModeWords.begin(), kModeWords.end(), mode);
  // A mode outside the list raises, unlike the overlay's page and dialog words, which return false
  // and a message.
  if (it == kModeWords.end()) steam_raise(L, steam_word_error(call, "mode", mode, steam_join(kModeWords)));
  // The facet receives the position in kModeWords: "playing" is 0 and "loading" is 3. Reordering
  // the list would change the modes that are sent.
  const auto value = static_cast<std::uint8_t>(it - kModeWords.begin());
  return steam_timeline_request(L, [&](TimelineFacet& f) { f.set_mode(value); });
}

int steam_timeline_state(lua_State* L) {
  constexpr const char* call = "steam.timelineState";
  const auto text = steam_opt_text_arg(L, 1, call);
  // Nil skips the check and is handed on as an absent text.
  if (text) steam_check_nul(L, call, "text", *text);
  return steam_timeline_request(L, [&](TimelineFacet& f) { f.set_state(text); });
}

// Everything in the table is checked before the facet is asked, so a bad field raises even on a
// client without a timeline.
int steam_timeline_event(lua_State* L) {
  constexpr const char* call = "steam.timelineEvent";
  if (!lua_istable(L, 1)) argument_error(L, 1, call, "table");
  constexpr std::array<std::string_view, 7> keys = {"title", "description", "icon", "priority",
                                                    "ago",   "duration",    "clip"};
  steam_check_keys(L, 1, call, keys);
  TimelineEvent event;
  auto title = steam_unwrap(L, opt_text(L, 1, call, "title"));
  if (!title) steam_raise(L, std::string(call) + ": `title` is required");
  event.title = std::move(*title);
  event.description = steam_unwrap(L, opt_text(L, 1, call, "description")).value_or("");
  // An event without an icon uses this name.
  event.icon = steam_unwrap(L, opt_text(L, 1, call, "icon")).value_or("steam_marker");
  steam_check_nul(L, call, "title", event.title);
  steam_check_nul(L, call, "description", event.description);
  steam_check_nul(L, call, "icon", event.icon);
  // Without a `clip` word the event keeps the default that TimelineEvent gives it.
  if (auto clip = steam_unwrap(L, opt_text(L, 1, call, "clip"))) event.clip = steam_unwrap(L, parse_clip_priority(*clip));
  event.priority = static_cast<std::uint32_t>(steam_unwrap(L, opt_number_in_range(L, 1, call, "priority", 0, 1000)).value_or(0));
  // Scripts give a positive distance into the past and the event stores a signed offset: `ago = 5`
  // becomes -5. The range test comes first, so a script can't place an event in the future with a
  // negative value.
  event.start_offset = -static_cast<float>(steam_unwrap(L, opt_number_in_range(L, 1, call, "ago", 0, 86400)).value_or(0));
  event.duration = static_cast<float>(steam_unwrap(L, opt_number_in_range(L, 1, call, "duration", 0, 86400)).value_or(0));
  return steam_timeline_request(L, [&](TimelineFacet& f) { f.add_event(event); });
}

int steam_screenshot(lua_State* L) {
  // Goes through the timeline facet but doesn't ask has_timeline, so a client without the
  // recording timeline can still be asked for a screenshot.
  auto done = steam_ask(L, kTimeline, [](TimelineFacet& f) {
    f.screenshot();
    return SteamAction{};
  });
  return steam_push_action(L, done);
}

// ---- the member list ----

struct SteamMember {
  const char* name;
  lua_CFunction fn;
  int selector;
};

constexpr SteamMember kSteamMembers[] = {
    {"available", steam_available, 0},
    {"localUserId", steam_user_reader, 0},
    {"personaName", steam_user_reader, 1},
    {"buildId", steam_user_reader, 2},
    {"installDir", steam_user_reader, 3},
    {"betaName", steam_user_reader, 4},
    {"isFamilyShared", steam_user_reader, 5},
    {"isCybercafe", steam_user_reader, 6},
    {"uiLanguage", steam_user_reader, 7},
    {"isSteamDeck", steam_user_reader, 8},
    {"isBigPictureMode", steam_user_reader, 9},
    {"statsReady", steam_stats_ready, 0},
    {"achievementUnlocked", steam_stat_reader, 0},
    {"unlockAchievement", steam_achievement_action, 0},
    {"clearAchievement", steam_achievement_action, 1},
    {"achievementGlobalPercent", steam_stat_reader, 1},
    {"achievementName", steam_stat_reader, 2},
    {"achievementDescription", steam_stat_reader, 3},
    {"statInt", steam_stat_reader, 4},
    {"setStatInt", steam_set_stat_int, 0},
    {"statFloat", steam_stat_reader, 5},
    {"setStatFloat", steam_set_stat_float, 0},
    {"flushStats", steam_flush_stats, 0},
    {"resetAllStats", steam_reset_all_stats, 0},
    {"cloudEnabled", steam_cloud_flag, 0},
    {"setCloudEnabled", steam_set_cloud_enabled, 0},
    {"cloudEnabledForAccount", steam_cloud_flag, 1},
    {"cloudFiles", steam_cloud_files, 0},
    {"cloudFileExists", steam_cloud_file_reader, 0},
    {"cloudFileTimestamp", steam_cloud_file_reader, 1},
    {"cloudDelete", steam_cloud_file_action, 0},
    {"cloudForget", steam_cloud_file_action, 1},
    {"cloudRead", steam_cloud_read, 0},
    {"cloudWrite", steam_cloud_write, 0},
    {"setRichPresence", steam_set_rich_presence, 0},
    {"clearRichPresence", steam_clear_rich_presence, 0},
    {"friends", steam_friends, 0},
    {"friendRichPresence", steam_friend_rich_presence, 0},
    {"findLeaderboard", steam_find_leaderboard, 0},
    {"findOrCreateLeaderboard", steam_find_or_create_leaderboard, 0},
    {"uploadScore", steam_upload_score, 0},
    {"downloadScores", steam_download_scores, 0},
    {"leaderboardsInFlight", steam_in_flight, 0},
    {"createLobby", steam_create_lobby, 0},
    {"joinLobby", steam_join_lobby, 0},
    {"findLobbies", steam_find_lobbies, 0},
    {"leaveLobby", steam_leave_lobby, 0},
    {"lobbyData", steam_lobby_data, 0},
    {"setLobbyData", steam_set_lobby_data, 0},
    {"lobbyMemberData", steam_lobby_member_data, 0},
    {"setLobbyMemberData", steam_set_lobby_data, 1},
    {"lobbyMembers", steam_lobby_reader, 0},
    {"lobbyOwner", steam_lobby_reader, 1},
    {"lobbyMemberLimit", steam_lobby_reader, 2},
    {"setLobbyJoinable", steam_set_lobby_joinable, 0},
    {"lobbiesInFlight", steam_in_flight, 1},
    {"onLobbyEvent", steam_set_hook, 1},
    {"overlayEnabled", steam_overlay_flag, 0},
    {"overlayActive", steam_overlay_flag, 1},
    {"openOverlay", steam_open_overlay, 0},
    {"openOverlayUser", steam_open_overlay_user, 0},
    {"openOverlayUrl", steam_open_overlay_url, 0},
    {"openOverlayStore", steam_open_overlay_store, 0},
    {"openInviteDialog", steam_open_invite_dialog, 0},
    {"onOverlayChanged", steam_set_hook, 2},
    {"timelineMode", steam_timeline_mode, 0},
    {"timelineState", steam_timeline_state, 0},
    {"timelineEvent", steam_timeline_event, 0},
    {"screenshot", steam_screenshot, 0},
    {"onJoinRequested", steam_set_hook, 3},
    {"inviteFriend", steam_invite_friend, 0},
    {"onPersonaChanged", steam_set_hook, 0},
};

// Fails the build when a row is added or removed without updating the declared count, which also
// sizes the table in install_steam_api.
static_assert(std::size(kSteamMembers) == kSteamMemberCount);

}  // namespace

// ---- helpers shared with the pump and the tests ----

std::optional<std::uint64_t> parse_unsigned_id(std::string_view text) {
  // One leading plus sign is allowed. "+7" gives 7, while "+" alone is empty after this step and
  // "++7" stops at the second sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    // Digits only: blanks, a minus sign or a decimal point refuse the whole text. Leading zeros
    // are fine, so "007" is 7.
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. After 1844674407370955161 a final 5 is accepted,
    // giving the largest 64-bit value, while a final 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// True means an options table and then the callback, false a callback alone. Neither answer pushes
// or pops anything.
vexmora_core::Result<bool> callback_arg(lua_State* L, std::string_view call, int first) {
  const int second = first + 1;
  if (lua_istable(L, first)) {
    if (lua_isfunction(L, second)) return true;
    return vexmora_core::fail(std::string(call) + ": an options table must be followed by the callback function, got " +
                              steam_type_name(L, second));
  }
  // A callback in first place must be the last argument; a further value that isn't nil makes the
  // call fail.
  if (lua_isfunction(L, first) && lua_isnoneornil(L, second)) return false;
  return vexmora_core::fail(std::string(call) +
                            ": expected a callback function (or an options table then the callback), got " +
                            steam_type_name(L, first));
}

vexmora_core::Result<std::int32_t> opt_whole_number(lua_State* L, int table, std::string_view call,
                                                    std::string_view key, std::int32_t fallback) {
  // Index 0 is how steam_callback_args says that there are no options.
  if (table == 0) return fallback;
  lua_pushlstring(L, key.data(), key.size());
  lua_gettable(L, table);
  const int type = lua_type(L, -1);
  // The backtick opened here is closed by each of the messages below.
  std::string prefix = std::string(call) + ": `" + std::string(key);
  vexmora_core::Result<std::int32_t> out = fallback;
  if (type == LUA_TNUMBER) {
    const double v = lua_tonumber(L, -1);
    // Fractions are refused here, not dropped as they are for plain arguments: `count = 2.5` is an
    // error. NaN and infinities take this branch too.
    if (!std::isfinite(v) || v != std::trunc(v))
      out = vexmora_core::fail(prefix + " = " + plain_decimal(v) + "` is not a whole number");
    else if (v < -2147483648.0 || v > 2147483647.0)
      out = vexmora_core::fail(prefix + " = " + plain_decimal(v) +
                               "` is outside the range a leaderboard rank can be (-2147483648 to 2147483647)");
    else
      out = static_cast<std::int32_t>(v);
  } else if (type != LUA_TNIL) {
    out = vexmora_core::fail(prefix + "` takes a whole number, got " + steam_type_name(L, -1));
  }
  // Every path reaches this one pop, so the stack is level after a failure as well.
  lua_pop(L, 1);
  return out;
}

namespace {

// Takes over the callback's reference. It ends up in exactly one place: the failure list with its
// message, or the pending map under the handle.
void steam_queue(lua_State* L, std::vector<SteamCallbacks::Failure>& failed, std::map<std::uint64_t, int>& pending,
                 bool issued, std::uint64_t handle, int callback, std::string_view message) {
  if (!issued) {
    failed.push_back({callback, std::string(message)});
    return;
  }
  // try_emplace leaves an existing entry alone, so a handle that is already pending is noticed.
  // The newer callback takes the slot and the older reference is released; overwriting it directly
  // would leak that reference.
  auto [it, fresh] = pending.try_emplace(handle, callback);
  if (!fresh) vx_luau::unref(L, std::exchange(it->second, callback));
}

}  // namespace

// The caller must pass a callback reference it owns, and must not release it afterwards.
void queue_steam_callback(lua_State* L, SteamCallbacks& callbacks, bool issued, std::uint64_t handle, int callback,
                          std::string_view message) {
  steam_queue(L, callbacks.failed_leaderboard_calls, callbacks.pending_leaderboard_calls, issued, handle, callback,
              message);
}

void queue_steam_lobby_callback(lua_State* L, SteamCallbacks& callbacks, bool issued, std::uint64_t handle,
                                int callback, std::string_view message) {
  steam_queue(L, callbacks.failed_lobby_calls, callbacks.pending_lobby_calls, issued, handle, callback, message);
}

// Leaves one new table on the stack. Limit and owner are optional in LobbyInfo, and when absent
// their fields are simply not set, so scripts read nil.
void lobby_to_table(lua_State* L, const LobbyInfo& lobby) {
  lua_createtable(L, 0, 5);
  const int t = lua_gettop(L);
  steam_set_text(L, t, "id", steam_id_text(lobby.id));
  lua_pushnumber(L, static_cast<double>(lobby.member_count));
  lua_setfield(L, t, "memberCount");
  if (lobby.member_limit) {
    lua_pushnumber(L, static_cast<double>(*lobby.member_limit));
    lua_setfield(L, t, "memberLimit");
  }
  if (lobby.owner) steam_set_text(L, t, "owner", steam_id_text(*lobby.owner));
  lua_createtable(L, 0, static_cast<int>(lobby.data.size()));
  for (const auto& [k, v] : lobby.data) {
    // Key and value are both pushed with their lengths, so zero bytes inside either are kept.
    lua_pushlstring(L, k.data(), k.size());
    lua_pushlstring(L, v.data(), v.size());
    lua_rawset(L, -3);
  }
  lua_setfield(L, t, "data");
}

vexmora_core::Result<std::uint8_t> parse_clip_priority(std::string_view word) {
  // The answer is the position, so "none" is 0, "standard" 1 and "featured" 2. The match is exact,
  // and other spellings return an error that lists these words.
  constexpr std::array<std::string_view, 3> words = {"none", "standard", "featured"};
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == word) return static_cast<std::uint8_t>(i);
  return vexmora_core::fail(steam_word_error("steam.timelineEvent", "clip", word, steam_join(words)));
}

vexmora_core::Result<LobbyDistance> parse_lobby_distance(std::string_view call, std::string_view word) {
  // Cast by position to LobbyDistance, so this order must follow the enum.
  constexpr std::array<std::string_view, 4> words = {"close", "default", "far", "worldwide"};
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == word) return static_cast<LobbyDistance>(i);
  return vexmora_core::fail(steam_word_error(call, "distance", word, steam_join(words)));
}

void install_steam_api(lua_State* L, const SteamBackendCell& backend, const SteamCallbacksCell& callbacks) {
  lua_createtable(L, 0, kSteamMemberCount);
  const int t = lua_gettop(L);
  for (const SteamMember& m : kSteamMembers) {
    // Every function gets a record of its own. The backend and callback cells are the same in all
    // of them and just the selector differs.
    runtime::push_script_function(L, SteamRecord{backend, callbacks, m.selector}, m.fn);
    lua_setfield(L, t, m.name);
  }
  // Also pops the table, so the stack ends at the height it had on entry.
  lua_setglobal(L, "steam");
}

void install_steam_table(ScriptHost& host, const InstallOptions& options) {
  InstallStep step;
  // The step declares every name it will create, taken from the same list that install_steam_api
  // walks, so the two can't drift apart.
  for (const SteamMember& m : kSteamMembers) step.names.push_back({std::string("steam.") + m.name, "function"});
  step.names.push_back({"steam", "table"});
  // The cells are captured by value, so the step doesn't hold on to `host` itself.
  step.run = [backend = host.steam_backend, callbacks = host.steam_callbacks](lua_State* L) {
    install_steam_api(L, backend, callbacks);
  };
  run_reported_group(host, options, "[lua] failed to install the steam API: ", std::span(&step, 1));
}

}  // namespace vexmora_script
