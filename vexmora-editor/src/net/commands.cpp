/*
 * Carries out the network requests that scripts have queued: the queue is taken in one go and each
 * request is dispatched by its type to a helper, in queue order. The helpers share the editor's
 * net state, where a server session means this process hosts, and a client session is consulted
 * only when there is none. Requests about a node pass through one lookup that also demands a
 * hosted session, so elsewhere they end quietly. Refusals by the session come back as console
 * warnings, not errors. The list of owned slots must match node ownership, so helpers that change
 * it rebuild the sets derived from it.
 */
#include "net/commands.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "net/host.hpp"
#include "net/join.hpp"
#include "net/spawn.hpp"
#include "net/status.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_net/relay.hpp"
#include "vexmora_physics/world.hpp"

namespace vexmora_editor::net {

namespace {

using vexmora_core::ecs::Entity;
using vexmora_core::net::Replicated;
using vexmora_core::text::trim_white_space;
namespace vs = vexmora_script;

void commands_warn(app::Editor& e, std::string text) {
  app::console_log(e.app.console, app::Level::Warning, std::move(text));
}

std::string commands_fixed(double value, int decimals) {
  char buf[64];
  // The write is bounded by the buffer and always terminated, so a number longer than 63
  // characters is cut short.
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

// The node a command names, when it is alive, placed and hosted.
std::optional<Entity> commands_node(app::Editor& e, std::uint32_t index) {
  const auto& world = e.world.entities;
  // The index comes from a script, so it is checked against the table before the next line reads
  // from it. Callers rely on the session check here and use the server session without testing it
  // again.
  if (index >= world.generations().size() || !e.net.server_session) return std::nullopt;
  // A script gives a bare index, so the generation is the slot's current one: the result is
  // whatever entity lives there now, even if the script meant an earlier one.
  const Entity entity{index, world.generations()[index]};
  if (!world.is_alive(entity) || !world.get<vexmora_core::ecs::Transform>(index)) return std::nullopt;
  return entity;
}

// Tells the caller whether a slot was removed, so a despawn that touched none can skip the
// rebuild.
bool commands_drop_slot(app::Editor& e, Entity entity) {
  return std::erase_if(e.net.owned_slots, [&](const auto& slot) { return slot.first == entity; }) > 0;
}

void commands_host(app::Editor& e, const vs::HostSession& c) {
  NetState& n = e.net;
  // The hosting calls below receive just the editor and perhaps a relay or port, so the delay,
  // address and verification flag are put on the net state before any of them runs.
  n.pending_input_delay = c.input_delay;
  if (c.address) {
    std::string_view address = trim_white_space(*c.address);
    // A direct address may be written with its scheme, once or more.
    for (auto read = vexmora_net::read_scheme_address(address); read && read->scheme == "quic";
         read = vexmora_net::read_scheme_address(address))
      address = read->rest;
    // Until here the address is a view into the command's own string, so it has to be copied to
    // outlive the command.
    n.direct_address = std::string(address);
  } else {
    // Without this, a host request that gives no address would inherit the one from an earlier
    // request.
    n.direct_address.reset();
  }
  n.require_verified = c.require_verified;
  // A relay takes precedence over a port, and a port over hosting in the editor, so a request with
  // both a relay and a port is hosted through the relay.
  if (c.relay) {
    const std::string_view relay = trim_white_space(*c.relay);
    if (relay.empty() || relay == "cloud" || (relay.size() > 5 && relay.starts_with("cloud:")))
      host_in_cloud(e, relay);
    else
      host_via_relay(e, *c.relay);
  } else if (c.port) {
    host_direct(e, *c.port);
  } else {
    host_in_editor(e);
  }
  // Interest, admission and the player limit live on the session itself, so they can be set only
  // once hosting has produced one; if it has not, they are skipped.
  if (n.server_session) {
    vexmora_net::NetSession& session = *n.server_session;
    if (c.interest) {
      vexmora_net::InterestSettings settings;
      settings.radius = *c.interest;
      settings.margin = 25.0;
      // With no budget given, 16384 is used and reported below as 16 KB/s. The report divides
      // whole numbers, so 1500 would read as 1.
      settings.budget = c.interest_budget.value_or(16384);
      settings.occlusion_grace = 3;
      settings.enabled = true;
      // Naming a layer is what switches line of sight on; the name itself is kept on the net state
      // further down.
      settings.line_of_sight = c.interest_occlusion.has_value();
      session.set_interest_settings(settings);
      app::console_log(e.app.console, app::Level::Info,
                       "\U0001F310 interest management ON \u2014 " + commands_fixed(settings.radius, 0) + " m radius, " +
                           std::to_string(settings.budget / 1024) +
                           " KB/s per client. Clients hear about their neighbourhood only; flag global objects "
                           "\"always relevant\" on their Networked component.");
    }
    // The policy is built from nothing and replaces the session's whole policy, so no allow or
    // deny entry survives from an earlier host request.
    vexmora_net::AdmissionPolicy policy;
    policy.allow.insert(c.allow.begin(), c.allow.end());
    policy.deny.insert(c.deny.begin(), c.deny.end());
    policy.require_identity = c.require_identity;
    policy.require_verified = c.require_verified;
    // This decides only whether a warning is due. The policy is installed either way, and an empty
    // one is a valid choice.
    const bool said = c.require_identity || c.require_verified || !c.allow.empty() || !c.deny.empty();
    session.admission_policy = std::move(policy);
    if (said) {
      if (c.require_verified) {
        if (c.port && !n.direct_address)
          commands_warn(e, "\U0001F310 requireVerified on a direct host needs address = \"host:port\" (the address "
                           "players join), or no join token can name this server and every player is refused.");
      } else {
        commands_warn(e, "\U0001F310 a join policy is in force without requireVerified, so an account claim counts "
                         "whether or not Vexmora Cloud proved it. allow/deny lists then keep out the careless, not the "
                         "determined: add requireVerified = true to net.host{} to accept only proven accounts.");
      }
    }
    session.max_players = c.max_players;
  }
  // Assigned even when no layer was named, which clears the layer of an earlier host request.
  n.line_of_sight_layer = c.interest_occlusion;
  if (c.interest_occlusion) {
    const std::string& layer = *c.interest_occlusion;
    // The project's physics layers are what the physics world is built with.
    bool present = !e.world.physics || !e.world.physics->simulation();
    // With no physics simulation there is no list of layers to search, so the name counts as
    // present and no false warning is printed.
    if (!present) {
      const auto& names = e.world.physics->simulation()->layers.names;
      present = std::find(names.begin(), names.end(), layer) != names.end();
    }
    // A known layer with a radius is confirmed and an unknown one is warned about. Without a
    // radius the last warning applies, whether or not the layer exists.
    if (present && c.interest)
      app::console_log(e.app.console, app::Level::Info,
                       "\U0001F310 line-of-sight interest ON \u2014 a client is told about a node only when nothing on \"" +
                           layer +
                           "\" stands between them. This is a security boundary, not a bandwidth one: a radius alone "
                           "still hands a modified client every position inside it.");
    else if (c.interest)
      commands_warn(e, "net.host{ interestOcclusion = \"" + layer +
                           "\" }: no layer named that in this project, so NOTHING blocks sight and every client is told "
                           "about its whole radius. Add the layer in Project Settings, or name the one your walls are on.");
    else
      commands_warn(e, "net.host{ interestOcclusion = \"" + layer +
                           "\" } without `interest` does nothing \u2014 line of sight narrows the radius, it does not "
                           "replace it. Add `interest = <metres>`.");
  }
}

void commands_input_delay(app::Editor& e, std::uint8_t d) {
  // The clamped value is both stored and reported; the original is kept to decide on the warning
  // and to name it there.
  const std::uint8_t used = std::min<std::uint8_t>(d, vexmora_net::kMaxInputDelay);
  e.net.pending_input_delay = used;
  // Ticks run at 60 a second, so 3 ticks are 50 ms and 2 ticks print as 33 ms.
  const float ms = static_cast<float>(used) * 1000.0f / 60.0f;
  app::console_log(e.app.console, app::Level::Info,
                   "\u2694 input delay set to " + std::to_string(used) + " tick(s) (" + commands_fixed(ms, 0) +
                       " ms) \u2014 takes effect at the next match, not this one");
  if (d > vexmora_net::kMaxInputDelay)
    commands_warn(e, "net.setInputDelay(" + std::to_string(d) + ") clamped to " +
                         std::to_string(vexmora_net::kMaxInputDelay) +
                         " \u2014 the state ring only holds so many ticks, and a delay past it could not be rolled back to");
}

void commands_message(app::Editor& e, vs::CallRpc&& call) {
  // Starts out as success, so a call made with neither a server nor a client session is dropped
  // without a warning.
  vexmora_core::Result<void> queued;
  if (e.net.server_session) {
    // A host may address one peer or all of them. A client's call goes to the host whatever peer
    // it named, and only a client passes on the request to travel with its input.
    const auto target = call.to ? vexmora_net::RpcTarget::to(*call.to) : vexmora_net::RpcTarget::all();
    queued = e.net.server_session->queue_rpc(call.name, std::move(call.value), target, false);
  } else if (e.net.client_session) {
    queued = e.net.client_session->queue_rpc(call.name, std::move(call.value), vexmora_net::RpcTarget::host(),
                                             call.with_input);
  }
  if (!queued) commands_warn(e, queued.error().message);
}

void commands_data(app::Editor& e, vs::SendData&& data) {
  // Copied by range rather than as text, so zero bytes inside the data are carried along.
  std::vector<std::uint8_t> payload(data.data.begin(), data.data.end());
  vexmora_core::Result<void> queued;
  if (e.net.server_session) {
    const auto target = data.to ? vexmora_net::RpcTarget::to(*data.to) : vexmora_net::RpcTarget::all();
    queued = e.net.server_session->queue_send(data.name, std::move(payload), target);
  } else if (e.net.client_session) {
    queued = e.net.client_session->queue_send(data.name, std::move(payload), vexmora_net::RpcTarget::host());
  }
  if (!queued) commands_warn(e, queued.error().message);
}

void commands_despawn(app::Editor& e, std::uint32_t index) {
  const auto entity = commands_node(e, index);
  if (!entity) return;
  // The entity was copied out beforehand, so its index can still name the physics body once the
  // session has despawned the node.
  e.net.server_session->despawn_replicated(e.world.entities, *entity);
  if (e.world.physics)
    if (auto* sim = e.world.physics->simulation()) vexmora_physics::remove_body(*sim, entity->index);
  if (commands_drop_slot(e, *entity)) rebuild_slot_sets(e);
}

void commands_set_owner(app::Editor& e, const vs::SetNodeOwner& c) {
  const auto entity = commands_node(e, c.node);
  if (!entity) return;
  // A refusal returns before the slots are touched, so they keep describing the owner the session
  // still has.
  if (!e.net.server_session->set_owner(e.world.entities, *entity, c.owner)) {
    commands_warn(e, "net.setOwner: that node is not replicated \u2014 give it a Networked component, or spawn it "
                     "with net.spawn");
    return;
  }
  // The old slot goes first so a node never has two. Passing a predicted node from peer 2 to peer
  // 3 drops the pair with 2 and adds one with 3; with no new owner, or another mode, it is left
  // without a slot.
  commands_drop_slot(e, *entity);
  const Replicated* settings = e.world.entities.get<Replicated>(entity->index);
  if (settings && settings->mode == Replicated::kPredicted && c.owner) e.net.owned_slots.emplace_back(*entity, *c.owner);
  rebuild_slot_sets(e);
}

void commands_relevance(app::Editor& e, const vs::SetNodeRelevance& c) {
  const auto entity = commands_node(e, c.node);
  if (!entity) return;
  if (!e.net.server_session->set_relevance(*entity, c.peer, c.relevant))
    commands_warn(e, "net.setRelevant: that node is not replicated, so there is nothing to withhold \u2014 give it a "
                     "Networked component");
}

void commands_kick(app::Editor& e, const vs::KickPeer& c) {
  // Unlike the node requests, a kick is also answered when nothing is hosted, with the same
  // warning as for an unknown peer.
  if (e.net.server_session && e.net.server_session->kick_peer(c.peer, c.reason)) return;
  commands_warn(e, "net.kick(" + std::to_string(c.peer) + "): no such peer in this session");
}

}  // namespace

void apply_net_commands(app::Editor& e) {
  // The borrow ends with this statement and the loop runs over a private list, so a request queued
  // while these are carried out waits for the next call and cannot disturb the iteration.
  std::vector<vs::NetCommand> commands = std::exchange(*e.script.net_commands->borrow_mut(), {});
  for (vs::NetCommand& command : commands) {
    std::visit(
        [&](auto& c) {
          using C = std::decay_t<decltype(c)>;
          // The type is chosen at compile time and there is no final else, so a new command type
          // without a branch here compiles and does nothing.
          if constexpr (std::is_same_v<C, vs::HostSession>) {
            commands_host(e, c);
          } else if constexpr (std::is_same_v<C, vs::SetInputDelay>) {
            commands_input_delay(e, c.ticks);
          } else if constexpr (std::is_same_v<C, vs::JoinSession>) {
            // Stored before the join begins; join_address itself gets the raw text, not this
            // parsed form.
            e.net.join_audience = vexmora_net::parse_net_address(c.address);
            join_address(e, c.address, c.timeout);
          } else if constexpr (std::is_same_v<C, vs::LeaveSession>) {
            // Each helper looks up the session afresh, so requests later in the same batch act on
            // whatever state this leaves behind.
            end_session(e, "left the session");
          } else if constexpr (std::is_same_v<C, vs::CallRpc>) {
            commands_message(e, std::move(c));
          } else if constexpr (std::is_same_v<C, vs::SendData>) {
            commands_data(e, std::move(c));
          } else if constexpr (std::is_same_v<C, vs::SpawnNode>) {
            net_spawn(e, c);
          } else if constexpr (std::is_same_v<C, vs::DespawnNode>) {
            commands_despawn(e, c.node);
          } else if constexpr (std::is_same_v<C, vs::SetNodeOwner>) {
            commands_set_owner(e, c);
          } else if constexpr (std::is_same_v<C, vs::SetNodeRelevance>) {
            commands_relevance(e, c);
          } else if constexpr (std::is_same_v<C, vs::KickPeer>) {
            commands_kick(e, c);
          }
        },
        command);
  }
}

}  // namespace vexmora_editor::net
