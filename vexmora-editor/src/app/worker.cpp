#include "app/worker.hpp"

#include <pthread.h>

#include <cstring>
#include <system_error>

#include "app/startup_io.hpp"

namespace vexmora_editor::app {
namespace {
thread_local std::string t_thread_name;

std::mutex g_hooks_mutex;
DiagnosticSink g_sink;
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
  start.reset();
  body();
  return nullptr;
}

vexmora_core::Status start_posix_thread(std::string_view name, std::function<void()> body) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return vexmora_core::fail(os_error_text({e, std::system_category()}));
  pthread_attr_setstacksize(&attr, kWorkerStackBytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* start = new ThreadStart{std::string(name), std::move(body)};
  pthread_t thread;
  int e = pthread_create(&thread, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  if (e != 0) {
    delete start;
    return vexmora_core::fail(os_error_text({e, std::system_category()}));
  }
  return {};
}
}  // namespace

const std::string& current_thread_name() { return t_thread_name; }

DiagnosticSink set_diagnostic_sink(DiagnosticSink sink) {
  std::lock_guard lock(g_hooks_mutex);
  std::swap(g_sink, sink);
  return sink;
}

void diagnostic_warning(std::string_view target, std::string_view text) {
  DiagnosticSink sink;
  {
    std::lock_guard lock(g_hooks_mutex);
    sink = g_sink;
  }
  if (sink) sink(target, text);
}

ThreadStarter set_thread_starter(ThreadStarter starter) {
  std::lock_guard lock(g_hooks_mutex);
  std::swap(g_starter, starter);
  return starter;
}

vexmora_core::Status start_named_thread(std::string_view name, std::function<void()> body) {
  ThreadStarter starter;
  {
    std::lock_guard lock(g_hooks_mutex);
    starter = g_starter;
  }
  if (starter) return starter(name, std::move(body));
  return start_posix_thread(name, std::move(body));
}

bool encode_worker_request(std::vector<EncodeDone>& done, PendingEncode& request) {
  std::optional<EncodeResult> message;
  switch (request.receiver.try_recv(message)) {
    case RecvStatus::Message:
      done.push_back(EncodeDone{request.key, std::move(*message)});
      return false;
    case RecvStatus::Empty:
      return true;
    case RecvStatus::Disconnected:
      done.push_back(EncodeDone{request.key, vexmora_core::fail(std::string(kEncodeWorkerStopped))});
      return false;
  }
  return false;
}

bool decode_worker_request(std::vector<DecodeDone>& done, PendingDecode& request) {
  std::optional<DecodeResult> message;
  switch (request.receiver.try_recv(message)) {
    case RecvStatus::Message:
      done.push_back(DecodeDone{std::move(request.key.name), request.key.id, std::move(*message)});
      return false;
    case RecvStatus::Empty:
      return true;
    case RecvStatus::Disconnected:
      done.push_back(DecodeDone{std::move(request.key.name), request.key.id,
                                vexmora_core::fail(std::string(kDecodeWorkerStopped))});
      return false;
  }
  return false;
}

}  // namespace vexmora_editor::app
