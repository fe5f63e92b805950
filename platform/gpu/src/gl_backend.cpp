// The OpenGL 4.5 core back end. Commands are recorded by the front end and
// replayed here on submit; a state cache skips GL calls that would not change
// anything, so a run of draws with the same pipeline and bindings costs about
// one GL call per draw.
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include "impl.hpp"

namespace vx_gpu::detail {

using vexmora_core::fail;

namespace {

// The source and destination factors map to the colour variants, which in GL's alpha equation use
// the alpha component, so one table serves both the colour and the alpha half of a blend state.
GLenum blend_factor(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero: return GL_ZERO;
    case BlendFactor::One: return GL_ONE;
    case BlendFactor::Src: return GL_SRC_COLOR;
    case BlendFactor::OneMinusSrc: return GL_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SrcAlpha: return GL_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::Dst: return GL_DST_COLOR;
    case BlendFactor::OneMinusDst: return GL_ONE_MINUS_DST_COLOR;
    case BlendFactor::DstAlpha: return GL_DST_ALPHA;
    case BlendFactor::OneMinusDstAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case BlendFactor::SrcAlphaSaturated: return GL_SRC_ALPHA_SATURATE;
    case BlendFactor::Constant: return GL_CONSTANT_COLOR;
    case BlendFactor::OneMinusConstant: return GL_ONE_MINUS_CONSTANT_COLOR;
  }
  return GL_ONE;
}

GLenum blend_op(BlendOperation o) {
  switch (o) {
    case BlendOperation::Add: return GL_FUNC_ADD;
    case BlendOperation::Subtract: return GL_FUNC_SUBTRACT;
    case BlendOperation::ReverseSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case BlendOperation::Min: return GL_MIN;
    case BlendOperation::Max: return GL_MAX;
  }
  return GL_FUNC_ADD;
}

GLenum compare_func(CompareFunction c) {
  switch (c) {
    case CompareFunction::Never: return GL_NEVER;
    case CompareFunction::Less: return GL_LESS;
    case CompareFunction::Equal: return GL_EQUAL;
    case CompareFunction::LessEqual: return GL_LEQUAL;
    case CompareFunction::Greater: return GL_GREATER;
    case CompareFunction::NotEqual: return GL_NOTEQUAL;
    case CompareFunction::GreaterEqual: return GL_GEQUAL;
    case CompareFunction::Always: return GL_ALWAYS;
  }
  return GL_ALWAYS;
}

GLenum address_mode(AddressMode m) {
  switch (m) {
    case AddressMode::ClampToEdge: return GL_CLAMP_TO_EDGE;
    case AddressMode::Repeat: return GL_REPEAT;
    case AddressMode::MirrorRepeat: return GL_MIRRORED_REPEAT;
  }
  return GL_CLAMP_TO_EDGE;
}

GLenum topology(PrimitiveTopology t) {
  switch (t) {
    case PrimitiveTopology::PointList: return GL_POINTS;
    case PrimitiveTopology::LineList: return GL_LINES;
    case PrimitiveTopology::LineStrip: return GL_LINE_STRIP;
    case PrimitiveTopology::TriangleList: return GL_TRIANGLES;
    case PrimitiveTopology::TriangleStrip: return GL_TRIANGLE_STRIP;
  }
  return GL_TRIANGLES;
}

// A 2D texture with a single layer is created as plain GL_TEXTURE_2D, not as an array of one. Code
// that picks between the 2D and 3D forms of a GL call must therefore test gl_target rather than
// the descriptor's dimension.
GLenum texture_target(const TextureDescriptor& d) {
  if (d.dimension == TextureDimension::D3) return GL_TEXTURE_3D;
  return d.size.depth_or_array_layers > 1 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
}

GLenum view_target(TextureViewDimension d) {
  switch (d) {
    case TextureViewDimension::D2: return GL_TEXTURE_2D;
    case TextureViewDimension::D2Array: return GL_TEXTURE_2D_ARRAY;
    case TextureViewDimension::D3: return GL_TEXTURE_3D;
  }
  return GL_TEXTURE_2D;
}

// GL calls this with the DeviceShared given at registration as the user pointer. Output is set to
// synchronous, so it runs on the calling thread inside the GL call that failed.
void GLAPIENTRY debug_output(GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message, const void* user) {
  if (type != GL_DEBUG_TYPE_ERROR || !user) return;
  std::string text = message ? message : "";
  // GL's debug message has no separate type for memory exhaustion, so the kind is told from the
  // text, in either of two spellings. Other errors count as validation errors.
  ErrorType kind = text.find("out of memory") != std::string::npos || text.find("OUT_OF_MEMORY") != std::string::npos
                       ? ErrorType::OutOfMemory
                       : ErrorType::Validation;
  static_cast<DeviceShared*>(const_cast<void*>(user))->error("GL: " + text, kind);
}

// One cached buffer binding. Buffer 0 means nothing known is bound; since live buffers have
// non-zero names, a reset entry never equals a real request and the next bind goes through.
struct BufferRange {
  GLuint buffer = 0;
  GLintptr offset = 0;
  GLsizeiptr size = 0;
  bool operator==(const BufferRange&) const = default;
};

// The defaults equal GL's initial blend state, so the cache is right before any call has been
// made. Changing a default here without issuing the matching GL call would make the cache skip a
// call that is needed.
struct TargetBlend {
  bool enabled = false;
  GLenum src_rgb = GL_ONE, dst_rgb = GL_ZERO, src_a = GL_ONE, dst_a = GL_ZERO;
  GLenum op_rgb = GL_FUNC_ADD, op_a = GL_FUNC_ADD;
  uint32_t mask = ColorWrites::ALL;
  bool operator==(const TargetBlend&) const = default;
};

// Vertex and index buffer bindings belong to the vertex array object in GL, so they are cached for
// each one rather than once for the context.
struct VaoState {
  std::array<BufferRange, 8> vertex{};
  std::array<GLsizei, 8> stride{};
  GLuint element = 0;
};

// These bounds size the cache arrays. Indices at or beyond them are skipped by the binding code
// rather than written past the end.
constexpr size_t kMaxTargets = 8;
constexpr size_t kMaxUnits = 32;
constexpr size_t kMaxBufferPoints = 64;

// Owns the GL objects that are not tied to one front-end object (framebuffers, fences, shared
// programs, the present view) and mirrors the context's state in its cached fields. The mirror
// must stay true: GL state covered by a cached field has to be changed through the setters below
// or be put back afterwards. When a GL object is deleted its name may be handed out again, so the
// destroy methods also drop that name from every cache that could hold it.
struct GlBackend final : Backend {
  std::shared_ptr<GlContext> ctx;
  // Not owned. It receives GL errors through the debug callback and counts shader work, so it must
  // outlive this object.
  DeviceShared* sink;
  float period = 1.0f;

  // Fences for mappings.
  uint64_t next_fence = 1;
  // The highest fence known to be finished. Ids start at 1, so id 0 counts as done from the
  // beginning.
  uint64_t completed_fence = 0;
  // Ordered by id, which is also submission order; fence_done relies on this to drop all earlier
  // fences with one forward walk.
  std::map<uint64_t, GLsync> fences;

  // Framebuffers, keyed by their attachments' GL names.
  std::map<std::vector<GLuint>, GLuint> framebuffers;
  // The view and the framebuffer used for presenting are kept between frames. present_source is
  // the texture name the view was made from, and tells whether the view can be used again.
  GLuint present_fbo = 0, present_view = 0, present_source = 0;
  // Whether the GL renderer draws on the CPU, and whether the window's swap
  // waits for the display's refresh (a swap interval was accepted).
  bool software = false, swap_paces = false;

  // Which queries of which set were written (unwritten ones resolve to 0).
  std::unordered_map<const QuerySetImpl*, std::vector<bool>> written;

  // ---- state cache ----
  GLuint program = 0, vao = 0, draw_fbo = 0;
  // From here the values match GL's initial state, or hold something impossible, such as a
  // viewport of -1, so that the first real request is sure to be sent.
  std::array<TargetBlend, kMaxTargets> blend{};
  bool depth_test = false, depth_mask = true, cull = false, scissor = false;
  GLenum depth_func = GL_LESS, cull_face = GL_BACK, front_face = GL_CCW;
  std::array<float, 4> viewport{-1, -1, -1, -1};
  std::array<float, 2> depth_range{0, 1};
  std::array<GLint, 4> scissor_rect{-1, -1, -1, -1};
  std::array<float, 4> blend_color{0, 0, 0, 0};
  std::array<BufferRange, kMaxBufferPoints> ubo{}, ssbo{};
  // Zero means nothing is bound to the unit. The forget and destroy methods store ~0u instead,
  // which matches neither a live name nor zero, so the next bind is issued whichever it asks for.
  std::array<GLuint, kMaxUnits> unit_texture{}, unit_sampler{};
  std::unordered_map<GLuint, VaoState> vaos;
  // Gives count() a target before the first execute call, so the counting code needs no null test.
  DeviceStats unused_stats;
  DeviceStats* stats = &unused_stats;

  GlBackend(std::shared_ptr<GlContext> c, DeviceShared* s) : ctx(std::move(c)), sink(s) {
    ctx->make_current();
    glEnable(GL_DEBUG_OUTPUT);
    // Synchronous output makes the callback run before the offending call returns, on the same
    // thread, so the error can still be tied to what that thread is doing.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    // Everything is muted first and errors are then enabled alone. The order matters, because a
    // later rule overrides an earlier one for the messages it covers.
    glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    glDebugMessageControl(GL_DONT_CARE, GL_DEBUG_TYPE_ERROR, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    glDebugMessageCallback(debug_output, sink);
    // WebGPU's conventions: clip-space top lands in row 0 and depth runs 0..1.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // With this on, writes to sRGB attachments are encoded and writes to linear ones are left
    // alone. draw_to_window switches it off briefly and must switch it on again.
    glEnable(GL_FRAMEBUFFER_SRGB);
    // GL's default alignment of 4 would pad short rows: a 3-texel R8Unorm row would take 4 bytes
    // instead of 3. With 1, the row length set by set_pixel_layout gives the exact pitch.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glDisable(GL_DITHER);
    glFrontFace(GL_CCW);
    glDepthFunc(GL_LESS);
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const std::string name = renderer ? renderer : "";
    // These are the names under which Mesa's CPU rasterisers report themselves. The flag decides
    // in queue_to_window whether the CPU copies the frame into the window.
    software = name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos ||
               name.find("swrast") != std::string::npos;
  }

  // The context must be current before anything is deleted. Pipelines, buffers and textures are
  // not deleted here; their own destroy methods do that.
  ~GlBackend() override {
    ctx->make_current();
    for (auto& [_, s] : fences) glDeleteSync(s);
    for (auto& [_, f] : framebuffers) glDeleteFramebuffers(1, &f);
    if (present_fbo) glDeleteFramebuffers(1, &present_fbo);
    if (present_view) glDeleteTextures(1, &present_view);
    // Unhooks the callback so that the context, which is shared and may live longer, does not keep
    // calling with a pointer to the sink.
    glDebugMessageCallback(nullptr, nullptr);
  }

  BackendType type() const override { return BackendType::Gl; }
  void current() { ctx->make_current(); }

  // ---- buffers ----
  void create_buffer(BufferImpl& b) override {
    current();
    // The create form makes the object at once, without binding it, so the cached bindings stay
    // true.
    glCreateBuffers(1, &b.gl);
    // GL refuses empty storage; a zero-sized buffer still gets a name.
    glNamedBufferStorage(b.gl, GLsizeiptr(std::max<uint64_t>(b.desc.size, 4)), nullptr, GL_DYNAMIC_STORAGE_BIT);
    // New buffers read as zeros, never as whatever the memory held before:
    // paid before the first use unless that use writes the whole buffer.
    b.owes_zeros = true;
  }
  // The null data pointer means zeros, and the clear covers the whole storage. It must therefore
  // run before any partial data is written, or it would wipe that data.
  void pay_zeros(BufferImpl& b) {
    if (!b.owes_zeros) return;
    b.owes_zeros = false;
    glClearNamedBufferData(b.gl, GL_R8, GL_RED, GL_UNSIGNED_BYTE, nullptr);
  }
  // Settles the zero debt ahead of a write. For a 64-byte buffer, a write of 64 bytes at offset 0
  // just drops the debt, while 16 bytes at offset 32 first clears the buffer so that the other 48
  // read as zeros.
  void before_write(BufferImpl& b, uint64_t offset, uint64_t size) {
    if (offset == 0 && size >= b.desc.size)
      b.owes_zeros = false;
    else
      pay_zeros(b);
  }
  void destroy_buffer(BufferImpl& b) override {
    current();
    // Done while the name is still valid and before GL can hand it out again. Otherwise a new
    // buffer with the same name and range would look as if it were bound already.
    forget_buffer(b.gl);
    glDeleteBuffers(1, &b.gl);
    b.gl = 0;
  }
  void write_buffer(BufferImpl& b, uint64_t offset, const uint8_t* data, size_t size) override {
    current();
    before_write(b, offset, size);
    glNamedBufferSubData(b.gl, GLintptr(offset), GLsizeiptr(size), data);
  }
  void read_buffer(BufferImpl& b, uint64_t offset, uint64_t size, uint8_t* out) override {
    current();
    // A read must see zeros where nothing was written, so the debt is paid even though the
    // buffer's contents are not changing.
    pay_zeros(b);
    glGetNamedBufferSubData(b.gl, GLintptr(offset), GLsizeiptr(size), out);
  }
  // Drops a buffer name from the indexed binding points and from every vertex array, since
  // pipelines other than the one bound now may still have it cached.
  void forget_buffer(GLuint name) {
    for (auto& r : ubo)
      if (r.buffer == name) r = {};
    for (auto& r : ssbo)
      if (r.buffer == name) r = {};
    for (auto& [_, v] : vaos) {
      for (auto& r : v.vertex)
        if (r.buffer == name) r = {};
      if (v.element == name) v.element = ~0u;
    }
  }

  // ---- textures ----
  void create_texture(TextureImpl& t) override {
    current();
    const auto& d = t.desc;
    // Stored on the texture because the choice between 2D and layered GL calls is made from it
    // later, in uploads, image copies and view creation.
    t.gl_target = texture_target(d);
    GlFormat f = gl_format(d.format);
    glCreateTextures(t.gl_target, 1, &t.gl);
    if (t.gl_target == GL_TEXTURE_2D)
      glTextureStorage2D(t.gl, GLsizei(d.mip_level_count), f.internal_format, GLsizei(d.size.width), GLsizei(d.size.height));
    else
      glTextureStorage3D(t.gl, GLsizei(d.mip_level_count), f.internal_format, GLsizei(d.size.width),
                         GLsizei(d.size.height), GLsizei(d.size.depth_or_array_layers));
    // New textures read as zeros, never as whatever the memory held before;
    // the zeros are written just before the first use that does not
    // overwrite them (see `pay_zeros`).
    t.owes_zeros.assign(size_t(d.mip_level_count) * zero_layers(d), true);
    t.any_owed_zeros = true;
  }

  // ---- lazy zeroing ----
  // Zeroing a large texture at creation costs as much as drawing it, and is
  // wasted when its first use overwrites it whole: an upload of a whole level
  // or layer, or a render pass that clears it. So each (level, layer) owes its
  // zeros until written whole, and they are paid before any other use: a
  // copy from it, a partial write, a pass that loads it, sampling, presenting.
  static uint32_t zero_layers(const TextureDescriptor& d) {
    // How many entries a level has in owes_zeros. A 3D texture counts as one layer, so its slices
    // owe and settle their zeros together. Entries are ordered by level: with 4 layers, level 2
    // and layer 1 is entry 2 * 4 + 1 = 9.
    return d.dimension == TextureDimension::D3 ? 1 : d.size.depth_or_array_layers;
  }
  // Each halving stops at 1: a 100 by 60 texture is 12 by 7 at level 3 and 1 by 1 at level 6.
  // Depth shrinks with the level for 3D textures alone; array layers keep their number.
  static Extent3d level_size(const TextureDescriptor& d, uint32_t level) {
    return {std::max(d.size.width >> level, 1u), std::max(d.size.height >> level, 1u),
            d.dimension == TextureDimension::D3 ? std::max(d.size.depth_or_array_layers >> level, 1u)
                                                : d.size.depth_or_array_layers};
  }
  // Pays the debt of the whole texture, not just of the part about to be used. After one call the
  // flag makes further calls cheap, which matters because the draw path calls this for each bound
  // texture.
  void pay_zeros(TextureImpl& t) {
    if (!t.any_owed_zeros) return;
    const auto& d = t.desc;
    const uint32_t layers = zero_layers(d);
    GlFormat f = gl_format(d.format);
    for (uint32_t level = 0; level < d.mip_level_count; ++level) {
      const size_t first = size_t(level) * layers;
      uint32_t owed = 0;
      for (uint32_t l = 0; l < layers; ++l) owed += t.owes_zeros[first + l] ? 1 : 0;
      // A level that owes on every layer is cleared with one call. 3D textures always take this
      // branch when they owe, since they have a single entry per level.
      if (owed == layers) {
        glClearTexImage(t.gl, GLint(level), f.format, f.type, nullptr);
      } else if (owed > 0) {
        // Some layers already hold real data and must not be touched, so the owing ones are
        // cleared one at a time, with the layer index as the z offset.
        const Extent3d s = level_size(d, level);
        for (uint32_t l = 0; l < layers; ++l)
          if (t.owes_zeros[first + l])
            glClearTexSubImage(t.gl, GLint(level), 0, 0, GLint(l), GLsizei(s.width), GLsizei(s.height), 1, f.format,
                               f.type, nullptr);
      }
    }
    t.owes_zeros.assign(t.owes_zeros.size(), false);
    t.any_owed_zeros = false;
  }
  // Marks layers of one level as written without clearing them. The caller must be about to
  // overwrite them completely, because whatever part it leaves out will show undefined memory.
  // Layers past the end of the level are ignored.
  void settle_written(TextureImpl& t, uint32_t level, uint32_t first_layer, uint32_t layers) {
    if (!t.any_owed_zeros) return;
    const uint32_t per_level = zero_layers(t.desc);
    for (uint32_t l = first_layer; l < first_layer + layers && l < per_level; ++l)
      t.owes_zeros[size_t(level) * per_level + l] = false;
    // Recomputed from the entries, so that the early return in pay_zeros works again once the last
    // layer has been settled.
    t.any_owed_zeros = std::find(t.owes_zeros.begin(), t.owes_zeros.end(), true) != t.owes_zeros.end();
  }
  // Before `size` texels are written at `dst`: whole layers of a level are
  // written over; anything less pays the zeros first.
  void before_write(const TexelCopyTextureInfo& dst, Extent3d size) {
    TextureImpl& t = *dst.texture.impl;
    if (!t.any_owed_zeros) return;
    const Extent3d s = level_size(t.desc, dst.mip_level);
    const bool d3 = t.desc.dimension == TextureDimension::D3;
    // Compared with the size of the level, not of the texture: for a 256 by 256 texture, 128 by
    // 128 texels at the origin cover level 1 whole. A 3D texture must be covered in depth too, as
    // its slices share one entry; for an array each layer counts separately, so the starting layer
    // is free.
    const bool whole = dst.origin.x == 0 && dst.origin.y == 0 && size.width == s.width && size.height == s.height &&
                       (!d3 || (dst.origin.z == 0 && size.depth_or_array_layers == s.depth_or_array_layers));
    if (whole)
      settle_written(t, dst.mip_level, d3 ? 0 : dst.origin.z, d3 ? 1 : size.depth_or_array_layers);
    else
      pay_zeros(t);
  }
  // A render pass attachment: cleared whole, or loaded.
  void before_attach(const TextureView& view, bool cleared) {
    TextureViewImpl& v = *view.impl;
    TextureImpl& t = *v.texture;
    if (!t.any_owed_zeros) return;
    // The clear that opens the pass overwrites the attached level, so the debt can be dropped, for
    // that level and the view's layers. Cleared 3D attachments take the paying path along with the
    // loaded ones.
    if (cleared && t.desc.dimension != TextureDimension::D3)
      settle_written(t, v.base_mip, v.base_layer, v.layer_count);
    else
      pay_zeros(t);
  }
  void destroy_texture(TextureImpl& t) override {
    current();
    forget_texture(t.gl);
    glDeleteTextures(1, &t.gl);
    t.gl = 0;
  }
  // Removes a texture or view name from the unit cache, the framebuffers and the present view.
  // Framebuffers are keyed by the names of their attachments, so one that uses this name would
  // otherwise be found again for an unrelated texture that was given the same name.
  void forget_texture(GLuint name) {
    for (size_t i = 0; i < kMaxUnits; ++i)
      if (unit_texture[i] == name) unit_texture[i] = ~0u;
    for (auto it = framebuffers.begin(); it != framebuffers.end();) {
      bool uses = false;
      for (GLuint n : it->first) uses = uses || n == name;
      if (uses) {
        // Deleting a bound framebuffer makes GL fall back to framebuffer 0, so the cached name is
        // replaced by one that matches nothing and the next pass binds afresh.
        if (draw_fbo == it->second) draw_fbo = ~0u;
        glDeleteFramebuffers(1, &it->second);
        it = framebuffers.erase(it);
      } else {
        ++it;
      }
    }
    // The present view shares the frame's storage, so it goes with the frame. The framebuffer
    // stays, and gets a new attachment in keep_present_view.
    if (present_source == name) {
      glDeleteTextures(1, &present_view);
      present_view = present_source = 0;
    }
  }
  void create_view(TextureViewImpl& v) override {
    current();
    const TextureImpl& t = *v.texture;
    const auto& d = t.desc;
    uint32_t layers = d.dimension == TextureDimension::D3 ? 1 : d.size.depth_or_array_layers;
    GLenum target = view_target(v.dimension);
    v.gl_target = target;
    // A view that shows the whole texture, in its own format and target, needs no GL object of its
    // own. A D2Array view of a one-layer texture fails this test, because that texture was created
    // as plain GL_TEXTURE_2D.
    bool whole = v.format == d.format && v.base_mip == 0 && v.mip_count == d.mip_level_count && v.base_layer == 0 &&
                 v.layer_count == layers && target == t.gl_target;
    // The name is borrowed here, and owns_gl keeps destroy_view from deleting it under the
    // texture.
    if (whole) {
      v.gl = t.gl;
      v.owns_gl = false;
      return;
    }
    // glTextureView needs a name that has no target yet, which is why this uses glGenTextures and
    // not glCreateTextures.
    glGenTextures(1, &v.gl);
    glTextureView(v.gl, target, t.gl, gl_format(v.format).internal_format, v.base_mip, v.mip_count,
                  d.dimension == TextureDimension::D3 ? 0 : v.base_layer, d.dimension == TextureDimension::D3 ? 1 : v.layer_count);
    v.owns_gl = true;
  }
  // Borrowed names are left alone; framebuffers made from them are dropped when the texture itself
  // is destroyed.
  void destroy_view(TextureViewImpl& v) override {
    if (!v.owns_gl || !v.gl) return;
    current();
    forget_texture(v.gl);
    glDeleteTextures(1, &v.gl);
    v.gl = 0;
  }

  // Points GL's unpack or pack state at a linear layout; returns false when
  // the row pitch is not a whole number of texels.
  static bool set_pixel_layout(bool pack, uint32_t bpp, const TexelCopyBufferLayout& layout, Extent3d size) {
    // Without a given pitch the rows are taken as tightly packed, which always divides evenly by
    // the texel size.
    uint32_t bpr = layout.bytes_per_row.value_or(size.width * bpp);
    // GL takes the row length in texels, so the pitch must divide: 256 bytes at 4 per texel is a
    // row length of 64, while 30 bytes leaves 2 over and is refused. No GL state has changed by
    // this point, so the caller can take its fallback.
    if (bpr % bpp != 0) return false;
    glPixelStorei(pack ? GL_PACK_ROW_LENGTH : GL_UNPACK_ROW_LENGTH, GLint(bpr / bpp));
    glPixelStorei(pack ? GL_PACK_IMAGE_HEIGHT : GL_UNPACK_IMAGE_HEIGHT, GLint(layout.rows_per_image.value_or(size.height)));
    return true;
  }
  // Zero means GL takes the lengths from the transfer size. The pixel layout is not part of the
  // state cache, so each transfer puts it back and the next one can rely on tight packing.
  static void reset_pixel_layout() {
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
  }

  // The pixels argument is a client pointer or, while an unpack buffer is bound, a byte offset
  // into that buffer. The caller sets up the binding and the layout.
  static void sub_image(const TexelCopyTextureInfo& dst, Extent3d size, const void* pixels) {
    const TextureImpl& t = *dst.texture.impl;
    GlFormat f = gl_format(t.desc.format);
    if (t.gl_target == GL_TEXTURE_2D)
      glTextureSubImage2D(t.gl, GLint(dst.mip_level), GLint(dst.origin.x), GLint(dst.origin.y), GLsizei(size.width),
                          GLsizei(size.height), f.format, f.type, pixels);
    else
      glTextureSubImage3D(t.gl, GLint(dst.mip_level), GLint(dst.origin.x), GLint(dst.origin.y), GLint(dst.origin.z),
                          GLsizei(size.width), GLsizei(size.height), GLsizei(size.depth_or_array_layers), f.format,
                          f.type, pixels);
  }

  void write_texture(const TexelCopyTextureInfo& dst, const uint8_t* data, const TexelCopyBufferLayout& layout,
                     Extent3d size) override {
    current();
    before_write(dst, size);
    uint32_t bpp = bytes_per_texel(dst.texture.impl->desc.format);
    // With a buffer bound here GL would read the data pointer as an offset, so it is cleared
    // before client memory is passed.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    if (set_pixel_layout(false, bpp, layout, size)) {
      sub_image(dst, size, data + layout.offset);
    } else {
      // A pitch GL cannot express: repack the rows tightly first.
      uint32_t row = size.width * bpp, bpr = *layout.bytes_per_row;
      // This branch is reached only with an explicit pitch. Taking 5 texels of 4 bytes at a pitch
      // of 30, with 4 rows per image, row 2 of slice 1 is read from byte (4 + 2) * 30 = 180 and
      // stored at (4 + 2) * 20 = 120.
      uint32_t rows = layout.rows_per_image.value_or(size.height);
      std::vector<uint8_t> tight(size_t(row) * size.height * size.depth_or_array_layers);
      for (uint32_t z = 0; z < size.depth_or_array_layers; ++z)
        for (uint32_t y = 0; y < size.height; ++y)
          std::memcpy(&tight[(size_t(z) * size.height + y) * row], data + layout.offset + (uint64_t(z) * rows + y) * bpr, row);
      reset_pixel_layout();
      sub_image(dst, size, tight.data());
    }
    reset_pixel_layout();
  }

  void read_texture(const TexelCopyTextureInfo& src, uint8_t* out, const TexelCopyBufferLayout& layout,
                    Extent3d size) override {
    current();
    // Paid before the transfer, since this is a use that would expose what the memory held before.
    pay_zeros(*src.texture.impl);
    const TextureImpl& t = *src.texture.impl;
    GlFormat f = gl_format(t.desc.format);
    const uint32_t bpp = bytes_per_texel(t.desc.format);
    const uint64_t row = uint64_t(size.width) * bpp;
    const uint64_t bpr = layout.bytes_per_row.value_or(uint32_t(row));
    const uint64_t rows = layout.rows_per_image.value_or(size.height);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // The room argument tells GL how many bytes it may write. It is clamped because GL takes that
    // size as a signed 32-bit number.
    auto get = [&](uint8_t* to, uint64_t room) {
      glGetTextureSubImage(t.gl, GLint(src.mip_level), GLint(src.origin.x), GLint(src.origin.y), GLint(src.origin.z),
                           GLsizei(size.width), GLsizei(size.height), GLsizei(size.depth_or_array_layers), f.format,
                           f.type, GLsizei(std::min<uint64_t>(room, uint64_t(INT32_MAX))), to);
    };
    // The last row carries no padding, so the room ends with the row's own bytes: 4 texels of 4
    // bytes, 3 rows at a pitch of 256 and one slice need 2 * 256 + 16 = 528 bytes. The sum expects
    // a height and depth of at least 1.
    if (set_pixel_layout(true, bpp, layout, size)) {
      // GL writes the rows at the caller's pitch itself: the one copy.
      get(out + layout.offset, (uint64_t(size.depth_or_array_layers - 1) * rows + size.height - 1) * bpr + row);
    } else {
      // A pitch GL cannot express: read tight rows, then spread them.
      reset_pixel_layout();
      std::vector<uint8_t, UninitAllocator<uint8_t>> tight(size_t(row) * size.height * size.depth_or_array_layers);
      get(tight.data(), tight.size());
      // Only the texel bytes of each row are copied, so the padding bytes in the caller's memory
      // keep their values.
      for (uint32_t z = 0; z < size.depth_or_array_layers; ++z)
        for (uint32_t y = 0; y < size.height; ++y)
          std::memcpy(out + layout.offset + (z * rows + y) * bpr, &tight[(size_t(z) * size.height + y) * row], row);
    }
    reset_pixel_layout();
  }

  void create_sampler(SamplerImpl& s) override {
    current();
    const auto& d = s.desc;
    glCreateSamplers(1, &s.gl);
    glSamplerParameteri(s.gl, GL_TEXTURE_WRAP_S, GLint(address_mode(d.address_mode_u)));
    glSamplerParameteri(s.gl, GL_TEXTURE_WRAP_T, GLint(address_mode(d.address_mode_v)));
    glSamplerParameteri(s.gl, GL_TEXTURE_WRAP_R, GLint(address_mode(d.address_mode_w)));
    bool lin_min = d.min_filter == FilterMode::Linear, lin_mip = d.mipmap_filter == FilterMode::Linear;
    // GL packs the filter within a level and the filter between levels into one setting: the first
    // part of the name is the former, the MIPMAP part the latter. The mipmapped variants are used
    // throughout, and the LOD clamps set below limit which levels are read.
    GLenum min = lin_min ? (lin_mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                         : (lin_mip ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    glSamplerParameteri(s.gl, GL_TEXTURE_MIN_FILTER, GLint(min));
    glSamplerParameteri(s.gl, GL_TEXTURE_MAG_FILTER, d.mag_filter == FilterMode::Linear ? GL_LINEAR : GL_NEAREST);
    glSamplerParameterf(s.gl, GL_TEXTURE_MIN_LOD, d.lod_min_clamp);
    glSamplerParameterf(s.gl, GL_TEXTURE_MAX_LOD, d.lod_max_clamp);
    // Comparison is off by default in GL, so a sampler without a compare function returns plain
    // texel values.
    if (d.compare) {
      glSamplerParameteri(s.gl, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
      glSamplerParameteri(s.gl, GL_TEXTURE_COMPARE_FUNC, GLint(compare_func(*d.compare)));
    }
  }
  void destroy_sampler(SamplerImpl& s) override {
    if (!s.gl) return;
    current();
    // Clears the sampler from each unit before deletion, so a new sampler given the same name is
    // not mistaken for one that is bound.
    for (auto& u : unit_sampler)
      if (u == s.gl) u = ~0u;
    glDeleteSamplers(1, &s.gl);
    s.gl = 0;
  }

  // ---- pipelines ----
  static vexmora_core::Result<GLuint> compile(GLenum stage, const std::string& source, const std::string& what) {
    // On success the caller owns the shader object and must delete it. On failure it is deleted
    // here and the error carries the driver's log.
    GLuint sh = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(sh, 1, &text, nullptr);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      GLint len = 0;
      glGetShaderiv(sh, GL_INFO_LOG_LENGTH, &len);
      // The reported length includes the terminating null and may be zero. The string is given at
      // least one character, and the trailing nulls and newlines are stripped afterwards.
      std::string log(size_t(std::max(len, 1)), '\0');
      glGetShaderInfoLog(sh, len, nullptr, log.data());
      glDeleteShader(sh);
      while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
      return fail("the " + what + " did not compile: " + log);
    }
    return sh;
  }

  // The GLSL of one stage, asked of the module's translator once per stage
  // of each pipeline.
  vexmora_core::Result<std::string> stage_source(const RenderPipelineImpl& p, const ShaderModule& m, ShaderStage stage,
                                                 const std::string& entry,
                                                 const std::vector<OverrideConstant>& constants) {
    if (!m.impl->translator) return fail("the module has no translator");
    ShaderTranslationRequest req;
    // The request borrows pointers into the module, the pipeline and the caller's constants, so
    // these must stay in place until the translator returns.
    req.parsed = &m.impl->parsed;
    req.label = &m.impl->label;
    req.stage = stage;
    req.entry_point = entry;
    req.bindings = &p.bindings;
    req.constants = &constants;
    ++sink->stats.glsl_emissions;
    return m.impl->translator->emit_glsl(req);
  }

  // Linked programs, shared by every pipeline whose two stages have the same
  // GLSL text (pipelines differing only in fixed-function state, or WGSL that
  // translates alike): linking is the costly part of pipeline creation.
  struct CachedProgram {
    GLuint gl = 0;
    // Uniform locations, with -1 where the linked program has no such active uniform;
    // set_draw_uniforms tests for that.
    int first_instance_location = -1;
    int first_vertex_location = -1;
    // The number of pipelines holding the program. It starts at 1, goes up on each cache hit in
    // program_for and down in release_program, which deletes the program at zero.
    uint32_t users = 0;
  };
  using ProgramKey = std::pair<std::string, std::string>;
  std::map<ProgramKey, CachedProgram> programs;
  // Leads from a GL name back to its text key, because a pipeline keeps only the name. An entry
  // must be added and removed together with its counterpart in programs.
  std::unordered_map<GLuint, ProgramKey> program_keys;

  vexmora_core::Result<CachedProgram> program_for(const std::string& vs_text, const std::string& fs_text,
                                                  const std::string& vs_entry, const std::string& fs_entry) {
    ProgramKey key{vs_text, fs_text};
    // A hit adds a user and skips compiling and linking. The returned struct is a copy, so its
    // user count is a snapshot; the count that matters is in the map.
    if (auto it = programs.find(key); it != programs.end()) {
      ++it->second.users;
      return it->second;
    }
    auto vs = compile(GL_VERTEX_SHADER, vs_text, "vertex stage `" + vs_entry + "`");
    if (!vs) return fail(vs.error().message);
    auto fs = compile(GL_FRAGMENT_SHADER, fs_text, "fragment stage `" + fs_entry + "`");
    if (!fs) {
      // The vertex shader was already made and nobody else holds it, so it is freed on this path.
      glDeleteShader(*vs);
      return fail(fs.error().message);
    }
    GLuint prog = glCreateProgram();
    glAttachShader(prog, *vs);
    glAttachShader(prog, *fs);
    glLinkProgram(prog);
    // The linked program no longer needs its shaders. Detaching them first lets the deletes free
    // them now, not when the program goes.
    glDetachShader(prog, *vs);
    glDetachShader(prog, *fs);
    glDeleteShader(*vs);
    glDeleteShader(*fs);
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok) {
      GLint len = 0;
      glGetProgramiv(prog, GL_INFO_LOG_LENGTH, &len);
      std::string log(size_t(std::max(len, 1)), '\0');
      glGetProgramInfoLog(prog, len, nullptr, log.data());
      glDeleteProgram(prog);
      while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
      return fail("the stages did not link: " + log);
    }
    ++sink->stats.programs_linked;
    CachedProgram c;
    c.gl = prog;
    c.first_instance_location = glGetUniformLocation(prog, "vx_first_instance");
    c.first_vertex_location = glGetUniformLocation(prog, "vx_first_vertex");
    c.users = 1;
    programs.emplace(key, c);
    // The key is moved in this last use; the insertion into programs above had to copy it.
    program_keys.emplace(prog, std::move(key));
    return c;
  }

  // Gives up one pipeline's hold on the program. Names that are not in the table, such as 0 from a
  // pipeline that never linked, are ignored.
  void release_program(GLuint prog) {
    auto k = program_keys.find(prog);
    if (k == program_keys.end()) return;
    auto it = programs.find(k->second);
    if (it != programs.end() && --it->second.users > 0) return;
    // The name may come back for another program, so both the cached current program and the
    // cached uniform values are dropped; otherwise a new program would be treated as already in
    // use or already set.
    if (program == prog) program = ~0u;
    draw_uniforms.erase(prog);
    if (it != programs.end()) programs.erase(it);
    program_keys.erase(k);
    glDeleteProgram(prog);
  }

  // Fetches the GLSL for both stages, finds or links the program, then records the vertex layout
  // in a vertex array object. The steps that can fail come before the vertex array is made, so an
  // error leaves nothing of this pipeline to clean up in GL.
  vexmora_core::Status create_pipeline(RenderPipelineImpl& p) override {
    current();
    const auto& d = p.desc;
    auto vs_src = stage_source(p, d.vertex.module, ShaderStage::Vertex, d.vertex.entry_point, d.vertex.constants);
    if (!vs_src) return fail(vs_src.error().message);
    std::string fs_text = "#version 450 core\nvoid main() {}\n";  // depth-only pipelines
    if (d.fragment) {
      auto fs_src = stage_source(p, d.fragment->module, ShaderStage::Fragment, d.fragment->entry_point, d.fragment->constants);
      if (!fs_src) return fail(fs_src.error().message);
      fs_text = std::move(*fs_src);
    }
    auto prog = program_for(*vs_src, fs_text, d.vertex.entry_point,
                            d.fragment ? d.fragment->entry_point : std::string("(none)"));
    if (!prog) return fail(prog.error().message);
    p.gl_program = prog->gl;
    p.first_instance_location = prog->first_instance_location;
    p.first_vertex_location = prog->first_vertex_location;

    glCreateVertexArrays(1, &p.gl_vao);
    // The formats are fixed here and the buffers are attached at draw time by bind_vertex_buffers.
    // The slot number serves as GL's binding index in both places and must stay the same.
    for (uint32_t slot = 0; slot < d.vertex.buffers.size(); ++slot) {
      const auto& vb = d.vertex.buffers[slot];
      for (const auto& a : vb.attributes) {
        GLuint loc = a.shader_location;
        glEnableVertexArrayAttrib(p.gl_vao, loc);
        // Relative to the start of one vertex. The buffer's own offset is added when the buffer is
        // bound.
        GLuint off = GLuint(a.offset);
        switch (a.format) {
          case VertexFormat::Float32: glVertexArrayAttribFormat(p.gl_vao, loc, 1, GL_FLOAT, GL_FALSE, off); break;
          case VertexFormat::Float32x2: glVertexArrayAttribFormat(p.gl_vao, loc, 2, GL_FLOAT, GL_FALSE, off); break;
          case VertexFormat::Float32x3: glVertexArrayAttribFormat(p.gl_vao, loc, 3, GL_FLOAT, GL_FALSE, off); break;
          case VertexFormat::Float32x4: glVertexArrayAttribFormat(p.gl_vao, loc, 4, GL_FLOAT, GL_FALSE, off); break;
          case VertexFormat::Uint32: glVertexArrayAttribIFormat(p.gl_vao, loc, 1, GL_UNSIGNED_INT, off); break;
          case VertexFormat::Sint32: glVertexArrayAttribIFormat(p.gl_vao, loc, 1, GL_INT, off); break;
          case VertexFormat::Unorm8x4: glVertexArrayAttribFormat(p.gl_vao, loc, 4, GL_UNSIGNED_BYTE, GL_TRUE, off); break;
        }
        glVertexArrayAttribBinding(p.gl_vao, loc, slot);
      }
      // A divisor of 1 moves to the next element once per instance, and 0 once per vertex.
      glVertexArrayBindingDivisor(p.gl_vao, slot, vb.step_mode == VertexStepMode::Instance ? 1 : 0);
    }
    // Starts with an empty record, matching a fresh vertex array that has no buffers attached.
    vaos[p.gl_vao] = VaoState{};
    return {};
  }
  void destroy_pipeline(RenderPipelineImpl& p) override {
    current();
    // Deleting the bound vertex array makes GL unbind it, so the cache gets a value that forces
    // the next bind.
    if (vao == p.gl_vao) vao = ~0u;
    vaos.erase(p.gl_vao);
    release_program(p.gl_program);
    glDeleteVertexArrays(1, &p.gl_vao);
    p.gl_program = p.gl_vao = 0;
  }

  // ---- queries ----
  void create_query_set(QuerySetImpl& q) override {
    current();
    q.gl.resize(q.desc.count);
    glCreateQueries(GL_TIMESTAMP, GLsizei(q.desc.count), q.gl.data());
    // The record is keyed by the set's address. It starts all false here and is erased in
    // destroy_query_set, so a later set at the same address does not inherit old marks.
    written[&q].assign(q.desc.count, false);
  }
  void destroy_query_set(QuerySetImpl& q) override {
    current();
    glDeleteQueries(GLsizei(q.gl.size()), q.gl.data());
    written.erase(&q);
  }

  // ---- fences ----
  uint64_t insert_fence() override {
    current();
    // Ids grow by one with each fence and are not reused, so comparing two ids compares their
    // places in the command stream.
    uint64_t id = next_fence++;
    fences[id] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Sends the fence to the GPU, so that polling it without a wait can succeed in the end.
    glFlush();
    return id;
  }
  // With wait false this only polls. With wait true it blocks for up to ten seconds, and false
  // then means the fence had still not passed or the wait failed.
  bool fence_done(uint64_t id, bool wait) override {
    if (id <= completed_fence) return true;
    auto it = fences.find(id);
    // An id that is not in the map counts as done, so callers do not hang on a fence that is no
    // longer tracked.
    if (it == fences.end()) return true;
    current();
    GLenum r = glClientWaitSync(it->second, GL_SYNC_FLUSH_COMMANDS_BIT, wait ? 10'000'000'000ull : 0);
    if (r != GL_ALREADY_SIGNALED && r != GL_CONDITION_SATISFIED) return false;
    // Fences complete in order: everything up to this one is done as well.
    for (auto e = fences.begin(); e != fences.end() && e->first <= id;) {
      glDeleteSync(e->second);
      e = fences.erase(e);
    }
    completed_fence = id;
    return true;
  }
  float timestamp_period() const override { return period; }

  // ---- replay ----
  void count(uint64_t n = 1) { stats->gl_calls += n; }

  // This and the setters below compare with the cached value, and on a difference update the
  // cache, call GL and count the call. Unchanged state is free.
  void use_program(GLuint p) {
    if (program != p) glUseProgram(program = p), count();
  }
  void bind_vao(GLuint v) {
    if (vao != v) glBindVertexArray(vao = v), count();
  }
  void bind_draw_fbo(GLuint f) {
    if (draw_fbo != f) glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo = f), count();
  }
  // The cached flag is passed by reference and must be the one that belongs to the capability.
  void set_enabled(GLenum cap, bool& cached, bool want) {
    if (cached == want) return;
    cached = want;
    want ? glEnable(cap) : glDisable(cap);
    count();
  }
  // The mask sits in the blend cache but is changed on its own, because clears at the start of a
  // pass need full writes whatever the last pipeline asked for.
  void set_color_mask(size_t i, uint32_t mask) {
    if (blend[i].mask == mask) return;
    blend[i].mask = mask;
    glColorMaski(GLuint(i), mask & ColorWrites::RED, mask & ColorWrites::GREEN, mask & ColorWrites::BLUE,
                 mask & ColorWrites::ALPHA);
    count();
  }
  void set_depth_mask(bool on) {
    if (depth_mask != on) glDepthMask(depth_mask = on), count();
  }
  // Size and depth range are compared separately, so a change of one does not resend the other.
  // Floats are compared exactly; at worst a tiny difference costs one extra call.
  void set_viewport(float x, float y, float w, float h, float mn, float mx) {
    std::array<float, 4> v{x, y, w, h};
    if (viewport != v) glViewportIndexedf(0, x, y, w, h), viewport = v, count();
    std::array<float, 2> r{mn, mx};
    if (depth_range != r) glDepthRangef(mn, mx), depth_range = r, count();
  }

  // Sends only what differs from the cached state. Parameters of a feature that is off, such as
  // blend factors or the culled face, are neither sent nor updated, so the cache keeps describing
  // what GL really holds.
  void apply_pipeline_state(const RenderPipelineImpl& p) {
    const auto& d = p.desc;
    use_program(p.gl_program);
    bind_vao(p.gl_vao);
    size_t n = d.fragment ? d.fragment->targets.size() : 0;
    for (size_t i = 0; i < n && i < kMaxTargets; ++i) {
      const auto& t = d.fragment->targets[i];
      if (!t) continue;
      // Starts from what GL has now, so a target without blending keeps the old factors in the
      // wanted state.
      TargetBlend want = blend[i];
      want.enabled = t->blend.has_value();
      if (t->blend) {
        const auto& b = *t->blend;
        want.src_rgb = blend_factor(b.color.src_factor), want.dst_rgb = blend_factor(b.color.dst_factor);
        want.src_a = blend_factor(b.alpha.src_factor), want.dst_a = blend_factor(b.alpha.dst_factor);
        want.op_rgb = blend_op(b.color.operation), want.op_a = blend_op(b.alpha.operation);
        // GL ignores factors for min and max; WebGPU requires them to be One.
      }
      TargetBlend& have = blend[i];
      if (have.enabled != want.enabled) {
        want.enabled ? glEnablei(GL_BLEND, GLuint(i)) : glDisablei(GL_BLEND, GLuint(i));
        have.enabled = want.enabled;
        count();
      }
      if (want.enabled) {
        if (have.src_rgb != want.src_rgb || have.dst_rgb != want.dst_rgb || have.src_a != want.src_a ||
            have.dst_a != want.dst_a) {
          glBlendFuncSeparatei(GLuint(i), want.src_rgb, want.dst_rgb, want.src_a, want.dst_a);
          have.src_rgb = want.src_rgb, have.dst_rgb = want.dst_rgb, have.src_a = want.src_a, have.dst_a = want.dst_a;
          count();
        }
        if (have.op_rgb != want.op_rgb || have.op_a != want.op_a) {
          glBlendEquationSeparatei(GLuint(i), want.op_rgb, want.op_a);
          have.op_rgb = want.op_rgb, have.op_a = want.op_a;
          count();
        }
      }
      set_color_mask(i, t->write_mask);
    }
    if (d.depth_stencil) {
      // GL writes depth only with the depth test on; Always stands for "no test".
      set_enabled(GL_DEPTH_TEST, depth_test, true);
      GLenum f = compare_func(d.depth_stencil->depth_compare);
      if (depth_func != f) glDepthFunc(depth_func = f), count();
      set_depth_mask(d.depth_stencil->depth_write_enabled);
    } else {
      set_enabled(GL_DEPTH_TEST, depth_test, false);
    }
    bool want_cull = d.primitive.cull_mode != CullMode::None;
    set_enabled(GL_CULL_FACE, cull, want_cull);
    // The face matters only while culling is on. It is left as it was otherwise, and a later
    // pipeline that culls compares with the value still in GL.
    if (want_cull) {
      GLenum face = d.primitive.cull_mode == CullMode::Front ? GL_FRONT : GL_BACK;
      if (cull_face != face) glCullFace(cull_face = face), count();
    }
    GLenum ff = d.primitive.front_face == FrontFace::Ccw ? GL_CCW : GL_CW;
    if (front_face != ff) glFrontFace(front_face = ff), count();
  }

  // The cache passed in must be the one for the target, ubo for uniform and ssbo for storage
  // buffers. The comparison covers the offset and size too, so moving within one buffer is sent as
  // a new binding.
  void bind_buffer_point(GLenum target, std::array<BufferRange, kMaxBufferPoints>& cache, uint32_t index,
                         const BufferRange& r) {
    if (index >= kMaxBufferPoints || cache[index] == r) return;
    cache[index] = r;
    glBindBufferRange(target, index, r.buffer, r.offset, r.size);
    count();
  }

  // Resolves the pipeline's binding map against the groups that are set. The map gives each group
  // and binding pair its flat GL index. Textures are paired with their samplers, since a GL unit
  // holds one of each, so one texture used with two samplers can take two units.
  void bind_groups(const RenderPipelineImpl& p, const std::vector<std::shared_ptr<BindGroupImpl>>& groups) {
    const BindingMap& m = p.bindings;
    // Gives null for a group index out of range or a group that is not set. A missing buffer then
    // leaves its binding point as it was, while a missing texture or sampler binds 0.
    auto entry = [&](BindingSlot s) -> const BindGroupEntry* {
      return s.group < groups.size() && groups[s.group] ? groups[s.group]->find(s.binding) : nullptr;
    };
    // Without a given size the range runs to the end of the buffer: offset 256 in a 1024-byte
    // buffer gives 768 bytes. Zeros are paid before the cache is consulted, as a binding that has
    // not changed could still owe them.
    auto range = [this](const BufferBinding& b) {
      pay_zeros(*b.buffer.impl);
      uint64_t size = b.size.value_or(b.buffer.impl->desc.size - b.offset);
      return BufferRange{b.buffer.impl->gl, GLintptr(b.offset), GLsizeiptr(size)};
    };
    for (const auto& u : m.uniform_buffers)
      if (const auto* e = entry(u.slot); e && e->buffer) bind_buffer_point(GL_UNIFORM_BUFFER, ubo, u.index, range(*e->buffer));
    for (const auto& s : m.storage_buffers)
      if (const auto* e = entry(s.slot); e && e->buffer)
        bind_buffer_point(GL_SHADER_STORAGE_BUFFER, ssbo, s.index, range(*e->buffer));
    for (const auto& t : m.texture_units) {
      if (t.unit >= kMaxUnits) continue;
      const auto* te = entry(t.pair.texture);
      GLuint tex = te && te->texture_view.impl ? te->texture_view.impl->gl : 0;
      // The debt is kept on the texture, not on the view, so the view leads back to its texture.
      if (tex) pay_zeros(*te->texture_view.impl->texture);
      GLuint smp = 0;
      if (t.pair.sampler)
        if (const auto* se = entry(*t.pair.sampler); se && se->sampler.impl) smp = se->sampler.impl->gl;
      if (unit_texture[t.unit] != tex) glBindTextureUnit(t.unit, unit_texture[t.unit] = tex), count();
      if (unit_sampler[t.unit] != smp) glBindSampler(t.unit, unit_sampler[t.unit] = smp), count();
    }
  }

  // Attaches the buffers to the pipeline's own vertex array. Slots that the pass has not set are
  // skipped and keep what that vertex array had.
  void bind_vertex_buffers(const RenderPipelineImpl& p, const std::vector<std::optional<CmdSetVertexBuffer>>& vbs) {
    VaoState& vs = vaos[p.gl_vao];
    const auto& layouts = p.desc.vertex.buffers;
    for (size_t slot = 0; slot < layouts.size() && slot < 8; ++slot) {
      if (slot >= vbs.size() || !vbs[slot]) continue;
      pay_zeros(*vbs[slot]->buffer);
      // The size stays 0 because glVertexArrayVertexBuffer takes none; it does not affect the
      // comparison.
      BufferRange r{vbs[slot]->buffer->gl, GLintptr(vbs[slot]->offset), 0};
      GLsizei stride = GLsizei(layouts[slot].array_stride);
      if (vs.vertex[slot] == r && vs.stride[slot] == stride) continue;
      vs.vertex[slot] = r, vs.stride[slot] = stride;
      glVertexArrayVertexBuffer(p.gl_vao, GLuint(slot), r.buffer, r.offset, stride);
      count();
    }
  }

  // The key lists the colour names in order, with 0 for gaps, and then the depth name or 0. The
  // depth place is always present, so depth 9 alone gives {9} and colour 9 alone gives {9, 0}.
  // Entries last until forget_texture removes a name they contain.
  GLuint framebuffer_for(const CmdRenderPass& pass) {
    std::vector<GLuint> key;
    for (const auto& a : pass.colors) key.push_back(a ? a->view.impl->gl : 0);
    key.push_back(pass.depth ? pass.depth->view.impl->gl : 0);
    auto it = framebuffers.find(key);
    if (it != framebuffers.end()) return it->second;
    GLuint fbo = 0;
    glCreateFramebuffers(1, &fbo);
    std::vector<GLenum> draw;
    for (size_t i = 0; i < pass.colors.size(); ++i) {
      if (pass.colors[i]) {
        // Level 0 is relative to the view, which itself starts at the chosen mip, so rendering
        // into a smaller level needs nothing more here.
        glNamedFramebufferTexture(fbo, GLenum(GL_COLOR_ATTACHMENT0 + i), pass.colors[i]->view.impl->gl, 0);
        draw.push_back(GLenum(GL_COLOR_ATTACHMENT0 + i));
      } else {
        // The gap keeps its place in the list, so that fragment output i still goes to attachment
        // i.
        draw.push_back(GL_NONE);
      }
    }
    if (pass.depth) glNamedFramebufferTexture(fbo, GL_DEPTH_ATTACHMENT, pass.depth->view.impl->gl, 0);
    if (draw.empty()) {
      glNamedFramebufferDrawBuffer(fbo, GL_NONE);
    } else {
      glNamedFramebufferDrawBuffers(fbo, GLsizei(draw.size()), draw.data());
    }
    // Reading is turned off because these framebuffers are only drawn to; copies work on the
    // textures directly.
    glNamedFramebufferReadBuffer(fbo, GL_NONE);
    framebuffers.emplace(std::move(key), fbo);
    return fbo;
  }

  // Replays one render pass in a fixed order: settle zeros, bind the framebuffer, clear, reset the
  // viewport, replay the commands, and finally discard what need not be stored. Pipeline, group
  // and buffer choices do not carry over from the pass before.
  void run_pass(const CmdRenderPass& pass) {
    for (const auto& a : pass.colors)
      if (a) before_attach(a->view, a->ops.load == LoadOp::Clear);
    if (pass.depth)
      before_attach(pass.depth->view, pass.depth->depth_ops && pass.depth->depth_ops->load == LoadOp::Clear);
    GLuint fbo = framebuffer_for(pass);
    bind_draw_fbo(fbo);
    // GL clears obey the scissor rectangle, so a leftover one would leave part of the attachment
    // uncleared. It also gives the pass its starting state, with no scissor.
    set_enabled(GL_SCISSOR_TEST, scissor, false);
    for (size_t i = 0; i < pass.colors.size(); ++i) {
      const auto& a = pass.colors[i];
      if (!a || a->ops.load != LoadOp::Clear) continue;
      // Clears obey the write mask as well. The mask is widened here and apply_pipeline_state
      // narrows it again for the pipeline's targets.
      set_color_mask(i, ColorWrites::ALL);
      const float c[4] = {float(a->clear_value.r), float(a->clear_value.g), float(a->clear_value.b),
                          float(a->clear_value.a)};
      glClearNamedFramebufferfv(fbo, GL_COLOR, GLint(i), c);
      count();
    }
    if (pass.depth && pass.depth->depth_ops && pass.depth->depth_ops->load == LoadOp::Clear) {
      // A depth clear has no effect while depth writes are off, as the last pipeline may have left
      // them.
      set_depth_mask(true);
      float d = pass.depth->depth_clear_value;
      glClearNamedFramebufferfv(fbo, GL_DEPTH, 0, &d);
      count();
    }
    // A pass starts with the full attachment as its viewport; the cache alone would let the
    // previous pass's viewport through.
    set_viewport(0, 0, float(pass.width), float(pass.height), 0, 1);

    std::shared_ptr<RenderPipelineImpl> pipeline;
    // Group indices up to 3 and vertex slots up to 7 fit here. The commands index these lists
    // directly, so recorded values must stay within them.
    std::vector<std::shared_ptr<BindGroupImpl>> groups(4);
    std::vector<std::optional<CmdSetVertexBuffer>> vbs(8);
    std::optional<CmdSetIndexBuffer> ib;
    bool dirty = true;
    for (const auto& pc : pass.commands) {
      if (auto* c = std::get_if<CmdSetPipeline>(&pc)) {
        pipeline = c->pipeline;
        apply_pipeline_state(*pipeline);
        dirty = true;
      } else if (auto* c = std::get_if<CmdSetBindGroup>(&pc)) {
        groups[c->index] = c->group;
        dirty = true;
      } else if (auto* c = std::get_if<CmdSetVertexBuffer>(&pc)) {
        vbs[c->slot] = *c;
        dirty = true;
      } else if (auto* c = std::get_if<CmdSetIndexBuffer>(&pc)) {
        ib = *c;
        dirty = true;
      } else if (auto* c = std::get_if<CmdSetViewport>(&pc)) {
        set_viewport(c->x, c->y, c->w, c->h, c->min_depth, c->max_depth);
      } else if (auto* c = std::get_if<CmdSetScissor>(&pc)) {
        // The test is turned on by the first scissor command of a pass and stays on until
        // something turns it off again, such as the next pass.
        set_enabled(GL_SCISSOR_TEST, scissor, true);
        std::array<GLint, 4> r{GLint(c->x), GLint(c->y), GLint(c->w), GLint(c->h)};
        if (scissor_rect != r) glScissor(r[0], r[1], r[2], r[3]), scissor_rect = r, count();
      } else if (auto* c = std::get_if<CmdSetBlendConstant>(&pc)) {
        std::array<float, 4> col{float(c->color.r), float(c->color.g), float(c->color.b), float(c->color.a)};
        if (blend_color != col) glBlendColor(col[0], col[1], col[2], col[3]), blend_color = col, count();
      } else if (auto* c = std::get_if<CmdDraw>(&pc)) {
        if (dirty) prepare_draw(*pipeline, groups, vbs, nullptr), dirty = false;
        // The first vertex is passed as a signed value here, while the indexed path passes its
        // base vertex in the same place; both go to one uniform.
        set_draw_uniforms(*pipeline, c->first_instance, int32_t(c->first_vertex));
        glDrawArraysInstancedBaseInstance(topology(pipeline->desc.primitive.topology), GLint(c->first_vertex),
                                          GLsizei(c->vertex_count), GLsizei(c->instance_count), c->first_instance);
        count(), ++stats->draws;
      } else if (auto* c = std::get_if<CmdDrawIndexed>(&pc)) {
        if (dirty) prepare_draw(*pipeline, groups, vbs, ib ? &*ib : nullptr), dirty = false;
        set_draw_uniforms(*pipeline, c->first_instance, c->base_vertex);
        bool u16 = ib->format == IndexFormat::Uint16;
        // GL takes the start of the indices as a byte offset into the index buffer: offset 64 with
        // first index 10 and 16-bit indices is 64 + 20 = 84.
        uintptr_t offset = uintptr_t(ib->offset) + uintptr_t(c->first_index) * (u16 ? 2 : 4);
        glDrawElementsInstancedBaseVertexBaseInstance(topology(pipeline->desc.primitive.topology),
                                                      GLsizei(c->index_count), u16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                                      reinterpret_cast<const void*>(offset), GLsizei(c->instance_count),
                                                      c->base_vertex, c->first_instance);
        count(), ++stats->draws;
      }
    }

    // Runs after the draws, since invalidating lets the driver drop the contents. The texture is
    // not marked as owing zeros again.
    std::vector<GLenum> discard;
    for (size_t i = 0; i < pass.colors.size(); ++i)
      if (pass.colors[i] && pass.colors[i]->ops.store == StoreOp::Discard) discard.push_back(GLenum(GL_COLOR_ATTACHMENT0 + i));
    if (pass.depth && pass.depth->depth_ops && pass.depth->depth_ops->store == StoreOp::Discard)
      discard.push_back(GL_DEPTH_ATTACHMENT);
    if (!discard.empty()) glInvalidateNamedFramebufferData(fbo, GLsizei(discard.size()), discard.data()), count();
  }

  // Resolves everything a draw reads from buffers and textures. It needs the pipeline's state
  // applied already, and its zero payments have to precede the draw call that reads the data.
  void prepare_draw(const RenderPipelineImpl& p, const std::vector<std::shared_ptr<BindGroupImpl>>& groups,
                    const std::vector<std::optional<CmdSetVertexBuffer>>& vbs, const CmdSetIndexBuffer* ib) {
    bind_groups(p, groups);
    bind_vertex_buffers(p, vbs);
    if (ib) {
      pay_zeros(*ib->buffer);
      VaoState& vs = vaos[p.gl_vao];
      // The index buffer is part of the vertex array's state, so it is compared with this
      // pipeline's own record.
      if (vs.element != ib->buffer->gl) {
        vs.element = ib->buffer->gl;
        glVertexArrayElementBuffer(p.gl_vao, vs.element);
        count();
      }
    }
  }

  // Starts at a value far from the usual ones, so that even a first draw with zeros is sent.
  struct DrawUniforms {
    int32_t first_instance = INT32_MIN, first_vertex = INT32_MIN;
  };
  std::unordered_map<GLuint, DrawUniforms> draw_uniforms;

  // The last values are kept for each program and not for each pipeline, since pipelines with
  // equal GLSL share one program and its uniforms. Programs that use neither uniform return at
  // once. GL's own instance counter starts at zero whatever the base instance is, so the base has
  // to be supplied separately.
  void set_draw_uniforms(const RenderPipelineImpl& p, uint32_t first_instance, int32_t first_vertex) {
    if (p.first_instance_location < 0 && p.first_vertex_location < 0) return;
    DrawUniforms& u = draw_uniforms[p.gl_program];
    if (p.first_instance_location >= 0 && u.first_instance != int32_t(first_instance))
      glProgramUniform1i(p.gl_program, p.first_instance_location, u.first_instance = int32_t(first_instance)), count();
    if (p.first_vertex_location >= 0 && u.first_vertex != first_vertex)
      glProgramUniform1i(p.gl_program, p.first_vertex_location, u.first_vertex = first_vertex), count();
  }

  // Reads texels into a buffer on the GPU's side. The source's zeros are paid first, and the
  // buffer's before its pack binding is made.
  void copy_texture_to_buffer(const CmdCopyTextureToBuffer& c) {
    pay_zeros(*c.src.texture.impl);
    const TextureImpl& t = *c.src.texture.impl;
    GlFormat f = gl_format(t.desc.format);
    uint32_t bpp = bytes_per_texel(t.desc.format);
    {
      // Tightly packed rows from the start fill the buffer's bytes in order.
      const TexelCopyBufferLayout& l = c.dst.layout;
      const uint64_t row = uint64_t(c.size.width) * bpp;
      // Only gapless rows may count as a whole write. With a 256-byte pitch and 200 bytes of
      // texels, 56 bytes per row stay untouched and must read as zeros, so that case pays first.
      const bool tight = l.offset == 0 && l.bytes_per_row.value_or(uint32_t(row)) == row &&
                         l.rows_per_image.value_or(c.size.height) == c.size.height;
      if (tight)
        before_write(*c.dst.buffer.impl, 0, row * c.size.height * c.size.depth_or_array_layers);
      else
        pay_zeros(*c.dst.buffer.impl);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, c.dst.buffer.impl->gl);
    set_pixel_layout(true, bpp, c.dst.layout, c.size);  // the 256-byte pitch is whole texels
    // With a pack buffer bound, the last argument is a byte offset into it and no longer a
    // pointer. The size before it is the room left after that offset.
    glGetTextureSubImage(t.gl, GLint(c.src.mip_level), GLint(c.src.origin.x), GLint(c.src.origin.y),
                         GLint(c.src.origin.z), GLsizei(c.size.width), GLsizei(c.size.height),
                         GLsizei(c.size.depth_or_array_layers), f.format, f.type,
                         GLsizei(c.dst.buffer.impl->desc.size - c.dst.layout.offset),
                         reinterpret_cast<void*>(uintptr_t(c.dst.layout.offset)));
    // Left bound, this buffer would receive later reads that are meant for client memory.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    reset_pixel_layout();
  }

  void copy_buffer_to_texture(const CmdCopyBufferToTexture& c) {
    // Settling the target may clear it, so this has to come before the upload.
    before_write(c.dst, c.size);
    pay_zeros(*c.src.buffer.impl);
    uint32_t bpp = bytes_per_texel(c.dst.texture.impl->desc.format);
    // While this is bound, the pixels argument given to sub_image is an offset into the buffer.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, c.src.buffer.impl->gl);
    set_pixel_layout(false, bpp, c.src.layout, c.size);
    sub_image(c.dst, c.size, reinterpret_cast<const void*>(uintptr_t(c.src.layout.offset)));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    reset_pixel_layout();
  }

  // Replays recorded commands in order. Each kind settles zeros for what it reads and for what it
  // only partly writes before issuing its GL call, and a new kind of command has to do the same.
  void execute(const std::vector<Command>& commands, DeviceStats& st) override {
    current();
    // The pointer is kept after the call returns, and presenting counts through it as well, so the
    // stats object must outlive that use.
    stats = &st;
    for (const auto& cmd : commands) {
      if (auto* c = std::get_if<CmdRenderPass>(&cmd)) {
        run_pass(*c);
      } else if (auto* c = std::get_if<CmdCopyBufferToBuffer>(&cmd)) {
        // The source pays first. If source and target are the same buffer, its debt is settled
        // before the write is considered.
        pay_zeros(*c->src);
        before_write(*c->dst, c->dst_offset, c->size);
        glCopyNamedBufferSubData(c->src->gl, c->dst->gl, GLintptr(c->src_offset), GLintptr(c->dst_offset),
                                 GLsizeiptr(c->size));
      } else if (auto* c = std::get_if<CmdCopyTextureToBuffer>(&cmd)) {
        copy_texture_to_buffer(*c);
      } else if (auto* c = std::get_if<CmdCopyBufferToTexture>(&cmd)) {
        copy_buffer_to_texture(*c);
      } else if (auto* c = std::get_if<CmdCopyTextureToTexture>(&cmd)) {
        // The source comes first here as well: a copy within one texture then has its zeros in
        // place before the target layers are looked at.
        pay_zeros(*c->src.texture.impl);
        before_write(c->dst, c->size);
        const TextureImpl &s = *c->src.texture.impl, &d = *c->dst.texture.impl;
        glCopyImageSubData(s.gl, s.gl_target, GLint(c->src.mip_level), GLint(c->src.origin.x), GLint(c->src.origin.y),
                           GLint(c->src.origin.z), d.gl, d.gl_target, GLint(c->dst.mip_level), GLint(c->dst.origin.x),
                           GLint(c->dst.origin.y), GLint(c->dst.origin.z), GLsizei(c->size.width),
                           GLsizei(c->size.height), GLsizei(c->size.depth_or_array_layers));
      } else if (auto* c = std::get_if<CmdClearBuffer>(&cmd)) {
        // A clear counts as a write, so clearing the whole buffer drops the debt and the zeros are
        // written once, not twice.
        before_write(*c->buffer, c->offset, c->size);
        glClearNamedBufferSubData(c->buffer->gl, GL_R8, GLintptr(c->offset), GLsizeiptr(c->size), GL_RED,
                                  GL_UNSIGNED_BYTE, nullptr);
      } else if (auto* c = std::get_if<CmdWriteTimestamp>(&cmd)) {
        glQueryCounter(c->set->gl[c->index], GL_TIMESTAMP);
        // Records that the query has a result. The mark stays for later submits, so a query
        // written once can be resolved again.
        written[c->set.get()][c->index] = true;
      } else if (auto* c = std::get_if<CmdResolveQuerySet>(&cmd)) {
        auto& w = written[c->set.get()];
        pay_zeros(*c->dst);
        glBindBuffer(GL_QUERY_BUFFER, c->dst->gl);
        for (uint32_t i = 0; i < c->count; ++i) {
          // Results are 64-bit, so entry i lands 8 * i bytes after the destination offset: the
          // third at offset 256 goes to 272.
          GLintptr at = GLintptr(c->dst_offset + uint64_t(i) * 8);
          // A query that was never issued has no result to fetch in GL, so its slot is filled with
          // zeros.
          if (w[c->first + i])
            glGetQueryBufferObjectui64v(c->set->gl[c->first + i], c->dst->gl, GL_QUERY_RESULT, at);
          else
            glClearNamedBufferSubData(c->dst->gl, GL_R8, at, 8, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        }
        glBindBuffer(GL_QUERY_BUFFER, 0);
      }
    }
    // Pushes the submitted work to the GPU without waiting for it.
    glFlush();
  }

  // A view of the frame that reads its bytes as they are (no sRGB decoding):
  // the window receives the encoded values unchanged.
  void keep_present_view(const TextureImpl& frame) {
    if (present_source == frame.gl) return;
    if (present_view) glDeleteTextures(1, &present_view);
    // A new name each time, because a texture view cannot be pointed at other storage once it is
    // made.
    glGenTextures(1, &present_view);
    // Covers one level and one layer. The frame's storage must be in the same GL view class as
    // GL_RGBA8; GL_SRGB8_ALPHA8 is.
    glTextureView(present_view, GL_TEXTURE_2D, frame.gl, GL_RGBA8, 0, 1, 0, 1);
    if (!present_fbo) glCreateFramebuffers(1, &present_fbo);
    glNamedFramebufferTexture(present_fbo, GL_COLOR_ATTACHMENT0, present_view, 0);
    glNamedFramebufferReadBuffer(present_fbo, GL_COLOR_ATTACHMENT0);
    present_source = frame.gl;
  }

  // Copies the frame into the window's back buffer without swapping. False means there is no
  // window or no valid frame, and nothing was drawn.
  bool draw_to_window(SurfaceImpl& s) override {
    if (!ctx->has_window() || !s.frame || !s.frame->valid) return false;
    current();
    pay_zeros(*s.frame);
    const TextureImpl& frame = *s.frame;
    keep_present_view(frame);
    int w = 0, h = 0;
    ctx->drawable_size(w, h);
    GLint fw = GLint(frame.desc.size.width), fh = GLint(frame.desc.size.height);
    // The values are already encoded, and encoding them again on the way into an sRGB window would
    // brighten the picture. This capability is not in the state cache, so it is set directly and
    // put back below.
    glDisable(GL_FRAMEBUFFER_SRGB);
    // Blits obey the scissor test, so a rectangle left by the last pass would cut the picture.
    set_enabled(GL_SCISSOR_TEST, scissor, false);
    bind_draw_fbo(0);
    // Row 0 of the frame is the top of the window: flip once here.
    glBlitNamedFramebuffer(present_fbo, 0, 0, 0, fw, fh, 0, h, w, 0, GL_COLOR_BUFFER_BIT,
                           (fw == w && fh == h) ? GL_NEAREST : GL_LINEAR);
    glEnable(GL_FRAMEBUFFER_SRGB);
    // Hand the copy to the GPU now, so it runs while the caller goes on.
    glFlush();
    return true;
  }
  void swap_window() override {
    current();
    ctx->swap();
  }

  // On a software rasteriser the GPU's own copy into the window costs more
  // than the CPU's, and the swap after it waits for every queued command,
  // idling the GPU until more arrives. Where the window has pixels of its
  // own, the frame is copied into them by the CPU once the GPU has passed
  // the frame alone; the window's rows run from the top, as the frame's do.
  // A swap that keeps to the display's refresh stays: it paces the frames.
  bool queue_to_window(SurfaceImpl& s) override {
    // Tells show_window which route was taken. It is reset first so that an early return does not
    // leave the last frame's answer behind.
    s.window_read = false;
    if (!ctx->has_window() || !s.frame || !s.frame->valid) return false;
    current();
    // The CPU route needs all three: a software renderer, a swap that does not pace the frames,
    // and a window whose pixels can be reached.
    if (!software || swap_paces || !ctx->has_window_pixels()) return draw_to_window(s);
    pay_zeros(*s.frame);
    // Placed after the zeros are paid, so that waiting on this fence covers them along with the
    // drawing.
    s.window_fence = insert_fence();
    s.window_read = true;
    return true;
  }
  // Second half of queue_to_window. When the GPU has drawn to the window this only swaps;
  // otherwise it waits for the fence, copies the frame into the window's pixels and shows them.
  void show_window(SurfaceImpl& s) override {
    if (!s.window_read) return swap_window();
    s.window_read = false;
    if (!s.frame || !s.frame->valid) return;
    current();
    const TextureImpl& frame = *s.frame;
    const int fw = int(frame.desc.size.width), fh = int(frame.desc.size.height);
    std::optional<WindowPixels> px = ctx->window_pixels();
    // The direct copy cannot scale, so the sizes must match. The pitch must be whole 4-byte
    // pixels, because GL takes the row length in pixels.
    if (!px || px->width != fw || px->height != fh || px->pitch % 4 != 0) {
      // Another size (the window is being resized) or no pixels after all:
      // the GPU scales the frame into the window as `present` does.
      if (draw_to_window(s)) swap_window();
      return;
    }
    // Waits for the work up to this frame alone, so commands queued later need not finish first.
    fence_done(s.window_fence, true);
    keep_present_view(frame);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // A pitch of 7680 bytes gives 1920 pixels per row; for a frame 1900 wide the last 20 are
    // skipped and keep their contents.
    glPixelStorei(GL_PACK_ROW_LENGTH, px->pitch / 4);
    glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
    // Reads through the present view, so the encoded bytes arrive unchanged. The channel order
    // follows the window's layout, and the size limit is clamped to what GL's signed 32-bit
    // argument can hold.
    glGetTextureSubImage(present_view, 0, 0, 0, 0, fw, fh, 1, px->blue_first ? GL_BGRA : GL_RGBA, GL_UNSIGNED_BYTE,
                         GLsizei(std::min<int64_t>(int64_t(px->pitch) * fh, INT32_MAX)), px->data);
    reset_pixel_layout();
    ctx->show_window_pixels();
  }
  bool set_swap_interval(int interval) override {
    current();
    const bool set = ctx->set_swap_interval(interval);
    // A refused interval and an interval of 0 both leave the swap unpaced, which lets
    // queue_to_window pick the CPU copy on a software renderer.
    swap_paces = set && interval != 0;
    return set;
  }
};

}  // namespace

// The context is shared with the caller, while the sink is only borrowed and must outlive the
// returned backend. The constructor makes the context current on the calling thread.
std::unique_ptr<Backend> make_gl_backend(std::shared_ptr<GlContext> context, DeviceShared* sink) {
  return std::make_unique<GlBackend>(std::move(context), sink);
}

}  // namespace vx_gpu::detail
