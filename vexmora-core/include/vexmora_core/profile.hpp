#pragma once
// The frame profiler: where each frame's time goes, per fixed cost category
// and per named script. Recording calls only add to this frame's totals; all
// smoothing, the 60-sample rings and the hitch record happen once per frame in
// `profile_frame`. Collection is off until something switches it on; while it
// is off every recording call returns at once and readers answer empty.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexmora_core::profile {

enum class ProfileCategory : std::uint8_t {
  Scripts = 0,
  Mirror = 1,
  Physics = 2,
  Terrain = 3,
  Scatter = 4,
  Particles = 5,
  Audio = 6,
  Animation = 7,
  Models = 8,
  Ui = 9,
  Render = 10,
};

inline constexpr std::size_t kCategoryCount = 11;

/// Names as reported and as accepted by `profile_category_from_name`, by index.
inline constexpr std::array<std::string_view, kCategoryCount> kCategoryNames = {
    "scripts", "mirror", "physics", "terrain", "scatter", "particles",
    "audio",   "animation", "models", "ui",    "render"};

std::string_view profile_category_name(ProfileCategory category);

/// Exact, case-sensitive match of the eleven category names.
std::optional<ProfileCategory> profile_category_from_name(std::string_view name);

/// Keys under which the sixteen per-frame counters (`FrameProfiler::counts`)
/// are read, in index order.
inline constexpr std::array<std::string_view, 16> kCountKeys = {
    "nodes",  "culled",         "instances", "draws",        "chunks",        "props",
    "particles", "effects",     "effectsDropped", "lights",  "lightsDropped", "voices",
    "flat2d", "shadowProxies", "shadowProxiesDropped", "shadowVolumes"};

inline constexpr std::size_t kRingSize = 60;
inline constexpr std::size_t kMaxHitches = 64;
inline constexpr float kHitchMs = 50.0f;

struct TimingStats {
  std::vector<float> samples;  // milliseconds, at most kRingSize, a ring once full
  std::size_t next = 0;        // slot overwritten next once the ring is full
  float ema = 0.0f;            // smoothed milliseconds

  /// Folds one frame's value into the smoothed figure and the ring.
  void update(float v);
  /// The largest of 0 and every sample; not-a-number samples are ignored.
  float worst() const;
};

struct HitchRecord {
  std::vector<std::pair<ProfileCategory, float>> top;  // largest first
  std::uint64_t frame = 0;
  float total_ms = 0.0f;
  bool operator==(const HitchRecord&) const = default;
};

struct ScriptCost {
  std::string name;
  float ema = 0.0f;
  float worst = 0.0f;
};

struct FrameProfiler {
  std::deque<HitchRecord> hitches;  // oldest first, at most kMaxHitches
  std::optional<std::string> mirror_cause;
  std::optional<std::vector<std::pair<std::string, float>>> gpu_passes;
  float gpu_total_ms = 0.0f;
  std::map<ProfileCategory, TimingStats> category_stats;
  std::map<ProfileCategory, float> category_frame;
  std::map<std::string, float, std::less<>> script_frame;
  std::map<std::string, TimingStats, std::less<>> script_stats;
  std::array<std::uint64_t, 16> counts{};  // keys in kCountKeys
  std::uint64_t frames = 0;
  std::uint32_t mirror_rebuilds = 0;
  std::uint32_t mirror_refreshed = 0;
  std::uint32_t last_mirror_rebuilds = 0;
  std::uint32_t last_mirror_refreshed = 0;
  std::uint64_t animators = 0;
  std::uint64_t animators_culled = 0;
  std::uint64_t decals = 0;
  std::uint64_t decal_tris = 0;
  std::uint64_t rays = 0;
  float ray_ms = 0.0f;
  std::uint64_t last_rays = 0;
  float last_ray_ms = 0.0f;
  std::uint32_t mirror_rebuild_streak = 0;
  bool enabled = false;
  bool overloaded = false;  // written by the fixed-tick runner, never read here

  /// Switching clears the statistics, the frame's totals, the counters, the
  /// frame count and the mirror pairs; setting the current state does nothing.
  void profile_enable(bool on);
  void profile_add(ProfileCategory category, float ms);
  void profile_add_named(std::string_view name, float ms);
  /// The once-per-frame step: smoothing, rings, hitch record, counters.
  void profile_frame();
  void profile_set_gpu(std::vector<std::pair<std::string, float>> passes, float total);
  /// One line naming the costliest categories ("physics 4.3 ms · scripts 2.0
  /// ms (enemy_ai 1.5)"); empty when disabled or nothing qualifies.
  std::string profile_report(std::size_t max_entries) const;
  /// Per-script (name, ema, worst), largest ema first, then by name.
  std::vector<ScriptCost> profile_sorted_costs() const;
  std::optional<std::pair<float, float>> profile_script_cost(std::string_view name) const;
  /// Hands over every recorded hitch, oldest first, leaving none behind.
  std::vector<HitchRecord> profile_hitches();
  /// A category's (ema, worst) as the `perf` table shows it; both 0 while
  /// disabled or before the category's first frame.
  std::pair<float, float> profile_category_cost(ProfileCategory category) const;
  /// The sum of the eleven categories' ema (the `perf` table's accountedMs).
  float profile_accounted_ms() const;
};

/// Milliseconds from `start` to now on the monotonic clock, in 32-bit floats;
/// a start in the future gives 0.
float elapsed_ms(std::chrono::steady_clock::time_point start);

/// Milliseconds between two instants as `elapsed_ms` computes them.
float elapsed_ms_between(std::chrono::steady_clock::time_point start,
                         std::chrono::steady_clock::time_point now);

/// The application's one profiler, lent out for the length of one call at a
/// time. Borrowing it while it is already lent is a broken invariant.
class ProfilerCell {
 public:
  class Borrow {
   public:
    explicit Borrow(ProfilerCell& cell);
    ~Borrow();
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    FrameProfiler* operator->() const { return &cell_.profiler_; }
    FrameProfiler& operator*() const { return cell_.profiler_; }

   private:
    ProfilerCell& cell_;
  };

  Borrow borrow_mut() { return Borrow(*this); }
  bool is_borrowed() const { return borrowed_; }

 private:
  FrameProfiler profiler_;
  bool borrowed_ = false;
};

}  // namespace vexmora_core::profile
