// The bake driver: heightfield, walkable field, automatic links, rectangles,
// then every link attached to its polygons.
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

#include "vexmora_core/text.hpp"
#include "vexmora_nav/autolink.hpp"
#include "vexmora_nav/heightfield.hpp"
#include "vexmora_nav/index.hpp"
#include "vexmora_nav/mesh.hpp"
#include "vexmora_nav/walkable.hpp"

namespace vexmora_nav {

void attach_nav_links(NavMesh& mesh, std::vector<OffMeshLink> links) {
  const float h = mesh.settings.agent_height;
  const float distance = h > 0.5f ? h : 0.5f;
  const NavQueryFilter all;
  // A link with an end that is not a finite point can never be walked, and a
  // mesh holding one would be refused when its cache is read back.
  const auto finite = [](const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
  std::erase_if(links, [&](const OffMeshLink& l) { return !finite(l.from) || !finite(l.to); });
  for (OffMeshLink& link : links) {
    for (int end = 0; end < 2; ++end) {
      Vec3& point = end == 0 ? link.from : link.to;
      std::uint32_t& poly = end == 0 ? link.from_poly : link.to_poly;
      const auto nearest = nearest_poly(mesh, point, distance, all);
      if (nearest) {
        point = nearest->point;
        poly = static_cast<std::uint32_t>(nearest->poly);
      } else {
        poly = kNoPoly;
      }
    }
  }
  mesh.links = std::move(links);
  // Every cache built from the old links goes, the adjacency included: this
  // may be called on a mesh whose adjacency was already built.
  mesh.invalidate_link_caches();
}

std::optional<NavBakeResult> bake_navmesh(std::span<const NavTriangle> triangles, const NavBakeSettings& settings,
                                          std::span<const NavAreaVolume> volumes, std::vector<OffMeshLink> links) {
  const auto heightfield = rasterize_heightfield(triangles, settings);
  if (!heightfield) return std::nullopt;
  const auto field = build_walkable_field(*heightfield, settings, volumes);
  if (!field) return std::nullopt;

  std::uint32_t first_free = 0;
  if (!links.empty()) {
    const std::uint32_t largest =
        std::max_element(links.begin(), links.end(), [](const auto& a, const auto& b) { return a.id < b.id; })->id;
    first_free = largest == 0xFFFFFFFFu ? largest : largest + 1;
  }
  AutoLinks found = find_auto_links(*field, *heightfield, settings, volumes, first_free);

  // Give the automatic links ids and names that clash with none before them.
  std::unordered_set<std::uint32_t> ids;
  std::unordered_set<std::string> names;
  ids.reserve(links.size() + found.links.size());
  names.reserve(links.size() + found.links.size());
  for (const OffMeshLink& l : links) {
    ids.insert(l.id);
    names.insert(vexmora_core::text::ascii_lowercase(l.name));
  }
  std::uint32_t handed = first_free;
  links.reserve(links.size() + found.links.size());
  for (OffMeshLink& l : found.links) {
    while (ids.contains(l.id)) l.id = ++handed;
    ids.insert(l.id);
    std::string lower = vexmora_core::text::ascii_lowercase(l.name);
    while (names.contains(lower)) {
      l.name += " #" + std::to_string(l.id);
      lower = vexmora_core::text::ascii_lowercase(l.name);
    }
    names.insert(std::move(lower));
    links.push_back(std::move(l));
  }

  auto mesh = build_nav_polys(*field, settings);
  if (!mesh) return std::nullopt;
  NavBakeResult result;
  result.mesh = std::move(*mesh);
  attach_nav_links(result.mesh, std::move(links));
  result.auto_drops = found.drops;
  result.auto_jumps = found.jumps;
  result.auto_capped = found.capped;
  return result;
}

}  // namespace vexmora_nav
