// Checks a `.vxsl` file: prints "ok" and what the shader declares (stage,
// blend, uniforms, texture slots, lets and outputs with their types), or
// every error as "line:column: message".
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "vexmora_shader/ir.hpp"
#include "vexmora_shader/text.hpp"
#include "vx_wgsl/wgsl.hpp"

namespace {

using namespace vexmora_shader;

std::string number(float v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string located(std::string_view text, const ShaderError& e) {
  vx_wgsl::SourcePos p = vx_wgsl::position_of(text, e.span.start);
  return std::to_string(p.line) + ":" + std::to_string(p.column) + ": " + e.message;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vxsl_harness FILE.vxsl\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: can't read the file\n", argv[1]);
    return 2;
  }
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto ast = vxsl_parse(text);
  if (!ast) {
    std::cout << located(text, ast.error()) << "\n";
    return 1;
  }
  auto checked = vxsl_check_shader(*ast);
  if (!checked) {
    for (const auto& e : checked.error()) std::cout << located(text, e) << "\n";
    return 1;
  }
  std::cout << "ok\n";
  std::cout << "stage " << stage_name(*ast->stage) << "\n";
  std::cout << "blend " << blend_name(ast->blend) << "\n";
  for (const auto& u : ast->uniforms) {
    std::cout << "uniform " << u.name << ": " << (u.is_color ? "color" : value_type_name(u.value_type)) << " = ("
              << number(u.default_value[0]) << ", " << number(u.default_value[1]) << ", " << number(u.default_value[2])
              << ", " << number(u.default_value[3]) << ")";
    if (u.has_range) std::cout << " range(" << number(u.range_lo) << ", " << number(u.range_hi) << ")";
    std::cout << "\n";
  }
  for (const auto& slot : ast->texture_slots) {
    std::cout << "texture " << slot;
    if (auto it = ast->texture_defaults.find(slot); it != ast->texture_defaults.end())
      std::cout << " = \"" << it->second << "\"";
    std::cout << "\n";
  }
  for (const auto& l : ast->lets)
    std::cout << "let " << l.name << ": " << value_type_name(vxsl_node_type(*checked, l.value)) << "\n";
  for (const auto& [name, expr] : ast->outputs)
    std::cout << "output " << name << ": " << value_type_name(vxsl_node_type(*checked, expr)) << "\n";
  return 0;
}
