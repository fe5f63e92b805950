// Replay driver for fuzz targets when libFuzzer is not available: runs every
// file of the corpus folders given on the command line, then random mutations
// of them: --runs=N of them, or as many as fit in --seconds=S. A program holds
// one or more targets (each registers itself by name); --target=NAME picks
// one, and a program holding just one runs it without.
//
// With --runs the seed comes from the target's own name, so every run of the
// test suite tries the same inputs and a commit passes or fails the same way
// each time; with --seconds (exploration, scripts/fuzz) it comes from the
// clock. --seed= overrides either; the seed is printed first so a run can be
// repeated. VEXMORA_FUZZ_SECONDS in the environment turns a test's fixed run
// into exploration for that long (scripts/fuzz sets it). An input that crashes, trips a sanitizer or runs
// longer than --timeout= seconds (60 by default: a hang) is saved as a reproducer in
// --artifacts= (the working folder by default) and the run fails.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_entry.hpp"

// Present when a sanitizer runtime is linked: called before it ends the process.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

constexpr size_t kMaxInput = 64u << 10;

struct Target {
  std::string name;
  VexmoraFuzzEntry entry;
};

// Filled while the program starts, by every target it holds.
std::vector<Target>& targets() {
  static std::vector<Target> all;
  return all;
}

VexmoraFuzzEntry g_entry = nullptr;

// The input being run, kept where a signal handler can reach it.
const uint8_t* g_input = nullptr;
size_t g_input_size = 0;
char g_artifact[4096] = "";
std::atomic<int64_t> g_started_ms{-1};
std::atomic<bool> g_saved{false};

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Async-signal-safe: open, write and close only.
void save_input() {
  if (g_saved.exchange(true) || g_artifact[0] == '\0') return;
  const int fd = ::open(g_artifact, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    for (size_t done = 0; done < g_input_size;) {
      const ssize_t n = ::write(fd, g_input + done, g_input_size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  const char head[] = "fuzz replay: the failing input is saved in ";
  (void)!::write(2, head, sizeof head - 1);
  (void)!::write(2, g_artifact, std::strlen(g_artifact));
  (void)!::write(2, "\n", 1);
}

void on_fatal_signal(int sig) {
  save_input();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void on_sanitizer_death() { save_input(); }

void watch_for_hangs(double timeout_s) {
  std::thread([timeout_s] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const int64_t started = g_started_ms.load();
      if (started >= 0 && static_cast<double>(now_ms() - started) > timeout_s * 1000.0) {
        std::fprintf(stderr, "fuzz replay: an input ran for more than %.0f s (a hang)\n", timeout_s);
        save_input();
        std::_Exit(1);
      }
    }
  }).detach();
}

std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void run(const std::vector<uint8_t>& input) {
  // Copy into an exactly sized heap block so the sanitizers see reads past the end.
  std::vector<uint8_t> exact(input);
  exact.shrink_to_fit();
  g_input = exact.data();
  g_input_size = exact.size();
  g_started_ms.store(now_ms());
  g_entry(exact.empty() ? nullptr : exact.data(), exact.size());
  g_started_ms.store(-1);
}

std::vector<uint8_t> mutate(std::vector<uint8_t> in, const std::vector<std::vector<uint8_t>>& corpus,
                            std::mt19937_64& rng) {
  static const char* const tokens[] = {"(", ")", "[", "]", "{", "}", ",", ":", "\"", "'", "/*", "*/", "//",
                                       "\n", "\\", "0x", "-", ".", "e", "#", "Some(", "None", "r#", "\xff", "\xc3"};
  int steps = 1 + static_cast<int>(rng() % 8);
  for (int s = 0; s < steps; ++s) {
    size_t pos = in.empty() ? 0 : rng() % (in.size() + 1);
    switch (rng() % 7) {
      case 0:
        if (!in.empty() && pos < in.size()) in[pos] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!in.empty() && pos < in.size()) in.erase(in.begin() + static_cast<long>(pos),
                                                       in.begin() + static_cast<long>(std::min(in.size(), pos + 1 + rng() % 16)));
        break;
      case 2: {
        const char* t = tokens[rng() % std::size(tokens)];
        in.insert(in.begin() + static_cast<long>(pos), t, t + std::strlen(t));
        break;
      }
      case 3:
        in.insert(in.begin() + static_cast<long>(pos), static_cast<uint8_t>(rng()));
        break;
      case 4:
        if (!corpus.empty()) {
          const auto& other = corpus[rng() % corpus.size()];
          if (!other.empty()) {
            size_t a = rng() % other.size();
            size_t b = std::min(other.size(), a + 1 + rng() % 64);
            in.insert(in.begin() + static_cast<long>(pos), other.begin() + static_cast<long>(a),
                      other.begin() + static_cast<long>(b));
          }
        }
        break;
      case 5:
        if (pos < in.size()) {
          size_t len = std::min(in.size() - pos, static_cast<size_t>(1 + rng() % 32));
          std::vector<uint8_t> chunk(in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + len));
          in.insert(in.begin() + static_cast<long>(pos), chunk.begin(), chunk.end());
        }
        break;
      default:
        if (pos < in.size()) in.resize(pos);
        break;
    }
  }
  if (in.size() > kMaxInput) in.resize(kMaxInput);
  return in;
}

// FNV-1a: a seed that depends only on the target's name.
uint64_t name_seed(const std::string& name) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : name) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

}  // namespace

bool vexmora_fuzz_register(const char* name, VexmoraFuzzEntry entry) {
  targets().push_back({name, entry});
  return true;
}

int main(int argc, char** argv) {
  // An input may legitimately take seconds under the sanitizers (a mesh at its
  // size cap); a minute without returning is a hang.
  double seconds = 10, timeout = 60;
  long long runs_wanted = -1;
  bool seed_given = false;
  uint64_t seed = 0;
  std::filesystem::path artifacts = ".";
  std::string target;
  std::vector<std::vector<uint8_t>> corpus;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--seconds=", 0) == 0) {
      seconds = std::stod(arg.substr(10));
    } else if (arg.rfind("--runs=", 0) == 0) {
      runs_wanted = std::stoll(arg.substr(7));
    } else if (arg.rfind("--seed=", 0) == 0) {
      seed = std::stoull(arg.substr(7));
      seed_given = true;
    } else if (arg.rfind("--timeout=", 0) == 0) {
      timeout = std::stod(arg.substr(10));
    } else if (arg.rfind("--artifacts=", 0) == 0) {
      artifacts = arg.substr(12);
    } else if (arg.rfind("--target=", 0) == 0) {
      target = arg.substr(9);
    } else if (std::filesystem::is_directory(arg)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::recursive_directory_iterator(arg))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) corpus.push_back(read_file(f));
    } else if (std::filesystem::is_regular_file(arg)) {
      corpus.push_back(read_file(arg));
    }
  }
  corpus.push_back({});
  if (const char* explore = std::getenv("VEXMORA_FUZZ_SECONDS"); explore && *explore) {
    seconds = std::strtod(explore, nullptr);
    runs_wanted = -1;
  }
  if (target.empty() && targets().size() == 1) target = targets().front().name;
  for (const auto& t : targets())
    if (t.name == target) g_entry = t.entry;
  if (!g_entry) {
    std::fprintf(stderr, "fuzz replay: %s; this program holds:\n",
                 target.empty() ? "name a target with --target=NAME" : ("no target named " + target).c_str());
    for (const auto& t : targets()) std::fprintf(stderr, "  %s\n", t.name.c_str());
    return 2;
  }
  if (!seed_given)
    seed = runs_wanted >= 0
               ? name_seed(target)
               : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::printf("fuzz replay: seed %llu (repeat with --seed=%llu)\n", static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  const std::string name = target + "-" + std::to_string(seed) + ".input";
  std::snprintf(g_artifact, sizeof g_artifact, "%s", (artifacts / name).c_str());
  // Under a sanitizer its own handlers report the crash and then call back;
  // an abort (a failed check, a panic) is caught here either way.
  if (__sanitizer_set_death_callback) {
    __sanitizer_set_death_callback(on_sanitizer_death);
    // The sanitizers leave aborts and traps (a failed check, a broken
    // invariant) to the default action, which would lose the input.
    ::signal(SIGABRT, on_fatal_signal);
    ::signal(SIGILL, on_fatal_signal);
  } else {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, on_fatal_signal);
  }
  watch_for_hangs(timeout);
  for (const auto& c : corpus) run(c);

  std::mt19937_64 rng(seed);
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::duration<double>(seconds);
  uint64_t runs = corpus.size();
  auto mutate_one = [&] {
    const auto& base = corpus[rng() % corpus.size()];
    run(mutate(base, corpus, rng));
    ++runs;
  };
  if (runs_wanted >= 0) {
    for (long long i = 0; i < runs_wanted; ++i) mutate_one();
  } else {
    while (std::chrono::steady_clock::now() - start < limit)
      for (int i = 0; i < 64; ++i) mutate_one();
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("fuzz replay: %llu inputs in %.1f s, no crash\n", static_cast<unsigned long long>(runs), took);
  return 0;
}
