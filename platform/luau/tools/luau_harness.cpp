// luau_harness [--emit] FILE: runs a Luau file through the dialect layer on a
// fresh state and prints what the script prints, or the error as the layer
// reports it (exit code 1). With --emit it prints the emitted Lua instead.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "vx_luau/run.hpp"
#include "vx_luau/translate.hpp"

int main(int argc, char** argv) {
  bool emit = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--emit") == 0)
      emit = true;
    else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: luau_harness [--emit] FILE\n");
      return 0;
    } else
      path = argv[i];
  }
  if (!path) {
    std::fprintf(stderr, "usage: luau_harness [--emit] FILE\n");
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
  auto out = vx_luau::run_chunk(source, chunk);
  std::fwrite(out.printed.data(), 1, out.printed.size(), stdout);
  if (out.error) {
    std::fprintf(stderr, "%s\n", out.error->c_str());
    return 1;
  }
  return 0;
}
