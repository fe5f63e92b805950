/*
 * Drives the network part of a fixed tick from two entry points. hosted_intake runs before the
 * ordinary fixed hooks: it polls the hosted session, then lends the script input to each peer in
 * turn while that peer's avatar runs. update_network does the upkeep, applies queued commands, and
 * then follows either the client path or the hosted path. Both share the session slots in the
 * editor's network state.
 */
#include "net/net.hpp"

#include <algorithm>
#include <utility>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "net/client_update.hpp"
#include "net/commands.hpp"
#include "net/ghost.hpp"
#include "net/harness_server.hpp"
#include "net/hosted_tick.hpp"
#include "net/input_frames.hpp"
#include "net/status.hpp"
#include "net/tokens.hpp"
#include "net/voice.hpp"
#include "vexmora_input/system.hpp"
#include "vexmora_script/budget.hpp"

namespace vexmora_editor::net {

NetClock::time_point net_now(const NetState& net) { return net.services.now ? net.services.now() : NetClock::now(); }

namespace {

void pump_notices(app::Editor& e) {
  if (!e.net.server_session) return;
  vexmora_net::NetSession& session = *e.net.server_session;
  std::vector<std::string> lines = session.transport->take_notices();
  // The newest line is copied here because the loops below move the texts into the console. With
  // no new lines the previous notice stays.
  if (!lines.empty()) e.net.notice = lines.back();
  std::vector<std::string> log = std::exchange(session.log, {});
  const app::Level level = e.net.dedicated ? app::Level::Warning : app::Level::Info;
  for (auto& line : lines) app::console_log(e.app.console, level, std::move(line));
  for (auto& line : log) app::console_log(e.app.console, level, std::move(line));
}

}  // namespace

void hosted_intake(app::Editor& e, std::uint64_t tick, float session_time) {
  if (!e.net.server_session || e.net.client_session) return;
  // The avatars peers drive run their fixed hooks on those peers' inputs.
  std::vector<std::pair<vexmora_core::ecs::Entity, std::uint64_t>> remote;
  // Owner 0 is the host itself, whose avatar stays in the ordinary passes.
  for (const auto& [entity, owner] : e.net.owned_slots)
    if (owner != 0) remote.emplace_back(entity, owner);
  // They run here only, not in the ordinary passes with the local input.
  std::unordered_set<std::uint32_t> avatars;
  for (const auto& [entity, peer] : remote) avatars.insert(entity.index);
  // Compares the last recorded set with the new one. If it was {4, 7} and is now {7, 9}, 4 returns
  // to the ordinary passes and 9 leaves them. This comes before the early return below, so the
  // last avatar to lose its peer is released too.
  for (const std::uint32_t index : e.net.remote_avatars)
    if (!avatars.contains(index)) e.script.always_skip.erase(index);
  for (const std::uint32_t index : avatars) e.script.always_skip.insert(index);
  e.net.remote_avatars = std::move(avatars);
  if (remote.empty()) return;
  e.net.server_session->poll_session(e.world.entities, tick);
  const vexmora_script::InputSnapshot local = *e.script.input->borrow();
  // Each peer's actions stand in for player 0 only while that peer's avatar
  // runs; every other script, the host's own avatar among them, reads the
  // host's own actions of the tick afterwards.
  const LocalActions actions = keep_local_actions(e.script);
  for (const auto& [entity, peer] : remote) {
    // Looked at again for each avatar, since the hooks of the one before have run in between.
    if (!e.net.server_session) break;
    const vexmora_net::NetInput input = e.net.server_session->take_peer_input(peer, tick);
    snapshot_input_actions(e.script, input);
    for (const std::uint8_t pass : {std::uint8_t{0}, std::uint8_t{1}})
      vexmora_script::run_fixed_hooks(e.script, e.world.entities, entity.index, e.frame.tick_length, session_time, pass);
  }
  *e.script.input->borrow_mut() = local;
  restore_local_actions(e.script, actions);
}

void update_network(app::Editor& e, std::uint64_t tick) {
  update_voice(e, e.frame.tick_length);
  relay_presence(e);
  verifier_upkeep(e);
  pump_notices(e);
  // Commands come before the choice of path, so the test below sees the session slots as the
  // commands left them.
  apply_net_commands(e);
  if (e.net.link_hub) {
    vexmora_net::local_hub_set_link(*e.net.link_hub, e.net.sim_latency, std::clamp(e.net.sim_loss, 0.0f, 1.0f));
    vexmora_net::local_hub_set_clock(*e.net.link_hub, tick);
  }
  // A joined client finishes its tick inside this branch; the hosted session, the ghost client and
  // the status call below are not reached.
  if (e.net.client_session) {
    complete_pending_hello(e);
    update_client_session(e, tick);
    step_harness_server(e, tick);
    return;
  }
  update_hosted_session(e, tick);
  update_ghost_client(e);
  publish_net_status(e);
}

}  // namespace vexmora_editor::net
