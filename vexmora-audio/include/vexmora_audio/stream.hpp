#pragma once
// A lock-free ring of samples between exactly one producer thread and one
// consumer thread. Positions are counts of samples ever written and read;
// each side publishes its own position with release ordering after the
// samples it covers, so neither side ever waits for the other.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace vexmora_audio {

class SampleRing {
 public:
  /// A ring holding the smallest power of two ≥ `requested` samples (at least 2).
  static std::shared_ptr<SampleRing> make(std::uint64_t requested);
  explicit SampleRing(std::uint64_t requested);

  /// Producer side: stores as many samples as fit; the newest ones of the
  /// call are dropped (and counted) when the ring is full.
  void push(std::span<const float> samples);
  /// Consumer side: the oldest sample, or none (counted) when empty.
  std::optional<float> pop();
  std::uint64_t buffered() const;

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
  std::uint64_t overflows() const { return overflows_.load(std::memory_order_relaxed); }

 private:
  std::uint64_t capacity_;
  std::uint64_t mask_;
  std::unique_ptr<float[]> buffer_;
  std::atomic<std::uint64_t> write_{0};
  std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> underruns_{0};
  std::atomic<std::uint64_t> overflows_{0};
};

}  // namespace vexmora_audio
