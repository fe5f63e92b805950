/*
 * Builds the vertex and index arrays of the basic solids, the plane and tile maps. Each maker lays
 * out vertices with the normals it wants and then hands them to finish_mesh, which turns any
 * triangle whose winding disagrees with those normals. A maker may therefore list triangles in
 * either order, but a wrong normal also gives a wrong winding. Vertices are repeated wherever two
 * faces meet with different normals, and round shapes repeat their first column at the seam so
 * that the texture coordinate can end at 1.
 */
#include "vexmora_render/mesh.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>
#include <utility>

namespace vexmora_render {
using vexmora_core::math::Vec3;

namespace {
constexpr float kPi = std::numbers::pi_v<float>;

MeshVertex vertex(Vec3 p, Vec3 n, float u, float v) {
  return MeshVertex{{p.x, p.y, p.z}, {n.x, n.y, n.z}, {u, v}};
}
Vec3 position_of(const MeshVertex& v) { return {v.position[0], v.position[1], v.position[2]}; }
Vec3 normal_of(const MeshVertex& v) { return {v.normal[0], v.normal[1], v.normal[2]}; }

// Rows of (columns + 1) vertices stored row by row, each band between two
// consecutive rows split into two triangles per column.
void band_indices(std::vector<std::uint32_t>& indices, std::uint32_t bands, std::uint32_t columns) {
  for (std::uint32_t k = 0; k < bands; ++k)
    for (std::uint32_t l = 0; l < columns; ++l) {
      // m is a vertex in row k and o the one in the same column of the next row. With 3 columns, k
      // = 1 and l = 2, m is 6 and o is 10, giving triangles 6, 10, 7 and 7, 10, 11.
      const std::uint32_t m = (columns + 1) * k + l;
      const std::uint32_t o = m + columns + 1;
      indices.insert(indices.end(), {m, o, m + 1, m + 1, o, o + 1});
    }
}

// A disc at height y facing `normal_y`: a centre vertex, then a ring of
// segments + 1 vertices.
void cap(std::vector<MeshVertex>& vertices, std::vector<std::uint32_t>& indices, float radius, float y,
         float normal_y, std::uint32_t segments) {
  // Indices are relative to the vertices already present, so a cap can be appended to a mesh that
  // has its sides.
  const auto centre = static_cast<std::uint32_t>(vertices.size());
  const Vec3 n{0.0f, normal_y, 0.0f};
  vertices.push_back(vertex({0.0f, y, 0.0f}, n, 0.5f, 0.5f));
  for (std::uint32_t i = 0; i <= segments; ++i) {
    const float phi = static_cast<float>(i) * 2.0f * kPi / static_cast<float>(segments);
    const float c = std::cos(phi), s = std::sin(phi);
    vertices.push_back(vertex({radius * c, y, radius * s}, n, 0.5f + 0.5f * c, 0.5f + 0.5f * s));
  }
  // The fan needs no wrap-around, because the ring's last vertex repeats its first. With 3
  // segments the last triangle is centre, centre + 3, centre + 4. The order is the same for both
  // facings, and finish_mesh turns the upward one.
  for (std::uint32_t l = 0; l < segments; ++l) indices.insert(indices.end(), {centre, centre + l + 1, centre + l + 2});
}
}  // namespace

// Makes triangles counter-clockwise when seen from the side their normals point to. It only
// reorders indices and leaves vertices as given; every index must be below the vertex count.
MeshData finish_mesh(std::vector<MeshVertex> vertices, std::vector<std::uint32_t> indices) {
  // The bound skips an incomplete last triangle and copes with an empty list without subtracting
  // from an unsigned size.
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const MeshVertex& a = vertices[indices[t]];
    const MeshVertex& b = vertices[indices[t + 1]];
    const MeshVertex& c = vertices[indices[t + 2]];
    const Vec3 pa = position_of(a);
    const Vec3 n = glm::cross(position_of(b) - pa, position_of(c) - pa);
    // Only the sign against the summed normals matters, so the sum is not normalised. Triangles
    // with almost no area, as at a sphere's poles, have no reliable direction and keep their
    // order. For normals along +Z, corners (0,0), (0,1), (1,1) give a cross product of (0,0,-1)
    // and are swapped.
    if (glm::dot(n, n) > 1e-12f && glm::dot(n, normal_of(a) + normal_of(b) + normal_of(c)) < 0.0f)
      std::swap(indices[t + 1], indices[t + 2]);
  }
  MeshData mesh;
  mesh.vertices = std::move(vertices);
  mesh.indices = std::move(indices);
  return mesh;
}

// s is half the edge length, so 0.5 gives a unit cube centred on the origin.
MeshData make_cube_mesh(float s) {
  struct Face {
    Vec3 n, u, v;
  };
  // In each row n equals u cross v, so the corners below already run counter-clockwise from
  // outside for a positive s.
  static const Face faces[6] = {
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
      {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
  };
  static const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  for (const Face& f : faces) {
    const auto g = static_cast<std::uint32_t>(vertices.size());
    // Corner flags of 0 and 1 serve directly as texture coordinates and are stretched to -1 and 1
    // for the position. Each face gets four vertices of its own to keep its edges sharp.
    for (const auto& [u, v] : corners)
      vertices.push_back(vertex(s * (f.n + (2 * u - 1) * f.u + (2 * v - 1) * f.v), f.n, u, v));
    indices.insert(indices.end(), {g, g + 1, g + 2, g, g + 2, g + 3});
  }
  return finish_mesh(std::move(vertices), std::move(indices));
}

// A square of side 2s in the XY plane facing +Z, with texture v = 0 along its top edge.
MeshData make_plane_mesh(float s) {
  const Vec3 n{0, 0, 1};
  std::vector<MeshVertex> vertices{vertex({-s, s, 0}, n, 0, 0), vertex({s, s, 0}, n, 1, 0),
                                   vertex({s, -s, 0}, n, 1, 1), vertex({-s, -s, 0}, n, 0, 1)};
  // Listed clockwise as seen from +Z, so finish_mesh reorders them to 0, 2, 1 and 0, 3, 2 unless s
  // is tiny.
  return finish_mesh(std::move(vertices), {0, 1, 2, 0, 2, 3});
}

MeshData make_sphere_mesh(float r, std::uint32_t rings, std::uint32_t segments) {
  // Fewer rings or segments would enclose no volume, and zero would divide by zero below.
  rings = std::max(rings, 2u);
  segments = std::max(segments, 3u);
  std::vector<MeshVertex> vertices;
  vertices.reserve(std::size_t{rings + 1} * (segments + 1));
  for (std::uint32_t i = 0; i <= rings; ++i) {
    // Theta runs from 0 at the +Y pole to pi at the -Y pole. All vertices of a pole row share one
    // position, so one triangle per column there has no area.
    const float theta = static_cast<float>(i) * kPi / static_cast<float>(rings);
    for (std::uint32_t j = 0; j <= segments; ++j) {
      const float phi = static_cast<float>(j) * 2.0f * kPi / static_cast<float>(segments);
      const Vec3 n{std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta)};
      vertices.push_back(vertex(r * n, n, static_cast<float>(j) / static_cast<float>(segments),
                                static_cast<float>(i) / static_cast<float>(rings)));
    }
  }
  std::vector<std::uint32_t> indices;
  band_indices(indices, rings, segments);
  return finish_mesh(std::move(vertices), std::move(indices));
}

// r is the radius and d half the length of the straight part, which makes the total height 2r +
// 2d.
MeshData make_capsule_mesh(float r, float d, std::uint32_t rings, std::uint32_t segments) {
  d = std::max(d, 0.0f);
  rings = std::max(rings, 2u);
  segments = std::max(segments, 3u);
  // Each cap has rings + 1 rows, so the equator occurs twice, once at +d and once at -d. The band
  // between those two rows forms the straight side.
  const std::uint32_t rows = 2 * rings + 2;
  std::vector<MeshVertex> vertices;
  vertices.reserve(std::size_t{rows} * (segments + 1));
  for (std::uint32_t k = 0; k < rows; ++k) {
    // The upper cap's rows, then the lower cap's; the two equator rows bound
    // the straight part.
    const bool upper = k <= rings;
    const std::uint32_t i = upper ? k : k - rings - 1;
    // With 2 rings the upper rows lie at 0, 45 and 90 degrees and the lower ones at 90, 135 and
    // 180. The lower cap starts again at the equator, not one step past it.
    const float theta = static_cast<float>(i) * (kPi / 2.0f) / static_cast<float>(rings) + (upper ? 0.0f : kPi / 2.0f);
    const float offset = upper ? d : -d;
    for (std::uint32_t j = 0; j <= segments; ++j) {
      const float phi = static_cast<float>(j) * 2.0f * kPi / static_cast<float>(segments);
      const Vec3 n{std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta)};
      // The normal ignores the offset, so it stays that of a sphere and is horizontal along the
      // straight part. Texture v follows the row number, so that part gets one band's share
      // however long it is.
      vertices.push_back(vertex({r * n.x, r * n.y + offset, r * n.z}, n,
                                static_cast<float>(j) / static_cast<float>(segments),
                                static_cast<float>(k) / static_cast<float>(2 * rings + 1)));
    }
  }
  std::vector<std::uint32_t> indices;
  band_indices(indices, rows - 1, segments);
  return finish_mesh(std::move(vertices), std::move(indices));
}

// c is half the height. The sides and the two caps share no vertices, since their normals differ
// at the rim; 3 segments give 8 side vertices and 5 per cap.
MeshData make_cylinder_mesh(float r, float c, std::uint32_t segments) {
  c = std::max(c, 0.0f);
  segments = std::max(segments, 3u);
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  for (std::uint32_t i = 0; i <= segments; ++i) {
    const float phi = static_cast<float>(i) * 2.0f * kPi / static_cast<float>(segments);
    const float u = static_cast<float>(i) / static_cast<float>(segments);
    const Vec3 n{std::cos(phi), 0.0f, std::sin(phi)};
    vertices.push_back(vertex({r * n.x, c, r * n.z}, n, u, 1.0f));
    vertices.push_back(vertex({r * n.x, -c, r * n.z}, n, u, 0.0f));
  }
  for (std::uint32_t k = 0; k < segments; ++k) {
    // Top and bottom vertices alternate, so g and g + 1 are one column's pair and g + 2 and g + 3
    // the next one's.
    const std::uint32_t g = 2 * k;
    indices.insert(indices.end(), {g, g + 1, g + 2, g + 2, g + 1, g + 3});
  }
  cap(vertices, indices, r, c, 1.0f, segments);
  cap(vertices, indices, r, -c, -1.0f, segments);
  return finish_mesh(std::move(vertices), std::move(indices));
}

MeshData make_cone_mesh(float r, float h, std::uint32_t segments) {
  segments = std::max(segments, 3u);
  // The side normal rises by r / h for each unit outward, which is perpendicular to the slant:
  // with r = 1 and h = 2, (1, 0.5) dot (-1, 2) is 0. The floor on h keeps the division finite for
  // a flat cone.
  const float slope = r / std::max(h, 1e-6f);
  const auto side_normal = [slope](float phi) {
    const Vec3 n{std::cos(phi), slope, std::sin(phi)};
    return n / std::max(glm::length(n), 1e-6f);
  };
  // The cone is centred on its half height, not on its base.
  const float base = -h / 2.0f, apex = h / 2.0f;
  const float count = static_cast<float>(segments);
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  for (std::uint32_t j = 0; j < segments; ++j) {
    const float phi0 = static_cast<float>(j) * 2.0f * kPi / count;
    const float phi1 = static_cast<float>(j + 1) * 2.0f * kPi / count;
    const float phim = (phi0 + phi1) / 2.0f;
    const auto g = static_cast<std::uint32_t>(vertices.size());
    vertices.push_back(vertex({r * std::cos(phi0), base, r * std::sin(phi0)}, side_normal(phi0),
                              static_cast<float>(j) / count, 0.0f));
    vertices.push_back(vertex({r * std::cos(phi1), base, r * std::sin(phi1)}, side_normal(phi1),
                              static_cast<float>(j + 1) / count, 0.0f));
    // Each segment has its own apex vertex, with the normal and u of the segment's middle, because
    // a single shared apex could hold only one direction.
    vertices.push_back(vertex({0.0f, apex, 0.0f}, side_normal(phim), (static_cast<float>(j) + 0.5f) / count, 1.0f));
    indices.insert(indices.end(), {g, g + 1, g + 2});
  }
  cap(vertices, indices, r, base, -1.0f, segments);
  return finish_mesh(std::move(vertices), std::move(indices));
}

// c is half the side of the square base, and the height is centred on the origin.
MeshData make_pyramid_mesh(float c, float h) {
  const Vec3 p[4] = {{-c, -h / 2, -c}, {c, -h / 2, -c}, {c, -h / 2, c}, {-c, -h / 2, c}};
  const Vec3 top{0.0f, h / 2, 0.0f};
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const Vec3 a = p[i], b = p[(i + 1) % 4];
    // For positive c and h this order of factors points outward and up. The triangle a, b, top
    // winds the other way, so finish_mesh turns it.
    const Vec3 face = glm::cross(top - a, b - a);
    // The floor on the length turns a face without area into a zero normal instead of a division
    // by zero.
    const Vec3 n = face / std::max(glm::length(face), 1e-6f);
    const auto g = static_cast<std::uint32_t>(vertices.size());
    vertices.push_back(vertex(a, n, 0.0f, 0.0f));
    vertices.push_back(vertex(b, n, 1.0f, 0.0f));
    vertices.push_back(vertex(top, n, 0.5f, 1.0f));
    indices.insert(indices.end(), {g, g + 1, g + 2});
  }
  for (const Vec3& corner : p)
    vertices.push_back(vertex(corner, {0.0f, -1.0f, 0.0f}, corner.x / (2 * c) + 0.5f, corner.z / (2 * c) + 0.5f));
  // The four sides used vertices 0 to 11, so the base corners start at 12.
  indices.insert(indices.end(), {12, 13, 14, 12, 14, 15});
  return finish_mesh(std::move(vertices), std::move(indices));
}

// Makes one quad for each visible cell, centred on the origin and facing +Z. Cells run row by row
// from the top left, and tiles are counted the same way across the sheet.
MeshData make_tilemap_mesh(std::uint32_t columns, std::uint32_t rows, float t, std::uint32_t sheet_columns,
                           std::uint32_t sheet_rows, vexmora_core::math::Vec2 uv_inset,
                           std::span<const std::uint32_t> cells) {
  const std::uint32_t sc = std::max(sheet_columns, 1u), sr = std::max(sheet_rows, 1u);
  const std::uint64_t tile_count = std::uint64_t{sc} * sr;
  const float hw = static_cast<float>(columns) * t / 2.0f, hh = static_cast<float>(rows) * t / 2.0f;
  // Half the inset comes off each side, so a tile's sampled area shrinks by uv_inset in total.
  const float ix = uv_inset.x / 2.0f, iy = uv_inset.y / 2.0f;
  const std::uint64_t map_cells = std::uint64_t{columns} * rows;
  // Surplus cells are ignored and absent ones leave gaps. With zero columns the map has no cells,
  // so the loop never reaches its division by columns.
  const std::size_t listed = static_cast<std::size_t>(std::min<std::uint64_t>(cells.size(), map_cells));
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  // Corner flags of bottom-left, bottom-right, top-right, top-left.
  static const int corner_flags[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (std::size_t i = 0; i < listed; ++i) {
    const std::uint32_t cell = cells[i];
    // Tested on the whole value before the bits are taken apart.
    if (cell == EMPTY_TILE) continue;
    // The low 29 bits are the tile number, bits 29 and 30 the quarter turns and bit 31 the flip.
    // The value 0xA0000005 is tile 5, turned once and flipped.
    const std::uint32_t tile = cell & 0x1FFFFFFFu;
    if (tile >= tile_count) continue;
    const std::uint32_t q = (cell >> 29) & 3u;
    const bool flip = (cell >> 31) != 0;
    const auto x = static_cast<float>(i % columns), y = static_cast<float>(i / columns);
    const float left = x * t - hw, right = (x + 1.0f) * t - hw;
    // Rows count downward while y points up. In a map of 4 by 2 cells with t = 1, cell 5 is column
    // 1 of row 1 and spans x from -1 to 0 and y from -1 to 0.
    const float bottom = hh - (y + 1.0f) * t, top = hh - y * t;
    const float column = static_cast<float>(tile % sc), row = static_cast<float>(tile / sc);
    const float fc = static_cast<float>(sc), fr = static_cast<float>(sr);
    const auto g = static_cast<std::uint32_t>(vertices.size());
    for (const auto& [cu, cv] : corner_flags) {
      // The position keeps the corner's own flags, and only the flags for the texture lookup
      // change. The flip comes before the turn, and swapping the two would alter tiles that have
      // both.
      int fu = flip ? 1 - cu : cu, fv = cv;
      if (q == 1) {
        // A clockwise quarter turn: the quad's bottom-left corner (0, 0) takes the tile's
        // bottom-right (1, 0). The pair copies both old values before either is overwritten.
        std::tie(fu, fv) = std::pair{1 - fv, fu};
      } else if (q == 2) {
        std::tie(fu, fv) = std::pair{1 - fu, 1 - fv};
      } else if (q == 3) {
        std::tie(fu, fv) = std::pair{fv, 1 - fu};
      }
      const float u = fu == 1 ? (column + 1.0f) / fc - ix : column / fc + ix;
      // Texture v grows downward through the sheet, so a tile's top edge is row / fr. In a sheet
      // of 4 by 2, tile 5 covers u from 0.25 to 0.5 and v from 0.5 to 1 before the inset.
      const float v = fv == 1 ? row / fr + iy : (row + 1.0f) / fr - iy;
      vertices.push_back(vertex({cu ? right : left, cv ? top : bottom, 0.0f}, {0.0f, 0.0f, 1.0f}, u, v));
    }
    indices.insert(indices.end(), {g, g + 1, g + 2, g, g + 2, g + 3});
  }
  return finish_mesh(std::move(vertices), std::move(indices));
}

}  // namespace vexmora_render
