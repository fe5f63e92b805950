#pragma once
// A main view that drew nothing holds the clear colour alone, and the post
// chain of such a picture (occlusion of the far plane, a tonemap, a colour
// filter) and its hard-pixel upscale give one colour again. A frame like
// that is drawn in full once, read back and found to be one colour, and the
// clear of that colour is checked to give the same bytes; while the frame
// stays the same, the output is then cleared to it instead of drawn.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "vexmora_core/math.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/post.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_editor::frame {

/// Everything the output of such a frame follows from.
struct UniformFrameKey {
  std::array<float, 3> background{};
  /// Each pass of the chain: its kind, then its parameter bytes.
  std::vector<std::uint8_t> passes;
  std::uint32_t render_width = 0, render_height = 0;
  std::uint32_t output_width = 0, output_height = 0;
  vx_gpu::TextureFormat output_format{};
  bool direct = true;
  bool operator==(const UniformFrameKey&) const = default;
};

/// A frame seen: once learned, the clear that reproduces it, or none when
/// the frame drawn in full was not one colour or no clear gives its bytes.
/// A frame is learned only when its key comes a second time in a row, so a
/// key that changes every frame never costs a read-back.
struct UniformFrame {
  UniformFrameKey key;
  bool learned = false;
  std::optional<vx_gpu::Color> clear;
};

/// How the frame reaches the output, as the frame loop chose it.
struct UniformFrameView {
  vexmora_core::math::Vec3 background;
  std::uint32_t render_width = 1, render_height = 1;
  /// The chain writes the output itself.
  bool direct = true;
  /// Otherwise: the upscale samples hard pixels over the whole output.
  bool hard_stretch = false;
};

/// The key of a frame whose scene picture is the clear colour alone, or none
/// when some pass of its chain or its upscale could vary across the picture.
std::optional<UniformFrameKey> uniform_frame_key(const vexmora_render::PostSettings& settings, bool ssao_full_res,
                                                 const vexmora_render::PostShaderSet* shaders,
                                                 const UniformFrameView& view, const vx_gpu::TextureView& output);

/// After a frame of this key was drawn in full into `output`: what it taught.
UniformFrame learn_uniform_frame(vexmora_render::Gpu& gpu, UniformFrameKey key, const vx_gpu::TextureView& output);

/// The frame as it was learned: `output` cleared to the colour.
void draw_uniform_frame(const vexmora_render::Gpu& gpu, const vx_gpu::TextureView& output, const vx_gpu::Color& color);

/// The clear value whose write gives the 8-bit texel `rgba` in `format`, or
/// none for a format that does not hold 8-bit texels.
std::optional<vx_gpu::Color> clear_for_texel(vx_gpu::TextureFormat format, std::array<std::uint8_t, 4> rgba);

}  // namespace vexmora_editor::frame
