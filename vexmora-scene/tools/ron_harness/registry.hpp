#pragma once
// Records that can be named at run time: each entry reads a whole document as
// its record and writes the record back (the command-line harness uses it).
#include <string>
#include <string_view>
#include <vector>

#include "vx_ron/codec.hpp"

namespace ron_harness {

class Registry {
 public:
  /// Reads `text` as the record and gives it written back, or the reading error.
  using Roundtrip = vx_ron::Result<std::string> (*)(std::string_view text);

  template <class T>
  void add(std::string_view name) {
    add(name, [](std::string_view text) -> vx_ron::Result<std::string> {
      auto value = vx_ron::from_str<T>(text);
      if (!value) return std::unexpected(std::move(value.error()));
      return vx_ron::to_string(*value);
    });
  }
  void add(std::string_view name, Roundtrip fn) { entries_.push_back({std::string(name), fn}); }

  /// The entry of `name`, or null; when a name was added twice the first entry answers.
  Roundtrip find(std::string_view name) const {
    for (const auto& e : entries_)
      if (e.name == name) return e.fn;
    return nullptr;
  }
  std::vector<std::string_view> names() const {
    std::vector<std::string_view> out;
    for (const auto& e : entries_) out.push_back(e.name);
    return out;
  }

 private:
  struct Entry {
    std::string name;
    Roundtrip fn;
  };
  std::vector<Entry> entries_;
};

}  // namespace ron_harness
