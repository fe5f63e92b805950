/*
 * Checks WGSL text by compiling it, alone or joined from a host prefix, a prelude and a generated
 * part. For joined text, the failing line is mapped back into the generated part.
 */
#include "vx_wgsl/module_check.hpp"

#include "vx_wgsl/wgsl.hpp"

namespace vx_wgsl {

uint32_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  uint32_t n = 0;
  for (char c : text)
    if (c == '\n') ++n;
  // An unfinished last line counts too: "a\nb" has two lines, "a\n" one.
  if (text.back() != '\n') ++n;
  return n;
}

std::optional<ModuleCheckFailure> validate_wgsl(std::string_view text) {
  auto r = compile(text);
  if (r) return std::nullopt;
  return ModuleCheckFailure{r.error().message, r.error().pos.line};
}

std::string assemble_module(std::string_view host_prefix, std::string_view prelude, std::string_view generated) {
  std::string s;
  s.reserve(host_prefix.size() + prelude.size() + generated.size() + 2);
  s.append(host_prefix);
  s.push_back('\n');
  s.append(prelude);
  s.push_back('\n');
  s.append(generated);
  return s;
}

std::optional<uint32_t> generated_line_index(uint32_t assembled_line, uint32_t prefix_lines, uint32_t prelude_lines) {
  int64_t v = int64_t(assembled_line) - (int64_t(prefix_lines) + int64_t(prelude_lines) + 3);
  if (v < 0) return std::nullopt;
  return uint32_t(v);
}

std::optional<ModuleCheckFailure> validate_module(std::string_view host_prefix, std::string_view prelude,
                                                  std::string_view generated) {
  auto failure = validate_wgsl(assemble_module(host_prefix, prelude, generated));
  if (!failure) return std::nullopt;
  // A failure before the generated part keeps its message but loses its line.
  if (failure->line) failure->line = generated_line_index(*failure->line, count_lines(host_prefix), count_lines(prelude));
  return failure;
}

}  // namespace vx_wgsl
