// A rollback match of two honest players and a third, hostile client built
// on the network layer alone: it joins honestly, then goes silent, reports
// false checksums, sends huge voice frames or inputs far ahead. The honest
// players' match must survive each.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "net/host.hpp"
#include "support/net_players.hpp"
#include "support/run_player.hpp"
#include "vexmora_input/map.hpp"

namespace rollback_hostile_player_test {

namespace fs = std::filesystem;
using player_test::Outcome;

struct Match {
  Outcome host, client, hostile;
  std::string hostile_peer;  // its peer id, as the host welcomed it
};

class RollbackHostile : public player_test::PlayerTest {
 public:
  player_test::Running start(const std::string& copy, bool lean_sanitizer = false) {
    std::vector<std::string> env = {"VEXMORA_DATA_DIR=" + (root / ("data-" + copy)).string()};
    // Under the address sanitizer freed blocks wait in a quarantine of
    // 256 MB before they are reused; a host measured for its memory keeps
    // a small one, so that what it holds is what it uses.
    if (lean_sanitizer) {
      const char* asan = std::getenv("ASAN_OPTIONS");
      env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                    "quarantine_size_mb=8");
    }
    return player_test::start_exe(VEXMORA_PLAYER_EXE, {"vexmora-player", copy, "--frames", "20000", "--shot", copy + ".png"},
                                  root, env);
  }

  // Host "a" and honest client "b" of the fixture, ending the session at
  // `leave_at`, with the hostile client run with `hostile_args` joined first;
  // `while_playing` runs once both players have started.
  Match play(const std::vector<std::string>& hostile_args, int leave_at, long* host_peak_kib = nullptr,
             const std::function<void(const player_test::Running&, const player_test::Running&)>& while_playing = {}) {
    const std::string port = std::to_string(player_test::free_udp_port());
    for (const char* copy : {"a", "b"}) {
      copy_fixture("rollback-hostile", copy);
      player_test::replace_in(root / copy / "scripts/director.lua", "net.host({ port = 30471 })",
                              "net.host({ port = " + port + " })");
      player_test::replace_in(root / copy / "scripts/director.lua", "quic://127.0.0.1:30471",
                              "quic://127.0.0.1:" + port);
      player_test::replace_in(root / copy / "scripts/clock.lua", "local LEAVE_AT = 1500",
                              "local LEAVE_AT = " + std::to_string(leave_at));
    }
    Match m;
    const player_test::Running a = start("a", host_peak_kib != nullptr);
    if (!player_test::wait_for(a.err_file, "[lua] server ")) {
      m.host = player_test::finish_exe(a);
      return m;
    }
    // The input map as the host has it: opening the project completes it.
    const auto map = vexmora_input::input_map_read_ron(player_test::slurp(root / "a" / "input.ron"));
    EXPECT_TRUE(map.has_value());
    const std::string hash = std::to_string(map ? vexmora_editor::net::input_map_hash(*map) : 0);
    std::vector<std::string> args = {"hostile_peer", "127.0.0.1:" + port, hash, "120"};
    args.insert(args.end(), hostile_args.begin(), hostile_args.end());
    const player_test::Running hostile = player_test::start_exe(VEXMORA_HOSTILE_PEER, args, root, {});
    if (!player_test::wait_for(hostile.out_file, "welcome ")) {
      ADD_FAILURE() << "the hostile client was not admitted: " << player_test::slurp(hostile.out_file);
      ::kill(a.pid, SIGKILL);
      ::kill(hostile.pid, SIGKILL);
      m.host = player_test::finish_exe(a);
      m.hostile = player_test::finish_exe(hostile);
      return m;
    }
    const std::string said = player_test::slurp(hostile.out_file);
    const auto at = said.find("welcome ");
    if (at != std::string::npos) m.hostile_peer = said.substr(at + 8, said.find('\n', at) - at - 8);
    const player_test::Running b = start("b");
    if (while_playing) while_playing(a, b);
    m.client = player_test::finish_exe(b);
    m.host = player_test::finish_exe(a);
    if (host_peak_kib) *host_peak_kib = player_test::last_peak_rss_kib;
    m.hostile = player_test::finish_exe(hostile);
    EXPECT_EQ(m.host.code, 0) << m.host.err;
    EXPECT_EQ(m.client.code, 0) << m.client.err;
    EXPECT_NE(m.host.err.find("[lua] leaving at "), std::string::npos) << m.host.err;
    EXPECT_NE(m.client.err.find("[lua] disconnected at "), std::string::npos) << m.client.err;
    return m;
  }
};

// The numbers after "[lua] " + head on the lines that start so.
std::vector<double> said(const std::string& err, const std::string& head) {
  std::vector<double> out;
  const std::string full = "[lua] " + head;
  for (std::size_t at = 0; (at = err.find(full, at)) != std::string::npos; at += full.size())
    out.push_back(std::strtod(err.c_str() + at + full.size(), nullptr));
  return out;
}

TEST_F(RollbackHostile, AfterASilentPeerLeavesBothHonestMachinesPlayOnWithinASecond) {
  for (const char* how : {"bye", "vanish"}) {
    SCOPED_TRACE(how);
    // It leaves once both honest machines have said their match waits for
    // it: a client slow to load the arena may not have reached the stall by
    // any fixed time.
    const fs::path go = root / (std::string("leave-") + how);
    const Match m = play({"silent", how, go.string()}, 3000, nullptr,
                         [&](const player_test::Running& a, const player_test::Running& b) {
                           EXPECT_TRUE(player_test::wait_for(a.err_file, "[lua] stalled at "));
                           EXPECT_TRUE(player_test::wait_for(b.err_file, "[lua] stalled at "));
                           std::ofstream(go) << "go\n";
                         });
    ASSERT_FALSE(m.hostile_peer.empty()) << m.hostile.out;
    for (const Outcome* o : {&m.host, &m.client}) {
      // The silent peer held the match up, then left; within a second of
      // its leaving this machine's match ran again and stayed running.
      const std::vector<double> left = said(o->err, "left " + m.hostile_peer + " at ");
      const std::vector<double> stalled = said(o->err, "stalled at ");
      const std::vector<double> running = said(o->err, "running at ");
      ASSERT_EQ(left.size(), 1u) << o->err;
      ASSERT_FALSE(stalled.empty()) << o->err;
      ASSERT_FALSE(running.empty()) << o->err;
      EXPECT_LT(stalled.back(), running.back()) << o->err;
      EXPECT_LE(running.back(), left[0] + 60) << o->err;
      EXPECT_EQ(o->err.find("DESYNC"), std::string::npos) << o->err;
    }
    // The stall the host reports ends with the departure.
    const std::size_t resumed = m.host.err.find("[lua] running at ");
    EXPECT_EQ(m.host.err.find("rollback STALLED", m.host.err.rfind("[lua] running at ")), std::string::npos)
        << m.host.err.substr(resumed == std::string::npos ? 0 : resumed);
  }
}

TEST_F(RollbackHostile, OnePeersFalseChecksumsGiveTheHonestClientNoDesync) {
  const Match m = play({"hashes"}, 900);
  ASSERT_FALSE(m.hostile_peer.empty()) << m.hostile.out;
  EXPECT_NE(m.host.err.find("REFEREE: peer " + m.hostile_peer + "'s state at tick 30 disagrees"), std::string::npos)
      << m.host.err;
  // Told once, dropped when it went on.
  EXPECT_NE(m.hostile.out.find("kicked "), std::string::npos) << m.hostile.out;
  for (const Outcome* o : {&m.host, &m.client}) EXPECT_EQ(o->err.find("DESYNC"), std::string::npos) << o->err;
}

// The host's peak memory with a hostile peer that only plays along is the
// baseline; 4 MiB voice frames must add nothing that shows beside it. Under
// the address sanitizer the figure includes its shadow memory and quarantine,
// so there the growth is the measure; an unsanitized host also keeps under
// 400 MB in all. A host that relayed and queued such frames reached over a
// gigabyte.
TEST_F(RollbackHostile, VoiceFramesOfFourMegabytesAreDroppedWithOneWarning) {
  long baseline_kib = 0;
  long peak_kib = 0;
  const Match honest = play({"honest"}, 1500, &baseline_kib);
  ASSERT_FALSE(honest.hostile_peer.empty()) << honest.hostile.out;
  const Match m = play({"voice"}, 1500, &peak_kib);
  EXPECT_NE(m.hostile.out.find("voice sent"), std::string::npos) << m.hostile.out;
  EXPECT_EQ(player_test::count_of(m.host.out + m.host.err,
                                  "\U0001F3A4 peer " + m.hostile_peer + " sent a voice frame of 4194304 bytes"),
            1u)
      << m.host.out;
  std::printf("host peak %ld KiB with 40 voice frames of 4 MiB, %ld KiB without\n", peak_kib, baseline_kib);
  // 40 frames of 4 MiB passed through: one of them held at a time, with
  // what the link buffers, stays within a few frames' worth.
  EXPECT_LT(peak_kib - baseline_kib, 24 * 1024) << "host peak " << peak_kib << " KiB, baseline " << baseline_kib;
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(peak_kib, 400 * 1000) << "host peak " << peak_kib << " KiB";
#endif
}

TEST_F(RollbackHostile, InputsFarAheadBringTheHostilePeerBackNoMoreThanItSends) {
  const Match m = play({"ahead"}, 720);
  const std::vector<double> sent = player_test::values_after(m.hostile.out, "sent ");
  const std::vector<double> got = player_test::values_after(m.hostile.out, "got ");
  ASSERT_EQ(sent.size(), 1u) << m.hostile.out;
  ASSERT_EQ(got.size(), 1u) << m.hostile.out;
  EXPECT_GT(sent[0], 1e6) << m.hostile.out;  // it did send its far inputs
  EXPECT_LE(got[0], sent[0]) << m.hostile.out;
  std::printf("hostile sent %.0f bytes of Input, got %.0f bytes of Inputs\n", sent[0], got[0]);
  for (const Outcome* o : {&m.host, &m.client}) EXPECT_EQ(o->err.find("DESYNC"), std::string::npos) << o->err;
}

}  // namespace rollback_hostile_player_test
