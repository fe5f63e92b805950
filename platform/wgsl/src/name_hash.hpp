// A hash for the short names the checker looks up (identifiers, builtin
// function names): a few words mixed at a time, where the standard hash
// runs a general-purpose byte hash on every lookup.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vx_wgsl::detail {

struct NameHash {
  size_t operator()(std::string_view s) const noexcept {
    const char* p = s.data();
    size_t n = s.size();
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    while (n >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
      p += 8;
      n -= 8;
    }
    uint64_t w = 0;
    for (size_t k = 0; k < n; ++k) w |= uint64_t(static_cast<unsigned char>(p[k])) << (8 * k);
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
    return size_t(h);
  }
};

// Names to values in one open-addressed array: a lookup is a probe or two
// over adjacent slots rather than a walk of linked nodes. Values stay where
// they are until the next insertion.
template <class V>
class NameMap {
 public:
  void reserve(size_t n) {
    if (2 * n > slots_.size()) rehash(2 * n);
  }
  // The value under `name`, and whether it was inserted (false: the name was
  // there, and its value is left as it was).
  std::pair<V*, bool> emplace(std::string_view name, const V& v) {
    if (2 * (size_ + 1) > slots_.size()) rehash(2 * (size_ + 1));
    const size_t h = NameHash{}(name);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used) {
        s = Slot{h, name, v, true};
        ++size_;
        return {&s.value, true};
      }
      if (s.hash == h && s.name == name) return {&s.value, false};
    }
  }
  V* find(std::string_view name) {
    if (size_ == 0) return nullptr;
    const size_t h = NameHash{}(name);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.hash == h && s.name == name) return &s.value;
    }
  }

 private:
  struct Slot {
    size_t hash = 0;
    std::string_view name;
    V value{};
    bool used = false;
  };
  void rehash(size_t want) {
    size_t cap = 16;
    while (cap < want) cap *= 2;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
    for (Slot& s : old)
      if (s.used)
        for (size_t i = s.hash & mask_;; i = (i + 1) & mask_)
          if (!slots_[i].used) {
            slots_[i] = s;
            break;
          }
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

// The names seen so far of a structure's members or a function's
// parameters, to find a repeated one: most lists are short and are scanned
// in place; a long one moves to a set so it stays linear.
class SeenNames {
 public:
  // False when `name` was inserted before.
  bool insert(std::string_view name) {
    if (count_ < kFew) {
      for (size_t i = 0; i < count_; ++i)
        if (few_[i] == name) return false;
      few_[count_++] = name;
      return true;
    }
    if (count_ == kFew) {
      many_.insert(few_, few_ + kFew);
      ++count_;
    }
    return many_.insert(name).second;
  }

 private:
  static constexpr size_t kFew = 16;
  std::string_view few_[kFew];
  size_t count_ = 0;
  std::unordered_set<std::string_view, NameHash> many_;
};

}  // namespace vx_wgsl::detail
