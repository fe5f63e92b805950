// The delivery pass of the `steam` table: once per script pass it polls the
// backend, then answers the calls in flight and calls the hooks, every call
// protected and made with no cell borrowed, so that a callback may call any
// `steam` function; what it starts is answered by the next pass.
#include <string>
#include <utility>
#include <variant>
#include <vector>

extern "C" {
#include <lua.h>
}

#include <vx_luau/state.hpp>

#include "vexmora_script/host.hpp"
#include "vexmora_script/steam_api.hpp"
#include "world/async_answer.hpp"

namespace vexmora_script {

namespace {

struct PumpPoll {
  bool persona = false;
  std::vector<LeaderboardResult> boards;
  std::vector<LobbyResult> lobbies;
  std::vector<LobbyEvent> events;
  std::vector<bool> overlay;
  std::vector<JoinRequest> joins;
};

PumpPoll pump_poll(SteamBackend& backend) {
  PumpPoll p;
  backend.run_callbacks();
  if (auto* f = backend.user_facet()) p.persona = f->take_persona_changed();
  if (auto* f = backend.leaderboard_facet()) p.boards = f->take_leaderboard_results();
  if (auto* f = backend.lobby_facet()) {
    p.lobbies = f->take_lobby_results();
    p.events = f->take_lobby_events();
  }
  if (auto* f = backend.overlay_facet()) p.overlay = f->take_overlay_changes();
  if (auto* f = backend.friends_facet()) p.joins = f->take_join_requests();
  return p;
}

// Takes the failures of a kind, then the callbacks of the results that
// answer a pending call; a result nobody waits for is dropped.
template <class Outcome, class Result>
std::vector<std::pair<int, Outcome>> pump_collect(std::vector<SteamCallbacks::Failure>& failed,
                                                  std::map<std::uint64_t, int>& pending, std::vector<Result>& results) {
  std::vector<std::pair<int, Outcome>> out;
  for (auto& f : std::exchange(failed, {})) out.emplace_back(f.callback, SteamCallFailed{std::move(f.message)});
  for (auto& r : results) {
    auto it = pending.find(r.handle);
    if (it == pending.end()) continue;
    out.emplace_back(it->second, std::move(r.outcome));
    pending.erase(it);
  }
  return out;
}

void pump_text(lua_State* L, int t, const char* key, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_setfield(L, t, key);
}

void pump_number(lua_State* L, int t, const char* key, double v) {
  lua_pushnumber(L, v);
  lua_setfield(L, t, key);
}

int pump_failed(lua_State* L, const SteamCallFailed& f) {
  lua_pushnil(L);
  lua_pushlstring(L, f.message.data(), f.message.size());
  return 2;
}

int pump_push_board(lua_State* L, const LeaderboardOutcome& outcome) {
  if (const auto* b = std::get_if<LeaderboardBoard>(&outcome)) {
    lua_createtable(L, 0, 5);
    const int t = lua_gettop(L);
    pump_text(L, t, "id", std::to_string(b->id));
    pump_text(L, t, "name", b->name);
    pump_number(L, t, "entryCount", b->entry_count);
    if (b->sort) pump_text(L, t, "sort", *b->sort == LeaderboardSort::ascending ? "ascending" : "descending");
    if (b->display) {
      static const char* const words[] = {"numeric", "seconds", "milliseconds"};
      pump_text(L, t, "display", words[static_cast<int>(*b->display)]);
    }
  } else if (std::holds_alternative<LeaderboardNotFound>(outcome)) {
    lua_pushnil(L);
  } else if (const auto* u = std::get_if<LeaderboardUploaded>(&outcome)) {
    lua_createtable(L, 0, 4);
    const int t = lua_gettop(L);
    pump_number(L, t, "score", u->score);
    lua_pushboolean(L, u->changed);
    lua_setfield(L, t, "changed");
    pump_number(L, t, "rank", u->rank);
    pump_number(L, t, "previousRank", u->previous_rank);
  } else if (const auto* d = std::get_if<LeaderboardDownloaded>(&outcome)) {
    lua_createtable(L, static_cast<int>(d->entries.size()), 0);
    const int t = lua_gettop(L);
    for (std::size_t i = 0; i < d->entries.size(); ++i) {
      const ScoreEntry& e = d->entries[i];
      lua_createtable(L, 0, 4);
      const int row = lua_gettop(L);
      pump_text(L, row, "userId", std::to_string(e.user_id));
      pump_number(L, row, "rank", e.rank);
      pump_number(L, row, "score", e.score);
      lua_createtable(L, static_cast<int>(e.details.size()), 0);
      for (std::size_t k = 0; k < e.details.size(); ++k) {
        lua_pushnumber(L, e.details[k]);
        lua_rawseti(L, -2, static_cast<int>(k + 1));
      }
      lua_setfield(L, row, "details");
      lua_rawseti(L, t, static_cast<int>(i + 1));
    }
  } else {
    return pump_failed(L, std::get<SteamCallFailed>(outcome));
  }
  lua_pushnil(L);
  return 2;
}

int pump_push_lobby(lua_State* L, const LobbyOutcome& outcome) {
  if (const auto* one = std::get_if<LobbyInfo>(&outcome)) {
    lobby_to_table(L, *one);
  } else if (const auto* many = std::get_if<std::vector<LobbyInfo>>(&outcome)) {
    lua_createtable(L, static_cast<int>(many->size()), 0);
    for (std::size_t i = 0; i < many->size(); ++i) {
      lobby_to_table(L, (*many)[i]);
      lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
  } else {
    return pump_failed(L, std::get<SteamCallFailed>(outcome));
  }
  lua_pushnil(L);
  return 2;
}

int pump_push_event(lua_State* L, const LobbyEvent& e) {
  lua_createtable(L, 0, 4);
  const int t = lua_gettop(L);
  const std::string lobby = std::to_string(e.lobby);
  pump_text(L, t, "lobby", lobby);
  if (e.kind == LobbyEvent::Kind::member) {
    static const char* const changes[] = {"entered", "left", "disconnected", "kicked", "banned"};
    pump_text(L, t, "kind", "member");
    pump_text(L, t, "user", std::to_string(e.user));
    // A code past the known five reads as the last one: the member is gone.
    pump_text(L, t, "change", changes[e.change < 5 ? e.change : 4]);
  } else {
    pump_text(L, t, "kind", "data");
    pump_text(L, t, "whose", e.user == e.lobby ? "lobby" : "member");
    pump_text(L, t, "member", std::to_string(e.user));
  }
  return 1;
}

int pump_push_join(lua_State* L, const JoinRequest& r) {
  lua_createtable(L, 0, 2);
  const int t = lua_gettop(L);
  if (const auto* connect = std::get_if<std::string>(&r.target))
    pump_text(L, t, "connect", *connect);
  else
    pump_text(L, t, "lobby", std::to_string(std::get<std::uint64_t>(r.target)));
  if (r.friend_id) pump_text(L, t, "friend", std::to_string(*r.friend_id));
  return 1;
}

// The hook in a slot now, read under a short borrow, as a reference of the
// pump's own: a hook replaced while it runs stays callable until the pump
// releases it.
std::optional<int> pump_hook_locked(lua_State* L, const std::optional<int>& hook) {
  if (!hook) return std::nullopt;
  vx_luau::push_ref(L, *hook);
  return vx_luau::ref(L);
}
std::optional<int> pump_hook(ScriptHost& host, std::optional<int> SteamCallbacks::*slot) {
  return pump_hook_locked(host.state(), (*host.steam_callbacks->borrow()).*slot);
}

// Calls the hook once per item and releases the pump's reference.
template <class Items, class Push>
void pump_call_hook(ScriptHost& host, int hook, const Items& items, Push push, std::string_view failure) {
  for (const auto& item : items)
    call_back_script(host, hook, [&](lua_State* S) { return push(S, item); }, failure, false);
  vx_luau::unref(host.state(), hook);
}

}  // namespace

void pump_steam_callbacks(ScriptHost& host) {
  lua_State* L = host.state();
  // 1. Poll, with the backend released before anything else runs.
  PumpPoll poll;
  {
    auto backend = host.steam_backend->borrow();
    poll = pump_poll(**backend);
  }
  // 2-4. The waiting join requests, and the deliveries of this pass.
  std::vector<std::pair<int, LeaderboardOutcome>> boards;
  std::vector<std::pair<int, LobbyOutcome>> lobbies;
  std::optional<int> lobby_hook;
  {
    auto calls = host.steam_callbacks->borrow_mut();
    for (auto& j : poll.joins) calls->join_requests.push_back(std::move(j));
    boards = pump_collect<LeaderboardOutcome>(calls->failed_leaderboard_calls, calls->pending_leaderboard_calls,
                                              poll.boards);
    lobbies = pump_collect<LobbyOutcome>(calls->failed_lobby_calls, calls->pending_lobby_calls, poll.lobbies);
    // 5. The lobby hook as it is now: one set by a delivery below first
    // hears events at the next pass.
    if (!poll.events.empty()) lobby_hook = pump_hook_locked(L, calls->on_lobby_event);
  }
  // 6. Persona.
  if (poll.persona)
    if (auto hook = pump_hook(host, &SteamCallbacks::on_persona_changed))
      pump_call_hook(host, *hook, std::vector<int>{0}, [](lua_State*, int) { return 0; },
                     "steam.onPersonaChanged callback");
  // 7-8. The answers, in call order.
  for (const auto& [callback, outcome] : boards)
    call_back_script(host, callback, [&](lua_State* S) { return pump_push_board(S, outcome); },
                     "steam leaderboard callback");
  for (const auto& [callback, outcome] : lobbies)
    call_back_script(host, callback, [&](lua_State* S) { return pump_push_lobby(S, outcome); },
                     "steam lobby callback");
  // 9. Lobby events, lost without a hook.
  if (lobby_hook) pump_call_hook(host, *lobby_hook, poll.events, pump_push_event, "steam.onLobbyEvent callback");
  // 10. Overlay changes, lost without a hook.
  if (!poll.overlay.empty())
    if (auto hook = pump_hook(host, &SteamCallbacks::on_overlay_changed))
      pump_call_hook(host, *hook, poll.overlay, [](lua_State* S, bool shown) {
        lua_pushboolean(S, shown);
        return 1;
      }, "steam.onOverlayChanged callback");
  // 11. Join requests wait for a hook, then arrive together.
  if (auto hook = pump_hook(host, &SteamCallbacks::on_join_requested)) {
    std::vector<JoinRequest> joins = std::exchange(host.steam_callbacks->borrow_mut()->join_requests, {});
    pump_call_hook(host, *hook, joins, pump_push_join, "steam.onJoinRequested callback");
  }
}

}  // namespace vexmora_script
