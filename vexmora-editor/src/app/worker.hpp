#pragma once
// Named worker threads and the channels that carry their jobs and results.
// Workers own copies of everything they read; the main thread only ever
// polls their result channels without waiting.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexmora_core/component.hpp"
#include "vexmora_core/result.hpp"

namespace vexmora_editor::app {

// --- channels ---------------------------------------------------------------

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

template <class T>
class Receiver;

/// The sending end of an unbounded first-in-first-out channel. Copies share
/// the channel; when the last copy is gone the receiver sees *disconnected*.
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

/// The receiving end; move-only. Dropping it makes every later send fail.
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

// --- threads ----------------------------------------------------------------

/// Every worker's stack size.
inline constexpr std::size_t kWorkerStackBytes = 2 * 1024 * 1024;

/// Thread names of the workers.
inline constexpr std::string_view kCaptureEncodeThread = "vexmora-capture-encode";
inline constexpr std::string_view kTextureDecodeThread = "vexmora-texture-decode";
inline constexpr std::string_view kModelImportThread = "vexmora-model-import";
inline constexpr std::string_view kAudioDecodeThread = "vexmora-audio-decode";
inline constexpr std::string_view kJwksThread = "vexmora-jwks";
inline constexpr std::string_view kPlanetGenThread = "planet-gen";
inline constexpr std::string_view kTerrainSaveThread = "terrain-save";
inline constexpr std::string_view kTerrainRemeshThread = "terrain-remesh";
inline constexpr std::string_view kTerrainLoadThread = "terrain-load";

inline constexpr std::string_view kEncodeWorkerStopped = "the encode worker stopped";
inline constexpr std::string_view kDecodeWorkerStopped = "the decode worker stopped";

/// Starts a detached thread with the given name (empty: unnamed) and a 2 MiB
/// stack. The operating system sees the name cut to its 15-byte limit; the
/// whole name is what current_thread_name() answers inside the thread.
vexmora_core::Status start_named_thread(std::string_view name, std::function<void()> body);

/// The name given to the calling thread by start_named_thread; empty elsewhere.
const std::string& current_thread_name();

/// A diagnostic log record. The player installs no sink, so records are
/// dropped where they are made; a sink may be installed to watch them.
using DiagnosticSink = std::function<void(std::string_view target, std::string_view text)>;
DiagnosticSink set_diagnostic_sink(DiagnosticSink sink);
void diagnostic_warning(std::string_view target, std::string_view text);

/// Replaces how threads are started (for exercising refused threads); returns
/// the previous starter. An empty function restores the real one.
using ThreadStarter = std::function<vexmora_core::Status(std::string_view, std::function<void()>)>;
ThreadStarter set_thread_starter(ThreadStarter starter);

/// The shared start step: moves the job and the result channel's sending end
/// into a new named worker running `body(job, sender)`. When the thread cannot
/// start, a warning goes to the diagnostic log (unless `quiet`) and the job and
/// sender are dropped, so the result channel is disconnected from the start.
template <class Job, class Result, class Body>
void spawn_worker(std::string_view name, Job job, Sender<Result> sender, Body body, bool quiet = false) {
  auto payload = std::make_shared<std::pair<Job, Sender<Result>>>(std::move(job), std::move(sender));
  auto started = start_named_thread(name, [payload, body = std::move(body)]() mutable {
    body(std::move(payload->first), std::move(payload->second));
  });
  if (!started) {
    payload.reset();
    if (!quiet)
      diagnostic_warning("vexmora_editor::worker",
                         "could not start the " + std::string(name) + " worker: " + started.error().message);
  }
}

// --- pending requests ---------------------------------------------------------

/// An outstanding one-shot job: its result channel's receiving end and the
/// key the starter needs to apply the result.
template <class Result, class Key>
struct PendingWorkerRequest {
  Receiver<Result> receiver;
  Key key;
};

/// Capture encodes: the encoded file bytes or an error text, keyed by capture id.
using EncodeResult = vexmora_core::Result<std::vector<std::uint8_t>>;
using PendingEncode = PendingWorkerRequest<EncodeResult, std::uint64_t>;
struct EncodeDone {
  std::uint64_t capture_id = 0;
  EncodeResult result;
};
/// Polls one pending capture encode; true while it must stay pending.
bool encode_worker_request(std::vector<EncodeDone>& done, PendingEncode& request);

/// Texture decodes: RGBA8 pixels with their size, or an error text, keyed by
/// the request's name and id.
struct DecodedImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using DecodeResult = vexmora_core::Result<DecodedImage>;
struct DecodeKey {
  std::string name;
  std::uint64_t id = 0;
};
using PendingDecode = PendingWorkerRequest<DecodeResult, DecodeKey>;
struct DecodeDone {
  std::string name;
  std::uint64_t id = 0;
  DecodeResult result;
};
/// Polls one pending texture decode; true while it must stay pending.
bool decode_worker_request(std::vector<DecodeDone>& done, PendingDecode& request);

/// Terrain loads: the worker answers with the loaded terrain, or nothing when
/// no source yielded a field. The starter keeps the path, the terrain's entity
/// and the start time on the monotonic clock.
template <class Loaded>
struct PendingTerrainLoad {
  Receiver<std::optional<Loaded>> receiver;
  std::filesystem::path path;
  vexmora_core::ecs::Entity entity;
  std::chrono::steady_clock::time_point started;
};
template <class Loaded>
struct TerrainLoadDone {
  Loaded loaded;
  std::filesystem::path path;
  vexmora_core::ecs::Entity entity;
  double seconds = 0.0;  ///< since the job started
};
struct TerrainLoadFailure {
  vexmora_core::ecs::Entity entity;
  std::filesystem::path path;
};

/// Polls one pending terrain load; true while it must stay pending. An empty
/// result and a worker that stopped without one both land in `failed`.
template <class Loaded>
bool worker_request(std::vector<TerrainLoadDone<Loaded>>& done, std::vector<TerrainLoadFailure>& failed,
                    PendingTerrainLoad<Loaded>& request) {
  std::optional<std::optional<Loaded>> message;
  switch (request.receiver.try_recv(message)) {
    case RecvStatus::Empty:
      return true;
    case RecvStatus::Message:
      if (*message) {
        const auto elapsed = std::chrono::steady_clock::now() - request.started;
        done.push_back(TerrainLoadDone<Loaded>{std::move(**message), request.path, request.entity,
                                               std::chrono::duration<double>(elapsed).count()});
        return false;
      }
      [[fallthrough]];
    case RecvStatus::Disconnected:
      failed.push_back(TerrainLoadFailure{request.entity, request.path});
      return false;
  }
  return false;
}

/// Runs `poll(done, request)` over the list as an in-place filter that keeps
/// the order of the requests that stay.
template <class Request, class DoneList, class Poll>
void retain_pending(std::vector<Request>& pending, DoneList& done, Poll poll) {
  std::size_t keep = 0;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (!poll(done, pending[i])) continue;
    if (keep != i) pending[keep] = std::move(pending[i]);
    ++keep;
  }
  pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(keep), pending.end());
}

/// The same filter for polls that also fill a failure list.
template <class Request, class DoneList, class FailList, class Poll>
void retain_pending(std::vector<Request>& pending, DoneList& done, FailList& failed, Poll poll) {
  retain_pending(pending, done, [&failed, &poll](DoneList& d, Request& r) { return poll(d, failed, r); });
}

}  // namespace vexmora_editor::app
