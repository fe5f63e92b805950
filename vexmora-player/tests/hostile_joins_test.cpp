// Joins as a hostile machine, or a crowd behind one address, makes them, on
// loopback with free ports: players behind one address all get in up to the
// host's player count, a loop of joins through the test relay makes
// `playerJoined` fire a bounded number of times while the match plays on at
// its pace, and relay links that never say Hello never keep a player out.
// The hostile machines are `hostile_peer`, a client on the network layer
// alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "net/host.hpp"
#include "support/net_players.hpp"
#include "support/run_player.hpp"
#include "vexmora_input/map.hpp"

namespace hostile_joins_test {

namespace fs = std::filesystem;
using player_test::count_of;
using player_test::Outcome;

// The newest number after "[lua] " + head in a running player's output.
double last_said(const fs::path& err, const std::string& head) {
  const std::vector<double> all = player_test::values_after(player_test::slurp(err), "[lua] " + head);
  return all.empty() ? 0.0 : all.back();
}

class HostileJoins : public player_test::PlayerTest {
 public:
  player_test::Running start(const std::string& copy) {
    return player_test::start_exe(VEXMORA_PLAYER_EXE,
                                  {"vexmora-player", copy, "--frames", "200000", "--shot", copy + ".png"}, root,
                                  {"VEXMORA_DATA_DIR=" + (root / ("data-" + copy)).string()});
  }
  std::string input_map_hash(const std::string& copy) {
    const auto map = vexmora_input::input_map_read_ron(player_test::slurp(root / copy / "input.ron"));
    EXPECT_TRUE(map.has_value());
    return std::to_string(map ? vexmora_editor::net::input_map_hash(*map) : 0);
  }
  player_test::Running hostile(const std::string& address, const std::string& hash, int seconds,
                               const std::vector<std::string>& mode, const std::string& name) {
    std::vector<std::string> args = {"hostile_peer", address, hash, std::to_string(seconds)};
    args.insert(args.end(), mode.begin(), mode.end());
    return player_test::start_exe(VEXMORA_HOSTILE_PEER, args, root / name, {});
  }
  // The rollback fighters' host `a` (hosting with `host_call`, loading the
  // arena at its first `playerJoined`) and client `b` joining at `join`.
  // With `load_on_join` the arena is loaded again at every `playerJoined`,
  // as a game that wants each newcomer in at once does.
  void copy_fighters(const std::string& host_call, const std::string& join, bool load_on_join = false) {
    for (const char* copy : {"a", "b"}) {
      copy_fixture("rollback-hostile", copy);
      player_test::replace_in(root / copy / "scripts/director.lua", "net.host({ port = 30471 })",
                              std::string(copy) == "a" ? host_call : "print(\"not hosting\")");
      player_test::replace_in(root / copy / "scripts/director.lua", "quic://127.0.0.1:30471", join);
      player_test::replace_in(root / copy / "scripts/director.lua", "peers == 2", "peers == 1");
      player_test::replace_in(root / copy / "scripts/clock.lua", "local LEAVE_AT = 1500", "local LEAVE_AT = 100000");
      // A load-on-join host plays on after its departures too.
      if (load_on_join)
        player_test::replace_in(root / copy / "scripts/clock.lua", "local RESUMED_FOR = 240",
                                "local RESUMED_FOR = 100000");
      // The arena says each `playerJoined` too.
      player_test::replace_in(root / copy / "scripts/clock.lua", "function start(node)\n",
                              load_on_join ? "function start(node)\n  net.on(\"playerJoined\", function(p)\n"
                                             "    print(\"joined \" .. p)\n"
                                             "    if net.isServer() then scene.load(\"arena\") end\n"
                                             "  end)\n"
                                           : "function start(node)\n  net.on(\"playerJoined\", function(p) print(\"joined \" .. p) end)\n");
    }
  }
  // The host's arena ticks from the "tick N" lines of its output after the
  // first `from` bytes: `played`, every tick it ran, and `kept`, those of
  // the match still running at the end (a match started again counts from
  // 0, and the ticks of the one it replaced were thrown away).
  struct Ticks {
    double played = 0, kept = 0;
  };
  static Ticks ticks_after(const std::string& err, std::size_t from) {
    Ticks t;
    double last = -1, kept_from = 0;
    const std::string head = "[lua] tick ";
    for (std::size_t at = from; (at = err.find(head, at)) != std::string::npos; at += head.size()) {
      if (at != 0 && err[at - 1] != '\n') continue;
      const double n = std::strtod(err.c_str() + at + head.size(), nullptr);
      if (last < 0) {
        kept_from = n;
      } else if (n > last) {
        t.played += n - last;
      } else {
        // Started again: its ticks count from 0.
        t.played += n;
        kept_from = 0;
      }
      last = n;
    }
    if (last >= 0) t.kept = last - kept_from;
    return t;
  }
  // The fighters' host and client play while a hostile machine at
  // `hostile_address` loops its joins (`mode`) for 20 s: `playerJoined`
  // fires at most 8 times, and the match keeps 90% of the host's pace.
  void loop_joins(const std::string& host_call, const std::string& join, const std::string& hostile_address,
                  const std::vector<std::string>& mode) {
    copy_fighters(host_call, join);
    const player_test::Running a = start("a");
    ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] server ")) << player_test::slurp(a.err_file);
    const player_test::Running b = start("b");
    ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] tick 120\n")) << player_test::slurp(a.err_file);
    const std::size_t joined_before = count_of(player_test::slurp(a.err_file), "[lua] joined ");
    fs::create_directories(root / "loop");
    const auto t0 = std::chrono::steady_clock::now();
    const double n0 = last_said(a.err_file, "tick ");
    const Outcome looped = player_test::finish_within(hostile(hostile_address, input_map_hash("a"), 20, mode, "loop"),
                                                      std::chrono::seconds(60));
    const double n1 = last_said(a.err_file, "tick ");
    const double rate = (n1 - n0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string host_err = player_test::slurp(a.err_file);
    stop(b);
    stop(a);
    const std::size_t joins = count_of(host_err, "[lua] joined ") - joined_before;
    const std::size_t tail = looped.out.rfind("welcomes ");
    std::printf("a join loop: %zu playerJoined, host at %.1f ticks a second\n%s", joins, rate,
                tail == std::string::npos ? looped.out.c_str() : looped.out.substr(tail).c_str());
    EXPECT_GE(joins, 1u) << looped.out;
    EXPECT_LE(joins, 8u) << host_err;
    EXPECT_GE(rate, 0.9 * 60.0) << host_err;
  }
#ifdef VEXMORA_NET_HARNESS
  // The test relay with lobby code AB12, and its QUIC and WebSocket ports
  // (empty when it did not start).
  struct Relay {
    player_test::Running run;
    std::string quic, ws, said;
  };
  Relay start_relay() {
    Relay relay{player_test::start_exe(VEXMORA_NET_HARNESS,
                                       {"net_harness", "relay", "relay", "120", "--code", "AB12"}, root, {}),
                {}, {}, {}};
    const bool up = player_test::wait_for(relay.run.out_file, "\nws ");
    relay.said = player_test::slurp(relay.run.out_file);
    if (!up || relay.said.starts_with("error: ")) return relay;
    relay.quic = std::to_string(std::atoi(relay.said.c_str() + relay.said.find("quic ") + 5));
    relay.ws = std::to_string(std::atoi(relay.said.c_str() + relay.said.find("ws ") + 3));
    return relay;
  }
#endif
  static void stop(const player_test::Running& running) {
    ::kill(running.pid, SIGKILL);
    player_test::finish_exe(running);
  }
};

// Six machines behind one address (one computer, or one home router) join
// a host for 8: each is welcomed and none refused, and the host's game
// hears of all six. An address bound that counted every join refused the
// fifth and sixth.
TEST_F(HostileJoins, SixPlayersFromOneAddressAllJoinAHostForEight) {
  const std::string port = std::to_string(player_test::free_udp_port());
  copy_fixture("net-mover", "a");
  player_test::replace_in(root / "a" / "scripts/mover.lua", "net.host({ port = 30470 })",
                          "net.host({ port = " + port + ", maxPlayers = 8 })");
  const player_test::Running a = start("a");
  ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] server ")) << player_test::slurp(a.err_file);
  const std::string hash = input_map_hash("a");
  std::vector<player_test::Running> six;
  for (int k = 0; k < 6; ++k) {
    const std::string name = "p" + std::to_string(k);
    fs::create_directories(root / name);
    six.push_back(hostile("127.0.0.1:" + port, hash, 8, {"honest"}, name));
  }
  std::vector<Outcome> outs;
  for (const player_test::Running& p : six) outs.push_back(player_test::finish_within(p, std::chrono::seconds(60)));
  // The first to leave ends the host's run.
  const Outcome host = player_test::finish_within(a, std::chrono::seconds(60));
  for (const Outcome& o : outs) {
    EXPECT_NE(o.out.find("welcome "), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("refused "), std::string::npos) << o.out;
  }
  EXPECT_EQ(count_of(host.err, "[lua] joined "), 6u) << host.err;
}

// The same straight to the host, each join from the next of 200 loopback
// addresses, each address well within its own bound: the host as a whole
// bounds them. 348 such joins in 20 s each started a new match.
TEST_F(HostileJoins, AJoinLoopFromTwoHundredAddressesIsBoundedAndTheMatchKeepsItsPace) {
  const std::string port = std::to_string(player_test::free_udp_port());
  loop_joins("net.host({ port = " + port + " })", "quic://127.0.0.1:" + port, "127.0.0.1:" + port,
             {"loop", "200"});
}

#ifdef VEXMORA_NET_HARNESS
// A machine that joins through the test relay, shows it plays, says Bye and
// joins again, as fast as it can for 20 s, from one address: `playerJoined`
// fires at most 8 times on the host, and the honest pair's match plays on
// at 90% of the host's pace or more. The relay let 340 such joins through in
// 20 s, each one a `playerJoined` and, for a host that loads its scene from
// it, a new match.
TEST_F(HostileJoins, AJoinLoopThroughTheTestRelayIsBoundedAndTheMatchKeepsItsPace) {
  const Relay relay = start_relay();
  ASSERT_FALSE(relay.quic.empty()) << relay.said;
  const std::string& q = relay.quic;
  const std::string lobby = "relay://127.0.0.1:" + q + "/AB12";
  loop_joins("net.host({ relay = \"127.0.0.1:" + q + "\" })", lobby, lobby, {"loop"});
  ::kill(relay.run.pid, SIGTERM);
  player_test::finish_exe(relay.run);
}

// 255 links to the test relay that never say Hello, held open (each one
// the relay closes is opened again), over its WebSocket leg, and then an
// honest player joins through its QUIC leg: the relay, full with the host's
// own link, makes room by closing the oldest silent link, and the player is
// welcomed. A relay that kept them ended the player's join with "server
// closed".
TEST_F(HostileJoins, IdleRelayLinksHeldBeforeAnHonestPlayerJoinsDoNotKeepItOut) {
  const Relay relay = start_relay();
  ASSERT_FALSE(relay.quic.empty()) << relay.said;
  const std::string& q = relay.quic;
  const std::string& w = relay.ws;
  copy_fighters("net.host({ relay = \"127.0.0.1:" + q + "\" })", "relay://127.0.0.1:" + q + "/AB12");
  const player_test::Running a = start("a");
  ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] server ")) << player_test::slurp(a.err_file);
  fs::create_directories(root / "idle");
  const player_test::Running idle =
      hostile("ws://127.0.0.1:" + w + "/AB12", input_map_hash("a"), 90, {"links", "255"}, "idle");
  ASSERT_TRUE(player_test::wait_for(idle.out_file, "links open 255\n")) << player_test::slurp(idle.out_file);
  const player_test::Running b = start("b");
  const bool joined = player_test::wait_for_within(a.err_file, "[lua] joined ", std::chrono::seconds(60));
  // The host hears of the join before the player has read its welcome.
  if (joined) player_test::wait_for_within(b.err_file, "[lua] connected", std::chrono::seconds(30));
  const std::string client_err = player_test::slurp(b.err_file);
  stop(b);
  stop(a);
  stop(idle);
  ::kill(relay.run.pid, SIGTERM);
  const Outcome relayed = player_test::finish_exe(relay.run);
  // What the relay did last says why a player was kept out.
  const std::string relay_tail = relayed.out.substr(relayed.out.size() > 3000 ? relayed.out.size() - 3000 : 0);
  EXPECT_TRUE(joined) << client_err.substr(0, 2000) << "\nthe relay's last lines:\n" << relay_tail;
  EXPECT_NE(client_err.find("[lua] connected"), std::string::npos) << client_err.substr(0, 4000);
  // The relay was full of silent links when the player came.
  EXPECT_NE(relayed.out.find("closed a silent link to make room"), std::string::npos) << relayed.out;
}

// 255 links to the test relay over its WebSocket leg, each but one asking
// for a lobby of its own and holding it, and then an honest player joins
// the honest host's lobby: the relay holds a bounded number of lobbies, the
// links it refused stay silent and make room, and the player is welcomed.
// A relay that opened them all was full, and the player's join ended with
// "server closed".
TEST_F(HostileJoins, LobbiesHeldOnEveryOtherRelayLinkDoNotKeepAPlayerOut) {
  const Relay relay = start_relay();
  ASSERT_FALSE(relay.quic.empty()) << relay.said;
  const std::string& q = relay.quic;
  copy_fighters("net.host({ relay = \"127.0.0.1:" + q + "\" })", "relay://127.0.0.1:" + q + "/AB12");
  const player_test::Running a = start("a");
  ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] server ")) << player_test::slurp(a.err_file);
  fs::create_directories(root / "held");
  const player_test::Running held =
      hostile("ws://127.0.0.1:" + relay.ws + "/AB12", input_map_hash("a"), 90, {"lobbies", "255"}, "held");
  ASSERT_TRUE(player_test::wait_for(held.out_file, "links open 255\n")) << player_test::slurp(held.out_file);
  ASSERT_TRUE(player_test::wait_for(held.out_file, "lobbies held 100\n")) << player_test::slurp(held.out_file);
  const player_test::Running b = start("b");
  const bool joined = player_test::wait_for_within(a.err_file, "[lua] joined ", std::chrono::seconds(60));
  if (joined) player_test::wait_for_within(b.err_file, "[lua] connected", std::chrono::seconds(30));
  const std::string client_err = player_test::slurp(b.err_file);
  const std::string held_out = player_test::slurp(held.out_file);
  stop(b);
  stop(a);
  stop(held);
  ::kill(relay.run.pid, SIGTERM);
  const Outcome relayed = player_test::finish_exe(relay.run);
  EXPECT_TRUE(joined) << client_err.substr(0, 2000);
  EXPECT_NE(client_err.find("[lua] connected"), std::string::npos) << client_err.substr(0, 4000);
  // Never more lobbies than the relay holds, the honest host's among them.
  EXPECT_EQ(held_out.find("lobbies held 120\n"), std::string::npos) << held_out.substr(held_out.size() - 400);
  EXPECT_NE(relayed.out.find("refused a lobby: full"), std::string::npos);
}
#endif

// A load-on-join match: the host loads the arena again at every
// `playerJoined`. The hostile machine joins, shows it plays with the empty
// Input an honest client sends when welcomed, and then sends nothing; closed,
// it joins again, from two addresses in turn, for 60 s. It is dropped 2 s
// into a match it was seated in, its address is barred for a minute, and a
// join once the match has run a while watches it: the match keeps 90% of
// the host's pace. Each such join froze the match for 10 s.
TEST_F(HostileJoins, AJoinerThatShowsItPlaysOnceThenStopsLeavesALoadOnJoinMatchAtItsPace) {
  const std::string port = std::to_string(player_test::free_udp_port());
  copy_fighters("net.host({ port = " + port + " })", "quic://127.0.0.1:" + port, true);
  const player_test::Running a = start("a");
  ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] server ")) << player_test::slurp(a.err_file);
  fs::create_directories(root / "mute");
  // It joins first, into the lobby, and is seated by the arena's first start.
  const player_test::Running mute = hostile("127.0.0.1:" + port, input_map_hash("a"), 60, {"mute", "2"}, "mute");
  ASSERT_TRUE(player_test::wait_for(mute.out_file, "welcome ")) << player_test::slurp(mute.out_file);
  const player_test::Running b = start("b");
  ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] tick 10\n")) << player_test::slurp(a.err_file);
  const std::size_t from = player_test::slurp(a.err_file).size();
  const auto t0 = std::chrono::steady_clock::now();
  const Outcome muted = player_test::finish_within(mute, std::chrono::seconds(120));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::string host_err = player_test::slurp(a.err_file);
  stop(b);
  stop(a);
  const Ticks t = ticks_after(host_err, from);
  std::printf("a joiner that stops: %.0f ticks in %.1f s (%.1f a second), %zu kicked for no input\n%s", t.played,
              seconds, t.played / seconds, count_of(muted.out, "kicked this machine sent no input of its match"),
              muted.out.substr(muted.out.size() > 400 ? muted.out.size() - 400 : 0).c_str());
  EXPECT_GE(t.played / seconds, 0.9 * 60.0) << host_err.substr(from);
  EXPECT_GE(count_of(muted.out, "kicked this machine sent no input of its match for 2 s after the match started"), 1u)
      << muted.out;
  EXPECT_NE(muted.out.find("was dropped for holding a match back"), std::string::npos) << muted.out;
}

// Joiners from 200 addresses, each showing it plays and leaving at once,
// over and over for 60 s, against a load-on-join match: the honest pair's
// match is started again only while it is young, and keeps 90% of the
// minute. Each join started the match again, 24 times a minute.
TEST_F(HostileJoins, JoinChurnFromTwoHundredAddressesLeavesTheHonestPairItsMatch) {
  const std::string port = std::to_string(player_test::free_udp_port());
  copy_fighters("net.host({ port = " + port + " })", "quic://127.0.0.1:" + port, true);
  const player_test::Running a = start("a");
  ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] server ")) << player_test::slurp(a.err_file);
  const player_test::Running b = start("b");
  ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] tick 120\n")) << player_test::slurp(a.err_file);
  const std::size_t from = player_test::slurp(a.err_file).size();
  const auto t0 = std::chrono::steady_clock::now();
  fs::create_directories(root / "loop");
  const Outcome looped = player_test::finish_within(
      hostile("127.0.0.1:" + port, input_map_hash("a"), 60, {"loop", "200"}, "loop"), std::chrono::seconds(120));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::string host_err = player_test::slurp(a.err_file);
  const std::string client_err = player_test::slurp(b.err_file);
  stop(b);
  stop(a);
  const Ticks t = ticks_after(host_err, from);
  const std::size_t tail = looped.out.rfind("welcomes ");
  std::printf("join churn: %.0f ticks kept of %.0f played in %.1f s\n%s", t.kept, t.played, seconds,
              tail == std::string::npos ? "" : looped.out.substr(tail).c_str());
  EXPECT_NE(looped.out.find("welcome "), std::string::npos) << looped.out;
  EXPECT_GE(t.kept, 0.9 * 60.0 * seconds) << host_err.substr(from);
  // The honest client played the whole while.
  EXPECT_EQ(client_err.find("[lua] disconnected"), std::string::npos) << client_err;
}

// While eight addresses join and leave over and over, each within its own
// bound, an honest newcomer from an address the host has not seen leave
// gets in within 20 s (trying again when it is refused): once their first
// joins have aged out of the host's allowance, the eight coming back take
// no more than half of it. They took the host's whole allowance, and the
// newcomer stayed out.
TEST_F(HostileJoins, AnHonestNewcomerGetsInWhileEightAddressesChurn) {
  const std::string port = std::to_string(player_test::free_udp_port());
  copy_fighters("net.host({ port = " + port + " })", "quic://127.0.0.1:" + port);
  // The newcomer tries again a quarter of a second after each refusal.
  player_test::replace_in(root / "b" / "scripts/director.lua",
                          "  if frames == 3 and net.role() == \"offline\" and not joined then\n",
                          "  if joined and net.role() == \"offline\" and net.joinState() == \"refused\" then\n"
                          "    net.leave()\n"
                          "    joined = false\n"
                          "    frames = -12\n"
                          "  end\n"
                          "  if frames == 3 and net.role() == \"offline\" and not joined then\n"
                          "    print(\"joining\")\n");
  const player_test::Running a = start("a");
  ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] server ")) << player_test::slurp(a.err_file);
  fs::create_directories(root / "loop");
  const player_test::Running loop = hostile("127.0.0.1:" + port, input_map_hash("a"), 60, {"loop", "8"}, "loop");
  // The eight have taken the host's allowance.
  ASSERT_TRUE(player_test::wait_for(loop.out_file, "refused ")) << player_test::slurp(loop.out_file);
  const auto t0 = std::chrono::steady_clock::now();
  const player_test::Running b = start("b");
  const bool joined = player_test::wait_for_within(b.err_file, "[lua] connected", std::chrono::seconds(40));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::string client_err = player_test::slurp(b.err_file);
  stop(b);
  stop(loop);
  stop(a);
  std::printf("the newcomer got in after %.1f s, %zu tries\n", seconds, count_of(client_err, "[lua] joining"));
  ASSERT_TRUE(joined) << client_err.substr(0, 4000);
  EXPECT_LE(seconds, 20.0) << client_err.substr(0, 4000);
}

// A client that ends its game with `app.quit()` reaches the host's
// `playerLeft` as one that "left", not as a link that timed out.
TEST_F(HostileJoins, AClientThatQuitsIsLeftOnTheHost) {
  const std::string port = std::to_string(player_test::free_udp_port());
  copy_fighters("net.host({ port = " + port + " })", "quic://127.0.0.1:" + port);
  player_test::replace_in(root / "a" / "scripts/clock.lua", "net.on(\"playerLeft\", function(p)\n",
                          "net.on(\"playerLeft\", function(p, why)\n    print(\"why \" .. tostring(why))\n");
  player_test::replace_in(root / "b" / "scripts/clock.lua", "  ticks += 1\n",
                          "  ticks += 1\n  if ticks == 120 then app.quit() end\n");
  const player_test::Running a = start("a");
  ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] server ")) << player_test::slurp(a.err_file);
  const player_test::Running b = start("b");
  const Outcome client = player_test::played_to_quit(player_test::finish_within(b, std::chrono::seconds(120)));
  const bool told = player_test::wait_for_within(a.err_file, "[lua] why ", std::chrono::seconds(30));
  const std::string host_err = player_test::slurp(a.err_file);
  stop(a);
  EXPECT_EQ(client.code, 0) << client.err;
  ASSERT_TRUE(told) << host_err;
  EXPECT_NE(host_err.find("[lua] why left\n"), std::string::npos) << host_err;
}

}  // namespace hostile_joins_test
