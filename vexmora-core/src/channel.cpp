/*
 * Starts detached, named threads, through a replaceable process-wide starter or, when none is set,
 * directly with pthreads. The name and body travel to the new thread in a heap-allocated
 * ThreadStart, which thread_main unpacks before running the body.
 */
#include "vexmora_core/channel.hpp"

#include <pthread.h>

#include "vexmora_core/text.hpp"

namespace vexmora_core::channel {
namespace {

// Set only in thread_main, so it stays empty on threads that began elsewhere.
thread_local std::string t_thread_name;

std::mutex g_starter_mutex;
ThreadStarter g_starter;

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  t_thread_name = start->name;
  if (!t_thread_name.empty()) {
    // Debuggers and crash tools show the system's name, which holds 15 bytes.
    pthread_setname_np(pthread_self(), t_thread_name.substr(0, 15).c_str());
  }
  auto body = std::move(start->body);
  // Frees the start record before the body runs, which may last as long as the program.
  start.reset();
  body();
  return nullptr;
}

Status start_posix_thread(std::string_view name, std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return fail(text::os_error_text(e));
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* start = new ThreadStart{std::string(name), std::move(body)};
  pthread_t thread;
  const int e = pthread_create(&thread, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  if (e != 0) {
    // No thread took ownership of the record, so it is freed here; after a successful create it
    // belongs to thread_main.
    delete start;
    return fail(text::os_error_text(e));
  }
  return {};
}

}  // namespace

const std::string& current_thread_name() { return t_thread_name; }

// Returns the previous starter so that a caller can put it back; an empty one restores the pthread
// path.
ThreadStarter set_thread_starter(ThreadStarter starter) {
  std::lock_guard lock(g_starter_mutex);
  std::swap(g_starter, starter);
  return starter;
}

Status start_named_thread(std::string_view name, std::size_t stack_bytes, std::function<void()> body) {
  ThreadStarter starter;
  {
    // Copied under the lock but called outside it, so a starter may itself call set_thread_starter
    // or start_named_thread without deadlock.
    std::lock_guard lock(g_starter_mutex);
    starter = g_starter;
  }
  if (starter) return starter(name, stack_bytes, std::move(body));
  return start_posix_thread(name, stack_bytes, std::move(body));
}

}  // namespace vexmora_core::channel
