// A rollback match of two honest players and a third, hostile client built
// on the network layer alone: it joins honestly, then goes silent, reports
// false checksums, sends huge voice frames or inputs far ahead. The honest
// players' match must survive each.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/host.hpp"
#include "support/net_players.hpp"
#include "support/run_player.hpp"
#include "vexmora_input/map.hpp"
#include "vexmora_net/quic.hpp"
#include "vexmora_net/session.hpp"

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
    return player_test::start_exe(VEXMORA_PLAYER_EXE, {"vexmora-player", copy, "--frames", std::to_string(frames), "--shot", copy + ".png"},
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
      player_test::replace_in(root / copy / "scripts/clock.lua", "local RESUMED_FOR = 240",
                              "local RESUMED_FOR = " + std::to_string(resumed_for));
      if (arena_at_join != 2)
        player_test::replace_in(root / copy / "scripts/director.lua", "peers == 2",
                                "peers == " + std::to_string(arena_at_join));
      // The arena draws nothing (its fighters are hidden), unless a test
      // weighs the host's work against what its frames cost: then the host
      // draws it.
      if (host_drawn && std::string(copy) == "a") {
        const fs::path arena = root / copy / "scenes/arena.ron";
        std::string text = player_test::slurp(arena);
        const std::string hidden = "            visible: false,\n";
        for (std::size_t at; (at = text.find(hidden)) != std::string::npos;) text.erase(at, hidden.size());
        player_test::write(arena, text);
      }
      if (host_frame_cap > 0 && std::string(copy) == "a")
        player_test::replace_in(root / copy / "scripts/director.lua", "function start(node)\n",
                                "function start(node)\n  app.setFrameCap(" + std::to_string(host_frame_cap) + ")\n");
    }
    Match m;
    const player_test::Running a = start("a", host_peak_kib != nullptr);
    if (!player_test::wait_for(a.err_file, "[lua] server ")) {
      m.host = player_test::played_to_quit(player_test::finish_exe(a));
      return m;
    }
    // The input map as the host has it: opening the project completes it.
    const auto map = vexmora_input::input_map_read_ron(player_test::slurp(root / "a" / "input.ron"));
    EXPECT_TRUE(map.has_value());
    const std::string hash = std::to_string(map ? vexmora_editor::net::input_map_hash(*map) : 0);
    std::vector<std::string> args = {"hostile_peer", "127.0.0.1:" + port, hash, std::to_string(hostile_seconds)};
    args.insert(args.end(), hostile_args.begin(), hostile_args.end());
    const player_test::Running hostile = player_test::start_exe(VEXMORA_HOSTILE_PEER, args, root, {});
    hostile_out = hostile.out_file;
    if (!player_test::wait_for(hostile.out_file, "welcome ")) {
      ADD_FAILURE() << "the hostile client was not admitted: " << player_test::slurp(hostile.out_file);
      ::kill(a.pid, SIGKILL);
      ::kill(hostile.pid, SIGKILL);
      m.host = player_test::played_to_quit(player_test::finish_exe(a));
      m.hostile = player_test::played_to_quit(player_test::finish_exe(hostile));
      return m;
    }
    const std::string said = player_test::slurp(hostile.out_file);
    const auto at = said.find("welcome ");
    if (at != std::string::npos) m.hostile_peer = said.substr(at + 8, said.find('\n', at) - at - 8);
    const player_test::Running b = start("b");
    if (while_playing) while_playing(a, b);
    m.client = player_test::played_to_quit(player_test::finish_exe(b));
    m.host = player_test::played_to_quit(player_test::finish_exe(a));
    if (host_peak_kib) *host_peak_kib = player_test::last_peak_rss_kib;
    m.hostile = player_test::played_to_quit(player_test::finish_exe(hostile));
    EXPECT_EQ(m.host.code, 0) << m.host.err;
    EXPECT_EQ(m.client.code, 0) << m.client.err;
    EXPECT_NE(m.host.err.find("[lua] leaving at "), std::string::npos) << m.host.err;
    EXPECT_NE(m.client.err.find("[lua] disconnected at "), std::string::npos) << m.client.err;
    return m;
  }

  int resumed_for = 240;       // ticks the host plays on after a departure's stall
  int host_frame_cap = 0;      // the host's frames a second, when set
  bool host_drawn = false;     // the host draws the arena's fighters and floor
  int frames = 20000;          // the frames each player plays at most
  int arena_at_join = 2;       // the `playerJoined` on which the host loads the arena
  int hostile_seconds = 120;   // how long the hostile client runs
  fs::path hostile_out;        // the running hostile client's standard output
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

// The last number a running player printed after "[lua] " + head.
double last_said(const fs::path& err, const std::string& head) {
  const std::vector<double> all = said(player_test::slurp(err), head);
  return all.empty() ? 0.0 : all.back();
}

// The median of the numbers printed after "[lua] " + head, from the
// `from`th such line on, up to the `to`th.
double median_said(const std::string& err, const std::string& head, std::size_t from, std::size_t to) {
  std::vector<double> all = said(err, head);
  all.erase(all.begin() + static_cast<std::ptrdiff_t>(std::min(to, all.size())), all.end());
  all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())));
  if (all.empty()) return 0.0;
  std::sort(all.begin(), all.end());
  return all[all.size() / 2];
}

// The ticks a second a running player counts over the next `span`.
double ticks_a_second(const fs::path& err, std::chrono::seconds span) {
  const auto t0 = std::chrono::steady_clock::now();
  const double n0 = last_said(err, "tick ");
  std::this_thread::sleep_for(span);
  const double n1 = last_said(err, "tick ");
  return (n1 - n0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Waits up to three minutes for `then` to be written after `first`.
bool wait_for_after(const fs::path& file, const std::string& first, const std::string& then) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  for (;;) {
    const std::string text = player_test::slurp(file);
    const std::size_t at = text.find(first);
    if (at != std::string::npos && text.find(then, at) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Resident memory of a running process, in KiB.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// A peer that lets one tick of its input through every 4 s holds the match
// back as surely as a silent one: it is dropped once it has held the match
// below the host's pace for the drop bound, and the honest pair then plays
// at full speed. A peer told apart by its silence alone was never dropped.
TEST_F(RollbackHostile, APeerDrippingATickEveryFourSecondsIsDroppedAndThePairPlaysOnAtSpeed) {
  resumed_for = 600;
  double rate = 0;
  const Match m = play({"drip"}, 20000, nullptr, [&](const player_test::Running& a, const player_test::Running&) {
    ASSERT_TRUE(wait_for_after(a.err_file, "[lua] left ", "[lua] running at "));
    rate = ticks_a_second(a.err_file, std::chrono::seconds(3));
  });
  ASSERT_FALSE(m.hostile_peer.empty()) << m.hostile.out;
  EXPECT_NE(m.hostile.out.find("kicked this machine's inputs held the match back"), std::string::npos)
      << m.hostile.out;
  // Both machines say they stall a second into the match.
  const double bound = vexmora_net::kSilentPeerDropSeconds * 60.0 + 60.0;
  for (const Outcome* o : {&m.host, &m.client}) {
    const std::vector<double> left = said(o->err, "left " + m.hostile_peer + " at ");
    const std::vector<double> stalled = said(o->err, "stalled at ");
    ASSERT_EQ(left.size(), 1u) << o->err;
    ASSERT_FALSE(stalled.empty()) << o->err;
    // The stall is reported a second after it began.
    EXPECT_LE(left[0] - stalled.front(), bound) << o->err;
    EXPECT_EQ(o->err.find("DESYNC"), std::string::npos) << o->err;
  }
  std::printf("after the dripping peer left the host played %.1f ticks a second\n", rate);
  EXPECT_GE(rate, 50.0) << m.host.err.substr(m.host.err.rfind("[lua] left "));
}

// A peer that stalls 3.2 s and plays 1.9 s, over and over, never lets the
// match run at its pace for long, and its short good spells do not clear
// it: it is told, then dropped, within 30 s of the match's start, and the
// honest pair then plays at full speed. Judged over two seconds that a good
// spell reset, it held the match at 43% of its pace and was never told.
TEST_F(RollbackHostile, APeerThatStallsAndPlaysInTurnIsToldAndDroppedAndThePairPlaysOnAtSpeed) {
  resumed_for = 600;
  double rate = 0;
  // The host leaves 45 s into the match, or 10 s after a stall that ended
  // with the peer's drop: it may be dropped in a good spell too.
  const Match m = play({"cycle"}, 2700, nullptr, [&](const player_test::Running& a, const player_test::Running&) {
    ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] left ")) << player_test::slurp(hostile_out);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rate = ticks_a_second(a.err_file, std::chrono::seconds(3));
  });
  ASSERT_FALSE(m.hostile_peer.empty()) << m.hostile.out;
  EXPECT_NE(m.hostile.out.find("stalling\nplaying\nstalling\n"), std::string::npos) << m.hostile.out;
  EXPECT_NE(m.hostile.out.find("kicked this machine's inputs held the match back"), std::string::npos)
      << m.hostile.out;
  // When, in seconds of the match, it was told and dropped.
  const std::vector<double> told = player_test::values_after(m.hostile.out, "told at ");
  const std::vector<double> dropped = player_test::values_after(m.hostile.out, "kicked at ");
  ASSERT_EQ(told.size(), 1u) << m.hostile.out;
  ASSERT_EQ(dropped.size(), 1u) << m.hostile.out;
  std::printf("the cycling peer was told %.1f s and dropped %.1f s into the match; then the host played %.1f ticks a "
              "second\n",
              told[0], dropped[0], rate);
  // Told once it had held the match back for a while, and dropped when it
  // went on after that.
  EXPECT_GE(told[0], vexmora_net::kSilentPeerWarnSeconds) << m.hostile.out;
  EXPECT_GE(dropped[0] - told[0], vexmora_net::kSilentPeerDropSeconds - vexmora_net::kSilentPeerWarnSeconds - 1.0)
      << m.hostile.out;
  EXPECT_LE(dropped[0], 30.0) << m.hostile.out;
  // The honest client was never held to account: both honest machines saw
  // the cycling peer leave, and no one else.
  for (const Outcome* o : {&m.host, &m.client}) {
    EXPECT_EQ(said(o->err, "left " + m.hostile_peer + " at ").size(), 1u) << o->err;
    EXPECT_EQ(player_test::count_of(o->err, "[lua] left "), 1u) << o->err;
    EXPECT_EQ(o->err.find("DESYNC"), std::string::npos) << o->err;
  }
  EXPECT_EQ(m.client.err.find("kicked"), std::string::npos) << m.client.err;
  EXPECT_GE(rate, 50.0) << m.host.err.substr(m.host.err.rfind("[lua] left "));
}

// 100 lists of 200,000 node checksums (60 MB on the wire, 800 MB as a host
// that filed them held them) leave the host within its budget for them.
// The host's resident memory as the match runs is the baseline, and its
// peak must stay within 100 MB of it. Under the address sanitizer the host
// keeps a small quarantine (`play`), so freed blocks do not count as held.
TEST_F(RollbackHostile, StateDetailListsOfAnyLengthLeaveTheHostWithinItsBudget) {
  long baseline_kib = 0;
  long peak_kib = 0;
  const fs::path go = root / "details-go";
  const Match m = play({"details", go.string()}, 1200, &peak_kib,
                       [&](const player_test::Running& a, const player_test::Running&) {
                         ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] tick 120\n"));
                         baseline_kib = resident_kib(a.pid);
                         std::ofstream(go) << "go\n";
                         EXPECT_TRUE(player_test::wait_for(hostile_out, "details sent"));
                       });
  ASSERT_FALSE(m.hostile_peer.empty()) << m.hostile.out;
  EXPECT_NE(m.hostile.out.find("details sent"), std::string::npos) << m.hostile.out;
  std::printf("host peak %ld KiB, %ld KiB as the match ran before the lists\n", peak_kib, baseline_kib);
  EXPECT_GT(baseline_kib, 0);
  EXPECT_LT(peak_kib - baseline_kib, 100 * 1024) << "host peak " << peak_kib << " KiB, baseline " << baseline_kib;
  for (const Outcome* o : {&m.host, &m.client}) EXPECT_EQ(o->err.find("DESYNC"), std::string::npos) << o->err;
}

// The processor time a running process has used, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis; utime and stime are
  // the 14th and 15th of the line.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  double user = 0, system = 0;
  for (int k = 3; k <= 15 && rest >> field; ++k) {
    if (k == 14) user = std::strtod(field.c_str(), nullptr);
    if (k == 15) system = std::strtod(field.c_str(), nullptr);
  }
  return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The host's work and its ticks at one moment.
struct Work {
  double cpu = 0;
  double tick = 0;
};
Work work_of(const player_test::Running& host) {
  return {cpu_seconds(host.pid), last_said(host.err_file, "tick ")};
}
// Processor time per host tick between two moments.
double per_tick(const Work& from, const Work& to) {
  return to.tick > from.tick ? (to.cpu - from.cpu) / (to.tick - from.tick) : 0.0;
}

// 1,000 connections from the hostile client's address, opened while the
// match runs, that say nothing or a Hello the host refuses: the host holds
// no more of them than its bound per address and closes those it holds in
// time, and the work they cost it is small: its processor time per tick of
// its own (its frames held to 30 a second, so that a tick's frames stay
// alike, and drawn, as the bound was set for a host that draws) is
// within half again of what it was just before. Work per tick, unlike
// frames a second, is what it is on a loaded machine too.
TEST_F(RollbackHostile, AThousandIdleOrRefusedConnectionsCostTheHostLittleWorkAndAreClosedInTime) {
  host_frame_cap = 30;
  host_drawn = true;
  for (const char* how : {"idle", "refused"}) {
    SCOPED_TRACE(how);
    Work calm, before, open, closed_work;
    const Match m = play({"conns", "1000", how}, 1500, nullptr,
                         [&](const player_test::Running& a, const player_test::Running&) {
                           ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] tick 60\n"));
                           calm = work_of(a);
                           ASSERT_TRUE(player_test::wait_for(hostile_out, "flood\n"));
                           before = work_of(a);
                           ASSERT_TRUE(player_test::wait_for(hostile_out, "flood open"));
                           open = work_of(a);
                           EXPECT_TRUE(player_test::wait_for(hostile_out, "flood closed"));
                           closed_work = work_of(a);
                         });
    ASSERT_FALSE(m.hostile_peer.empty()) << m.hostile.out;
    const double baseline = per_tick(calm, before), flooded = per_tick(open, closed_work);
    std::printf("%s: host %.2f ms of processor time a tick before, %.2f with the connections\n", how,
                baseline * 1000, flooded * 1000);
    EXPECT_GT(baseline, 0.0) << m.host.err;
    EXPECT_LE(flooded, 1.5 * baseline) << m.host.err;
    const std::vector<double> closed = player_test::values_after(m.hostile.out, "flood closed 1000 of 1000 in ");
    ASSERT_EQ(closed.size(), 1u) << m.hostile.out;
    const double named = std::chrono::duration<double>(vexmora_net::kHelloTimeout).count();
    EXPECT_LE(closed[0], named + 5.0) << m.hostile.out;
    for (const Outcome* o : {&m.host, &m.client}) EXPECT_EQ(o->err.find("DESYNC"), std::string::npos) << o->err;
  }
}

// A peer that is welcomed and then sends nothing, over and over, is never
// one of the players: the host, which loads the arena from `playerJoined`
// as a game's host does, starts no match for it, and the honest pair plays
// at the host's pace while it is closed and comes back. A host that seated
// every join had its match wait on it for 10 s a join. Long (a closing and
// a join again take 10 s), so it runs in the unsanitized pass.
TEST_F(RollbackHostile, APeerThatJoinsAndSendsNothingAgainAndAgainNeverHoldsTheMatch) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "played in the unsanitized pass";
#else
  arena_at_join = 1;
  double rate = 0;
  const Match m = play({"quiet"}, 1500, nullptr, [&](const player_test::Running& a, const player_test::Running&) {
    ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] tick 120\n"));
    const auto t0 = std::chrono::steady_clock::now();
    const double n0 = last_said(a.err_file, "tick ");
    EXPECT_TRUE(player_test::wait_for(hostile_out, "rejoin 1\n"));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double n1 = last_said(a.err_file, "tick ");
    rate = (n1 - n0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  });
  ASSERT_FALSE(m.hostile_peer.empty()) << m.hostile.out;
  // Only the honest client ever joined the host's game.
  EXPECT_EQ(player_test::count_of(m.host.err, "[lua] joined "), 1u) << m.host.err;
  EXPECT_EQ(m.host.err.find("rollback STALLED"), std::string::npos) << m.host.err;
  std::printf("with a peer joining and saying nothing the host played %.1f ticks a second\n", rate);
  EXPECT_GE(rate, 0.9 * 60.0) << m.host.err;
#endif
}

// A peer of the widest inputs (64 + 64 axes every tick) plays on for a
// minute after the match's replay reached its bound: the host's resident
// memory, read every 10 s, grows less than a third of a megabyte in the
// middle one of those steps and less than 4 MB in all (it moved by
// 0.1-0.2 MB in three minutes; on a loaded machine one step of 2 MB was
// seen, once). Its referee kept its own copy of every input it had
// simulated, and the host grew 97 KB a second, nearly 6 MB a minute, in
// every step alike. Long, and
// measured without the address checker (its quarantine and shadow move
// resident memory by more than that), so it runs in the unsanitized pass.
TEST_F(RollbackHostile, AfterTheReplaysCutTheHostsMemoryStopsGrowingWithTheWidestInputs) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "measured in the unsanitized pass";
#else
  long at_cut = 0, later = 0;
  std::vector<long> steps;  // growth in each 10 s, KiB
  // The replay is cut within the first minute of these inputs (tick 3600,
  // as the pace tests find); the host leaves at a tick past the minute
  // watched after it. Before the cut these inputs grow the replay by its
  // whole 16 MiB bound in a minute.
  hostile_seconds = 180;
  // Without the checker a player draws well over 60 frames a second: the
  // frames are not what ends these two minutes of play.
  frames = 200000;
  const Match m = play({"wide"}, 8400, nullptr, [&](const player_test::Running& a, const player_test::Running&) {
    ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] tick 3600\n"));
    // Past the cut's own work and the allocator's first settling.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    at_cut = resident_kib(a.pid);
    later = at_cut;
    for (int k = 0; k < 6; ++k) {
      std::this_thread::sleep_for(std::chrono::seconds(10));
      const long now = resident_kib(a.pid);
      steps.push_back(now - later);
      later = now;
    }
  });
  ASSERT_FALSE(m.hostile_peer.empty()) << m.hostile.out;
  ASSERT_GT(at_cut, 0);
  // The replay was cut.
  for (const auto& entry : fs::directory_iterator(root / "a" / "replays"))
    EXPECT_NE(player_test::slurp(entry.path()).find("    cut_at: Some("), std::string::npos) << entry.path();
  std::printf("after the replay's cut the host held %ld KiB, and %ld KiB a minute later (%+ld KiB)\n", at_cut,
              later, later - at_cut);
  ASSERT_EQ(steps.size(), 6u);
  std::string each;
  for (const long d : steps) each += " " + std::to_string(d);
  std::printf("its growth in each 10 s (KiB):%s\n", each.c_str());
  // A memory that grows as the match plays grows in every step; one
  // allocation that settles moves one step only.
  std::vector<long> sorted = steps;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_LT((sorted[2] + sorted[3]) / 2, 1000 * 1000 / 3 / 1024) << each << "\n" << m.host.err;
  EXPECT_LT(later - at_cut, 4 * 1000 * 1000 / 1024) << each << "\n" << m.host.err;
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
