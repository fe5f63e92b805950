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
#include <unistd.h>

#include <cstdlib>
#include <mutex>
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

void preload_gl_driver() {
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
