/*
 * A ring that hands floats from one pushing thread to one popping thread without locks. Only push
 * stores write_ and only pop stores read_, each with a release that the other side acquires, so
 * two pushers or two poppers at once would break it. Both counters keep growing, and the mask
 * turns them into slots.
 */
#include "vexmora_audio/stream.hpp"

#include <algorithm>
#include <bit>

namespace vexmora_audio {

namespace {
// A power of two lets the mask stand in for a remainder: a request of 1000 gives 1024.
std::uint64_t ring_capacity(std::uint64_t requested) {
  requested = std::max<std::uint64_t>(requested, 2);
  // Beyond 2^63 no power of two fits; no caller asks for that much.
  return std::bit_ceil(std::min<std::uint64_t>(requested, std::uint64_t{1} << 62));
}
}  // namespace

std::shared_ptr<SampleRing> SampleRing::make(std::uint64_t requested) {
  return std::make_shared<SampleRing>(requested);
}

SampleRing::SampleRing(std::uint64_t requested)
    : capacity_(ring_capacity(requested)), mask_(capacity_ - 1), buffer_(new float[capacity_]()) {}

void SampleRing::push(std::span<const float> samples) {
  const std::uint64_t w = write_.load(std::memory_order_relaxed);
  const std::uint64_t r = read_.load(std::memory_order_acquire);
  const std::uint64_t free = capacity_ - (w - r);
  const std::uint64_t k = std::min<std::uint64_t>(samples.size(), free);
  for (std::uint64_t i = 0; i < k; ++i) buffer_[(w + i) & mask_] = samples[i];
  write_.store(w + k, std::memory_order_release);
  // When the ring is full the newest samples are dropped and counted.
  if (samples.size() > k) overflows_.fetch_add(samples.size() - k, std::memory_order_relaxed);
}

std::optional<float> SampleRing::pop() {
  const std::uint64_t r = read_.load(std::memory_order_relaxed);
  const std::uint64_t w = write_.load(std::memory_order_acquire);
  if (r == w) {
    underruns_.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  const float sample = buffer_[r & mask_];
  read_.store(r + 1, std::memory_order_release);
  return sample;
}

std::uint64_t SampleRing::buffered() const {
  // Reading read_ first keeps the difference from going below zero, since write_ never falls
  // behind it.
  const std::uint64_t r = read_.load(std::memory_order_acquire);
  const std::uint64_t w = write_.load(std::memory_order_acquire);
  return w - r;
}

}  // namespace vexmora_audio
