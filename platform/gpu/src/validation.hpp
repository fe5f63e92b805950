#pragma once
// Checks and message pieces shared by the front end's object kinds.
#include <cstdint>
#include <memory>
#include <string>

#include "impl.hpp"

namespace vx_gpu::detail {

/// `kind "label"`, or `kind (no label)`.
std::string named(const char* kind, const std::string& label);
/// `a..b`
std::string range_text(uint64_t a, uint64_t b);
Extent3d mip_extent(const TextureDescriptor& d, uint32_t level);
/// Whether a buffer (or texture) can be used by a command now; `why` tells
/// why not.
bool usable(const std::shared_ptr<BufferImpl>& b, std::string& why);
bool usable(const std::shared_ptr<TextureImpl>& t, std::string& why);
bool copy_compatible(TextureFormat a, TextureFormat b);
/// Checks a texel copy between a texture region and linear memory of
/// `linear_size` bytes.
bool check_texel_copy(const char* what, const TexelCopyTextureInfo& tex, const TexelCopyBufferLayout& layout,
                      Extent3d size, bool pitch_256, uint64_t linear_size, std::string& why);
bool same_layout(const BindGroupLayoutImpl& a, const BindGroupLayoutImpl& b);

}  // namespace vx_gpu::detail
