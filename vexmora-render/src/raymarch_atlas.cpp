// The volume atlas: baked volumes stacked along z in one pair of 3-D
// textures, their placement table and content boxes.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "raster_util.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/raymarch.hpp"

namespace vexmora_render {
using namespace vx_gpu;
using vexmora_core::math::Vec3;

std::uint64_t BakedVolumeView::voxel_count() const { return std::uint64_t{dims[0]} * dims[1] * dims[2]; }

bool BakedVolumeView::complete() const {
  const std::uint64_t n = voxel_count();
  return distances.size() >= n && colors.size() >= n;
}

namespace {
// Branch-free and in signed 32-bit lanes, so the conversion loops
// vectorise. Shifting the magnitude right by 13 leaves the exponent above
// the top ten mantissa bits; rebiasing it is one subtraction.
inline std::uint16_t half_bits(float distance) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(distance);
  const std::int32_t magnitude = static_cast<std::int32_t>(bits & 0x7FFFFFFFu);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  std::uint32_t half = (static_cast<std::uint32_t>(magnitude) >> 13) - (112u << 10);
  half = magnitude >= (143 << 23) ? 0x7C00u : half;  // too large, infinite or not a number
  half = magnitude < (113 << 23) ? 0u : half;        // too small for a normal half
  return static_cast<std::uint16_t>(sign | half);
}
}  // namespace

std::uint16_t distance_to_half(float distance) { return half_bits(distance); }

namespace {
Vec3 voxel_size(const UVec3& dims, Vec3 half_extent) {
  Vec3 v;
  for (int a = 0; a < 3; ++a) v[a] = 2.0f * half_extent[a] / static_cast<float>(std::max(dims[a], 1u));
  return v;
}

Vec3 degenerate_center(const UVec3& dims) { return Vec3(dims[0] / 2.0f, dims[1] / 2.0f, dims[2] / 2.0f); }

bool has_zero(const UVec3& d) { return d[0] == 0 || d[1] == 0 || d[2] == 0; }

/// The voxels of a box that hold surface, gathered row by row: only the first
/// and last surface voxel of a row matter for x, and any surface in the row
/// widens y and z.
struct SurfaceBounds {
  float threshold;
  UVec3 lo{UINT32_MAX, UINT32_MAX, UINT32_MAX}, hi{0, 0, 0};
  bool any = false;

  explicit SurfaceBounds(const BakedVolumeView& volume) {
    const Vec3 v = voxel_size(volume.dims, volume.half_extent);
    threshold = 2.0f * std::max({v.x, v.y, v.z});
  }
  /// `row` points at voxel x0 of row (y, z); the row runs to x1 (exclusive).
  void add_row(const float* row, std::uint32_t x0, std::uint32_t x1, std::uint32_t y, std::uint32_t z) {
    // An integer reduction first: it vectorises, a bool one does not, and
    // most rows hold no surface at all.
    const std::uint32_t n = x1 - x0;
    std::uint32_t hit = 0;
    for (std::uint32_t x = 0; x < n; ++x) hit |= row[x] <= threshold ? 1u : 0u;
    if (!hit) return;
    std::uint32_t first = 0, last = n - 1;
    while (!(row[first] <= threshold)) ++first;
    while (!(row[last] <= threshold)) --last;
    add_span(x0 + first, x0 + last, y, z);
  }
  /// Surface from x `first` to x `last` (inclusive) in row (y, z).
  void add_span(std::uint32_t first, std::uint32_t last, std::uint32_t y, std::uint32_t z) {
    any = true;
    lo = {std::min(lo[0], first), std::min(lo[1], y), std::min(lo[2], z)};
    hi = {std::max(hi[0], last), std::max(hi[1], y), std::max(hi[2], z)};
  }
  /// Widens these bounds by another's, as if its rows had been added here.
  void add(const SurfaceBounds& other) {
    if (!other.any) return;
    any = true;
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], other.lo[a]), hi[a] = std::max(hi[a], other.hi[a]);
  }
  /// One voxel of margin each side, kept inside the grid.
  std::optional<std::pair<Vec3, Vec3>> box(const UVec3& d) const {
    if (!any) return std::nullopt;
    Vec3 mn, mx;
    for (int a = 0; a < 3; ++a) {
      mn[a] = static_cast<float>(lo[a] == 0 ? 0 : lo[a] - 1);
      mx[a] = static_cast<float>(std::min<std::uint64_t>(std::uint64_t{hi[a]} + 2, d[a]));
    }
    return std::pair{mn, mx};
  }
};

/// Converts a row of n distances into `out` and returns the first voxel
/// within `threshold` (n when there is none) and, in `last`, the last one.
inline std::uint32_t convert_row_plain(const float* row, std::uint16_t* out, std::uint32_t n, float threshold,
                                       std::uint32_t& last) {
  std::uint32_t hit = 0;  // an integer reduction vectorises, a bool one does not
  for (std::uint32_t x = 0; x < n; ++x) {
    out[x] = half_bits(row[x]);
    hit |= row[x] <= threshold ? 1u : 0u;
  }
  if (!hit) return n;
  std::uint32_t first = 0;
  last = n - 1;
  while (!(row[first] <= threshold)) ++first;
  while (!(row[last] <= threshold)) --last;
  return first;
}

/// Converts rows [y0, y0 + ny) of slices [z0, z0 + nz) of the box starting
/// at x0, ex voxels wide, into `out`, and gathers their surface bounds.
/// Each row is read once: the conversion and the surface test share the pass.
template <auto ConvertRow>
[[gnu::always_inline]] inline void convert_rows_body(const BakedVolumeView& volume, std::uint32_t x0,
                                                     std::uint32_t ex, std::uint32_t y0, std::uint32_t ny,
                                                     std::uint32_t z0, std::uint32_t nz, std::uint16_t* out,
                                                     SurfaceBounds& bounds) {
  const UVec3& d = volume.dims;
  const float threshold = bounds.threshold;
  for (std::uint32_t z = z0; z < z0 + nz; ++z)
    for (std::uint32_t y = y0; y < y0 + ny; ++y, out += ex) {
      const float* row = volume.distances.data() + (std::uint64_t{z} * d[1] + y) * d[0] + x0;
      std::uint32_t last = 0;
      const std::uint32_t first = ConvertRow(row, out, ex, threshold, last);
      if (first < ex) bounds.add_span(x0 + first, x0 + last, y, z);
    }
}

void convert_rows_plain(const BakedVolumeView& volume, std::uint32_t x0, std::uint32_t ex, std::uint32_t y0,
                        std::uint32_t ny, std::uint32_t z0, std::uint32_t nz, std::uint16_t* out,
                        SurfaceBounds& bounds) {
  convert_rows_body<convert_row_plain>(volume, x0, ex, y0, ny, z0, nz, out, bounds);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Where the processor converts to half floats itself (the build targets the
// x86-64 baseline, which does not): eight or sixteen voxels at a time,
// truncating. Values the hardware would keep as subnormals become signed
// zeros first, and those it would saturate or keep as not-a-number signed
// infinities, so the result is bit for bit `half_bits`.

/// The scalar end of a row, from x on.
inline std::uint32_t finish_row(const float* row, std::uint16_t* out, std::uint32_t x, std::uint32_t n,
                                float threshold, std::uint32_t first, std::uint32_t& last) {
  for (; x < n; ++x) {
    out[x] = half_bits(row[x]);
    if (row[x] <= threshold) {
      if (first == n) first = x;
      last = x;
    }
  }
  return first;
}

/// Records the surface voxels of one run of lanes (bit i = voxel x + i).
inline void note_hits(std::uint32_t hits, std::uint32_t x, std::uint32_t n, std::uint32_t& first,
                      std::uint32_t& last) {
  if (!hits) return;
  if (first == n) first = x + static_cast<std::uint32_t>(std::countr_zero(hits));
  last = x + 31 - static_cast<std::uint32_t>(std::countl_zero(hits));
}

/// Eight voxels as truncated halves, with the out-of-range lanes fixed up
/// first (see above).
[[gnu::target("avx2,f16c")]] inline __m128i halves8_avx2(__m256 v) {
  const __m256 sign_bit = _mm256_set1_ps(-0.0f), smallest = _mm256_set1_ps(0x1p-14f),
               too_large = _mm256_set1_ps(65536.0f), infinity = _mm256_set1_ps(HUGE_VALF);
  const __m256 sign = _mm256_and_ps(v, sign_bit), magnitude = _mm256_andnot_ps(sign_bit, v);
  __m256 h = _mm256_blendv_ps(v, sign, _mm256_cmp_ps(magnitude, smallest, _CMP_LT_OQ));
  h = _mm256_blendv_ps(h, _mm256_or_ps(sign, infinity), _mm256_cmp_ps(magnitude, too_large, _CMP_NLT_UQ));
  return _mm256_cvtps_ph(h, _MM_FROUND_TO_ZERO);
}

/// Bit i set where lane i is within `near` of the surface.
[[gnu::target("avx2")]] inline std::uint32_t near_mask(__m256 v, __m256 near) {
  return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(v, near, _CMP_LE_OQ)));
}

[[gnu::target("avx2,f16c")]] inline std::uint32_t convert_row_avx2(const float* row, std::uint16_t* out,
                                                                   std::uint32_t n, float threshold,
                                                                   std::uint32_t& last) {
  const __m256 near = _mm256_set1_ps(threshold);
  std::uint32_t first = n, x = 0;
  // Runs of 32 voxels: one surface mask per run, so the bookkeeping is paid
  // once per run rather than once per eight voxels.
  for (; x + 32 <= n; x += 32) {
    // The rows of a volume follow one another in memory, and the hardware's
    // own prefetch stops at each page: asking 2 KiB ahead keeps the loads
    // from waiting on memory. (The address may lie past the array; a
    // prefetch never faults.)
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(row + x) + 2048;
    _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(ahead + 64), _MM_HINT_T0);
    const __m256 a = _mm256_loadu_ps(row + x), b = _mm256_loadu_ps(row + x + 8),
                 c = _mm256_loadu_ps(row + x + 16), d = _mm256_loadu_ps(row + x + 24);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), halves8_avx2(a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 8), halves8_avx2(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 16), halves8_avx2(c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 24), halves8_avx2(d));
    const std::uint32_t hits =
        near_mask(a, near) | near_mask(b, near) << 8 | near_mask(c, near) << 16 | near_mask(d, near) << 24;
    note_hits(hits, x, n, first, last);
  }
  for (; x + 8 <= n; x += 8) {
    const __m256 v = _mm256_loadu_ps(row + x);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), halves8_avx2(v));
    note_hits(near_mask(v, near), x, n, first, last);
  }
  return finish_row(row, out, x, n, threshold, first, last);
}

[[gnu::target("avx512f,avx2,f16c")]] inline std::uint32_t convert_row_avx512(const float* row,
                                                                             std::uint16_t* out,
                                                                             std::uint32_t n, float threshold,
                                                                             std::uint32_t& last) {
  const __m512i sign_bit = _mm512_set1_epi32(INT32_MIN), magnitude_bits = _mm512_set1_epi32(INT32_MAX),
                infinity = _mm512_set1_epi32(0x7F800000);
  const __m512 smallest = _mm512_set1_ps(0x1p-14f), too_large = _mm512_set1_ps(65536.0f),
               near = _mm512_set1_ps(threshold);
  std::uint32_t first = n, x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m512i bits = _mm512_loadu_si512(row + x);
    const __m512 v = _mm512_castsi512_ps(bits),
                 magnitude = _mm512_castsi512_ps(_mm512_and_si512(bits, magnitude_bits));
    // Small: keep the sign only. Large: the sign with an infinite magnitude
    // ((bits & sign) | infinity, the bitwise function 0xEA).
    __m512i h =
        _mm512_mask_and_epi32(bits, _mm512_cmp_ps_mask(magnitude, smallest, _CMP_LT_OQ), bits, sign_bit);
    h = _mm512_mask_ternarylogic_epi32(h, _mm512_cmp_ps_mask(magnitude, too_large, _CMP_NLT_UQ), sign_bit,
                                       infinity, 0xEA);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm512_maskz_cvtps_ph(0xFFFF, _mm512_castsi512_ps(h), _MM_FROUND_TO_ZERO));
    note_hits(_mm512_cmp_ps_mask(v, near, _CMP_LE_OQ), x, n, first, last);
  }
  return finish_row(row, out, x, n, threshold, first, last);
}

[[gnu::target("avx2,f16c")]] void convert_rows_avx2(const BakedVolumeView& volume, std::uint32_t x0,
                                                    std::uint32_t ex, std::uint32_t y0, std::uint32_t ny,
                                                    std::uint32_t z0, std::uint32_t nz, std::uint16_t* out,
                                                    SurfaceBounds& bounds) {
  convert_rows_body<convert_row_avx2>(volume, x0, ex, y0, ny, z0, nz, out, bounds);
}

[[gnu::target("avx512f,avx2,f16c")]] void convert_rows_avx512(const BakedVolumeView& volume, std::uint32_t x0,
                                                              std::uint32_t ex, std::uint32_t y0,
                                                              std::uint32_t ny, std::uint32_t z0,
                                                              std::uint32_t nz, std::uint16_t* out,
                                                              SurfaceBounds& bounds) {
  convert_rows_body<convert_row_avx512>(volume, x0, ex, y0, ny, z0, nz, out, bounds);
}

using ConvertRows = void (*)(const BakedVolumeView&, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::uint32_t, std::uint32_t, std::uint32_t, std::uint16_t*, SurfaceBounds&);
/// The widest conversion this processor has, chosen on first use.
ConvertRows convert_rows_here() {
  static const ConvertRows chosen = [] {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("f16c")) return convert_rows_plain;
    return __builtin_cpu_supports("avx512f") ? convert_rows_avx512 : convert_rows_avx2;
  }();
  return chosen;
}
#else
constexpr auto convert_rows_here() { return convert_rows_plain; }
#endif

// Distances are converted a block at a time into a buffer small enough to
// stay in cache until the texture write copies it out, so no voxel travels
// through main memory twice and no large scratch allocation is made.
constexpr std::uint64_t kBlockVoxels = 64 * 1024;

/// Room for one block of converted distances, kept across the volumes of a
/// packing and never cleared (every voxel of a block is written before it
/// is read).
class HalfBlock {
 public:
  std::uint16_t* get(std::uint64_t voxels) {
    if (voxels > size_) {
      data_ = std::make_unique_for_overwrite<std::uint16_t[]>(voxels);
      size_ = voxels;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<std::uint16_t[]> data_;
  std::uint64_t size_ = 0;
};

/// How the box [lo, hi) is cut into blocks: whole slices when one fits the
/// block, else runs of rows of one slice. `each(y0, ny, z0, nz)` is called
/// for the blocks in order, offsets relative to lo.
template <class Each>
void for_each_block(UVec3 lo, UVec3 hi, Each&& each) {
  const std::uint32_t ex = hi[0] - lo[0], ey = hi[1] - lo[1], ez = hi[2] - lo[2];
  const std::uint64_t slice = std::uint64_t{ex} * ey;
  const std::uint32_t slices = slice <= kBlockVoxels ? static_cast<std::uint32_t>(kBlockVoxels / slice) : 1;
  const std::uint32_t rows =
      slice <= kBlockVoxels ? ey : static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kBlockVoxels / ex));
  for (std::uint32_t z0 = 0; z0 < ez; z0 += slices)
    for (std::uint32_t y0 = 0; y0 < ey; y0 += rows)
      each(y0, std::min(rows, ey - y0), z0, std::min(slices, ez - z0));
}

/// The voxels one block of a box `ex` wide can hold.
std::uint64_t block_room(std::uint32_t ex) { return std::max<std::uint64_t>(kBlockVoxels, ex); }

/// Writes one converted block of the box whose lo lands at `at`.
void write_block(const Gpu& gpu, const Texture& distance, const std::uint16_t* block, std::uint32_t ex,
                 Origin3d at, std::uint32_t y0, std::uint32_t ny, std::uint32_t z0, std::uint32_t nz) {
  const std::span<const std::uint16_t> written(block, std::size_t{ex} * ny * nz);
  gpu.queue.write_texture({distance, 0, {at.x, at.y + y0, at.z + z0}, TextureAspect::All},
                          detail::bytes_of(written), {0, ex * 2, ny}, {ex, ny, nz});
}

/// Converts the distances of the box [lo, hi) of a complete volume, writes
/// them to `distance` at `at` (the atlas position of lo), and returns the
/// box's surface bounds.
SurfaceBounds write_distances(const Gpu& gpu, const Texture& distance, const BakedVolumeView& volume,
                              UVec3 lo, UVec3 hi, Origin3d at, HalfBlock& scratch) {
  SurfaceBounds bounds(volume);
  const std::uint32_t ex = hi[0] - lo[0];
  std::uint16_t* const block = scratch.get(block_room(ex));
  const auto convert_rows = convert_rows_here();
  for_each_block(lo, hi, [&](std::uint32_t y0, std::uint32_t ny, std::uint32_t z0, std::uint32_t nz) {
    convert_rows(volume, lo[0], ex, lo[1] + y0, ny, lo[2] + z0, nz, block, bounds);
    write_block(gpu, distance, block, ex, at, y0, ny, z0, nz);
  });
  return bounds;
}

/// Writes the colours of the box [lo, hi) straight from the volume's array:
/// the copy reads the rows in place, so nothing is gathered first.
void write_colors(const Gpu& gpu, const Texture& color, const BakedVolumeView& volume, UVec3 lo, UVec3 hi,
                  Origin3d at) {
  const UVec3& d = volume.dims;
  const std::uint64_t first = (std::uint64_t{lo[2]} * d[1] + lo[1]) * d[0] + lo[0];
  const std::uint64_t last = (std::uint64_t{hi[2] - 1} * d[1] + (hi[1] - 1)) * d[0] + hi[0];
  const auto bytes = detail::bytes_of(volume.colors.subspan(first, last - first));
  gpu.queue.write_texture({color, 0, at, TextureAspect::All}, bytes, {0, d[0] * 4, d[1]},
                          {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
}

/// Uploads a whole volume and returns its content box over the whole grid
/// (the degenerate box at the centre when it holds no surface).
std::pair<Vec3, Vec3> pack_volume(const Gpu& gpu, const Texture& distance, const Texture& color,
                                  const BakedVolumeView& volume, UVec3 origin, HalfBlock& scratch) {
  const UVec3& d = volume.dims;
  if (has_zero(d)) return {degenerate_center(d), degenerate_center(d)};
  const Origin3d at{origin[0], origin[1], origin[2]};
  const auto box = write_distances(gpu, distance, volume, {0, 0, 0}, d, at, scratch).box(d);
  write_colors(gpu, color, volume, {0, 0, 0}, d, at);
  return box.value_or(std::pair{degenerate_center(d), degenerate_center(d)});
}

/// Whether this process may run on more than one processor at once.
bool several_processors() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
#else
  return std::thread::hardware_concurrency() > 1;
#endif
}

/// One block of a packing: volume k's rows [y0, y0 + ny) of slices
/// [z0, z0 + nz).
struct PackBlock {
  std::size_t k;
  std::uint32_t y0, ny, z0, nz;
};

/// Blocks shared between the writing thread and a helper that converts
/// ahead of it. Block i is converted by whichever side claims it first: the
/// helper into slot i % kSlots of its ring (only once the writer is past
/// block i - kSlots, the slot's last user), the writer into its own
/// scratch. The writer never waits for the helper beyond a short spin, so
/// a helper that gets no processor costs nothing but its start.
class AheadRing {
 public:
  static constexpr std::uint64_t kSlots = 4;
  enum : std::uint8_t { kFree, kConverting, kConverted, kWriterTook };

  AheadRing(std::span<const BakedVolumeView> volumes, std::vector<PackBlock> blocks, std::uint64_t room)
      : volumes_(volumes),
        blocks_(std::move(blocks)),
        room_(room),
        data_(std::make_unique_for_overwrite<std::uint16_t[]>(room * kSlots)),
        state_(std::make_unique<std::atomic<std::uint8_t>[]>(blocks_.size())) {
    bounds_.reserve(blocks_.size());
    for (const PackBlock& b : blocks_) bounds_.emplace_back(volumes_[b.k]);
  }
  const std::vector<PackBlock>& blocks() const { return blocks_; }

  /// The helper's side, run to the end or until stop().
  void convert_ahead() {
    const auto convert_rows = convert_rows_here();
    for (std::uint64_t i = 0; i < blocks_.size(); ++i) {
      for (std::uint64_t done = passed_.load(std::memory_order_acquire); i >= done + kSlots;
           done = passed_.load(std::memory_order_acquire)) {
        if (stop_.load(std::memory_order_acquire)) return;
        passed_.wait(done, std::memory_order_acquire);
      }
      if (stop_.load(std::memory_order_acquire)) return;
      std::uint8_t expected = kFree;
      if (!state_[i].compare_exchange_strong(expected, kConverting, std::memory_order_acq_rel)) continue;
      const PackBlock& b = blocks_[i];
      const BakedVolumeView& v = volumes_[b.k];
      convert_rows(v, 0, v.dims[0], b.y0, b.ny, b.z0, b.nz, slot(i), bounds_[i]);
      state_[i].store(kConverted, std::memory_order_release);
    }
  }

  /// The writer's side: block i converted, by the helper or else here into
  /// `scratch`. Returns the halves and widens `bounds` by the block's.
  const std::uint16_t* take(std::uint64_t i, std::uint16_t* scratch, SurfaceBounds& bounds) {
    std::uint8_t s = state_[i].load(std::memory_order_acquire);
    // A block the helper is in the middle of is usually done within the
    // time it takes to convert it again; a helper without a processor is
    // not waited for.
    for (int spin = 0; s == kConverting && spin < 1 << 14; ++spin)
      s = state_[i].load(std::memory_order_acquire);
    // On failure the claim leaves the helper's state in s: a block it has
    // just begun is converted here all the same.
    if (s == kFree) state_[i].compare_exchange_strong(s, kWriterTook, std::memory_order_acq_rel);
    if (s == kConverted) {
      bounds.add(bounds_[i]);
      return slot(i);
    }
    const PackBlock& b = blocks_[i];
    const BakedVolumeView& v = volumes_[b.k];
    convert_rows_here()(v, 0, v.dims[0], b.y0, b.ny, b.z0, b.nz, scratch, bounds);
    return scratch;
  }
  /// The writer is done with block i (and with its slot).
  void passed(std::uint64_t i) {
    passed_.store(i + 1, std::memory_order_release);
    passed_.notify_one();
  }
  void stop() {
    stop_.store(true, std::memory_order_release);
    passed_.store(UINT64_MAX - kSlots, std::memory_order_release);
    passed_.notify_one();
  }

 private:
  std::uint16_t* slot(std::uint64_t i) const { return data_.get() + (i % kSlots) * room_; }

  std::span<const BakedVolumeView> volumes_;
  std::vector<PackBlock> blocks_;
  std::uint64_t room_;
  std::unique_ptr<std::uint16_t[]> data_;
  std::unique_ptr<std::atomic<std::uint8_t>[]> state_;
  std::vector<SurfaceBounds> bounds_;  // of each block the helper converted
  std::atomic<std::uint64_t> passed_{0};
  std::atomic<bool> stop_{false};
};

/// Packs whole volumes (volume k at origins[k]) and returns their content
/// boxes, as pack_volume does one by one. With a second processor and
/// enough voxels, a helper thread converts distances ahead while this one
/// writes the colours and the converted blocks: the conversion reads the
/// floats from memory while the texture writes copy, rather than after.
/// The device is only ever called from this thread.
std::vector<std::pair<Vec3, Vec3>> pack_volumes(const Gpu& gpu, const Texture& distance, const Texture& color,
                                                std::span<const BakedVolumeView> volumes,
                                                std::span<const UVec3> origins) {
  std::vector<std::pair<Vec3, Vec3>> boxes;
  boxes.reserve(volumes.size());
  std::uint64_t voxels = 0, room = kBlockVoxels;
  for (const BakedVolumeView& v : volumes)
    if (!has_zero(v.dims)) voxels += v.voxel_count(), room = std::max(room, block_room(v.dims[0]));
  HalfBlock scratch;
  if (voxels < 2 * kBlockVoxels || !several_processors()) {
    for (std::size_t k = 0; k < volumes.size(); ++k)
      boxes.push_back(pack_volume(gpu, distance, color, volumes[k], origins[k], scratch));
    return boxes;
  }
  std::vector<PackBlock> blocks;
  for (std::size_t k = 0; k < volumes.size(); ++k)
    if (!has_zero(volumes[k].dims))
      for_each_block({0, 0, 0}, volumes[k].dims,
                     [&](std::uint32_t y0, std::uint32_t ny, std::uint32_t z0, std::uint32_t nz) {
                       blocks.push_back({k, y0, ny, z0, nz});
                     });
  AheadRing ring(volumes, std::move(blocks), room);
  std::thread helper;
  try {
    helper = std::thread([&ring] {
#if defined(__linux__)
      // Only ever on a processor nothing else wants: where the processors
      // are busy, this thread takes none of this one's time, and the blocks
      // it does not reach are converted here.
      const sched_param idle{};
      pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
#endif
      ring.convert_ahead();
    });
  } catch (const std::system_error&) {
    // No thread to be had: every block is converted here.
  }
  // However this side ends, the helper is stopped and joined.
  struct Join {
    AheadRing& ring;
    std::thread& thread;
    ~Join() {
      ring.stop();
      if (!thread.joinable()) return;
#if defined(__linux__)
      // A helper stopped in the middle of a block finishes it first: on a
      // busy machine its idle priority would hold this frame until a
      // processor came free (half a second and more, measured).
      const sched_param normal{};
      (void)pthread_setschedparam(thread.native_handle(), SCHED_OTHER, &normal);
#endif
      thread.join();
    }
  } join{ring, helper};
  std::uint16_t* const own = scratch.get(room);
  std::uint64_t i = 0;
  for (std::size_t k = 0; k < volumes.size(); ++k) {
    const BakedVolumeView& v = volumes[k];
    const UVec3& d = v.dims;
    if (has_zero(d)) {
      boxes.push_back({degenerate_center(d), degenerate_center(d)});
      continue;
    }
    const Origin3d at{origins[k][0], origins[k][1], origins[k][2]};
    write_colors(gpu, color, v, {0, 0, 0}, d, at);
    SurfaceBounds bounds(v);
    for (; i < ring.blocks().size() && ring.blocks()[i].k == k; ++i) {
      const PackBlock& b = ring.blocks()[i];
      write_block(gpu, distance, ring.take(i, own, bounds), d[0], at, b.y0, b.ny, b.z0, b.nz);
      ring.passed(i);
    }
    boxes.push_back(bounds.box(d).value_or(std::pair{degenerate_center(d), degenerate_center(d)}));
  }
  return boxes;
}
}  // namespace

std::optional<std::pair<Vec3, Vec3>> volume_content_box(const BakedVolumeView& volume, UVec3 start,
                                                        UVec3 end) {
  if (!volume.complete()) return std::nullopt;
  const UVec3& d = volume.dims;
  for (int a = 0; a < 3; ++a) {
    end[a] = std::min(end[a], d[a]);
    if (start[a] >= end[a]) return std::nullopt;
  }
  SurfaceBounds bounds(volume);
  for (std::uint32_t z = start[2]; z < end[2]; ++z)
    for (std::uint32_t y = start[1]; y < end[1]; ++y)
      bounds.add_row(volume.distances.data() + (std::uint64_t{z} * d[1] + y) * d[0] + start[0], start[0],
                     end[0], y, z);
  return bounds.box(d);
}

std::pair<Texture, Texture> create_volume_atlas(const Gpu& gpu, Extent3d size) {
  const std::uint32_t usage = TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST;
  Texture distance = gpu.device.create_texture(
      {"sdf-distance", size, 1, 1, TextureDimension::D3, TextureFormat::R16Float, usage, {}});
  Texture color = gpu.device.create_texture(
      {"sdf-color", size, 1, 1, TextureDimension::D3, TextureFormat::Rgba8Unorm, usage, {}});
  return {distance, color};
}

void upload_volume_to_atlas(const Gpu& gpu, const Texture& distance, const Texture& color,
                            const BakedVolumeView& volume, UVec3 origin) {
  if (has_zero(volume.dims) || !volume.complete()) return;
  HalfBlock scratch;
  pack_volume(gpu, distance, color, volume, origin, scratch);
}

namespace {
/// The current atlas can take the new list as it is: it was made by a
/// packing of volumes with the same dims in the same order, so every
/// volume lands where its entry already is, and the voxels no entry covers
/// are still the zeros a new pair would hold. A single volume of the
/// atlas's own size is kept in place as well.
bool atlas_fits(const Texture& atlas, std::span<const AtlasEntry> entries, std::span<const BakedVolumeView> taken,
                Extent3d size) {
  if (taken.empty() || !atlas || entries.size() != taken.size()) return false;
  const BakedVolumeView& first = taken[0];
  if (taken.size() == 1 && atlas.size() == Extent3d{first.dims[0], first.dims[1], first.dims[2]}) return true;
  if (atlas.size() != size) return false;
  for (std::size_t k = 0; k < taken.size(); ++k)
    if (entries[k].dims != taken[k].dims) return false;
  return true;
}

// An atlas kept aside holds at most this much: the list may stay empty for
// the rest of a game.
constexpr std::uint64_t kSpareAtlasBytes = std::uint64_t{64} << 20;

std::uint64_t atlas_bytes(const Texture& distance) {
  const Extent3d s = distance.size();
  return std::uint64_t{s.width} * s.height * s.depth_or_array_layers * (2 + 4);
}
}  // namespace

std::uint32_t sync_field_volumes(Raymarcher& r, const Gpu& gpu, std::span<const BakedVolumeView> volumes) {
  const std::uint64_t limit = gpu.device.limits().max_texture_dimension_3d;
  std::uint64_t x = 1, y = 1, z = 0;
  std::vector<UVec3> origins;
  for (const BakedVolumeView& v : volumes) {
    if (origins.size() == kMaxAtlasEntries || !v.complete()) break;
    const std::uint64_t nx = std::max<std::uint64_t>(x, v.dims[0]),
                        ny = std::max<std::uint64_t>(y, v.dims[1]), nz = z + v.dims[2];
    if (nx > limit || ny > limit || nz > limit) break;
    origins.push_back({0, 0, static_cast<std::uint32_t>(z)});
    x = nx, y = ny, z = nz;
  }
  const auto taken = static_cast<std::uint32_t>(origins.size());
  const Extent3d size{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                      static_cast<std::uint32_t>(std::max<std::uint64_t>(z, 1))};

  // Re-packing the same layout keeps the textures and bind groups.
  const std::span<const BakedVolumeView> packed = volumes.first(taken);
  if (atlas_fits(r.distance_atlas, r.atlas_entries, packed, size)) {
    std::vector<UVec3> at;
    for (const AtlasEntry& e : r.atlas_entries) at.push_back(e.origin);
    const auto boxes = pack_volumes(gpu, r.distance_atlas, r.color_atlas, packed, at);
    for (std::uint32_t k = 0; k < taken; ++k) {
      AtlasEntry& e = r.atlas_entries[k];
      e.dims = volumes[k].dims;  // entry k is volume k, whatever the entry held before
      std::tie(e.content_min, e.content_max) = boxes[k];
    }
    return taken;
  }

  // A list that packs as the spare did takes it back: its voxels outside
  // the entries are still the zeros it was made with and its memory is in,
  // where a new pair would be allocated and zeroed in the frame the shapes
  // arrive. Anything but the empty list ends the spare's keeping.
  std::optional<Raymarcher::SpareAtlas> spare = std::exchange(r.spare_atlas, std::nullopt);
  if (taken == 0) {
    if (!r.atlas_entries.empty() && atlas_bytes(r.distance_atlas) <= kSpareAtlasBytes)
      r.spare_atlas = Raymarcher::SpareAtlas{r.distance_atlas, r.color_atlas, r.atlas_entries};
    else
      r.spare_atlas = std::move(spare);
    spare.reset();
  } else if (spare && atlas_fits(spare->distance, spare->entries, packed, size)) {
    for (std::uint32_t k = 0; k < taken; ++k) origins[k] = spare->entries[k].origin;
  } else {
    spare.reset();
  }
  auto [distance, color] = spare ? std::pair{spare->distance, spare->color} : create_volume_atlas(gpu, size);
  const auto boxes = pack_volumes(gpu, distance, color, packed, origins);
  r.atlas_entries.clear();
  for (std::uint32_t k = 0; k < taken; ++k) {
    AtlasEntry e;
    e.origin = origins[k];
    e.dims = volumes[k].dims;
    std::tie(e.content_min, e.content_max) = boxes[k];
    r.atlas_entries.push_back(e);
  }
  r.distance_atlas = distance;
  r.color_atlas = color;
  rebuild_field_bind_groups(r, gpu.device);
  return taken;
}

void upload_volume_atlas(Raymarcher& r, const Gpu& gpu, std::uint32_t entry, const BakedVolumeView& volume,
                         UVec3 start, UVec3 end) {
  if (entry >= r.atlas_entries.size()) return;
  AtlasEntry& e = r.atlas_entries[entry];
  if (e.dims != volume.dims || !volume.complete()) return;
  const UVec3& d = volume.dims;
  UVec3 lo, hi;
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::min(start[a], d[a]);
    hi[a] = std::min(std::max(end[a], lo[a]), d[a]);
    if (hi[a] <= lo[a]) return;
  }
  const Origin3d at{e.origin[0] + lo[0], e.origin[1] + lo[1], e.origin[2] + lo[2]};
  HalfBlock scratch;
  if (const auto box = write_distances(gpu, r.distance_atlas, volume, lo, hi, at, scratch).box(d)) {
    for (int a = 0; a < 3; ++a) {
      e.content_min[a] = std::fmin(e.content_min[a], box->first[a]);  // fmin/fmax take the non-NaN side
      e.content_max[a] = std::fmax(e.content_max[a], box->second[a]);
    }
  }
  write_colors(gpu, r.color_atlas, volume, lo, hi, at);
}

}  // namespace vexmora_render
