// `editor_harness rollback synctest PROJECT [--ticks N] [--depth D] [--seed S]`:
// plays a copy of the project headless as a one-peer rollback match and,
// before every new tick from D + 1 on, forces a correction D ticks back, so
// every tick is re-simulated D times through the real correction path. The
// re-captured ticks must checksum as they did; the first differing leaf of
// a tick that does not is reported as the audit reports it.
// Prints `console L TEXT` per console line, `checksum T H` every 30 ticks,
// then `synctest N ticks, R re-simulated, M mismatches`; exit 1 on any
// mismatch, 2 on bad arguments or when no match starts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "project/asset_refs.hpp"
#include "project/open_project.hpp"
#include "rollback/rollback.hpp"
#include "rollback/rollback_session.hpp"
#include "tools/editor_harness.hpp"

namespace {
namespace fs = std::filesystem;
namespace rb = vexmora_editor::rollback;

struct SyncArgs {
  fs::path project;
  std::uint64_t ticks = 600;
  std::uint64_t depth = 8;
  std::uint64_t seed = 1;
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
  std::cerr << "usage: editor_harness rollback synctest PROJECT [--ticks N] [--depth D] [--seed S]\n";
  return 2;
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
    rb::announce_rollback_match(e, 0, {0}, 2, args.seed);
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
    };

    std::uint64_t guard = 0;
    while (e.rollback.session && e.rollback.session->input_store.current_tick < args.ticks && guard++ < args.ticks * 4) {
      frame::run_fixed_ticks(e, e.frame.tick_length);
      project::log_asset_messages(e.app.console, e.script);
      lines.print_new(e.app.console);
      if (!e.rollback.session) break;
      const std::uint64_t t = e.rollback.session->input_store.current_tick;
      if (t % 30 == 0)
        if (const auto h = rb::ring_checksum(*e.rollback.session, t)) std::cout << "checksum " << t << " " << hex16(*h) << "\n";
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
}  // namespace

int editor_harness_rollback(int argc, char** argv) {
  if (argc < 3 || std::string_view(argv[1]) != "synctest") return usage();
  SyncArgs args;
  args.project = argv[2];
  for (int i = 3; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    const std::string_view flag = argv[i];
    std::uint64_t* target = flag == "--ticks" ? &args.ticks : flag == "--depth" ? &args.depth
                                                          : flag == "--seed"    ? &args.seed
                                                                                : nullptr;
    if (!target || !parse_count(argv[i + 1], *target)) return usage();
  }
  const int status = synctest(args);
  std::cout.flush();
  return status;
}
