// The queue: writes and submissions.
#include <algorithm>
#include <string>

#include "validation.hpp"

namespace vx_gpu {

using namespace detail;
using vexmora_core::fail;

// ---- queue -------------------------------------------------------------------

void Queue::write_buffer(const Buffer& b, uint64_t offset, std::span<const uint8_t> data) const {
  // Each failed check reports to the device and returns, so a rejected write reaches the backend
  // not even in part.
  std::string why;
  if (!usable(b.impl, why)) return dev->error("write_buffer: " + why);
  const auto& d = b.impl->desc;
  if (!(d.usage & BufferUsages::COPY_DST))
    return dev->error("write_buffer: " + named("buffer", d.label) + " lacks the usage COPY_DST");
  if (offset % 4 != 0 || data.size() % 4 != 0)
    return dev->error("write_buffer: the offset and the size must be multiples of 4");
  // The order of the two tests matters: once offset is known to be at most d.size, the subtraction
  // cannot wrap. With a 16-byte buffer, offset 12 and 8 bytes of data, 8 > 4 rejects the write.
  if (offset > d.size || data.size() > d.size - offset)
    return dev->error("write_buffer: the range " + range_text(offset, offset + data.size()) + " is outside " +
                      named("buffer", d.label) + " of " + std::to_string(d.size) + " bytes");
  // An empty write is validated like any other but makes no backend call.
  if (!data.empty()) dev->backend->write_buffer(*b.impl, offset, data.data(), data.size());
}

void Queue::write_texture(const TexelCopyTextureInfo& dst, std::span<const uint8_t> data,
                          const TexelCopyBufferLayout& layout, Extent3d size) const {
  std::string why;
  // This must come first, since the usage test below dereferences dst.texture.impl without a null
  // check of its own.
  if (!check_texel_copy("write_texture", dst, layout, size, false, data.size(), why)) return dev->error(why);
  if (!(dst.texture.impl->desc.usage & TextureUsages::COPY_DST))
    return dev->error("write_texture: " + named("texture", dst.texture.impl->desc.label) + " lacks the usage COPY_DST");
  // An extent with a zero side copies nothing, but it returns only after validation, so a missing
  // usage is still reported for it.
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return;
  dev->backend->write_texture(dst, data.data(), layout, size);
}

// Returns false after reporting an error. True means the read was handed to the backend, or that
// the extent was empty and out was left untouched.
bool Queue::read_texture(const TexelCopyTextureInfo& src, std::span<uint8_t> out, const TexelCopyBufferLayout& layout,
                         Extent3d size) const {
  std::string why;
  // The comma operator reports the error first and then yields false as the return value.
  if (!check_texel_copy("read_texture", src, layout, size, false, out.size(), why)) return dev->error(why), false;
  if (!(src.texture.impl->desc.usage & TextureUsages::COPY_SRC))
    return dev->error("read_texture: " + named("texture", src.texture.impl->desc.label) + " lacks the usage COPY_SRC"),
           false;
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return true;
  dev->backend->read_texture(src, out.data(), layout, size);
  return true;
}

// Takes the command buffers in order and judges each on its own: a rejected one is reported and
// skipped, and those after it still run. Empty handles are skipped without an error.
void Queue::submit(std::vector<CommandBuffer> buffers) const {
  for (auto& cb : buffers) {
    if (!cb.impl) continue;
    if (!cb.impl->valid) {
      dev->error("submit: a command buffer that failed validation was not run");
      continue;
    }
    if (cb.impl->submitted) {
      dev->error("submit: a command buffer was submitted twice");
      continue;
    }
    // Set before the resource checks, so a command buffer that fails them is spent too; submitting
    // it again reports a second submission rather than checking it anew.
    cb.impl->submitted = true;
    // Resources must still be usable now: destroyed or mapped buffers fail.
    std::string why;
    // Once ok is false, the short-circuit in the checks below stops further calls to usable, so
    // why keeps the reason of the first failure.
    bool ok = true;
    auto check_buffer = [&](const std::shared_ptr<BufferImpl>& b) { ok = ok && usable(b, why); };
    auto check_texture = [&](const Texture& t) { ok = ok && usable(t.impl, why); };
    for (const auto& c : cb.impl->commands) {
      std::visit(
          [&](const auto& cmd) {
            using T = std::decay_t<decltype(cmd)>;
            if constexpr (std::is_same_v<T, CmdCopyBufferToBuffer>) check_buffer(cmd.src), check_buffer(cmd.dst);
            else if constexpr (std::is_same_v<T, CmdCopyTextureToBuffer>) check_texture(cmd.src.texture), check_buffer(cmd.dst.buffer.impl);
            else if constexpr (std::is_same_v<T, CmdCopyBufferToTexture>) check_buffer(cmd.src.buffer.impl), check_texture(cmd.dst.texture);
            else if constexpr (std::is_same_v<T, CmdCopyTextureToTexture>) check_texture(cmd.src.texture), check_texture(cmd.dst.texture);
            else if constexpr (std::is_same_v<T, CmdClearBuffer>) check_buffer(cmd.buffer);
            else if constexpr (std::is_same_v<T, CmdResolveQuerySet>) check_buffer(cmd.dst);
            else if constexpr (std::is_same_v<T, CmdRenderPass>) {
              // Colour slots may be empty, so each is tested before its view is followed to the
              // texture.
              for (const auto& a : cmd.colors)
                if (a) ok = ok && usable(a->view.impl->texture, why);
              if (cmd.depth) ok = ok && usable(cmd.depth->view.impl->texture, why);
              // Buffers and bind groups set inside the pass are checked as well, because they may
              // have been destroyed or mapped since they were recorded.
              for (const auto& pc : cmd.commands) {
                if (auto* v = std::get_if<CmdSetVertexBuffer>(&pc)) check_buffer(v->buffer);
                if (auto* ib = std::get_if<CmdSetIndexBuffer>(&pc)) check_buffer(ib->buffer);
                // The group holds its resources by handle, so its entries are walked one by one;
                // an entry without a buffer or a texture view adds no check for it.
                if (auto* g = std::get_if<CmdSetBindGroup>(&pc))
                  for (const auto& e : g->group->entries) {
                    if (e.buffer) check_buffer(e.buffer->buffer.impl);
                    if (e.texture_view.impl) ok = ok && usable(e.texture_view.impl->texture, why);
                  }
              }
            }
          },
          c);
      if (!ok) break;
    }
    if (!ok) {
      dev->error("submit: " + why);
      continue;
    }
    // Reached only after the whole command list has been checked, so a command buffer with one
    // unusable resource runs none of its commands.
    dev->backend->execute(cb.impl->commands, dev->stats);
  }
}

float Queue::get_timestamp_period() const { return dev->backend->timestamp_period(); }

}  // namespace vx_gpu
