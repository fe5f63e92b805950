#pragma once
// Writing a benchmark's project files into its scratch folder.
#include <filesystem>
#include <fstream>
#include <string_view>

namespace vexmora_editor::bench_support {

/// Writes `text` as the whole file, creating the folders above it.
inline void write_project_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace vexmora_editor::bench_support
