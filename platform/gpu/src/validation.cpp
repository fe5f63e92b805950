// Checks shared by the front end's object kinds.
#include "validation.hpp"

#include <algorithm>
#include <string>

namespace vx_gpu::detail {

std::string named(const char* kind, const std::string& label) {
  return label.empty() ? std::string(kind) + " (no label)" : std::string(kind) + " \"" + label + "\"";
}

std::string range_text(uint64_t a, uint64_t b) { return std::to_string(a) + ".." + std::to_string(b); }

// Array layers keep their count at each level; only the depth of a D3 texture halves with width
// and height. A D2 texture of 8 x 2 with 3 layers gives 2 x 1 x 3 at level 2. The caller must
// check `level` first, since a shift by 32 or more is undefined.
Extent3d mip_extent(const TextureDescriptor& d, uint32_t level) {
  Extent3d e;
  e.width = std::max(1u, d.size.width >> level);
  e.height = d.dimension == TextureDimension::D1 ? 1 : std::max(1u, d.size.height >> level);
  e.depth_or_array_layers = d.dimension == TextureDimension::D3 ? std::max(1u, d.size.depth_or_array_layers >> level)
                                                                 : d.size.depth_or_array_layers;
  return e;
}

// Each failing branch uses the comma operator to set `why` and then return false, so `why` is
// untouched on success. The null test has to come first because the later ones dereference the
// handle.
bool usable(const std::shared_ptr<BufferImpl>& b, std::string& why) {
  if (!b) return why = "a buffer handle is empty", false;
  if (!b->valid) return why = named("buffer", b->desc.label) + " is invalid", false;
  if (b->destroyed) return why = named("buffer", b->desc.label) + " was destroyed", false;
  if (b->map_state != MapState::Unmapped)
    return why = named("buffer", b->desc.label) + " is mapped or has a mapping pending", false;
  return true;
}

bool usable(const std::shared_ptr<TextureImpl>& t, std::string& why) {
  if (!t) return why = "a texture handle is empty", false;
  if (!t->valid) return why = named("texture", t->desc.label) + " is invalid", false;
  if (t->destroyed) return why = named("texture", t->desc.label) + " was destroyed", false;
  return true;
}

bool copy_compatible(TextureFormat a, TextureFormat b) { return linear_twin(a) == linear_twin(b); }

/// Checks a texel copy between a texture region and linear memory; on success
/// fills the resolved layout and returns the bytes the linear side needs.
bool check_texel_copy(const char* what, const TexelCopyTextureInfo& tex, const TexelCopyBufferLayout& layout,
                      Extent3d size, bool pitch_256, uint64_t linear_size, std::string& why) {
  // The descriptor is read through this handle just below, so an empty or destroyed texture has to
  // stop here.
  if (!usable(tex.texture.impl, why)) return false;
  const TextureDescriptor& d = tex.texture.impl->desc;
  std::string tname = named("texture", d.label);
  // This must come before mip_extent, which shifts by the level without a check of its own.
  if (tex.mip_level >= d.mip_level_count)
    return why = std::string(what) + ": mip level " + std::to_string(tex.mip_level) + " of " + tname +
                 " does not exist (it has " + std::to_string(d.mip_level_count) + ")",
           false;
  Extent3d m = mip_extent(d, tex.mip_level);
  // The sums are widened to 64 bits because an origin of 4294967295 plus a width of 1 would wrap
  // to 0 in 32 bits and pass.
  if (uint64_t(tex.origin.x) + size.width > m.width || uint64_t(tex.origin.y) + size.height > m.height ||
      uint64_t(tex.origin.z) + size.depth_or_array_layers > m.depth_or_array_layers)
    return why = std::string(what) + ": the box at (" + std::to_string(tex.origin.x) + ", " +
                 std::to_string(tex.origin.y) + ", " + std::to_string(tex.origin.z) + ") of size " +
                 std::to_string(size.width) + " x " + std::to_string(size.height) + " x " +
                 std::to_string(size.depth_or_array_layers) + " is outside mip " + std::to_string(tex.mip_level) +
                 " of " + tname + " (" + std::to_string(m.width) + " x " + std::to_string(m.height) + " x " +
                 std::to_string(m.depth_or_array_layers) + ")",
           false;
  // Whole means the full width and height of the mip; a subset of the layers is still accepted.
  if (is_depth_format(d.format) &&
      (tex.origin.x != 0 || tex.origin.y != 0 || size.width != m.width || size.height != m.height))
    return why = std::string(what) + ": a depth texture is copied whole, not in part", false;
  uint32_t bpp = bytes_per_texel(d.format);
  uint64_t row = uint64_t(size.width) * bpp;
  if (pitch_256 && layout.bytes_per_row && *layout.bytes_per_row % COPY_BYTES_PER_ROW_ALIGNMENT != 0)
    return why = std::string(what) + ": bytes per row " + std::to_string(*layout.bytes_per_row) +
                 " is not a multiple of 256",
           false;
  // With a single row the pitch is multiplied by zero further down, so it may be left out. With
  // more rows there is no other source for the distance between them.
  if (!layout.bytes_per_row && (size.height > 1 || size.depth_or_array_layers > 1))
    return why = std::string(what) + ": bytes per row is needed for more than one row", false;
  if (layout.bytes_per_row && *layout.bytes_per_row < row)
    return why = std::string(what) + ": bytes per row " + std::to_string(*layout.bytes_per_row) +
                 " is less than a row of " + std::to_string(row) + " bytes",
           false;
  // Without a value the images are packed, one copy height apart.
  uint32_t rows = layout.rows_per_image.value_or(size.height);
  if (rows < size.height)
    return why = std::string(what) + ": rows per image " + std::to_string(rows) + " is less than the height " +
                 std::to_string(size.height),
           false;
  // An empty copy needs no bytes, so it passes whatever the linear size is. It must leave before
  // the sum below, where `height - 1` and `layers - 1` would wrap for zero.
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return true;
  // 128-bit arithmetic: huge pitches and image heights must not wrap around
  // into a range that looks small enough.
  using wide = unsigned __int128;
  wide pitch = layout.bytes_per_row.value_or(uint32_t(row));
  // The last image and the last row count only up to their final texel, not to the full pitch. For
  // 2 x 4 x 2 texels of 4 bytes, pitch 256, 4 rows per image and offset 0 this is 1024 + 768 + 8 =
  // 1800 bytes, not 2048.
  wide wide_needed = wide(layout.offset) + pitch * rows * (size.depth_or_array_layers - 1) + pitch * (size.height - 1) + row;
  // The clamped value is for the message alone; the comparison uses the 128-bit one.
  uint64_t needed = wide_needed > UINT64_MAX ? UINT64_MAX : uint64_t(wide_needed);
  if (wide_needed > linear_size)
    return why = std::string(what) + ": the copy needs bytes " + range_text(layout.offset, needed) +
                 " but the data holds " + std::to_string(linear_size),
           false;
  return true;
}

// Layouts are compared by content, so two objects created separately from equal entries match.
// Entries are paired by position, which means the same bindings in another order do not match.
bool same_layout(const BindGroupLayoutImpl& a, const BindGroupLayoutImpl& b) {
  if (&a == &b) return true;
  // Equal sizes also keep the index into `b.entries` in range below.
  if (a.entries.size() != b.entries.size()) return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const auto &x = a.entries[i], &y = b.entries[i];
    if (x.binding != y.binding || x.visibility != y.visibility || x.kind != y.kind) return false;
    // From here on just the fields that belong to the entry's kind are compared; a difference in a
    // field of another kind has no effect.
    if (x.kind == BindingKind::Buffer && x.buffer_type != y.buffer_type) return false;
    if (x.kind == BindingKind::Texture && (x.sample_type != y.sample_type || x.view_dimension != y.view_dimension))
      return false;
    if (x.kind == BindingKind::Sampler && x.sampler_type != y.sampler_type) return false;
  }
  return true;
}

}  // namespace vx_gpu::detail
