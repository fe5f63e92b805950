#pragma once
// The passes that draw what scripts queue for one frame: coloured lines
// (over the scene, depth-tested inside it, or over a finished picture at
// its own resolution), coloured triangles over the scene, and textured
// quads in it, batched by texture. The vertex lists are camera-relative;
// `append_script_triangle` and `append_script_quad` build them from world
// points. Each pass makes its own encoder and submits at once.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vexmora_core/math.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/view_prep.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_render {

/// A line or untextured-triangle vertex: 28 bytes, position then colour.
using ColorVertex = LineVertex;
static_assert(sizeof(ColorVertex) == 28);

/// A textured-quad vertex: 36 bytes, position, colour, texture coordinate.
struct TexturedVertex {
  vexmora_core::math::Vec3 position{};  ///< camera-relative
  vexmora_core::math::Vec4 color{};
  vexmora_core::math::Vec2 uv{};
};
static_assert(sizeof(TexturedVertex) == 36);

/// A run of textured vertices drawn with one texture: [first, end).
struct TexturedBatch {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  std::uint32_t texture = 0;  ///< index into the texture table
  bool operator==(const TexturedBatch&) const = default;
};

/// A vertex buffer that only grows, by powers of two.
struct GrowingVertexBuffer {
  vx_gpu::Buffer buffer;
  std::uint32_t capacity = 0;  ///< in vertices
};

struct TrisRenderer {
  PipelineOnUse pipeline;           ///< "tris"
  PipelineOnUse textured_pipeline;  ///< "tris-textured"
  vx_gpu::BindGroupLayout globals_layout;
  vx_gpu::Buffer globals;  ///< "tris-globals", 64 bytes
  vx_gpu::BindGroup globals_group;
  GrowingVertexBuffer verts;           ///< "tris-verts"
  GrowingVertexBuffer textured_verts;  ///< "tris-textured-verts"
};

struct LinesRenderer {
  /// "lines": 0 over the scene, 1 depth-tested.
  std::array<PipelineOnUse, 2> scene_pipelines;
  vx_gpu::ShaderModule module;
  vx_gpu::BindGroupLayout globals_layout;
  vx_gpu::PipelineLayout layout;  ///< "lines"
  vx_gpu::BindGroupLayout scene_depth_layout;
  vx_gpu::PipelineLayout overlay_depth_layout;  ///< "lines-overlay-depth"
  /// The overlay pipelines, each with the colour format it was built for.
  std::optional<std::pair<vx_gpu::RenderPipeline, vx_gpu::TextureFormat>> overlay;
  std::optional<std::pair<vx_gpu::RenderPipeline, vx_gpu::TextureFormat>> depth_overlay;
  vx_gpu::Buffer globals;  ///< "lines-globals", 80 bytes
  vx_gpu::BindGroup globals_group;
  GrowingVertexBuffer verts;  ///< "lines-verts"
};

/// The lines' WGSL text.
std::string_view lines_shader_text();

TrisRenderer create_tris_renderer(const Gpu& gpu);
/// The overlay pipelines are built on first use.
LinesRenderer create_lines_renderer(const Gpu& gpu);

/// The capacity a buffer of `capacity` vertices takes for `count`: itself
/// when it holds them, else the next power of two at or above the count.
std::uint32_t grown_vertex_capacity(std::uint32_t capacity, std::uint32_t count);

/// Whole segments and whole triangles of a vertex count.
inline std::uint32_t whole_line_vertices(std::uint32_t count) { return count - count % 2; }
inline std::uint32_t whole_triangle_vertices(std::uint32_t count) { return count - count % 3; }

/// One draw of the textured pass: `count` vertices from `first`.
struct TexturedDraw {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::uint32_t texture = 0;
  bool operator==(const TexturedDraw&) const = default;
};
/// The draws the batches make over `count` vertices with `textures`
/// entries in the table: a batch naming no entry is skipped, one reaching
/// past the count is cut there, and each draws whole triangles only.
std::vector<TexturedDraw> textured_draws(std::span<const TexturedBatch> batches, std::uint32_t count,
                                         std::size_t textures);

void draw_tris_pass(TrisRenderer& tris, const Gpu& gpu, const vx_gpu::TextureView& color,
                    const vx_gpu::TextureView& depth, const vexmora_core::math::Mat4& view_proj,
                    std::span<const ColorVertex> vertices);
void draw_textured_tris_pass(TrisRenderer& tris, const Gpu& gpu, const vx_gpu::TextureView& color,
                             const vx_gpu::TextureView& depth, const vexmora_core::math::Mat4& view_proj,
                             std::span<const TexturedVertex> vertices, std::span<const TexturedBatch> batches,
                             std::span<const TextureEntry> textures);

/// Grows the vertex buffer when needed, writes the vertices and the
/// globals: the view-projection and (size x, size y, 0, 0).
void write_lines_data(LinesRenderer& lines, const Gpu& gpu, const vexmora_core::math::Mat4& view_proj,
                      std::span<const ColorVertex> vertices, std::array<float, 2> size);
/// Lines into the scene: over it, or depth-tested against it.
void draw_lines_pass(LinesRenderer& lines, const Gpu& gpu, const vx_gpu::TextureView& color,
                     const vx_gpu::TextureView& depth, const vexmora_core::math::Mat4& view_proj,
                     std::span<const ColorVertex> vertices, bool depth_tested);
/// Lines over a finished picture of `size` pixels in `format`; with a scene
/// depth view, each fragment is tested against the depth under it.
void draw_lines_overlay(LinesRenderer& lines, const Gpu& gpu, const vx_gpu::TextureView& target,
                        vx_gpu::TextureFormat format, std::array<float, 2> size,
                        const vexmora_core::math::Mat4& view_proj, std::span<const ColorVertex> vertices,
                        const vx_gpu::TextureView* scene_depth);

/// Three camera-relative vertices, corners in order, in the triangle's colour.
void append_script_triangle(std::vector<ColorVertex>& out, const vexmora_core::math::DVec3& p0,
                            const vexmora_core::math::DVec3& p1, const vexmora_core::math::DVec3& p2,
                            const vexmora_core::math::Vec4& color, const vexmora_core::math::DVec3& camera);

/// A quad's corners P0…P3 and its texture rectangle (left u, top v, right
/// u, bottom v): P0 takes (left, top), P1 (right, top), P2 (right, bottom),
/// P3 (left, bottom).
struct QuadCorners {
  std::array<vexmora_core::math::DVec3, 4> corners{};
  std::array<float, 4> uv{0, 0, 1, 1};
  vexmora_core::math::Vec4 color{1.0f};
  std::uint32_t texture = 0;
};
/// Six vertices, triangles (P0, P1, P2) and (P0, P2, P3); the last batch
/// grows when it has the same texture, otherwise a new batch starts.
void append_script_quad(std::vector<TexturedVertex>& out, std::vector<TexturedBatch>& batches,
                        const QuadCorners& quad, const vexmora_core::math::DVec3& camera);

}  // namespace vexmora_render
