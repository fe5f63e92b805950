// Checks a `.vxsl` file: prints "ok" and what the shader declares (stage,
// blend, uniforms, texture slots, lets and outputs with their types), or
// every error as "line:column: message". With --stage it runs that stage's
// compile entry and prints the generated WGSL, the packed parameter bytes,
// the slot defaults and the line map, or the entry's error text exactly.
#include <charconv>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <string>

#include "vexmora_core/door.hpp"
#include "vexmora_shader/ir.hpp"
#include "vexmora_shader/text.hpp"
#include "vexmora_shader/transpile.hpp"
#include "vx_wgsl/wgsl.hpp"

namespace {

using namespace vexmora_shader;

// Without a format or precision, to_chars writes the shortest digits that read back as the same
// float, so 0.1f prints as 0.1 and not 0.100000001. That form always fits in 32 characters, so
// r.ec isn't looked at. No terminating zero is written, hence the string built from the pointer
// range.
std::string number(float v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Only the start of the span is used. The text must be the very string that was parsed, since the
// offset is turned into a line and column by position in it.
std::string located(std::string_view text, const ShaderError& e) {
  vx_wgsl::SourcePos p = vx_wgsl::position_of(text, e.span.start);
  return std::to_string(p.line) + ":" + std::to_string(p.column) + ": " + e.message;
}

void print_bytes(const std::vector<uint8_t>& bytes) {
  std::cout << "params " << bytes.size() << " bytes\n";
  // Steps over whole rows of four floats. The bound keeps each 16-byte copy inside the vector: 48
  // bytes give three rows, and an empty vector prints only the size line.
  for (size_t i = 0; i + 16 <= bytes.size(); i += 16) {
    float v[4];
    std::memcpy(v, bytes.data() + i, 16);
    std::cout << "  " << number(v[0]) << ", " << number(v[1]) << ", " << number(v[2]) << ", " << number(v[3]) << "\n";
  }
}

void print_line_map(const std::vector<LineMapEntry>& map) {
  for (const auto& e : map) std::cout << "line " << e.line << " <- " << e.span.start << ".." << e.span.end << "\n";
}

// Returns the process exit code: 0 when the stage compiled, 1 when it was refused, 2 for a stage
// name it doesn't know. Compile errors go to stdout with the rest of the result; only the unknown
// name goes to stderr.
int compile_stage(const std::string& stage, const std::string& text) {
  auto fail = [](const std::string& e) {
    std::cout << e << "\n";
    return 1;
  };
  if (stage == "fragment") {
    auto r = vxsl_compile_fragment(text);
    if (!r) return fail(r.error());
    std::cout << r->wgsl;
    print_bytes(vxsl_pack_fragment_params(r->uniforms, r->texture_slots, {}, {}));
    // The slots and their defaults are parallel lists, matched by index k.
    for (size_t k = 0; k < r->texture_slots.size(); ++k)
      std::cout << "slot " << r->texture_slots[k] << " = " << r->texture_defaults[k].value_or("(none)") << "\n";
    print_line_map(r->line_map);
  } else if (stage == "ui" || stage == "post") {
    // The stage that wasn't asked for gets a default-constructed expected, which holds an empty
    // value and not an error. Both variables therefore exist for the shared printing below, which
    // picks one by the stage name.
    auto ui = stage == "ui" ? vxsl_compile_ui(text) : std::expected<GeneratedUi, std::string>();
    auto post = stage == "post" ? vxsl_compile_post(text) : std::expected<GeneratedPost, std::string>();
    if (stage == "ui" && !ui) return fail(ui.error());
    if (stage == "post" && !post) return fail(post.error());
    const auto& wgsl = stage == "ui" ? ui->wgsl : post->wgsl;
    const auto& uniforms = stage == "ui" ? ui->uniforms : post->uniforms;
    std::cout << wgsl;
    print_bytes(vxsl_pack_uniforms(uniforms, {}));
    print_line_map(stage == "ui" ? ui->line_map : post->line_map);
  } else if (stage == "sky") {
    auto r = vxsl_compile_sky(text);
    if (!r) return fail(r.error());
    std::cout << r->wgsl;
    print_bytes(vxsl_pack_uniforms(r->uniforms, {}));
  } else if (stage == "sdf") {
    auto r = vxsl_compile_sdf(text);
    if (!r) return fail(r.error());
    // Wrapping is a second step that can fail after a good compile. Its error still needs the
    // source text to be formatted, unlike the ready string from vxsl_compile_sdf.
    auto shape = vxsl_wrap_sdf(r->shader, r->checked, 0);
    if (!shape) return fail(vxsl_error_text(text, shape.error()));
    std::cout << shape->distance_wgsl << shape->color_wgsl;
    print_bytes(vxsl_pack_uniforms(shape->uniforms, {}));
  } else {
    std::fprintf(stderr, "unknown stage %s (fragment, sdf, sky, ui or post)\n", stage.c_str());
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string stage;
  const char* path = nullptr;
  // A second file name clears path and ends the loop, so the usage text appears. When --stage is
  // repeated, the last one wins.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--stage" && i + 1 < argc) stage = argv[++i];
    else if (!path) path = argv[i];
    else path = nullptr, i = argc;
  }
  if (!path) {
    std::fprintf(stderr, "usage: vxsl_harness [--stage fragment|sdf|sky|ui|post] FILE.vxsl\n");
    return 2;
  }
  // The tool's own input, read as named.
  auto read = vexmora_core::door::own::read_file(path);
  if (!read) {
    std::fprintf(stderr, "%s: can't read the file\n", path);
    return 2;
  }
  std::string text = std::move(*read);
  // With a stage given, the parse and check below are skipped and the compile entry alone decides
  // the result.
  if (!stage.empty()) return compile_stage(stage, text);
  auto ast = vxsl_parse(text);
  if (!ast) {
    std::cout << located(text, ast.error()) << "\n";
    return 1;
  }
  // Parsing stops with one error, while the check returns a list, printed one per line.
  auto checked = vxsl_check_shader(*ast);
  if (!checked) {
    for (const auto& e : checked.error()) std::cout << located(text, e) << "\n";
    return 1;
  }
  std::cout << "ok\n";
  std::cout << "stage " << stage_name(*ast->stage) << "\n";
  std::cout << "blend " << blend_name(ast->blend) << "\n";
  for (const auto& u : ast->uniforms) {
    // All four default components are printed whatever the uniform's type, so a single float also
    // shows four numbers.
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
  // The syntax tree supplies names and expression nodes; their types come from the check result,
  // looked up by node.
  for (const auto& l : ast->lets)
    std::cout << "let " << l.name << ": " << value_type_name(vxsl_node_type(*checked, l.value)) << "\n";
  for (const auto& [name, expr] : ast->outputs)
    std::cout << "output " << name << ": " << value_type_name(vxsl_node_type(*checked, expr)) << "\n";
  return 0;
}
