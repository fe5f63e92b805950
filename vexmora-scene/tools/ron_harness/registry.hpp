#pragma once
// Records that can be named at run time: each entry reads a whole document as
// its record and writes the record back in the layout it is given (the
// command-line harness uses it).
// A document with a file reader of its own (UTF-8 check, upgrade) has a file
// entry, which reads a whole file's bytes the way the project loader does.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vx_ron/codec.hpp"

namespace ron_harness {

class Registry {
 public:
  /// Reads `text` as the record and gives it written back with `config`, or
  /// the reading error.
  using Roundtrip = vx_ron::Result<std::string> (*)(std::string_view text, const vx_ron::WriterConfig& config);

  template <class T>
  void add(std::string_view name) {
    add(name, [](std::string_view text, const vx_ron::WriterConfig& config) -> vx_ron::Result<std::string> {
      auto value = vx_ron::from_str<T>(text);
      if (!value) return std::unexpected(std::move(value.error()));
      return vx_ron::to_string(*value, config);
    });
  }
  void add(std::string_view name, Roundtrip fn) { entries_.push_back({std::string(name), fn}); }

  /// Reads a whole file's bytes with the document's own reader and gives the
  /// record written back, or the error text.
  using FileRoundtrip = std::expected<std::string, std::string> (*)(std::string_view bytes);
  void add_file(std::string_view name, FileRoundtrip fn) { file_entries_.push_back({std::string(name), fn}); }
  FileRoundtrip find_file(std::string_view name) const {
    for (const auto& e : file_entries_)
      if (e.name == name) return e.fn;
    return nullptr;
  }

  /// The entry of `name`, or null; when a name was added twice the first entry answers.
  Roundtrip find(std::string_view name) const {
    for (const auto& e : entries_)
      if (e.name == name) return e.fn;
    return nullptr;
  }
  std::vector<std::string_view> names() const {
    std::vector<std::string_view> out;
    for (const auto& e : file_entries_) out.push_back(e.name);
    for (const auto& e : entries_) out.push_back(e.name);
    return out;
  }

 private:
  struct Entry {
    std::string name;
    Roundtrip fn;
  };
  struct FileEntry {
    std::string name;
    FileRoundtrip fn;
  };
  std::vector<Entry> entries_;
  std::vector<FileEntry> file_entries_;
};

}  // namespace ron_harness
