// How many threads Mesa's software rasteriser is given: fitted to the cores
// a pinned process may run on, and otherwise the driver's or the user's.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "vx_gpu/gpu.hpp"

namespace {

TEST(RasterThreads, FollowTheCoresAPinnedProcessHas) {
  struct Case {
    int usable, online, threads;
  } cases[] = {
      {2, 15, 3},    // pinned to two: one thread ready while the caller sets up the next pass
      {4, 16, 5},    //
      {1, 8, 0},     // one core: the caller rasterises, as the driver does on a one-core machine
      {15, 15, -1},  // every core: the driver's own count
      {2, 2, -1},    // a two-core machine unpinned is the driver's own case too
      {0, 8, -1},    // nothing known
      {3, 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vx_gpu::software_raster_threads(c.usable, c.online), c.threads) << c.usable << " of " << c.online;
}

// In a child of its own, pinned to one core: the count is set from that, and
// a count the user set is kept.
int fitted_in_child(const char* preset) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) ::_exit(10);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(11);
    if (preset)
      ::setenv("LP_NUM_THREADS", preset, 1);
    else
      ::unsetenv("LP_NUM_THREADS");
    vx_gpu::fit_software_raster_threads();
    // One core of a one-core machine is every core: the driver's own count.
    const bool pinned = ::sysconf(_SC_NPROCESSORS_ONLN) > 1;
    const char* want = preset ? preset : pinned ? "0" : nullptr;
    const char* v = std::getenv("LP_NUM_THREADS");
    if (!want) ::_exit(v ? 12 : 0);
    ::_exit(v && std::strcmp(v, want) == 0 ? 0 : 13);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(RasterThreads, APinnedProcessSetsTheCountAndAUsersCountStays) {
  EXPECT_EQ(fitted_in_child(nullptr), 0);
  EXPECT_EQ(fitted_in_child("7"), 0);
}

}  // namespace
