#include "app/stop_signals.hpp"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "vexmora_core/door.hpp"

namespace vexmora_editor::app {
namespace {
using Clock = std::chrono::steady_clock;

// The frame loop's time to close by itself, and the end of the wait for
// writes in progress, both from the signal.
constexpr auto kLoopGrace = std::chrono::milliseconds(500);
constexpr auto kWritesGrace = std::chrono::milliseconds(1500);

std::atomic<int> g_signal{0};  // the first stop signal, 0 before
std::atomic<void (*)()> g_wake{nullptr};
std::atomic<bool> g_ending{false};
std::atomic<Clock::rep> g_signalled_at{0};
sem_t g_arrived;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<Clock::rep>::is_always_lock_free);

// Only what a signal handler may do: an atomic exchange, sem_post, signal
// and raise.
void on_stop_signal(int sig) {
  int none = 0;
  if (!g_signal.compare_exchange_strong(none, sig)) {
    // A second signal: its default action, once this handler returns.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  ::sem_post(&g_arrived);
}

void answer_signals() {
  while (::sem_wait(&g_arrived) != 0 && errno == EINTR) {
  }
  const auto at = Clock::now();
  g_signalled_at.store(at.time_since_epoch().count());
  if (void (*wake)() = g_wake.load()) wake();
  std::this_thread::sleep_until(at + kLoopGrace);
  end_for_stop_signal();
}
}  // namespace

void install_stop_signals() {
  ::sem_init(&g_arrived, 0, 0);
  std::thread(answer_signals).detach();
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

void set_stop_wake(void (*wake)()) { g_wake.store(wake); }

bool stop_signalled() { return g_signal.load() != 0; }

void end_for_stop_signal() {
  // The frame loop and the answering thread may both get here: one ends the
  // process, the other waits for it.
  if (g_ending.exchange(true))
    for (;;) ::pause();
  Clock::rep at = g_signalled_at.load();
  const Clock::time_point signalled = at != 0 ? Clock::time_point(Clock::duration(at)) : Clock::now();
  (void)vexmora_core::door::close_writes(signalled + kWritesGrace);
  const int sig = g_signal.load();
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace vexmora_editor::app
