// Checks a WGSL file: prints "ok" and the reflection, or the first error
// with its line and column.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "vx_wgsl/wgsl.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wgsl_harness FILE.wgsl\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: can't read the file\n", argv[1]);
    return 2;
  }
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto r = vx_wgsl::compile(text);
  if (!r) {
    std::cout << argv[1] << ":" << r.error().to_string() << "\n";
    return 1;
  }
  std::cout << "ok\n" << vx_wgsl::describe(r->reflection);
  return 0;
}
