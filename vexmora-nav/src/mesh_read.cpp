// The .vnav cache file: "VNAV", version 3, then the stored fields of the mesh
// in a compact little-endian encoding (LEB128 integers, raw IEEE floats).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "vexmora_core/door.hpp"

#include "vexmora_core/text.hpp"
#include "vexmora_core/varint.hpp"
#include "vexmora_nav/index.hpp"
#include "vexmora_nav/mesh.hpp"

namespace vexmora_nav {

namespace {

constexpr std::uint32_t kVersion = 3;
// 268435456 bytes, checked against the reported size and again while reading.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{256} << 20;

// These reasons end up in the brackets of the message made by damaged().
const char* const kEndOfData = "Hit the end of buffer, expected more data";
const char* const kBadNumber = "Found a number that does not end within its width";
const char* const kBadBool = "Found a bool that wasn't 0 or 1";
const char* const kBadUtf8 = "Tried to parse invalid utf-8";
const char* const kBadKind = "Found a link kind other than 0 (placed), 1 (drop) or 2 (jump)";

/// A forward-only reader over the file's bytes; the error is the reason text.
class Cursor {
 public:
  // pos must not lie past the end of bytes, since left() subtracts without a check and would wrap
  // to a huge count.
  explicit Cursor(std::span<const std::uint8_t> bytes, std::size_t pos) : bytes_(bytes), pos_(pos) {}

  std::size_t left() const { return bytes_.size() - pos_; }

  // The reader advances pos_ itself; its two kinds of failure are turned into the reason texts
  // above.
  vexmora_core::Result<std::uint64_t> u64() {
    auto v = vexmora_core::read_varint_u64(bytes_, pos_);
    if (!v) return vexmora_core::fail(v.error() == vexmora_core::VarintError::EndOfInput ? kEndOfData : kBadNumber);
    return *v;
  }

  // Seven bits per byte, lowest first, with the top bit meaning that more follows. The bytes 0xAC
  // 0x02 give 44 + (2 << 7) = 300.
  vexmora_core::Result<std::uint32_t> u32() {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 5; ++i) {
      if (pos_ >= bytes_.size()) return vexmora_core::fail(kEndOfData);
      const std::uint8_t b = bytes_[pos_++];
      // Four bytes supply 28 bits, so the fifth has room for 4 more. This also refuses a
      // continuation bit there, so no accepted number is longer than five bytes.
      if (i == 4 && b > 15) return vexmora_core::fail(kBadNumber);
      value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) return value;
    }
    return vexmora_core::fail(kBadNumber);
  }

  vexmora_core::Result<std::uint8_t> u8() {
    if (pos_ >= bytes_.size()) return vexmora_core::fail(kEndOfData);
    return bytes_[pos_++];
  }

  vexmora_core::Result<bool> boolean() {
    auto b = u8();
    if (!b) return std::unexpected(b.error());
    if (*b > 1) return vexmora_core::fail(kBadBool);
    return *b == 1;
  }

  // Built by shifting, so the result does not depend on the byte order of the machine. NaN and
  // infinity pass here; navmesh_damage looks for them in the geometry later.
  vexmora_core::Result<float> f32() {
    if (left() < 4) return vexmora_core::fail(kEndOfData);
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(bytes_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return std::bit_cast<float>(bits);
  }

  vexmora_core::Result<double> f64() {
    if (left() < 8) return vexmora_core::fail(kEndOfData);
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(bytes_[pos_ + i]) << (8 * i);
    pos_ += 8;
    return std::bit_cast<double>(bits);
  }

  vexmora_core::Result<Vec3> vec3() {
    Vec3 v;
    for (int i = 0; i < 3; ++i) {
      auto f = f32();
      if (!f) return std::unexpected(f.error());
      v[i] = *f;
    }
    return v;
  }

  vexmora_core::Result<std::string> text() {
    auto n = u64();
    if (!n) return std::unexpected(n.error());
    // Compared with the bytes left rather than by adding to pos_, which a huge length could
    // overflow. It must precede the string's construction, which reads that many bytes.
    if (*n > left()) return vexmora_core::fail(kEndOfData);
    std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), static_cast<std::size_t>(*n));
    pos_ += static_cast<std::size_t>(*n);
    if (!vexmora_core::text::is_utf8(s)) return vexmora_core::fail(kBadUtf8);
    return s;
  }

  /// A list count, and room reserved for no more elements than fit in 1 MiB
  /// (none when the count exceeds the bytes left).
  template <class T>
  vexmora_core::Result<std::uint64_t> count_for(std::vector<T>& out) {
    auto n = u64();
    if (!n) return n;
    // An element takes at least one byte, so a count above the bytes left cannot be satisfied and
    // the caller's loop will run into an error. The cap limits what a wrong count can allocate up
    // front: 32-byte elements get room for at most 32768, and longer lists grow as they are read.
    if (*n <= left()) out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*n, (1u << 20) / sizeof(T))));
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_;
};

// Unwraps a result into a new variable or returns its error from the enclosing function. It
// expands to several statements, so it needs a braced block around it and a name not yet used in
// that scope.
#define VX_TRY(var, expr)                                 \
  auto var##_r = (expr);                                  \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = *var##_r

vexmora_core::Result<NavPoly> read_poly(Cursor& c) {
  NavPoly p;
  VX_TRY(x, c.u64());
  VX_TRY(z, c.u64());
  VX_TRY(w, c.u64());
  VX_TRY(d, c.u64());
  VX_TRY(region, c.u32());
  VX_TRY(area, c.u8());
  p.x = x, p.z = z, p.width = w, p.depth = d, p.region = region, p.area = area;
  // This is the order in the file, with both x/z corners before the heights. Reordering it would
  // still read without an error but mix up the box.
  float* fields[] = {&p.min_x, &p.min_z, &p.max_x, &p.max_z, &p.min_y, &p.max_y};
  for (float* f : fields) {
    VX_TRY(v, c.f32());
    *f = v;
  }
  VX_TRY(center, c.vec3());
  p.center = center;
  return p;
}

// The neighbour's number is not checked here; navmesh_damage does that once the polygon count is
// final.
vexmora_core::Result<NavPortal> read_portal(Cursor& c) {
  VX_TRY(n, c.u64());
  VX_TRY(l, c.vec3());
  VX_TRY(r, c.vec3());
  return NavPortal{n, l, r};
}

/// The `areas` list.
vexmora_core::Result<std::vector<NavAreaType>> read_navmesh_cache_part(Cursor& c) {
  std::vector<NavAreaType> areas;
  VX_TRY(n, c.count_for(areas));
  for (std::uint64_t i = 0; i < n; ++i) {
    VX_TRY(name, c.text());
    VX_TRY(cost, c.f32());
    areas.push_back({std::move(name), cost});
  }
  return areas;
}

/// The `links` list.
vexmora_core::Result<std::vector<OffMeshLink>> read_navmesh_cache_record(Cursor& c) {
  std::vector<OffMeshLink> links;
  VX_TRY(n, c.count_for(links));
  for (std::uint64_t i = 0; i < n; ++i) {
    OffMeshLink l;
    VX_TRY(id, c.u32());
    VX_TRY(name, c.text());
    VX_TRY(from, c.vec3());
    VX_TRY(to, c.vec3());
    VX_TRY(bidi, c.boolean());
    VX_TRY(cost, c.f32());
    VX_TRY(area, c.u8());
    VX_TRY(duration, c.f32());
    VX_TRY(enabled, c.boolean());
    VX_TRY(from_poly, c.u32());
    VX_TRY(to_poly, c.u32());
    VX_TRY(kind, c.u32());
    // Checked before the cast, so the enum holds one of its three known kinds.
    if (kind > 2) return vexmora_core::fail(kBadKind);
    l.id = id, l.name = std::move(name), l.from = from, l.to = to, l.bidirectional = bidi, l.cost = cost;
    l.area = area, l.duration = duration, l.enabled = enabled, l.from_poly = from_poly, l.to_poly = to_poly;
    l.kind = static_cast<OffMeshLinkKind>(kind);
    links.push_back(std::move(l));
  }
  return links;
}

// Reads the fields strictly in file order, as nothing in the data labels them. The first failure
// ends the read and discards the partly filled mesh. Whether the parts fit together is left to
// navmesh_damage.
vexmora_core::Result<NavMesh> read_body(Cursor& c) {
  NavMesh m;
  VX_TRY(npolys, c.count_for(m.polys));
  for (std::uint64_t i = 0; i < npolys; ++i) {
    VX_TRY(p, read_poly(c));
    m.polys.push_back(p);
  }
  // The number of portal lists is stored separately from the number of polygons, so the two can
  // differ at this point.
  VX_TRY(nlists, c.count_for(m.portals));
  for (std::uint64_t i = 0; i < nlists; ++i) {
    std::vector<NavPortal> list;
    VX_TRY(np, c.count_for(list));
    for (std::uint64_t j = 0; j < np; ++j) {
      VX_TRY(p, read_portal(c));
      list.push_back(p);
    }
    m.portals.push_back(std::move(list));
  }
  VX_TRY(origin, c.vec3());
  VX_TRY(cell, c.f32());
  m.origin = origin;
  m.cell_size = cell;
  for (int i = 0; i < 3; ++i) {
    VX_TRY(a, c.f64());
    m.anchor[i] = a;
  }
  // Like the box fields, these follow the order of the file, whatever the order in the struct.
  float* settings[] = {&m.settings.agent_radius, &m.settings.agent_height, &m.settings.max_slope,
                       &m.settings.step_height,  &m.settings.cell_size,    &m.settings.max_drop,
                       &m.settings.max_jump,     &m.settings.min_region_area};
  for (float* f : settings) {
    VX_TRY(v, c.f32());
    *f = v;
  }
  VX_TRY(areas, read_navmesh_cache_part(c));
  m.areas = std::move(areas);
  VX_TRY(links, read_navmesh_cache_record(c));
  m.links = std::move(links);
  return m;
}

#undef VX_TRY

std::string str(std::uint64_t v) { return std::to_string(v); }

using vexmora_core::math::finite;

// For files whose signature or version is not the expected one; the text tells the user that a new
// bake is enough.
std::string old_engine(std::string_view file, std::string_view by) {
  return "navmesh: " + std::string(file) + " was baked by " + std::string(by) +
         " and cannot be read by this one. Nothing is wrong with your level — press Bake on the Nav Mesh node to "
         "make it again.";
}

std::string damaged(std::string_view file, std::string_view reason) {
  return "navmesh: " + std::string(file) + " is damaged and could not be read (" + std::string(reason) +
         "). Press Bake to make it again.";
}

}  // namespace

// Returns the first problem found as text, or nothing when the mesh passes. It covers what other
// code indexes or computes with unchecked: list sizes, polygon numbers, finite coordinates and the
// size of the index.
std::optional<std::string> navmesh_damage(const NavMesh& m) {
  const std::uint64_t n = m.polys.size();
  // Comes first because the loop below indexes portals by polygon number.
  if (m.portals.size() != n)
    return str(m.portals.size()) + " portal lists for " + str(n) + " polygons, one per polygon is needed";
  for (std::uint64_t i = 0; i < n; ++i) {
    const NavPoly& p = m.polys[i];
    // Equal bounds are fine, so flat polygons pass, and a NaN fails the comparison. Infinite
    // bounds can be in order, which is why finiteness is tested separately.
    const bool ordered = p.min_x <= p.max_x && p.min_y <= p.max_y && p.min_z <= p.max_z;
    const bool finite_box = std::isfinite(p.min_x) && std::isfinite(p.max_x) && std::isfinite(p.min_y) &&
                            std::isfinite(p.max_y) && std::isfinite(p.min_z) && std::isfinite(p.max_z);
    if (!ordered || !finite_box || !finite(p.center))
      return "polygon " + str(i) + " has a box that is not finite with its minimum below its maximum";
    for (const NavPortal& q : m.portals[i]) {
      if (q.neighbour >= n)
        return "a portal of polygon " + str(i) + " names polygon " + str(q.neighbour) + " of " + str(n);
      if (!finite(q.left) || !finite(q.right))
        return "a portal of polygon " + str(i) + " has an end that is not finite";
    }
  }
  for (const OffMeshLink& l : m.links) {
    // kNoPoly marks an end attached to no polygon and is accepted.
    for (std::uint32_t end : {l.from_poly, l.to_poly})
      if (end != kNoPoly && end >= n) return "link " + str(l.id) + " names polygon " + str(end) + " of " + str(n);
    if (!finite(l.from) || !finite(l.to)) return "link " + str(l.id) + " has an end that is not finite";
  }
  // A fixed allowance plus 64 entries per polygon: 1000 polygons may use 64000 + 1048576 =
  // 1112576.
  const std::uint64_t limit = 64 * n + (std::uint64_t{1} << 20);
  // Runs after the box checks, so the grid is worked out from finite, ordered boxes. An
  // overflowing count comes back as the largest integer and exceeds the limit as well.
  if (poly_index_entries(m.polys, m.cell_size) > limit)
    return "the polygons overlap too much to be indexed (more than " + str(limit) + " index entries)";
  return std::nullopt;
}

// Checks the signature, then the version, then the body, then the mesh as a whole, so a file in
// another format gets the advice to bake again and not a report of damage. The name in file is
// used for messages.
vexmora_core::Result<NavMesh> decode_navmesh(std::span<const std::uint8_t> bytes, std::string_view file) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "VNAV", 4) != 0)
    return vexmora_core::fail(old_engine(file, "an older version of the engine"));
  if (bytes.size() < 8) return vexmora_core::fail(damaged(file, "the file ends in its own header"));
  // The top byte is widened first, because shifting it by 24 as a signed int could overflow.
  const std::uint32_t version = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (std::uint32_t{bytes[7]} << 24);
  if (version != kVersion) return vexmora_core::fail(old_engine(file, "format " + str(version) + " of the engine"));
  // The body starts after the 4 signature bytes and the 4 version bytes.
  Cursor c(bytes, 8);
  auto mesh = read_body(c);
  if (!mesh) return vexmora_core::fail(damaged(file, mesh.error().message));
  if (auto why = navmesh_damage(*mesh)) return vexmora_core::fail(damaged(file, *why));
  return mesh;
}

std::filesystem::path navmesh_cache_path(const std::filesystem::path& scene_path, std::uint32_t node_id) {
  std::filesystem::path p = scene_path;
  // Replaces the scene's extension, so town.scene with node 7 becomes town.7.vnav in the same
  // folder, and the nodes of one scene get separate files.
  p.replace_extension(std::to_string(node_id) + ".vnav");
  return p;
}

// Has three outcomes: a mesh, a message, or neither when there is no cache file. Callers must tell
// the last two apart.
NavCacheRead read_navmesh_cache(const std::filesystem::path& scene_path, std::uint32_t node_id) {
  const std::filesystem::path path = navmesh_cache_path(scene_path, node_id);
  // The name goes into messages, so bytes that are not valid UTF-8 are converted first.
  const std::string file = vexmora_core::text::utf8_lossy(path.filename().string());
  auto could_not_read = [&](std::string why) {
    return NavCacheRead{std::nullopt, "navmesh: could not read " + file + ": " + why};
  };
  namespace door = vexmora_core::door;
  door::Failure why;
  auto size = door::file_size(path, &why);
  if (!size) {
    if (why.kind == door::Failure::Kind::Missing) return {};  // never baked: nothing to say
    if (why.kind == door::Failure::Kind::NotFile) return could_not_read("it is not a regular file");
    return could_not_read(size.error().message);
  }
  if (*size > kMaxFileBytes) return could_not_read("the file is larger than 256 MiB");
  // Through the file door: the cache is reached beneath the project.
  auto opened = vexmora_core::door::open_read(path);
  if (!opened) return could_not_read(opened.error().message);
  // From here this function owns the descriptor, so every return below has to close it first.
  const int fd = opened->release();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(*size));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      // Saved before the close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return could_not_read(vexmora_core::text::os_error_text(err));
    }
    if (got == 0) break;
    // The file can grow after its size was asked for, so the limit is enforced on the bytes
    // actually read, before they are added.
    if (bytes.size() + static_cast<std::size_t>(got) > kMaxFileBytes) {
      ::close(fd);
      return could_not_read("the file is larger than 256 MiB");
    }
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  ::close(fd);
  auto mesh = decode_navmesh(bytes, file);
  if (!mesh) return {std::nullopt, mesh.error().message};
  return {std::move(*mesh), std::nullopt};
}

}  // namespace vexmora_nav
