// Loading the GL driver ahead of the first context, on a thread of its own.
//
// Most of a software GL context's start is the dynamic loading of Mesa's
// driver and the LLVM it links: tens of thousands of symbol references to
// bind. By default each is looked up through every library the program
// loaded before the driver, then in the driver's own; a player links about
// a hundred, which makes that load about a third longer than in a bare
// program. Loaded here, the driver's references are bound in its own
// libraries first. Mesa's loader later opens the same file, finds it loaded,
// and goes on with what is left of the start: the screen and the context.
//
// Only where the driver to be used is certain: Mesa's software driver, on a
// machine with no GPU render node and nothing set that picks another driver
// or another search path. Sanitizer runtimes refuse the binding mode, and
// libraries put ahead of the program (LD_PRELOAD) must keep seeing the
// driver's calls, so neither gets it.
#include <dlfcn.h>
#include <glob.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "impl.hpp"

namespace vx_gpu {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Where Mesa's loader looks when no search path is set.
constexpr const char* kDriverFiles[] = {
    "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
    "/usr/lib64/dri/swrast_dri.so",
    "/usr/lib/dri/swrast_dri.so",
};

bool has_render_node() {
  glob_t g{};
  const bool any = ::glob("/dev/dri/renderD*", GLOB_NOSORT, nullptr, &g) == 0 && g.gl_pathc > 0;
  ::globfree(&g);
  return any;
}

const char* software_driver_file() {
  if (kSanitized) return nullptr;
  for (const char* name : {"LD_PRELOAD", "LIBGL_DRIVERS_PATH", "MESA_LOADER_DRIVER_OVERRIDE",
                           "__EGL_VENDOR_LIBRARY_FILENAMES", "__EGL_VENDOR_LIBRARY_DIRS", "__GLX_VENDOR_LIBRARY_NAME"})
    if (const char* v = std::getenv(name); v && *v) return nullptr;
  if (has_render_node()) return nullptr;
  for (const char* file : kDriverFiles)
    if (::access(file, R_OK) == 0) return file;
  return nullptr;
}

struct Preload {
  std::mutex mutex;
  std::thread thread;
  bool started = false;
  ~Preload() { finish(); }
  void finish() {
    std::lock_guard lock(mutex);
    if (thread.joinable()) thread.join();
  }
};

Preload& preload() {
  static Preload p;
  return p;
}

}  // namespace

int software_raster_threads(int usable_cores, int online_cores) {
  if (usable_cores <= 0 || online_cores <= 0 || usable_cores >= online_cores) return -1;
  return usable_cores == 1 ? 0 : usable_cores + 1;
}

// Mesa's software rasteriser starts a thread for every online core, whatever
// cores the process may run on: pinned to two cores of fifteen, fifteen
// threads take turns on two and every pass waits for the last of them to be
// scheduled. Where the process may run on fewer cores than are online, and
// nothing chose a count, the rasteriser gets one thread more than the cores
// (so one is ready while the submitting thread sets up the next pass), or
// none beside the caller on a single core, as Mesa does on a one-core machine.
// The driver reads the count when its screen is made, so this runs before
// the first context; once set, the count stays.
void fit_software_raster_threads() {
  if (std::getenv("LP_NUM_THREADS")) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  const int n = software_raster_threads(CPU_COUNT(&set), online > 0 ? int(online) : 0);
  if (n >= 0) ::setenv("LP_NUM_THREADS", std::to_string(n).c_str(), 0);
}

void preload_gl_driver() {
  fit_software_raster_threads();
  Preload& p = preload();
  std::lock_guard lock(p.mutex);
  if (p.started) return;
  p.started = true;
  const char* file = software_driver_file();
  if (!file) return;
  try {
    // The handle is kept: the driver stays for the process, as Mesa's
    // loader keeps it while a display is open.
    p.thread = std::thread([file] { (void)::dlopen(file, RTLD_NOW | RTLD_GLOBAL | RTLD_DEEPBIND); });
  } catch (const std::system_error&) {
    // No thread to be had: the driver is loaded the usual way.
  }
}

namespace detail {
void finish_gl_driver_preload() { preload().finish(); }
}  // namespace detail

}  // namespace vx_gpu
