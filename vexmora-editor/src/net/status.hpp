#pragma once
// What scripts see of the network: the status record and the owner map the
// shell publishes each tick, the player slots (predicted nodes) with the
// entity sets derived from them, and the one way back to offline.
#include <cstdint>
#include <map>
#include <string_view>

#include "vexmora_core/ecs.hpp"
#include "vexmora_net/session.hpp"
#include "vexmora_script/net_records.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::net {

/// Entity index to owner of every node with a `Replicated` component.
vexmora_script::NodeOwners collect_replicated_owners(const vexmora_core::ecs::World& world);

/// The identities of the session's connected peers, in peer-list order.
std::map<std::uint64_t, vexmora_net::PeerIdentity> peer_identities(const vexmora_net::NetSession& session);
/// The same, written over `out`: entries of peers gone are dropped, the rest
/// assigned in place.
void assign_peer_identities(std::map<std::uint64_t, vexmora_net::PeerIdentity>& out,
                            const vexmora_net::NetSession& session);

/// Player slots (predicted nodes) in `Transform` order: slot j > 0 goes to
/// peer j unless `dedicated`; every slot replicates its body.
void assign_player_slots(vexmora_core::ecs::World& world, bool dedicated);
void collect_owned_slots(app::Editor& editor);
void rebuild_slot_sets(app::Editor& editor);
void mark_idle_player_slots(app::Editor& editor);

/// The status of a process that is offline or hosts.
void publish_net_status(app::Editor& editor);
/// The status, is-server flag and owner map written into the script host.
void store_net_status(app::Editor& editor, vexmora_script::NetStatus status, vexmora_script::NodeOwners owners);

/// Ends every session and goes back to offline; logs "🌐 session ended
/// (REASON)" when there was one.
void end_session(app::Editor& editor, std::string_view reason);

}  // namespace vexmora_editor::net
