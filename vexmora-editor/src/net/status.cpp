#include "net/status.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "rollback/match_end.hpp"
#include "net/prediction.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_script/synced.hpp"

namespace vexmora_editor::net {

namespace {

using vexmora_core::ecs::Entity;
using vexmora_core::ecs::World;
using vexmora_core::net::Replicated;

// The predicted nodes in `Transform` storage order.
std::vector<Entity> status_player_slots(const World& world) {
  std::vector<Entity> slots;
  const auto* transforms = world.column<vexmora_core::ecs::Transform>();
  if (!transforms) return slots;
  for (const auto& entry : transforms->dense()) {
    const Replicated* settings = world.get<Replicated>(entry.entity.index);
    if (settings && settings->mode == Replicated::kPredicted) slots.push_back(entry.entity);
  }
  return slots;
}

// Every `Replicated` component in its column's storage order.
template <class F>
void status_each_replicated(const World& world, F&& f) {
  const auto* column = world.column<Replicated>();
  if (!column) return;
  for (const auto& entry : column->dense()) f(entry.entity, entry.value);
}

}  // namespace

vexmora_script::NodeOwners collect_replicated_owners(const World& world) {
  vexmora_script::NodeOwners owners;
  status_each_replicated(world, [&](Entity entity, const Replicated& settings) {
    owners[entity.index] = vexmora_script::NodeOwnership{settings.owner};
  });
  return owners;
}

void assign_peer_identities(std::map<std::uint64_t, vexmora_net::PeerIdentity>& out,
                            const vexmora_net::NetSession& session) {
  std::size_t kept = 0;
  for (const auto peer : session.peers) {
    const auto found = session.identities.find(peer);
    if (found == session.identities.end()) continue;
    ++kept;
    if (const auto held = out.find(peer); held == out.end())
      out.emplace(peer, found->second);
    else if (!(held->second == found->second))
      held->second = found->second;
  }
  // Only a peer that left (or lost its identity) leaves an entry over.
  if (out.size() != kept)
    std::erase_if(out, [&](const auto& entry) {
      return std::find(session.peers.begin(), session.peers.end(), entry.first) == session.peers.end() ||
             !session.identities.contains(entry.first);
    });
}

std::map<std::uint64_t, vexmora_net::PeerIdentity> peer_identities(const vexmora_net::NetSession& session) {
  std::map<std::uint64_t, vexmora_net::PeerIdentity> out;
  assign_peer_identities(out, session);
  return out;
}

void assign_player_slots(World& world, bool dedicated) {
  const std::vector<Entity> slots = status_player_slots(world);
  for (std::size_t j = 0; j < slots.size(); ++j) {
    Replicated* settings = world.get_mut<Replicated>(slots[j].index);
    if (!settings) continue;
    settings->owner = j > 0 && !dedicated ? std::optional<std::uint64_t>(j) : std::nullopt;
    settings->physics = true;
  }
}

void collect_owned_slots(app::Editor& e) {
  e.net.owned_slots.clear();
  status_each_replicated(e.world.entities, [&](Entity entity, const Replicated& settings) {
    if (settings.mode == Replicated::kPredicted && settings.owner) e.net.owned_slots.emplace_back(entity, *settings.owner);
  });
  rebuild_slot_sets(e);
}

void rebuild_slot_sets(app::Editor& e) {
  std::unordered_set<std::uint32_t> owned;
  for (const auto& [entity, owner] : e.net.owned_slots) owned.insert(entity.index);
  if (e.net.dedicated)
    status_each_replicated(e.world.entities, [&](Entity entity, const Replicated& settings) {
      if (settings.mode == Replicated::kPredicted && !settings.owner) owned.insert(entity.index);
    });
  std::unordered_set<std::uint32_t> rollback;
  if (e.rollback.session)
    for (const auto& node : e.rollback.session->nodes) rollback.insert(node.entity.index);
  e.net.slot_entities_copy = owned;
  e.net.slot_entities = std::move(owned);
  e.net.rollback_entities = std::move(rollback);
}

void mark_idle_player_slots(app::Editor& e) {
  if (e.net.dedicated) return;
  const std::vector<Entity> slots = status_player_slots(e.world.entities);
  e.net.slot_entities.clear();
  if (slots.size() <= 1) return;
  for (std::size_t j = 1; j < slots.size(); ++j) e.net.slot_entities.insert(slots[j].index);
  app::console_log(e.app.console, app::Level::Info,
                   std::to_string(slots.size() - 1) +
                       " extra player slot(s) idle offline \u2014 they come alive when peers join");
}

void store_net_status(app::Editor& e, vexmora_script::NetStatus status, vexmora_script::NodeOwners owners) {
  *e.script.node_owners->borrow_mut() = std::move(owners);
  *e.script.net_status->borrow_mut() = std::move(status);
  e.net.owners_published = false;
}

namespace {

// Whether a node or a `Replicated` component came, went or changed since
// the last look (a first look counts as a change).
bool status_owners_changed(app::Editor& e) {
  const vexmora_core::ecs::JournalRead read = e.net.owner_journal.read(e.world.entities);
  if (read.rebuild) return true;
  const auto replicated = vexmora_core::ecs::component_id<Replicated>();
  for (const auto& entry : read.entries)
    if (entry.kind == vexmora_core::ecs::kJournalStructural || entry.component == replicated) return true;
  return false;
}

}  // namespace

namespace {

// Fills every field of a host's status. Written over the published one, its
// lists and texts keep their room, so a steady host allocates nothing here.
void fill_host_status(vexmora_script::NetStatus& status, const app::Editor& e, vexmora_net::NetSession& session) {
  status.dedicated = e.net.dedicated;
  status.my_peer.reset();
  status.peers.assign(session.peers.begin(), session.peers.end());
  status.receiving.clear();
  for (const auto& transfer : session.incoming_transfers())
    status.receiving.push_back({transfer.name, transfer.from, transfer.got, transfer.total});
  status.notice = e.net.notice;
  assign_peer_identities(status.identities, session);
  status.lobby_code = e.net.relay_lobby_code;
  status.rtt_ms = session.peers.empty() ? 0.0f : std::max(0.0f, session.peer_rtt(session.peers.front()));
  status.role = 1;
  if (e.net.relay_address && !e.net.relay_lobby_code) {
    status.join_state = "reconnecting";
    status.join_reason = "the relay at " + *e.net.relay_address + " is unreachable \u2014 nobody can join until it is back";
  } else {
    status.join_state = "joined";
    status.join_reason.reset();
  }
}

}  // namespace

void publish_net_status(app::Editor& e) {
  if (!e.net.server_session) {
    vexmora_script::NetStatus status;
    status.dedicated = e.net.dedicated;
    store_net_status(e, std::move(status), {});
    return;
  }
  vexmora_net::NetSession& session = *e.net.server_session;
  // A host's owner map changes with its nodes only, not with every tick.
  const bool changed = status_owners_changed(e);
  if (!changed && e.net.owners_published) {
    fill_host_status(*e.script.net_status->borrow_mut(), e, session);
    return;
  }
  vexmora_script::NetStatus status;
  fill_host_status(status, e, session);
  store_net_status(e, std::move(status), collect_replicated_owners(e.world.entities));
  e.net.owners_published = true;
}

void end_session(app::Editor& e, std::string_view reason) {
  rollback::end_rollback_match(e);
  NetState& n = e.net;
  n.relay_lobby_code.reset();
  n.key_fetch.reset();
  n.pending_hello.reset();
  n.direct_address.reset();
  n.cloud_verdict.reset();
  n.join_audience.reset();
  n.join_verifier.reset();
  n.last_key_fetch.reset();
  n.require_verified = false;
  n.key_error_reported = false;
  // Voice ends with the session whether or not one ran: a microphone or a
  // sidetone opened offline closes here too.
  end_voice_session(e);
  if (!n.server_session && !n.ghost_client && !n.client_session) return;
  // A host that ends in order tells its players so. A relay keeps a lobby
  // for its host to reclaim after the host's link ends, so without the word
  // its players would wait for their own links to time out; over a direct
  // link the Bye goes out with the connection's close.
  if (n.server_session && !n.server_session->is_client)
    n.server_session->send_to_peers(vexmora_net::WireMessage{vexmora_net::wire::Bye{}},
                                    vexmora_net::DeliveryMode::Reliable);
  n.server_session.reset();
  n.ghost_client.reset();
  n.ghost_view = false;
  n.client_session.reset();
  n.harness_server.reset();
  drop_prediction(e);
  n.owned_slots.clear();
  n.rewind_history.clear();
  n.unnetworked_synced_warned.clear();
  n.networked_look_in.reset();
  n.networked_looked = false;
  n.net_base.reset();
  n.link_hub.reset();
  n.relay_address.reset();
  n.notice.reset();
  n.slot_entities_copy.clear();
  n.rollback_entities.clear();
  for (const std::uint32_t index : std::exchange(n.remote_avatars, {})) e.script.always_skip.erase(index);
  if (e.frame.playing)
    mark_idle_player_slots(e);
  else
    n.slot_entities.clear();
  vexmora_script::reset_script_net_state(e.script);
  store_net_status(e, vexmora_script::NetStatus{}, {});
  app::console_log(e.app.console, app::Level::Info, "\U0001F310 session ended (" + std::string(reason) + ")");
}

}  // namespace vexmora_editor::net
