// The hash of the front end's name tables. Names are a few bytes long and
// every identifier of a shader is looked up, so a short byte loop inlined at
// the lookup beats the library's out-of-line hash of arbitrary lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace vexmora_shader::detail {

// Unaligned little loads of a name's bytes.
inline std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint32_t load4(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Reads a name a word at a time (a name of up to 16 bytes in two loads that
// may overlap), never past its end, then mixes the words with its length.
struct NameHash {
  size_t operator()(std::string_view s) const noexcept {
    const char* p = s.data();
    const size_t n = s.size();
    std::uint64_t a, b;
    if (n >= 8) {
      a = load8(p);
      b = load8(p + n - 8);
      for (size_t at = 8; at + 8 < n; at += 8) a = (a ^ load8(p + at)) * 0x9e3779b97f4a7c15ull;
    } else if (n >= 4) {
      a = load4(p);
      b = load4(p + n - 4);
    } else {
      a = n ? static_cast<unsigned char>(p[0]) : 0;
      b = n ? (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8) |
                  static_cast<unsigned char>(p[n - 1])
            : 0;
    }
    std::uint64_t h = (a ^ (b * 0xc2b2ae3d27d4eb4full) ^ n) * 0x9e3779b97f4a7c15ull;
    return static_cast<size_t>(h ^ (h >> 32));
  }
};

// Whether two names of the same length are the same bytes.
inline bool same_bytes(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    for (size_t at = 0; at + 8 < n; at += 8)
      if (load8(a + at) != load8(b + at)) return false;
    return load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (size_t at = 0; at < n; ++at)
    if (a[at] != b[at]) return false;
  return true;
}

// Names (views that outlive the index) to small values, open-addressed; the
// caller hashes a name once for all the indexes it is looked up in. Names are
// never empty.
template <class V>
class NameIndex {
 public:
  explicit NameIndex(size_t capacity = 64) : slots_(capacity), mask_(capacity - 1) {}

  const V* find(std::string_view name, size_t hash) const {
    const Slot* const slots = slots_.data();
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Slot& s = slots[at];
      if (s.size == 0) return nullptr;
      if (s.hash == static_cast<uint32_t>(hash) && s.size == name.size() && same_bytes(s.data, name.data(), name.size()))
        return &s.value;
    }
  }
  const V* find(std::string_view name) const { return find(name, NameHash{}(name)); }
  // Keeps the first value of a name, as a map's emplace does.
  void emplace(std::string_view name, size_t hash, V value) {
    if (!find(name, hash)) insert_new(name, hash, value);
  }
  void emplace(std::string_view name, V value) { emplace(name, NameHash{}(name), value); }
  // Adds a name the caller knows is not in the index yet.
  void insert_new(std::string_view name, size_t hash, V value) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    put(Slot{name.data(), static_cast<uint32_t>(name.size()), static_cast<uint32_t>(hash), value});
    ++count_;
  }

 private:
  struct Slot {
    const char* data = nullptr;
    uint32_t size = 0;  // 0: an empty slot
    uint32_t hash = 0;
    V value{};
  };
  void put(const Slot& slot) {
    size_t at = slot.hash & mask_;
    while (slots_[at].size != 0) at = (at + 1) & mask_;
    slots_[at] = slot;
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& s : old)
      if (s.size != 0) put(s);
  }
  std::vector<Slot> slots_;
  size_t mask_;  // slots_.size() - 1, a power of two less one
  size_t count_ = 0;
};

}  // namespace vexmora_shader::detail
