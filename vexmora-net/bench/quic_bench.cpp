// QUIC transports on 127.0.0.1: 64 MiB from client to host in 1 MiB reliable
// messages (connect to last byte), 100-byte datagrams per second and the
// median round trip. The anchor moves a 64 MiB file between the ngtcp2
// example server and client of the system's packages in the same run; the
// throughput ratio is printed.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "quic/tls.hpp"
#include "vexmora_net/quic.hpp"
#include "vx_bench/ratios.hpp"

// Measures a host and a client of our transport in one process, with a pair of external programs
// as the yardstick. The two bulk cases do their own setup and report their own wall-clock time,
// which main compares. The datagram and round-trip cases start from link(), which yields a
// connected pair and the host's id for the client, while wait_for() turns polled events into a
// blocking wait with a time limit.
extern char** environ;

namespace vexmora_net {
namespace {

using Clock = std::chrono::steady_clock;
// kTotal is 67,108,864 bytes and kMessage 1,048,576, so a transfer is 64 messages. Keep kTotal a
// whole multiple: the loops write full blocks, so a remainder would make the anchor's file larger
// than kTotal and fail its size check.
constexpr std::size_t kTotal = 64u << 20;
constexpr std::size_t kMessage = 1u << 20;

// The client is declared after the host, so it is destroyed first, while the host still exists.
// peer stays 0 until link() has seen the host's connect event.
struct Linked {
  std::unique_ptr<QuicServer> host;
  std::unique_ptr<QuicClient> client;
  PeerId peer = 0;
};

// Polls until an event of the wanted kind comes up or 20 seconds pass. Other events, and whatever
// follows the match in the same batch, are dropped, so wait for things in the order they happen.
// keep receives the match for callers that need its contents.
template <class Kind>
bool wait_for(Transport& t, std::vector<TransportEvent>* keep = nullptr) {
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    for (auto& e : t.poll_events()) {
      if (std::holds_alternative<Kind>(e.kind)) {
        if (keep) keep->push_back(std::move(e));
        return true;
      }
    }
    std::this_thread::yield();
  }
  return false;
}

bool link(Linked& l) {
  auto host = host_quic(0);
  if (!host) return false;
  l.host = std::move(*host);
  auto client = quic_connect("127.0.0.1:" + std::to_string(l.host->local_port()));
  if (!client) return false;
  l.client = std::move(*client);
  // Both ends must report the connection: the client's event shows that it is up there, and the
  // host's carries the peer id that replies need.
  std::vector<TransportEvent> seen;
  if (!wait_for<TransportEvent::PeerConnected>(*l.client) || !wait_for<TransportEvent::PeerConnected>(*l.host, &seen))
    return false;
  l.peer = std::get<TransportEvent::PeerConnected>(seen.front().kind).peer;
  return true;
}

void BM_Reliable64MiB(benchmark::State& state) {
  std::vector<std::uint8_t> message(kMessage, 0x5a);
  for (auto _ : state) {
    auto started = Clock::now();
    auto host = host_quic(0);
    if (!host) return state.SkipWithError("no host");
    auto client = quic_connect("127.0.0.1:" + std::to_string((*host)->local_port()));
    if (!client) return state.SkipWithError("no client");
    for (std::size_t sent = 0; sent < kTotal; sent += kMessage) (*client)->send(0, DeliveryMode::Reliable, message);
    std::size_t got = 0;
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (got < kTotal && Clock::now() < deadline) {
      for (auto& e : (*host)->poll_events())
        if (auto* m = std::get_if<TransportEvent::Message>(&e.kind)) got += m->bytes.size();
      // A session polls once per tick; this polls often but leaves the
      // network threads the processor.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (got < kTotal) return state.SkipWithError("stalled");
    // Taken before host and client go out of scope, so closing the connection is not counted.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_Reliable64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The example server serves a 64 MiB file; the example client fetches it once.
void BM_Ngtcp2ExampleAnchor(benchmark::State& state) {
  if (access("/usr/sbin/gtlsserver", X_OK) != 0 || access("/usr/bin/gtlsclient", X_OK) != 0)
    return state.SkipWithError("ngtcp2-server and ngtcp2-client are not installed");
  auto dir = std::filesystem::temp_directory_path() / ("vexmora_quic_anchor_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "down");
  auto pem = quic::make_self_signed();
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // the server starts; the braces below do the same for the big file.
  std::ofstream(dir / "cert.pem") << pem->certificate;
  std::ofstream(dir / "key.pem") << pem->key;
  {
    std::ofstream big(dir / "big", std::ios::binary);
    std::vector<char> zeros(kMessage, 0);
    for (std::size_t i = 0; i < kTotal; i += kMessage) big.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  // Gives a port from 44000 to 44999 by process id, for example 44345 for process 12345, so two
  // runs at once are unlikely to share one.
  std::string port = std::to_string(44000 + getpid() % 1000);
  // The argument arrays below hold bare pointers into these strings, so the strings must stay
  // alive and unchanged until the last spawn.
  std::string docs = dir.string(), key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  std::string down = "--download=" + (dir / "down").string();
  std::string url = "https://127.0.0.1:" + port + "/big";
  const char* server_argv[] = {"gtlsserver", "-q", "-d", docs.c_str(), "127.0.0.1", port.c_str(), key.c_str(), cert.c_str(), nullptr};
  const char* client_argv[] = {"gtlsclient", "-q", "--no-quic-dump", "--no-http-dump", "--exit-on-all-streams-close",
                               down.c_str(), "127.0.0.1", port.c_str(), url.c_str(), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t server = 0;
  posix_spawn(&server, "/usr/sbin/gtlsserver", &quiet, nullptr, const_cast<char**>(server_argv), environ);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (auto _ : state) {
    auto started = Clock::now();
    pid_t client = 0;
    posix_spawn(&client, "/usr/bin/gtlsclient", &quiet, nullptr, const_cast<char**>(client_argv), environ);
    int status = 0;
    // The client process leaves once its stream has closed, so the time covers its start, the
    // handshake, the download and its exit.
    waitpid(client, &status, 0);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    if (!std::filesystem::exists(dir / "down" / "big") || std::filesystem::file_size(dir / "down" / "big") != kTotal) {
      state.SkipWithError("the example client did not fetch the file");
      // Leaves by break and not by return, so that the server is still stopped and the directory
      // removed below.
      break;
    }
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  posix_spawn_file_actions_destroy(&quiet);
  std::filesystem::remove_all(dir);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_Ngtcp2ExampleAnchor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Datagrams100B(benchmark::State& state) {
  Linked l;
  if (!link(l)) return state.SkipWithError("no link");
  std::vector<std::uint8_t> payload(100, 1);
  std::size_t received = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto started = Clock::now();
    auto until = started + std::chrono::milliseconds(500);
    while (Clock::now() < until) {
      for (int i = 0; i < 64; ++i) l.client->send(0, DeliveryMode::Unreliable, payload);
      for (auto& e : l.host->poll_events()) received += std::holds_alternative<TransportEvent::Message>(e.kind);
      std::this_thread::yield();
    }
    // Lets datagrams still on their way arrive before the last count. The pause is part of the
    // divisor: two iterations of about 0.55 s with 110,000 received give roughly 100,000 per
    // second.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto& e : l.host->poll_events()) received += std::holds_alternative<TransportEvent::Message>(e.kind);
    seconds += std::chrono::duration<double>(Clock::now() - started).count();
  }
  state.counters["delivered_per_s"] = static_cast<double>(received) / seconds;
}
BENCHMARK(BM_Datagrams100B)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_RoundTrip(benchmark::State& state) {
  Linked l;
  if (!link(l)) return state.SkipWithError("no link");
  std::vector<double> trips;
  std::vector<std::uint8_t> ping(16, 2);
  for (auto _ : state) {
    auto started = Clock::now();
    l.client->send(0, DeliveryMode::Reliable, ping);
    std::vector<TransportEvent> seen;
    if (!wait_for<TransportEvent::Message>(*l.host)) return state.SkipWithError("lost ping");
    l.host->send(l.peer, DeliveryMode::Reliable, ping);
    if (!wait_for<TransportEvent::Message>(*l.client)) return state.SkipWithError("lost pong");
    trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
  }
  std::sort(trips.begin(), trips.end());
  // With 500 sorted trips this takes index 250, the upper of the two middle values.
  state.counters["median_us"] = trips[trips.size() / 2];
}
BENCHMARK(BM_RoundTrip)->Iterations(500);

}  // namespace
}  // namespace vexmora_net

int main(int argc, char** argv) {
  // Both transfers time themselves; the anchor's time over ours is our throughput over its.
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_Ngtcp2ExampleAnchor", "BM_Reliable64MiB", "64 MiB throughput vs the ngtcp2 example pair"}});
}
