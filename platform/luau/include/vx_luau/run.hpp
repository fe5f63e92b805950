#pragma once
// Runs one Luau chunk on a fresh state with the standard libraries: what the
// command-line harness and the conformance tests both use.
#include <optional>
#include <string>
#include <string_view>

namespace vx_luau {

struct RunOutput {
  std::string printed;               // every `print` line, each ending in "\n"
  std::optional<std::string> error;  // the error as the layer reports it
};

RunOutput run_chunk(std::string_view source, std::string_view chunkname);

}  // namespace vx_luau
