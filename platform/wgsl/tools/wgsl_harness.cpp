// Checks a WGSL file: prints "ok" and the reflection, or the first error
// with its line and column. With --glsl, also prints the GLSL 4.50 emitted
// for each entry point (all entry points share one binding map).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "vx_wgsl/glsl.hpp"
#include "vx_wgsl/wgsl.hpp"

int main(int argc, char** argv) {
  bool glsl = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--glsl") == 0) glsl = true;
    else if (!path) path = argv[i];
    else path = nullptr, argc = 0;
  }
  if (!path) {
    std::fprintf(stderr, "usage: wgsl_harness [--glsl] FILE.wgsl\n");
    return 2;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: can't read the file\n", path);
    return 2;
  }
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto r = vx_wgsl::compile(text);
  if (!r) {
    std::cout << path << ":" << r.error().to_string() << "\n";
    return 1;
  }
  std::cout << "ok\n" << vx_wgsl::describe(r->reflection);
  if (!glsl) return 0;
  std::vector<std::string> names;
  for (const auto& e : r->reflection.entry_points) names.push_back(e.name);
  auto bindings = vx_wgsl::default_bindings(r->reflection, names);
  if (!bindings) {
    std::cout << path << ":" << bindings.error().to_string() << "\n";
    return 1;
  }
  int status = 0;
  for (const auto& name : names) {
    auto g = vx_wgsl::emit_glsl(*r->module, name, *bindings);
    std::cout << "---- glsl " << name << "\n";
    if (!g) {
      std::cout << path << ":" << g.error().to_string() << "\n";
      status = 1;
      continue;
    }
    std::cout << *g;
  }
  return status;
}
