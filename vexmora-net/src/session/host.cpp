// The host's side of the session: draining the transport, admitting joiners,
// handling what admitted clients send, and the per-peer bookkeeping that
// ends with a peer's departure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <type_traits>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/variant_index.hpp"
#include "vexmora_net/session.hpp"

namespace vexmora_net {

namespace {

// The tag of message kind T, for switching on a decoded message.
template <class T>
constexpr std::size_t session_host_tag = vexmora_core::variant_index_v<T, decltype(WireMessage::kind)>;

bool session_host_is_peer(const std::vector<PeerId>& peers, PeerId peer) {
  return std::find(peers.begin(), peers.end(), peer) != peers.end();
}

bool session_host_axes_fit(const NetInput& input) {
  return input.axes1.size() <= kMaxInputAxes && input.axes2.size() <= kMaxInputAxes;
}

// No honest machine of a match is 600 ticks ahead of the host's own
// confirmed tick: a peer's input or report for such a tick would only fill
// the tables (and the replay) with ticks that never complete.
bool session_host_within_reach(const NetSession& session, std::uint64_t tick) {
  return tick <= kConsistencyWindow || tick - kConsistencyWindow <= session.host_confirmed_tick();
}

// A match input names a tick the sender may simulate before the host's
// own tick catches up with it: no honest machine runs further ahead than
// the prediction window and the input delays allow.
bool session_host_input_within_reach(const NetSession& session, std::uint64_t tick) {
  const std::uint64_t base = std::max(session.local_tick, session.host_confirmed_tick());
  return tick <= base + kPredictionWindow + session.input_delay + kInputReachSlack;
}

// Whether an `Input` message carries the peer's inputs of the running
// match (`continues_peer_inputs`). One that does not was most likely sent
// before the client heard of the match; taken, it would be that peer's
// input on the host and its referee only, while the peer plays its own.
bool session_host_input_of_match(const NetSession& session, PeerId from, const wire::Input& input) {
  if (input.ticks.empty()) return true;
  std::uint64_t earliest = input.ticks.front().tick;
  for (const NetInputTick& entry : input.ticks) earliest = std::min(earliest, entry.tick);
  return session.continues_peer_inputs(from, earliest);
}

// A consistency report counts when it comes from a peer of the running
// match, so that a stranger's report can never complete a tick, and names a
// tick within reach that the peer has sent its own input for in this match.
// A machine checksums a tick only after its input for it went out, so a
// report for a tick beyond its inputs was sent in the match before this one
// (it crossed the new match's start on the way): counted, it would be that
// match's state judged against this one's.
bool session_host_report_counts(const NetSession& session, PeerId from, std::uint64_t tick) {
  if (from == 0 || !session.plays_in_match(from)) return false;
  const auto inputs = session.peer_inputs.find(from);
  if (inputs == session.peer_inputs.end() || inputs->second.empty() || inputs->second.back().tick < tick) return false;
  return session_host_within_reach(session, tick);
}

// Received bytes up to this size are let go with the poll's events.
constexpr std::size_t kPollKeptBytes = 4096;

// Lets go of a message's bytes now when they are larger than the poll keeps.
// Small ones stay until the poll ends: freed one by one between the decodes,
// they would make the allocator sort them back into its bins at every larger
// request.
void release_large_bytes(std::vector<std::uint8_t>& bytes) {
  if (bytes.capacity() > kPollKeptBytes) std::vector<std::uint8_t>().swap(bytes);
}

constexpr std::string_view kSessionHostInputMapDiffers =
    "input.ron differs from the host's \u2014 actions are indexed by their order in the map, so the two builds "
    "must match";

}  // namespace

void NetSession::poll_session(World& world, std::uint64_t tick) { poll_session(world, tick, SessionClock::now()); }

void NetSession::poll_session(World& world, std::uint64_t tick, SessionClock::time_point now) {
  polled_at = now;
  if (!kicked_peers.empty()) {
    std::vector<PeerId> kicks;
    kicks.swap(kicked_peers);
    for (PeerId peer : kicks) transport->kick(peer);
  }
  close_unadmitted(now);
  std::vector<TransportEvent> polled = transport->poll_events();
  for (TransportEvent& event : polled) {
    if (auto* message = std::get_if<TransportEvent::Message>(&event.kind)) {
      // A voice frame too long to be one is dropped before it is copied out.
      // The first byte's test stays apart from the head's reading: built
      // into one optional length, every message paid for a load of the
      // optional that had to wait for the byte just stored into it.
      if (may_be_voice_up(message->bytes)) [[unlikely]] {
        if (const auto length = detail::read_voice_up_frame_length(message->bytes);
            length && *length > kMaxVoiceFrame) {
          std::vector<std::uint8_t>().swap(message->bytes);
          if (session_host_is_peer(peers, message->peer)) refuse_voice_frame(message->peer, *length);
          continue;
        }
      }
      // A list of node checksums longer than a peer may have filed is
      // dropped before its entries are built.
      if (const auto entries = state_detail_entry_count(message->bytes);
          entries && (*entries > kStateDetailBudget / sizeof(NodeChecksum) ||
                      message->bytes.size() > kStateDetailBudget)) [[unlikely]] {
        std::vector<std::uint8_t>().swap(message->bytes);
        ++refused_messages;
        continue;
      }
      // Inputs outside a match and pings make most of a host's traffic:
      // inputs are decoded straight into the room the peer's queue kept, and
      // a ping's number is read without building the message.
      if (!rollback_active && starts_as_wire_input(message->bytes)) {
        seat_peer(message->peer);
        take_input_bytes(message->peer, message->bytes);
        release_large_bytes(message->bytes);
        continue;
      }
      if (starts_as_wire_ping(message->bytes)) {
        if (const auto seq = decode_wire_ping(message->bytes)) answer_ping(message->peer, *seq);
        release_large_bytes(message->bytes);
        continue;
      }
      auto decoded = decode_wire_message(message->bytes);
      // The message holds what it needs; large bytes go now, not with the poll.
      release_large_bytes(message->bytes);
      if (!decoded) continue;  // undecodable bytes go without reply, line or count
      handle_host_message(world, tick, message->peer, std::move(*decoded), now);
    } else if (auto* connected = std::get_if<TransportEvent::PeerConnected>(&event.kind)) {
      // It counts for nothing until its Hello is admitted, and has a while
      // to say it.
      unadmitted.try_emplace(connected->peer, now + kHelloTimeout);
    } else if (auto* lost = std::get_if<TransportEvent::PeerLost>(&event.kind)) {
      unadmitted.erase(lost->peer);
      said_bye.erase(lost->peer);
      drop_peer(lost->peer, lost->reason.value_or("timed out"));
    }
  }
}

void NetSession::close_unadmitted(SessionClock::time_point now) {
  // An open connection costs the transport its state and its keep-alives;
  // one that says nothing, or was turned away, would hold them for good.
  for (auto at = unadmitted.begin(); at != unadmitted.end();) {
    if (at->second > now) {
      ++at;
      continue;
    }
    transport->kick(at->first);
    said_bye.erase(at->first);
    at = unadmitted.erase(at);
  }
  // So does an admitted one that never shows it plays: it would hold a
  // player's place in the server for good.
  std::vector<PeerId> idle;
  for (const auto& [peer, seat] : unseated)
    if (seat.close_by <= now) idle.push_back(peer);
  const auto seconds = [](SessionClock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  };
  for (const PeerId peer : idle) {
    if (plays_in_match(peer)) {
      kick_holding_peer(peer, "this machine sent nothing to play with for " + seconds(kShowInMatch) +
                                  " s after its match started");
    } else {
      kick_peer(peer, "this machine sent nothing to play with for " + seconds(kHelloTimeout) + " s after it joined");
    }
  }
  // A newcomer that has watched the match a while, and so is not a join
  // that leaves at once, is heard of; those whose watch is over are heard
  // of together, and not again soon, so that their `playerJoined` starts
  // a load-on-join game's match again once for all of them and joiners that
  // stay and leave cannot keep throwing the match away.
  if (!seat_waiting.empty() && seat_waiting.front().second <= now &&
      (!watched_seated_at || now - *watched_seated_at >= kWatchedSeatSpacing)) {
    watched_seated_at = now;
    while (!seat_waiting.empty() && seat_waiting.front().second <= now) {
      const PeerId peer = seat_waiting.front().first;
      seat_waiting.erase(seat_waiting.begin());
      announce_peer(peer);
    }
  }
  // A player that showed it plays but sends none of its match's inputs
  // holds every other player at the match's first ticks, once the host's
  // own match runs and so waits for it.
  idle.clear();
  for (const auto& [peer, by] : match_show_by)
    if (by <= now && local_tick > 0) idle.push_back(peer);
  for (const PeerId peer : idle) {
    match_show_by.erase(peer);
    if (!plays_in_match(peer)) continue;
    kick_holding_peer(peer, "this machine sent no input of its match for " + seconds(kShowInMatch) +
                                " s after the match started");
  }
}

void NetSession::kick_holding_peer(PeerId peer, std::string_view reason) {
  if (const auto address = peer_addresses.find(peer); address != peer_addresses.end()) {
    if (held_back_until.size() > 1024) {
      const SessionClock::time_point now = std::max(polled_at, SessionClock::now());
      std::erase_if(held_back_until, [now](const auto& entry) { return entry.second <= now; });
    }
    held_back_until[address->second] = std::max(polled_at, SessionClock::now()) + kHeldBackBar;
  }
  kick_peer(peer, reason);
}

void NetSession::refuse(PeerId peer, std::string reason, SessionClock::time_point now) {
  send_to(peer, WireMessage{wire::Refused{std::move(reason)}}, DeliveryMode::Reliable);
  if (const auto pending = unadmitted.find(peer); pending != unadmitted.end())
    pending->second = std::min(pending->second, now + kRefusedLinger);
}

void NetSession::handle_host_message(World& world, std::uint64_t tick, PeerId from, WireMessage&& message,
                                     SessionClock::time_point now) {
  // A message's own sender fields are never read: the sender is the peer the
  // transport delivered it from.
  switch (message.kind.index()) {
    case session_host_tag<wire::Hello>:
      admit_hello(world, tick, from, std::get<wire::Hello>(message.kind), now);
      return;
    case session_host_tag<wire::Input>: take_input_message(from, std::get<wire::Input>(std::move(message.kind))); return;
    case session_host_tag<wire::Rpc>: {
      auto& call = std::get<wire::Rpc>(message.kind);
      if (call.name.size() > kMaxDataName || classify_net_value(call.args).code != NetValueClass::Fits) {
        ++refused_messages;
        return;
      }
      inbox.push_back({InboxItem::Call{std::move(call.name), std::move(call.args), call.seen_tick, from}});
      return;
    }
    case session_host_tag<wire::Bye>: {
      drop_peer(from, "left");
      // The link has ended for this peer: a Hello on it is refused, and it
      // closes as a refused one does, once that could have reached it.
      said_bye.insert(from);
      auto [pending, fresh] = unadmitted.try_emplace(from, now + kRefusedLinger);
      if (!fresh) pending->second = std::min(pending->second, now + kRefusedLinger);
      return;
    }
    case session_host_tag<wire::StateHash>: {
      const auto& hash = std::get<wire::StateHash>(message.kind);
      if (session_host_report_counts(*this, from, hash.tick)) record_state_hash(from, hash.tick, hash.checksum);
      return;
    }
    case session_host_tag<wire::StateDetail>: {
      auto& detail = std::get<wire::StateDetail>(message.kind);
      if (session_host_report_counts(*this, from, detail.tick))
        record_state_detail(from, detail.tick, std::move(detail.entries));
      return;
    }
    case session_host_tag<wire::VoiceUp>: {
      if (!session_host_is_peer(peers, from)) return;
      const auto& up = std::get<wire::VoiceUp>(message.kind);
      if (up.frame.size() > kMaxVoiceFrame) {
        refuse_voice_frame(from, up.frame.size());
        return;
      }
      relay_voice(from, up.seq, up.frame);
      return;
    }
    case session_host_tag<wire::Ping>: answer_ping(from, std::get<wire::Ping>(message.kind).seq); return;
    case session_host_tag<wire::Pong>: handle_pong(std::get<wire::Pong>(message.kind).seq, from); return;
    case session_host_tag<wire::Data>:
      if (!receive_data_chunk(from, std::get<wire::Data>(message.kind))) ++refused_messages;
      return;
    default:
      // Kinds only a host sends.
      ++refused_messages;
      return;
  }
}

void NetSession::answer_ping(PeerId from, std::uint32_t seq) {
  encode_wire_pong_into(seq, send_bytes_);
  transport->send(from, DeliveryMode::Unreliable, send_bytes_);
}

void NetSession::refuse_voice_frame(PeerId from, std::size_t length) {
  ++refused_messages;
  if (!voice_warned.insert(from).second) return;
  std::string warning = "\U0001F3A4 peer " + std::to_string(from) + " sent a voice frame of " + std::to_string(length) +
                        " bytes; an encoded 20 ms Opus frame is at most " + std::to_string(kMaxVoiceFrame) +
                        ", so its longer frames are dropped";
  std::fprintf(stderr, "%s\n", warning.c_str());
  push_log_line(std::move(warning));
}

void NetSession::take_input_message(PeerId from, wire::Input&& input) {
  seat_peer(from);
  if (rollback_active) {
    // Only the match's players' inputs enter it: every input here is
    // relayed to everyone and written into the replay. A peer that joined
    // during the match (or left it and came back) only watches.
    if (!session_host_is_peer(peers, from) || !plays_in_match(from)) return;
    // A message that names its match is taken by that name: one of another
    // start carries that start's ticks and frontier, which restarts only a
    // few ticks apart cannot tell from this one's. One that names none is
    // judged by whether it continues what the peer sent (and its frontier,
    // too, is of another match when it does not).
    if (input.match) {
      if (*input.match != rollback_match) return;
    } else if (!session_host_input_of_match(*this, from, input)) {
      return;
    }
    record_peer_frontier(from, input.ack);
    if (input.lead) reported_leads[from] = *input.lead;
    for (const NetInputTick& entry : input.ticks) {
      if (!session_host_axes_fit(entry.input)) {
        ++refused_messages;
        continue;
      }
      if (session_host_input_within_reach(*this, entry.tick)) record_peer_input(from, entry);
    }
    return;
  }
  queue_input_ticks(input_buffers[from], std::move(input.ticks));
}

void NetSession::take_input_bytes(PeerId from, std::span<const std::uint8_t> bytes) {
  const auto found = input_buffers.find(from);
  wire::Input input;
  if (found != input_buffers.end()) input.ticks = found->second.take_room();
  if (!decode_wire_input_into(bytes, input)) {
    if (found != input_buffers.end()) found->second.keep_room(std::move(input.ticks));
    return;
  }
  // The empty one a client shows it plays with needs no queue.
  if (found == input_buffers.end() && input.ticks.empty()) return;
  queue_input_ticks(found != input_buffers.end() ? found->second : input_buffers[from], std::move(input.ticks));
}

void NetSession::queue_input_ticks(PeerInputQueue& queue, std::vector<NetInputTick>&& ticks) {
  // Drop what does not fit in place, then queue the message's list whole.
  std::optional<std::uint64_t> last;
  if (!queue.empty()) last = queue.back().tick;
  std::size_t kept = 0;
  for (NetInputTick& entry : ticks) {
    if (!session_host_axes_fit(entry.input)) {
      ++refused_messages;
      continue;
    }
    if (last && entry.tick <= *last) continue;
    last = entry.tick;
    if (&ticks[kept] != &entry) ticks[kept] = std::move(entry);
    ++kept;
  }
  ticks.resize(kept);
  queue.append(std::move(ticks));
}

void PeerInputQueue::push_back(NetInputTick input) {
  if (chunks_.empty()) chunks_.emplace_back();
  chunks_.back().push_back(std::move(input));
  ++count_;
  trim();
}

void PeerInputQueue::append(std::vector<NetInputTick>&& inputs) {
  if (inputs.empty()) return;
  if (inputs.size() > kPeerInputQueue)
    inputs.erase(inputs.begin(), inputs.end() - static_cast<std::ptrdiff_t>(kPeerInputQueue));
  // A list that kept few of many ticks would hold on to room for all of them.
  if (inputs.capacity() > 2 * inputs.size() + 8) inputs.shrink_to_fit();
  count_ += inputs.size();
  chunks_.push_back(std::move(inputs));
  trim();
}

void PeerInputQueue::pop_front() {
  --count_;
  if (++head_ == chunks_.front().size()) {
    keep_room(std::move(chunks_.front()));
    chunks_.pop_front();
    head_ = 0;
  }
}

void PeerInputQueue::keep_room(std::vector<NetInputTick>&& list) {
  // Every queued list holds at most a queue's worth of ticks and little
  // room beyond them (`append`); a longer one is not kept.
  if (list.capacity() <= room_.capacity() || list.capacity() > 2 * kPeerInputQueue + 8) return;
  list.clear();
  room_ = std::move(list);
}

void PeerInputQueue::trim() {
  while (count_ > kPeerInputQueue) {
    const std::size_t surplus = count_ - kPeerInputQueue;
    const std::size_t left = chunks_.front().size() - head_;
    if (surplus >= left) {
      chunks_.pop_front();
      head_ = 0;
      count_ -= left;
    } else {
      head_ += surplus;
      count_ -= surplus;
    }
  }
}

void NetSession::admit_hello(World& world, std::uint64_t tick, PeerId from, const wire::Hello& hello,
                             SessionClock::time_point now) {
  // Admitting a peer twice would list it twice and announce it again.
  if (session_host_is_peer(peers, from)) return;
  if (said_bye.contains(from)) {
    refuse(from, "this connection said Bye; connect again to join", now);
    return;
  }
  if (hello.proto != kProtocolVersion) {
    refuse(from, "protocol " + std::to_string(hello.proto) + " != " + std::to_string(kProtocolVersion), now);
    return;
  }
  if (hello.input_map_hash != input_map_hash) {
    refuse(from, std::string(kSessionHostInputMapDiffers), now);
    return;
  }
  Admitted admitted = admission->admit(hello.claim);
  // An empty account id names nobody; taken as an id it would satisfy the
  // rule that a peer must have one.
  if (admitted.identity.id && admitted.identity.id->empty()) admitted.identity.id.reset();
  const std::string peer_text = std::to_string(from);
  if (admitted.note) push_log_line("peer " + peer_text + ": " + *admitted.note);
  const std::string label = peer_label(&admitted.identity);
  if (auto reason = check_join_policy(admission_policy, admitted.identity)) {
    push_log_line("refused peer " + peer_text + " (" + label + "): " + *reason);
    refuse(from, std::move(*reason), now);
    return;
  }
  if (max_players && peers.size() >= *max_players) {
    push_log_line("refused peer " + peer_text + " (" + label + "): server full");
    refuse(from, "the server is full (" + std::to_string(*max_players) + " players)", now);
    return;
  }

  while (!host_admissions.empty() && now - host_admissions.front() >= kHostAdmissionWindow) host_admissions.pop_front();
  // Joins from addresses coming back leave room for newcomers.
  const bool comes_back = address_comes_back(from, now);
  if (host_admissions.size() >= kHostAdmissions ||
      (comes_back && host_admissions.size() >= kHostAdmissions - kNewcomerAdmissions)) {
    push_log_line("refused peer " + peer_text + " (" + label + "): too many joins at once");
    refuse(from,
           "the server has admitted " + std::to_string(host_admissions.size()) + " joins in the last " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kHostAdmissionWindow).count()) +
               " s; try again in a few seconds",
           now);
    return;
  }
  if (const auto address = transport->peer_address(from)) {
    if (const auto barred = held_back_until.find(*address); barred != held_back_until.end()) {
      if (barred->second > now) {
        push_log_line("refused peer " + peer_text + " (" + label + "): its address held a match back");
        refuse(from,
               "a player of this address was dropped for holding a match back; try again in " +
                   std::to_string(std::chrono::ceil<std::chrono::seconds>(barred->second - now).count()) + " s",
               now);
        return;
      }
      held_back_until.erase(barred);
    }
  }
  if (!admission_allowed(from, now)) {
    push_log_line("refused peer " + peer_text + " (" + label + "): too many joins from its address");
    refuse(from,
           "this address has joined " + std::to_string(kAdmissionsPerAddress) + " times in the last " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kAdmissionWindow).count()) +
               " s; try again later",
           now);
    return;
  }

  host_admissions.push_back(now);
  unadmitted.erase(from);
  push_log_line("peer " + peer_text + " joined as " + label);
  identities[from] = std::move(admitted.identity);
  peers.push_back(from);
  // It is a player once it shows it plays (`seat_peer`): a join that then
  // sends nothing fires no `playerJoined`, so it starts no match and holds
  // none back.
  unseated.emplace(from, Unseated{now, now + kHelloTimeout});
  send_to(from, WireMessage{wire::Welcome{from, tick, 2, scene, epoch, input_delay}}, DeliveryMode::Reliable);
  for (const auto& [net_id, record] : spawn_records)
    send_to(from, WireMessage{wire::Spawn{epoch, net_id, record.nodes, record.owner}}, DeliveryMode::Reliable);
  for (const LayerRecord& layer : layers)
    send_to(from,
            WireMessage{wire::LayerLoad{epoch, layer.layer, layer.scene, layer.offset, layer.environment,
                                        layer.first_net_id}},
            DeliveryMode::Reliable);
  if (!interest_settings.enabled) {
    if (auto snapshot = join_snapshot(world, tick))
      send_to(from, WireMessage{std::move(*snapshot)}, DeliveryMode::Reliable);
  }
  // A running match goes on as it is: the newcomer is told of it, and
  // watches it until the next match, which it plays in.
  if (rollback_active)
    send_to(from, WireMessage{wire::RollbackStart{rollback_peers, input_delay, rollback_seed, rollback_match}},
            DeliveryMode::Reliable);
}

void NetSession::seat_peer(PeerId peer) {
  if (!unseated.erase(peer)) return;
  // A match that has run for a while is not thrown away for a join: the
  // newcomer watches it and is heard of when it ends.
  if (rollback_active && match_origin && polled_at - *match_origin >= kYoungMatch) {
    seat_waiting.emplace_back(peer, polled_at + kWatchBeforeSeat);
    return;
  }
  announce_peer(peer);
}

void NetSession::announce_peer(PeerId peer) {
  events.push_back({SessionEvent::PlayerJoined{peer}});
  const auto joined = encode_wire_message(WireMessage{wire::PeerJoined{peer}});
  for (PeerId other : peers) {
    if (other == peer || unseated.contains(other) ||
        std::ranges::find(seat_waiting, other, &std::pair<PeerId, SessionClock::time_point>::first) !=
            seat_waiting.end())
      continue;
    transport->send(other, DeliveryMode::Reliable, joined);
    send_to(peer, WireMessage{wire::PeerJoined{other}}, DeliveryMode::Reliable);
  }
}

bool NetSession::address_comes_back(PeerId peer, SessionClock::time_point now) const {
  const std::optional<std::string> address = transport->peer_address(peer);
  if (!address) return false;
  const auto left = address_left.find(*address);
  return left != address_left.end() && now - left->second < kAdmissionWindow;
}

bool NetSession::admission_allowed(PeerId peer, SessionClock::time_point now) {
  const std::optional<std::string> address = transport->peer_address(peer);
  if (!address) return true;
  // Addresses whose window has passed are forgotten now and then, so the
  // table holds about the addresses of the last window.
  if (admissions.size() > 1024)
    std::erase_if(admissions, [now](const auto& entry) { return entry.second.empty() || now - entry.second.back() >= kAdmissionWindow; });
  if (address_left.size() > 1024)
    std::erase_if(address_left, [now](const auto& entry) { return now - entry.second >= kAdmissionWindow; });
  std::deque<SessionClock::time_point>& times = admissions[*address];
  while (!times.empty() && now - times.front() >= kAdmissionWindow) times.pop_front();
  // Only a join that comes back after one of the address's players left is
  // held to the bound: players who join and stay are as many as the server
  // holds.
  const auto left = address_left.find(*address);
  const bool comes_back = left != address_left.end() && now - left->second < kAdmissionWindow;
  if (comes_back && times.size() >= kAdmissionsPerAddress) return false;
  times.push_back(now);
  peer_addresses[peer] = *address;
  return true;
}

void NetSession::forget_peer_tables(PeerId peer) {
  input_buffers.erase(peer);
  last_inputs.erase(peer);
  input_lead.erase(peer);
  reported_leads.erase(peer);
  late_inputs.erase(peer);
  client_interest.erase(peer);
  interest_stats.erase(peer);
  rtt.erase(peer);
  peer_frontiers.erase(peer);
  // A departed match peer's inputs stay: the other machines may hold them
  // already, and its slot plays on from them.
  if (!departed_peers.contains(peer)) peer_inputs.erase(peer);
  match_show_by.erase(peer);
  peer_pace.erase(peer);
  stall_told.erase(peer);
  referee_strikes.erase(peer);
  voice_warned.erase(peer);
  std::erase_if(relevance, [peer](const auto& entry) { return entry.first.first == peer; });
  voice_forward.erase(peer);
  for (auto& [speaker, listeners] : voice_forward) std::erase(listeners, peer);
  std::erase_if(pending_pings, [peer](const auto& entry) { return entry.first.second == peer; });
  sent_transforms.erase_target(peer);
  std::erase_if(sent_vars, [peer](const auto& entry) { return entry.first.target == SnapshotTarget(peer); });
  std::erase_if(sent_animators, [peer](const auto& entry) { return entry.first.target == SnapshotTarget(peer); });
  data_transfers.erase(data_transfers.lower_bound({peer, 0}),
                       data_transfers.upper_bound({peer, std::numeric_limits<std::uint32_t>::max()}));
}

void NetSession::drop_peer(PeerId peer, std::optional<std::string> reason) {
  identities.erase(peer);
  if (const auto address = peer_addresses.find(peer); address != peer_addresses.end()) {
    address_left[address->second] = std::max(polled_at, SessionClock::now());
    peer_addresses.erase(address);
  }
  const bool admitted = session_host_is_peer(peers, peer);
  if (admitted && plays_in_match(peer)) departed_peers.insert(peer);
  // A peer that was never admitted may still have queued inputs and begun
  // data transfers; they go with it, or every such connection would leave
  // them behind for good.
  forget_peer_tables(peer);
  if (!admitted) return;
  std::erase(peers, peer);
  // Nobody heard of a peer that never took its seat.
  if (unseated.erase(peer)) return;
  if (const auto waiting =
          std::ranges::find(seat_waiting, peer, &std::pair<PeerId, SessionClock::time_point>::first);
      waiting != seat_waiting.end()) {
    seat_waiting.erase(waiting);
    return;
  }
  send_to_peers(WireMessage{wire::PeerLeft{peer, reason}}, DeliveryMode::Reliable);
  events.push_back({SessionEvent::PlayerLeft{peer, std::move(reason)}});
  // A running match goes on without it: its slot gets the neutral input
  // from the host (`keep_match_inputs`), so every machine plays the same
  // ticks on from where they are.
}

bool NetSession::kick_peer(PeerId peer, std::string_view reason) {
  if (!session_host_is_peer(peers, peer)) return false;
  send_to(peer, WireMessage{wire::Kicked{std::string(reason)}}, DeliveryMode::Reliable);
  const auto identity = identities.find(peer);
  push_log_line("kicked peer " + std::to_string(peer) + " (" +
                peer_label(identity == identities.end() ? nullptr : &identity->second) + "): " + std::string(reason));
  kicked_peers.push_back(peer);
  drop_peer(peer, std::string(reason));
  return true;
}

NetInput NetSession::take_peer_input(PeerId peer, std::uint64_t tick) {
  PeerInputQueue& queue = input_buffers[peer];
  const float sample =
      queue.empty() ? -1.0f : static_cast<float>(static_cast<std::int64_t>(queue.back().tick - tick));
  auto [lead, fresh] = input_lead.try_emplace(peer, sample);
  if (!fresh) lead->second = lead->second + (sample - lead->second) * 0.1f;
  while (!queue.empty() && queue.front().tick <= tick) {
    NetInputTick oldest = std::move(queue.front());
    queue.pop_front();
    if (oldest.tick == tick) {
      last_inputs[peer] = oldest.input;
      return std::move(oldest.input);
    }
    last_inputs[peer] = std::move(oldest.input);
  }
  ++late_input_total;
  ++late_inputs[peer];
  const auto last = last_inputs.find(peer);
  return last == last_inputs.end() ? NetInput{} : last->second;
}

void NetSession::handle_pong(std::uint32_t seq, PeerId peer) {
  const auto ping = pending_pings.find({seq, peer});
  if (ping == pending_pings.end()) return;
  const auto elapsed = SessionClock::now() - ping->second;
  pending_pings.erase(ping);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
  const float ms = (static_cast<float>(secs.count()) + static_cast<float>(nanos.count()) / 1e9f) * 1000.0f;
  auto [entry, fresh] = rtt.try_emplace(peer, ms);
  if (!fresh) entry->second = ms * 0.3f + entry->second * 0.7f;
}

float NetSession::peer_rtt(PeerId peer) {
  const float t = transport->rtt(peer).rtt_ms;
  if (t > 0.0f) return t;
  if (const auto own = rtt.find(peer); own != rtt.end()) return own->second;
  if (peer == 0 && welcome_rtt_ms) return *welcome_rtt_ms;
  return t;
}

std::vector<std::pair<PeerId, float>> NetSession::rtt_list() const {
  std::vector<std::pair<PeerId, float>> out(rtt.begin(), rtt.end());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace vexmora_net
