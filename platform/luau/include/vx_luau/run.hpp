#pragma once
// Runs one Luau chunk on a fresh state with the standard libraries: what the
// command-line harness and the conformance tests both use.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx_luau {

struct RunOutput {
  std::string printed;               // every `print` line, each ending in "\n"
  std::optional<std::string> error;  // the error as the layer reports it
};

/// A script budget for the run, as a host would set it.
struct RunBudget {
  std::uint64_t milliseconds = 0;
  std::size_t megabytes = 0;
};

/// The chunk runs in an environment of its own, as a host runs its scripts;
/// with a budget, under that time and memory budget.
RunOutput run_chunk(std::string_view source, std::string_view chunkname,
                    std::optional<RunBudget> budget = std::nullopt);

/// One chunk as Luau's own conformance runner runs a file: in a coroutine of
/// its own, with `_G` its globals table, which it may write.
RunOutput run_as_luau_runner(std::string_view source, std::string_view chunkname);

}  // namespace vx_luau
