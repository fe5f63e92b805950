// A checked shader as WGSL: expression and op emission, the stage wrappers
// with their uniform-block packing, the support prelude the generated code
// calls, its validation, and the one compile entry per stage.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_shader/ir.hpp"
#include "vexmora_shader/text.hpp"
#include "vx_wgsl/module_check.hpp"

namespace vexmora_shader {

enum class EmitTarget : uint8_t { Fragment = 0, Sdf = 1, Sky = 2, Ui = 3, Post = 4 };

// A generated line (0-based within the emitter's text) and the `.vxsl` span
// that produced it.
struct LineMapEntry {
  uint32_t line = 0;
  SourceSpan span;
  bool operator==(const LineMapEntry&) const = default;
};

// Lines accumulated by one wrapper call; borrows the shader and its check.
struct ShaderEmitter {
  EmitTarget target = EmitTarget::Fragment;
  uint32_t shape_index = 0;
  std::string text;
  std::vector<LineMapEntry> line_map;
  uint32_t line_counter = 0;
  const ShaderAst* shader = nullptr;
  const CheckedShader* checked = nullptr;
};

using Emitted = std::expected<std::string, ShaderError>;

// Appends one line (and a line-map entry first when a span is given).
void vxsl_push_line(ShaderEmitter& e, std::string line, std::optional<SourceSpan> span = std::nullopt);
Emitted vxsl_emit_expr(const ShaderEmitter& e, ExprId node);
Emitted vxsl_emit_op(const ShaderEmitter& e, ExprId node);
std::expected<std::vector<std::string>, ShaderError> vxsl_emit_args(const ShaderEmitter& e, const LoweredCall& call,
                                                                    SourceSpan at);
// One lowered argument at a target width (none: never splatted).
Emitted vxsl_emit_arg(const ShaderEmitter& e, const ArgValue& arg, std::optional<ValueType> width, SourceSpan at);

// Shortest round-trip digits: plain decimal for 1e-4 <= |x| < 1e16 and zero,
// else mantissa and exponent ("1e-5", "2.5e20"); whole numbers get ".0".
std::string vxsl_format_number(double value);
std::string vxsl_vec3_text(float x, float y, float z);

using PaletteCoefficients = std::array<std::array<float, 3>, 4>;  // a, b, c, d
std::optional<PaletteCoefficients> vxsl_palette_lookup(std::string_view name);
ShaderError vxsl_unknown_palette(std::string_view name, SourceSpan span);
ShaderError vxsl_error_at(std::string message, SourceSpan span);

// Wrapper results.
struct GeneratedFragment {
  std::string name;
  std::string wgsl;
  std::vector<LineMapEntry> line_map;
  std::vector<UniformDecl> uniforms;
  std::vector<std::string> texture_slots;
  std::vector<std::optional<std::string>> texture_defaults;
  BlendMode blend = BlendMode::Opaque;
};
struct GeneratedUi {
  std::string name;
  std::string wgsl;
  std::vector<UniformDecl> uniforms;
  std::vector<LineMapEntry> line_map;
};
struct GeneratedPost {
  std::string name;
  std::string wgsl;
  std::vector<UniformDecl> uniforms;
  std::vector<LineMapEntry> line_map;
};
struct GeneratedSky {
  std::string name;
  std::string wgsl;  // the function `vxsl_sky`
  std::vector<UniformDecl> uniforms;
};
struct GeneratedSdfShape {
  std::string name;
  std::string distance_wgsl;
  std::string color_wgsl;
  std::vector<UniformDecl> uniforms;
};

inline constexpr uint32_t kMaxShaderUniforms = 16;
inline constexpr uint32_t kMaxTextureSlots = 8;

std::expected<GeneratedFragment, ShaderError> vxsl_wrap_fragment(const ShaderAst& shader, const CheckedShader& checked);
std::expected<GeneratedUi, ShaderError> vxsl_wrap_ui(const ShaderAst& shader, const CheckedShader& checked);
std::expected<GeneratedPost, ShaderError> vxsl_wrap_post(const ShaderAst& shader, const CheckedShader& checked);
std::expected<GeneratedSky, ShaderError> vxsl_wrap_sky(const ShaderAst& shader, const CheckedShader& checked);
std::expected<GeneratedSdfShape, ShaderError> vxsl_wrap_sdf(const ShaderAst& shader, const CheckedShader& checked,
                                                            uint32_t shape_index);

// The caller's values by name: a uniform's four floats, a slot's eight
// tiling floats (count.xy, offset.xy, mode, rotation, triplanar scale, blend).
using UniformLookup = std::function<std::optional<std::array<float, 4>>(std::string_view)>;
using TilingLookup = std::function<std::optional<std::array<float, 8>>(std::string_view)>;

// The `VxslUiParams` / `VxslPostParams` bytes: 16 x max(n, 1).
std::vector<uint8_t> vxsl_pack_uniforms(const std::vector<UniformDecl>& uniforms, const UniformLookup& lookup);
// The `VxslParams` bytes, 16 x max(n + 2t, 1), into `out`, which keeps its
// storage: for callers that pack a block per wearer every frame only to
// compare it with the last one.
void vxsl_pack_fragment_params_into(std::vector<uint8_t>& out, const std::vector<UniformDecl>& uniforms,
                                    const std::vector<std::string>& slots, const UniformLookup& uniform_lookup,
                                    const TilingLookup& tiling_lookup);
// The same bytes as a new block.
inline std::vector<uint8_t> vxsl_pack_fragment_params(const std::vector<UniformDecl>& uniforms,
                                                      const std::vector<std::string>& slots,
                                                      const UniformLookup& uniform_lookup,
                                                      const TilingLookup& tiling_lookup) {
  std::vector<uint8_t> out;
  vxsl_pack_fragment_params_into(out, uniforms, slots, uniform_lookup, tiling_lookup);
  return out;
}
std::vector<std::optional<std::string>> vxsl_texture_defaults(const std::vector<std::string>& slots,
                                                              const std::map<std::string, std::string>& defaults);

// The support prelude: the fixed library the generated code calls, placed
// between a host's WGSL and the generated text.
std::string_view vxsl_support_prelude();

using ModuleCheckFailure = vx_wgsl::ModuleCheckFailure;
// A whole WGSL text; the failure's line is 1-based.
std::optional<ModuleCheckFailure> vxsl_validate_wgsl(std::string_view text);
// Host prefix + prelude + generated text; the failure's line is the 0-based
// line of the generated text (absent for an error before it).
std::optional<ModuleCheckFailure> vxsl_validate_module(std::string_view host_prefix, std::string_view generated);

// The sdf entry's result: the caller wraps each shape with its index.
struct CompiledSdf {
  ShaderAst shader;
  CheckedShader checked;
};

// "line:column: message" for a span of the source (both from 1, columns in
// characters).
std::string vxsl_error_text(std::string_view source, const ShaderError& error);

// Parse, check for the declared stage, compare with the entry's stage, wrap.
// A failure is one text, messages one per line.
std::expected<GeneratedFragment, std::string> vxsl_compile_fragment(std::string_view source);
std::expected<GeneratedUi, std::string> vxsl_compile_ui(std::string_view source);
std::expected<GeneratedPost, std::string> vxsl_compile_post(std::string_view source);
std::expected<GeneratedSky, std::string> vxsl_compile_sky(std::string_view source);
std::expected<CompiledSdf, std::string> vxsl_compile_sdf(std::string_view source);

}  // namespace vexmora_shader
