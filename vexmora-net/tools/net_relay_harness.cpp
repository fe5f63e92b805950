// Drives the relay links from the command line (built with the tests):
//   relay SECONDS [--code C]... [--ticket] [--ignore-game-lobby] [--refuse TEXT]
//         [--join-wait N] [--drop-host-after MS] [--notice TEXT] [--quic-port P]
//       runs the test relay on 127.0.0.1 (its QUIC leg on UDP port P when
//       given), prints "quic P" and "ws W", then one line per lobby event
//   host ADDR SECONDS [--game G] [--extra E] [--request C] [--credential T] [--dedicated]
//       hosts through the relay at ADDR, prints "lobby C" or "failed: TEXT",
//       then its events, notices and code changes, echoing every message
//   join relay://H:P/C|ws://H:P/C N [--mode M]
//       joins the lobby, sends N bytes once connected and waits for their
//       echo (exit 0); a loss exits 1; gives up after 20 s
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "net_harness.hpp"
#include "harness_join.hpp"
#include "support/test_relay.hpp"
#include "vexmora_net/relay.hpp"
#include "vexmora_net/relay_client.hpp"
#include "vexmora_net/ws.hpp"

namespace relay_harness {

using namespace vexmora_net;
using Clock = std::chrono::steady_clock;
using harness::mode_name;

// Returns 2 so that callers can write `return usage()`; a run that starts and then fails returns
// 1. The text goes to stderr, which keeps stdout for result lines.
int usage() {
  std::fprintf(stderr,
               "usage: net_harness relay relay SECONDS [--code C]... [--ticket] [--ignore-game-lobby] [--refuse TEXT]\n"
               "                          [--join-wait N] [--drop-host-after MS] [--notice TEXT] [--quic-port P]\n"
               "       net_harness relay host ADDR SECONDS [--game G] [--extra E] [--request C] [--credential T]\n"
               "                          [--dedicated]\n"
               "       net_harness relay join relay://H:P/C|ws://H:P/C N [--mode Reliable|Unreliable|Sequenced]\n");
  return 2;
}

// Flushes after each line because stdout is normally block buffered when it goes to a pipe or
// file, and a program waiting there for a port or lobby code would otherwise not see it in time.
void line(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// `argv[0]` is the command and `argv[1]` the subcommand, so SECONDS sits at `argv[2]` and flags
// start at 3.
int relay(int argc, char** argv) {
  if (argc < 3) return usage();
  test_support::TestRelayOptions options;
  for (int i = 3; i < argc; ++i) {
    const std::string flag = argv[i];
    // A flag that needs a value but comes last fails its own branch and falls through to the usage
    // error. With `relay 5 --code`, argc is 4 and i is 3, so `has_value` is false.
    const bool has_value = i + 1 < argc;
    if (flag == "--ticket") {
      options.ticket = true;
    } else if (flag == "--ignore-game-lobby") {
      options.ignore_game_lobby = true;
    } else if (flag == "--code" && has_value) {
      // Codes add up in command line order; for the other flags with a value, the last one given
      // wins.
      options.codes.push_back(argv[++i]);
    } else if (flag == "--refuse" && has_value) {
      options.refuse = argv[++i];
    } else if (flag == "--join-wait" && has_value) {
      options.join_wait = std::atoi(argv[++i]);
    } else if (flag == "--drop-host-after" && has_value) {
      options.drop_host_after_ms = std::atoi(argv[++i]);
    } else if (flag == "--notice" && has_value) {
      options.notice = argv[++i];
    } else if (flag == "--quic-port" && has_value) {
      options.quic_port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    } else {
      return usage();
    }
  }
  auto server = test_support::start_test_relay(std::move(options));
  if (!server) {
    line("error: " + server.error().message);
    return 1;
  }
  // The ports are read back from the running relay and printed before the first event line, quic
  // first, so a reader can take the first two lines as the ports.
  line("quic " + std::to_string((*server)->quic_port()));
  line("ws " + std::to_string((*server)->ws_port()));
  // The clock starts only once the relay is up. `atoi` turns text that is no number into 0, which
  // ends the run right after the ports are printed.
  const auto until = Clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  while (Clock::now() < until) {
    for (const auto& event : (*server)->take_log()) line(event);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

int host(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string address = argv[2];
  // Left empty when the flag is absent, which keeps "not given" apart from an empty value such as
  // `--extra ""`.
  std::optional<std::string> game, extra, request, credential;
  bool dedicated = false;
  for (int i = 4; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool has_value = i + 1 < argc;
    if (flag == "--dedicated") {
      dedicated = true;
    } else if (flag == "--game" && has_value) {
      game = argv[++i];
    } else if (flag == "--extra" && has_value) {
      extra = argv[++i];
    } else if (flag == "--request" && has_value) {
      request = argv[++i];
    } else if (flag == "--credential" && has_value) {
      credential = argv[++i];
    } else {
      return usage();
    }
  }
  // Without `--game` the lobby is opened with a plain `OpenLobby` message; `extra` goes only into
  // the game form.
  auto opened = game ? open_relay_game_host(address, *game, extra, request, credential)
                     : open_relay_host(address, RelayMessage{RelayMessage::OpenLobby{}}, std::nullopt, request,
                                       credential, std::nullopt);
  if (!opened) {
    line("failed: " + opened.error().message);
    return 1;
  }
  line("lobby " + opened->code);
  // A reference only: `opened` keeps owning the transport and has to outlive the loop.
  auto& link = *opened->transport;
  if (dedicated) mark_relay_host_dedicated(link);
  // Starts at the code already printed as "lobby", so a "code" line appears only on a change. If
  // the lobby opened as C and `lobby_code()` later gives D, "code D" is printed once; if it gives
  // nothing, "code none".
  std::optional<std::string> code = opened->code;
  const auto until = Clock::now() + std::chrono::seconds(std::atoi(argv[3]));
  while (Clock::now() < until) {
    for (auto& event : link.poll_events()) {
      if (auto* c = std::get_if<TransportEvent::PeerConnected>(&event.kind)) {
        line("connected " + std::to_string(c->peer));
      } else if (auto* l = std::get_if<TransportEvent::PeerLost>(&event.kind)) {
        line("lost " + std::to_string(l->peer) + (l->reason ? ": " + *l->reason : std::string()));
      } else if (auto* m = std::get_if<TransportEvent::Message>(&event.kind)) {
        line("message " + std::to_string(m->peer) + " " + mode_name(m->mode) + " " + std::to_string(m->bytes.size()));
        // Echoes in the mode the message arrived in. The joining side accepts the echo by its
        // length and prints the mode it came back with.
        link.send(m->peer, m->mode, m->bytes);
      }
    }
    for (const auto& notice : link.take_notices()) line("notice " + notice);
    if (auto now = link.lobby_code(); now != code) {
      code = now;
      line("code " + code.value_or("none"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}

int join(int argc, char** argv) {
  if (argc < 4) return usage();
  std::string address = argv[2];
  const std::size_t length = std::strtoull(argv[3], nullptr, 10);
  DeliveryMode mode = DeliveryMode::Reliable;
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    const auto parsed = harness::parse_mode(value);
    // An unknown flag and an unreadable mode end the same way, before any connection is tried.
    if (flag != "--mode" || !parsed) return usage();
    mode = *parsed;
  }
  const auto read = vexmora_net::read_scheme_address(address);
  const std::size_t slash = read ? read->rest.find('/') : std::string_view::npos;
  if (slash == std::string_view::npos) return usage();
  const std::string kind = read->scheme;
  const std::string relay_address(read->rest.substr(0, slash));
  const std::string code(read->rest.substr(slash + 1));
  // Held by the base type so that both kinds of link end in the same `echo_join` call.
  std::unique_ptr<Transport> link;
  if (kind == "relay") {
    auto client = connect_relay_client(relay_address, code);
    if (!client) {
      line("error: " + client.error().message);
      return 1;
    }
    link = std::move(*client);
  } else if (kind == "ws") {
    auto ws = spawn_ws_client("ws://" + relay_address + "/");
    if (!ws) {
      line("error: " + ws.error().message);
      return 1;
    }
    link = new_relay_client(std::move(*ws), code);
  } else {
    return usage();
  }
  // `echo_join` only borrows the link, which stays owned here until it returns. Its result becomes
  // the exit code: 0 for an echo, 1 for a loss or timeout.
  return harness::echo_join(*link, length, mode);
}

}  // namespace relay_harness

// Passes argc and argv on unshifted, which is why the subcommands count their own arguments from
// index 2.
int net_harness_relay(int argc, char** argv) {
  if (argc < 2) return relay_harness::usage();
  const std::string command = argv[1];
  if (command == "relay") return relay_harness::relay(argc, argv);
  if (command == "host") return relay_harness::host(argc, argv);
  if (command == "join") return relay_harness::join(argc, argv);
  return relay_harness::usage();
}
