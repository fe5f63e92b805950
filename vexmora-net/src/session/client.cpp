// The client's side of the session: following the join, applying the host's
// messages, keeping the input clock ahead of the host, and showing every
// replicated node where the host had it a few ticks ago.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_core/variant_index.hpp"
#include "vexmora_net/session.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/nodes_text.hpp"

namespace vexmora_net {

namespace {

// The place of a message type in the variant, known at compile time so that it can serve as a case
// label.
template <class T>
constexpr std::size_t session_client_tag = vexmora_core::variant_index_v<T, decltype(WireMessage::kind)>;

// The epoch of a scene-bound message, or none for every other kind.
std::optional<std::uint8_t> session_client_scene_epoch(const WireMessage& message) {
  return std::visit(
      [](const auto& m) -> std::optional<std::uint8_t> {
        using M = std::decay_t<decltype(m)>;
        // These kinds change the nodes or layers of one scene. Snapshots carry an epoch too, but
        // client_snapshot checks it itself and drops them instead of holding them.
        if constexpr (std::is_same_v<M, wire::Spawn> || std::is_same_v<M, wire::Despawn> ||
                      std::is_same_v<M, wire::SetOwner> || std::is_same_v<M, wire::LayerLoad> ||
                      std::is_same_v<M, wire::LayerUnload>)
          return m.epoch;
        else
          return std::nullopt;
      },
      message.kind);
}

// The players whose run of inputs in a relayed message continues what this
// client holds of them, each judged by the run's earliest tick against
// what was held before the message.
std::vector<PeerId> session_client_continued_players(const NetSession& session,
                                                     const std::vector<PeerInput>& entries) {
  // Ticks may come in mixed order: a player's 12, 10, 11 is judged by 10.
  std::vector<std::pair<PeerId, std::uint64_t>> earliest;
  for (const PeerInput& entry : entries) {
    const auto run = std::find_if(earliest.begin(), earliest.end(),
                                  [&](const auto& found) { return found.first == entry.peer; });
    if (run == earliest.end())
      earliest.emplace_back(entry.peer, entry.input.tick);
    else
      run->second = std::min(run->second, entry.input.tick);
  }
  std::vector<PeerId> continued;
  for (const auto& [peer, tick] : earliest)
    if (session.continues_peer_inputs(peer, tick)) continued.push_back(peer);
  return continued;
}

// Spherical blend along the shorter arc; a nearly straight pair blends
// linearly. The result is not normalised.
std::array<float, 4> session_client_slerp(const std::array<float, 4>& a, std::array<float, 4> b, float w) {
  float dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  // A quaternion and its negative stand for the same rotation, so flipping one end picks the
  // shorter way round.
  if (dot < 0.0f) {
    for (float& c : b) c = -c;
    dot = -dot;
  }
  std::array<float, 4> out{};
  // Close to 1 the angle is nearly zero, and the division by its sine below would break down.
  if (std::abs(dot) > 1.0f - 0x1p-23f) {
    for (int i = 0; i < 4; ++i) out[i] = a[i] + (b[i] - a[i]) * w;
    return out;
  }
  const float theta = std::acos(std::min(dot, 1.0f));
  const float sin_theta = std::sin(theta);
  // For ends a quarter circle apart in quaternion space and w = 0.25, the weights are about 0.92
  // and 0.38. They do not add up to 1, unlike those of a linear blend.
  const float wa = std::sin((1.0f - w) * theta) / sin_theta;
  const float wb = std::sin(w * theta) / sin_theta;
  for (int i = 0; i < 4; ++i) out[i] = a[i] * wa + b[i] * wb;
  return out;
}

std::array<float, 4> session_client_normalised(std::array<float, 4> q) {
  const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // Written as a negated test so that NaN is caught along with zero. Such input gives the identity
  // rotation, with w last.
  if (!(len > 0.0f) || !std::isfinite(len)) return {0.0f, 0.0f, 0.0f, 1.0f};
  for (float& c : q) c /= len;
  return q;
}

// Unsigned subtraction that stops at zero: 3 minus 5 gives 0 instead of a huge tick.
std::uint64_t session_client_sub_floor(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

// ---- the poll ----

void NetSession::give_up_join_after_limit(SessionClock::time_point now) {
  if (!join_time_limited || !is_client) return;
  const bool waiting = std::holds_alternative<JoinState::Connecting>(join_state.kind) ||
                       std::holds_alternative<JoinState::Starting>(join_state.kind);
  if (!waiting) return;
  // The wait is measured from the first poll that finds the join undecided, not from when the
  // session was made.
  if (!connecting_since) connecting_since = now;
  if (now - *connecting_since < start_timeout) return;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", std::chrono::duration<double>(start_timeout).count());
  const std::string where = join_label.empty() ? std::string() : " at " + join_label;
  // An established link tells a host that has not admitted this client from an address where
  // nothing answered.
  std::string reason = link_up ? "the host" + where + " did not let this machine in within " + seconds + " s"
                               : "nothing answered" + where + " within " + seconds + " s";
  welcomed = false;
  // The link may still end later; this was the news.
  refused_by_host = true;
  join_state = JoinState{JoinState::Refused{reason}};
  events.push_back({SessionEvent::Disconnected{std::move(reason)}});
}

// Uses the current time; the other overload takes it as an argument, so a caller can supply its
// own clock reading.
void NetSession::poll_client(World& world) { poll_client(world, SessionClock::now()); }

void NetSession::poll_client(World& world, SessionClock::time_point now) {
  // Wait text from the transport shows as a starting state, but cannot undo a join that has been
  // accepted or refused.
  if (auto text = transport->take_wait_text()) {
    const bool decided = std::holds_alternative<JoinState::Joined>(join_state.kind) ||
                         std::holds_alternative<JoinState::Refused>(join_state.kind);
    if (!decided) {
      // Set by the first text alone, so a stream of new texts does not push the time limit back.
      if (!starting_since) starting_since = now;
      join_state = JoinState{JoinState::Starting{std::move(*text)}};
    }
  }
  if (starting_since && std::holds_alternative<JoinState::Starting>(join_state.kind) &&
      now - *starting_since >= start_timeout) {
    starting_since.reset();
    join_state = JoinState{JoinState::Refused{"took too long to start"}};
    welcomed = false;
  }

  // Events are handled before the steps below, so a fresh input acknowledgement already counts
  // when the clock is retuned, and new samples count when nodes are placed.
  std::vector<TransportEvent> polled = transport->poll_events();
  for (TransportEvent& event : polled) {
    if (std::holds_alternative<TransportEvent::PeerConnected>(event.kind)) link_up = true;
    if (auto* message = std::get_if<TransportEvent::Message>(&event.kind)) {
      auto decoded = decode_wire_message(message->bytes);
      // A message that cannot be decoded is skipped, and the rest of the batch still goes through.
      if (!decoded) continue;
      handle_server_message(world, std::move(*decoded));
    } else if (auto* lost = std::get_if<TransportEvent::PeerLost>(&event.kind)) {
      // A host closes the link of a join it refused: the refusal was the news.
      if (refused_by_host) continue;
      welcomed = false;
      // Without a reason from the transport, the join state and the event each get their own
      // fallback text.
      join_state = JoinState{JoinState::Refused{lost->reason.value_or("the connection ended")}};
      events.push_back({SessionEvent::Disconnected{lost->reason.value_or("server closed")}});
    }
  }

  give_up_join_after_limit(now);
  retune_input_clock();

  std::vector<OutboxItem> queued;
  // The queue is swapped out first, so an item added while sending would wait for the next poll
  // instead of disturbing the loop.
  queued.swap(outbox);
  for (OutboxItem& item : queued) send_outbox_item(std::move(item));

  // Pings and inputs wait for the host's welcome; the outbox above does not.
  if (welcomed) {
    // One ping per 15 polls, starting with poll 0.
    if (poll_count % 15 == 0) {
      ++ping_seq;
      send_to(0, WireMessage{wire::Ping{ping_seq}}, DeliveryMode::Unreliable);
      // Stored under the sequence number and peer 0, the host, which is also the peer handed to
      // handle_pong. Pings without an answer are dropped after kPingExpiry, so the map cannot keep
      // growing.
      pending_pings[{ping_seq, 0}] = now;
      std::erase_if(pending_pings, [now](const auto& entry) { return now - entry.second >= kPingExpiry; });
    }
    if (!recent_inputs.empty()) {
      wire::Input input;
      // The whole recent list goes out on each poll. An input still in it is sent again next time,
      // which makes up for a lost message.
      input.ticks.assign(recent_inputs.begin(), recent_inputs.end());
      input.ack = local_frontier;
      if (rollback_active) {
        input.lead = match_lead;
        input.match = rollback_match;
      }
      send_to(0, WireMessage{std::move(input)}, DeliveryMode::Sequenced);
    }
  }

  interpolate_nodes(world);
  // Counted before the animator states are released. With a delay of 6, a state received during
  // poll 100 is due by age once the count reaches 106, at the end of poll 105.
  ++poll_count;
  release_animator_states();
}

void NetSession::send_outbox_item(OutboxItem&& item) {
  if (auto* call = std::get_if<OutboxItem::Call>(&item.kind)) {
    send_to(0, WireMessage{wire::Rpc{std::move(call->name), std::move(call->args), 0, call->stamp}},
            DeliveryMode::Reliable);
    return;
  }
  auto& data = std::get<OutboxItem::Send>(item.kind);
  // The chunks are already encoded, so they go straight to the transport and not through send_to.
  for (const auto& chunk : send_data(data.transfer_id, data.name, data.payload))
    transport->send(0, DeliveryMode::Reliable, chunk);
}

void NetSession::retune_input_clock() {
  if (!input_ack || !lead_tuning) return;
  // The first test covers a local tick that has gone back, where the unsigned difference would
  // wrap and look like a long wait.
  if (last_local_tick < last_retune_tick || last_local_tick - last_retune_tick < kRetuneEvery) return;
  const std::int32_t margin = input_ack->first;
  std::int64_t delta = 0;
  // A margin of zero or less asks for more lead. The step aims at a margin of 1, so -3 asks for 4
  // ticks, limited by kRetuneStep and by what is left under kRetuneCap.
  if (margin <= 0) {
    const std::int64_t room = kRetuneCap - retune_total;
    if (room <= 0) {
      // The host keeps asking for more lead than any real link needs: its
      // measure is off, so the clock stops growing rather than run away.
      lead_tuning = false;
      retune_log.push_back({0, margin});
      return;
    }
    delta = std::min({std::int64_t{1} - margin, kRetuneStep, room});
  } else if (margin > 6) {
    // Too much lead is given back one tick at a time. Margins from 1 to 6 leave the clock alone.
    delta = -1;
  } else {
    return;
  }
  input_offset += delta;
  // Steps down count too, so giving lead back makes room for later growth under the cap.
  retune_total += delta;
  last_retune_tick = last_local_tick;
  retune_log.push_back({delta, margin});
}

std::uint64_t NetSession::stamp_local_input(std::uint64_t local_tick, NetInput input) {
  last_local_tick = local_tick;
  const std::int64_t signed_tick = static_cast<std::int64_t>(local_tick) + input_offset;
  // An offset that would put the stamp below 1 gives 0: local tick 2 with offset -5 is stamped 0,
  // not a wrapped value.
  const std::uint64_t stamped = signed_tick < 1 ? 0 : static_cast<std::uint64_t>(signed_tick);
  // Remembers which local tick each stamp came from, for the last kStampedTicks inputs.
  stamped_ticks.emplace_back(stamped, local_tick);
  while (stamped_ticks.size() > kStampedTicks) stamped_ticks.pop_front();
  queue_local_input(stamped, std::move(input));
  return stamped;
}

void NetSession::interpolate_nodes(World& world) {
  for (auto& [net_id, buffer] : interp_buffers) {
    // Nodes are shown `interp_delay` ticks behind the newest snapshot: with 120 and a delay of 6,
    // as they were at tick 114.
    const std::uint64_t render = session_client_sub_floor(newest_snapshot_tick, buffer.interp_delay);
    const auto node = net_entities.find(net_id);
    if (node == net_entities.end()) continue;
    const Entity entity = node->second;
    // The local simulation places these nodes. Their samples are counted per entity and thrown
    // away, so old ones cannot move the node later.
    if (is_rollback_simulated(world, net_id)) {
      if (!buffer.samples.empty()) {
        dropped_rollback_samples[entity.index] += buffer.samples.size();
        buffer.samples.clear();
      }
      continue;
    }
    if (buffer.samples.empty()) continue;
    // The newest sample is shown as it is when it stands alone or the buffer does not interpolate.
    InterpSample result = buffer.samples.back();
    if (buffer.samples.size() > 1 && buffer.interp) {
      // These ends cover a render tick before the first sample: the elapsed time is then 0, the
      // weight is 0, and the first sample is shown.
      std::size_t from = 0;
      std::size_t to = buffer.samples.size() - 1;
      for (std::size_t i = 0; i + 1 < buffer.samples.size(); ++i) {
        const InterpSample& a = buffer.samples[i];
        const InterpSample& b = buffer.samples[i + 1];
        if (a.tick <= render && render <= b.tick) {
          from = i;
          to = i + 1;
          break;
        }
        // Moves on past samples the render tick has reached. If it lies beyond the last one, both
        // ends meet there and the newest sample is held, with no guess at further motion.
        if (b.tick <= render) from = i + 1;
      }
      const InterpSample& f = buffer.samples[from];
      const InterpSample& t = buffer.samples[to];
      if (t.tick <= f.tick) {
        result = t;
      } else {
        const float span = static_cast<float>(t.tick - f.tick);
        const float elapsed = static_cast<float>(session_client_sub_floor(render, f.tick));
        // Between samples at ticks 110 and 114, render tick 111 gives a weight of 0.25.
        const float w = std::min(1.0f, elapsed / span);
        for (int i = 0; i < 3; ++i) result.position[i] = f.position[i] + (t.position[i] - f.position[i]) * w;
        result.rotation = session_client_slerp(f.rotation, t.rotation, w);
      }
    }
    // The access itself counts as a change of the world and of the column,
    // whether or not the node has a transform.
    if (auto* transform = world.get_mut<vexmora_core::ecs::Transform>(entity.index)) {
      transform->position = {result.position[0], result.position[1], result.position[2]};
      // The blend may leave the quaternion off unit length, so it is brought back before it
      // becomes a rotation.
      const auto q = session_client_normalised(result.rotation);
      transform->rotation = vexmora_core::math::quat_xyzw(q[0], q[1], q[2], q[3]);
    }
    // Goes one more delay behind the render tick. A sample is dropped when its successor is also
    // older than that, and two remain in any case, so a pair is left to blend between.
    const std::uint64_t keep_after = session_client_sub_floor(render, buffer.interp_delay);
    while (buffer.samples.size() > 2 && buffer.samples[1].tick < keep_after) buffer.samples.pop_front();
  }
}

void NetSession::release_animator_states() {
  for (auto it = animator_history.begin(); it != animator_history.end();) {
    const auto node = net_entities.find(it->first.first);
    // States for a node that has not spawned yet stay queued until it does.
    if (node == net_entities.end()) {
      ++it;
      continue;
    }
    const auto buffer = interp_buffers.find(it->first.first);
    // Animators follow the delay of the node's transform buffer, or 6 if it has none.
    const std::uint64_t delay = buffer == interp_buffers.end() ? 6 : buffer->second.interp_delay;
    const std::uint64_t cutoff = session_client_sub_floor(newest_snapshot_tick, delay);
    auto& queue = it->second;
    // Of the states that are due, the last one wins. With ticks 10, 12 and 15 queued and a cutoff
    // of 13, the state of 12 is shown, 10 is discarded and 15 waits. Age in polls also makes a
    // state due, so it comes out even when snapshots stop.
    std::optional<AnimatorState> released;
    while (!queue.empty() &&
           (queue.front().tick <= cutoff || session_client_sub_floor(poll_count, queue.front().poll) >= delay)) {
      released = std::move(queue.front().entry);
      queue.pop_front();
    }
    if (!released && !queue.empty() && !animator_started.contains(it->first)) {
      // A node's first state shows at once.
      released = std::move(queue.front().entry);
      queue.pop_front();
    }
    if (released) {
      // Remembered after the queue is gone, so a later state of the same animator waits out its
      // delay and does not count as a first one.
      animator_started.insert(it->first);
      animator_updates.push_back({node->second, std::move(*released)});
    }
    // Erasing returns the next iterator, which keeps the loop valid.
    it = queue.empty() ? animator_history.erase(it) : std::next(it);
  }
}

// ---- host messages ----

void NetSession::hold_message(WireMessage&& message) {
  // When the store is full the oldest message makes way for the new one.
  if (held_messages.size() >= kHeldMessages) held_messages.pop_front();
  held_messages.push_back(std::move(message));
}

bool NetSession::layer_loaded(std::string_view layer) const {
  return std::any_of(layers.begin(), layers.end(), [layer](const LayerRecord& record) { return record.layer == layer; });
}

void NetSession::register_layer_nodes(const World& world, std::string_view layer, std::string_view scene_path,
                                      std::span<const Entity> entities, std::array<double, 3> position,
                                      std::uint64_t first_net_id) {
  // The nodes are registered under net ids from `first_net_id` on, and the record remembers that
  // id together with the entities, which forget_layer needs later.
  register_layer_replicated(world, entities, first_net_id);
  layers.push_back(LayerRecord{std::string(layer), std::string(scene_path), {entities.begin(), entities.end()},
                               position, false, first_net_id});
}

bool NetSession::forget_layer(std::string_view layer) {
  const auto found =
      std::find_if(layers.begin(), layers.end(), [layer](const LayerRecord& record) { return record.layer == layer; });
  if (found == layers.end()) return false;
  // The list is moved out before the erase, which destroys the record holding it.
  const std::vector<Entity> entities = std::move(found->entities);
  layers.erase(found);
  forget_entities(entities);
  return true;
}

void NetSession::send_hello(std::optional<AccountClaim> claim) {
  // The greeting goes out once per pending request; a further call does nothing. The time noted
  // below is what the welcome's round trip is measured from.
  if (!hello_pending) return;
  hello_pending = false;
  send_to(0, WireMessage{wire::Hello{kProtocolVersion, input_map_hash, std::move(claim)}}, DeliveryMode::Reliable);
  hello_sent_at = SessionClock::now();
}

bool NetSession::own_predicted(const World& world, std::uint64_t net_id) const {
  // Before a welcome has given this client a peer number, no node counts as its own.
  if (!own_peer) return false;
  const auto node = net_entities.find(net_id);
  if (node == net_entities.end()) return false;
  const Replicated* settings = world.get<Replicated>(node->second.index);
  return settings && settings->mode == Replicated::kPredicted && settings->owner == own_peer;
}

void NetSession::handle_server_message(World& world, WireMessage&& message) {
  if (const auto scene_epoch = session_client_scene_epoch(message)) {
    // Messages for another scene are dropped. Those for the current one wait while its scene is
    // still pending, since the nodes they refer to may not exist yet.
    if (*scene_epoch != epoch) return;
    if (scene_pending) {
      hold_message(std::move(message));
      return;
    }
  }
  switch (message.kind.index()) {
    case session_client_tag<wire::Welcome>: {
      auto& welcome = std::get<wire::Welcome>(message.kind);
      if (hello_sent_at) {
        const auto elapsed = SessionClock::now() - *hello_sent_at;
        // Cleared so that a second welcome does not measure from the same greeting.
        hello_sent_at.reset();
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
        const float ms = (static_cast<float>(secs.count()) + static_cast<float>(nanos.count()) / 1e9f) * 1000.0f;
        // A round trip of 2000 ms or more is not taken as a measurement, and the earlier value
        // stays.
        if (ms < 2000.0f) welcome_rtt_ms = ms;
      }
      welcomed = true;
      join_state = JoinState{JoinState::Joined{}};
      own_peer = welcome.peer;
      welcome_tick = welcome.tick;
      epoch = welcome.epoch;
      input_delay = welcome.input_delay;
      // An empty scene name means no scene change: nothing becomes pending and scene-bound
      // messages are applied at once.
      if (!welcome.scene.empty()) {
        scene = welcome.scene;
        pending_scene = std::move(welcome.scene);
        scene_pending = true;
      }
      events.push_back({SessionEvent::Connected{}});
      // Shows the host this machine plays, before it has any input to send:
      // until then the host keeps it out of the players.
      send_to(0, WireMessage{wire::Input{}}, DeliveryMode::Reliable);
      return;
    }
    case session_client_tag<wire::Refused>: {
      auto& refused = std::get<wire::Refused>(message.kind);
      welcomed = false;
      // Makes poll_client ignore the loss of the link that follows, so the refusal is reported
      // once.
      refused_by_host = true;
      join_state = JoinState{JoinState::Refused{refused.reason}};
      events.push_back({SessionEvent::Disconnected{std::move(refused.reason)}});
      return;
    }
    case session_client_tag<wire::Kicked>: {
      auto& kicked = std::get<wire::Kicked>(message.kind);
      welcomed = false;
      join_state = JoinState{JoinState::Refused{kicked.reason}};
      // A kick is reported as two events, the kick first and then the disconnection, both with the
      // same reason.
      events.push_back({SessionEvent::Kicked{kicked.reason}});
      events.push_back({SessionEvent::Disconnected{std::move(kicked.reason)}});
      return;
    }
    case session_client_tag<wire::Bye>:
      welcomed = false;
      events.push_back({SessionEvent::Disconnected{"server said bye"}});
      return;
    case session_client_tag<wire::Scene>: {
      auto& next = std::get<wire::Scene>(message.kind);
      // Taking the new epoch first makes late messages of the former scene fail the check at the
      // top. The buffers, inputs, checksums and held messages gathered for that scene are emptied
      // with it.
      epoch = next.epoch;
      scene = next.scene;
      pending_scene = std::move(next.scene);
      scene_pending = true;
      held_messages.clear();
      interp_buffers.clear();
      animator_history.clear();
      animator_started.clear();
      animator_updates.clear();
      avatar_confirmations.clear();
      rollback_active = false;
      rollback_peers.clear();
      peer_inputs.clear();
      pending_inputs.clear();
      peer_frontiers.clear();
      local_frontier = 0;
      state_hashes.clear();
      return;
    }
    case session_client_tag<wire::Spawn>: client_spawn(world, std::get<wire::Spawn>(std::move(message.kind))); return;
    case session_client_tag<wire::Despawn>: client_despawn(world, std::get<wire::Despawn>(message.kind).net_id); return;
    case session_client_tag<wire::SetOwner>: {
      const auto& change = std::get<wire::SetOwner>(message.kind);
      const auto node = net_entities.find(change.net_id);
      if (node == net_entities.end()) return;
      // The node's other settings are kept; defaults stand in when it has none. An owner change
      // for an unknown node is ignored.
      Replicated settings;
      if (const Replicated* own = world.get<Replicated>(node->second.index)) settings = *own;
      settings.owner = change.owner;
      world.insert(node->second, settings);
      owner_changes.push_back(OwnerChange{change.net_id, node->second, change.owner});
      return;
    }
    case session_client_tag<wire::LayerLoad>: {
      auto& load = std::get<wire::LayerLoad>(message.kind);
      // A layer that is already registered is not loaded again. Loading is queued here, and
      // register_layer_nodes adds the record on which this check relies.
      if (layer_loaded(load.layer)) return;
      layer_ops.push_back({LayerOp::Load{std::move(load.layer), std::move(load.scene), load.offset, load.first_net_id,
                                         static_cast<std::uint8_t>(load.environment ? 1 : 0)}});
      return;
    }
    case session_client_tag<wire::LayerUnload>:
      layer_ops.push_back({LayerOp::Unload{std::move(std::get<wire::LayerUnload>(message.kind).layer)}});
      return;
    case session_client_tag<wire::Snapshot>:
      client_snapshot(world, std::get<wire::Snapshot>(std::move(message.kind)));
      return;
    case session_client_tag<wire::Rpc>: {
      auto& call = std::get<wire::Rpc>(message.kind);
      // Calls from the host are queued under peer 0 and are not run here.
      inbox.push_back({InboxItem::Call{std::move(call.name), std::move(call.args), call.seen_tick, PeerId{0}}});
      return;
    }
    case session_client_tag<wire::PeerJoined>:
      events.push_back({SessionEvent::PlayerJoined{std::get<wire::PeerJoined>(message.kind).peer}});
      return;
    case session_client_tag<wire::PeerLeft>:
      events.push_back({SessionEvent::PlayerLeft{std::get<wire::PeerLeft>(message.kind).peer,
                                                 std::get<wire::PeerLeft>(message.kind).reason}});
      return;
    case session_client_tag<wire::RollbackStart>: {
      auto& start = std::get<wire::RollbackStart>(message.kind);
      // A match this machine has no slot in (it joined while the match
      // ran) is watched: its fighters follow the host's snapshots.
      // It sends no inputs meanwhile: the host takes none from a watcher,
      // and ones still on their way when the next match starts would be
      // read as that match's.
      if (own_peer && std::find(start.peers.begin(), start.peers.end(), *own_peer) == start.peers.end()) {
        // The announcement is kept apart from `match_announcement`, and `rollback_active` is left
        // alone. The delay is capped as it is for a player.
        watched_match = MatchAnnouncement{std::move(start.peers), std::min(start.input_delay, kMaxInputDelay),
                                          start.seed};
        recent_inputs.clear();
        return;
      }
      watched_match.reset();
      rollback_active = true;
      input_delay = std::min(start.input_delay, kMaxInputDelay);
      // Copied, because the list is moved into the announcement at the end of this case.
      rollback_peers = start.peers;
      rollback_seed = start.seed;
      rollback_match = start.match;
      peer_inputs.clear();
      pending_inputs.clear();
      peer_frontiers.clear();
      recent_inputs.clear();
      local_frontier = 0;
      // With tuning off and no offset, stamp_local_input returns the local tick itself from tick 1
      // on, so the match's inputs carry plain local ticks.
      lead_tuning = false;
      input_offset = 0;
      // The ids of the rollback nodes are gathered once, then used to clear their samples and
      // animator states. Left in place, those would lay the host's older picture over the match.
      std::unordered_set<std::uint64_t> simulated;
      for (const auto& [net_id, entity] : net_entities) {
        const Replicated* settings = world.get<Replicated>(entity.index);
        if (settings && settings->mode == Replicated::kRollback) simulated.insert(net_id);
      }
      for (const std::uint64_t net_id : simulated)
        if (auto buffer = interp_buffers.find(net_id); buffer != interp_buffers.end()) buffer->second.samples.clear();
      std::erase_if(animator_history, [&](const auto& entry) { return simulated.contains(entry.first.first); });
      std::erase_if(animator_started, [&](const auto& key) { return simulated.contains(key.first); });
      // Updates name an entity and not a net id, so the mode is looked up again here.
      std::erase_if(animator_updates, [&](const AnimatorUpdate& update) {
        const Replicated* settings = world.get<Replicated>(update.entity.index);
        return settings && settings->mode == Replicated::kRollback;
      });
      match_announcement = MatchAnnouncement{std::move(start.peers), input_delay, start.seed};
      return;
    }
    case session_client_tag<wire::Inputs>: {
      const wire::Inputs& relay = std::get<wire::Inputs>(message.kind);
      const std::vector<PeerInput>& entries = relay.entries;
      // A relay that names its match is taken by that name alone: one of
      // the start before this one, still on its way, is dropped however its
      // ticks line up with this match's.
      if (relay.match && rollback_match) {
        // A relay with a match name is also dropped while no match is being played.
        if (*relay.match != *rollback_match || !rollback_active) return;
      }
      // When one side lacks a name, the test of continued runs decides instead.
      const bool named = relay.match && rollback_match;
      // Worked out before the loop, because recording an entry changes what is held and would
      // change the answer for the player's later entries.
      const std::vector<PeerId> continued = session_client_continued_players(*this, entries);
      for (const PeerInput& entry : entries) {
        if (own_peer && *own_peer == entry.peer) continue;  // the host echoes our own inputs
        // Too many axes cost the one entry; the others in the relay are still read.
        if (entry.input.input.axes1.size() > kMaxInputAxes || entry.input.input.axes2.size() > kMaxInputAxes)
          continue;
        // A player's run that starts past what is held of it is the match
        // before's, still on its way when this one was announced.
        if (!named && std::find(continued.begin(), continued.end(), entry.peer) == continued.end()) continue;
        record_peer_input(entry.peer, entry.input);
      }
      return;
    }
    case session_client_tag<wire::Desync>: desync_ticks.push_back(std::get<wire::Desync>(message.kind).tick); return;
    case session_client_tag<wire::InputAck>: {
      const auto& ack = std::get<wire::InputAck>(message.kind);
      // Replaces the earlier measure. retune_input_clock reads it later in the same poll.
      input_ack = std::pair{ack.lead, ack.tick};
      return;
    }
    case session_client_tag<wire::Voice>: {
      auto& voice = std::get<wire::Voice>(message.kind);
      // A full queue loses its oldest frame, so the latest speech is kept.
      if (voice_frames.size() >= kVoiceFrames) voice_frames.pop_front();
      voice_frames.push_back(VoiceFrame{voice.peer, voice.seq, std::move(voice.frame)});
      return;
    }
    case session_client_tag<wire::Ping>:
      // The number is sent back unchanged so that the sender can match it to its ping.
      send_to(0, WireMessage{wire::Pong{std::get<wire::Ping>(message.kind).seq}}, DeliveryMode::Unreliable);
      return;
    case session_client_tag<wire::Pong>: handle_pong(std::get<wire::Pong>(message.kind).seq, 0); return;
    case session_client_tag<wire::Data>: receive_data_chunk(0, std::get<wire::Data>(message.kind)); return;
    default: return;  // kinds only a host handles
  }
}

void NetSession::client_spawn(World& world, wire::Spawn&& spawn) {
  // A repeated spawn for a known id is ignored, as is one whose node list is unreadable or empty.
  if (net_entities.contains(spawn.net_id)) return;
  auto nodes = vexmora_scene::read_node_list_text(spawn.nodes);
  if (!nodes || nodes->empty()) return;
  const std::vector<Entity> created = vexmora_scene::spawn_scene_nodes(*nodes, world);
  register_spawned_nodes(world, created, spawn.net_id, spawn.owner);
  for (const Entity entity : created) {
    const auto id = entity_net_ids.find(entity);
    // An entity that got no net id of its own is reported under the id of its group.
    spawned.emplace_back(id == entity_net_ids.end() ? spawn.net_id : id->second, entity, spawn.owner);
  }
  // Kept under the spawn's id so that client_despawn can remove the whole group at once.
  spawn_groups[spawn.net_id] = created;
}

void NetSession::client_despawn(World& world, std::uint64_t net_id) {
  const auto node = net_entities.find(net_id);
  if (node == net_entities.end()) return;
  std::vector<Entity> group;
  if (auto found = spawn_groups.find(net_id); found != spawn_groups.end()) {
    // The list is moved out before its map entry is erased. A node that does not head a spawn
    // group is removed alone.
    group = std::move(found->second);
    spawn_groups.erase(found);
  } else {
    group.push_back(node->second);
  }
  for (const Entity entity : group) {
    if (auto mapped = entity_net_ids.find(entity); mapped != entity_net_ids.end()) {
      // Copied first, since erasing the mapping invalidates the iterator it is read from. The
      // records under the id are cleared before the entity leaves the world, so no buffer is left
      // for a node that is gone.
      const std::uint64_t id = mapped->second;
      entity_net_ids.erase(mapped);
      net_entities.erase(id);
      interp_buffers.erase(id);
      std::erase_if(animator_history, [id](const auto& entry) { return entry.first.first == id; });
      std::erase_if(animator_started, [id](const auto& key) { return key.first == id; });
    }
    // Entities without a net id are reported and removed too.
    despawned.push_back(entity.index);
    world.despawn(entity);
  }
}

void NetSession::client_snapshot(World& world, wire::Snapshot&& snapshot) {
  if (snapshot.epoch != epoch || scene_pending) return;
  // With 50 as the newest tick, a snapshot of tick 48 that carries transforms is dropped whole.
  // One without transforms is still read, and so is one with tick 0.
  if (snapshot.tick > 0 && snapshot.tick < newest_snapshot_tick && !snapshot.transforms.empty()) return;
  newest_snapshot_tick = std::max(newest_snapshot_tick, snapshot.tick);

  // Streams of ids without a node wait for their spawn; only so many may.
  std::size_t unmapped_animators = 0;
  // Counted once and kept up to date in the loop below, so the limit holds within a single large
  // snapshot as well.
  for (const auto& [key, queue] : animator_history)
    if (!net_entities.contains(key.first)) ++unmapped_animators;
  for (AnimatorState& entry : snapshot.animators) {
    // This client works out these nodes itself, so the host's animator states would disturb them.
    if (is_rollback_simulated(world, entry.net_id) || own_predicted(world, entry.net_id)) continue;
    const std::pair<std::uint64_t, std::uint8_t> key{entry.net_id, entry.slot};
    auto queue = animator_history.find(key);
    if (queue == animator_history.end()) {
      const bool mapped = net_entities.contains(entry.net_id);
      if (!mapped && unmapped_animators >= kUnmappedBuffers) continue;
      if (!mapped) ++unmapped_animators;
      queue = animator_history.emplace(key, std::deque<AnimatorSample>{}).first;
    }
    // Stamped with both the host's tick and the local poll count, because release_animator_states
    // accepts either as a sign that the state is due.
    queue->second.push_back(AnimatorSample{snapshot.tick, poll_count, std::move(entry)});
    while (queue->second.size() > kAnimatorSamples) queue->second.pop_front();
  }

  std::size_t unmapped_buffers = 0;
  for (const auto& [net_id, buffer] : interp_buffers)
    if (!net_entities.contains(net_id)) ++unmapped_buffers;
  for (const NodeTransform& entry : snapshot.transforms) {
    if (is_rollback_simulated(world, entry.net_id)) continue;
    if (own_predicted(world, entry.net_id)) {
      // The host's view of the player's own predicted node is handed on as a confirmation and not
      // blended in. own_predicted has found the node, so the lookup cannot fail. An absent
      // velocity counts as zero and an absent grounded flag as false.
      avatar_confirmations.push_back(AvatarConfirmation{net_entities.at(entry.net_id), snapshot.tick, entry.position,
                                                        entry.rotation, entry.velocity.value_or(std::array<float, 3>{}),
                                                        entry.grounded.value_or(false)});
      continue;
    }
    auto buffer = interp_buffers.find(entry.net_id);
    if (buffer == interp_buffers.end()) {
      const bool mapped = net_entities.contains(entry.net_id);
      // Past the limit, transforms for further ids without a node are ignored, while buffers that
      // already exist go on filling.
      if (!mapped && unmapped_buffers >= kUnmappedBuffers) continue;
      if (!mapped) ++unmapped_buffers;
      buffer = interp_buffers.emplace(entry.net_id, InterpBuffer{}).first;
    }
    buffer->second.samples.push_back(InterpSample{snapshot.tick, entry.position, entry.rotation});
    while (buffer->second.samples.size() > kInterpSamples) buffer->second.samples.pop_front();
  }

  for (SyncedScript& entry : snapshot.synced) {
    if (is_rollback_simulated(world, entry.net_id)) continue;
    const auto node = net_entities.find(entry.net_id);
    // Script values are not buffered for a node that has yet to spawn. Unlike transforms they do
    // reach the player's own predicted nodes, and they are passed on without the display delay.
    if (node == net_entities.end()) continue;
    synced_updates.push_back(SyncedUpdate{node->second, std::move(entry.script), std::move(entry.vars)});
  }
}

}  // namespace vexmora_net
