// Drives the QUIC transports from the command line (built with the tests):
//   host PORT SECONDS   prints "port P", then one line per event, and echoes
//                       every message back in its own mode
//   join ADDR N [--mode M] [--service-domain D] [--ca FILE]
//                       sends N bytes once connected and waits for their echo
// A join gives up after 20 s.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "net_harness.hpp"
#include "harness_join.hpp"
#include "vexmora_net/quic.hpp"

namespace quic_harness {

using namespace vexmora_net;
using harness::mode_name;
using Clock = std::chrono::steady_clock;

int usage() {
  std::fprintf(stderr,
               "usage: net_harness quic host PORT SECONDS\n"
               "       net_harness quic join ADDR N [--mode Reliable|Unreliable|Sequenced] [--service-domain D] [--ca FILE]\n");
  return 2;
}

int host(int argc, char** argv) {
  if (argc != 4) return usage();
  auto server = host_quic(static_cast<std::uint16_t>(std::atoi(argv[2])));
  if (!server) {
    std::printf("error: %s\n", server.error().message.c_str());
    return 1;
  }
  std::printf("port %u\n", (*server)->local_port());
  std::fflush(stdout);
  auto until = Clock::now() + std::chrono::seconds(std::atoi(argv[3]));
  while (Clock::now() < until) {
    for (auto& event : (*server)->poll_events()) {
      if (auto* c = std::get_if<TransportEvent::PeerConnected>(&event.kind)) {
        std::printf("connected %llu\n", static_cast<unsigned long long>(c->peer));
      } else if (auto* l = std::get_if<TransportEvent::PeerLost>(&event.kind)) {
        std::printf("lost %llu\n", static_cast<unsigned long long>(l->peer));
      } else if (auto* m = std::get_if<TransportEvent::Message>(&event.kind)) {
        std::printf("message %llu %s %zu\n", static_cast<unsigned long long>(m->peer), mode_name(m->mode),
                    m->bytes.size());
        (*server)->send(m->peer, m->mode, m->bytes);
      }
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}

int join(int argc, char** argv) {
  if (argc < 4) return usage();
  std::string address = argv[2];
  std::size_t length = std::strtoull(argv[3], nullptr, 10);
  DeliveryMode mode = DeliveryMode::Reliable;
  QuicConnectOptions options;
  for (int i = 4; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--mode") {
      const auto parsed = harness::parse_mode(value);
      if (!parsed) return usage();
      mode = *parsed;
    } else if (flag == "--service-domain") {
      options.service_domain = value;
    } else if (flag == "--ca") {
      options.ca_file = value;
    } else {
      return usage();
    }
  }
  auto client = quic_connect(address, options);
  if (!client) {
    std::printf("error: %s\n", client.error().message.c_str());
    return 1;
  }
  return harness::echo_join(**client, length, mode);
}

}  // namespace quic_harness

int net_harness_quic(int argc, char** argv) {
  if (argc < 2) return quic_harness::usage();
  std::string command = argv[1];
  if (command == "host") return quic_harness::host(argc, argv);
  if (command == "join") return quic_harness::join(argc, argv);
  return quic_harness::usage();
}
