#pragma once
// Rendering loops for processors with AVX2 and FMA, chosen at run time.
// Everything here takes plain pointers and numbers: the loops are compiled
// for those instructions alone, and nothing shared with the rest of the
// library may be.
#include <cstddef>
#include <cstdint>

namespace vexmora_audio::wide {

/// Whether this processor (and its operating system) runs the loops below.
bool available();

/// A send of one voice block into a bus, its level ramping from `level` by
/// `step` per sample.
struct SendOut {
  float* left;
  float* right;
  float level;
  float step;
};

inline constexpr std::size_t kMaxSends = 2;

/// One voice block read from a one- or two-channel clip whose every read
/// lies inside it: linear interpolation at a 32.32 fixed-point playhead,
/// the gain glide tl + dl × pw[i] (and tr, dr), the two-stage low-pass of
/// coefficient `lowpass` (1 for none) from and back into `lp_state`, then
/// the block added into its bus and its sends.
struct ClipBlock {
  const float* samples;
  std::size_t channels;
  std::uint64_t position;
  std::uint64_t step;
  std::size_t length;
  const float* powers;
  float tl, dl, tr, dr;
  float lowpass;
  float* lp_state;
  float* bus_left;
  float* bus_right;
  SendOut sends[kMaxSends];
  std::size_t send_count;
};
/// Whether two jobs can be rendered side by side.
bool runs_beside(const ClipBlock& first, const ClipBlock& second);
/// Renders up to kMaxBeside jobs, each able to run beside the first.
inline constexpr std::size_t kMaxBeside = 4;
void clip_blocks(const ClipBlock* const* jobs, std::size_t count);

/// A bus's output pass: the gain glide on both channels, the result added
/// into (or, for `replace`, written over) the destination, the bus zeroed.
/// Returns the peak magnitude of the result; samples that are not numbers
/// do not count.
float bus_out(float* left, float* right, std::size_t n, const float* powers, float tl, float dl, float tr, float dr,
              float* to_left, float* to_right, bool replace);

}  // namespace vexmora_audio::wide
