#pragma once
// A benchmark's scratch folder. The engine reaches a project's files only
// beneath a root of the file door, so a benchmark that writes its inputs
// (a model, a sound, a project) holds a fresh folder of its own as a root
// for as long as it runs, as a test does, and removes it at the end. A
// program that includes this links vexmora-core.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "vexmora_core/door.hpp"

namespace vx_bench {

class Scratch {
 public:
  /// A new folder `vexmora-<name>-XXXXXX` below the temporary folder, held
  /// as a root. The program stops with a message when it cannot be made.
  explicit Scratch(std::string_view name) {
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    std::string pattern = ((ec ? std::filesystem::path("/tmp") : temp) / ("vexmora-" + std::string(name) + "-XXXXXX")).native();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "cannot make a scratch folder %s: %s\n", pattern.c_str(), std::strerror(errno));
      std::exit(1);
    }
    path_ = pattern;
    root_.emplace(path_);
  }
  ~Scratch() {
    root_.reset();
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

 private:
  std::filesystem::path path_;
  std::optional<vexmora_core::door::RootScope> root_;
};

/// Stops the program with `what` when a benchmark's input was refused or
/// could not be made: a figure measured on nothing would mislead.
[[noreturn]] inline void stop(const std::string& what) {
  std::fprintf(stderr, "the benchmark stops: %s\n", what.c_str());
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace vx_bench
