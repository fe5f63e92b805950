#pragma once
// Unbounded first-in-first-out channels between threads, and named threads.
// A channel has any number of senders and one receiver: a receiver learns
// when every sender is gone, a sender when the receiver is.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vexmora_core/result.hpp"

namespace vexmora_core::channel {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

enum class RecvStatus { Message, Empty, Disconnected };

/// The sending end. Copies share the channel; when the last copy is gone the
/// receiver sees *disconnected* once the queue is empty.
template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Sender(const Sender& o) : state_(o.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Sender() { reset(); }

  /// Queues a message; never blocks. Fails (and drops the message) when the
  /// receiving end is gone.
  bool send(T value) {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

  /// Lets go of the channel, as destruction does.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->ready.notify_all();
    state_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

/// The receiving end; move-only. Dropping it makes every later send fail and
/// releases the messages still queued.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  /// Takes one message without waiting.
  RecvStatus try_recv(std::optional<T>& out) {
    if (!state_) return RecvStatus::Disconnected;
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) {
      out.emplace(std::move(state_->queue.front()));
      state_->queue.pop_front();
      return RecvStatus::Message;
    }
    return state_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Empty;
  }

  /// Waits for one message; none when every sender is gone and the queue is empty.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  /// Lets go of the channel, as destruction does.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->queue.clear();
    }
    state_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// --- named threads -------------------------------------------------------------

/// Starts a detached thread with the given name (empty: unnamed) and stack
/// size. The operating system sees the name cut to its 15-byte limit; the
/// whole name is what current_thread_name() answers inside the thread. When
/// the system refuses the thread, fails with its error text ("Resource
/// temporarily unavailable (os error 11)") and `body` is dropped unrun.
Status start_named_thread(std::string_view name, std::size_t stack_bytes, std::function<void()> body);

/// The name given to the calling thread by start_named_thread; empty elsewhere.
const std::string& current_thread_name();

/// Replaces how start_named_thread starts threads (to exercise refused
/// threads); returns the previous starter. An empty function restores the
/// system's threads.
using ThreadStarter =
    std::function<Status(std::string_view name, std::size_t stack_bytes, std::function<void()> body)>;
ThreadStarter set_thread_starter(ThreadStarter starter);

}  // namespace vexmora_core::channel
