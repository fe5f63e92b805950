#pragma once
// Memory that several holders share under one limit, safe to take from any
// thread: a decode on a worker weighs what it will hold before it spends it,
// beside what the game already holds.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace vexmora_core {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  /// Takes `bytes` when they fit beside what is held; false, taking
  /// nothing, when they would pass the limit.
  bool try_take(std::uint64_t bytes) {
    std::uint64_t held = held_.load(std::memory_order_relaxed);
    do {
      if (bytes > limit_ || held > limit_ - bytes) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
  }
  /// Takes `bytes` whatever is held (memory already spent being booked).
  void take(std::uint64_t bytes) { held_.fetch_add(bytes, std::memory_order_relaxed); }
  void give_back(std::uint64_t bytes) {
    std::uint64_t held = held_.load(std::memory_order_relaxed);
    while (!held_.compare_exchange_weak(held, held - std::min(held, bytes), std::memory_order_relaxed)) {
    }
  }
  std::uint64_t held() const { return held_.load(std::memory_order_relaxed); }
  std::uint64_t limit() const { return limit_; }

 private:
  std::atomic<std::uint64_t> held_{0};
  const std::uint64_t limit_;
};

/// Bytes taken from a budget, given back when the hold goes (moved, never
/// copied).
class BudgetHold {
 public:
  BudgetHold() = default;
  BudgetHold(std::shared_ptr<MemoryBudget> budget, std::uint64_t bytes) : budget_(std::move(budget)), bytes_(bytes) {}
  BudgetHold(BudgetHold&& other) noexcept : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}
  BudgetHold& operator=(BudgetHold&& other) noexcept {
    if (this != &other) {
      reset();
      budget_ = std::move(other.budget_);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  BudgetHold(const BudgetHold&) = delete;
  BudgetHold& operator=(const BudgetHold&) = delete;
  ~BudgetHold() { reset(); }

  /// Takes `bytes` more into this hold; false when they do not fit.
  bool grow(std::uint64_t bytes) {
    if (!budget_ || !budget_->try_take(bytes)) return false;
    bytes_ += bytes;
    return true;
  }
  /// Joins another hold of the same budget into this one.
  void join(BudgetHold&& other) {
    if (!budget_) budget_ = other.budget_;
    bytes_ += std::exchange(other.bytes_, 0);
    other.budget_.reset();
  }
  /// Keeps at most `bytes` of the hold, giving the rest back.
  void keep(std::uint64_t bytes) {
    if (bytes >= bytes_) return;
    if (budget_) budget_->give_back(bytes_ - bytes);
    bytes_ = bytes;
  }
  void reset() {
    if (budget_ && bytes_) budget_->give_back(bytes_);
    budget_.reset();
    bytes_ = 0;
  }
  std::uint64_t bytes() const { return bytes_; }
  const std::shared_ptr<MemoryBudget>& budget() const { return budget_; }

 private:
  std::shared_ptr<MemoryBudget> budget_;
  std::uint64_t bytes_ = 0;
};

}  // namespace vexmora_core
