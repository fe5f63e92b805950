// What a connection the host turns away costs it, per connection: 32
// clients at once on 127.0.0.1 to a hosted session, each saying a Hello of
// another protocol, which the session refuses and closes a second later;
// the anchor, in the same run, is a bare accept of as many connections by
// the host's transport, closed by the clients. Both count the processor
// time of the whole process (the clients' share is alike in both) from the
// first connect until the host has heard every connection end; the ratio
// is printed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_net/quic.hpp"
#include "vexmora_net/session.hpp"
#include "vx_bench/ratios.hpp"

namespace vexmora_net {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kConnections = 32;

double process_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Counts the host's connection events until `lost` connections have ended.
struct HostCount {
  std::size_t connected = 0, lost = 0;
  void take(std::vector<TransportEvent> events) {
    for (const TransportEvent& e : events) {
      connected += std::holds_alternative<TransportEvent::PeerConnected>(e.kind);
      lost += std::holds_alternative<TransportEvent::PeerLost>(e.kind);
    }
  }
};

void BM_BareAccept(benchmark::State& state) {
  auto host = host_quic(0);
  if (!host) return state.SkipWithError("no host");
  const std::string address = "127.0.0.1:" + std::to_string((*host)->local_port());
  for (auto _ : state) {
    const double started = process_seconds();
    std::vector<std::unique_ptr<QuicClient>> clients;
    for (std::size_t k = 0; k < kConnections; ++k) {
      auto client = quic_connect(address);
      if (!client) return state.SkipWithError("no client");
      clients.push_back(std::move(*client));
    }
    HostCount count;
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (count.connected < kConnections && Clock::now() < give_up) {
      count.take((*host)->poll_events());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    clients.clear();  // each closes its connection
    while (count.lost < count.connected && Clock::now() < give_up) {
      count.take((*host)->poll_events());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (count.lost < kConnections) return state.SkipWithError("not every connection ended");
    state.SetIterationTime((process_seconds() - started) / kConnections);
  }
}
BENCHMARK(BM_BareAccept)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(4);

void BM_RefusedConnection(benchmark::State& state) {
  auto host = host_quic(0);
  if (!host) return state.SkipWithError("no host");
  const std::string address = "127.0.0.1:" + std::to_string((*host)->local_port());
  NetSession session = new_session(std::move(*host), false);
  vexmora_core::ecs::World world;
  std::uint64_t tick = 0;
  const auto hello = encode_wire_message(WireMessage{wire::Hello{kProtocolVersion - 1, 0, std::nullopt}});
  for (auto _ : state) {
    const double started = process_seconds();
    std::vector<std::unique_ptr<QuicClient>> clients;
    for (std::size_t k = 0; k < kConnections; ++k) {
      auto client = quic_connect(address);
      if (!client) return state.SkipWithError("no client");
      clients.push_back(std::move(*client));
    }
    // The host's session at its tick rate, until each link it refused has
    // been closed by it and reported lost.
    std::size_t ended = 0;
    std::vector<bool> seen(kConnections, false);
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (ended < kConnections && Clock::now() < give_up) {
      session.poll_session(world, ++tick);
      for (std::size_t k = 0; k < kConnections; ++k) {
        if (seen[k]) continue;
        for (const TransportEvent& e : clients[k]->poll_events()) {
          if (std::holds_alternative<TransportEvent::PeerConnected>(e.kind))
            clients[k]->send(0, DeliveryMode::Reliable, hello);
          if (std::holds_alternative<TransportEvent::PeerLost>(e.kind)) seen[k] = true;
        }
        ended += seen[k];
      }
      std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
    if (ended < kConnections) return state.SkipWithError("not every refused connection was closed");
    session.poll_session(world, ++tick);
    state.SetIterationTime((process_seconds() - started) / kConnections);
  }
}
BENCHMARK(BM_RefusedConnection)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(4);

}  // namespace
}  // namespace vexmora_net

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_RefusedConnection", "BM_BareAccept", "refused connection / bare accept, processor time per connection"}});
}
