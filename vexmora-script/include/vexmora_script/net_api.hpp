#pragma once
// The `net` table: scripts host, join and leave sessions, talk to peers and
// manage replicated nodes by queuing commands for the shell, and read the
// session and rollback records it publishes. Nothing here opens a socket.
#include <cstdint>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"

namespace vexmora_script {

/// The step that builds the whole `net` table and only then sets the global.
InstallStep net_table_step(const ScriptHost& host);

/// The deterministic draw behind `net.random`: the `draw`-th number of a tick
/// of a match with `seed`, in [0, 1).
double net_random_unit(std::uint64_t seed, std::uint64_t tick, std::uint64_t draw);

}  // namespace vexmora_script
