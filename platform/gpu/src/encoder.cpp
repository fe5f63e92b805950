// Command encoders: copies, clears, timestamps and the start of render passes.
#include <algorithm>
#include <string>

#include "validation.hpp"

namespace vx_gpu {

using namespace detail;
using vexmora_core::fail;

// ---- command encoding --------------------------------------------------------

CommandEncoder Device::create_command_encoder(const std::string& label) const {
  // Recording only checks and appends to this encoder's command list. The back end is not called;
  // finish moves the list into a command buffer.
  auto e = std::make_shared<EncoderImpl>();
  e->dev = dev;
  e->label = label;
  return CommandEncoder{e};
}

namespace {

// Called first by the recording methods. Use after finish is reported to the device and leaves the
// encoder as it is, since its commands are already handed over. A command during an open pass goes
// through fail, which invalidates the encoder and with it the command buffer that finish makes.
bool encoder_open(EncoderImpl& e, const char* what) {
  if (e.finished) {
    e.dev->error(std::string(what) + ": the encoder is already finished");
    return false;
  }
  if (e.pass_open) {
    e.fail(std::string(what) + ": a render pass is still open on this encoder");
    return false;
  }
  return true;
}

// The usage and range tests read through the pointer, so usable has to pass first. On failure the
// encoder is already marked invalid and the caller only needs to return. fail gives back nothing,
// hence the comma expressions that yield false.
bool check_buffer_range(EncoderImpl& e, const char* what, const std::shared_ptr<BufferImpl>& b, uint32_t usage,
                        const char* usage_name, uint64_t offset, uint64_t size) {
  std::string why;
  if (!usable(b, why)) return e.fail(std::string(what) + ": " + why), false;
  if (!(b->desc.usage & usage))
    return e.fail(std::string(what) + ": " + named("buffer", b->desc.label) + " lacks the usage " + usage_name), false;
  // The subtraction is reached only with an offset inside the buffer, so it cannot wrap, while
  // offset + size could. In a buffer of 100 bytes, offset 96 leaves room for a size of at most 4.
  if (offset > b->desc.size || size > b->desc.size - offset)
    return e.fail(std::string(what) + ": the range " + range_text(offset, offset + size) + " is outside " +
                  named("buffer", b->desc.label) + " of " + std::to_string(b->desc.size) + " bytes"),
           false;
  return true;
}

}  // namespace

// A failed test records no command and invalidates the whole encoder, not just this copy. Later
// errors raised through fail are then silent, so the device hears of the first one.
void CommandEncoder::copy_buffer_to_buffer(const Buffer& src, uint64_t src_offset, const Buffer& dst,
                                           uint64_t dst_offset, uint64_t size) const {
  if (!encoder_open(*impl, "copy_buffer_to_buffer")) return;
  const char* w = "copy_buffer_to_buffer";
  if (!check_buffer_range(*impl, w, src.impl, BufferUsages::COPY_SRC, "COPY_SRC", src_offset, size)) return;
  if (!check_buffer_range(*impl, w, dst.impl, BufferUsages::COPY_DST, "COPY_DST", dst_offset, size)) return;
  if (size % 4 || src_offset % 4 || dst_offset % 4)
    return impl->fail("copy_buffer_to_buffer: offsets and size must be multiples of 4");
  // Ranges that do not overlap are refused as well when both lie in one buffer.
  if (src.impl == dst.impl) return impl->fail("copy_buffer_to_buffer: source and destination are the same buffer");
  // A copy of no bytes has to pass the same tests but records nothing.
  if (size) impl->commands.push_back(CmdCopyBufferToBuffer{src.impl, src_offset, dst.impl, dst_offset, size});
}

// The order of the checks matters: the buffer must be usable before its size can bound the texel
// layout, and check_texel_copy must pass before the texture's usage is read through its pointer.
void CommandEncoder::copy_buffer_to_texture(const TexelCopyBufferInfo& src, const TexelCopyTextureInfo& dst,
                                            Extent3d size) const {
  if (!encoder_open(*impl, "copy_buffer_to_texture")) return;
  std::string why;
  if (!usable(src.buffer.impl, why)) return impl->fail("copy_buffer_to_texture: " + why);
  if (!(src.buffer.impl->desc.usage & BufferUsages::COPY_SRC))
    return impl->fail("copy_buffer_to_texture: " + named("buffer", src.buffer.impl->desc.label) + " lacks the usage COPY_SRC");
  if (!check_texel_copy("copy_buffer_to_texture", dst, src.layout, size, true, src.buffer.impl->desc.size, why))
    return impl->fail(why);
  if (!(dst.texture.impl->desc.usage & TextureUsages::COPY_DST))
    return impl->fail("copy_buffer_to_texture: " + named("texture", dst.texture.impl->desc.label) + " lacks the usage COPY_DST");
  // An extent with a zero in one of its dimensions is no error; it just leaves no command.
  if (size.width && size.height && size.depth_or_array_layers) impl->commands.push_back(CmdCopyBufferToTexture{src, dst, size});
}

// The mirror of copy_buffer_to_texture: the texture is read and needs COPY_SRC, the buffer is
// written and needs COPY_DST. The buffer's size still bounds the layout, now for the bytes
// written.
void CommandEncoder::copy_texture_to_buffer(const TexelCopyTextureInfo& src, const TexelCopyBufferInfo& dst,
                                            Extent3d size) const {
  if (!encoder_open(*impl, "copy_texture_to_buffer")) return;
  std::string why;
  if (!usable(dst.buffer.impl, why)) return impl->fail("copy_texture_to_buffer: " + why);
  if (!(dst.buffer.impl->desc.usage & BufferUsages::COPY_DST))
    return impl->fail("copy_texture_to_buffer: " + named("buffer", dst.buffer.impl->desc.label) + " lacks the usage COPY_DST");
  if (!check_texel_copy("copy_texture_to_buffer", src, dst.layout, size, true, dst.buffer.impl->desc.size, why))
    return impl->fail(why);
  if (!(src.texture.impl->desc.usage & TextureUsages::COPY_SRC))
    return impl->fail("copy_texture_to_buffer: " + named("texture", src.texture.impl->desc.label) + " lacks the usage COPY_SRC");
  if (size.width && size.height && size.depth_or_array_layers) impl->commands.push_back(CmdCopyTextureToBuffer{src, dst, size});
}

void CommandEncoder::copy_texture_to_texture(const TexelCopyTextureInfo& src, const TexelCopyTextureInfo& dst,
                                             Extent3d size) const {
  if (!encoder_open(*impl, "copy_texture_to_texture")) return;
  std::string why;
  // No buffer takes part in this copy, so the layout check gets the largest 32-bit row values and
  // UINT64_MAX as the buffer size, a bound that no byte count can exceed.
  TexelCopyBufferLayout any{0, 0xFFFFFFFFu, 0xFFFFFFFFu};
  if (!check_texel_copy("copy_texture_to_texture", src, any, size, false, UINT64_MAX, why)) return impl->fail(why);
  if (!check_texel_copy("copy_texture_to_texture", dst, any, size, false, UINT64_MAX, why)) return impl->fail(why);
  // Taken only after both checks have passed, since these references go straight through the
  // texture pointers.
  const auto &s = src.texture.impl->desc, &d = dst.texture.impl->desc;
  if (!(s.usage & TextureUsages::COPY_SRC)) return impl->fail("copy_texture_to_texture: " + named("texture", s.label) + " lacks the usage COPY_SRC");
  if (!(d.usage & TextureUsages::COPY_DST)) return impl->fail("copy_texture_to_texture: " + named("texture", d.label) + " lacks the usage COPY_DST");
  if (!copy_compatible(s.format, d.format))
    return impl->fail(std::string("copy_texture_to_texture: formats ") + format_name(s.format) + " and " +
                      format_name(d.format) + " differ");
  // One texture may be both source and destination when the mip levels differ, as in a copy from
  // mip 0 to mip 1.
  if (src.texture.impl == dst.texture.impl && src.mip_level == dst.mip_level)
    return impl->fail("copy_texture_to_texture: source and destination are the same subresource");
  if (size.width && size.height && size.depth_or_array_layers) impl->commands.push_back(CmdCopyTextureToTexture{src, dst, size});
}

void CommandEncoder::clear_buffer(const Buffer& b, uint64_t offset, std::optional<uint64_t> size) const {
  if (!encoder_open(*impl, "clear_buffer")) return;
  // A handle without a buffer counts as 0 bytes, so working out the range does not touch a null
  // pointer.
  uint64_t total = b.impl ? b.impl->desc.size : 0;
  // Without a size the clear runs to the end: offset 600 in 1000 bytes clears 400. An offset past
  // the end gives 0 here rather than a wrapped value, and the range check below then refuses the
  // offset itself.
  uint64_t n = size.value_or(offset <= total ? total - offset : 0);
  if (!check_buffer_range(*impl, "clear_buffer", b.impl, BufferUsages::COPY_DST, "COPY_DST", offset, n)) return;
  if (offset % 4 || n % 4) return impl->fail("clear_buffer: offset and size must be multiples of 4");
  if (n) impl->commands.push_back(CmdClearBuffer{b.impl, offset, n});
}

// Needs a feature of its own: create_query_set asks only for TIMESTAMP_QUERY, so a valid query set
// alone does not allow this call. Indices run from 0 to the set's count minus one.
void CommandEncoder::write_timestamp(const QuerySet& set, uint32_t index) const {
  if (!encoder_open(*impl, "write_timestamp")) return;
  if (!impl->dev->features.contains(Features::TIMESTAMP_QUERY_INSIDE_ENCODERS))
    return impl->fail("write_timestamp: the device was not given timestamps inside encoders");
  if (!set.impl || !set.impl->valid) return impl->fail("write_timestamp: the query set is invalid");
  if (index >= set.impl->desc.count)
    return impl->fail("write_timestamp: query " + std::to_string(index) + " is outside " +
                      named("query set", set.impl->desc.label) + " of " + std::to_string(set.impl->desc.count));
  impl->commands.push_back(CmdWriteTimestamp{set.impl, index});
}

void CommandEncoder::resolve_query_set(const QuerySet& set, uint32_t first, uint32_t count, const Buffer& dst,
                                       uint64_t dst_offset) const {
  if (!encoder_open(*impl, "resolve_query_set")) return;
  if (!set.impl || !set.impl->valid) return impl->fail("resolve_query_set: the query set is invalid");
  // Widened to 64 bits before adding: in 32 bits, first 4294967295 with count 2 would wrap to 1
  // and pass.
  if (uint64_t(first) + count > set.impl->desc.count)
    return impl->fail("resolve_query_set: queries " + range_text(first, uint64_t(first) + count) + " are outside " +
                      named("query set", set.impl->desc.label) + " of " + std::to_string(set.impl->desc.count));
  if (dst_offset % 256) return impl->fail("resolve_query_set: the destination offset is not a multiple of 256");
  // Each query takes 8 bytes in the destination, so 3 queries need 24 bytes from the offset on. A
  // count of 0 passes through the same checks and records nothing.
  if (!check_buffer_range(*impl, "resolve_query_set", dst.impl, BufferUsages::QUERY_RESOLVE, "QUERY_RESOLVE", dst_offset,
                          uint64_t(count) * 8))
    return;
  if (count) impl->commands.push_back(CmdResolveQuerySet{set.impl, first, count, dst.impl, dst_offset});
}

// Hands the recorded commands over once. Errors met while recording are not reported again here;
// they show in the command buffer's valid flag, which is copied from the encoder.
CommandBuffer CommandEncoder::finish() const {
  auto cb = std::make_shared<CommandBufferImpl>();
  cb->dev = impl->dev;
  // Comes before valid is copied below, so a pass left open makes the command buffer invalid. The
  // encoder still counts as finished after that.
  if (impl->pass_open) impl->fail("finish: a render pass is still open");
  if (impl->finished) {
    impl->dev->error("finish: the encoder is already finished");
    cb->valid = false;
    return CommandBuffer{cb};
  }
  impl->finished = true;
  cb->valid = impl->valid;
  // Moved, not copied: the encoder gives up its list, which is why encoder_open refuses further
  // recording once finished is set.
  cb->commands = std::move(impl->commands);
  return CommandBuffer{cb};
}

// Returns a pass object in each case; a refused one has valid cleared. Failures in the attachment
// checks go through the pass's own fail, which reports the first error and marks the pass, not the
// encoder.
RenderPass CommandEncoder::begin_render_pass(const RenderPassDescriptor& desc) const {
  RenderPass rp;
  rp.impl = std::make_unique<PassImpl>();
  PassImpl& p = *rp.impl;
  // Set before the first check, because the pass's fail reports through its encoder.
  p.encoder = impl;
  p.pass.label = desc.label;
  p.pass.colors = desc.color_attachments;
  p.pass.depth = desc.depth_stencil_attachment;
  if (!encoder_open(*impl, "begin_render_pass")) {
    p.valid = false;
    return rp;
  }
  // Set before the attachments are checked, so a pass that fails them also counts as open, and
  // encoder_open refuses other commands for as long as the flag stands.
  impl->pass_open = true;
  bool have_size = false;
  // Checks one attachment and settles the pass size along the way. The view is tested before its
  // texture, and the texture before its description is read.
  auto check_view = [&](const TextureView& v, bool depth) -> bool {
    std::string why;
    if (!v.impl || !v.impl->valid) return p.fail("begin_render_pass: an attachment view is invalid"), false;
    if (!usable(v.impl->texture, why)) return p.fail("begin_render_pass: " + why), false;
    const auto& td = v.impl->texture->desc;
    if (!(td.usage & TextureUsages::RENDER_ATTACHMENT))
      return p.fail("begin_render_pass: " + named("texture", td.label) + " lacks the usage RENDER_ATTACHMENT"), false;
    if (v.impl->mip_count != 1 || v.impl->layer_count != 1 || v.impl->dimension == TextureViewDimension::D3)
      return p.fail("begin_render_pass: an attachment must view one mip level of one 2D layer"), false;
    if (is_depth_format(v.impl->format) != depth)
      return p.fail(std::string("begin_render_pass: a ") + format_name(v.impl->format) + " view as a " +
                    (depth ? "depth" : "colour") + " attachment"),
             false;
    // The size that counts is that of the viewed mip, not of the whole texture: mip 1 of a 256 by
    // 128 texture makes a 128 by 64 pass. The first attachment sets the size and later ones must
    // equal it, so colour and depth may come from different mip levels of differently sized
    // textures.
    Extent3d m = mip_extent(td, v.impl->base_mip);
    if (!have_size) {
      p.pass.width = m.width, p.pass.height = m.height, have_size = true;
    } else if (p.pass.width != m.width || p.pass.height != m.height) {
      return p.fail("begin_render_pass: attachments differ in size"), false;
    }
    return true;
  };
  // Does not return: the remaining checks still run, but their errors stay silent because the pass
  // is already invalid.
  if (desc.color_attachments.size() > impl->dev->limits.max_color_attachments)
    p.fail("begin_render_pass: too many colour attachments");
  // Empty colour slots are skipped here, though they count towards the limit above.
  for (const auto& a : desc.color_attachments)
    if (a && !check_view(a->view, false)) return rp;
  if (desc.depth_stencil_attachment && !check_view(desc.depth_stencil_attachment->view, true)) return rp;
  if (desc.depth_stencil_attachment && desc.depth_stencil_attachment->depth_read_only &&
      desc.depth_stencil_attachment->depth_ops)
    p.fail("begin_render_pass: a read-only depth attachment takes no load or store operations");
  // Still false when there is no depth attachment and the colour list is empty or holds only empty
  // slots; such a pass would have no width or height.
  if (!have_size) p.fail("begin_render_pass: a pass needs at least one attachment");
  return rp;
}

}  // namespace vx_gpu
