#pragma once
// The host's side of a network session: the scripts' synced values going
// out and coming in, `net.on` events, the lag-compensation view of a remote
// call, and the reset when a session ends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vexmora_core/save_value.hpp>

#include "vexmora_script/host.hpp"

namespace vexmora_script {

/// One script instance's replicable synced values, ascending by key bytes.
struct SyncedScriptState {
  std::string kind;
  std::uint32_t node = 0;
  std::vector<std::pair<std::string, vexmora_core::save::SaveValue>> values;
  bool operator==(const SyncedScriptState&) const = default;
};

/// Every instance's synced values that can travel. A value that cannot is
/// left out and reported once per (kind, node, key) until the session resets.
/// Runs no script code.
std::vector<SyncedScriptState> collect_synced(ScriptHost& host);

/// Writes values received from the server straight into an instance's synced
/// table (no CLIENT warning); a value that cannot be rebuilt is skipped, as
/// is an instance that is gone.
void apply_synced_values(ScriptHost& host, const SyncedScriptState& state);

/// Calls every `net.on` handler of `event`: with the peer id when `with_peer`,
/// else with the payload when there is one, else with nothing. A failing
/// handler is one Console line and the others still run.
void dispatch_net_events(ScriptHost& host, World& world, std::string_view event, bool with_peer, std::uint64_t peer,
                         const std::optional<std::string>& payload);

/// Calls every `net.on("desync")` handler with one table: `tick`, and `node`
/// when a node is named.
void dispatch_desync(ScriptHost& host, World& world, std::uint64_t tick, const std::optional<std::string>& node);

/// Stores or clears the view `net.rewind` uses while a stamped call is
/// delivered.
void set_lag_comp_context(ScriptHost& host, std::optional<LagCompContext> context);

/// Back to offline: pending commands dropped, the status record offline, no
/// lag-comp view, and the once-only warnings armed again. Scripts keep their
/// synced tables and `net.on` handlers.
void reset_script_net_state(ScriptHost& host);

}  // namespace vexmora_script
