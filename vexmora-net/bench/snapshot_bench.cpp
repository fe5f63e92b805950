// The host's snapshot work per tick: 1000 replicated nodes that all move,
// eight admitted clients, a link that drops every send. Each mode has its
// anchor, the loop no snapshot sender can avoid: read the same transforms,
// build the Snapshot, encode it and hand it over. Broadcast builds and
// encodes one for all eight; per-client interest (with nothing to cull)
// builds and encodes eight. The ratios are printed after the run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_net/session.hpp"
#include "vx_bench/ratios.hpp"

namespace {

namespace vn = vexmora_net;
using vexmora_core::ecs::Transform;

// Four runs share one fixture, SnapshotBenchHost: a world of moving nodes, a session whose peers
// are filled in by hand, and a link that keeps nothing but a byte count. In each iteration
// advance() moves the nodes first; then either the session's server_tick does the sending, or a
// plain loop does build(), encoding and send itself. Moving is therefore timed on both sides of a
// ratio.
constexpr std::size_t kSnapshotBenchNodes = 1000;
constexpr vn::PeerId kSnapshotBenchPeers = 8;

class SnapshotBenchLink final : public vn::Transport {
 public:
  void send(vn::PeerId, vn::DeliveryMode, std::span<const std::uint8_t> bytes) override { sent_ += bytes.size(); }
  std::vector<vn::TransportEvent> poll_events() override { return {}; }
  std::uint64_t sent() const { return sent_; }

 private:
  std::uint64_t sent_ = 0;
};

struct SnapshotBenchHost {
  // Must be declared before session: the initialiser of session stores the link's address here,
  // and the nullptr of a later member would overwrite it. The session takes ownership of the link;
  // this pointer only watches it.
  SnapshotBenchLink* link = nullptr;
  vn::NetSession session = [this] {
    auto owned = std::make_unique<SnapshotBenchLink>();
    link = owned.get();
    return vn::NetSession(std::move(owned), false);
  }();
  vexmora_core::ecs::World world;
  std::vector<vexmora_core::ecs::Entity> nodes;
  std::uint64_t tick = 0;

  explicit SnapshotBenchHost(bool interest) {
    for (std::size_t k = 0; k < kSnapshotBenchNodes; ++k) {
      const auto e = world.spawn();
      Transform t;
      t.position = {static_cast<double>(k), 0.0, 0.0};
      world.insert(e, t);
      world.insert(e, vexmora_core::net::Replicated{});
      nodes.push_back(e);
    }
    session.register_scene_replicated(world);
    for (vn::PeerId peer = 1; peer <= kSnapshotBenchPeers; ++peer) session.peers.push_back(peer);
    if (interest) {
      vn::InterestSettings settings;
      // The nodes lie on a line from x = 0 to 999, so a radius of 1e9 and the largest 32-bit
      // budget are meant to leave none out.
      settings.radius = 1e9;
      settings.budget = 4294967295u;
      settings.enabled = true;
      session.set_interest_settings(settings);
    }
  }
  // Every node moves a little each tick, so every snapshot carries all.
  void advance() {
    // y changes with the tick, 0.02 at tick 2 and 0.04 at tick 4, so no node repeats its previous
    // transform.
    tick += 2;
    auto& column = world.column_mut<Transform>();
    for (auto& entry : column.dense_mut()) entry.value.position.y = static_cast<double>(tick) * 0.01;
  }
  // Numbers the nodes 1 to 1000 in the order of the Replicated column. The lookup counts on each
  // of these entities having a Transform, which the constructor inserts along with the marker.
  vn::wire::Snapshot build() const {
    vn::wire::Snapshot snapshot{session.epoch, tick, false, {}, {}, {}};
    snapshot.transforms.reserve(kSnapshotBenchNodes);
    const auto* column = world.column<vexmora_core::net::Replicated>();
    std::uint64_t net_id = 0;
    for (const auto& entry : column->dense()) {
      const Transform* t = world.get<Transform>(entry.entity.index);
      snapshot.transforms.push_back(vn::NodeTransform{++net_id,
                                                      {t->position.x, t->position.y, t->position.z},
                                                      {t->rotation.x, t->rotation.y, t->rotation.z, t->rotation.w}});
    }
    return snapshot;
  }
};

const vn::LineOfSightTest kSnapshotBenchClear = [](const auto&, const auto&) { return false; };

void BM_BareBroadcastLoop(benchmark::State& state) {
  SnapshotBenchHost host(false);
  std::vector<std::uint8_t> bytes;
  for (auto _ : state) {
    host.advance();
    // One build and one encoding serve all eight sends; bytes lives outside the loop so that its
    // storage can be reused.
    vn::encode_wire_message_into(vn::WireMessage{host.build()}, bytes);
    for (vn::PeerId peer = 1; peer <= kSnapshotBenchPeers; ++peer)
      host.link->send(peer, vn::DeliveryMode::Sequenced, bytes);
  }
  benchmark::DoNotOptimize(host.link->sent());
}
BENCHMARK(BM_BareBroadcastLoop)->Unit(benchmark::kMicrosecond);

void BM_ServerTickBroadcast(benchmark::State& state) {
  SnapshotBenchHost host(false);
  for (auto _ : state) {
    host.advance();
    host.session.server_tick(host.world, host.tick, kSnapshotBenchClear);
  }
  // A tick that sent nothing would look very fast, so it is reported as an error rather than a
  // result.
  if (host.link->sent() == 0) state.SkipWithError("nothing was sent");
}
BENCHMARK(BM_ServerTickBroadcast)->Unit(benchmark::kMicrosecond);

void BM_BareEightSnapshotsLoop(benchmark::State& state) {
  SnapshotBenchHost host(true);
  std::vector<std::uint8_t> bytes;
  for (auto _ : state) {
    host.advance();
    for (vn::PeerId peer = 1; peer <= kSnapshotBenchPeers; ++peer) {
      // Built anew for each peer, 8 x 1000 transforms per iteration, because snapshots chosen per
      // client cannot share one encoding.
      vn::encode_wire_message_into(vn::WireMessage{host.build()}, bytes);
      host.link->send(peer, vn::DeliveryMode::Sequenced, bytes);
    }
  }
  benchmark::DoNotOptimize(host.link->sent());
}
BENCHMARK(BM_BareEightSnapshotsLoop)->Unit(benchmark::kMicrosecond);

void BM_ServerTickInterest(benchmark::State& state) {
  SnapshotBenchHost host(true);
  for (auto _ : state) {
    host.advance();
    host.session.server_tick(host.world, host.tick, kSnapshotBenchClear);
  }
  // Peer 1 must have been sent all 1000 nodes; had interest left some out, the session would have
  // done less work than its anchor.
  if (host.session.interest_stats.at(1).sent != kSnapshotBenchNodes) state.SkipWithError("not every node was sent");
}
BENCHMARK(BM_ServerTickInterest)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Both ratios set the session's time over the bare loop's, so lower is better: 150 microseconds
  // against 100 is 1.5.
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_ServerTickBroadcast", "BM_BareBroadcastLoop", "server_tick broadcast / bare broadcast loop", "at most 1.5"},
       {"BM_ServerTickInterest", "BM_BareEightSnapshotsLoop", "server_tick interest / bare eight-snapshot loop",
        "at most 2.0"}});
}
