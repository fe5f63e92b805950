#pragma once
// Plays stranger's projects one case at a time under the address limit: each
// case writes its hostile files into a fresh project beside a folder it must
// not reach, and the player must end cleanly, say what the case expects, and
// stay small next to an empty project.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "limited_run.hpp"
#include "run_player.hpp"

namespace player_test {

struct Hostile {
  const char* name;
  std::function<void(const fs::path& proj, const fs::path& outside)> make;  // the hostile files
  std::string nodes;                // scene nodes after the camera
  std::vector<std::string> said;    // what standard error must say
  std::vector<std::string> unsaid;  // what it must not
  int frames = 4;                   // how long it plays; 0: until a script quits
  double within_s = 0;              // the most processor time the whole run may take; 0: unbounded
  long growth_kib = 0;              // the most it may grow over an empty project; 0: the usual bound
};

const std::string kCamera =
    "(name: \"Camera\", transform: (translation: (0.0, 0.0, 4.0)), matter: Camera(fov_y: 1.0, active: true))";

// The player alone, an empty scene and its renderer, takes about this much;
// what a hostile project adds over an empty one must leave it under 1 GiB.
// (Measured as growth, the address checker's own fixed cost is left out,
// while its shadow of what the project adds still counts.)
constexpr long kPlayerAloneKib = 160 * 1024;

// However much a case may grow, the whole run stays under 1.2 GB resident.
constexpr long kResidentBoundKib = 1200000000 / 1024;

// Writes `count` copies of `piece` between `head` and `tail` as they go,
// without building the whole text in memory.
inline void write_repeated(const fs::path& path, const std::string& head, const std::string& piece,
                           std::size_t count, const std::string& tail) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << head;
  std::string block;
  for (int i = 0; i < 1024; ++i) block += piece;
  for (std::size_t i = 0; i < count / 1024; ++i) out << block;
  for (std::size_t i = 0; i < count % 1024; ++i) out << piece;
  out << tail;
}

// A WAV header of 16-bit stereo at 48 kHz whose data chunk holds `bytes`.
inline std::string wav_header(std::uint32_t bytes) {
  const auto le = [](std::uint32_t v, int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s += static_cast<char>(v >> (8 * k) & 0xFF);
    return s;
  };
  return "RIFF" + le(36 + bytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(48000, 4) +
         le(48000 * 4, 4) + le(4, 2) + le(16, 2) + "data" + le(bytes, 4);
}

class HostilePlay : public PlayerTest {
 protected:
  // Plays each case in a fresh project beside a folder `outside` it must not reach.
  void play_each(const std::vector<Hostile>& cases) {
    const long alone = peak_of_empty();
    for (const Hostile& c : cases) {
      SCOPED_TRACE(c.name);
      const fs::path proj = root / "proj", outside = root / "outside";
      fs::remove_all(proj);
      fs::remove_all(outside);
      fs::remove(root / "out.png");
      fs::create_directories(outside);
      write(proj / "project.ron", R"((entry_scene: Some("scenes/main.ron")))");
      c.make(proj, outside);
      write(proj / "scenes" / "main.ron",
            "(name: \"Main\", nodes: [" + kCamera + (c.nodes.empty() ? "" : ", ") + c.nodes + "])");
      const auto started = std::chrono::steady_clock::now();
      Outcome r = run_address_limited(
          {"vexmora-player", "proj", "--frames", std::to_string(c.frames ? c.frames : 3000), "--shot", "out.png"},
          root, env());
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      // What each case cost, for reading its bounds against a run's log.
      std::printf("[ hostile  ] %s: %ld MB resident at its peak, %.1f s\n", c.name, last_peak_rss_kib / 1024, seconds);
      std::fflush(stdout);
      if (c.frames == 0) r = played_to_quit(std::move(r));
      // Processor time, not wall time: a run that spins is caught however
      // busy the machine is, and a busy machine does not fail a sound run.
      if (c.within_s > 0) {
        EXPECT_LT(last_cpu_seconds, c.within_s) << r.err;
      }
      EXPECT_EQ(r.code, 0) << r.err;
#if !defined(__SANITIZE_ADDRESS__)
      // A stranger's project ends within two minutes however it is made
      // (the checker's own runs are several times slower).
      EXPECT_LT(seconds, 120.0) << r.err;
#endif
      // Under the address checker a script's large work runs several times
      // slower, and on a busy machine its time budget can run out before it
      // meets the bound the case is about. The stop is as sound an end; the
      // run without the checker holds the case to its lines.
      bool out_of_time = false;
#if defined(__SANITIZE_ADDRESS__)
      out_of_time = r.err.find("ran for more than 2 s without returning") != std::string::npos;
#endif
      // A game that quits ends before the frame of its picture (a stopped
      // script quits nothing, and the run ends at its bound).
      if (!out_of_time) {
        EXPECT_EQ(fs::is_regular_file(root / "out.png"), c.frames != 0) << r.err;
        for (const std::string& line : c.said) EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
      }
      for (const std::string& line : c.unsaid) EXPECT_EQ(r.err.find(line), std::string::npos) << line << "\n" << r.err;
      EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
      EXPECT_LT(last_peak_rss_kib - alone, c.growth_kib ? c.growth_kib : 1024 * 1024 - kPlayerAloneKib)
          << last_peak_rss_kib << " KiB against " << alone << " KiB for an empty project\n"
          << r.err;
#if !defined(__SANITIZE_ADDRESS__)
      // (Under the checker its shadow and held-back blocks count as well.)
      EXPECT_LT(last_peak_rss_kib, kResidentBoundKib) << r.err;
#endif
    }
  }

 private:
  // Freed blocks held back by the address checker would count as in use.
  static std::vector<std::string> env() {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    return {"SDL_AUDIODRIVER=dummy",
            std::string("ASAN_OPTIONS=") + (inherited ? inherited : "") + ":quarantine_size_mb=16"};
  }
  long peak_of_empty() {
    const fs::path proj = root / "empty";
    write(proj / "project.ron", R"((entry_scene: Some("scenes/main.ron")))");
    write(proj / "scenes" / "main.ron", "(name: \"Main\", nodes: [" + kCamera + "])");
    const Outcome r = run_address_limited(
        {"vexmora-player", "empty", "--frames", "4", "--shot", "empty.png"}, root, env());
    EXPECT_EQ(r.code, 0) << r.err;
    return last_peak_rss_kib;
  }
};

}  // namespace player_test
