#pragma once
// The particle pass: every live billboard of a view as an instanced quad,
// one shared unit quad and one instance buffer for all effects, one draw per
// batch with the pipeline of the batch's blend mode. Quads read the scene
// depth for their soft edges and are depth-tested against it without writing
// it, and fade with the view's fog the way the meshes behind them do.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vexmora_core/math.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/script_draw.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_render {

/// The pass's uniform, byte for byte as the shader reads it.
struct ParticleGlobals {
  vexmora_core::math::Mat4 view_proj{1.0f};  ///< camera-relative world to clip
  vexmora_core::math::Vec4 cam_right{1, 0, 0, 0};
  vexmora_core::math::Vec4 cam_up{0, 1, 0, 0};
  vexmora_core::math::Vec4 fog_color{};   ///< rgb, dither strength
  vexmora_core::math::Vec4 fog_params{};  ///< start, end, on, dither mode (> 0.5 noise, else Bayer)
  vexmora_core::math::Vec4 proj_z{};      ///< P[2][2], P[3][2], 1 when orthographic, 0
};
static_assert(sizeof(ParticleGlobals) == 144);

/// Bytes of one packed particle instance.
inline constexpr std::uint32_t kParticleInstanceBytes = 96;
/// Instances the pass holds before its buffer first grows.
inline constexpr std::uint32_t kParticleStartCapacity = 256;

/// Blend modes by index.
enum class ParticleBlend : std::uint8_t { Alpha = 0, Additive = 1, Premultiplied = 2, Screen = 3, Multiply = 4 };
inline constexpr std::size_t kParticleBlendModes = 5;
/// "alpha", "additive", "premultiplied", "screen", "multiply".
std::string_view particle_blend_name(std::uint8_t mode);

/// One draw batch: instances [first, end) with an optional texture id.
struct ParticleDraw {
  std::optional<std::uint32_t> texture;
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  std::uint8_t blend = 0;
};

/// What one batch becomes: the pipeline, the texture-table entry (none: the
/// white texture) and the instance range.
struct ParticleDrawStep {
  std::uint8_t blend = 0;
  std::optional<std::uint32_t> texture;
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  bool operator==(const ParticleDrawStep&) const = default;
};
/// The draws of `batches` over `count` instances with a table of `textures`
/// (an entry is usable when it has a surface group): an empty batch and a
/// mode with no pipeline are skipped, a range reaching past the instances is
/// cut there, and a texture id the table does not hold draws white.
std::vector<ParticleDrawStep> particle_draw_steps(std::span<const ParticleDraw> batches, std::uint32_t count,
                                                  std::span<const TextureEntry> textures);

/// The blend state of a mode, and the two shader constants that say how a
/// fade reaches the picture under it.
struct ParticleBlendSetup {
  vx_gpu::BlendState blend;
  float fades_by_alpha = 1.0f;
  float fog_identity = 0.0f;
};
ParticleBlendSetup particle_blend_setup(ParticleBlend mode);

struct ParticlePass {
  /// "particles-alpha" … "particles-multiply", built on first use.
  std::array<PipelineOnUse, kParticleBlendModes> pipelines;
  vx_gpu::BindGroupLayout globals_layout;  ///< "particles-globals"
  vx_gpu::BindGroupLayout depth_layout;    ///< "particles-depth"
  vx_gpu::Buffer globals;                  ///< "particles-globals", 144 bytes
  vx_gpu::BindGroup globals_group;
  vx_gpu::Texture white;  ///< "particles-white", 1 x 1
  vx_gpu::TextureView white_view;
  vx_gpu::Sampler white_sampler;
  vx_gpu::BindGroup white_group;  ///< every surface pair on the white texel
  vx_gpu::Buffer quad;            ///< "particles-quad": the four corners
  vx_gpu::Buffer quad_index;      ///< "particles-quad-idx": 0 1 2 0 2 3
  GrowingVertexBuffer instances;  ///< "particles-instances", capacity in instances
  /// "particles-depth" and the depth view it was made for.
  std::optional<std::pair<vx_gpu::TextureView, vx_gpu::BindGroup>> depth_group;
};

/// The particles' WGSL text.
std::string_view particles_shader_text();

ParticlePass create_particle_pipelines(const Gpu& gpu);

/// Draws every batch into `color`, tested against `depth` (also read for
/// soft edges). No GPU work when there are no instances or no batches.
void draw_particles_pass(ParticlePass& pass, const Gpu& gpu, const vx_gpu::TextureView& color,
                         const vx_gpu::TextureView& depth, const ParticleGlobals& globals,
                         std::span<const std::uint8_t> instances, std::uint32_t count,
                         std::span<const ParticleDraw> batches, std::span<const TextureEntry> textures);

/// The depth lane of a projection: (P[2][2], P[3][2], 1 when orthographic, 0),
/// from which the shader turns a depth value back into a view distance.
vexmora_core::math::Vec4 particle_depth_lane(const vexmora_core::math::Mat4& projection, bool orthographic);

}  // namespace vexmora_render
