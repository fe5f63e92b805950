#pragma once
// Shared state behind the public handles, and the interface a back end
// implements. The front end (device.cpp) validates; a back end only executes.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vexmora_core/uninit_allocator.hpp"
#include "vx_gpu/gpu.hpp"

namespace vx_gpu::detail {

struct Backend;

struct DeviceShared {
  std::unique_ptr<Backend> backend;
  std::string label;
  Features features;
  Limits limits;
  std::function<void(const GpuError&)> error_handler;
  DeviceStats stats;
  std::shared_ptr<const ShaderTranslator> translator;  // none: WGSL modules are refused

  // A mapping request waiting for its callback, which runs inside a poll.
  struct PendingMap {
    std::weak_ptr<BufferImpl> buffer;
    uint64_t fence = 0;
    std::function<void(MapStatus)> callback;
    std::optional<MapStatus> settled;  // a rejected or aborted request
  };
  std::vector<PendingMap> pending_maps;

  void error(std::string text, ErrorType type = ErrorType::Validation);
  ~DeviceShared();
};

enum class MapState : uint8_t { Unmapped, Pending, Mapped };

using vexmora_core::UninitAllocator;

struct BufferImpl {
  std::shared_ptr<DeviceShared> dev;
  BufferDescriptor desc;
  bool valid = true;
  bool destroyed = false;
  uint32_t gl = 0;
  bool owes_zeros = false;      // the GL back end's lazy zeroing, as for textures
  std::vector<uint8_t> shadow;  // the no-op back end's storage
  // Mapping
  MapState map_state = MapState::Unmapped;
  MapMode map_mode = MapMode::Read;
  uint64_t map_offset = 0, map_size = 0;
  // A read mapping is filled whole by the back end, so its bytes start
  // uninitialised, and its storage is kept after unmapping for the next one:
  // a buffer read back every frame neither zero-fills nor faults in fresh
  // pages each time.
  std::vector<uint8_t, UninitAllocator<uint8_t>> mapped;
  ~BufferImpl();
};

struct TextureImpl {
  std::shared_ptr<DeviceShared> dev;
  TextureDescriptor desc;
  bool valid = true;
  bool destroyed = false;
  uint32_t gl = 0;
  uint32_t gl_target = 0;
  // The GL back end's lazy zeroing: one flag per (mip level, array layer),
  // level-major, set while that part has not yet been zeroed or written.
  std::vector<bool> owes_zeros;
  bool any_owed_zeros = false;
  ~TextureImpl();
};

struct TextureViewImpl {
  std::shared_ptr<TextureImpl> texture;
  TextureFormat format{};
  TextureViewDimension dimension{};
  TextureAspect aspect{};
  uint32_t base_mip = 0, mip_count = 1, base_layer = 0, layer_count = 1;
  bool valid = true;
  uint32_t gl = 0;          // the texture itself, or a GL texture view
  bool owns_gl = false;     // true for a GL texture view
  uint32_t gl_target = 0;
  ~TextureViewImpl();
};

struct SamplerImpl {
  std::shared_ptr<DeviceShared> dev;
  SamplerDescriptor desc;
  uint32_t gl = 0;
  ~SamplerImpl();
};

struct BindGroupLayoutImpl {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;  // sorted by binding
  bool valid = true;
  const BindGroupLayoutEntry* find(uint32_t binding) const;
};

struct BindGroupImpl {
  std::string label;
  std::shared_ptr<BindGroupLayoutImpl> layout;
  std::vector<BindGroupEntry> entries;  // sorted by binding
  bool valid = true;
  const BindGroupEntry* find(uint32_t binding) const;
};

struct PipelineLayoutImpl {
  std::string label;
  std::vector<BindGroupLayout> groups;
  bool valid = true;
};

struct ShaderModuleImpl {
  std::string label;
  bool valid = true;
  // Who emits this module's GLSL: the device's translator for WGSL modules
  // (none on the no-op device, which never emits).
  std::shared_ptr<const ShaderTranslator> translator;
  ParsedShader parsed;
};

struct RenderPipelineImpl {
  std::shared_ptr<DeviceShared> dev;
  RenderPipelineDescriptor desc;
  BindingMap bindings;
  bool valid = true;
  uint32_t gl_program = 0;
  uint32_t gl_vao = 0;
  int first_instance_location = -1;
  int first_vertex_location = -1;
  ~RenderPipelineImpl();
};

struct QuerySetImpl {
  std::shared_ptr<DeviceShared> dev;
  QuerySetDescriptor desc;
  bool valid = true;
  std::vector<uint32_t> gl;
  ~QuerySetImpl();
};

// ---- recorded commands -----------------------------------------------------

struct CmdSetPipeline {
  std::shared_ptr<RenderPipelineImpl> pipeline;
};
struct CmdSetBindGroup {
  uint32_t index;
  std::shared_ptr<BindGroupImpl> group;
};
struct CmdSetVertexBuffer {
  uint32_t slot;
  std::shared_ptr<BufferImpl> buffer;
  uint64_t offset, size;
};
struct CmdSetIndexBuffer {
  std::shared_ptr<BufferImpl> buffer;
  IndexFormat format;
  uint64_t offset, size;
};
struct CmdSetViewport {
  float x, y, w, h, min_depth, max_depth;
};
struct CmdSetScissor {
  uint32_t x, y, w, h;
};
struct CmdSetBlendConstant {
  Color color;
};
struct CmdDraw {
  uint32_t vertex_count, instance_count, first_vertex, first_instance;
};
struct CmdDrawIndexed {
  uint32_t index_count, instance_count, first_index;
  int32_t base_vertex;
  uint32_t first_instance;
};
using PassCommand = std::variant<CmdSetPipeline, CmdSetBindGroup, CmdSetVertexBuffer, CmdSetIndexBuffer,
                                 CmdSetViewport, CmdSetScissor, CmdSetBlendConstant, CmdDraw, CmdDrawIndexed>;

struct CmdRenderPass {
  std::string label;
  std::vector<std::optional<RenderPassColorAttachment>> colors;
  std::optional<RenderPassDepthStencilAttachment> depth;
  uint32_t width = 0, height = 0;
  std::vector<PassCommand> commands;
};
struct CmdCopyBufferToBuffer {
  std::shared_ptr<BufferImpl> src;
  uint64_t src_offset;
  std::shared_ptr<BufferImpl> dst;
  uint64_t dst_offset, size;
};
struct CmdCopyBufferToTexture {
  TexelCopyBufferInfo src;
  TexelCopyTextureInfo dst;
  Extent3d size;
};
struct CmdCopyTextureToBuffer {
  TexelCopyTextureInfo src;
  TexelCopyBufferInfo dst;
  Extent3d size;
};
struct CmdCopyTextureToTexture {
  TexelCopyTextureInfo src, dst;
  Extent3d size;
};
struct CmdClearBuffer {
  std::shared_ptr<BufferImpl> buffer;
  uint64_t offset, size;
};
struct CmdWriteTimestamp {
  std::shared_ptr<QuerySetImpl> set;
  uint32_t index;
};
struct CmdResolveQuerySet {
  std::shared_ptr<QuerySetImpl> set;
  uint32_t first, count;
  std::shared_ptr<BufferImpl> dst;
  uint64_t dst_offset;
};
using Command = std::variant<CmdRenderPass, CmdCopyBufferToBuffer, CmdCopyBufferToTexture, CmdCopyTextureToBuffer,
                             CmdCopyTextureToTexture, CmdClearBuffer, CmdWriteTimestamp, CmdResolveQuerySet>;

struct EncoderImpl {
  std::shared_ptr<DeviceShared> dev;
  std::string label;
  std::vector<Command> commands;
  bool valid = true;
  bool finished = false;
  bool pass_open = false;
  void fail(std::string text);
};

struct CommandBufferImpl {
  std::shared_ptr<DeviceShared> dev;
  std::vector<Command> commands;
  bool valid = true;
  bool submitted = false;
};

struct PassImpl {
  std::shared_ptr<EncoderImpl> encoder;
  CmdRenderPass pass;
  bool valid = true;
  // Recording state for validation.
  std::shared_ptr<RenderPipelineImpl> pipeline;
  std::vector<std::shared_ptr<BindGroupImpl>> groups;
  std::vector<CmdSetVertexBuffer> vertex_buffers;
  std::optional<CmdSetIndexBuffer> index_buffer;
  void fail(std::string text);
};

// ---- surfaces --------------------------------------------------------------

struct GlContext;

struct SurfaceImpl {
  void* window = nullptr;  // SDL_Window*; null for an offscreen surface
  std::shared_ptr<DeviceShared> dev;
  std::optional<SurfaceConfiguration> config;
  std::shared_ptr<TextureImpl> frame;
  std::shared_ptr<GlContext> context;  // set once an adapter was made for this surface
  /// A frame queued for the window and not shown yet.
  bool swap_pending = false;
  /// Set with it when the frame is to be copied into the window's own pixels
  /// once the GPU has passed `window_fence`, instead of drawn and swapped.
  bool window_read = false;
  uint64_t window_fence = 0;
};

struct AdapterImpl {
  AdapterInfo info;
  Features features;
  Limits limits;
  std::shared_ptr<GlContext> context;  // null for the no-op adapter
  std::shared_ptr<SurfaceImpl> surface;
  // An adapter makes one device: its GL context and the back end's record of
  // that context's state belong to that device alone.
  bool consumed = false;
};

struct InstanceImpl {
  Backends backends;
};

// ---- back ends -------------------------------------------------------------

/// What a back end does; every call comes after front-end validation.
struct Backend {
  virtual ~Backend() = default;
  virtual BackendType type() const = 0;
  virtual void create_buffer(BufferImpl& b) = 0;
  virtual void destroy_buffer(BufferImpl& b) = 0;
  virtual void write_buffer(BufferImpl& b, uint64_t offset, const uint8_t* data, size_t size) = 0;
  virtual void read_buffer(BufferImpl& b, uint64_t offset, uint64_t size, uint8_t* out) = 0;
  virtual void create_texture(TextureImpl& t) = 0;
  virtual void destroy_texture(TextureImpl& t) = 0;
  virtual void create_view(TextureViewImpl& v) = 0;
  virtual void destroy_view(TextureViewImpl& v) = 0;
  virtual void write_texture(const TexelCopyTextureInfo& dst, const uint8_t* data, const TexelCopyBufferLayout& layout,
                             Extent3d size) = 0;
  /// Fills `out` (already checked to hold the layout) from the texture.
  virtual void read_texture(const TexelCopyTextureInfo& src, uint8_t* out, const TexelCopyBufferLayout& layout,
                            Extent3d size) = 0;
  virtual void create_sampler(SamplerImpl& s) = 0;
  virtual void destroy_sampler(SamplerImpl& s) = 0;
  /// Compiles and links; a failure text becomes a validation error.
  virtual vexmora_core::Status create_pipeline(RenderPipelineImpl& p) = 0;
  virtual void destroy_pipeline(RenderPipelineImpl& p) = 0;
  virtual void create_query_set(QuerySetImpl& q) = 0;
  virtual void destroy_query_set(QuerySetImpl& q) = 0;
  virtual void execute(const std::vector<Command>& commands, DeviceStats& stats) = 0;
  /// A marker after everything submitted so far; `fence_done` tells whether
  /// the GPU has passed it.
  virtual uint64_t insert_fence() = 0;
  virtual bool fence_done(uint64_t fence, bool wait) = 0;
  virtual float timestamp_period() const = 0;
  /// Draws the surface's frame into the window's back buffer and starts the
  /// GPU on it; false when there is no window to draw into.
  virtual bool draw_to_window(SurfaceImpl& s) = 0;
  /// Swaps the window's buffers: shows what was drawn into the back buffer.
  virtual void swap_window() {}
  /// Queues the surface's frame for its window; true when `show_window`
  /// must follow to show it. The frame's texture is read by then at the
  /// latest, so nothing may be drawn into it in between.
  virtual bool queue_to_window(SurfaceImpl& s) { return draw_to_window(s); }
  /// Shows the frame queued last.
  virtual void show_window(SurfaceImpl&) { swap_window(); }
  /// Vertical-sync interval of the window this back end presents to
  /// (1 vsync, 0 none, -1 adaptive); false when refused or windowless.
  virtual bool set_swap_interval(int) { return false; }
};

std::unique_ptr<Backend> make_noop_backend();
/// A GL back end on a context; the error sink receives GL debug-output errors.
std::unique_ptr<Backend> make_gl_backend(std::shared_ptr<GlContext> context, DeviceShared* sink);

// ---- GL contexts -----------------------------------------------------------

/// A window's own pixels, which the CPU writes: rows from the top, `pitch`
/// bytes apart, four bytes a pixel (blue, green, red or red, green, blue),
/// the fourth byte unused.
struct WindowPixels {
  uint8_t* data = nullptr;
  int width = 0, height = 0, pitch = 0;
  bool blue_first = true;
};

struct GlContext {
  virtual ~GlContext() = default;
  virtual bool make_current() = 0;
  virtual void swap() = 0;
  virtual void drawable_size(int& w, int& h) = 0;
  virtual bool set_swap_interval(int interval) = 0;
  virtual bool has_window() const = 0;
  /// Whether the window has pixels of its own that the CPU can write.
  virtual bool has_window_pixels() { return false; }
  /// The window's own pixels, at the window's current size; none when the
  /// window has none or their layout is not one of `WindowPixels`'.
  virtual std::optional<WindowPixels> window_pixels() { return std::nullopt; }
  /// Shows what was written into the window's pixels.
  virtual bool show_window_pixels() { return false; }
};

/// Waits for a driver load started by preload_gl_driver, if any.
void finish_gl_driver_preload();
vexmora_core::Result<std::shared_ptr<GlContext>> create_headless_context();
vexmora_core::Result<std::shared_ptr<GlContext>> create_window_context(void* sdl_window);
/// What an adapter on this context offers; call with the context current.
void query_gl_adapter(AdapterImpl& adapter);

// ---- formats ---------------------------------------------------------------

struct GlFormat {
  uint32_t internal_format;
  uint32_t format;  // for uploads and reads
  uint32_t type;
};
GlFormat gl_format(TextureFormat f);

}  // namespace vx_gpu::detail
