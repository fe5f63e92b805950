// The `.vxsl` shading language as text: the shared codes, the parsed tree and
// the parser. One file holds one shader; parsing stops at the first error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vexmora_shader {

// Byte offsets into the source, end exclusive. Only the start is shown to
// people (as line and column).
struct SourceSpan {
  uint32_t start = 0;
  uint32_t end = 0;
  bool operator==(const SourceSpan&) const = default;
};

// The one error record of the language; span (0, 0) when it has no place.
struct ShaderError {
  std::string message;
  SourceSpan span;
  bool operator==(const ShaderError&) const = default;
};

enum class ShaderStage : uint8_t { Fragment = 0, Sdf = 1, Sky = 2, Ui = 3, Post = 4 };
enum class BlendMode : uint8_t { Opaque = 0, Alpha = 1, Additive = 2 };
enum class ValueType : uint8_t { Float = 0, Vec2 = 1, Vec3 = 2, Vec4 = 3 };

// The byte that stands for "no type" (not typed yet, or typing failed).
inline constexpr uint8_t kNoType = 255;

// "fragment", "sdf", "sky", "ui", "post".
std::string_view stage_name(ShaderStage stage);
// "opaque", "alpha", "additive".
std::string_view blend_name(BlendMode blend);
// "float", "vec2", "vec3", "vec4".
std::string_view value_type_name(ValueType type);
// Component count: 1 to 4.
constexpr int value_type_width(ValueType type) { return static_cast<int>(type) + 1; }

// The built-in inputs: reserved names, their types and the stages that may
// read them (as a bit per stage code).
struct BuiltinInput {
  std::string_view name;
  ValueType type;
  uint8_t stages;
  bool allows(ShaderStage s) const { return (stages >> static_cast<int>(s)) & 1u; }
};
inline constexpr uint8_t kAllStages = 0x1F;
inline constexpr std::array<BuiltinInput, 10> kBuiltinInputs{{
    {"uv", ValueType::Vec2, 0b11001},  // fragment, ui, post
    {"normal", ValueType::Vec3, 0b00001},
    {"worldPos", ValueType::Vec3, 0b00011},  // fragment, sdf
    {"objectPos", ValueType::Vec3, 0b00001},
    {"viewDir", ValueType::Vec3, 0b00001},
    {"time", ValueType::Float, kAllStages},
    {"instanceColor", ValueType::Vec4, 0b01001},  // fragment, ui
    {"lightDir", ValueType::Vec3, 0b00001},
    {"lightColor", ValueType::Vec3, 0b00001},
    {"skyDir", ValueType::Vec3, 0b00100},  // sky
}};

// Index of a built-in input in kBuiltinInputs.
std::optional<uint32_t> vxsl_builtin_index(std::string_view name);

// One uniform parameter. Every field is copied by the stage compile callers.
struct UniformDecl {
  std::string name;
  std::array<float, 4> default_value{};
  uint32_t has_range = 0;
  float range_lo = 0;
  float range_hi = 0;
  bool is_color = false;
  ValueType value_type = ValueType::Float;
};

using ExprId = uint32_t;

enum class InfixOp : uint8_t { Add = 0, Sub = 1, Mul = 2, Div = 3 };
// '+', '-', '*', '/'.
char infix_symbol(InfixOp op);

struct CallArg {
  std::optional<std::string> name;  // present for `name: value`
  ExprId value = 0;
};

namespace detail {

// Blocks the argument lists of one parse are carved from, freed whole when
// the last list that uses them goes: a shader has a list per call, and one
// allocation each would cost more than the rest of the call's parse. Once
// the parse is done the arena is sealed and gives nothing more (a list that
// grows later takes the heap), so a parsed tree's lists may change on
// several threads at once as ordinary lists may.
class ArgArena {
 public:
  // Null once sealed.
  void* take(size_t bytes, size_t align) {
    if (sealed_) return nullptr;
    size_t at = (used_ + align - 1) & ~(align - 1);
    if (at + bytes > size_) {
      grow(bytes + align);
      at = 0;
    }
    used_ = at + bytes;
    return blocks_.back().block.get() + at;
  }
  void seal() { sealed_ = true; }
  // Whether `p` was carved from this arena.
  bool owns(const void* p) const {
    const auto* b = static_cast<const std::byte*>(p);
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it)
      if (b >= it->block.get() && b < it->block.get() + it->size) return true;
    return false;
  }

 private:
  struct Block {
    std::unique_ptr<std::byte[]> block;
    size_t size;
  };
  void grow(size_t least);
  std::vector<Block> blocks_;
  size_t used_ = 0;
  size_t size_ = 0;
  bool sealed_ = false;
};

}  // namespace detail

// The allocator of a call's argument list: from its parse's arena, or the
// heap when it has none (a list built by hand, or a copy, which owes nothing
// to the arena it came from) or the arena is sealed. A list carved from an
// arena keeps it alive.
template <class T>
class ArgAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  ArgAllocator() = default;
  explicit ArgAllocator(std::shared_ptr<detail::ArgArena> arena) : arena_(std::move(arena)) {}
  template <class U>
  ArgAllocator(const ArgAllocator<U>& other) : arena_(other.arena()) {}

  T* allocate(size_t n) {
    if (arena_)
      if (void* p = arena_->take(n * sizeof(T), alignof(T))) return static_cast<T*>(p);
    return std::allocator<T>{}.allocate(n);
  }
  void deallocate(T* p, size_t n) {
    if (!arena_ || !arena_->owns(p)) std::allocator<T>{}.deallocate(p, n);
  }
  ArgAllocator select_on_container_copy_construction() const { return {}; }
  const std::shared_ptr<detail::ArgArena>& arena() const { return arena_; }

  template <class U>
  bool operator==(const ArgAllocator<U>& other) const {
    return arena_ == other.arena();
  }

 private:
  std::shared_ptr<detail::ArgArena> arena_;
};

using CallArgs = std::vector<CallArg, ArgAllocator<CallArg>>;

// Expression node payloads, one per kind.
struct NumberExpr { double value; };
struct ColorExpr { std::array<float, 4> rgba; };
struct StrExpr { std::string text; };  // the bytes between the quotes
struct BuiltinExpr { uint32_t index; };
struct UniformExpr { uint32_t index; };
struct TextureExpr { uint32_t index; };
struct LetExpr { uint32_t index; };
struct CallExpr { std::string callee; CallArgs args; };
struct InfixExpr { ExprId left; ExprId right; InfixOp op; };
struct NegExpr { ExprId operand; };
struct SwizzleExpr { ExprId base; std::string letters; };

using ExprKind = std::variant<NumberExpr, ColorExpr, StrExpr, BuiltinExpr, UniformExpr, TextureExpr, LetExpr, CallExpr,
                              InfixExpr, NegExpr, SwizzleExpr>;

// A node of the expression arena. Nodes are appended as they are completed,
// so a node's operands always have smaller ids than the node.
struct ExprNode {
  ExprKind kind;
  SourceSpan span;
};

struct LetBinding {
  std::string name;
  ExprId value = 0;
};

struct ShaderAst {
  std::string name;
  std::vector<UniformDecl> uniforms;
  std::vector<std::string> texture_slots;
  std::vector<ExprNode> exprs;
  std::vector<LetBinding> lets;
  std::map<std::string, std::string> texture_defaults;
  std::map<std::string, ExprId> outputs;
  std::map<std::string, std::pair<float, float>> layout;
  BlendMode blend = BlendMode::Opaque;
  std::optional<ShaderStage> stage;
};

// Tokens of the language.
enum class TokenKind : uint8_t { Ident, Number, Str, Color, Punct };
struct ShaderToken {
  TokenKind kind = TokenKind::Punct;
  std::string_view text;  // Ident: the name; Str: the bytes between the quotes; otherwise the token's text
  double number = 0;
  std::array<float, 4> color{};
  char punct = 0;
  SourceSpan span;
};

// Splits the whole text into tokens; the first bad token is the error.
std::expected<std::vector<ShaderToken>, ShaderError> vxsl_tokenize(std::string_view text);

// Parses a shader: the layout annotation, the tokens, the declarations, then
// the layout entries kept for this shader's elements.
// The bounds of one shader, checked before anything is translated: its text
// in bytes and its `let` statements. Past them the driver would be handed a
// program it may take minutes to compile.
inline constexpr size_t kShaderSourceByteLimit = 256 * 1024;
inline constexpr size_t kShaderStatementLimit = 4096;

std::expected<ShaderAst, ShaderError> vxsl_parse(std::string_view text);

}  // namespace vexmora_shader
