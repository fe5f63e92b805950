// A host session and a joining client over QUIC, from the command line
// (built with the tests):
//   host PORT SECONDS [--nodes N] [--max-players N] [--allow ID]... [--deny ID]...
//        [--require-identity] [--require-verified]
//       hosts a scene of N replicated nodes; prints "port P", then each new
//       session log line as "log TEXT" and each event as "event KIND PEER"
//   join ADDR SECONDS [--proto N] [--hash H] [--claim ID,NAME,TIER]
//       sends Hello once connected and prints one line per host message;
//       "lost[: REASON]" when the link ends
// The host ticks 60 times a second.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_net/quic.hpp"
#include "vexmora_net/session.hpp"

namespace {

namespace vn = vexmora_net;
using HarnessClock = std::chrono::steady_clock;

int usage() {
  std::fprintf(stderr,
               "usage: net_session_harness host PORT SECONDS [--nodes N] [--max-players N] [--allow ID]... "
               "[--deny ID]... [--require-identity] [--require-verified]\n"
               "       net_session_harness join ADDR SECONDS [--proto N] [--hash H] [--claim ID,NAME,TIER]\n");
  return 2;
}

void print_event(const vn::SessionEvent& event) {
  if (const auto* joined = std::get_if<vn::SessionEvent::PlayerJoined>(&event.kind)) {
    std::printf("event PlayerJoined %llu\n", static_cast<unsigned long long>(joined->peer));
  } else if (const auto* left = std::get_if<vn::SessionEvent::PlayerLeft>(&event.kind)) {
    std::printf("event PlayerLeft %llu\n", static_cast<unsigned long long>(left->peer));
  }
}

int host(int argc, char** argv) {
  if (argc < 4) return usage();
  std::uint64_t nodes = 0;
  std::optional<std::uint32_t> max_players;
  vn::AdmissionPolicy policy;
  for (int i = 4; i < argc; ++i) {
    const std::string_view flag = argv[i];
    const bool has_value = i + 1 < argc;
    if (flag == "--nodes" && has_value) {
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
  for (std::uint64_t i = 0; i < nodes; ++i) {
    const auto e = world.spawn();
    vexmora_core::ecs::Transform t;
    t.position = {static_cast<double>(i), 0.0, 0.0};
    world.insert(e, t);
    world.insert(e, vexmora_core::net::Replicated{});
  }
  session.register_scene_replicated(world);

  const auto until = HarnessClock::now() + std::chrono::seconds(std::atoi(argv[3]));
  std::size_t logged = 0;
  std::uint64_t tick = 0;
  auto next = HarnessClock::now();
  while (HarnessClock::now() < until) {
    session.poll_session(world, ++tick);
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
  } else {
    std::printf("message %.*s\n", static_cast<int>(vn::wire_kind_name(message).size()),
                vn::wire_kind_name(message).data());
  }
}

int join(int argc, char** argv) {
  if (argc < 4) return usage();
  vn::wire::Hello hello;
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--proto") {
      hello.proto = static_cast<std::uint16_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (flag == "--hash") {
      hello.input_map_hash = std::strtoull(value.c_str(), nullptr, 10);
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
  const auto until = HarnessClock::now() + std::chrono::seconds(std::atoi(argv[3]));
  while (HarnessClock::now() < until) {
    for (auto& event : (*client)->poll_events()) {
      if (std::holds_alternative<vn::TransportEvent::PeerConnected>(event.kind)) {
        (*client)->send(0, vn::DeliveryMode::Reliable, vn::encode_wire_message(vn::WireMessage{hello}));
      } else if (const auto* lost = std::get_if<vn::TransportEvent::PeerLost>(&event.kind)) {
        if (lost->reason) {
          std::printf("lost: %s\n", lost->reason->c_str());
        } else {
          std::printf("lost\n");
        }
        return 0;
      } else if (const auto* m = std::get_if<vn::TransportEvent::Message>(&event.kind)) {
        if (auto decoded = vn::decode_wire_message(m->bytes)) print_host_message(*decoded);
      }
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  (*client)->send(0, vn::DeliveryMode::Reliable, vn::encode_wire_message(vn::WireMessage{vn::wire::Bye{}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  if (command == "host") return host(argc, argv);
  if (command == "join") return join(argc, argv);
  return usage();
}
