// luau_harness [--emit] [--budget MS MB] FILE: runs a Luau file through the
// dialect layer on a fresh state and prints what the script prints, or the
// error as the layer reports it (exit code 1). With --budget the script runs
// under that time (milliseconds) and memory (megabytes) budget, as a host
// runs it. With --emit it prints the emitted Lua instead.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "vx_luau/run.hpp"
#include "vx_luau/translate.hpp"

namespace {

constexpr const char* kUsage = "usage: luau_harness [--emit] [--budget MS MB] [--runner] FILE\n";

// A whole positive number of at most nine digits.
std::optional<unsigned long> count_arg(const char* s) {
  if (!s || !*s || std::strlen(s) > 9) return std::nullopt;
  unsigned long v = 0;
  for (const char* p = s; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned long>(*p - '0');
  }
  if (v == 0) return std::nullopt;
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  bool emit = false;
  bool runner = false;  // as Luau's conformance runner runs a file
  const char* path = nullptr;
  std::optional<vx_luau::RunBudget> budget;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--emit") == 0) {
      emit = true;
    } else if (std::strcmp(argv[i], "--runner") == 0) {
      runner = true;
    } else if (std::strcmp(argv[i], "--budget") == 0) {
      auto ms = count_arg(i + 1 < argc ? argv[i + 1] : nullptr);
      auto mb = count_arg(i + 2 < argc ? argv[i + 2] : nullptr);
      if (!ms || !mb) {
        std::fprintf(stderr, "--budget takes a time in milliseconds and a memory size in megabytes, both above 0\n%s",
                     kUsage);
        return 2;
      }
      budget = vx_luau::RunBudget{*ms, *mb};
      i += 2;
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::printf("%s", kUsage);
      return 0;
    } else {
      path = argv[i];
    }
  }
  if (!path) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot be read\n", path);
    return 2;
  }
  std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string chunk = std::filesystem::path(path).stem().string();
  if (emit) {
    auto lua = vx_luau::translate(source, chunk);
    if (!lua) {
      std::fprintf(stderr, "%s\n", lua.error().message.c_str());
      return 1;
    }
    std::fwrite(lua->data(), 1, lua->size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  auto out = runner ? vx_luau::run_as_luau_runner(source, std::filesystem::path(path).filename().string())
                    : vx_luau::run_chunk(source, chunk, budget);
  std::fwrite(out.printed.data(), 1, out.printed.size(), stdout);
  if (out.error) {
    std::fprintf(stderr, "%s\n", out.error->c_str());
    return 1;
  }
  return 0;
}
