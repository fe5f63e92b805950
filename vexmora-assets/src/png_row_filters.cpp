/*
 * Picks the PNG filter type for rows of 8-bit RGBA and produces their filtered bytes. For each row
 * it totals what the five filters would leave, as signed magnitudes, and takes the type with the
 * smallest total; filtering then subtracts that type's predictor from each byte. With SSE2 both
 * jobs run sixteen bytes at a time after the first pixel, and scalar code finishes the row, so the
 * two forms must give identical bytes. Predictions read the unfiltered rows, and nothing is kept
 * between calls, so rows can be handled in any order.
 */
#include "png_row_filters.hpp"

#include <array>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vexmora_assets::detail {
namespace {

// Bytes per RGBA pixel, and so the distance back to the same channel of the pixel on the left.
constexpr std::size_t kPixel = 4;

// A filtered byte's weight: its magnitude as a signed byte.
inline unsigned weight(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// The distances from a + b - c to each neighbour, with the common terms cancelled. Ties go to a,
// then b, then c. For a = 10, b = 20, c = 12 they are 8, 2 and 6, so b is returned.
inline std::uint8_t paeth(int a, int b, int c) {
  const int pa = b > c ? b - c : c - b;
  const int pb = a > c ? a - c : c - a;
  const int s = a + b - 2 * c;
  const int pc = s < 0 ? -s : s;
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The five sums over bytes [from, to), `from` at least one pixel in.
void add_sums(const std::uint8_t* x, const std::uint8_t* b, std::size_t from, std::size_t to,
              std::array<std::uint64_t, 5>& sums) {
  for (std::size_t i = from; i < to; ++i) {
    const int xv = x[i], av = x[i - kPixel], bv = b[i], cv = b[i - kPixel];
    sums[0] += weight(static_cast<std::uint8_t>(xv));
    // The cast wraps modulo 256, as the filtered byte does: 3 - 5 becomes 254, which weighs 2.
    sums[1] += weight(static_cast<std::uint8_t>(xv - av));
    sums[2] += weight(static_cast<std::uint8_t>(xv - bv));
    sums[3] += weight(static_cast<std::uint8_t>(xv - ((av + bv) >> 1)));
    sums[4] += weight(static_cast<std::uint8_t>(xv - paeth(av, bv, cv)));
  }
}

#ifdef __SSE2__
// floor((a + b) / 2) of sixteen bytes: the rounding-up average less the bit
// it rounded up.
inline __m128i mean16(__m128i a, __m128i b) {
  // For 3 and 4 the rounded average is 4 and the odd bit is 1, giving 3, the same as the scalar (a
  // + b) >> 1.
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// The Paeth predictor of sixteen bytes: left `a`, above `b`, upper left `c`.
inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  // Sixteen-bit lanes are needed because a + b - 2c runs from -510 to 510.
  auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
  auto choose16 = [&](__m128i a16, __m128i b16, __m128i c16) {
    const __m128i pa = abs16(_mm_sub_epi16(b16, c16));
    const __m128i pb = abs16(_mm_sub_epi16(a16, c16));
    const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(a16, b16), _mm_add_epi16(c16, c16)));
    // Strict comparisons mark where a loses, so equal distances keep a, and below them b, in the
    // scalar order.
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i take_c = _mm_cmpgt_epi16(pb, pc);
    const __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_c, c16), _mm_andnot_si128(take_c, b16));
    return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a16));
  };
  const __m128i lo = choose16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
  const __m128i hi = choose16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
  // Each lane holds one of the input bytes, so the saturating pack changes no value and restores
  // the byte order.
  return _mm_packus_epi16(lo, hi);
}

// Sixteen bytes at a time; returns where it stopped.
std::size_t add_sums_sse2(const std::uint8_t* x, const std::uint8_t* b, std::size_t from, std::size_t to,
                          std::array<std::uint64_t, 5>& sums) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc[5] = {zero, zero, zero, zero, zero};
  auto add = [&](int k, __m128i d) {
    // min(d, -d) as unsigned bytes is the signed magnitude (128 stays 128).
    const __m128i m = _mm_min_epu8(d, _mm_sub_epi8(zero, d));
    // The sum of absolute differences against zero adds each half's eight bytes into a 64-bit
    // lane, so the byte totals cannot wrap.
    acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(m, zero));
  };
  std::size_t i = from;
  for (; i + 16 <= to; i += 16) {
    const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    const __m128i av = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i - kPixel));
    const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i - kPixel));
    add(0, xv);
    add(1, _mm_sub_epi8(xv, av));
    add(2, _mm_sub_epi8(xv, bv));
    add(3, _mm_sub_epi8(xv, mean16(av, bv)));
    add(4, _mm_sub_epi8(xv, paeth16(av, bv, cv)));
  }
  for (int k = 0; k < 5; ++k) {
    alignas(16) std::uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc[k]);
    // Added to the caller's totals, not stored over them, since they already hold the first pixel.
    sums[k] += lanes[0] + lanes[1];
  }
  return i;
}
#endif

#ifdef __SSE2__
// The filter's predictor of sixteen bytes: left `a`, above `b`, upper left `c`.
inline __m128i predict16(std::uint8_t filter, __m128i a, __m128i b, __m128i c) {
  // Must agree with the scalar predict for every type; type 0 predicts zero and leaves the bytes
  // as they are.
  switch (filter) {
    case 1: return a;
    case 2: return b;
    case 3: return mean16(a, b);
    case 4: return paeth16(a, b, c);
    default: return _mm_setzero_si128();
  }
}
#endif

// The filter's predictor of one byte.
inline int predict(std::uint8_t filter, int a, int b, int c) {
  switch (filter) {
    case 1: return a;
    case 2: return b;
    case 3: return (a + b) >> 1;
    case 4: return paeth(a, b, c);
    default: return 0;
  }
}

}  // namespace

// Writes exactly `bytes` bytes and not the filter type, which the caller stores in front. `out`
// must not overlap either input, because later predictions still read the original bytes.
void filter_row(std::uint8_t filter, const std::uint8_t* row, const std::uint8_t* above, std::size_t bytes,
                std::uint8_t* out) {
  // The first pixel has nothing to its left (nor above-left).
  const std::size_t first = bytes < kPixel ? bytes : kPixel;
  for (std::size_t i = 0; i < first; ++i)
    out[i] = static_cast<std::uint8_t>(row[i] - predict(filter, 0, above[i], 0));
  std::size_t i = first;
#ifdef __SSE2__
  for (; i + 16 <= bytes; i += 16) {
    const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i av = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - kPixel));
    const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
    const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i - kPixel));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(xv, predict16(filter, av, bv, cv)));
  }
#endif
  for (; i < bytes; ++i)
    out[i] = static_cast<std::uint8_t>(row[i] - predict(filter, row[i - kPixel], above[i], above[i - kPixel]));
}

std::uint8_t choose_row_filter(const std::uint8_t* row, const std::uint8_t* above, std::size_t bytes) {
  std::array<std::uint64_t, 5> sums{};
  // The first pixel has nothing to its left: sub keeps it, average halves
  // the byte above, Paeth predicts the byte above.
  const std::size_t first = bytes < kPixel ? bytes : kPixel;
  for (std::size_t i = 0; i < first; ++i) {
    // With left and upper left both zero, Paeth's distance to the byte above is 0, hence the same
    // term as for up.
    const int xv = row[i], bv = above[i];
    sums[0] += weight(static_cast<std::uint8_t>(xv));
    sums[1] += weight(static_cast<std::uint8_t>(xv));
    sums[2] += weight(static_cast<std::uint8_t>(xv - bv));
    sums[3] += weight(static_cast<std::uint8_t>(xv - (bv >> 1)));
    sums[4] += weight(static_cast<std::uint8_t>(xv - bv));
  }
  std::size_t i = first;
#ifdef __SSE2__
  // A 400-byte row has 4 bytes summed above, 384 here in 24 blocks, and the last 12 by the scalar
  // loop.
  i = add_sums_sse2(row, above, i, bytes, sums);
#endif
  add_sums(row, above, i, bytes, sums);
  std::uint8_t best = 0;
  // Strictly less, so a tie keeps the lower type: an all-zero row under another has five zero sums
  // and gets type 0.
  for (std::uint8_t k = 1; k < 5; ++k)
    if (sums[k] < sums[best]) best = k;
  return best;
}

// Expects rows packed without padding and returns one type per row; a height of zero gives an
// empty vector.
std::vector<std::uint8_t> choose_row_filters(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
  const std::size_t bytes = std::size_t{width} * kPixel;
  std::vector<std::uint8_t> out(height);
  // Stands in for the missing row above the first one.
  const std::vector<std::uint8_t> zeros(height ? bytes : 0, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rgba + std::size_t{y} * bytes;
    out[y] = choose_row_filter(row, y == 0 ? zeros.data() : row - bytes, bytes);
  }
  return out;
}

}  // namespace vexmora_assets::detail
