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

struct NameHash {
  size_t operator()(std::string_view s) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

// Names (views that outlive the index) to small values, open-addressed; the
// caller hashes a name once for all the indexes it is looked up in. Names are
// never empty.
template <class V>
class NameIndex {
 public:
  explicit NameIndex(size_t capacity = 64) : slots_(capacity) {}

  const V* find(std::string_view name, size_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& s = slots_[at];
      if (s.size == 0) return nullptr;
      if (s.hash == static_cast<uint32_t>(hash) && s.size == name.size() &&
          std::memcmp(s.data, name.data(), name.size()) == 0)
        return &s.value;
    }
  }
  const V* find(std::string_view name) const { return find(name, NameHash{}(name)); }
  // Keeps the first value of a name, as a map's emplace does.
  void emplace(std::string_view name, size_t hash, V value) {
    if (find(name, hash)) return;
    if (2 * (count_ + 1) > slots_.size()) grow();
    put(Slot{name.data(), static_cast<uint32_t>(name.size()), static_cast<uint32_t>(hash), value});
    ++count_;
  }
  void emplace(std::string_view name, V value) { emplace(name, NameHash{}(name), value); }

 private:
  struct Slot {
    const char* data = nullptr;
    uint32_t size = 0;  // 0: an empty slot
    uint32_t hash = 0;
    V value{};
  };
  void put(const Slot& slot) {
    const size_t mask = slots_.size() - 1;
    size_t at = slot.hash & mask;
    while (slots_[at].size != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.size != 0) put(s);
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace vexmora_shader::detail
