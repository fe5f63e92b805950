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
//                      on the same link; refused or closed, it connects
//                      again and goes on
//   rejoin [S]         plays along, sending no checksums, and 3 s (or S s)
//                      after each welcome says Bye, closes its link and
//                      joins again on a new one (printing "rejoin N" each
//                      time)
//   slow [rehello]     plays along, but its newest input advances only 30
//                      ticks a second; with rehello, once kicked it says
//                      Hello again on the same link every second
//   wide               plays along with inputs of 64 + 64 axes
//   late               plays along 600 ms late (each input goes 600 ms after
//                      it saw the host's input for the tick a prediction
//                      window and the input delay before it, the most an
//                      honest machine could wait for) and answers each
//                      of the host's pings 500 ms late (printing "told at S
//                      s" when the host says it holds the match back)
//   quiet              is welcomed and sends nothing at all, not even the
//                      empty Input an honest client shows it plays with;
//                      once the host closes its link it joins again on a
//                      new one (printing "rejoin N" each time)
//   mute [N]           is welcomed and sends the empty Input an honest client
//                      shows it plays with, then nothing; once the host
//                      closes its link it joins again on a new one
//                      (printing "rejoin N" each time), with N (QUIC only)
//                      from the next of 127.0.0.2 to 127.0.0.N+1
//   loop [N]           joins, shows it plays, says Bye and closes its link
//                      as soon as it is welcomed, and joins again on a new
//                      link, over and over (refused, it joins again too);
//                      with N (QUIC only), each link is sent from the next
//                      of the loopback addresses 127.0.0.2 to 127.0.0.N+1
//   links N            never says Hello, and holds N links to ADDR (its own
//                      first among them) that never do either, opening a
//                      new one as one is closed; ws://host:port/CODE opens
//                      the relay links over the relay's WebSocket leg
//                      (prints "links open N", then "links closed K")
//   lobbies N          as links N over the relay's WebSocket leg
//                      (ws://host:port/CODE), but each link past its own
//                      asks the relay to open a lobby as a host would
//                      (prints "lobbies held K" as K of them are opened)
//   drip               sends the neutral input of one tick every 4 s, from
//                      the match's first tick on, and nothing else
//   cycle              from the match's first tick on, plays along for 1.9 s
//                      and then sends nothing for 3.2 s, over and over
//                      (printing "stalling" and "playing" as it turns, and
//                      "told at S s" when the host says it holds the match
//                      back)
//   details FILE       plays along and, once FILE exists, sends 100
//                      StateDetail lists of 200,000 entries for ticks ahead
//                      of the host
//   conns N idle|refused
//                      plays along and, after 3 s of the match, opens N more
//                      connections to the host (printing "flood" before and
//                      "flood open" after), which say nothing or a Hello the
//                      host refuses; it prints "flood closed K of N in S s"
//                      (from "flood open") once all are closed
// It prints "welcome PEER", "match PEERS", "kicked REASON" (and "kicked at S
// s" into the match), "refused REASON" and "lost" as they happen, and at the end "sent BYTES" (its Input
// messages), "got BYTES" (the Inputs messages it was sent), "welcomes
// COUNT" and "refusals COUNT". Playing along means sending the neutral input for the ticks the
// host's own relayed inputs reach, as an honest machine would. ADDR is
// "host:port" for QUIC or "relay://host:port/CODE" for a relay's lobby.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include "vexmora_net/quic.hpp"
#include "vexmora_net/relay_client.hpp"
#include "vexmora_net/relay_wire.hpp"
#include "vexmora_net/rollback_inputs.hpp"
#include "vexmora_net/wire.hpp"
#include "vexmora_net/ws.hpp"

namespace {

namespace vn = vexmora_net;
using Clock = std::chrono::steady_clock;

int usage() {
  std::fprintf(stderr,
               "usage: hostile_peer ADDR HASH SECONDS silent bye|vanish FILE | honest | hashes | voice | ahead | churn | rejoin [S] "
               "| quiet | mute [N] | loop [N] | links N | lobbies N | drip | cycle | details FILE | conns N idle|refused | slow [rehello] | wide | late\n");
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

vexmora_core::Result<std::unique_ptr<vn::Transport>> connect(std::string_view address,
                                                              std::optional<std::string> from = std::nullopt) {
  if (address.starts_with("ws://")) {
    // A relay's lobby over its WebSocket leg: ws://host:port/CODE.
    const std::string_view rest = address.substr(5);
    const std::size_t slash = rest.rfind('/');
    auto ws = vn::spawn_ws_client("ws://" + std::string(rest.substr(0, slash)) + "/");
    if (!ws) return std::unexpected(ws.error());
    return std::unique_ptr<vn::Transport>(vn::new_relay_client(std::move(*ws), rest.substr(slash + 1)));
  }
  if (address.starts_with("relay://")) {
    const std::string_view rest = address.substr(8);
    const std::size_t slash = rest.rfind('/');
    auto relayed = vn::connect_relay_client(rest.substr(0, slash), rest.substr(slash + 1));
    if (!relayed) return std::unexpected(relayed.error());
    return std::unique_ptr<vn::Transport>(std::move(*relayed));
  }
  vn::QuicConnectOptions options;
  options.local_address = std::move(from);
  auto direct = vn::quic_connect(address, options);
  if (!direct) return std::unexpected(direct.error());
  return std::unique_ptr<vn::Transport>(std::move(*direct));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const std::string_view mode = argv[4];
  const std::string silent_how = argc > 5 ? argv[5] : "";
  const std::string leave_file = argc > 6 ? argv[6] : "";
  if (mode == "silent" && ((silent_how != "bye" && silent_how != "vanish") || leave_file.empty())) return usage();
  const std::size_t flood_size =
      mode == "conns" || mode == "links" || mode == "lobbies" ? std::strtoul(silent_how.c_str(), nullptr, 10) : 0;
  const bool flood_refused = leave_file == "refused";
  if (mode == "conns" && (flood_size == 0 || (leave_file != "idle" && !flood_refused))) return usage();
  if ((mode == "links" || mode == "lobbies") && flood_size == 0) return usage();
  // A peer that turns between addresses opens its first link from the first.
  const bool turns = (mode == "loop" || mode == "mute") && std::strtoul(silent_how.c_str(), nullptr, 10) > 0;
  auto connected = connect(argv[1], turns ? std::optional<std::string>("127.0.0.2") : std::nullopt);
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
  std::uint64_t match_ticks = 0;  // loop turns since the match began
  std::uint64_t dripped = 0;
  bool details_sent = false;
  std::vector<std::unique_ptr<vn::Transport>> flood;
  std::vector<bool> flood_lost;
  std::size_t flood_closed = 0;
  std::optional<Clock::time_point> flood_since;
  bool reconnect = false;
  std::uint64_t refusals = 0;
  std::optional<Clock::time_point> kicked_at;
  const bool rehello = mode == "slow" && silent_how == "rehello";
  const bool mute = mode == "mute";
  const bool quiet = mode == "quiet" || mute;
  const bool loop = mode == "loop";
  // The loop's addresses, one after another.
  const unsigned loop_addresses =
      loop || mute ? static_cast<unsigned>(std::strtoul(silent_how.c_str(), nullptr, 10)) : 0;
  unsigned loop_next = loop_addresses > 0 ? 1 : 0;
  const auto loop_from = [&]() -> std::optional<std::string> {
    if (loop_addresses == 0) return std::nullopt;
    const unsigned k = 2 + loop_next++ % loop_addresses;
    return "127.0." + std::to_string(k / 256) + "." + std::to_string(k % 256);
  };
  // Where a cycling peer stands in its turn of 1.9 s playing and 3.2 s
  // stalled, which it says as it changes.
  bool cycle_playing = true;
  std::uint64_t cycle_sent = 0;  // the newest tick it sent
  bool told = false;
  // A late peer's pongs waiting to go, and the host's reach as it grew.
  std::vector<std::pair<Clock::time_point, std::uint32_t>> late_pongs;
  std::vector<std::pair<Clock::time_point, std::uint64_t>> reach_seen;
  const auto late_by = std::chrono::milliseconds(600);
  std::uint64_t match_delay = 0;
  const auto cycle_plays = [&] {
    const auto in_turn = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *match_since).count() % 5100;
    const bool playing = in_turn < 1900;
    if (playing != cycle_playing) std::printf(playing ? "playing\n" : "stalling\n");
    cycle_playing = playing;
    return playing;
  };
  const bool lobbies = mode == "lobbies";
  const bool links = mode == "links" || lobbies;
  // A lobby's host link: the relay's WebSocket leg itself, with no join.
  const std::string relay_leg = [&] {
    const std::string address = argv[1];
    return address.substr(0, address.rfind('/') + 1);
  }();
  const auto open_flood_link = [&]() -> vexmora_core::Result<std::unique_ptr<vn::Transport>> {
    if (!lobbies) return connect(argv[1]);
    return vn::spawn_ws_client(relay_leg);
  };
  std::size_t lobbies_held = 0;
  if (links) {
    // Its own link is the first of them; the others open at once.
    for (std::size_t k = 1; k < flood_size; ++k) {
      auto link = open_flood_link();
      if (!link) {
        std::printf("error %s\n", link.error().message.c_str());
        break;
      }
      flood.push_back(std::move(*link));
    }
    flood_lost.assign(flood.size(), false);
    flood_since = Clock::now();
    std::printf("links open %zu\n", flood.size() + 1);
  }
  const std::chrono::seconds rejoin_after(mode == "rejoin" && !silent_how.empty() ? std::atoi(silent_how.c_str()) : 3);
  bool answered = false;  // the host welcomed or refused the current link
  std::optional<Clock::time_point> welcomed_at;
  std::uint64_t rejoins = 0;
  while (Clock::now() < until && !ended) {
    if (mode == "rejoin" && welcomed_at && Clock::now() - *welcomed_at >= rejoin_after) {
      peer.send(vn::WireMessage{vn::wire::Bye{}}, vn::DeliveryMode::Reliable);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      auto again = connect(argv[1]);
      if (!again) {
        std::printf("error %s\n", again.error().message.c_str());
        break;
      }
      peer.link = std::move(*again);
      std::printf("rejoin %llu\n", static_cast<unsigned long long>(++rejoins));
      welcomed_at.reset();
      match_since.reset();
      host_reach = 0;
    }
    if (reconnect) {
      // A link that ended makes way for a new one, as a client that joins
      // again would open.
      reconnect = false;
      auto again = connect(argv[1], loop_from());
      if (again) peer.link = std::move(*again);
    }
    for (auto& event : peer.link->poll_events()) {
      if (std::holds_alternative<vn::TransportEvent::PeerConnected>(event.kind)) {
        if (!links)
          peer.send(vn::WireMessage{vn::wire::Hello{vn::kProtocolVersion, hash, std::nullopt}},
                    vn::DeliveryMode::Reliable);
      } else if (std::holds_alternative<vn::TransportEvent::PeerLost>(event.kind)) {
        std::printf("lost\n");
        if (links) {
          std::printf("links closed %zu\n", ++flood_closed);
          reconnect = true;
        } else if (mode == "churn" || loop) {
          reconnect = true;
        } else if (quiet && answered) {
          // The host closed it: it comes back. A link the host never
          // answered means the host is gone.
          answered = false;
          reconnect = true;
          std::printf("rejoin %llu\n", static_cast<unsigned long long>(++rejoins));
        } else {
          ended = true;
        }
      } else if (const auto* m = std::get_if<vn::TransportEvent::Message>(&event.kind)) {
        auto decoded = vn::decode_wire_message(m->bytes);
        if (!decoded) continue;
        if (const auto* w = std::get_if<vn::wire::Welcome>(&decoded->kind)) {
          if (welcomes++ == 0) std::printf("welcome %llu\n", static_cast<unsigned long long>(w->peer));
          welcomed_at = Clock::now();
          answered = true;
          // As an honest client does, it shows the host that it plays; a
          // join that never does is never one of a match's players. (Not
          // counted in "sent": no inputs are in it.)
          if (!quiet || mute) {
            peer.link->send(0, vn::DeliveryMode::Reliable, vn::encode_wire_message(vn::WireMessage{vn::wire::Input{}}));
          }
          if (loop) {
            // Gone again at once, on a new link, once what it said is out.
            peer.send(vn::WireMessage{vn::wire::Bye{}}, vn::DeliveryMode::Reliable);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            reconnect = true;
          }
        } else if (const auto* start = std::get_if<vn::wire::RollbackStart>(&decoded->kind)) {
          std::string list;
          for (const auto p : start->peers) list += (list.empty() ? "" : ",") + std::to_string(p);
          std::printf("match %s\n", list.c_str());
          match_since = Clock::now();
          host_reach = 0;
          hashed = 0;
          match_ticks = 0;
          dripped = 0;
          cycle_sent = 0;
          reach_seen.clear();
          match_delay = start->input_delay;
        } else if (const auto* inputs = std::get_if<vn::wire::Inputs>(&decoded->kind)) {
          peer.got += m->bytes.size();
          for (const auto& entry : inputs->entries)
            if (entry.peer == 0 && entry.input.tick > host_reach) host_reach = entry.input.tick;
        } else if (const auto* refused = std::get_if<vn::wire::Refused>(&decoded->kind)) {
          if (refusals++ == 0) std::printf("refused %s\n", refused->reason.c_str());
          answered = true;
          if (mode == "churn" || quiet || loop) {
            reconnect = true;
          } else {
            ended = true;
          }
        } else if (const auto* ack = std::get_if<vn::wire::InputAck>(&decoded->kind)) {
          // The host tells the peer that holds its match back how far
          // behind the host's tick its inputs stand, and the tick it waits
          // for. (A match of no Predicted avatars has no other acks.)
          if ((mode == "cycle" || mode == "late") && match_since && !told && ack->lead <= 0 && ack->tick > 0) {
            told = true;
            std::printf("told at %.1f s\n", std::chrono::duration<double>(Clock::now() - *match_since).count());
          }
        } else if (const auto* ping = std::get_if<vn::wire::Ping>(&decoded->kind)) {
          if (mode == "late") late_pongs.emplace_back(Clock::now() + std::chrono::milliseconds(500), ping->seq);
        } else if (const auto* kicked = std::get_if<vn::wire::Kicked>(&decoded->kind)) {
          std::printf("kicked %s\n", kicked->reason.c_str());
          kicked_at = Clock::now();
          if (match_since)
            std::printf("kicked at %.1f s\n", std::chrono::duration<double>(*kicked_at - *match_since).count());
        }
      }
    }
    for (std::size_t k = 0; k < flood.size(); ++k) {
      for (auto& event : flood[k]->poll_events()) {
        if (std::holds_alternative<vn::TransportEvent::PeerConnected>(event.kind) && lobbies) {
          flood[k]->send(0, vn::DeliveryMode::Reliable,
                         vn::encode_relay_message(vn::RelayMessage{vn::RelayMessage::OpenLobby{}}));
        } else if (const auto* m = std::get_if<vn::TransportEvent::Message>(&event.kind); m && lobbies) {
          const auto said = m->bytes.empty() ? std::nullopt : vn::decode_relay_message(m->bytes);
          if (said && std::holds_alternative<vn::RelayMessage::LobbyOpened>(said->kind))
            std::printf("lobbies held %zu\n", ++lobbies_held);
        } else if (std::holds_alternative<vn::TransportEvent::PeerConnected>(event.kind) && flood_refused) {
          const auto hello = vn::encode_wire_message(vn::WireMessage{vn::wire::Hello{15, hash, std::nullopt}});
          flood[k]->send(0, vn::DeliveryMode::Reliable, hello);
        } else if (std::holds_alternative<vn::TransportEvent::PeerLost>(event.kind) && links) {
          // Held: a closed one is opened again.
          std::printf("links closed %zu\n", ++flood_closed);
          if (auto again = open_flood_link()) flood[k] = std::move(*again);
          break;
        } else if (std::holds_alternative<vn::TransportEvent::PeerLost>(event.kind) && !flood_lost[k]) {
          flood_lost[k] = true;
          if (++flood_closed == flood.size())
            std::printf("flood closed %zu of %zu in %.1f s\n", flood_closed, flood.size(),
                        std::chrono::duration<double>(Clock::now() - *flood_since).count());
        }
      }
    }
    std::fflush(stdout);
    ++ticks;
    if (mode == "late") {
      const auto now = Clock::now();
      std::size_t due = 0;
      while (due < late_pongs.size() && late_pongs[due].first <= now)
        peer.send(vn::WireMessage{vn::wire::Pong{late_pongs[due++].second}}, vn::DeliveryMode::Unreliable);
      late_pongs.erase(late_pongs.begin(), late_pongs.begin() + static_cast<std::ptrdiff_t>(due));
      if (reach_seen.empty() || reach_seen.back().second != host_reach) reach_seen.emplace_back(now, host_reach);
    }
    if (match_since) ++match_ticks;
    if (rehello && kicked_at && Clock::now() - *kicked_at >= std::chrono::seconds(1)) {
      kicked_at = Clock::now();
      peer.send(vn::WireMessage{vn::wire::Hello{vn::kProtocolVersion, hash, std::nullopt}}, vn::DeliveryMode::Reliable);
    }
    if (mode == "churn" && welcomes > 0) {
      peer.send(vn::WireMessage{vn::wire::Bye{}}, vn::DeliveryMode::Reliable);
      peer.send(vn::WireMessage{vn::wire::Hello{vn::kProtocolVersion, hash, std::nullopt}}, vn::DeliveryMode::Reliable);
    } else if (match_since && mode == "drip") {
      if (match_ticks % 240 == 1) {
        ++dripped;
        peer.send(vn::WireMessage{vn::wire::Input{{vn::NetInputTick{dripped, {}}}, dripped - 1}},
                  vn::DeliveryMode::Sequenced);
      }
    } else if (match_since && mode == "cycle" && !cycle_plays()) {
      // Stalled: its inputs stop where they were.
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
      } else if (host_reach > 0 && !(mode == "slow" && kicked_at) && !mute) {
        // Playing along: the neutral input up to just past the host's reach;
        // a slow peer's reach grows by half a tick a turn.
        std::uint64_t reach = mode == "slow" ? std::min(host_reach + 1, match_ticks / 2 + 2) : host_reach + 1;
        if (mode == "late") {
          // What it had seen 600 ms ago is all it answers now.
          std::uint64_t seen = 0;
          std::size_t old = 0;
          while (old < reach_seen.size() && Clock::now() - reach_seen[old].first >= late_by) seen = reach_seen[old++].second;
          if (old > 1) reach_seen.erase(reach_seen.begin(), reach_seen.begin() + static_cast<std::ptrdiff_t>(old - 1));
          reach = std::min(reach, seen > 0 ? seen + vn::kPredictionWindow + match_delay : 1);
        }
        vn::wire::Input honest;
        // A cycling peer takes up where it stopped: the host ran on ahead
        // of the ticks it last sent while it was stalled.
        std::uint64_t from = reach > 10 ? reach - 10 : 1;
        if (mode == "cycle") from = std::max<std::uint64_t>(1, std::min(from, cycle_sent + 1));
        cycle_sent = reach;
        for (std::uint64_t t = from; t <= reach; ++t) {
          vn::NetInputTick in{t, {}};
          if (mode == "wide") {
            in.input.axes1.assign(64, 0.123456f);
            in.input.axes2.assign(64, std::array<float, 2>{-0.654321f, 0.5f});
          }
          honest.ticks.push_back(std::move(in));
        }
        honest.ack = reach > 13 ? reach - 13 : 0;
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
        } else if (mode == "details" && !details_sent && std::filesystem::exists(silent_how)) {
          details_sent = true;
          for (std::uint64_t k = 1; k <= 100; ++k) {
            vn::wire::StateDetail detail{host_reach + k, {}};
            detail.entries.assign(200000, vn::NodeChecksum{"n", 1});
            peer.send(vn::WireMessage{std::move(detail)}, vn::DeliveryMode::Reliable);
          }
          std::printf("details sent\n");
        } else if (mode == "conns" && flood.empty() && match_ticks >= 180) {
          std::printf("flood\n");
          std::fflush(stdout);
          for (std::size_t k = 0; k < flood_size; ++k) {
            auto link = vn::quic_connect(argv[1]);
            if (!link) {
              std::printf("error %s\n", link.error().message.c_str());
              break;
            }
            flood.push_back(std::move(*link));
          }
          flood_lost.assign(flood.size(), false);
          flood_since = Clock::now();  // the host's time to close them runs from here
          std::printf("flood open %zu\n", flood.size());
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
  if (!flood.empty() && flood_closed < flood.size())
    std::printf("flood open at the end %zu of %zu\n", flood.size() - flood_closed, flood.size());
  std::printf("sent %llu\ngot %llu\nwelcomes %llu\nrefusals %llu\ndone\n", static_cast<unsigned long long>(peer.sent),
              static_cast<unsigned long long>(peer.got), static_cast<unsigned long long>(welcomes),
              static_cast<unsigned long long>(refusals));
  std::fflush(stdout);
  if (!ended) peer.send(vn::WireMessage{vn::wire::Bye{}}, vn::DeliveryMode::Reliable);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Each link would take its turn to close: the flood's are let go at once.
  if (!flood.empty() || links) _exit(0);
  return 0;
}
