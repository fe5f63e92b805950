// The no-op back end: accepts everything, draws nothing. Buffers keep their
// bytes on the CPU so that writes, copies and mappings still round-trip.
#include <cstring>

#include "impl.hpp"

namespace vx_gpu::detail {

namespace {

// Stands in for a GPU by applying buffer writes, copies and clears directly to each buffer's
// shadow bytes, while textures, samplers, pipelines and queries hold no data. Work is complete
// when execute returns, so fences have nothing to wait for. Offsets and sizes are used as given,
// which relies on the front end having checked them against the buffer.
struct NoopBackend final : Backend {
  BackendType type() const override { return BackendType::Noop; }
  void create_buffer(BufferImpl& b) override { b.shadow.assign(b.desc.size, 0); }
  // Clearing a vector keeps its capacity, so shrink_to_fit is what asks for the memory to be given
  // back.
  void destroy_buffer(BufferImpl& b) override { b.shadow.clear(), b.shadow.shrink_to_fit(); }
  void write_buffer(BufferImpl& b, uint64_t offset, const uint8_t* data, size_t size) override {
    std::memcpy(b.shadow.data() + offset, data, size);
  }
  void read_buffer(BufferImpl& b, uint64_t offset, uint64_t size, uint8_t* out) override {
    std::memcpy(out, b.shadow.data() + offset, size);
  }
  void create_texture(TextureImpl&) override {}
  void destroy_texture(TextureImpl&) override {}
  void create_view(TextureViewImpl&) override {}
  void destroy_view(TextureViewImpl&) override {}
  void write_texture(const TexelCopyTextureInfo&, const uint8_t*, const TexelCopyBufferLayout&, Extent3d) override {}
  // Textures hold nothing here: a read gives zeros, as a copy into a fresh
  // buffer would.
  void read_texture(const TexelCopyTextureInfo& src, uint8_t* out, const TexelCopyBufferLayout& layout,
                    Extent3d size) override {
    const uint64_t row = uint64_t(size.width) * bytes_per_texel(src.texture.impl->desc.format);
    // Rows are tightly packed unless the layout sets a stride. For a 3 by 2 copy at 4 bytes a
    // texel with bytes_per_row 256, row is 12, and layer 1 starts at (1 * 2 + 0) * 256 = 512 past
    // the offset. Only the 12 bytes of each row are zeroed; the padding keeps its content.
    const uint64_t bpr = layout.bytes_per_row.value_or(uint32_t(row));
    const uint64_t rows = layout.rows_per_image.value_or(size.height);
    for (uint32_t z = 0; z < size.depth_or_array_layers; ++z)
      for (uint32_t y = 0; y < size.height; ++y) std::memset(out + layout.offset + (z * rows + y) * bpr, 0, row);
  }
  void create_sampler(SamplerImpl&) override {}
  void destroy_sampler(SamplerImpl&) override {}
  vexmora_core::Status create_pipeline(RenderPipelineImpl&) override { return {}; }
  void destroy_pipeline(RenderPipelineImpl&) override {}
  void create_query_set(QuerySetImpl&) override {}
  void destroy_query_set(QuerySetImpl&) override {}
  void execute(const std::vector<Command>& commands, DeviceStats&) override {
    for (const auto& c : commands) {
      // Source and destination may be the same shadow vector, so memmove is used, which allows
      // overlap. Commands other than these two leave no trace, render passes and query resolves
      // included.
      if (auto* cp = std::get_if<CmdCopyBufferToBuffer>(&c))
        std::memmove(cp->dst->shadow.data() + cp->dst_offset, cp->src->shadow.data() + cp->src_offset, cp->size);
      else if (auto* cl = std::get_if<CmdClearBuffer>(&c))
        std::memset(cl->buffer->shadow.data() + cl->offset, 0, cl->size);
    }
  }
  uint64_t insert_fence() override { return 0; }
  bool fence_done(uint64_t, bool) override { return true; }
  float timestamp_period() const override { return 1.0f; }
  // Since queue_to_window forwards here by default, it returns false too, telling the caller that
  // no show_window has to follow.
  bool draw_to_window(SurfaceImpl&) override { return false; }
};

}  // namespace

std::unique_ptr<Backend> make_noop_backend() { return std::make_unique<NoopBackend>(); }

}  // namespace vx_gpu::detail
