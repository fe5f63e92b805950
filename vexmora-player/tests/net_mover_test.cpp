// Two players of one project: the first hosts and slides a replicated cube,
// the second joins (over QUIC directly, or through a relay over QUIC or its
// WebSocket leg), sees the cube move where the host has it, and leaves; and
// a joiner that may not destroy what the host replicates.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/net_players.hpp"
#include "support/run_player.hpp"

namespace net_mover_test {

namespace fs = std::filesystem;
using player_test::count_of;
using player_test::free_udp_port;
using player_test::Outcome;
using player_test::values_after;
using player_test::wait_for;

class NetMover : public player_test::PlayerTest {
 public:
  // Copies "a" (hosting as `host_call` says) and "b" (joining `address` on
  // its third frame; hosting too when `b_hosts`) and plays them: b once a
  // runs its session.
  std::pair<Outcome, Outcome> play_pair(const std::string& host_call, const std::string& address, bool b_hosts) {
    const std::string authored_host = "net.host({ port = 30470 })";
    copy_fixture("net-mover", "a");
    copy_fixture("net-mover", "b");
    player_test::replace_in(root / "a/scripts/mover.lua", authored_host, host_call);
    player_test::replace_in(root / "b/scripts/mover.lua", authored_host, b_hosts ? host_call : "");
    player_test::replace_in(root / "b/scripts/mover.lua", "net.join(\"quic://127.0.0.1:30470\")",
                            "net.join(\"" + address + "\")");
    const player_test::Running a = start("a", {"--frames", "1500", "--shot", "a.png"});
    EXPECT_TRUE(wait_for(a.err_file, "[lua] server joined x = "));
    Outcome b = player_test::played_to_quit(player_test::finish_exe(start("b", {"--frames", "450", "--shot", "b.png"})));
    return {player_test::played_to_quit(player_test::finish_exe(a)), std::move(b)};
  }
  using PlayerTest::root;
  player_test::Running start(const std::string& copy, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"vexmora-player", copy};
    argv.insert(argv.end(), args.begin(), args.end());
    return player_test::start_exe(VEXMORA_PLAYER_EXE, argv, root,
                                  {"VEXMORA_DATA_DIR=" + (root / ("data-" + copy)).string()});
  }
};

// The joiner connected once and saw the cube only move on, by at least half
// a unit, never past where the host had it; the host saw it join and leave.
void expect_joined_and_left(const Outcome& a, const Outcome& b) {
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(count_of(b.err, "[lua] connected\n"), 1u) << b.err;
  const std::vector<double> seen = values_after(b.err, "[lua] client joined x = ");
  ASSERT_GE(seen.size(), 5u) << b.err;
  for (std::size_t k = 1; k < seen.size(); ++k) EXPECT_GE(seen[k], seen[k - 1]) << b.err;
  EXPECT_GE(seen.back() - seen.front(), 0.5) << b.err;
  const std::vector<double> hosted = values_after(a.err, "[lua] server joined x = ");
  ASSERT_FALSE(hosted.empty());
  EXPECT_LE(seen.back(), hosted.back()) << a.err;
  const auto joined = a.err.find("[lua] joined 1\n");
  const auto left = a.err.find("[lua] left 1\n");
  ASSERT_NE(joined, std::string::npos) << a.err;
  ASSERT_NE(left, std::string::npos) << a.err;
  EXPECT_LT(joined, left);
  EXPECT_EQ(a.err.find("error"), std::string::npos) << a.err;
  EXPECT_EQ(b.err.find("error"), std::string::npos) << b.err;
}

TEST_F(NetMover, AJoinerOverQuicSeesTheHostsCubeMoveAndItsLeavingReachesTheHost) {
  const std::string port = std::to_string(free_udp_port());
  const auto [a, b] = play_pair("net.host({ port = " + port + " })", "quic://127.0.0.1:" + port, true);
  // The second player's own host finds the port taken and says so.
  EXPECT_EQ(count_of(b.err, "warning: net.host{port = " + port + "}: bind 0.0.0.0:" + port +
                                ": Address already in use\n"),
            1u)
      << b.err;
  expect_joined_and_left(a, b);
}

// A joiner's destroy of a node the server replicates is refused with one
// warning and the node stays; the host's destroy reaches the joiner.
TEST_F(NetMover, OnlyTheServerDestroysAReplicatedNode) {
  const std::string port = std::to_string(free_udp_port());
  for (const std::string copy : {"a", "b"}) {
    copy_fixture("net-destroy", copy);
    player_test::replace_in(root / copy / "scripts/director.lua", "net.host({ port = 30473 })",
                            "net.host({ port = " + port + " })");
    player_test::replace_in(root / copy / "scripts/director.lua", "quic://127.0.0.1:30473",
                            "quic://127.0.0.1:" + port);
  }
  const player_test::Running host = start("a", {"--frames", "3000", "--shot", "a.png"});
  ASSERT_TRUE(wait_for(host.err_file, "[lua] hosting\n"));
  const Outcome b = player_test::played_to_quit(player_test::finish_exe(start("b", {"--frames", "600", "--shot", "b.png"})));
  const Outcome a = player_test::played_to_quit(player_test::finish_exe(host));
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(b.code, 0) << b.err;
  const std::string refusal = "destroy: that node is server-authoritative \u2014 only the server can destroy it";
  EXPECT_EQ(count_of(b.err, "vexmora: warning: " + refusal + "\n"), 1u) << b.err;
  EXPECT_EQ(count_of(b.err, "[lua] crate true\n"), 1u) << b.err;
  EXPECT_EQ(count_of(b.err, "[lua] keeper gone\n"), 1u) << b.err;
  EXPECT_EQ(count_of(a.err, refusal), 0u) << a.err;
}

#ifdef VEXMORA_NET_HARNESS
// The host lists itself on a test relay; the joiner joins its lobby over
// `leg` ("relay" over QUIC, "ws" over the relay's WebSocket leg, "default"
// over QUIC with an address that names no port, the relay's QUIC leg then
// listening on the default one).
void join_through_relay(NetMover& test, const std::string& leg) {
  std::vector<std::string> args = {"net_harness", "relay", "relay", "120", "--code", "AB12"};
  if (leg == "default") args.insert(args.end(), {"--quic-port", "7788"});
  const player_test::Running relay = player_test::start_exe(VEXMORA_NET_HARNESS, args, test.root, {});
  // Its first line is its QUIC port, or why it could not start.
  ASSERT_TRUE(wait_for(relay.out_file, "\n"));
  if (player_test::slurp(relay.out_file).starts_with("error: ")) {
    const Outcome failed = player_test::played_to_quit(player_test::finish_exe(relay));
    if (leg == "default") GTEST_SKIP() << "UDP port 7788 is taken on this machine: " << failed.out;
    FAIL() << failed.out;
  }
  ASSERT_TRUE(wait_for(relay.out_file, "\nws "));
  const std::string ports = player_test::slurp(relay.out_file);
  const auto number_after = [&ports](const std::string& head) {
    return std::to_string(std::atoi(ports.c_str() + ports.find(head) + head.size()));
  };
  const std::string q = number_after("quic "), w = number_after("ws ");
  const std::string address = leg == "ws"        ? "ws://127.0.0.1:" + w + "/AB12"
                              : leg == "default" ? "relay://127.0.0.1/AB12"
                                                 : "relay://127.0.0.1:" + q + "/AB12";
  const auto [a, b] = test.play_pair("net.host({ relay = \"127.0.0.1:" + q + "\" })", address, false);
  ::kill(relay.pid, SIGTERM);
  player_test::played_to_quit(player_test::finish_exe(relay));
  expect_joined_and_left(a, b);
}

TEST_F(NetMover, AJoinerThroughARelayLobbyOverQuicSeesTheSame) { join_through_relay(*this, "relay"); }

TEST_F(NetMover, AJoinerThroughARelaysWebSocketLegSeesTheSame) { join_through_relay(*this, "ws"); }

// `relay://127.0.0.1/CODE` reaches the relay on its default port, 7788. The
// port is fixed, so the test stands aside when something else holds it.
TEST_F(NetMover, ARelayAddressWithoutAPortReachesTheRelayOnTheDefaultPort) {
  join_through_relay(*this, "default");
}
#endif

}  // namespace net_mover_test
