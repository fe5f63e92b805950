// std140 / std430 layouts of WGSL types.
#pragma once

#include <cstdint>
#include <string>

#include "vx_wgsl/types.hpp"

namespace vx_wgsl::detail {

struct StdLayout {
  uint32_t align, size;
};

// The alignment and size std140 (or std430) gives a type.
StdLayout std_layout(const Type* t, bool std140);

// True when a type's WGSL layout (member offsets, array strides, sizes) is
// the one std140 (or std430) gives; otherwise `why` says where they part.
bool layout_matches(const Type* t, bool std140, std::string& why);

}  // namespace vx_wgsl::detail
