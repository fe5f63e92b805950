#pragma once
// The `steam` table: 72 members, installed whole whether or not Steam can be
// reached, so that a script written for Steam loads and runs unchanged. Each
// member checks its arguments as it would with Steam there, then answers
// through `SteamBackend`; with `AbsentSteamBackend` readers answer nil,
// actions false and "Steam isn't available in this session", and
// asynchronous calls hand that text to their callback at the next delivery
// pass (`pump_steam_callbacks`), never from inside the call.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vexmora_core/result.hpp"
#include "vexmora_script/steam_backend.hpp"

struct lua_State;

namespace vexmora_script {

template <class T>
class Cell;
class ScriptHost;
struct InstallOptions;

using SteamBackendCell = std::shared_ptr<Cell<std::shared_ptr<SteamBackend>>>;
using SteamCallbacksCell = std::shared_ptr<Cell<SteamCallbacks>>;

/// The answer of every action and asynchronous call whose facet is absent.
inline constexpr std::string_view kSteamAbsent = "Steam isn't available in this session";

/// The number of members of `steam`.
inline constexpr int kSteamMemberCount = 72;

/// Builds the table with every member, in registration order, and sets the
/// global `steam`; raises the first error met, leaving `steam` unset.
void install_steam_api(lua_State* L, const SteamBackendCell& backend, const SteamCallbacksCell& callbacks);

/// The installer's step: "[lua] failed to install the steam API: " and the
/// error's text on failure; the rest of the API goes on without `steam`.
void install_steam_table(ScriptHost& host, const InstallOptions& options);

/// An id: an optional "+" then decimal digits only, up to
/// 18446744073709551615; none for anything else.
std::optional<std::uint64_t> parse_unsigned_id(std::string_view text);

/// The two trailing values of an asynchronous call (stack indices `first`
/// and `first + 1`): an options table then the callback, or the callback
/// alone. Answers whether options came (at `first`), or the error text.
vexmora_core::Result<bool> callback_arg(lua_State* L, std::string_view call, int first);

/// Option `key` of the options table at `table` (0: no table) as a signed
/// 32-bit whole number, `fallback` when absent or nil; else the error text.
vexmora_core::Result<std::int32_t> opt_whole_number(lua_State* L, int table, std::string_view call,
                                                    std::string_view key, std::int32_t fallback);

/// Files a leaderboard call's callback (a registry reference, taken over):
/// under `handle` when the call went out (a callback waiting there already is
/// released uncalled), else with `message` for the next pass.
void queue_steam_callback(lua_State* L, SteamCallbacks& callbacks, bool issued, std::uint64_t handle, int callback,
                          std::string_view message);
/// The same for the lobby calls.
void queue_steam_lobby_callback(lua_State* L, SteamCallbacks& callbacks, bool issued, std::uint64_t handle,
                                int callback, std::string_view message);

/// Pushes a lobby as a script table: `id`, `memberCount`, `memberLimit`,
/// `owner` (ids as decimal text) and `data`.
void lobby_to_table(lua_State* L, const LobbyInfo& lobby);

/// The message of a timeline clip word or a lobby distance word that is not
/// one of the accepted ones (exact bytes); nothing when accepted.
vexmora_core::Result<std::uint8_t> parse_clip_priority(std::string_view word);
vexmora_core::Result<LobbyDistance> parse_lobby_distance(std::string_view call, std::string_view word);

/// One delivery pass: polls the backend, then calls the waiting callbacks
/// and the hooks, each protected; a failure is one error line on the host's
/// console and the pass goes on.
void pump_steam_callbacks(ScriptHost& host);

}  // namespace vexmora_script
