// A host session and a joining client over QUIC, from the command line
// (built with the tests):
//   host PORT SECONDS [--nodes N] [--max-players N] [--allow ID]... [--deny ID]...
//        [--require-identity] [--require-verified] [--move [--interest R] [--owner NODE:PEER]...]
//       hosts a scene of N replicated nodes; prints "port P", then each new
//       session log line as "log TEXT" and each event as "event KIND PEER".
//       With --move, node 1's x is tick/60 at every tick and the full server
//       tick runs (interest management within radius R when given; NODE,
//       counted from 1, owned by PEER)
//   join ADDR SECONDS [--nodes N] [--proto N] [--hash H] [--claim ID,NAME,TIER]
//       sends Hello once connected, runs a client session over the same
//       scene of N nodes and prints one line per host message, every 30
//       polls "x NET T X" for each interpolated node (render tick T, x
//       position X), "lost[: REASON]" when the link ends (the run ends
//       then) and, last, "join refused: REASON" when the join was refused
// Node k of the scene stands at z = 100 (k - 1). Both sides tick 60 times a
// second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "net_harness.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_net/quic.hpp"
#include "vexmora_net/session.hpp"

namespace session_harness {

namespace vn = vexmora_net;
using HarnessClock = std::chrono::steady_clock;

int usage() {
  std::fprintf(stderr,
               "usage: net_harness session host PORT SECONDS [--nodes N] [--max-players N] [--allow ID]... "
               "[--deny ID]... [--require-identity] [--require-verified]\n"
               "       net_harness session join ADDR SECONDS [--proto N] [--hash H] [--claim ID,NAME,TIER]\n");
  return 2;
}

void print_event(const vn::SessionEvent& event) {
  if (const auto* joined = std::get_if<vn::SessionEvent::PlayerJoined>(&event.kind)) {
    std::printf("event PlayerJoined %llu\n", static_cast<unsigned long long>(joined->peer));
  } else if (const auto* left = std::get_if<vn::SessionEvent::PlayerLeft>(&event.kind)) {
    std::printf("event PlayerLeft %llu\n", static_cast<unsigned long long>(left->peer));
  }
}

// The scene both sides build: N replicated cubes, registered in order.
void harness_scene(vexmora_core::ecs::World& world, std::uint64_t nodes) {
  for (std::uint64_t k = 1; k <= nodes; ++k) {
    const auto e = world.spawn();
    vexmora_core::ecs::Transform t;
    t.position = {0.0, 0.0, 100.0 * static_cast<double>(k - 1)};
    world.insert(e, t);
    world.insert(e, vexmora_core::net::Replicated{});
  }
}

int host(int argc, char** argv) {
  if (argc < 4) return usage();
  std::uint64_t nodes = 0;
  std::optional<std::uint32_t> max_players;
  vn::AdmissionPolicy policy;
  bool move = false;
  std::optional<double> interest;
  std::vector<std::pair<std::uint64_t, vn::PeerId>> owners;
  for (int i = 4; i < argc; ++i) {
    const std::string_view flag = argv[i];
    const bool has_value = i + 1 < argc;
    if (flag == "--move") {
      move = true;
    } else if (flag == "--interest" && has_value) {
      interest = std::strtod(argv[++i], nullptr);
    } else if (flag == "--owner" && has_value) {
      const std::string value = argv[++i];
      const auto colon = value.find(':');
      if (colon == std::string::npos) return usage();
      owners.emplace_back(std::strtoull(value.substr(0, colon).c_str(), nullptr, 10),
                          std::strtoull(value.substr(colon + 1).c_str(), nullptr, 10));
    } else if (flag == "--nodes" && has_value) {
      nodes = std::strtoull(argv[++i], nullptr, 10);
    } else if (flag == "--max-players" && has_value) {
      max_players = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (flag == "--allow" && has_value) {
      policy.allow.insert(argv[++i]);
    } else if (flag == "--deny" && has_value) {
      policy.deny.insert(argv[++i]);
    } else if (flag == "--require-identity") {
      policy.require_identity = true;
    } else if (flag == "--require-verified") {
      policy.require_verified = true;
    } else {
      return usage();
    }
  }
  auto server = vn::host_quic(static_cast<std::uint16_t>(std::atoi(argv[2])));
  if (!server) {
    std::printf("error: %s\n", server.error().message.c_str());
    return 1;
  }
  std::printf("port %u\n", (*server)->local_port());
  std::fflush(stdout);

  vn::NetSession session(std::move(*server), false);
  session.scene = "harness";
  session.max_players = max_players;
  session.admission_policy = std::move(policy);
  vexmora_core::ecs::World world;
  harness_scene(world, nodes);
  session.register_scene_replicated(world);
  for (const auto& [node, peer] : owners) {
    const auto found = session.net_entities.find(node);
    if (found == session.net_entities.end()) return usage();
    vexmora_core::net::Replicated settings = *world.get<vexmora_core::net::Replicated>(found->second.index);
    settings.owner = peer;
    world.insert(found->second, settings);
  }
  if (interest) {
    vn::InterestSettings settings;
    settings.radius = *interest;
    settings.enabled = true;
    session.set_interest_settings(settings);
  }
  const vn::LineOfSightTest clear = [](const auto&, const auto&) { return false; };

  const auto until = HarnessClock::now() + std::chrono::seconds(std::atoi(argv[3]));
  std::size_t logged = 0;
  std::uint64_t tick = 0;
  auto next = HarnessClock::now();
  while (HarnessClock::now() < until) {
    ++tick;
    if (move) {
      if (const auto first = session.net_entities.find(1); first != session.net_entities.end())
        world.get_mut<vexmora_core::ecs::Transform>(first->second.index)->position.x = static_cast<double>(tick) / 60.0;
      session.server_tick(world, tick, clear);
    } else {
      session.poll_session(world, tick);
    }
    for (; logged < session.log.size(); ++logged) std::printf("log %s\n", session.log[logged].c_str());
    for (const auto& event : session.events) print_event(event);
    session.events.clear();
    std::fflush(stdout);
    next += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next);
  }
  return 0;
}

void print_host_message(const vn::WireMessage& message) {
  if (const auto* w = std::get_if<vn::wire::Welcome>(&message.kind)) {
    std::printf("welcome peer %llu tick %llu scene %s epoch %u delay %u\n", static_cast<unsigned long long>(w->peer),
                static_cast<unsigned long long>(w->tick), w->scene.c_str(), w->epoch, w->input_delay);
  } else if (const auto* r = std::get_if<vn::wire::Refused>(&message.kind)) {
    std::printf("refused %s\n", r->reason.c_str());
  } else if (const auto* k = std::get_if<vn::wire::Kicked>(&message.kind)) {
    std::printf("kicked %s\n", k->reason.c_str());
  } else if (const auto* j = std::get_if<vn::wire::PeerJoined>(&message.kind)) {
    std::printf("peerjoined %llu\n", static_cast<unsigned long long>(j->peer));
  } else if (const auto* l = std::get_if<vn::wire::PeerLeft>(&message.kind)) {
    std::printf("peerleft %llu\n", static_cast<unsigned long long>(l->peer));
  } else if (const auto* s = std::get_if<vn::wire::Snapshot>(&message.kind)) {
    std::printf("snapshot %s%llu %zu\n", s->full ? "full " : "", static_cast<unsigned long long>(s->tick),
                s->transforms.size());
  } else if (std::holds_alternative<vn::wire::Ping>(message.kind) ||
             std::holds_alternative<vn::wire::Pong>(message.kind)) {
    // The link's own upkeep: not worth a line.
  } else {
    std::printf("message %.*s\n", static_cast<int>(vn::wire_kind_name(message).size()),
                vn::wire_kind_name(message).data());
  }
}

// The client's link as the session sees it, printing every host message on
// its way in and sending the harness's own Hello once connected.
class HarnessLink final : public vn::Transport {
 public:
  HarnessLink(std::unique_ptr<vn::Transport> inner, vn::wire::Hello hello)
      : inner_(std::move(inner)), hello_(std::move(hello)) {}
  void send(vn::PeerId to, vn::DeliveryMode mode, std::span<const std::uint8_t> bytes) override {
    inner_->send(to, mode, bytes);
  }
  std::vector<vn::TransportEvent> poll_events() override {
    auto events = inner_->poll_events();
    for (const auto& event : events) {
      if (std::holds_alternative<vn::TransportEvent::PeerConnected>(event.kind)) {
        inner_->send(0, vn::DeliveryMode::Reliable, vn::encode_wire_message(vn::WireMessage{hello_}));
      } else if (const auto* lost = std::get_if<vn::TransportEvent::PeerLost>(&event.kind)) {
        if (lost->reason) {
          std::printf("lost: %s\n", lost->reason->c_str());
        } else {
          std::printf("lost\n");
        }
        ended = true;
      } else if (const auto* m = std::get_if<vn::TransportEvent::Message>(&event.kind)) {
        if (auto decoded = vn::decode_wire_message(m->bytes)) print_host_message(*decoded);
      }
    }
    return events;
  }
  vn::LinkStats rtt(vn::PeerId peer) override { return inner_->rtt(peer); }
  bool ended = false;

 private:
  std::unique_ptr<vn::Transport> inner_;
  vn::wire::Hello hello_;
};

int join(int argc, char** argv) {
  if (argc < 4) return usage();
  vn::wire::Hello hello;
  std::uint64_t nodes = 0;
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--proto") {
      hello.proto = static_cast<std::uint16_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (flag == "--hash") {
      hello.input_map_hash = std::strtoull(value.c_str(), nullptr, 10);
    } else if (flag == "--nodes") {
      nodes = std::strtoull(value.c_str(), nullptr, 10);
    } else if (flag == "--claim") {
      const auto first = value.find(',');
      const auto second = first == std::string::npos ? std::string::npos : value.find(',', first + 1);
      if (second == std::string::npos) return usage();
      hello.claim = vn::AccountClaim{value.substr(0, first), value.substr(first + 1, second - first - 1),
                                     value.substr(second + 1), std::nullopt};
    } else {
      return usage();
    }
  }
  if ((argc - 4) % 2 != 0) return usage();
  auto client = vn::quic_connect(argv[2]);
  if (!client) {
    std::printf("error: %s\n", client.error().message.c_str());
    return 1;
  }
  auto owned = std::make_unique<HarnessLink>(std::move(*client), hello);
  HarnessLink* link = owned.get();
  vn::NetSession session(std::move(owned), true);
  vexmora_core::ecs::World world;
  harness_scene(world, nodes);

  const auto until = HarnessClock::now() + std::chrono::seconds(std::atoi(argv[3]));
  auto next = HarnessClock::now();
  while (HarnessClock::now() < until && !link->ended) {
    session.poll_client(world);
    if (session.scene_pending) {
      // The harness's scene is already built: load it at once.
      session.pending_scene.reset();
      session.reset_replication(world);
    }
    if (session.poll_count % 30 == 0) {
      std::vector<std::uint64_t> ids;
      for (const auto& [net_id, buffer] : session.interp_buffers)
        if (!buffer.samples.empty() && session.net_entities.contains(net_id)) ids.push_back(net_id);
      std::sort(ids.begin(), ids.end());
      for (const std::uint64_t net_id : ids) {
        const auto& buffer = session.interp_buffers.at(net_id);
        const std::uint64_t render =
            session.newest_snapshot_tick > buffer.interp_delay ? session.newest_snapshot_tick - buffer.interp_delay : 0;
        const auto* t = world.get<vexmora_core::ecs::Transform>(session.net_entities.at(net_id).index);
        if (t)
          std::printf("x %llu %llu %.9f\n", static_cast<unsigned long long>(net_id),
                      static_cast<unsigned long long>(render), t->position.x);
      }
    }
    std::fflush(stdout);
    next += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next);
  }
  // A join the host refused stays refused, for its reason, whatever came after.
  if (const auto* refused = std::get_if<vn::JoinState::Refused>(&session.join_state.kind))
    std::printf("join refused: %s\n", refused->text.c_str());
  if (link->ended) return 0;
  session.send_to(0, vn::WireMessage{vn::wire::Bye{}}, vn::DeliveryMode::Reliable);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}

}  // namespace session_harness

int net_harness_session(int argc, char** argv) {
  if (argc < 2) return session_harness::usage();
  const std::string_view command = argv[1];
  if (command == "host") return session_harness::host(argc, argv);
  if (command == "join") return session_harness::join(argc, argv);
  return session_harness::usage();
}
