#pragma once
// A host's network work at the end of each fixed tick: the session gets the
// tick's synced values, bodies and animators and sends its snapshots; the
// calls and data peers sent reach the scripts (with the world as a stamped
// call's sender saw it); joins and leaves become script events.
#include <cstdint>
#include <vector>

#include "anim/replication.hpp"
#include "vexmora_net/session.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/synced.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::net {

void update_hosted_session(app::Editor& editor, std::uint64_t tick);

/// The calls and data of the session's inbox, handed to the scripts in order.
void deliver_inbox(app::Editor& editor, std::vector<vexmora_net::InboxItem> inbox, std::uint64_t tick, bool hosted);

/// Where a server finds the world as a stamped call's sender saw it.
struct RewindSource {
  const vexmora_net::NetSession& session;
  const anim::ReplicaHistory& history;
};
/// The calls and data handed to `host`'s scripts in order; with a rewind
/// source a call sent with its input is judged against the rewound world.
void deliver_calls(vexmora_script::ScriptHost& host, vexmora_core::ecs::World& world,
                   std::vector<vexmora_net::InboxItem> inbox, std::uint64_t tick, const RewindSource* rewind);

/// The scripts' changed synced values of nodes that still have a
/// `Transform`, as a session sends them.
std::vector<vexmora_net::SyncedVarsRecord> synced_records(const vexmora_core::ecs::World& world,
                                                          std::vector<vexmora_script::SyncedScriptState> synced);
/// Every linked body's velocity and grounded flag, in link order.
std::vector<std::pair<vexmora_core::ecs::Entity, vexmora_net::BodyState>> linked_body_states(
    const vexmora_physics::PhysicsWorld& sim);

}  // namespace vexmora_editor::net
