/*
 * Builds a triangle mesh for one 32-voxel chunk of a distance field in which negative values are
 * solid. A Mesher samples a copied block of voxels at the chosen stride, gives each cell the
 * surface crosses one to four vertices, then joins the vertices of the four cells round each
 * crossing grid edge into a quad. Steps must keep their order: quads need the cells' vertices,
 * tunnel patches need the recorded cuts, and skirts hang from the finished triangles' open edges.
 * Coarse strides can thicken the solid while sampling, so their vertices are afterwards pulled
 * back towards the fine surface.
 */
#include "vexmora_field/mesher.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "field_math.hpp"
#include "vexmora_core/panic.hpp"

namespace vexmora_field {

namespace {
using detail::lerp;
using detail::unit_or_zero;

// Colour for a vertex whose nearest voxel lies outside the gathered block.
constexpr std::uint32_t kGrey = 0xff808080u;

// Cube corners are numbered dx + 2 dy + 4 dz.
constexpr std::array<std::array<std::uint8_t, 2>, 12> kEdgeCorners = {{
    {0, 1}, {2, 3}, {4, 5}, {6, 7},   // along x
    {0, 2}, {1, 3}, {4, 6}, {5, 7},   // along y
    {0, 4}, {1, 5}, {2, 6}, {3, 7},   // along z
}};

// Faces x low, x high, y low, y high, z low, z high: corners running round the
// face, and face edge k joining face corner k to face corner k + 1.
constexpr std::array<std::array<std::uint8_t, 4>, 6> kFaceCorners = {{
    {0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6},
}};
// The low and high rows of an axis start at matching corners and run the same way round, here and
// in kFaceCorners. Two cells sharing a face therefore walk it identically, which link_faces needs
// to reach the same answer from both sides.
constexpr std::array<std::array<std::uint8_t, 4>, 6> kFaceEdges = {{
    {4, 10, 6, 8}, {5, 11, 7, 9}, {0, 9, 2, 8}, {1, 11, 3, 10}, {0, 5, 1, 4}, {2, 7, 3, 6},
}};

// Corner order does not matter; -1 means the two corners are not joined by a cube edge.
int edge_between(int a, int b) {
  for (int q = 0; q < 12; ++q)
    if ((kEdgeCorners[q][0] == a && kEdgeCorners[q][1] == b) || (kEdgeCorners[q][0] == b && kEdgeCorners[q][1] == a))
      return q;
  return -1;
}

// Marks the corner masks for which a single vertex is enough. Mask 1 (corner 0 alone) is simple,
// while mask 9 (corners 0 and 3, diagonal on a face) is not, because no cube edge joins its two
// solid corners.
struct SimpleTable {
  std::array<bool, 256> flag{};
  SimpleTable() {
    // Masks 0 and 255 stay false and must stay out of this loop: one of their sides has no corner,
    // so first would remain -1 and be used as a shift count.
    for (int mask = 1; mask < 255; ++mask) {
      // Each side of the mask must be one group connected through cube edges.
      auto connected = [&](bool inside) {
        int first = -1, members = 0;
        for (int c = 0; c < 8; ++c)
          if (((mask >> c) & 1) == static_cast<int>(inside)) {
            if (first < 0) first = c;
            ++members;
          }
        int reached = 1 << first, count = 1;
        // Flood fill over the cube edges, repeated until a pass adds nothing. An edge with exactly
        // one reached end adds exactly one corner, so count stays equal to the number of bits set
        // in reached.
        for (bool grew = true; grew;) {
          grew = false;
          for (const auto& e : kEdgeCorners) {
            const int a = e[0], b = e[1];
            if (((mask >> a) & 1) != static_cast<int>(inside) || ((mask >> b) & 1) != static_cast<int>(inside))
              continue;
            if (((reached >> a) & 1) != ((reached >> b) & 1)) {
              reached |= (1 << a) | (1 << b);
              ++count;
              grew = true;
            }
          }
        }
        return count == members;
      };
      flag[mask] = connected(true) && connected(false);
    }
  }
};

// Built on the first call; the language makes initialisation of a local static safe across
// threads.
const SimpleTable& simple_table() {
  static const SimpleTable table;
  return table;
}

float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec3 cross(Vec3 a, Vec3 b) { return Vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }

// Appends a few indices without a library copy call per triangle.
void append(std::vector<std::uint32_t>& to, std::initializer_list<std::uint32_t> values) {
  for (std::uint32_t v : values) to.push_back(v);
}

bool is_zero(Vec3 v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// The differences are not divided by 2s, since only the direction survives the normalisation. It
// points towards growing distance, that is, out of the solid.
Vec3 central_difference(const ChunkNeighbourhood& hood, Vec3 q, float s) {
  const float xp = hood.sample(q + Vec3(s, 0, 0)), xm = hood.sample(q - Vec3(s, 0, 0));
  const float yp = hood.sample(q + Vec3(0, s, 0)), ym = hood.sample(q - Vec3(0, s, 0));
  const float zp = hood.sample(q + Vec3(0, 0, s)), zm = hood.sample(q - Vec3(0, 0, s));
  return unit_or_zero(Vec3(xp - xm, yp - ym, zp - zm));
}

// Loops of linked crossing edges through a cell that is not simple.
struct LoopAnalysis {
  // Held by reference, so the corner array must outlive the analysis.
  const std::array<float, 8>& c;
  bool inside[8];
  bool crosses[12];
  // The up to two crossing edges linked to each edge, -1 when empty. A cube edge lies on two faces
  // and gets at most one link from each, so two slots are enough.
  std::int8_t slot[12][2];
  std::int8_t id[12];
  // Each ambiguous face's two links, in the order made, by face ordinal.
  std::array<std::array<std::int8_t, 2>, 2> ambiguous_links[6];
  int ambiguous = 0;

  // A distance of exactly 0 counts as outside, as in mask_of; the two must agree or the crossings
  // would not match the mask.
  explicit LoopAnalysis(const std::array<float, 8>& corners) : c(corners) {
    for (int k = 0; k < 8; ++k) inside[k] = c[k] < 0.0f;
    for (int q = 0; q < 12; ++q) {
      crosses[q] = inside[kEdgeCorners[q][0]] != inside[kEdgeCorners[q][1]];
      slot[q][0] = slot[q][1] = -1;
      id[q] = -1;
    }
  }

  void put(int p, int q) {
    if (slot[p][0] < 0) {
      slot[p][0] = static_cast<std::int8_t>(q);
    } else if (slot[p][1] < 0) {
      slot[p][1] = static_cast<std::int8_t>(q);
    }
  }
  void link(int p, int q) {
    put(p, q);
    put(q, p);
  }

  // Pairs up the crossing edges face by face, so that the links close into loops round the cell. A
  // face has 0, 2 or 4 crossings, and only 4 leaves a choice of how to pair them.
  void link_faces() {
    for (int f = 0; f < 6; ++f) {
      int crossing[4], count = 0;
      for (int k = 0; k < 4; ++k)
        if (crosses[kFaceEdges[f][k]]) crossing[count++] = kFaceEdges[f][k];
      if (count == 2) {
        link(crossing[0], crossing[1]);
      } else if (count == 4) {
        const auto& fc = kFaceCorners[f];
        // The sign of the corner sum stands for the face centre. The fixed order of additions
        // gives both cells sharing the face the same rounded sum, and so the same pairing; a
        // different order on one side could tear the surface.
        const float s = ((c[fc[0]] + c[fc[1]]) + c[fc[2]]) + c[fc[3]];
        const bool centre = s < 0.0f;
        int made = 0;
        for (int k = 0; k < 4; ++k) {
          // Corners unlike the centre are cut off one by one, by linking the two face edges that
          // meet there. On the z low face with corners 0, 1, 3, 2 holding -1, 2, -1, 2 the sum is
          // 2, so the centre is outside: corner 0 links edges 4 and 0, corner 3 links edges 5 and
          // 1.
          if (inside[fc[k]] == centre) continue;
          const int p = kFaceEdges[f][(k + 3) % 4], q = kFaceEdges[f][k];
          link(p, q);
          if (made < 2) ambiguous_links[ambiguous][made] = {static_cast<std::int8_t>(p), static_cast<std::int8_t>(q)};
          ++made;
        }
        ++ambiguous;
      }
    }
  }

  // Cuts a loop that runs through an ambiguous face twice; true when cut.
  bool tunnel_split(const std::vector<int>& loop, int count, CellComponents& out) {
    // The loop is cyclic: entry i is linked to entry i + 1, and the last to the first. All
    // positions below are taken modulo len.
    const int len = static_cast<int>(loop.size());
    auto position = [&](int edge) {
      for (int i = 0; i < len; ++i)
        if (loop[i] == edge) return i;
      return -1;
    };
    // An ambiguous face's link inside this loop, where pos is the index of whichever of its two
    // edges comes first along the loop.
    struct Entry {
      int pos;
      int face;
    };
    Entry a[12];
    int m = 0;
    for (int phi = 0; phi < ambiguous; ++phi)
      for (const auto& l : ambiguous_links[phi]) {
        const int ip = position(l[0]), iq = position(l[1]);
        // This link belongs to another loop of the cell.
        if (ip < 0 || iq < 0) continue;
        a[m++] = {(ip + 1) % len == iq ? ip : iq, phi};
      }
    for (int i = 1; i < m; ++i)  // at most 12 entries: insertion sort by position, then face
      for (int j = i; j > 0 && (a[j].pos < a[j - 1].pos || (a[j].pos == a[j - 1].pos && a[j].face < a[j - 1].face));
           --j)
        std::swap(a[j], a[j - 1]);
    int partner[12];
    bool any_pair = false;
    // Two entries are partners when they are the two links of one face. Without such a pair the
    // loop passes no ambiguous face twice, and there is nothing to cut.
    for (int b = 0; b < m; ++b) {
      partner[b] = -1;
      int seen = 0;
      for (int o = 0; o < m; ++o)
        if (a[o].face == a[b].face) {
          ++seen;
          if (o != b) partner[b] = o;
        }
      if (seen != 2) partner[b] = -1;
      any_pair = any_pair || partner[b] >= 0;
    }
    if (!any_pair) return false;
    // Tries each pair of gaps, one after entry i and one after entry j, and keeps the pair that
    // separates the most partners. On a tie the first found stays, which keeps the result
    // repeatable.
    int best = 0, bi = -1, bj = -1;
    for (int i = 0; i + 1 < m; ++i) {
      // A cut needs a link strictly between two ambiguous ones; neighbouring positions leave none.
      if (!(a[i + 1].pos > a[i].pos + 1)) continue;
      for (int j = i + 1; j < m; ++j) {
        // The gap after the last entry wraps round to entry 0, whose position is then counted one
        // lap further on.
        const int w = j == m - 1 ? len : 0;
        if (!(w + a[(j + 1) % m].pos > a[j].pos + 1)) continue;
        int score = 0;
        for (int b = 0; b < m; ++b) {
          if (partner[b] < 0) continue;
          // Entries i + 1 to j lie on one side of the cut. A separated pair adds 2 to the score,
          // once for each partner.
          const bool in_b = b > i && b <= j, in_p = partner[b] > i && partner[b] <= j;
          if (in_b != in_p) ++score;
        }
        if (score > best) {
          best = score;
          bi = i;
          bj = j;
        }
      }
    }
    // No available pair of gaps separates any partners, so the loop stays whole.
    if (bi < 0) return false;
    const int w = bj == m - 1 ? len : 0;
    // Takes a link near the middle of each gap. With entries at positions 2 and 5, start is (2 + 5
    // + 1) / 2 = 4, so the cut falls between loop[4] and loop[5], clear of both ambiguous links.
    const int start = ((a[bi].pos + a[bi + 1].pos + 1) / 2) % len;
    const int end = ((a[bj].pos + 1 + w + a[(bj + 1) % m].pos) / 2) % len;
    const auto other = static_cast<std::int8_t>(std::min(count + 1, 3));
    // Positions start + 1 to end move to the second vertex; the others keep the id run gave them.
    for (int p = (start + 1) % len;; p = (p + 1) % len) {
      id[loop[p]] = other;
      if (p == end) break;
    }
    out.split = true;
    // Each cut is stored as the pair of edges it parts, two entries per cut, the layout
    // patch_tunnels reads.
    out.cut = {static_cast<std::uint8_t>(loop[start]), static_cast<std::uint8_t>(loop[(start + 1) % len]),
               static_cast<std::uint8_t>(loop[end]), static_cast<std::uint8_t>(loop[(end + 1) % len])};
    return true;
  }

  // Walks the links from each unvisited crossing edge until it returns to a visited one, giving
  // each loop its own vertex id. Links must be complete first, so link_faces runs before the walk.
  CellComponents run() {
    CellComponents out;
    link_faces();
    int count = 0;
    std::vector<int> loop;
    loop.reserve(12);
    for (int q = 0; q < 12; ++q) {
      if (!crosses[q] || id[q] >= 0) continue;
      // Ids are capped at 3 because the packed word has two bits per edge.
      const auto loop_id = static_cast<std::int8_t>(std::min(count, 3));
      loop.clear();
      int cur = q, prev = -1;
      while (cur >= 0 && id[cur] < 0 && loop.size() < 12) {
        id[cur] = loop_id;
        loop.push_back(cur);
        // Leaves by the slot that does not lead back. At the start prev is -1, so the walk sets
        // off along slot 0.
        const int next = slot[cur][0] != prev ? slot[cur][0] : slot[cur][1];
        prev = cur;
        cur = next;
      }
      // At most one loop per cell is split, as the result has room for one cut record. A split
      // uses up two ids.
      if (!out.split && ambiguous > 0 && tunnel_split(loop, count, out)) {
        count += 2;
      } else {
        count += 1;
      }
    }
    out.vertex_count = std::min(count, 4);
    // Edge q keeps its id in bits 2q and 2q + 1: id 2 on edge 5 adds 2 << 10 = 2048. vertex_for
    // and place_vertex decode the same layout.
    for (int q = 0; q < 12; ++q)
      if (crosses[q]) out.word |= static_cast<std::uint32_t>(id[q]) << (2 * q);
    return out;
  }
};

// Bit k is set when corner k is solid, so negative corners 0 and 3 give 1 + 8 = 9.
std::uint8_t mask_of(const std::array<float, 8>& c) {
  std::uint8_t mask = 0;
  for (int k = 0; k < 8; ++k)
    if (c[k] < 0.0f) mask = static_cast<std::uint8_t>(mask | (1u << k));
  return mask;
}

// A cell whose loop was cut, kept until patch_tunnels can look up the vertices of its neighbours
// too.
struct SplitRecord {
  int x, y, z;
  std::array<std::uint8_t, 4> cut;
};

// One meshing run: the working arrays and the steps that fill the mesh.
class Mesher {
 public:
  // Keeps a reference to the neighbourhood, which must outlive the run. All sizes derive from the
  // stride here, and the checks below are what let later steps index the block directly.
  Mesher(const ChunkNeighbourhood& hood, bool skirts) : hood_(hood) {
    VEXMORA_ENSURE(hood.stride >= 1, "chunk neighbourhood with a stride below 1");
    e_ = hood.stride;
    h_ = e_ / 2;
    const int c = std::max(32 / e_, 1);
    // Skirted coarse meshes reach one cell past the chunk. Stride 4 gives 32 / 4 = 8 cells, or 9
    // with skirts; stride 1 stays at 32 either way.
    n_ = c + (skirts && e_ >= 2 ? 1 : 0);
    v_ = hood.voxel_size;
    k_[0] = hood.key.x;
    k_[1] = hood.key.y;
    k_[2] = hood.key.z;
    // Every voxel the sample grid reads directly must lie in the block.
    const std::int64_t n = static_cast<std::int64_t>(hood.n);
    const std::size_t count = static_cast<std::size_t>(hood.n * hood.n * hood.n);
    // The size bound keeps the cube below 2^60, so a wrapped 64-bit product can never pass for a
    // match.
    VEXMORA_ENSURE(hood.n < (1u << 20) && hood.distances.size() == count && hood.colours.size() == count,
                   "chunk neighbourhood lists do not match its size");
    const std::int64_t reach = e_ >= 2 ? h_ : 0;
    for (int a = 0; a < 3; ++a) {
      // Grid samples run from -1 to n_ on each axis, and the minimum filter looks h_ voxels
      // further. For stride 4 with skirts that is -6 to 38 relative to the chunk corner.
      const std::int64_t lo = 32 * k_[a] - e_ - reach, hi = 32 * k_[a] + std::int64_t{e_} * n_ + reach;
      VEXMORA_ENSURE(lo >= hood.origin[a] && hi < hood.origin[a] + n, "chunk neighbourhood too small for its stride");
    }
    // Samples -1 to n_ make n_ + 2 per axis; the cells between them, -1 to n_ - 1, make n_ + 1.
    g_ = n_ + 2;
    grid_.resize(static_cast<std::size_t>(g_) * g_ * g_);
    const std::size_t cells = static_cast<std::size_t>(n_ + 1) * (n_ + 1) * (n_ + 1);
    base_.assign(cells, -1);
    word_.assign(cells, 0);
  }

  // Must get the same skirts value as the constructor, which has already sized the grid for it.
  ChunkMesh run(bool skirts) {
    ChunkMesh mesh;
    mesh.origin = Vec3((static_cast<float>(k_[0]) * 32.0f) * v_, (static_cast<float>(k_[1]) * 32.0f) * v_,
                       (static_cast<float>(k_[2]) * 32.0f) * v_);
    fill_grid();
    const std::size_t guess = 2 * static_cast<std::size_t>(n_ + 1) * (n_ + 1);
    mesh.positions.reserve(guess);
    mesh.normals.reserve(guess);
    mesh.colours.reserve(guess);
    border_.reserve(guess);
    cell_pass(mesh);
    // No vertex means no crossing cell, so the later passes would have nothing to join.
    if (mesh.positions.empty()) return mesh;
    mesh.indices.reserve(mesh.positions.size() * 6 + 64);
    quad_pass(mesh);
    patch_tunnels(mesh);
    if (skirts) add_chunk_skirts(mesh, hood_, border_);
    return mesh;
  }

 private:
  // Takes world voxel coordinates without a bounds check; the constructor's range check covers the
  // callers.
  float distance_at(std::int64_t x, std::int64_t y, std::int64_t z) const {
    const std::int64_t n = static_cast<std::int64_t>(hood_.n);
    return hood_.distances[static_cast<std::size_t>(((z - hood_.origin.z) * n + (y - hood_.origin.y)) * n +
                                                    (x - hood_.origin.x))];
  }
  // Indices start at -1, hence the shift by one on each axis.
  float& grid(int i, int j, int l) { return grid_[(static_cast<std::size_t>(l + 1) * g_ + (j + 1)) * g_ + (i + 1)]; }
  float grid(int i, int j, int l) const {
    return grid_[(static_cast<std::size_t>(l + 1) * g_ + (j + 1)) * g_ + (i + 1)];
  }
  std::size_t cell(int x, int y, int z) const {
    const std::size_t c = static_cast<std::size_t>(n_ + 1);
    return (static_cast<std::size_t>(z + 1) * c + (y + 1)) * c + (x + 1);
  }
  // The cell's vertex for cube edge q, or -1.
  std::int64_t vertex_for(std::size_t c, int q) const {
    // A negative base marks a cell the surface does not cross.
    if (base_[c] < 0) return -1;
    return base_[c] + ((word_[c] >> (2 * q)) & 3);
  }

  // Offsets must lie in -1..1. The key's own chunk is bit 13, the same numbering
  // frame_neighbourhood uses to fill the mask.
  bool mask_bit(std::int64_t dx, std::int64_t dy, std::int64_t dz) const {
    return (hood_.dense_mask >> ((dz + 1) * 9 + (dy + 1) * 3 + (dx + 1))) & 1;
  }

  // Coarse samples take the minimum over the surrounding voxels where filtered allows it. With
  // stride 4 that covers 5 x 5 x 5 voxels, so a wall falling between two samples still shows up as
  // solid.
  void fill_grid() {
    if (e_ == 1) {
      // Full resolution: the grid is rows of the block.
      const std::int64_t n = static_cast<std::int64_t>(hood_.n);
      for (int l = -1; l <= n_; ++l)
        for (int j = -1; j <= n_; ++j) {
          const std::int64_t row = ((32 * k_[2] + l - hood_.origin.z) * n + (32 * k_[1] + j - hood_.origin.y)) * n +
                                   (32 * k_[0] - 1 - hood_.origin.x);
          const float* from = hood_.distances.data() + row;
          float* to = &grid(-1, j, l);
          for (int i = 0; i < g_; ++i) to[i] = from[i];
        }
      return;
    }
    for (int l = -1; l <= n_; ++l)
      for (int j = -1; j <= n_; ++j)
        for (int i = -1; i <= n_; ++i) {
          const std::int64_t p[3] = {32 * k_[0] + std::int64_t{e_} * i, 32 * k_[1] + std::int64_t{e_} * j,
                                     32 * k_[2] + std::int64_t{e_} * l};
          float value = distance_at(p[0], p[1], p[2]);
          if (e_ >= 2 && filtered(p)) {
            // A sample this deep is solid whatever the minimum would be, so the scan is skipped.
            if (!(value <= -4.0f * v_)) {
              // If every voxel is NaN this value stays and the sample reads as outside.
              float low = std::numeric_limits<float>::max();
              for (std::int64_t z = p[2] - h_; z <= p[2] + h_; ++z)
                for (std::int64_t y = p[1] - h_; y <= p[1] + h_; ++y)
                  for (std::int64_t x = p[0] - h_; x <= p[0] + h_; ++x) {
                    const float d = distance_at(x, y, z);
                    if (d < low) low = d;  // NaN never wins
                  }
              value = low;
            }
          }
          grid(i, j, l) = value;
        }
  }

  // Whether the minimum filter may run at sample voxel p: it and the sample
  // before it on each axis lie in dense chunks around the key.
  bool filtered(const std::int64_t (&p)[3]) const {
    std::int64_t d[3], dp[3];
    for (int a = 0; a < 3; ++a) {
      // The shift divides by 32 rounding down, negative coordinates included: voxel -1 is in chunk
      // -1, not 0.
      d[a] = (p[a] >> 5) - k_[a];
      dp[a] = ((p[a] - e_) >> 5) - k_[a];
      if (d[a] < -1 || d[a] > 1 || dp[a] < -1 || dp[a] > 1) return false;
    }
    // The mask describes chunks, not voxels, so a sample on a chunk's low face also needs the
    // chunk before it to be dense.
    return mask_bit(d[0], d[1], d[2]) && mask_bit(dp[0], d[1], d[2]) && mask_bit(d[0], dp[1], d[2]) &&
           mask_bit(d[0], d[1], dp[2]);
  }

  // Creates the vertices of every crossing cell. The layer at -1 is included because quads on the
  // chunk's low faces use its vertices.
  void cell_pass(ChunkMesh& mesh) {
    std::array<float, 8> c;
    const std::size_t g = static_cast<std::size_t>(g_), g2 = g * g;
    // Grid offsets in the cube corner numbering, so c[k] matches bit k of the mask.
    const std::size_t corner[8] = {0, 1, g, g + 1, g2, g2 + 1, g2 + g, g2 + g + 1};
    for (int z = -1; z < n_; ++z)
      for (int y = -1; y < n_; ++y) {
        const float* row = &grid(-1, y, z);
        for (int x = -1; x < n_; ++x) {
          const float* at0 = row + (x + 1);
          for (int k = 0; k < 8; ++k) c[k] = at0[corner[k]];
          const std::uint8_t mask = mask_of(c);
          if (mask == 0 || mask == 255) continue;
          CellComponents comp;
          if (simple_cell_mask(mask)) {
            // The word is left as constructed; its zero ids send every crossing edge to the cell's
            // first vertex.
            comp.vertex_count = 1;
          } else {
            comp = LoopAnalysis(c).run();
          }
          const std::size_t at = cell(x, y, z);
          // Must be read before place_vertex appends, since it is the index of the cell's first
          // vertex. The others follow it directly.
          base_[at] = static_cast<std::int32_t>(mesh.positions.size());
          word_[at] = comp.word;
          // Marks vertices of the outermost cell layer, the only ones skirts may hang from.
          const std::uint8_t border = (x == -1 || y == -1 || z == -1 || x == n_ - 1 || y == n_ - 1 || z == n_ - 1);
          for (int u = 0; u < comp.vertex_count; ++u) place_vertex(mesh, c, comp.word, u, x, y, z, border);
          if (comp.split) splits_.push_back({x, y, z, comp.cut});
        }
      }
  }

  // Puts vertex u at the mean of the crossings on its own edges, then finds its normal and colour.
  // It appends once to each vertex list and to border_, which must stay equally long.
  void place_vertex(ChunkMesh& mesh, const std::array<float, 8>& c, std::uint32_t word, int u, int x, int y, int z,
                    std::uint8_t border) {
    Vec3 sum(0.0f);
    int count = 0;
    for (int q = 0; q < 12; ++q) {
      const int a = kEdgeCorners[q][0], b = kEdgeCorners[q][1];
      if ((c[a] < 0.0f) == (c[b] < 0.0f)) continue;
      if (static_cast<int>((word >> (2 * q)) & 3) != u) continue;
      const float va = c[a], vb = c[b];
      float t = 0.5f;
      // Linear zero crossing: -1 and 3 give 1 / 4 = 0.25. The clamp keeps the point off the
      // corners, and nearly equal values use the midpoint rather than a division by almost zero.
      if (!(std::fabs(vb - va) < 1e-12f)) t = std::clamp(-va / (vb - va), 0.01f, 0.99f);
      const Vec3 pa(static_cast<float>(a & 1), static_cast<float>((a >> 1) & 1), static_cast<float>((a >> 2) & 1));
      const Vec3 pb(static_cast<float>(b & 1), static_cast<float>((b >> 1) & 1), static_cast<float>((b >> 2) & 1));
      sum += pa + (pb - pa) * t;
      ++count;
    }
    const Vec3 avg = sum / std::max(static_cast<float>(count), 1.0f);
    const float ax = avg.x, ay = avg.y, az = avg.z;
    // Gradient of the trilinear blend of the eight corners at the mean point. It is the coarse
    // normal, against which the fine one is checked.
    const float gx = (1 - ay) * (1 - az) * (c[1] - c[0]) + ay * (1 - az) * (c[3] - c[2]) +
                     (1 - ay) * az * (c[5] - c[4]) + ay * az * (c[7] - c[6]);
    const float gy = (1 - ax) * (1 - az) * (c[2] - c[0]) + ax * (1 - az) * (c[3] - c[1]) +
                     (1 - ax) * az * (c[6] - c[4]) + ax * az * (c[7] - c[5]);
    const float gz = (1 - ax) * (1 - ay) * (c[4] - c[0]) + ax * (1 - ay) * (c[5] - c[1]) +
                     (1 - ax) * ay * (c[6] - c[2]) + ax * ay * (c[7] - c[3]);
    const Vec3 nc = unit_or_zero(Vec3(gx, gy, gz));
    const float fe = static_cast<float>(e_);
    // Adds in 64 bits and converts to float last, so the whole voxel part is rounded once.
    auto whole = [&](int cellc, int a) {
      return static_cast<float>(static_cast<std::int32_t>(std::int64_t{e_} * cellc + 32 * k_[a]));
    };
    Vec3 p((whole(x, 0) + ax * fe) * v_, (whole(y, 1) + ay * fe) * v_, (whole(z, 2) + az * fe) * v_);
    if (e_ > 1 && !is_zero(nc)) p = refine(p, nc);
    const Vec3 nf = central_difference(hood_, p, v_);
    // The fine normal wins unless it strays more than about 26 degrees (cosine 0.9) from the
    // coarse one, as it can near details smaller than a cell. A zero fine gradient also falls back
    // to the coarse normal.
    Vec3 normal = (!is_zero(nc) && dot(nf, nc) < 0.9f) ? nc : nf;
    if (is_zero(normal)) normal = Vec3(0.0f, 1.0f, 0.0f);
    mesh.positions.push_back(p - mesh.origin);
    mesh.normals.push_back(normal);
    mesh.colours.push_back(colour_at(p));
    border_.push_back(border);
  }

  // Moves a coarse vertex back onto the full-resolution surface along the
  // coarse normal, when the fine gradient there still agrees.
  Vec3 refine(Vec3 p, Vec3 nc) const {
    // A start point already inside the fine surface stays put, since the search only goes inwards.
    const float f0 = hood_.sample(p);
    if (f0 < 0.0f) return p;
    const float step = v_ / 2.0f;
    // The search covers 4 * h_ + 1 half-voxel steps: with stride 4 that is 9 steps, or 4.5 voxels.
    const int steps = 4 * h_ + 1;
    float d = 0.0f, f = 0.0f, prev = f0;
    bool found = false;
    for (int i = 1; i <= steps; ++i) {
      d = static_cast<float>(i) * step;
      f = hood_.sample(p - nc * d);
      if (f < 0.0f) {
        found = true;
        break;
      }
      prev = f;
    }
    if (!found) return p;
    // From here on lo is the outside end and hi the inside end, so f_lo - f_hi is positive and the
    // divisions below are defined.
    float lo = d - step, f_lo = prev, hi = d, f_hi = f;
    for (int i = 0; i < 2; ++i) {
      // Values 0.3 and -0.1 give t = 0.75. The clamp makes each round cut at least a twentieth off
      // the bracket, even when one end is almost zero.
      const float t = std::clamp(f_lo / (f_lo - f_hi), 0.05f, 0.95f);
      const float mid = t * (hi - lo) + lo;
      const float fm = hood_.sample(p - nc * mid);
      if (fm < 0.0f) {
        hi = mid;
        f_hi = fm;
      } else {
        lo = mid;
        f_lo = fm;
      }
    }
    const float t = std::clamp(f_lo / (f_lo - f_hi), 0.0f, 1.0f);
    const float depth = t * (hi - lo) + lo;
    const Vec3 r = p - nc * depth;
    // The gradient is measured across h_ voxels each way, close to the coarse scale. If it turns
    // away from the coarse normal, the search probably met another surface, and the coarse
    // position is kept.
    const Vec3 nr = central_difference(hood_, r, static_cast<float>(std::max(h_, 1)) * v_);
    return dot(nr, nc) < 0.9f ? p : r;
  }

  std::uint32_t colour_at(Vec3 p) const {
    const std::int64_t n = static_cast<std::int64_t>(hood_.n);
    std::int64_t i[3];
    for (int a = 0; a < 3; ++a) {
      // Picks the nearest voxel, and widens to 64 bits before subtracting so that the difference
      // cannot overflow.
      i[a] = std::int64_t{saturating_i32(std::round(p[a] / v_))} - hood_.origin[a];
      if (i[a] < 0 || i[a] >= n) return kGrey;
    }
    return hood_.colours[static_cast<std::size_t>((i[2] * n + i[1]) * n + i[0])];
  }

  // Emits one quad per lattice edge whose ends differ in sign. Edges start at samples 0 to n_ - 1
  // only, so without the extra skirt layer neighbouring chunks do not emit the same quad twice.
  void quad_pass(ChunkMesh& mesh) {
    // Cube edge of the lattice edge in the cells q(-1, -1), q(-1, 0), q(0, 0),
    // q(0, -1), by axis.
    static constexpr int kQuadEdges[3][4] = {{3, 1, 0, 2}, {7, 6, 4, 5}, {11, 9, 8, 10}};
    const std::size_t g = static_cast<std::size_t>(g_);
    const std::size_t sample_step[3] = {1, g, g * g};
    const std::size_t c1 = static_cast<std::size_t>(n_ + 1);
    const std::size_t cell_step[3] = {1, c1, c1 * c1};
    for (int z = 0; z < n_; ++z)
      for (int y = 0; y < n_; ++y)
        for (int x = 0; x < n_; ++x) {
          const float* here = &grid(x, y, z);
          const bool in = *here < 0.0f;
          const std::size_t c00 = cell(x, y, z);
          for (int axis = 0; axis < 3; ++axis) {
            if ((here[sample_step[axis]] < 0.0f) == in) continue;
            const std::size_t sb = cell_step[(axis + 1) % 3], sd = cell_step[(axis + 2) % 3];
            // The four cells go in order round the edge. Samples start at 0 and cells at -1, so
            // stepping back one cell stays in range.
            const std::int64_t w[4] = {vertex_for(c00 - sb - sd, kQuadEdges[axis][0]),
                                       vertex_for(c00 - sb, kQuadEdges[axis][1]),
                                       vertex_for(c00, kQuadEdges[axis][2]),
                                       vertex_for(c00 - sd, kQuadEdges[axis][3])};
            if (w[0] < 0 || w[1] < 0 || w[2] < 0 || w[3] < 0) continue;
            std::uint32_t q0 = static_cast<std::uint32_t>(w[0]), q1, q2 = static_cast<std::uint32_t>(w[2]), q3;
            // Swapping q1 and q3 reverses the winding, so the quad faces away from whichever end
            // is solid.
            if (in) {
              q1 = static_cast<std::uint32_t>(w[3]);
              q3 = static_cast<std::uint32_t>(w[1]);
            } else {
              q1 = static_cast<std::uint32_t>(w[1]);
              q3 = static_cast<std::uint32_t>(w[3]);
            }
            // Each diagonal is judged by its worse triangle, and the better diagonal is used. On a
            // tie the split runs from q0 to q2.
            const float m1 = std::fmin(mesh.triangle_agreement(q0, q1, q2), mesh.triangle_agreement(q0, q2, q3));
            const float m2 = std::fmin(mesh.triangle_agreement(q0, q1, q3), mesh.triangle_agreement(q1, q2, q3));
            if (m1 < m2) {
              append(mesh.indices, {q0, q1, q3, q1, q2, q3});
            } else {
              append(mesh.indices, {q0, q1, q2, q0, q2, q3});
            }
          }
        }
  }

  // Closes the gap a tube split leaves between the split cell and the cell
  // across each cut link's face.
  void patch_tunnels(ChunkMesh& mesh) {
    // A cut parts two edges linked across a face, so this cell now has two vertices where the
    // neighbour may still have one. Quads alone leave a hole there, which these triangles fill.
    for (const SplitRecord& r : splits_)
      for (int l = 0; l < 2; ++l) {
        const int a = r.cut[2 * l], b = r.cut[2 * l + 1];
        int face = -1;
        // Finds the face that holds both cut edges; its number gives the axis and the side of the
        // neighbour.
        for (int f = 0; f < 6 && face < 0; ++f) {
          const auto& fe = kFaceEdges[f];
          if (std::find(fe.begin(), fe.end(), a) != fe.end() && std::find(fe.begin(), fe.end(), b) != fe.end())
            face = f;
        }
        if (face < 0) continue;
        const int axis = face / 2;
        const bool high = face & 1;
        int here[3] = {r.x, r.y, r.z};
        int there[3] = {r.x, r.y, r.z};
        there[axis] += high ? 1 : -1;
        const int* upper = high ? there : here;
        // The cell on the high side of the face decides ownership, matching the sample range of
        // quad_pass. It also keeps both cells inside the arrays.
        if (upper[0] < 0 || upper[0] > n_ - 1 || upper[1] < 0 || upper[1] > n_ - 1 || upper[2] < 0 ||
            upper[2] > n_ - 1)
          continue;
        const int bit = 1 << axis;
        // Flipping the axis bit renames an edge as the neighbour sees it: on the z low face, edge
        // 0 (corners 0, 1) becomes edge 2 (corners 4, 5) of the cell below.
        const int a2 = edge_between(kEdgeCorners[a][0] ^ bit, kEdgeCorners[a][1] ^ bit);
        const int b2 = edge_between(kEdgeCorners[b][0] ^ bit, kEdgeCorners[b][1] ^ bit);
        const std::size_t ch = cell(here[0], here[1], here[2]), ct = cell(there[0], there[1], there[2]);
        const std::int64_t ua = vertex_for(ch, a), ub = vertex_for(ch, b);
        const std::int64_t wa = vertex_for(ct, a2), wb = vertex_for(ct, b2);
        if (ua < 0 || ub < 0 || wa < 0 || wb < 0) continue;
        std::uint32_t tri[2][3] = {
            {static_cast<std::uint32_t>(ua), static_cast<std::uint32_t>(ub), static_cast<std::uint32_t>(wb)},
            {static_cast<std::uint32_t>(ua), static_cast<std::uint32_t>(wb), static_cast<std::uint32_t>(wa)}};
        int count = 2;
        // One shared vertex across the face needs one triangle. Two mean the neighbour cut the
        // same link and has its own record, so only the cell with the face on its low side emits
        // the pair.
        if (wa == wb) {
          count = 1;
        } else if (high) {
          continue;
        }
        // The first triangle decides the winding for both, so they keep facing the same way.
        if (mesh.triangle_agreement(tri[0][0], tri[0][1], tri[0][2]) < 0.0f)
          for (int t = 0; t < count; ++t) std::swap(tri[t][0], tri[t][1]);
        for (int t = 0; t < count; ++t) append(mesh.indices, {tri[t][0], tri[t][1], tri[t][2]});
      }
  }

  const ChunkNeighbourhood& hood_;
  int e_ = 1, h_ = 0, n_ = 32, g_ = 34;
  float v_ = 1.0f;
  std::int64_t k_[3] = {0, 0, 0};
  std::vector<float> grid_;
  std::vector<std::int32_t> base_;
  std::vector<std::uint32_t> word_;
  std::vector<std::uint8_t> border_;
  std::vector<SplitRecord> splits_;
};

}  // namespace

bool simple_cell_mask(std::uint8_t mask) { return simple_table().flag[mask]; }

// Makes the same choice as cell_pass for a single cell: a uniform cell returns the default result,
// a simple one gets one vertex, and others go through the loop walk.
CellComponents cell_components(const std::array<float, 8>& corners) {
  const std::uint8_t mask = mask_of(corners);
  CellComponents out;
  if (mask == 0 || mask == 255) return out;
  if (simple_cell_mask(mask)) {
    out.vertex_count = 1;
    return out;
  }
  return LoopAnalysis(corners).run();
}

// Trilinear distance at a world position. Any position is accepted, because corners outside the
// block read as far_value.
float ChunkNeighbourhood::sample(Vec3 p) const {
  const float v = voxel_size;
  const float fx = p.x / v, fy = p.y / v, fz = p.z / v;
  const std::int32_t ix = saturating_i32(std::floor(fx));
  const std::int32_t iy = saturating_i32(std::floor(fy));
  const std::int32_t iz = saturating_i32(std::floor(fz));
  const std::int64_t lx = std::int64_t{ix} - origin.x, ly = std::int64_t{iy} - origin.y,
                     lz = std::int64_t{iz} - origin.z;
  const std::int64_t nn = static_cast<std::int64_t>(n);
  float c[8];
  // All eight corners lie in the block, so they can be read by fixed offsets without a test for
  // each.
  if (lx >= 0 && ly >= 0 && lz >= 0 && lx + 1 < nn && ly + 1 < nn && lz + 1 < nn) {
    const float* d = distances.data() + ((lz * nn + ly) * nn + lx);
    const std::size_t row = static_cast<std::size_t>(nn), slab = row * row;
    c[0] = d[0];
    c[1] = d[1];
    c[2] = d[row];
    c[3] = d[row + 1];
    c[4] = d[slab];
    c[5] = d[slab + 1];
    c[6] = d[slab + row];
    c[7] = d[slab + row + 1];
  } else {
    for (int k = 0; k < 8; ++k) {
      const std::int64_t bx = lx + (k & 1), by = ly + ((k >> 1) & 1), bz = lz + ((k >> 2) & 1);
      const bool in = bx >= 0 && by >= 0 && bz >= 0 && bx < nn && by < nn && bz < nn;
      c[k] = in ? distances[static_cast<std::size_t>((bz * nn + by) * nn + bx)] : far_value;
    }
  }
  const float tx = fx - static_cast<float>(ix);
  const float ty = fy - static_cast<float>(iy);
  const float tz = fz - static_cast<float>(iz);
  return lerp(lerp(lerp(c[0], c[1], tx), lerp(c[2], c[3], tx), ty),
              lerp(lerp(c[4], c[5], tx), lerp(c[6], c[7], tx), ty), tz);
}

// Compares the triangle's facing with its vertices' summed normals: near 1 when they agree,
// negative when it is wound the wrong way.
float ChunkMesh::triangle_agreement(std::uint32_t i, std::uint32_t j, std::uint32_t k) const {
  const Vec3 face = unit_or_zero(cross(positions[j] - positions[i], positions[k] - positions[i]));
  const Vec3 along = unit_or_zero(normals[i] + normals[j] + normals[k]);
  return dot(face, along);
}

namespace {

// Everything of a chunk's neighbourhood but its voxels: where the block lies
// and which chunks around the key are dense.
template <class Hood>
void frame_neighbourhood(const Field& field, ChunkKey key, std::int32_t stride, Hood& hood, Voxel& origin,
                         std::uint64_t& n) {
  const std::int32_t e = std::max(stride, 1);
  // The margin covers the extra cell, the skirt depth and the filter's reach. Stride 4 gives 4 + 4
  // + 2 = 10, so the block starts 13 voxels before the chunk and is 59 wide; stride 1 gives 8 and
  // 49.
  const std::int32_t m = e + std::max(stride, 4) + e / 2;
  auto corner = [&](std::int32_t k) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(k) * 32 - m - 3);
  };
  origin = Voxel(corner(key.x), corner(key.y), corner(key.z));
  n = static_cast<std::uint64_t>(2 * m + 39);
  hood.voxel_size = field.voxel_size();
  hood.far_value = 4.0f * field.voxel_size();
  hood.key = key;
  hood.stride = e;
  hood.dense_mask = 0;
  if (!field.chunks().empty()) {
    // Bit i counts x fastest, then y, then z; Mesher::mask_bit relies on this order.
    for (int i = 0; i < 27; ++i) {
      const ChunkKey at{key.x + (i % 3 - 1), key.y + ((i / 3) % 3 - 1), key.z + (i / 9 - 1)};
      auto it = field.chunks().find(at);
      if (it != field.chunks().end() && std::holds_alternative<DenseChunk>(it->second))
        hood.dense_mask |= 1u << i;
    }
  }
}

}  // namespace

ChunkNeighbourhood gather_chunk_neighbourhood(const Field& field, ChunkKey key, std::int32_t stride) {
  ChunkNeighbourhood hood;
  frame_neighbourhood(field, key, stride, hood, hood.origin, hood.n);
  field.copy_block(hood.origin, hood.n, hood.distances, hood.colours);
  return hood;
}

// Same framing as gather_chunk_neighbourhood, but the voxels stay in a shared block until gather
// copies them out.
SharedChunkNeighbourhood share_chunk_neighbourhood(const Field& field, ChunkKey key, std::int32_t stride) {
  SharedChunkNeighbourhood hood;
  Voxel origin{0};
  std::uint64_t n = 0;
  frame_neighbourhood(field, key, stride, hood, origin, n);
  hood.block = field.share_block(origin, n);
  return hood;
}

// Copies the framing values field by field, so a value added to frame_neighbourhood has to be
// added here too.
ChunkNeighbourhood SharedChunkNeighbourhood::gather() const {
  ChunkNeighbourhood hood;
  hood.origin = block.origin;
  hood.n = block.n;
  hood.voxel_size = voxel_size;
  hood.far_value = far_value;
  hood.key = key;
  hood.stride = stride;
  hood.dense_mask = dense_mask;
  block.copy_to(hood.distances, hood.colours);
  return hood;
}

// Returns the skirt vertex below vertex i, creating it on first use so that adjoining skirt quads
// share it. The index must be below the size of skirt_map, which covers the original vertices
// only.
std::uint32_t skirt_vertex(std::vector<std::int32_t>& skirt_map, ChunkMesh& mesh, const ChunkNeighbourhood& hood,
                           float depth, std::uint32_t i) {
  if (skirt_map[i] >= 0) return static_cast<std::uint32_t>(skirt_map[i]);
  const float v = hood.voxel_size;
  const Vec3 w = mesh.positions[i] + mesh.origin;
  // A copy, since the push_back below may reallocate the list.
  const Vec3 normal = mesh.normals[i];
  const float step = 0.5f * v, threshold = -0.25f * v;
  // If no solid is found, the skirt still drops a quarter voxel.
  float t = step, best = 0.25f * v, first = 0.0f;
  bool inside = false;
  for (;;) {
    const float f = hood.sample(w - normal * t);
    if (!inside) {
      // Being inside needs a quarter voxel of depth, so a point barely under the surface does not
      // count yet.
      if (f < threshold) {
        inside = true;
        first = t;
        best = t;
      } else if (t > depth) {
        break;
      }
    } else {
      // Stops on leaving the solid or after depth more from its first inside point, and best stays
      // at the last inside step. A skirt in a thin wall therefore ends within it. With voxel size
      // 1, depth 4 and first = 1, best reaches 5 at most.
      if (!(f < threshold) || t > depth + first) break;
      best = t;
    }
    const float next = t + step;
    if (!(next > t)) break;  // the step no longer moves t: nothing deeper to find
    t = next;
  }
  const auto index = static_cast<std::uint32_t>(mesh.positions.size());
  mesh.positions.push_back((w - normal * best) - mesh.origin);
  mesh.normals.push_back(normal);
  mesh.colours.push_back(mesh.colours[i]);
  skirt_map[i] = static_cast<std::int32_t>(index);
  return index;
}

// Hangs a strip from every open border edge. Border flags are indexed by vertex, and vertices past
// the end of the span count as unflagged.
void add_chunk_skirts(ChunkMesh& mesh, const ChunkNeighbourhood& hood, std::span<const std::uint8_t> border) {
  if (mesh.positions.empty()) return;
  const std::size_t t0 = mesh.indices.size() / 3;
  struct EdgeRecord {
    std::uint64_t key;
    std::uint32_t a, b;
  };
  auto flagged = [&](std::uint32_t i) { return i < border.size() && border[i] == 1; };
  std::vector<EdgeRecord> edges;
  for (std::size_t t = 0; t < t0; ++t)
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = mesh.indices[3 * t + k], b = mesh.indices[3 * t + (k + 1) % 3];
      if (!flagged(a) || !flagged(b)) continue;
      // Both directions of an edge share one key: 7 to 3 and 3 to 7 both give 3 in the high half
      // and 7 in the low half.
      const std::uint64_t key = std::uint64_t{std::min(a, b)} << 32 | std::max(a, b);
      edges.push_back({key, a, b});
    }
  std::stable_sort(edges.begin(), edges.end(), [](const EdgeRecord& l, const EdgeRecord& r) { return l.key < r.key; });
  const float depth = static_cast<float>(std::max(hood.stride, 4)) * hood.voxel_size;
  std::vector<std::int32_t> skirt_map(mesh.positions.size(), -1);
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i + 1;
    while (j < edges.size() && edges[j].key == edges[i].key) ++j;
    // An edge used by a single triangle is open. Those used twice or more are already joined and
    // get no skirt.
    if (j - i == 1) {
      const std::uint32_t a = edges[i].a, b = edges[i].b;
      const std::uint32_t sa = skirt_vertex(skirt_map, mesh, hood, depth, a);
      const std::uint32_t sb = skirt_vertex(skirt_map, mesh, hood, depth, b);
      // Runs the edge from b to a, against its own triangle, so the strip's winding continues that
      // of the surface.
      append(mesh.indices, {b, a, sa, b, sa, sb});
    }
    i = j;
  }
  // Skirt triangles are the last ones in the index list, so this count is enough to tell them
  // apart.
  mesh.skirt_triangle_count = mesh.indices.size() / 3 - t0;
}

ChunkMesh mesh_field_chunk(const ChunkNeighbourhood& hood, bool skirts) { return Mesher(hood, skirts).run(skirts); }

// The gathered copy is a temporary that lives until the call returns; the mesh keeps no reference
// to it.
ChunkMesh mesh_field_chunk(const SharedChunkNeighbourhood& hood, bool skirts) {
  return mesh_field_chunk(hood.gather(), skirts);
}

ChunkMesh mesh_chunk_job(const Field& field, ChunkKey key, std::int32_t stride, bool skirts) {
  return mesh_field_chunk(gather_chunk_neighbourhood(field, key, stride), skirts);
}

// Meshes every dense chunk without skirts and drops those with no triangles. Positions stay
// relative to each mesh's own origin.
std::vector<std::pair<ChunkKey, ChunkMesh>> mesh_field_for_nav(const Field& field, std::int32_t stride) {
  std::vector<ChunkKey> keys = field.dense_chunk_keys();
  // Sorted, so the bake sees the same triangles in the same order every run.
  std::sort(keys.begin(), keys.end(), [](const ChunkKey& a, const ChunkKey& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
  });
  std::vector<std::pair<ChunkKey, ChunkMesh>> out;
  for (const ChunkKey& key : keys) {
    ChunkMesh mesh = mesh_chunk_job(field, key, stride, false);
    if (!mesh.indices.empty()) out.emplace_back(key, std::move(mesh));
  }
  return out;
}

}  // namespace vexmora_field
