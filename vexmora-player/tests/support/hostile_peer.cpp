// A client that joins a rollback match honestly (the right protocol and
// input-map hash) and then misbehaves in one way, for the player's tests:
//   hostile_peer ADDR HASH SECONDS MODE [ARG]
// MODE is one of
//   silent bye|vanish  sends no input; once the file ARG exists (the test
//                      makes it when both honest machines said they are
//                      stalled) it says Bye, or vanishes without a word
//   honest             plays along and nothing more
//   hashes             plays along and reports a random checksum for every
//                      30th tick
//   voice              plays along and sends 40 voice frames of 4 MiB that
//                      are not Opus, two a second: at ten a second a host
//                      on a busy machine was seen to drop it for inputs
//                      five seconds late, before the frames were all sent
//   ahead              plays along and, twice a second, sends 256 inputs of
//                      64 + 64 axes for 300 to 555 ticks ahead of the host
//   churn              once welcomed, says Bye and Hello again every frame
//                      on the same link, and at the end "welcomes COUNT"
// It prints "welcome PEER", "match PEERS", "kicked REASON", "refused REASON"
// and "lost" as they
// happen, and at the end "sent BYTES" (its Input messages) and "got BYTES"
// (the Inputs messages it was sent). Playing along means sending the
// neutral input for the ticks the host's own relayed inputs reach, as an
// honest machine would.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "vexmora_net/quic.hpp"
#include "vexmora_net/wire.hpp"

namespace {

namespace vn = vexmora_net;
using Clock = std::chrono::steady_clock;

int usage() {
  std::fprintf(stderr, "usage: hostile_peer ADDR HASH SECONDS silent bye|vanish FILE | honest | hashes | voice | ahead | churn\n");
  return 2;
}

struct Peer {
  std::unique_ptr<vn::Transport> link;
  std::uint64_t sent = 0;
  std::uint64_t got = 0;
  void send(const vn::WireMessage& message, vn::DeliveryMode mode) {
    const auto bytes = vn::encode_wire_message(message);
    if (std::holds_alternative<vn::wire::Input>(message.kind)) sent += bytes.size();
    link->send(0, mode, bytes);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const std::string_view mode = argv[4];
  const std::string silent_how = argc > 5 ? argv[5] : "";
  const std::string leave_file = argc > 6 ? argv[6] : "";
  if (mode == "silent" && ((silent_how != "bye" && silent_how != "vanish") || leave_file.empty())) return usage();
  auto connected = vn::quic_connect(argv[1]);
  if (!connected) {
    std::printf("error %s\n", connected.error().message.c_str());
    return 1;
  }
  Peer peer{std::move(*connected)};
  const std::uint64_t hash = std::strtoull(argv[2], nullptr, 10);
  std::mt19937_64 random(0x5eed);

  const auto until = Clock::now() + std::chrono::seconds(std::atoi(argv[3]));
  auto next = Clock::now();
  bool ended = false;
  std::optional<Clock::time_point> match_since;
  std::uint64_t host_reach = 0;  // the newest tick of the host's own relayed inputs
  std::uint64_t hashed = 0;
  int voice_sent = 0;
  std::uint64_t ticks = 0;
  std::uint64_t welcomes = 0;
  while (Clock::now() < until && !ended) {
    for (auto& event : peer.link->poll_events()) {
      if (std::holds_alternative<vn::TransportEvent::PeerConnected>(event.kind)) {
        peer.send(vn::WireMessage{vn::wire::Hello{vn::kProtocolVersion, hash, std::nullopt}}, vn::DeliveryMode::Reliable);
      } else if (std::holds_alternative<vn::TransportEvent::PeerLost>(event.kind)) {
        std::printf("lost\n");
        ended = true;
      } else if (const auto* m = std::get_if<vn::TransportEvent::Message>(&event.kind)) {
        auto decoded = vn::decode_wire_message(m->bytes);
        if (!decoded) continue;
        if (const auto* w = std::get_if<vn::wire::Welcome>(&decoded->kind)) {
          if (welcomes++ == 0) std::printf("welcome %llu\n", static_cast<unsigned long long>(w->peer));
        } else if (const auto* start = std::get_if<vn::wire::RollbackStart>(&decoded->kind)) {
          std::string list;
          for (const auto p : start->peers) list += (list.empty() ? "" : ",") + std::to_string(p);
          std::printf("match %s\n", list.c_str());
          match_since = Clock::now();
          host_reach = 0;
          hashed = 0;
        } else if (const auto* inputs = std::get_if<vn::wire::Inputs>(&decoded->kind)) {
          peer.got += m->bytes.size();
          for (const auto& entry : inputs->entries)
            if (entry.peer == 0 && entry.input.tick > host_reach) host_reach = entry.input.tick;
        } else if (const auto* refused = std::get_if<vn::wire::Refused>(&decoded->kind)) {
          std::printf("refused %s\n", refused->reason.c_str());
          ended = true;
        } else if (const auto* kicked = std::get_if<vn::wire::Kicked>(&decoded->kind)) {
          std::printf("kicked %s\n", kicked->reason.c_str());
        }
      }
    }
    std::fflush(stdout);
    ++ticks;
    if (mode == "churn" && welcomes > 0) {
      peer.send(vn::WireMessage{vn::wire::Bye{}}, vn::DeliveryMode::Reliable);
      peer.send(vn::WireMessage{vn::wire::Hello{vn::kProtocolVersion, hash, std::nullopt}}, vn::DeliveryMode::Reliable);
    } else if (match_since) {
      if (mode == "silent") {
        if (std::filesystem::exists(leave_file)) {
          if (silent_how == "vanish") {
            std::printf("vanished\n");
            std::fflush(stdout);
            _exit(0);  // no Bye and no closing of the link: the host finds out by itself
          }
          peer.send(vn::WireMessage{vn::wire::Bye{}}, vn::DeliveryMode::Reliable);
          std::printf("bye\n");
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          ended = true;
        }
      } else if (host_reach > 0) {
        // Playing along: the neutral input up to just past the host's reach.
        vn::wire::Input honest;
        for (std::uint64_t t = host_reach > 9 ? host_reach - 9 : 1; t <= host_reach + 1; ++t)
          honest.ticks.push_back(vn::NetInputTick{t, {}});
        honest.ack = host_reach > 12 ? host_reach - 12 : 0;
        peer.send(vn::WireMessage{std::move(honest)}, vn::DeliveryMode::Sequenced);
        if (mode == "hashes") {
          for (; hashed + 30 + 12 <= host_reach; hashed += 30)
            peer.send(vn::WireMessage{vn::wire::StateHash{hashed + 30, random()}}, vn::DeliveryMode::Reliable);
        } else if (mode == "voice") {
          if (voice_sent < 40 && ticks % 30 == 0) {
            std::vector<std::uint8_t> frame(4u << 20, static_cast<std::uint8_t>(voice_sent));
            peer.send(vn::WireMessage{vn::wire::VoiceUp{static_cast<std::uint16_t>(voice_sent), std::move(frame)}},
                      vn::DeliveryMode::Reliable);
            if (++voice_sent == 40) std::printf("voice sent\n");
          }
        } else if (mode == "ahead" && ticks % 30 == 0) {
          vn::wire::Input far;
          for (std::uint64_t t = host_reach + 300; t <= host_reach + 555; ++t) {
            vn::NetInputTick in{t, {}};
            in.input.axes1.assign(64, 1.0f);
            in.input.axes2.assign(64, std::array<float, 2>{1.0f, -1.0f});
            far.ticks.push_back(std::move(in));
          }
          far.ack = host_reach > 12 ? host_reach - 12 : 0;
          peer.send(vn::WireMessage{std::move(far)}, vn::DeliveryMode::Reliable);
        }
      }
    }
    next += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next);
  }
  std::printf("sent %llu\ngot %llu\nwelcomes %llu\ndone\n", static_cast<unsigned long long>(peer.sent),
              static_cast<unsigned long long>(peer.got), static_cast<unsigned long long>(welcomes));
  std::fflush(stdout);
  if (!ended) peer.send(vn::WireMessage{vn::wire::Bye{}}, vn::DeliveryMode::Reliable);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return 0;
}
