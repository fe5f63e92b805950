/*
 * Holds one sink for the whole process behind a mutex and passes messages to it; with no sink set,
 * messages are dropped.
 */
#include "vexmora_core/log.hpp"

#include <mutex>
#include <utility>

namespace vexmora_core::log {
namespace {

std::mutex g_mutex;
std::shared_ptr<Sink> g_sink;

class FunctionSink final : public Sink {
 public:
  explicit FunctionSink(std::function<void(const Message&)> write) : write_(std::move(write)) {}
  void write(const Message& message) override {
    if (write_) write_(message);
  }

 private:
  std::function<void(const Message&)> write_;
};

}  // namespace

std::shared_ptr<Sink> make_sink(std::function<void(const Message&)> write) {
  return std::make_shared<FunctionSink>(std::move(write));
}

// Hands back the previous sink, so the caller can restore it later. Null turns logging off.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(g_mutex);
  std::swap(g_sink, sink);
  return sink;
}

// The returned copy keeps the sink alive during a write, so a replaced sink may still receive a
// message that was already under way.
std::shared_ptr<Sink> sink() {
  std::lock_guard lock(g_mutex);
  return g_sink;
}

void write(const Message& message) {
  // The sink runs outside the lock so that it may log or replace itself.
  if (const std::shared_ptr<Sink> s = sink()) s->write(message);
}

void write(Level level, std::string_view target, std::string_view text) {
  if (const std::shared_ptr<Sink> s = sink())
    s->write(Message{level, std::string(target), std::string(text), {}});
}

}  // namespace vexmora_core::log
