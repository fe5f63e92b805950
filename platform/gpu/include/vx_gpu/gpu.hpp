#pragma once
// The WebGPU-shaped GPU layer: instance, adapter, device and queue; buffers,
// textures, views, samplers, bind groups, pipelines, command encoders, query
// sets and surfaces. Back ends: OpenGL 4.5 core and a no-op device.
//
// Objects are cheap, copyable handles to shared state (like WebGPU's
// reference-counted objects); a default-constructed handle is empty. Creating
// an object with a bad descriptor reports a validation error to the device's
// uncaptured-error handler and yields an invalid object; using an invalid
// object reports again and does nothing. Nothing here throws.
//
// Threading: a device and everything made from it belong to the thread that
// requested the device (the GL context is current there).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vexmora_core/result.hpp"
#include "vx_gpu/binding_map.hpp"
#include "vx_gpu/shader_translator.hpp"
#include "vx_gpu/types.hpp"

namespace vx_gpu {

namespace detail {
struct InstanceImpl;
struct AdapterImpl;
struct DeviceShared;
struct BufferImpl;
struct TextureImpl;
struct TextureViewImpl;
struct SamplerImpl;
struct BindGroupLayoutImpl;
struct BindGroupImpl;
struct PipelineLayoutImpl;
struct ShaderModuleImpl;
struct RenderPipelineImpl;
struct QuerySetImpl;
struct EncoderImpl;
struct CommandBufferImpl;
struct SurfaceImpl;
struct PassImpl;
}  // namespace detail

class Device;

class Buffer {
 public:
  explicit operator bool() const { return impl != nullptr; }
  bool operator==(const Buffer& o) const { return impl == o.impl; }
  uint64_t size() const;
  uint32_t usage() const;
  /// Asks for the range to be mapped. The callback runs later, inside a
  /// `Device::poll`, once the GPU has finished every command submitted before
  /// this call; it never runs inside map_async itself.
  void map_async(MapMode mode, uint64_t offset, uint64_t size, std::function<void(MapStatus)> callback) const;
  /// The mapped bytes (empty when the range is not mapped).
  std::span<const uint8_t> get_mapped_range(uint64_t offset = 0, std::optional<uint64_t> size = {}) const;
  std::span<uint8_t> get_mapped_range_mut(uint64_t offset = 0, std::optional<uint64_t> size = {}) const;
  void unmap() const;
  void destroy() const;

  std::shared_ptr<detail::BufferImpl> impl;
};

class Texture;

class TextureView {
 public:
  explicit operator bool() const { return impl != nullptr; }
  bool operator==(const TextureView& o) const { return impl == o.impl; }
  TextureFormat format() const;
  /// The extent of the view's first mip level, as an attachment of it has.
  Extent3d size() const;
  /// The usages of the viewed texture.
  uint32_t usage() const;
  /// The viewed texture (empty for an empty view).
  Texture texture() const;
  std::shared_ptr<detail::TextureViewImpl> impl;
};

class Texture {
 public:
  explicit operator bool() const { return impl != nullptr; }
  bool operator==(const Texture& o) const { return impl == o.impl; }
  TextureView create_view(const TextureViewDescriptor& desc = {}) const;
  Extent3d size() const;
  uint32_t width() const { return size().width; }
  uint32_t height() const { return size().height; }
  uint32_t mip_level_count() const;
  TextureFormat format() const;
  TextureDimension dimension() const;
  uint32_t usage() const;
  /// Whether a view of this texture may have format `f`.
  bool allows_view_format(TextureFormat f) const;
  void destroy() const;
  std::shared_ptr<detail::TextureImpl> impl;
};

class Sampler {
 public:
  explicit operator bool() const { return impl != nullptr; }
  bool operator==(const Sampler& o) const { return impl == o.impl; }
  std::shared_ptr<detail::SamplerImpl> impl;
};

class BindGroupLayout {
 public:
  explicit operator bool() const { return impl != nullptr; }
  bool operator==(const BindGroupLayout& o) const { return impl == o.impl; }
  const std::vector<BindGroupLayoutEntry>& entries() const;
  std::shared_ptr<detail::BindGroupLayoutImpl> impl;
};

struct BufferBinding {
  Buffer buffer;
  uint64_t offset = 0;
  std::optional<uint64_t> size;  ///< none: to the end of the buffer
};

struct BindGroupEntry {
  uint32_t binding = 0;
  // Exactly one of these is set.
  std::optional<BufferBinding> buffer;
  TextureView texture_view;
  Sampler sampler;

  static BindGroupEntry of(uint32_t binding, const Buffer& b, uint64_t offset = 0,
                           std::optional<uint64_t> size = {}) {
    BindGroupEntry e;
    e.binding = binding, e.buffer = BufferBinding{b, offset, size};
    return e;
  }
  static BindGroupEntry of(uint32_t binding, const TextureView& v) {
    BindGroupEntry e;
    e.binding = binding, e.texture_view = v;
    return e;
  }
  static BindGroupEntry of(uint32_t binding, const Sampler& s) {
    BindGroupEntry e;
    e.binding = binding, e.sampler = s;
    return e;
  }
};

struct BindGroupLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
};

struct BindGroupDescriptor {
  std::string label;
  BindGroupLayout layout;
  std::vector<BindGroupEntry> entries;
};

class BindGroup {
 public:
  explicit operator bool() const { return impl != nullptr; }
  std::shared_ptr<detail::BindGroupImpl> impl;
};

struct PipelineLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayout> bind_group_layouts;
};

class PipelineLayout {
 public:
  explicit operator bool() const { return impl != nullptr; }
  std::shared_ptr<detail::PipelineLayoutImpl> impl;
};

/// A WGSL module. A GL device translates it per pipeline through the
/// translator it was given (`DeviceDescriptor::shader_translator`); without
/// one it refuses the module.
struct ShaderModuleDescriptor {
  std::string label;
  std::string wgsl;
};

class ShaderModule {
 public:
  explicit operator bool() const { return impl != nullptr; }
  std::shared_ptr<detail::ShaderModuleImpl> impl;
};

struct VertexState {
  ShaderModule module;
  std::string entry_point = "vs_main";
  std::vector<OverrideConstant> constants;
  std::vector<VertexBufferLayout> buffers;
};

struct FragmentState {
  ShaderModule module;
  std::string entry_point = "fs_main";
  std::vector<OverrideConstant> constants;
  std::vector<std::optional<ColorTargetState>> targets;
};

struct RenderPipelineDescriptor {
  std::string label;
  PipelineLayout layout;
  VertexState vertex;
  PrimitiveState primitive;
  std::optional<DepthStencilState> depth_stencil;
  std::optional<FragmentState> fragment;
};

class RenderPipeline {
 public:
  explicit operator bool() const { return impl != nullptr; }
  /// The pipeline's bindings on GL (empty for the no-op back end).
  const BindingMap& binding_map() const;
  std::shared_ptr<detail::RenderPipelineImpl> impl;
};

class QuerySet {
 public:
  explicit operator bool() const { return impl != nullptr; }
  uint32_t count() const;
  std::shared_ptr<detail::QuerySetImpl> impl;
};

struct TexelCopyBufferLayout {
  uint64_t offset = 0;
  std::optional<uint32_t> bytes_per_row;
  std::optional<uint32_t> rows_per_image;
};

struct TexelCopyTextureInfo {
  Texture texture;
  uint32_t mip_level = 0;
  Origin3d origin;
  TextureAspect aspect = TextureAspect::All;
};

struct TexelCopyBufferInfo {
  Buffer buffer;
  TexelCopyBufferLayout layout;
};

/// Row pitch that texture-to-buffer copies must use: a multiple of 256 bytes.
inline constexpr uint32_t COPY_BYTES_PER_ROW_ALIGNMENT = 256;

struct Operations {
  LoadOp load = LoadOp::Clear;
  StoreOp store = StoreOp::Store;
};

struct RenderPassColorAttachment {
  TextureView view;
  Operations ops;
  Color clear_value;
};

struct RenderPassDepthStencilAttachment {
  TextureView view;
  std::optional<Operations> depth_ops;
  float depth_clear_value = 1.0f;
  /// The pass only tests against the depth: it is neither loaded nor stored
  /// (`depth_ops` stays empty), no pipeline in it may write depth, and the
  /// same texture may be bound for sampling while the pass runs.
  bool depth_read_only = false;
};

struct RenderPassDescriptor {
  std::string label;
  std::vector<std::optional<RenderPassColorAttachment>> color_attachments;
  std::optional<RenderPassDepthStencilAttachment> depth_stencil_attachment;
};

class CommandBuffer {
 public:
  explicit operator bool() const { return impl != nullptr; }
  std::shared_ptr<detail::CommandBufferImpl> impl;
};

/// Records draw commands into its encoder; ends with `end()` or when the
/// handle is destroyed. The encoder records nothing else while a pass is open.
class RenderPass {
 public:
  RenderPass() = default;
  RenderPass(RenderPass&&) noexcept;
  RenderPass& operator=(RenderPass&&) noexcept;
  RenderPass(const RenderPass&) = delete;
  RenderPass& operator=(const RenderPass&) = delete;
  ~RenderPass();

  void set_pipeline(const RenderPipeline& p);
  void set_bind_group(uint32_t index, const BindGroup& g);
  void set_vertex_buffer(uint32_t slot, const Buffer& b, uint64_t offset = 0, std::optional<uint64_t> size = {});
  void set_index_buffer(const Buffer& b, IndexFormat format, uint64_t offset = 0, std::optional<uint64_t> size = {});
  void set_viewport(float x, float y, float w, float h, float min_depth, float max_depth);
  void set_scissor_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
  void set_blend_constant(Color c);
  void draw(uint32_t vertex_count, uint32_t instance_count = 1, uint32_t first_vertex = 0, uint32_t first_instance = 0);
  void draw_indexed(uint32_t index_count, uint32_t instance_count = 1, uint32_t first_index = 0,
                    int32_t base_vertex = 0, uint32_t first_instance = 0);
  void end();

  std::unique_ptr<detail::PassImpl> impl;
};

class CommandEncoder {
 public:
  explicit operator bool() const { return impl != nullptr; }
  RenderPass begin_render_pass(const RenderPassDescriptor& desc) const;
  void copy_buffer_to_buffer(const Buffer& src, uint64_t src_offset, const Buffer& dst, uint64_t dst_offset,
                             uint64_t size) const;
  void copy_buffer_to_texture(const TexelCopyBufferInfo& src, const TexelCopyTextureInfo& dst, Extent3d size) const;
  void copy_texture_to_buffer(const TexelCopyTextureInfo& src, const TexelCopyBufferInfo& dst, Extent3d size) const;
  void copy_texture_to_texture(const TexelCopyTextureInfo& src, const TexelCopyTextureInfo& dst, Extent3d size) const;
  void clear_buffer(const Buffer& b, uint64_t offset = 0, std::optional<uint64_t> size = {}) const;
  void write_timestamp(const QuerySet& set, uint32_t index) const;
  void resolve_query_set(const QuerySet& set, uint32_t first, uint32_t count, const Buffer& dst,
                         uint64_t dst_offset) const;
  CommandBuffer finish() const;
  std::shared_ptr<detail::EncoderImpl> impl;
};

class Queue {
 public:
  explicit operator bool() const { return dev != nullptr; }
  void write_buffer(const Buffer& b, uint64_t offset, std::span<const uint8_t> data) const;
  void write_texture(const TexelCopyTextureInfo& dst, std::span<const uint8_t> data,
                     const TexelCopyBufferLayout& layout, Extent3d size) const;
  /// The mirror of `write_texture`: waits for the work submitted so far and
  /// copies the box of `src` straight into `out`, laid out as `layout` says
  /// (any row pitch of whole texels), in the texture's own format. One copy,
  /// no staging buffer: for the CPU's own read-backs of a finished picture.
  /// False, with a validation error, when the copy is not allowed.
  bool read_texture(const TexelCopyTextureInfo& src, std::span<uint8_t> out, const TexelCopyBufferLayout& layout,
                    Extent3d size) const;
  void submit(std::vector<CommandBuffer> buffers) const;
  void submit(CommandBuffer buffer) const { submit(std::vector<CommandBuffer>{std::move(buffer)}); }
  /// Nanoseconds per timestamp tick.
  float get_timestamp_period() const;
  std::shared_ptr<detail::DeviceShared> dev;
};

struct DeviceDescriptor {
  std::string label;
  Features required_features;
  Limits required_limits;
  /// Turns the device's WGSL modules into GLSL (platform/wgsl's
  /// `vx_wgsl::gpu_translator()`). A GL device without one refuses WGSL
  /// modules; the no-op device never translates.
  std::shared_ptr<const ShaderTranslator> shader_translator;
};

/// Counters of the back end's work, for tests and benchmarks.
struct DeviceStats {
  uint64_t gl_calls = 0;  ///< GL state and draw calls issued while replaying
  uint64_t draws = 0;
  uint64_t programs_linked = 0;  ///< GL programs linked (pipelines with the same GLSL share one)
  uint64_t glsl_emissions = 0;   ///< stage sources asked of the shader translator (one per stage of a pipeline)
};

class Device {
 public:
  explicit operator bool() const { return dev != nullptr; }
  Buffer create_buffer(const BufferDescriptor& desc) const;
  Texture create_texture(const TextureDescriptor& desc) const;
  Sampler create_sampler(const SamplerDescriptor& desc = {}) const;
  BindGroupLayout create_bind_group_layout(const BindGroupLayoutDescriptor& desc) const;
  BindGroup create_bind_group(const BindGroupDescriptor& desc) const;
  PipelineLayout create_pipeline_layout(const PipelineLayoutDescriptor& desc) const;
  ShaderModule create_shader_module(const ShaderModuleDescriptor& desc) const;
  RenderPipeline create_render_pipeline(const RenderPipelineDescriptor& desc) const;
  CommandEncoder create_command_encoder(const std::string& label = {}) const;
  QuerySet create_query_set(const QuerySetDescriptor& desc) const;

  /// Installs the handler of errors that no one captured. Without one they
  /// are written to standard error.
  void on_uncaptured_error(std::function<void(const GpuError&)> handler) const;
  /// Completes finished work (buffer mappings) and runs its callbacks on this
  /// thread. With `wait`, blocks until every submitted command has finished.
  /// Returns true when no mapping is left pending.
  bool poll(bool wait = false) const;

  Features features() const;
  Limits limits() const;
  Queue queue() const { return Queue{dev}; }
  BackendType backend() const;
  DeviceStats stats() const;

  std::shared_ptr<detail::DeviceShared> dev;
};

struct AdapterInfo {
  std::string name;
  std::string driver;
  BackendType backend = BackendType::Noop;
};

class Adapter {
 public:
  explicit operator bool() const { return impl != nullptr; }
  AdapterInfo get_info() const;
  Features features() const;
  Limits limits() const;
  vexmora_core::Result<Device> request_device(const DeviceDescriptor& desc = {}) const;
  std::shared_ptr<detail::AdapterImpl> impl;
};

class SurfaceTexture {
 public:
  Texture texture;
  SurfaceStatus status = SurfaceStatus::Good;
  /// Shows the texture in the window (flipped once so that row 0 is the top
  /// of the window) and swaps buffers; a frame of an offscreen surface is
  /// left as it is.
  void present() const;
  /// Queues the texture for the window, to be shown by `Surface::show_queued`
  /// as `present` would show it: the caller can hand its next frame's first
  /// work to the GPU before this one is shown, so that the GPU is never left
  /// waiting. The texture may be read as late as `show_queued`: nothing is
  /// to be drawn into it until then. A frame still queued is shown first, so
  /// none is lost.
  void queue_present() const;
  std::shared_ptr<detail::SurfaceImpl> surface;
};

class Surface {
 public:
  explicit operator bool() const { return impl != nullptr; }
  SurfaceCapabilities get_capabilities(const Adapter& adapter) const;
  void configure(const Device& device, const SurfaceConfiguration& config) const;
  /// Status Good or Suboptimal come with a texture; any other status has none.
  SurfaceTexture get_current_texture() const;
  /// Shows the frame `queue_present` queued, waiting for the GPU to finish
  /// it; nothing when no frame is queued. Configuring the surface and
  /// presenting another frame show a queued one first.
  void show_queued() const;
  /// Whether a frame queued by `queue_present` waits for `show_queued`.
  bool has_queued() const;
  std::shared_ptr<detail::SurfaceImpl> impl;
};

struct InstanceDescriptor {
  Backends backends = Backends::all();
};

struct RequestAdapterOptions {
  PowerPreference power_preference = PowerPreference::HighPerformance;
  bool force_fallback_adapter = false;
  const Surface* compatible_surface = nullptr;
};

/// Starts loading the GL driver on a thread of its own, for a program that
/// will make a GL context soon and has other work to do first; the first
/// context made waits for it. Does nothing where the driver to be used is not
/// certain, and after the first call.
void preload_gl_driver();

/// Where the process may run on fewer cores than the machine has online and
/// LP_NUM_THREADS is unset, sets it for Mesa's software rasteriser from the
/// cores the process has; otherwise leaves the driver's own choice. Called by
/// `preload_gl_driver` and before each GL context is made; a count once
/// set (by the user or here) stays.
void fit_software_raster_threads();
/// The thread count that rule gives (-1: leave the driver's own).
int software_raster_threads(int usable_cores, int online_cores);

class Instance {
 public:
  explicit Instance(const InstanceDescriptor& desc = {});
  /// `sdl_window` is an `SDL_Window*` created with SDL_WINDOW_OPENGL. Null
  /// makes an offscreen surface, for frames that are only ever read back: it
  /// is configured and hands out frames like a window's, keeps them at the
  /// configured size, and presenting one does nothing.
  vexmora_core::Result<Surface> create_surface(void* sdl_window) const;
  /// GL adapters need a GL 4.5 core context: on a window surface's window
  /// when one is given, otherwise (no surface, or an offscreen one) a
  /// display-less EGL context (Mesa's surfaceless platform).
  vexmora_core::Result<Adapter> request_adapter(const RequestAdapterOptions& options = {}) const;
  Backends backends() const;
  std::shared_ptr<detail::InstanceImpl> impl;
};

}  // namespace vx_gpu
