// `editor_harness rollback synctest PROJECT [--ticks N] [--depth D] [--seed S]
//  [--peers P] [--keys FILE] [--frame-percent F]`:
// plays a copy of the project headless as a rollback match of P peers (1 by
// default; this machine is peer 0) and, before every new tick from D + 1 on,
// forces a correction D ticks back, so every tick is re-simulated D times
// through the real correction path. The re-captured ticks must checksum as
// they did; the first differing leaf of a tick that does not is reported as
// the audit reports it.
// FILE scripts the keys every peer holds: lines `FIRST LAST PEER KEY...`
// hold the keys (by their names, `KeyD`) for the ticks FIRST to LAST; `#`
// starts a comment. Peer 0's keys reach the driver as raw input, sampled as
// a player's are; the other peers' are evaluated as their machines would
// and arrive confirmed before the tick they are for.
// Frames last F hundredths of a tick (100, one tick a frame, by default).
// Prints `console L TEXT` per console line, `checksum T H` every 30 ticks,
// then `synctest N ticks, R re-simulated, M mismatches`; exit 1 on any
// mismatch, 2 on bad arguments or when no match starts.
//
// `editor_harness rollback netplay PROJECT (--host PORT | --join PORT)
//  [--keys FILE | --random-keys SEED] [--ticks N] [--peers P] [--seconds S]
//  [--pace PERCENT]`:
// plays the project in its own folder (give it a copy: the player writes
// there) as one machine of a networked match, hosting on UDP port PORT or
// joining the host there on loopback, as a script's net.host and net.join
// would; the host loads the project's scene again once all P players are
// in, which starts their match. Before every tick this machine holds the
// keys FILE gives its own slot (lines as above, PEER being the slot),
// sampled as a player's are. Once a match of P peers (2 by default) runs, prints `checksum T H` for
// every confirmed tick T that is a multiple of 30 and for tick N (3600 by
// default), then plays a second on so the other machine confirms them too,
// leaves the session and prints `netplay N ticks confirmed, R re-simulated
// in C correction(s)`.
// SEED, in place of FILE, holds random keys of D A W S J K L for stretches of
// 4 to 40 ticks, drawn from SEED and the slot alone, so both machines know
// what the other holds at every tick. With PERCENT the frames follow the
// clock, as a window's do: each frame is the time since the last one, scaled
// by PERCENT (100 is real time), so a frame runs none, one or a few ticks as
// the machine's pace gives them; without it every frame is one tick and the
// match runs as fast as both machines can play it.
// Exit 1 when no session starts, or the session ends before tick N is
// confirmed, or S seconds (150 by default) pass first; 2 on bad arguments.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "net/input_frames.hpp"
#include "net/status.hpp"
#include "project/asset_refs.hpp"
#include "project/open_project.hpp"
#include "rollback/rollback.hpp"
#include "rollback/rollback_session.hpp"
#include "tools/editor_harness.hpp"
#include "vexmora_input/keys.hpp"
#include "vexmora_input/runtime.hpp"
#include "vexmora_script/net_records.hpp"
#include "vexmora_script/world_requests.hpp"

namespace {
namespace fs = std::filesystem;
namespace rb = vexmora_editor::rollback;

// Keys one peer holds for the ticks `first` to `last`.
struct HeldKeys {
  std::uint64_t first = 0, last = 0, peer = 0;
  std::vector<std::uint8_t> keys;
};

struct SyncArgs {
  fs::path project;
  std::uint64_t ticks = 600;
  std::uint64_t depth = 8;
  std::uint64_t seed = 1;
  std::uint64_t peers = 1;
  std::uint64_t frame_percent = 100;
  fs::path keys_file;
  std::vector<HeldKeys> keys;
};

bool parse_count(std::string_view text, std::uint64_t& out) {
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = v;
  return true;
}

int usage() {
  std::cerr << "usage: editor_harness rollback synctest PROJECT [--ticks N] [--depth D] [--seed S] [--peers P] "
               "[--keys FILE] [--frame-percent F]\n"
               "       editor_harness rollback netplay PROJECT (--host PORT | --join PORT) [--keys FILE | "
               "--random-keys SEED] [--ticks N] [--peers P] [--seconds S] [--pace PERCENT] [--time-sync on|off]\n";
  return 2;
}

// The key script: false, after a line on stderr, when a line does not read.
bool read_key_script(const fs::path& file, std::uint64_t peers, std::vector<HeldKeys>& out) {
  std::ifstream in(file);
  if (!in) {
    std::cerr << "cannot read " << file << "\n";
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string first, last, peer, key;
    if (!(words >> first)) continue;
    HeldKeys held;
    bool ok = (words >> last >> peer) && parse_count(first, held.first) && parse_count(last, held.last) &&
              parse_count(peer, held.peer) && held.peer < peers;
    while (ok && words >> key) {
      const auto index = vexmora_input::key_index_of_name(key);
      ok = index.has_value();
      if (ok) held.keys.push_back(*index);
    }
    if (!ok) {
      std::cerr << file.string() << ":" << number << ": expected FIRST LAST PEER KEY... with a peer below " << peers
                << " and key names such as KeyD\n";
      return false;
    }
    out.push_back(std::move(held));
  }
  return true;
}

// The raw input of a peer at a tick: the keys its script holds then.
vexmora_input::RawInput scripted_raw(const std::vector<HeldKeys>& script, std::uint64_t peer, std::uint64_t tick) {
  vexmora_input::RawInput raw;
  for (const HeldKeys& held : script)
    if (held.peer == peer && held.first <= tick && tick <= held.last) raw.keys_held.insert(held.keys.begin(), held.keys.end());
  return raw;
}

// Random keys for every slot up to `ticks`: stretches of 4 to 40 ticks, each
// holding a walk (or none), now and then a jump or a crouch, and now and
// then a move, all drawn from the seed and the slot.
std::vector<HeldKeys> random_key_script(std::uint64_t seed, std::uint64_t peers, std::uint64_t ticks) {
  std::vector<HeldKeys> out;
  const auto key = [](const char* name) { return *vexmora_input::key_index_of_name(name); };
  const std::uint8_t walks[] = {key("KeyD"), key("KeyA")};
  const std::uint8_t moves[] = {key("KeyJ"), key("KeyK"), key("KeyL")};
  const std::uint8_t jump = key("KeyW"), crouch = key("KeyS");
  for (std::uint64_t peer = 0; peer < peers; ++peer) {
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + peer * 0xD1B54A32D192ED03ull + 1;
    const auto draw = [&state](std::uint64_t below) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state % below;
    };
    for (std::uint64_t tick = 1; tick <= ticks;) {
      HeldKeys held;
      held.peer = peer;
      held.first = tick;
      held.last = tick + 3 + draw(37);
      const std::uint64_t walk = draw(5);
      if (walk < 2) held.keys.push_back(walks[walk]);
      if (draw(6) == 0) held.keys.push_back(jump);
      if (draw(8) == 0) held.keys.push_back(crouch);
      if (draw(3) == 0) held.keys.push_back(moves[draw(3)]);
      tick = held.last + 1;
      out.push_back(std::move(held));
    }
  }
  return out;
}

std::string hex16(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

class ConsoleLines {
 public:
  void print_new(const vexmora_editor::app::Console& console) {
    const auto& entries = console.entries();
    for (; seen_ < entries.size(); ++seen_)
      std::cout << "console " << int(vexmora_core::log::level_number(entries[seen_].level)) << " " << entries[seen_].text
                << "\n";
  }

 private:
  std::size_t seen_ = 0;
};

int run_sync(vexmora_editor::app::Editor& e, const SyncArgs& args, ConsoleLines& lines);

int synctest(const SyncArgs& args) {
  // The player writes into the project it opens: work on a copy.
  std::string scratch = (fs::temp_directory_path() / "rollback_harness.XXXXXX").string();
  if (!mkdtemp(scratch.data())) {
    std::cerr << "cannot make a scratch folder\n";
    return 2;
  }
  const fs::path root = fs::path(scratch) / "project";
  std::error_code ec;
  fs::copy(args.project, root, fs::copy_options::recursive, ec);
  if (ec) {
    std::cerr << "cannot copy " << args.project << ": " << ec.message() << "\n";
    fs::remove_all(scratch, ec);
    return 2;
  }

  int status = 0;
  {
    using namespace vexmora_editor;
    app::Editor e{app::EditorInit{"synctest", root, std::nullopt, std::nullopt, std::nullopt, 60}};
    e.app.console.echo = false;
    ConsoleLines lines;
    project::open_project(e, root);
    frame::start_play(e);
    // The first frame loads the scripts, so the match's first saved tick
    // already holds their state.
    frame::play_frame_step(e, 0.0f);
    project::log_asset_messages(e.app.console, e.script);
    std::vector<std::uint64_t> peers;
    for (std::uint64_t p = 0; p < args.peers; ++p) peers.push_back(p);
    rb::announce_rollback_match(e, 0, peers, 2, args.seed);
    // The other peers start neutral for the delay's ticks, as this one does.
    if (e.rollback.session)
      for (std::uint64_t p = 1; p < args.peers; ++p)
        for (std::uint64_t t = 1; t <= e.rollback.session->input_store.input_delay; ++t)
          vexmora_net::receive_remote_input(e.rollback.session->input_store, p, t, vexmora_net::NetInput{});
    lines.print_new(e.app.console);
    status = e.rollback.session ? run_sync(e, args, lines) : 2;
  }
  fs::remove_all(scratch, ec);
  return status;
}

int run_sync(vexmora_editor::app::Editor& e, const SyncArgs& args, ConsoleLines& lines) {
  namespace frame = vexmora_editor::frame;
  namespace project = vexmora_editor::project;
  int status = 0;
  {

    const rb::NodeNames names = rb::node_names(e.world.entities);
    struct Recorded {
      std::uint64_t checksum = 0;
      std::vector<rb::StateLeaf> leaves;
    };
    std::map<std::uint64_t, Recorded> recorded;
    std::uint64_t mismatches = 0;
    const std::uint64_t depth = args.depth;
    const std::uint64_t ring = rb::state_ring_limit(*e.rollback.session);
    if (depth > ring) {
      std::cerr << "--depth " << depth << " reaches back further than the state ring, which holds " << ring
                << " ticks — give a depth of " << ring << " or less\n";
      return 2;
    }
    // The keys of the tick the driver samples next: this peer's as raw input,
    // the other peers' evaluated as their machines would and received ahead.
    std::vector<vexmora_input::PlayerEval> remote(args.peers);
    const auto hand_scripted_keys = [&](rb::RollbackSession& s) {
      vexmora_net::RollbackInputStore& store = s.input_store;
      const std::uint64_t target = store.current_tick + 1 + store.input_delay;
      e.input.raw.keys_held = scripted_raw(args.keys, 0, target).keys_held;
      const auto state = e.script.input_actions->borrow();
      for (std::uint64_t p = 1; p < args.peers; ++p) {
        const vexmora_input::InputFrame frame = vexmora_input::input_runtime_update(
            remote[p], state->map, scripted_raw(args.keys, p, target), 0, e.frame.tick_length,
            vexmora_input::sorted_input_contexts(state->contexts, state->map));
        vexmora_net::receive_remote_input(store, p, target, vexmora_editor::net::clone_input_frame(frame, std::nullopt));
      }
    };
    e.rollback.before_advance = [&](rb::RollbackSession& s) {
      recorded.clear();
      const std::uint64_t c = s.input_store.current_tick;
      if (depth == 0 || c < depth) return;
      // The oldest tick is where the re-simulation starts: it is restored as
      // it was read here, not computed again, and with a full ring the new
      // tick's push drops it. The ticks after it are the ones to compare.
      for (std::uint64_t t = c - depth + 2; t <= c; ++t) {
        for (const rb::SavedTick& saved : s.state_ring)
          if (saved.tick == t) recorded[t] = Recorded{*rb::ring_checksum(s, t), rb::dump_state_leaves(s.nodes, saved, names)};
      }
      s.pending_correction = c - depth + 1;
    };
    e.rollback.after_advance = [&](rb::RollbackSession& s) {
      for (const auto& [t, before] : recorded) {
        const std::optional<std::uint64_t> now = rb::ring_checksum(s, t);
        if (now && *now == before.checksum) continue;
        ++mismatches;
        const rb::SavedTick* again = nullptr;
        for (const rb::SavedTick& saved : s.state_ring)
          if (saved.tick == t) again = &saved;
        const std::vector<rb::StateLeaf> after =
            again ? rb::dump_state_leaves(s.nodes, *again, names) : std::vector<rb::StateLeaf>{};
        for (const rb::StateLeaf& leaf : before.leaves) {
          const auto it = std::find_if(after.begin(), after.end(),
                                       [&](const rb::StateLeaf& l) { return l.label == leaf.label; });
          if (it != after.end() && it->hash == leaf.hash) continue;
          rb::report_divergence(e, rb::Divergence{leaf.label, t, leaf.hash, it == after.end() ? 0 : it->hash});
          break;
        }
      }
      const std::uint64_t t = s.input_store.current_tick;
      if (t % 30 == 0)
        if (const auto h = rb::ring_checksum(s, t)) std::cout << "checksum " << t << " " << hex16(*h) << "\n";
      hand_scripted_keys(s);
    };

    hand_scripted_keys(*e.rollback.session);
    // Frames of `frame_percent` hundredths of a tick: other than 100, the
    // ticks fall unevenly into frames and the drawn poses between them are
    // interpolated, as on a machine whose frame rate is not the tick rate.
    const float frame_dt = e.frame.tick_length * static_cast<float>(args.frame_percent) / 100.0f;
    std::uint64_t guard = 0;
    while (e.rollback.session && e.rollback.session->input_store.current_tick < args.ticks && guard++ < args.ticks * 4) {
      frame::run_fixed_ticks(e, frame_dt);
      project::log_asset_messages(e.app.console, e.script);
      lines.print_new(e.app.console);
    }
    const std::uint64_t simulated = e.rollback.session ? e.rollback.session->input_store.current_tick : 0;
    const std::uint64_t resimulated = e.rollback.session ? e.rollback.session->resimulated_ticks : 0;
    std::cout << "synctest " << simulated << " ticks, " << resimulated << " re-simulated, " << mismatches
              << " mismatches\n";
    status = mismatches > 0 ? 1 : 0;
    e.rollback.before_advance = nullptr;
    e.rollback.after_advance = nullptr;
  }
  return status;
}

struct NetplayArgs {
  fs::path project;
  bool host = false;
  std::uint64_t port = 0;
  std::optional<std::uint64_t> random_keys;
  std::uint64_t pace = 0;
  std::uint64_t ticks = 3600;
  std::uint64_t peers = 2;
  std::uint64_t seconds = 150;
  bool time_sync = true;  ///< off: this machine never waits for the others to come level
  fs::path keys_file;
  std::vector<HeldKeys> keys;
};

int netplay(const NetplayArgs& args) {
  using namespace vexmora_editor;
  app::Editor e{app::EditorInit{"netplay", args.project, std::nullopt, std::nullopt, std::nullopt, 60}};
  e.app.console.echo = false;
  ConsoleLines lines;
  project::open_project(e, args.project);
  frame::start_play(e);
  frame::play_frame_step(e, 0.0f);
  project::log_asset_messages(e.app.console, e.script);
  // Asked for as a script asks, so the next tick's network pump starts it.
  if (args.host) {
    vexmora_script::HostSession host;
    host.port = static_cast<std::uint16_t>(args.port);
    e.script.net_commands->borrow_mut()->push_back(std::move(host));
  } else {
    e.script.net_commands->borrow_mut()->push_back(
        vexmora_script::JoinSession{"quic://127.0.0.1:" + std::to_string(args.port), std::nullopt});
  }
  lines.print_new(e.app.console);

  // The keys this machine's slot holds in the tick the driver samples next.
  const auto hold_slot_keys = [&](const rb::RollbackSession& s) {
    const vexmora_net::RollbackInputStore& store = s.input_store;
    const auto slot = static_cast<std::uint64_t>(
        std::find(s.peers.begin(), s.peers.end(), store.local_peer) - s.peers.begin());
    e.input.raw.keys_held = scripted_raw(args.keys, slot, store.current_tick + 1 + store.input_delay).keys_held;
  };
  // Of the match of `peers` peers only: the host fights alone until the
  // other machines have joined; a joiner watches that match, and the host
  // loads the scene again once every player is in, as a game does from its
  // `playerJoined` handler, which starts the match of them all.
  bool playing = false, reached = false;
  std::size_t loaded_for = 0;
  const std::string scene = e.project.scene_ref.empty() ? "scenes/" + e.project.scene_name + ".ron"
                                                        : e.project.scene_ref;
  const auto start_match_with_everyone = [&] {
    if (!e.net.server_session || !e.rollback.session) return;
    const std::size_t players = e.net.server_session->peers.size() + 1;
    if (players < args.peers || players <= e.rollback.session->peers.size() || players == loaded_for) return;
    loaded_for = players;
    e.script.scene_requests->borrow_mut()->push_back(vexmora_script::LoadScene{scene});
  };
  std::uint64_t printed = 0, last_seen = 0, confirmed = 0, resimulated = 0, corrections = 0, predicted = 0,
                simulated = 0, waited = 0;
  e.rollback.after_advance = [&](rb::RollbackSession& s) {
    const vexmora_net::RollbackInputStore& store = s.input_store;
    if (s.peers.size() == args.peers) {
      if (!playing || store.current_tick < last_seen) {
        if (playing) std::cout << "netplay the match started again\n";
        playing = true;
        reached = false;
        printed = 0;
      }
      last_seen = store.current_tick;
      // A tick counts once every peer's input for it is known and this
      // machine has simulated it with them: no correction changes it again.
      // It is still in the ring then, as no machine runs further ahead of
      // the confirmed tick than the ring holds.
      const std::uint64_t upto = std::min({store.confirmed_tick, store.current_tick, args.ticks});
      for (std::uint64_t t = printed + 1; t <= upto; ++t) {
        if (t % 30 != 0 && t != args.ticks) continue;
        const std::optional<std::uint64_t> h = rb::ring_checksum(s, t);
        std::cout << "checksum " << t << " " << (h ? hex16(*h) : std::string("missing")) << "\n";
      }
      printed = std::max(printed, upto);
      reached = reached || upto == args.ticks;
      confirmed = store.confirmed_tick;
      resimulated = s.resimulated_ticks;
      corrections = s.input_store.corrections;
      predicted = s.input_store.predicted_ticks;
      simulated = s.input_store.simulated_ticks;
      waited = s.time_sync.waited;
    }
    // Off, the last wait always seems a tick ago, so none comes.
    if (!args.time_sync) s.time_sync.last_wait = e.frame.tick_counter;
    hold_slot_keys(s);
  };

  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(args.seconds);
  int status = 1;
  bool had_session = false;
  auto last_frame = std::chrono::steady_clock::now();
  std::uint64_t frames = 0;
  for (;;) {
    if (e.rollback.session) hold_slot_keys(*e.rollback.session);
    float dt = e.frame.tick_length;
    if (args.pace) {
      // A frame of a few milliseconds, as a window's vsync or a busy
      // machine gives one: the ticks fall where the clock puts them.
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + 1000 * (frames++ % 13)));
      const auto now = std::chrono::steady_clock::now();
      dt = std::min(0.25f, std::chrono::duration<float>(now - last_frame).count() * static_cast<float>(args.pace) / 100.0f);
      last_frame = now;
    }
    frame::play_frame_step(e, dt);
    start_match_with_everyone();
    project::log_asset_messages(e.app.console, e.script);
    lines.print_new(e.app.console);
    std::cout.flush();
    const bool in_match = e.rollback.session && e.rollback.session->peers.size() == args.peers;
    // A host closes once every player still in the session has confirmed
    // the last tick (its inputs carry its confirmed tick): closing a second
    // past the tick on its own count, a host once ended the session of a
    // loaded client that had its inputs for the last tick on the way.
    bool everyone_confirmed = true;
    if (e.net.server_session)
      for (const std::uint64_t peer : e.net.server_session->peers) {
        const auto frontier = e.net.server_session->peer_frontiers.find(peer);
        if (frontier == e.net.server_session->peer_frontiers.end() || frontier->second < args.ticks)
          everyone_confirmed = false;
      }
    // A second on past the last tick, the other machine has this one's
    // inputs for it too; a match that ends there (the other has left)
    // ends this run as well.
    if (reached && (!in_match || (confirmed >= args.ticks + 60 && everyone_confirmed))) {
      status = 0;
      break;
    }
    const bool in_session = e.net.server_session || e.net.client_session;
    had_session = had_session || in_session;
    if (had_session && !in_session) {
      std::cerr << "netplay: the session ended before tick " << args.ticks << " was confirmed\n";
      break;
    }
    // The first tick's network pump took the request; the console says why
    // it started nothing.
    if (!had_session && e.frame.tick_counter > 0) {
      std::cerr << "netplay: no session started\n";
      break;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      std::cerr << "netplay: tick " << args.ticks << " was not confirmed within " << args.seconds << " s\n";
      break;
    }
    // Waiting for the other machine, to join or to send its inputs, this
    // one gives the processor up for a moment.
    if (!args.pace && (!in_match || e.rollback.session->stalled))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  e.rollback.after_advance = nullptr;
  if (status == 0)
    std::cout << "netplay " << args.ticks << " ticks confirmed, " << resimulated << " re-simulated in " << corrections
              << " correction(s), " << predicted << " of " << simulated << " tick(s) predicted, " << waited
              << " tick(s) waited\n";
  net::end_session(e, "the scripted match is over");
  lines.print_new(e.app.console);
  std::cout.flush();
  return status;
}

int netplay_command(int argc, char** argv) {
  NetplayArgs args;
  args.project = argv[2];
  bool role = false;
  for (int i = 3; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    const std::string_view flag = argv[i];
    if (flag == "--keys") {
      args.keys_file = argv[i + 1];
      continue;
    }
    if (flag == "--time-sync") {
      const std::string_view value = argv[i + 1];
      if (value != "on" && value != "off") return usage();
      args.time_sync = value == "on";
      continue;
    }
    if (flag == "--random-keys") {
      std::uint64_t seed = 0;
      if (!parse_count(argv[i + 1], seed)) return usage();
      args.random_keys = seed;
      continue;
    }
    if (flag == "--host" || flag == "--join") {
      if (role) return usage();
      role = true;
      args.host = flag == "--host";
    }
    std::uint64_t* target = flag == "--host" || flag == "--join" ? &args.port
                            : flag == "--ticks"                  ? &args.ticks
                            : flag == "--peers"                  ? &args.peers
                            : flag == "--seconds"                ? &args.seconds
                            : flag == "--pace"                   ? &args.pace
                                                                 : nullptr;
    if (!target || !parse_count(argv[i + 1], *target)) return usage();
  }
  if (!role || args.port == 0 || args.port > 65535 || args.ticks == 0 || args.peers < 2 || args.peers > 64)
    return usage();
  if (!args.keys_file.empty() && args.random_keys) return usage();
  if (!args.keys_file.empty() && !read_key_script(args.keys_file, args.peers, args.keys)) return 2;
  if (args.random_keys) args.keys = random_key_script(*args.random_keys, args.peers, args.ticks + 600);
  return netplay(args);
}

}  // namespace

int editor_harness_rollback(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "netplay") {
    const int status = netplay_command(argc, argv);
    std::cout.flush();
    return status;
  }
  if (argc < 3 || std::string_view(argv[1]) != "synctest") return usage();
  SyncArgs args;
  args.project = argv[2];
  for (int i = 3; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    const std::string_view flag = argv[i];
    if (flag == "--keys") {
      args.keys_file = argv[i + 1];
      continue;
    }
    std::uint64_t* target = flag == "--ticks"   ? &args.ticks
                            : flag == "--depth" ? &args.depth
                            : flag == "--seed"  ? &args.seed
                            : flag == "--peers" ? &args.peers
                            : flag == "--frame-percent" ? &args.frame_percent
                                                : nullptr;
    if (!target || !parse_count(argv[i + 1], *target)) return usage();
  }
  if (args.peers == 0 || args.peers > 64 || args.frame_percent == 0 || args.frame_percent > 800) return usage();
  if (!args.keys_file.empty() && !read_key_script(args.keys_file, args.peers, args.keys)) return 2;
  const int status = synctest(args);
  std::cout.flush();
  return status;
}
