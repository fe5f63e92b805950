#pragma once
// A joined game's work at the end of each fixed tick: the local input goes
// out on the input clock, the host's messages are applied to the world and
// the scripts (synced values, spawns, calls, events, a scene switch), and
// the status scripts read is published.
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include "vexmora_net/session.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::net {

void update_client_session(app::Editor& editor, std::uint64_t tick);

/// Bodies and colliders for nodes that came and went through the session.
void settle_net_spawns(app::Editor& editor,
                       std::span<const std::tuple<std::uint64_t, vexmora_core::ecs::Entity, std::optional<std::uint64_t>>> spawns,
                       std::span<const std::uint32_t> despawns);

/// Input lead in ticks at Connected for a round trip: ceil(rtt / 1000 × 60) + 3.
std::int64_t connect_lead(float rtt_ms);

}  // namespace vexmora_editor::net
