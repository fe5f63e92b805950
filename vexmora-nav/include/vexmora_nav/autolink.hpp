#pragma once
// Automatic links of a bake: one-way drops off ledges and two-way jumps
// across gaps, found between different regions of the walkable field.
#include <cstdint>
#include <span>
#include <vector>

#include "vexmora_nav/heightfield.hpp"
#include "vexmora_nav/mesh.hpp"

namespace vexmora_nav {

/// At most this many links come out of one search.
inline constexpr std::size_t kMaxAutoLinks = 4096;

/// The key that thins links out: one link per bucket, height band and direction.
struct AutoLinkKey {
  std::int32_t x_bucket = 0;
  std::int32_t height_band = 0;
  std::int32_t z_bucket = 0;
  std::int8_t dx = 0;
  std::int8_t dz = 0;
  bool operator==(const AutoLinkKey&) const = default;
};

struct AutoLinks {
  std::vector<OffMeshLink> links;  ///< in the order found
  std::uint64_t drops = 0;
  std::uint64_t jumps = 0;
  bool capped = false;  ///< the search stopped at kMaxAutoLinks
};

/// Links named "drop n" and "jump n" (n counting from 1 across both kinds)
/// with ids from `first_id`; their polygon ends are left unresolved.
AutoLinks find_auto_links(const WalkableField& field, const Heightfield& heightfield,
                          const NavBakeSettings& settings, std::span<const NavAreaVolume> volumes,
                          std::uint32_t first_id);

}  // namespace vexmora_nav
