// The session record as a whole: construction, the sends every other part
// shares, and the small tables that belong to no single message.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "vexmora_net/session.hpp"

namespace vexmora_net {

NetSession::NetSession(std::unique_ptr<Transport> link, bool client)
    : transport(std::move(link)), is_client(client), admission(std::make_unique<ClaimedAdmission>()) {}
NetSession::NetSession(NetSession&&) noexcept = default;
NetSession& NetSession::operator=(NetSession&&) noexcept = default;
NetSession::~NetSession() = default;

NetSession new_session(std::unique_ptr<Transport> transport, bool is_client) {
  return NetSession(std::move(transport), is_client);
}

// The swap leaves the session's table empty before the copy is made, so each sample is handed out
// once. The result is in no particular order, since it comes from a hash map.
std::vector<std::pair<std::uint32_t, std::uint64_t>> NetSession::take_dropped_rollback_samples() {
  std::unordered_map<std::uint32_t, std::uint64_t> taken;
  taken.swap(dropped_rollback_samples);
  return {taken.begin(), taken.end()};
}

// Judges whatever send_bytes_ holds, so a caller must encode its message first and must stop when
// this returns true. Only reliable sends are bounded, and a message of exactly
// kReliableMessageLimit bytes still goes out.
bool NetSession::refuse_oversized_send(DeliveryMode mode) {
  if (mode != DeliveryMode::Reliable || send_bytes_.size() <= kReliableMessageLimit) return false;
  // Every link's receiver would close the link over it; no link gets it.
  std::string warning = oversized_reliable_warning(send_bytes_.size());
  // Printed before the log call, because the string is moved away there.
  std::fprintf(stderr, "%s\n", warning.c_str());
  push_log_line(std::move(warning));
  return true;
}

void NetSession::send_to(PeerId peer, const WireMessage& message, DeliveryMode mode) {
  encode_wire_message_into(message, send_bytes_);
  if (refuse_oversized_send(mode)) return;
  transport->send(peer, mode, send_bytes_);
}

// The message is encoded once and the same bytes go to each peer. With no peers it returns before
// encoding, so nothing is measured or logged.
void NetSession::send_to_peers(const WireMessage& message, DeliveryMode mode) {
  if (peers.empty()) return;
  encode_wire_message_into(message, send_bytes_);
  if (refuse_oversized_send(mode)) return;
  for (PeerId peer : peers) transport->send(peer, mode, send_bytes_);
}

// A full log drops new lines and keeps the earliest ones.
void NetSession::push_log_line(std::string line) {
  if (log.size() < kSessionLogLines) log.push_back(std::move(line));
}

std::string peer_label(const PeerIdentity* identity) {
  if (!identity) return "an unknown peer";
  if (!identity->id) return "an anonymous peer";
  return *identity->id + (identity->verified ? " (verified)" : " (unverified \u2014 asserted by the client)");
}

// An empty result admits the peer; otherwise the string is the reason for refusal.
std::optional<std::string> check_join_policy(const AdmissionPolicy& policy, const PeerIdentity& identity) {
  if (!identity.id) {
    if (policy.require_identity || policy.require_verified)
      return "this server requires a signed-in account \u2014 sign in and try again";
    return std::nullopt;
  }
  if (policy.require_verified && !identity.verified)
    return "this server could not confirm your account with Vexmora Cloud \u2014 try again in a moment, and if it "
           "keeps happening, check that this computer's clock is right";
  // Deny is tested before allow, so an account on both lists is refused. An empty allow list turns
  // away no named account.
  if (!policy.deny.empty() && policy.deny.contains(*identity.id)) return "this account is not allowed on this server";
  if (!policy.allow.empty() && !policy.allow.contains(*identity.id)) return "this server is invite-only";
  return std::nullopt;
}

namespace {

// Round half away from zero, as the snapshot's quantisation wants it.
double session_record_round_away(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

}  // namespace

AnimatorState quantise_animator(std::uint64_t net_id, const NodeAnimatorState& state) {
  AnimatorState out;
  out.net_id = net_id;
  out.slot = state.slot;
  // NaN must be replaced first: clamp would pass it through, and converting it to an integer is
  // undefined.
  double speed = std::isnan(state.speed) ? 0.0 : std::clamp(static_cast<double>(state.speed), -127.0, 127.0);
  // Speed travels in steps of 1/256, so 1.5 becomes 384 and the limit of 127 becomes 32512, which
  // fits 16 bits.
  speed = std::clamp(session_record_round_away(speed * 256.0), -32768.0, 32767.0);
  out.speed = static_cast<std::int16_t>(speed);
  // Layers past the eighth are not sent.
  const std::size_t count = std::min<std::size_t>(state.layers.size(), 8);
  out.layers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const LayerState& layer = state.layers[i];
    AnimatorLayer q;
    // 0xFFFF marks a layer that has no clip.
    q.state = layer.has_clip ? layer.clip : std::uint16_t{0xFFFF};
    double t = std::isnan(layer.time) ? 0.0 : std::max(static_cast<double>(layer.time), 0.0);
    // Time is kept in hundredths and stops at 65535: 1.234 becomes 123, and anything from 655.35
    // up reads the same.
    t = std::min(session_record_round_away(t * 100.0), 65535.0);
    q.time = static_cast<std::uint16_t>(t);
    const double w = std::isnan(layer.weight) ? 0.0 : std::clamp(static_cast<double>(layer.weight), 0.0, 1.0);
    // A weight of 0.5 gives 127.5, which lround takes to 128.
    q.weight = static_cast<std::uint8_t>(std::lround(w * 255.0));
    out.layers.push_back(q);
  }
  return out;
}

}  // namespace vexmora_net
