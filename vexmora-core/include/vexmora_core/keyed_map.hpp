#pragma once
// The entity store's hash map: open addressing with linear probing over a
// keyed hash. Every map takes its own 128-bit key from a per-thread pair drawn
// once from the system random generator, so iteration order differs from run
// to run and from map to map: nothing may depend on it.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "vexmora_core/panic.hpp"

namespace vexmora_core::ecs {

struct HashKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

/// The key for a new map: the calling thread's pair, whose first value is then
/// raised by 1 so that no two maps of one thread share a key.
HashKey next_hash_key();

/// A keyed 64-bit mix of one 64-bit word (two rounds of a folded 128-bit multiply).
inline std::uint64_t keyed_hash(std::uint64_t x, const HashKey& key) {
  using u128 = unsigned __int128;
  u128 m = static_cast<u128>(x ^ key.k0) * static_cast<u128>(key.k1 | 1);
  std::uint64_t h = static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
  m = static_cast<u128>(h ^ 0x9E3779B97F4A7C15ull) * static_cast<u128>(0xBF58476D1CE4E5B9ull ^ key.k0);
  return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
}

/// Map from an integer or pointer key to V. Erasing moves later entries of a
/// probe run back (no tombstones), so a map that only grows and shrinks keeps
/// short probes.
template <class K, class V>
requires(std::is_integral_v<K> || std::is_pointer_v<K>) class KeyedMap {
 public:
  KeyedMap() : key_(next_hash_key()) {}
  KeyedMap(const KeyedMap&) = delete;
  KeyedMap& operator=(const KeyedMap&) = delete;
  KeyedMap(KeyedMap&& other) noexcept
      : key_(other.key_), slots_(std::move(other.slots_)), size_(std::exchange(other.size_, 0)) {}
  KeyedMap& operator=(KeyedMap&& other) noexcept {
    key_ = other.key_;
    slots_ = std::move(other.slots_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const V* find(K key) const {
    if (size_ == 0) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(key);; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.key == key) return &s.value;
    }
  }
  V* find(K key) { return const_cast<V*>(std::as_const(*this).find(key)); }

  /// The value under `key`, entered default-constructed when absent.
  V& get_or_insert(K key) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(key);; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.used) {
        s.used = true;
        s.key = key;
        s.value = V{};
        ++size_;
        return s.value;
      }
      if (s.key == key) return s.value;
    }
  }

  /// Makes room for `n` entries without further growth.
  void reserve(std::size_t n) {
    std::size_t want = 16;
    while (want * 3 < n * 4) want *= 2;
    if (want > slots_.size()) rehash(want);
  }

  /// Sets `key` to `value`, replacing any value held.
  void set(K key, V value) { get_or_insert(key) = std::move(value); }

  /// Removes `key`; answers whether it was present.
  bool erase(K key) {
    if (size_ == 0) return false;
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = home(key);
    for (;; i = (i + 1) & mask) {
      if (!slots_[i].used) return false;
      if (slots_[i].key == key) break;
    }
    // Backward-shift: pull each later entry of the run into the hole when its
    // home position does not lie cyclically between the hole and itself.
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & mask;; j = (j + 1) & mask) {
      Slot& s = slots_[j];
      if (!s.used) break;
      const std::size_t h = home(s.key);
      const bool stays = ((j - h) & mask) < ((j - hole) & mask);
      if (stays) continue;
      slots_[hole].key = s.key;
      slots_[hole].value = std::move(s.value);
      hole = j;
    }
    slots_[hole].used = false;
    slots_[hole].value = V{};
    --size_;
    return true;
  }

  /// Visits every (key, value) in the map's own order, which is arbitrary.
  template <class F>
  void for_each(F&& f) {
    for (Slot& s : slots_)
      if (s.used) f(s.key, s.value);
  }
  template <class F>
  void for_each(F&& f) const {
    for (const Slot& s : slots_)
      if (s.used) f(s.key, s.value);
  }

 private:
  struct Slot {
    K key{};
    bool used = false;
    V value{};
  };

  std::size_t home(K key) const {
    std::uint64_t h;
    if constexpr (std::is_pointer_v<K>) {
      h = keyed_hash(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key)), key_);
    } else {
      // Entity indices come in dense runs. Keys that differ only in their low
      // six bits share one keyed hash and land in one small neighbourhood, so
      // walking entities in order touches few cache lines; everything above
      // those bits is mixed with the map's key.
      const auto bits = static_cast<std::uint64_t>(key);
      h = keyed_hash(bits >> 4, key_) ^ (bits & 15);
    }
    return static_cast<std::size_t>(h) & (slots_.size() - 1);
  }

  void grow() { rehash(slots_.empty() ? 16 : slots_.size() * 2); }

  void rehash(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.clear();
    slots_.resize(capacity);
    size_ = 0;
    for (Slot& s : old)
      if (s.used) get_or_insert(s.key) = std::move(s.value);
  }

  HashKey key_;
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace vexmora_core::ecs
