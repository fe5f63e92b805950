// Located messages of the WGSL front end.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace vx_wgsl {

// A place in the source: byte offset, 1-based line and 1-based column
// (columns count characters, not bytes).
struct SourcePos {
  uint32_t offset = 0;
  uint32_t line = 1;
  uint32_t column = 1;
};

// The first problem found in a module.
struct Diagnostic {
  SourcePos pos;
  std::string message;  // e.g. "unresolved identifier 'foo'"

  // "3:14: error: unresolved identifier 'foo'"
  std::string to_string() const;
};

template <class T>
using Result = std::expected<T, Diagnostic>;

}  // namespace vx_wgsl
