/*
 * Collects per-frame costs in milliseconds and turns them into smoothed and worst-case figures.
 * While profiling is on, profile_add and profile_add_named sum into per-frame maps, and
 * profile_frame, called once per frame, folds those sums into ring-buffer statistics, records
 * hitches and empties the maps. The cost queries and the report read the folded statistics, so
 * costs added since the last profile_frame do not show yet. With profiling off, additions are
 * dropped and these queries give empty or zero results.
 */
#include "vexmora_core/profile.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "vexmora_core/panic.hpp"

namespace vexmora_core::profile {
namespace {

// 1 - 0.9 as computed in 32-bit floats, so the weights sum to exactly 1 there.
constexpr float kNewWeight = 0.10000002f;
constexpr float kOldWeight = 0.9f;
// From here up, "%.1f" prints at least 0.1, so no listed entry reads 0.0.
constexpr float kReportMinMs = 0.05f;

// Total order of 32-bit floats: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int32_t total_order_key(float f) {
  auto bits = std::bit_cast<std::int32_t>(f);
  // For a negative float the shifts make a mask of the low 31 bits, which reverses the order of
  // magnitudes: -0 becomes -1, just under +0 at 0, and larger magnitudes go lower. Positive floats
  // get a zero mask.
  bits ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
  return bits;
}

std::string one_digit(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(v));
  return buf;
}

}  // namespace

std::string_view profile_category_name(ProfileCategory category) {
  return kCategoryNames[static_cast<std::size_t>(category)];
}

std::optional<ProfileCategory> profile_category_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kCategoryCount; ++i)
    if (kCategoryNames[i] == name) return static_cast<ProfileCategory>(i);
  return std::nullopt;
}

// The first sample sets ema directly; later ones move it a tenth of the way, so ema 10 and a
// sample of 20 give 11. Once the ring is full, next points at the oldest sample, which is
// overwritten.
void TimingStats::update(float v) {
  if (samples.empty())
    ema = v;
  else
    ema = v * kNewWeight + ema * kOldWeight;
  if (samples.size() < kRingSize) {
    samples.push_back(v);
  } else {
    samples[next] = v;
    next = (next + 1) % kRingSize;
  }
}

float TimingStats::worst() const {
  float w = 0.0f;
  for (float s : samples)
    if (s > w) w = s;  // NaN compares false and is skipped
  return w;
}

// Setting the current state again changes nothing; a real switch, on or off, empties the timing
// statistics.
void FrameProfiler::profile_enable(bool on) {
  if (on == enabled) return;
  enabled = on;
  category_stats.clear();
  script_stats.clear();
  category_frame.clear();
  script_frame.clear();
  counts.fill(0);
  frames = 0;
  mirror_rebuilds = 0;
  mirror_refreshed = 0;
  last_mirror_rebuilds = 0;
  last_mirror_refreshed = 0;
}

void FrameProfiler::profile_add(ProfileCategory category, float ms) {
  if (!enabled) return;
  category_frame[category] += ms;
}

void FrameProfiler::profile_add_named(std::string_view name, float ms) {
  if (!enabled) return;
  // The lookup by view means a std::string is built only for a name's first cost in the frame.
  auto it = script_frame.find(name);
  if (it == script_frame.end()) it = script_frame.emplace(std::string(name), 0.0f).first;
  it->second += ms;
}

void FrameProfiler::profile_frame() {
  // The streak of frames with a rebuild is kept even while profiling is off, and stops at the
  // maximum instead of wrapping to 0.
  if (mirror_rebuilds != 0) {
    if (mirror_rebuild_streak != std::numeric_limits<std::uint32_t>::max()) ++mirror_rebuild_streak;
  } else {
    mirror_rebuild_streak = 0;
  }
  if (!enabled) {
    mirror_rebuilds = 0;
    mirror_refreshed = 0;
    rays = 0;
    ray_ms = 0.0f;
    return;
  }
  last_mirror_rebuilds = mirror_rebuilds;
  last_mirror_refreshed = mirror_refreshed;
  mirror_rebuilds = 0;
  mirror_refreshed = 0;
  last_rays = rays;
  last_ray_ms = ray_ms;
  rays = 0;
  ray_ms = 0.0f;

  std::vector<std::pair<ProfileCategory, float>> costly;
  for (std::size_t i = 0; i < kCategoryCount; ++i) {
    auto category = static_cast<ProfileCategory>(i);
    float v = 0.0f;
    if (auto it = category_frame.find(category); it != category_frame.end()) {
      v = it->second;
      category_frame.erase(it);
    }
    // A category with no cost this frame still takes a 0, so its average decays and its ring moves
    // one slot per frame.
    category_stats[category].update(v);
    if (v > 0.0f) costly.emplace_back(category, v);
  }

  float total = 0.0f;
  for (const auto& [category, v] : costly) total += v;
  if (total >= kHitchMs) {
    std::stable_sort(costly.begin(), costly.end(),
                     [](const auto& l, const auto& r) { return l.second > r.second; });
    if (hitches.size() >= kMaxHitches) hitches.pop_front();
    // frames is the index before this frame is counted, so the first profiled frame is 0.
    hitches.push_back(HitchRecord{std::move(costly), frames, total});
  }

  // Must run while script_frame is still filled: known scripts that reported nothing get a 0 here,
  // the others get their sum below.
  for (auto& [name, stats] : script_stats)
    if (!script_frame.contains(name)) stats.update(0.0f);

  auto reported = std::move(script_frame);
  script_frame.clear();
  for (auto& [name, v] : reported) {
    auto it = script_stats.find(name);
    if (it == script_stats.end()) {
      it = script_stats.emplace(name, TimingStats{}).first;
      // Backfill so every script's ring covers the same frames; ema stays 0.
      it->second.samples.assign(static_cast<std::size_t>(std::min<std::uint64_t>(frames, kRingSize)), 0.0f);
    }
    // Backfilled zeros leave the ring non-empty, so a script first seen in a later frame with 10
    // ms starts at ema 1, not 10.
    it->second.update(v);
  }

  ++frames;
}

void FrameProfiler::profile_set_gpu(std::vector<std::pair<std::string, float>> passes, float total) {
  gpu_passes = std::move(passes);
  gpu_total_ms = total;
}

std::vector<ScriptCost> FrameProfiler::profile_sorted_costs() const {
  std::vector<ScriptCost> out;
  if (!enabled) return out;
  out.reserve(script_stats.size());
  for (const auto& [name, stats] : script_stats) out.push_back(ScriptCost{name, stats.ema, stats.worst()});
  // Integer keys keep the comparison a strict order even for NaN, which std::sort needs; equal
  // costs fall back to the name.
  std::sort(out.begin(), out.end(), [](const ScriptCost& l, const ScriptCost& r) {
    auto lk = total_order_key(l.ema), rk = total_order_key(r.ema);
    if (lk != rk) return lk > rk;
    return l.name < r.name;
  });
  return out;
}

std::optional<std::pair<float, float>> FrameProfiler::profile_script_cost(std::string_view name) const {
  if (!enabled) return std::nullopt;
  auto it = script_stats.find(name);
  if (it == script_stats.end()) return std::nullopt;
  return std::pair{it->second.ema, it->second.worst()};
}

std::vector<HitchRecord> FrameProfiler::profile_hitches() {
  std::vector<HitchRecord> out(std::make_move_iterator(hitches.begin()), std::make_move_iterator(hitches.end()));
  hitches.clear();
  return out;
}

std::pair<float, float> FrameProfiler::profile_category_cost(ProfileCategory category) const {
  if (!enabled) return {0.0f, 0.0f};
  auto it = category_stats.find(category);
  if (it == category_stats.end()) return {0.0f, 0.0f};
  return {it->second.ema, it->second.worst()};
}

float FrameProfiler::profile_accounted_ms() const {
  float sum = 0.0f;
  for (std::size_t i = 0; i < kCategoryCount; ++i) sum += profile_category_cost(static_cast<ProfileCategory>(i)).first;
  return sum;
}

// Categories below the threshold are dropped and the rest go costliest first, up to max_entries.
// The Scripts entry is followed by the costliest script in brackets, as in " (door 1.4)", if that
// script reaches the threshold too.
std::string FrameProfiler::profile_report(std::size_t max_entries) const {
  if (!enabled) return {};
  std::vector<std::pair<ProfileCategory, float>> listed;
  for (std::size_t i = 0; i < kCategoryCount; ++i) {
    auto category = static_cast<ProfileCategory>(i);
    auto it = category_stats.find(category);
    if (it != category_stats.end() && it->second.ema >= kReportMinMs) listed.emplace_back(category, it->second.ema);
  }
  std::stable_sort(listed.begin(), listed.end(), [](const auto& l, const auto& r) { return l.second > r.second; });
  if (listed.size() > max_entries) listed.resize(max_entries);

  auto costs = profile_sorted_costs();
  const ScriptCost* top = costs.empty() ? nullptr : &costs.front();

  std::string out;
  for (const auto& [category, ema] : listed) {
    if (!out.empty()) out += " \u00B7 ";
    out += profile_category_name(category);
    out += ' ';
    out += one_digit(ema);
    out += " ms";
    if (category == ProfileCategory::Scripts && top && top->ema >= kReportMinMs) {
      out += " (";
      out += top->name;
      out += ' ';
      out += one_digit(top->ema);
      out += ')';
    }
  }
  return out;
}

// Gives 0 when now is not after start; 1,250,000,000 ns splits into 1 s and 250,000,000 ns and
// gives 1250.
float elapsed_ms_between(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  if (now <= start) return 0.0f;
  auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
  auto secs = static_cast<std::uint64_t>(d / 1'000'000'000);
  auto nanos = static_cast<std::uint32_t>(d % 1'000'000'000);
  return (static_cast<float>(secs) + static_cast<float>(nanos) / 1e9f) * 1000.0f;
}

float elapsed_ms(std::chrono::steady_clock::time_point start) {
  return elapsed_ms_between(start, std::chrono::steady_clock::now());
}

// One Borrow at a time may exist per cell: construction requires a clear flag and sets it, and the
// destructor clears it, so the cell must outlive the Borrow.
ProfilerCell::Borrow::Borrow(ProfilerCell& cell) : cell_(cell) {
  VEXMORA_ENSURE(!cell_.borrowed_, "the frame profiler is already borrowed");
  cell_.borrowed_ = true;
}

ProfilerCell::Borrow::~Borrow() { cell_.borrowed_ = false; }

}  // namespace vexmora_core::profile
