// Checking of generated shader text and mapping of error lines back into the
// generated part of a module assembled from a host text, a support prelude
// and generated code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx_wgsl {

struct ModuleCheckFailure {
  std::string message;
  std::optional<uint32_t> line;  // see the two functions below
};

// Number of lines of a text: every line, the last one counted even without
// a final line break ("a\nb" and "a\nb\n" both have 2; "" has 0).
uint32_t count_lines(std::string_view text);

// Parses and validates a whole text. On failure the line is the 1-based
// line of the error.
std::optional<ModuleCheckFailure> validate_wgsl(std::string_view text);

// The text validate_module() checks: host prefix, line break, prelude, line
// break, generated text.
std::string assemble_module(std::string_view host_prefix, std::string_view prelude, std::string_view generated);

// The line of the generated text for a 1-based line of the assembled text:
// line - (prefix lines + prelude lines + 3), or nothing when that is
// negative. With a prefix that ends in a line break this is the 0-based
// index of the generated text's line.
std::optional<uint32_t> generated_line_index(uint32_t assembled_line, uint32_t prefix_lines,
                                             uint32_t prelude_lines);

// Validates the assembled module; on failure the line is counted within the
// generated text (generated_line_index), absent for an error in the prefix
// or the prelude, or without a location.
std::optional<ModuleCheckFailure> validate_module(std::string_view host_prefix, std::string_view prelude,
                                                  std::string_view generated);

}  // namespace vx_wgsl
