#pragma once
// The local test harness's server: the authoritative side of a session run
// inside the same process as the visible game, which plays as its client
// over the in-process link. It has its own world, script host, physics and
// animators; its scripts read the visible game's input as the server
// received it, and everything they print reaches the one console behind
// "[server] ". Nothing in the player makes one: tests build it, and the
// network pump steps it whenever one is present.
#include <cstdint>

#include "anim/replication.hpp"
#include "anim/runtime.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_net/session.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_script/host.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::net {

struct HarnessServer {
  /// The server-role session over the in-process link.
  vexmora_net::NetSession session;
  vexmora_script::ScriptHost script;
  vexmora_core::ecs::World world;
  vexmora_physics::PhysicsWorld physics;
  /// The newest ticks' replicated nodes, for calls sent with their input.
  anim::ReplicaHistory rewind_history;
  anim::AnimRuntime animators;
  /// The harness client's peer id on the session: the visible game's.
  std::uint64_t local_peer = 0;
  /// 0 until the first harness tick ran, then the next one to run.
  std::uint64_t next_server_tick = 0;
};

/// One complete harness tick numbered `tick`: intake, input, status, the
/// scripts with their received calls, physics, the scripts' net commands,
/// history, bodies and animators into the session, the snapshots, events,
/// the refused requests, the console and the spawns. Nothing without a
/// harness server.
void update_server_session(app::Editor& editor, std::uint64_t tick);

/// The harness ticks a client at `client_tick` lets run: each tick number
/// once, up to the client's tick less the link's latency less one, at most
/// four per call.
void step_harness_server(app::Editor& editor, std::uint64_t client_tick);

}  // namespace vexmora_editor::net
