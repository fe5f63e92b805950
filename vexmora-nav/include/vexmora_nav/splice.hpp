#pragma once
// Replacing one box of a level mesh by a freshly baked region: the level's
// polygons inside the box are cut away, the region's polygons clipped to the
// box take their place, portals join the two across the box border, and the
// current obstacles are carved into the result again.
#include <cstdint>
#include <expected>
#include <string_view>

#include "vexmora_nav/mesh.hpp"

namespace vexmora_nav {

enum class SpliceError : std::uint8_t {
  AnchorMismatch,    ///< the two meshes' anchors differ
  SettingsMismatch,  ///< one of the eight bake settings differs
  NoWidth,           ///< the box has no extent along x or z
};

/// The error's text as the host shows it.
std::string_view splice_error_text(SpliceError error);

/// Splices `region` into `level` over the box of local `centre` and full
/// extents `size` (x and z snapped outward to the level's cell grid). Answers
/// the level's polygon count afterwards; on an error the level is untouched.
std::expected<std::uint64_t, SpliceError> splice_nav_region(NavMesh& level, Vec3 centre, Vec3 size,
                                                            const NavMesh& region);

}  // namespace vexmora_nav
