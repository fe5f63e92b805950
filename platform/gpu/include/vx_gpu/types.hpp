/*
 * Holds the data that callers fill in and pass to the GPU layer, plus the small values and errors
 * it hands back. Flag sets are bit constants combined with `|` into a `uint32_t`, while exclusive
 * choices are `enum class` values. Descriptors own their strings and lists, and their member
 * defaults give a starting point, so a caller sets just the fields that differ. An unset
 * `std::optional` stays distinct from a real value such as 0 or the first enumerator. Creation
 * calls on the device and the encoder's passes read these structs, and the limits and features
 * tell a caller what it may ask for.
 */
#pragma once
// Plain value types of the GPU layer: flags, formats, descriptors. No GL, EGL
// or SDL header is reachable from here.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vx_gpu {

/// A set of back ends, as a bit mask.
struct Backends {
  uint32_t bits = 0;

  static constexpr uint32_t VULKAN = 1u << 0;
  static constexpr uint32_t GL = 1u << 1;
  static constexpr uint32_t METAL = 1u << 2;
  static constexpr uint32_t DX12 = 1u << 3;
  static constexpr uint32_t BROWSER_WEBGPU = 1u << 4;
  /// The no-op back end. It is never part of `all()`: a machine without a
  /// usable GPU should fail to find an adapter rather than silently draw
  /// nothing, so the no-op device is used only when named.
  static constexpr uint32_t NOOP = 1u << 5;

  // The five bits add up to 31, so `all().contains(NOOP)` tests 31 & 32 and is false. A new back
  // end's bit has to be added here by hand to be part of the default set.
  static constexpr Backends all() { return {VULKAN | GL | METAL | DX12 | BROWSER_WEBGPU}; }
  static constexpr Backends none() { return {0}; }
  // True when every bit of `b` is present, not just one: `{GL}` does not contain `GL | VULKAN`.
  // With `b` equal to 0 it is true even for an empty set.
  constexpr bool contains(uint32_t b) const { return (bits & b) == b; }
  constexpr bool empty() const { return bits == 0; }
  constexpr Backends operator|(Backends o) const { return {bits | o.bits}; }
  constexpr bool operator==(const Backends&) const = default;
};

// Names one back end in use and is not a mask: `Gl` is 1 here while `Backends::GL` is 2, so a cast
// from one to the other would select `VULKAN`.
enum class BackendType : uint8_t { Noop, Gl };

enum class PowerPreference : uint8_t { None, LowPower, HighPerformance };

/// Optional device features.
struct Features {
  uint32_t bits = 0;
  static constexpr uint32_t TIMESTAMP_QUERY = 1u << 0;
  // A separate bit from `TIMESTAMP_QUERY`: neither implies the other in this type, so code that
  // needs both has to test for both.
  static constexpr uint32_t TIMESTAMP_QUERY_INSIDE_ENCODERS = 1u << 1;
  constexpr bool contains(uint32_t f) const { return (bits & f) == f; }
  // Keeps what both sides have, for example to cut wanted features down to supported ones: 3 & 1
  // leaves just `TIMESTAMP_QUERY`.
  constexpr Features operator&(Features o) const { return {bits & o.bits}; }
  constexpr bool operator==(const Features&) const = default;
};

/// Device limits; the defaults are WebGPU's default limits, except where the
/// GL back end enforces a tighter one (32 texture units per pipeline).
struct Limits {
  uint32_t max_texture_dimension_1d = 8192;
  uint32_t max_texture_dimension_2d = 8192;
  uint32_t max_texture_dimension_3d = 2048;
  uint32_t max_texture_array_layers = 256;
  uint32_t max_bind_groups = 4;
  uint32_t max_bindings_per_bind_group = 1000;
  // Sixteen in the vertex stage and sixteen in the fragment stage already make 32 distinct pairs
  // when each texture has one sampler, which fills `max_texture_units`. One more sampler on any of
  // them makes a 33rd pair, although both per-stage limits still hold.
  uint32_t max_sampled_textures_per_shader_stage = 16;
  uint32_t max_samplers_per_shader_stage = 16;
  uint32_t max_storage_buffers_per_shader_stage = 8;
  uint32_t max_storage_textures_per_shader_stage = 4;
  uint32_t max_uniform_buffers_per_shader_stage = 12;
  uint64_t max_uniform_buffer_binding_size = 65536;
  // 128 MiB, half of `max_buffer_size`, so a buffer of the largest size cannot be bound whole as
  // storage and has to be bound in ranges.
  uint64_t max_storage_buffer_binding_size = 134217728;
  uint64_t max_buffer_size = 268435456;
  uint32_t max_vertex_buffers = 8;
  uint32_t max_vertex_attributes = 16;
  uint32_t max_vertex_buffer_array_stride = 2048;
  uint32_t max_inter_stage_shader_components = 64;
  // The two alignments run the other way from the `max_` limits: a smaller number is the more
  // capable device. Binding offsets must be multiples of it, so 100-byte records bound one at a
  // time sit at 0, 256, 512 and so on.
  uint32_t min_uniform_buffer_offset_alignment = 256;
  uint32_t min_storage_buffer_offset_alignment = 256;
  uint32_t max_color_attachments = 8;
  // Can run out before the attachment count does: two `Rgba32Float` targets at 16 bytes each
  // already use all 32.
  uint32_t max_color_attachment_bytes_per_sample = 32;
  /// Combined (texture, sampler) units a pipeline may use on GL.
  uint32_t max_texture_units = 32;
};

// A format added here also needs an answer from each of the six functions declared below, which
// take a format as their argument.
enum class TextureFormat : uint8_t {
  R8Unorm,
  R16Float,
  R32Float,
  Rgba8Unorm,
  Rgba8UnormSrgb,
  Bgra8Unorm,
  Bgra8UnormSrgb,
  Rgba16Float,
  Rgba32Float,
  Depth32Float,
};

/// Bytes per texel of a format.
uint32_t bytes_per_texel(TextureFormat f);
bool is_depth_format(TextureFormat f);
bool is_srgb_format(TextureFormat f);
/// The sRGB twin of a format (Rgba8Unorm gives Rgba8UnormSrgb); none when it
/// has none. An sRGB format has no twin of its own.
std::optional<TextureFormat> srgb_twin(TextureFormat f);
/// The same texels without sRGB decoding (Rgba8UnormSrgb gives Rgba8Unorm).
TextureFormat linear_twin(TextureFormat f);
const char* format_name(TextureFormat f);

// Shares names with `TextureUsages` but not bit positions, and both are plain `uint32_t`, so the
// compiler cannot catch a mix-up: `BufferUsages::COPY_SRC` is 4, which as a texture usage reads as
// `TEXTURE_BINDING`.
struct BufferUsages {
  static constexpr uint32_t MAP_READ = 1u << 0;
  static constexpr uint32_t MAP_WRITE = 1u << 1;
  static constexpr uint32_t COPY_SRC = 1u << 2;
  static constexpr uint32_t COPY_DST = 1u << 3;
  static constexpr uint32_t INDEX = 1u << 4;
  static constexpr uint32_t VERTEX = 1u << 5;
  static constexpr uint32_t UNIFORM = 1u << 6;
  static constexpr uint32_t STORAGE = 1u << 7;
  static constexpr uint32_t INDIRECT = 1u << 8;
  static constexpr uint32_t QUERY_RESOLVE = 1u << 9;
};

struct TextureUsages {
  static constexpr uint32_t COPY_SRC = 1u << 0;
  static constexpr uint32_t COPY_DST = 1u << 1;
  static constexpr uint32_t TEXTURE_BINDING = 1u << 2;
  static constexpr uint32_t STORAGE_BINDING = 1u << 3;
  static constexpr uint32_t RENDER_ATTACHMENT = 1u << 4;
};

enum class TextureDimension : uint8_t { D1, D2, D3 };
enum class TextureViewDimension : uint8_t { D2, D2Array, D3 };
enum class TextureAspect : uint8_t { All, DepthOnly };

// Defaults to 1 in each direction, so `{256, 256}` is a single-layer 2D extent. The third number
// counts depth slices for a 3D texture and array layers for a 2D one.
struct Extent3d {
  uint32_t width = 1;
  uint32_t height = 1;
  uint32_t depth_or_array_layers = 1;
  bool operator==(const Extent3d&) const = default;
};

struct Origin3d {
  uint32_t x = 0, y = 0, z = 0;
};

// Size and usage start at 0 and have to be filled in. `mapped_at_creation` lets the first contents
// be written through the mapped range before `unmap`, without a `map_async`.
struct BufferDescriptor {
  std::string label;
  uint64_t size = 0;
  uint32_t usage = 0;
  bool mapped_at_creation = false;
};

struct TextureDescriptor {
  std::string label;
  Extent3d size;
  uint32_t mip_level_count = 1;
  uint32_t sample_count = 1;
  TextureDimension dimension = TextureDimension::D2;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  uint32_t usage = 0;
  // Further formats that views may use, beside the texture's own: an `Rgba8Unorm` texture lists
  // `Rgba8UnormSrgb` here to be viewed with sRGB conversion.
  std::vector<TextureFormat> view_formats;
};

struct TextureViewDescriptor {
  std::string label;
  std::optional<TextureFormat> format;
  std::optional<TextureViewDimension> dimension;
  TextureAspect aspect = TextureAspect::All;
  uint32_t base_mip_level = 0;
  std::optional<uint32_t> mip_level_count;
  uint32_t base_array_layer = 0;
  std::optional<uint32_t> array_layer_count;
};

enum class AddressMode : uint8_t { ClampToEdge, Repeat, MirrorRepeat };
enum class FilterMode : uint8_t { Nearest, Linear };
enum class CompareFunction : uint8_t { Never, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };

struct SamplerDescriptor {
  std::string label;
  AddressMode address_mode_u = AddressMode::ClampToEdge;
  AddressMode address_mode_v = AddressMode::ClampToEdge;
  AddressMode address_mode_w = AddressMode::ClampToEdge;
  FilterMode mag_filter = FilterMode::Nearest;
  FilterMode min_filter = FilterMode::Nearest;
  FilterMode mipmap_filter = FilterMode::Nearest;
  float lod_min_clamp = 0.0f;
  // High enough to cut off nothing: a texture 8192 texels wide has at most 14 mip levels, numbered
  // 0 to 13.
  float lod_max_clamp = 32.0f;
  // Set only for a comparison sampler. `CompareFunction::Never` is a real comparison, not a way to
  // say there is none.
  std::optional<CompareFunction> compare;
  uint16_t anisotropy_clamp = 1;
};

// ---- binding layouts -------------------------------------------------------

struct ShaderStages {
  static constexpr uint32_t VERTEX = 1u << 0;
  static constexpr uint32_t FRAGMENT = 1u << 1;
  static constexpr uint32_t COMPUTE = 1u << 2;
};

enum class BufferBindingType : uint8_t { Uniform, ReadOnlyStorage };
enum class TextureSampleType : uint8_t { Float, UnfilterableFloat, Depth, Sint, Uint };
enum class SamplerBindingType : uint8_t { Filtering, NonFiltering, Comparison };

enum class BindingKind : uint8_t { Buffer, Texture, Sampler };

// One flat struct for three kinds of resource: `kind` tells which group of fields below applies,
// and the others just keep their defaults. The static makers set `kind` together with its matching
// fields, so they cannot get out of step.
struct BindGroupLayoutEntry {
  uint32_t binding = 0;
  uint32_t visibility = 0;
  BindingKind kind = BindingKind::Buffer;
  // Buffer
  BufferBindingType buffer_type = BufferBindingType::Uniform;
  bool has_dynamic_offset = false;
  uint64_t min_binding_size = 0;
  // Texture
  TextureSampleType sample_type = TextureSampleType::Float;
  TextureViewDimension view_dimension = TextureViewDimension::D2;
  bool multisampled = false;
  // Sampler
  SamplerBindingType sampler_type = SamplerBindingType::Filtering;

  static BindGroupLayoutEntry uniform(uint32_t binding, uint32_t visibility) {
    BindGroupLayoutEntry e;
    e.binding = binding, e.visibility = visibility, e.kind = BindingKind::Buffer;
    e.buffer_type = BufferBindingType::Uniform;
    return e;
  }
  static BindGroupLayoutEntry storage(uint32_t binding, uint32_t visibility) {
    // Starts from the uniform entry because both are of kind `Buffer`; only the buffer type has to
    // be replaced.
    BindGroupLayoutEntry e = uniform(binding, visibility);
    e.buffer_type = BufferBindingType::ReadOnlyStorage;
    return e;
  }
  static BindGroupLayoutEntry texture(uint32_t binding, uint32_t visibility,
                                      TextureSampleType type = TextureSampleType::Float,
                                      TextureViewDimension dim = TextureViewDimension::D2) {
    BindGroupLayoutEntry e;
    e.binding = binding, e.visibility = visibility, e.kind = BindingKind::Texture;
    e.sample_type = type, e.view_dimension = dim;
    return e;
  }
  static BindGroupLayoutEntry sampler(uint32_t binding, uint32_t visibility,
                                      SamplerBindingType type = SamplerBindingType::Filtering) {
    BindGroupLayoutEntry e;
    e.binding = binding, e.visibility = visibility, e.kind = BindingKind::Sampler;
    e.sampler_type = type;
    return e;
  }
};

// ---- pipelines ---------------------------------------------------------------

enum class VertexFormat : uint8_t { Float32, Float32x2, Float32x3, Float32x4, Uint32, Sint32, Unorm8x4 };
enum class VertexStepMode : uint8_t { Vertex, Instance };

uint32_t vertex_format_size(VertexFormat f);

struct VertexAttribute {
  VertexFormat format = VertexFormat::Float32x4;
  uint64_t offset = 0;
  uint32_t shader_location = 0;
};

// The stride is stated by the caller, not derived from the attributes. A `Float32x3` at offset 0
// and a `Unorm8x4` at offset 12 end at byte 16, so a tightly packed vertex needs a stride of 16.
struct VertexBufferLayout {
  uint64_t array_stride = 0;
  VertexStepMode step_mode = VertexStepMode::Vertex;
  std::vector<VertexAttribute> attributes;
};

enum class PrimitiveTopology : uint8_t { PointList, LineList, LineStrip, TriangleList, TriangleStrip };
enum class FrontFace : uint8_t { Ccw, Cw };
enum class CullMode : uint8_t { None, Front, Back };
enum class IndexFormat : uint8_t { Uint16, Uint32 };

// With `CullMode::None` both sides of a triangle are drawn, so a wrong `front_face` may stay
// unnoticed until culling is turned on.
struct PrimitiveState {
  PrimitiveTopology topology = PrimitiveTopology::TriangleList;
  FrontFace front_face = FrontFace::Ccw;
  CullMode cull_mode = CullMode::None;
};

// `Constant` and `OneMinusConstant` take their value from `RenderPass::set_blend_constant`, not
// from the pipeline.
enum class BlendFactor : uint8_t {
  Zero,
  One,
  Src,
  OneMinusSrc,
  SrcAlpha,
  OneMinusSrcAlpha,
  Dst,
  OneMinusDst,
  DstAlpha,
  OneMinusDstAlpha,
  SrcAlphaSaturated,
  Constant,
  OneMinusConstant,
};
enum class BlendOperation : uint8_t { Add, Subtract, ReverseSubtract, Min, Max };

struct BlendComponent {
  BlendFactor src_factor = BlendFactor::One;
  BlendFactor dst_factor = BlendFactor::Zero;
  BlendOperation operation = BlendOperation::Add;
  bool operator==(const BlendComponent&) const = default;
  static constexpr BlendComponent replace() { return {}; }
  static constexpr BlendComponent over() {
    return {BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add};
  }
};

struct BlendState {
  BlendComponent color;
  BlendComponent alpha;
  bool operator==(const BlendState&) const = default;
  static constexpr BlendState replace() { return {}; }
  static constexpr BlendState alpha_blending() {
    // For colours not yet multiplied by alpha. Source 1.0 with alpha 0.25 over 0.4 gives 0.25 +
    // 0.75 * 0.4 = 0.55. Alpha uses `over()` so that it is not multiplied by itself: over an
    // opaque target it stays 0.25 + 0.75 = 1, where a `SrcAlpha` factor would give 0.8125.
    return {{BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add}, BlendComponent::over()};
  }
  static constexpr BlendState premultiplied_alpha_blending() {
    // The colour already carries its alpha, so its source factor is `One`: the same source arrives
    // as 0.25 and again gives 0.55. Using `alpha_blending` on it would apply alpha twice and
    // darken edges.
    return {BlendComponent::over(), BlendComponent::over()};
  }
};

struct ColorWrites {
  static constexpr uint32_t RED = 1, GREEN = 2, BLUE = 4, ALPHA = 8;
  static constexpr uint32_t COLOR = RED | GREEN | BLUE;
  static constexpr uint32_t ALL = 15;
};

struct ColorTargetState {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::optional<BlendState> blend;
  uint32_t write_mask = ColorWrites::ALL;
};

// The defaults write depth, so a pipeline used in a pass with `depth_read_only` must turn
// `depth_write_enabled` off. With `Less`, a fragment at exactly 1.0 fails against a buffer cleared
// to 1.0.
struct DepthStencilState {
  TextureFormat format = TextureFormat::Depth32Float;
  bool depth_write_enabled = true;
  CompareFunction depth_compare = CompareFunction::Less;
};

/// Pipeline-overridable constants: name and value (WGSL `override`).
struct OverrideConstant {
  std::string name;
  double value = 0.0;
};

// ---- passes ------------------------------------------------------------------

struct Color {
  // Starts as transparent black; a clear to opaque black has to set `a` to 1.
  double r = 0, g = 0, b = 0, a = 0;
};

enum class LoadOp : uint8_t { Clear, Load };
enum class StoreOp : uint8_t { Store, Discard };

enum class MapMode : uint8_t { Read, Write };
enum class MapStatus : uint8_t { Success, Aborted, ValidationError };

enum class QueryType : uint8_t { Timestamp };

struct QuerySetDescriptor {
  std::string label;
  QueryType type = QueryType::Timestamp;
  // Must be set by the caller: timing one span takes two queries, its start and its end, which
  // resolve to 16 bytes at 8 bytes per timestamp.
  uint32_t count = 0;
};

// ---- surfaces ----------------------------------------------------------------

enum class PresentMode : uint8_t { AutoVsync, AutoNoVsync, Fifo, FifoRelaxed, Immediate, Mailbox };
enum class CompositeAlphaMode : uint8_t { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };

struct SurfaceConfiguration {
  // Allows drawing only. A frame that is also to be copied from needs `TextureUsages::COPY_SRC`
  // added.
  uint32_t usage = TextureUsages::RENDER_ATTACHMENT;
  TextureFormat format = TextureFormat::Rgba8UnormSrgb;
  uint32_t width = 1;
  uint32_t height = 1;
  PresentMode present_mode = PresentMode::Fifo;
  uint32_t desired_maximum_frame_latency = 2;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Opaque;
  std::vector<TextureFormat> view_formats;
};

struct SurfaceCapabilities {
  std::vector<TextureFormat> formats;
  std::vector<PresentMode> present_modes;
  std::vector<CompositeAlphaMode> alpha_modes;
  uint32_t usages = 0;
};

enum class SurfaceStatus : uint8_t { Good, Suboptimal, Timeout, Outdated, Lost, Occluded };

// ---- errors ------------------------------------------------------------------

enum class ErrorType : uint8_t { Validation, OutOfMemory, Internal };

/// An error the device raised and nobody captured.
struct GpuError {
  ErrorType type = ErrorType::Validation;
  std::string description;
};

}  // namespace vx_gpu
