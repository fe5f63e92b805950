// Brush dabs with arbitrary floats on a small slab: every stored distance
// stays finite within the band, key lists come back sorted and unique, and
// the removed volume equals untextured plus the slot volumes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <variant>
#include <vector>

#include "vexmora_field/chunks.hpp"

namespace brushes_fuzz {

using namespace vexmora_field;

// Reads past the end yield zero bytes, so input that runs out midway through a dab still completes
// it with zero arguments.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool more() const { return size - at >= 1; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  // Assembles four bytes, lowest first, and copies the bits, so NaN and infinities reach the
  // brushes: 00 00 80 3f reads as 1.0.
  float real() {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(byte()) << (8 * i);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
};

// Equal keys are adjacent only in a sorted list, so the order test has to pass before the
// duplicate test means anything.
void check_keys(const std::vector<ChunkKey>& keys) {
  if (!std::is_sorted(keys.begin(), keys.end()) || std::adjacent_find(keys.begin(), keys.end()) != keys.end())
    std::abort();
}

// Centres far from the origin make the brush box coarse beyond float
// precision; the terrain code never edits that far out.
float near(float c) { return std::fabs(c) > 1e4f ? std::fmod(c, 1e4f) : c; }

}  // namespace brushes_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brushes_fuzz;
  Input in{data, size};
  Field field(1.0f, 42);
  field.fill_box(Vec3(-8.0f, -4.0f, -8.0f), Vec3(8.0f, 0.0f, 8.0f), Vec3(0.4f, 0.5f, 0.6f));
  const float v = field.voxel_size();
  for (int dab = 0; dab < 8 && in.more(); ++dab) {
    const std::uint8_t op = in.byte();
    const Vec3 c(near(in.real()), near(in.real()), near(in.real()));
    float r = in.real();
    // Bounds the work of one dab while keeping the sign: at voxel size 1, 20 becomes 4 and -20
    // becomes -4. NaN fails the comparison and passes through; infinity becomes NaN.
    if (std::fabs(r) > 16.0f * v) r = std::fmod(r, 16.0f * v);
    const float strength = in.real(), hardness = in.real();
    const auto falloff = static_cast<Falloff>(in.byte());
    switch (op % 5) {
      case 0: {
        // The remainder also yields 4 and 5, which name no operation and must change nothing.
        const SculptResult res = field.sculpt(static_cast<SculptKind>(in.byte() % 6), c, r, strength, hardness, falloff);
        check_keys(res.chunks);
        double sum = res.untextured;
        for (const auto& [slot, vol] : res.slot_volumes) {
          // Matter with top colour byte 0 or 255 carries no palette slot, so it belongs in
          // untextured.
          if (slot == 0 || slot == 255) std::abort();
          sum += vol;
        }
        // The tolerance grows with the volume but never drops below 1e-9, so rounding in tiny sums
        // passes.
        if (std::fabs(sum - res.removed) > 1e-9 * (1.0 + res.removed)) std::abort();
        break;
      }
      case 1:
        check_keys(field.flatten(c, r, strength, hardness, falloff, Vec3(in.real(), in.real(), in.real())));
        break;
      case 2:
        check_keys(field.paint_color(c, r, strength, Vec3(in.real(), in.real(), in.real()), hardness, falloff));
        break;
      case 3:
        check_keys(field.paint_slot(c, r, in.byte()));
        break;
      default: {
        std::vector<Voxel> list;
        // Coordinates span -128 to 127, so many listed voxels lie well outside the slab.
        for (int i = 0; i < 4; ++i)
          list.emplace_back(static_cast<int>(in.byte()) - 128, static_cast<int>(in.byte()) - 128,
                            static_cast<int>(in.byte()) - 128);
        check_keys(field.repair_voxels(list));
      }
    }
  }
  const float b = field.band();
  for (const auto& [key, chunk] : field.chunks()) {
    if (const float* u = std::get_if<float>(&chunk)) {
      // The negated comparison also catches NaN, which a plain greater-than test would let
      // through.
      if (!(std::fabs(*u) <= b)) std::abort();
      continue;
    }
    for (float d : std::get<DenseChunk>(chunk).distances)
      if (!(std::fabs(d) <= b)) std::abort();
  }
  return 0;
}
