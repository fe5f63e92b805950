/*
 * Turns a mesh into one flat byte sequence by appending to a shared buffer. Small writers encode
 * numbers and strings, and the mesh writer calls them in file order: header, polygons, portals,
 * then the rest. Counts come before the lists they describe and no field carries a tag, so the
 * order of the calls is itself the format.
 */
#pragma once
// Writes a mesh as a .vnav file, byte for byte as the engine's bake does.
// Tests only: the player never writes these files.
#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vexmora_nav/mesh.hpp"

namespace vexmora_nav::test_support {

class VnavWriter {
 public:
  std::vector<std::uint8_t> bytes;

  // Seven bits go into each byte, lowest first, and the top bit marks that more follow: 300
  // becomes AC 02. The body runs before the test so that zero still yields one byte.
  void varint(std::uint64_t v) {
    do {
      std::uint8_t b = v & 0x7F;
      v >>= 7;
      if (v) b |= 0x80;
      bytes.push_back(b);
    } while (v);
  }
  void u8(std::uint8_t v) { bytes.push_back(v); }
  void f32(float f) {
    // Shifting the bit pattern writes the low byte first whatever the host's byte order: 1.0f
    // becomes 00 00 80 3F.
    const auto b = std::bit_cast<std::uint32_t>(f);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(b >> (8 * i)));
  }
  void f64(double f) {
    const auto b = std::bit_cast<std::uint64_t>(f);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(b >> (8 * i)));
  }
  void vec3(Vec3 v) {
    f32(v.x);
    f32(v.y);
    f32(v.z);
  }
  void text(std::string_view s) {
    // The length counts bytes and no terminator follows, so an empty string is a single zero byte.
    varint(s.size());
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  void header(std::uint32_t version = 3) {
    bytes.insert(bytes.end(), {'V', 'N', 'A', 'V'});
    // The version takes four fixed bytes, low byte first, unlike the varint counts.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(version >> (8 * i)));
  }
  void poly(const NavPoly& p) {
    varint(p.x);
    varint(p.z);
    varint(p.width);
    varint(p.depth);
    varint(p.region);
    u8(p.area);
    for (float f : {p.min_x, p.min_z, p.max_x, p.max_z, p.min_y, p.max_y}) f32(f);
    vec3(p.center);
  }
  void link(const OffMeshLink& l) {
    varint(l.id);
    text(l.name);
    vec3(l.from);
    vec3(l.to);
    u8(l.bidirectional ? 1 : 0);
    f32(l.cost);
    u8(l.area);
    f32(l.duration);
    u8(l.enabled ? 1 : 0);
    varint(l.from_poly);
    varint(l.to_poly);
    varint(static_cast<std::uint32_t>(l.kind));
  }
  /// Everything after the polygons and portals.
  void tail(const NavMesh& m) {
    vec3(m.origin);
    f32(m.cell_size);
    f64(m.anchor.x);
    f64(m.anchor.y);
    f64(m.anchor.z);
    const auto& s = m.settings;
    for (float f : {s.agent_radius, s.agent_height, s.max_slope, s.step_height, s.cell_size, s.max_drop, s.max_jump,
                    s.min_region_area})
      f32(f);
    varint(m.areas.size());
    for (const auto& a : m.areas) {
      text(a.name);
      f32(a.cost);
    }
    varint(m.links.size());
    for (const auto& l : m.links) link(l);
  }
  void mesh(const NavMesh& m) {
    header();
    varint(m.polys.size());
    for (const auto& p : m.polys) poly(p);
    varint(m.portals.size());
    for (const auto& list : m.portals) {
      // An empty list still writes its zero count, which keeps later lists in step with their
      // index.
      varint(list.size());
      for (const auto& q : list) {
        varint(q.neighbour);
        vec3(q.left);
        vec3(q.right);
      }
    }
    tail(m);
  }
};

inline std::vector<std::uint8_t> write_vnav(const NavMesh& m) {
  // Each call needs a new writer, because mesh() appends to whatever the buffer already holds.
  VnavWriter w;
  w.mesh(m);
  return w.bytes;
}

}  // namespace vexmora_nav::test_support
