// Parses arbitrary bytes as a `.vxsl` shader and checks what parses: no
// crash, every error inside the text, operands before their nodes, and
// every node type a value type or "none".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "vexmora_shader/ir.hpp"
#include "vexmora_shader/text.hpp"

namespace vxsl_parse_fuzz {

using namespace vexmora_shader;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "vxsl_parse_fuzz: %s\n", what);
    std::abort();
  }
}

// Both ends may equal the text's size, so an empty span at the very end passes. The default span
// (0, 0) passes for any text, an empty one included.
void span_inside(const SourceSpan& s, size_t size) {
  require(s.start <= s.end && s.end <= size, "error span outside the text");
}

}  // namespace vxsl_parse_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vxsl_parse_fuzz;
  // A view of the input bytes without a copy. They need not end in a zero byte and may hold zeros,
  // so the length goes along with the pointer.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ast = vxsl_parse(text);
  if (!ast) {
    span_inside(ast.error().span, size);
    return 0;
  }
  // An id is a position in `exprs`. Strictly smaller operand ids also mean that operands are in
  // range and that the tree has no cycles.
  for (ExprId id = 0; id < ast->exprs.size(); ++id) {
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          // Kinds without operands match no branch and need no check here.
          if constexpr (std::is_same_v<E, InfixExpr>) require(e.left < id && e.right < id, "operand after its node");
          else if constexpr (std::is_same_v<E, NegExpr>) require(e.operand < id, "operand after its node");
          else if constexpr (std::is_same_v<E, SwizzleExpr>) require(e.base < id, "operand after its node");
          else if constexpr (std::is_same_v<E, CallExpr>) {
            for (const CallArg& a : e.args) require(a.value < id, "operand after its node");
          }
        },
        ast->exprs[id].kind);
  }
  auto checked = vxsl_check_shader(*ast);
  // A shader that parses but fails the check is a normal outcome, as long as it says why.
  if (!checked) {
    require(!checked.error().empty(), "an empty error list");
    for (const auto& e : checked.error()) span_inside(e.span, size);
    return 0;
  }
  require(checked->node_types.size() == ast->exprs.size(), "one type per node");
  for (uint8_t t : checked->node_types) require(t <= 3 || t == kNoType, "a node type out of range");
  return 0;
}
