#include "audio/audio_clips.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <tuple>
#include <vector>

#include "app/worker.hpp"
#include "project/asset_refs.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/log.hpp"

namespace vexmora_editor::audio {

namespace fs = std::filesystem;
namespace log = vexmora_core::log;
using State = ClipLookup::State;

namespace {

namespace door = vexmora_core::door;

// The file the reference names as written, else with the first of the four
// clip extensions that makes it one. Asked of the door, beneath the root it
// holds, never of the name: a pipe or a device named as written, or a name
// that leads out of the project, is handed on too, so the decoder's open
// says in the door's words why it is not a clip, not that none was found.
std::optional<fs::path> find_clip_file(const fs::path& folder, const std::string& reference) {
  fs::path direct = project::resolve_asset_reference(folder, reference);
  if (const door::Kind kind = door::kind_of(direct);
      kind != door::Kind::Missing && kind != door::Kind::Folder)
    return direct;
  for (const char* ext : {"wav", "ogg", "mp3", "flac"}) {
    fs::path candidate = project::resolve_asset_reference(folder, reference + "." + ext);
    if (door::kind_of(candidate) == door::Kind::File) return candidate;
  }
  return std::nullopt;
}

// A clip's file as the project names it: its path inside the project
// folder, or the whole path for a file outside it.
std::string project_path_of(const fs::path& folder, const fs::path& file) {
  const fs::path inside = file.lexically_relative(folder);
  if (inside.empty() || *inside.begin() == "..") return file.string();
  return inside.generic_string();
}

// The decoder's message with the machine's path of the file replaced by the
// project's.
std::string named_as_shown(std::string message, const fs::path& path, const std::string& shown) {
  const std::string full = path.string();
  if (full.empty() || full == shown) return message;
  for (std::size_t at = 0; (at = message.find(full, at)) != std::string::npos; at += shown.size())
    message.replace(at, full.size(), shown);
  return message;
}

void warn(std::vector<std::string>& problems, std::string text) {
  log::warning(kAudioClipsTarget, text);
  problems.push_back(std::move(text));
}

ClipLookup answer(const ClipEntry* entry) {
  if (!entry) return {};
  if (std::holds_alternative<clip_entry::Loading>(*entry)) return {State::Loading, nullptr};
  if (const auto* ready = std::get_if<clip_entry::Ready>(entry)) return {State::Ready, ready->clip};
  return {};
}

}  // namespace

// Clips wait their turn here for one of at most `kDecodeWorkers` threads,
// started as the queue first needs them; each thread holds the pool, and the
// pool's last holder closing drops the decodes still waiting (their clips
// then answer that the decode worker stopped).
struct DecodePool : std::enable_shared_from_this<DecodePool> {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::function<void()>> jobs;
  std::size_t workers = 0;
  std::size_t idle = 0;
  bool closing = false;

  void add(std::function<void()> job) {
    std::unique_lock<std::mutex> held(lock);
    jobs.push_back(std::move(job));
    if (idle == 0 && workers < kDecodeWorkers) {
      ++workers;
      held.unlock();
      auto self = shared_from_this();
      auto started = app::start_named_thread(app::kAudioDecodeThread, [self] { self->work(); });
      if (!started) {
        log::warning("vexmora_editor::worker", "could not start the " + std::string(app::kAudioDecodeThread) +
                                                   " worker: " + started.error().message);
        held.lock();
        --workers;
        // With no worker at all the waiting decodes go, so their clips fail
        // at the next poll instead of waiting for ever.
        if (workers == 0) jobs.clear();
      }
      return;
    }
    held.unlock();
    ready.notify_one();
  }
  void work() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      ++idle;
      ready.wait(held, [&] { return closing || !jobs.empty(); });
      --idle;
      if (closing) return;
      std::function<void()> job = std::move(jobs.front());
      jobs.pop_front();
      held.unlock();
      job();
      job = nullptr;
      held.lock();
    }
  }
  void close() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> held(lock);
      closing = true;
      dropped.swap(jobs);
    }
    ready.notify_all();
  }
};

AudioClips::~AudioClips() {
  if (pool) pool->close();
}

AudioClips::AudioClips(std::shared_ptr<const vexmora_audio::ClipDecoder> decode) : decode(std::move(decode)) {}

void AudioClips::request(const fs::path& folder, const std::string& reference, bool pinned) {
  if (reference.empty() || entries.contains(reference)) return;
  auto file = find_clip_file(folder, reference);
  if (!file) {
    warn(problems, "audio: clip not found: " + reference);
    entries.emplace(reference, clip_entry::Failed{});
    return;
  }
  auto [sender, receiver] = vexmora_core::channel::make_channel<ClipDecodeResult>();
  struct Job {
    fs::path path;
    std::string shown;
    std::shared_ptr<const vexmora_audio::ClipDecoder> decode;
    vexmora_audio::SoundBudget sounds;
  };
  std::string shown = project_path_of(folder, *file);
  if (!pool) pool = std::make_shared<DecodePool>();
  auto job = std::make_shared<std::pair<Job, vexmora_core::channel::Sender<ClipDecodeResult>>>(
      Job{std::move(*file), std::move(shown), decode, sounds}, std::move(sender));
  pool->add([job] {
    Job& clip = job->first;
    ClipDecodeResult result = vexmora_core::fail(clip.shown + ": could not be decoded: the machine had no memory left for its samples");
    try {
      result = (*clip.decode)(clip.path, clip.sounds);
    } catch (const std::bad_alloc&) {
      // Weighed against the sounds' share, the samples still found no room
      // in the process beside everything else: the clip is refused by name.
    }
    if (!result) result = vexmora_core::fail(named_as_shown(result.error().message, clip.path, clip.shown));
    (void)job->second.send(std::move(result));
  });
  entries.emplace(reference, clip_entry::Loading{std::move(receiver), pinned});
}

ClipLookup AudioClips::get(const fs::path& folder, const std::string& reference) {
  request(folder, reference, false);
  ++use_counter;
  auto it = entries.find(reference);
  if (it == entries.end()) return {};
  if (auto* ready = std::get_if<clip_entry::Ready>(&it->second)) {
    ready->last_used = use_counter;
    ready->pinned = false;
  }
  return answer(&it->second);
}

ClipLookup AudioClips::state(const std::string& reference) const {
  auto it = entries.find(reference);
  return answer(it == entries.end() ? nullptr : &it->second);
}

bool AudioClips::any_loading() const {
  return std::any_of(entries.begin(), entries.end(),
                     [](const auto& e) { return std::holds_alternative<clip_entry::Loading>(e.second); });
}

void AudioClips::poll() {
  for (auto& [reference, entry] : entries) {
    auto* loading = std::get_if<clip_entry::Loading>(&entry);
    if (!loading) continue;
    std::optional<ClipDecodeResult> message;
    switch (loading->receiver.try_recv(message)) {
      case app::RecvStatus::Empty:
        break;
      case app::RecvStatus::Message:
        if (*message) {
          const bool pinned = loading->pinned;
          entry = clip_entry::Ready{use_counter, std::make_shared<const DecodedClip>(std::move(**message)), pinned};
        } else {
          warn(problems, "audio: " + message->error().message);
          entry = clip_entry::Failed{};
        }
        break;
      case app::RecvStatus::Disconnected:
        warn(problems, "audio: " + reference + ": " + std::string(app::kDecodeWorkerStopped));
        entry = clip_entry::Failed{};
        break;
    }
  }
}

void AudioClips::evict() {
  auto idle_cost = [](const ClipEntry& entry) -> std::optional<std::uint64_t> {
    const auto* ready = std::get_if<clip_entry::Ready>(&entry);
    if (!ready || ready->pinned || ready->clip.use_count() != 1) return std::nullopt;
    return std::uint64_t{4} * ready->clip->samples.size();
  };
  std::uint64_t total = 0;
  for (const auto& [reference, entry] : entries)
    if (auto cost = idle_cost(entry)) total += *cost;
  if (total <= budget_bytes) return;
  std::vector<std::tuple<std::uint64_t, std::string, std::uint64_t>> idle;
  for (const auto& [reference, entry] : entries)
    if (auto cost = idle_cost(entry)) idle.emplace_back(std::get<clip_entry::Ready>(entry).last_used, reference, *cost);
  std::sort(idle.begin(), idle.end());
  for (const auto& [last_used, reference, cost] : idle) {
    if (total <= budget_bytes) break;
    entries.erase(reference);
    total -= cost;
  }
}

}  // namespace vexmora_editor::audio
