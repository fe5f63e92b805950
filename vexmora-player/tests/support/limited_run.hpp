#pragma once
// Runs the player as a stranger's project would meet it on a small machine:
// with at most 4 GiB of address space. A player that tries to hold more is
// stopped, so a test that expects a clean exit fails.
#include <cstdlib>
#include <string>
#include <vector>

#include "run_player.hpp"

namespace player_test {

inline constexpr unsigned long long kAddressLimitMiB = 4096;

/// `run_exe` of the built player under the address limit. The address
/// checker reserves terabytes of shadow memory, so a sanitized player cannot
/// run under an address-space rlimit; there the checker's own bound on the
/// memory it maps (its shadow left out) stands in for it. Otherwise the
/// limit is set by `prlimit`, which then runs the player in its own process.
inline Outcome run_address_limited(const std::vector<std::string>& args, const fs::path& cwd,
                                   std::vector<std::string> extra_env = {}) {
#if defined(__SANITIZE_ADDRESS__)
  std::string asan = "ASAN_OPTIONS=";
  bool inherited = false;
  for (const std::string& e : extra_env)
    if (e.starts_with("ASAN_OPTIONS=")) asan = e, inherited = true;
  if (!inherited) {
    const char* env = std::getenv("ASAN_OPTIONS");
    asan += env ? env : "";
  }
  asan += ":mmap_limit_mb=" + std::to_string(kAddressLimitMiB);
  std::erase_if(extra_env, [](const std::string& e) { return e.starts_with("ASAN_OPTIONS="); });
  extra_env.push_back(asan);
  return run_exe(VEXMORA_PLAYER_EXE, args, cwd, extra_env);
#else
  std::vector<std::string> limited = {"prlimit", "--as=" + std::to_string(kAddressLimitMiB << 20), "--",
                                      VEXMORA_PLAYER_EXE};
  limited.insert(limited.end(), args.begin() + 1, args.end());
  return run_exe("/usr/bin/prlimit", limited, cwd, extra_env);
#endif
}

}  // namespace player_test
