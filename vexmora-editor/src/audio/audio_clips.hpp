#pragma once
// The clip registry: clip references become shared decoded clips, each
// decoded once on a worker thread of its own and kept until idle clips pass
// the byte budget. The frame only ever polls the workers.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <string_view>
#include <variant>

#include "vexmora_audio/decode.hpp"
#include "vexmora_core/channel.hpp"
#include "vexmora_core/component.hpp"
#include "vexmora_core/project_budget.hpp"
#include "vexmora_scene/audio_source.hpp"

namespace vexmora_editor::audio {

using vexmora_audio::ClipDecodeResult;
using vexmora_audio::DecodedClip;
using vexmora_core::ecs::Entity;

inline constexpr std::string_view kAudioClipsTarget = "vexmora_editor::audio_clips";
inline constexpr std::uint64_t kClipBudgetBytes = 64ull * 1024 * 1024;
/// The decoded sound a game's clips may hold at once, those in use, idle
/// and being decoded together: each decode weighs its clip against it
/// before the samples are made, and a clip past it is refused by name.
/// The most decode workers the clips share.
inline constexpr std::size_t kDecodeWorkers = 4;
struct DecodePool;

inline constexpr std::uint64_t kSoundBudgetBytes = vexmora_core::share_bytes(vexmora_core::BudgetShare::Sound);

namespace clip_entry {
struct Loading {
  vexmora_core::channel::Receiver<ClipDecodeResult> receiver;
  bool pinned = false;
};
struct Ready {
  std::uint64_t last_used = 0;
  std::shared_ptr<const DecodedClip> clip;
  bool pinned = false;
};
struct Failed {};
}  // namespace clip_entry
using ClipEntry = std::variant<clip_entry::Loading, clip_entry::Ready, clip_entry::Failed>;

/// The answer of a lookup: the clip when it is ready.
struct ClipLookup {
  enum class State : std::uint8_t { Ready, Loading, Failed };
  State state = State::Failed;
  std::shared_ptr<const DecodedClip> clip;
};

class AudioClips {
 public:
  explicit AudioClips(std::shared_ptr<const vexmora_audio::ClipDecoder> decode = vexmora_audio::default_clip_decoder());
  /// Drops the decodes still waiting for a worker.
  ~AudioClips();
  AudioClips(AudioClips&&) = default;
  AudioClips& operator=(AudioClips&&) = default;

  /// Starts decoding the reference's file unless it already has an entry.
  void request(const std::filesystem::path& folder, const std::string& reference, bool pinned);
  /// Requests, counts a use and answers; a ready clip's use is recorded.
  ClipLookup get(const std::filesystem::path& folder, const std::string& reference);
  /// Answers without requesting or recording a use.
  ClipLookup state(const std::string& reference) const;
  /// Takes the results the workers have sent.
  void poll();
  /// Drops the least recently used idle clips while they exceed the budget.
  void evict();
  bool any_loading() const;

  std::map<std::string, ClipEntry> entries;
  /// Each clip that could not be found or decoded, once, as its log line
  /// says it; the game's console takes them (`take` empties it).
  std::vector<std::string> problems;
  std::shared_ptr<const vexmora_audio::ClipDecoder> decode;
  /// The few workers every clip's decode waits its turn for (made on the
  /// first request): a burst of plays queues its clips instead of starting a
  /// thread for each.
  std::shared_ptr<DecodePool> pool;
  std::uint64_t use_counter = 0;
  std::uint64_t budget_bytes = kClipBudgetBytes;
  /// What the clips hold and are decoding (`kSoundBudgetBytes`; a test may
  /// make it smaller); each clip gives its share back when its last user
  /// lets it go.
  vexmora_audio::SoundBudget sounds = std::make_shared<vexmora_core::MemoryBudget>(kSoundBudgetBytes);
};

/// A node's start that waits for its clip.
struct PendingNodePlay {
  std::string clip;
  std::optional<float> start_at;
  bool paused = false;
};

}  // namespace vexmora_editor::audio
