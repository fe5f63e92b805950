// std140 / std430 layouts next to WGSL's: where the two agree the emitted
// blocks use WGSL's types as they are.
#include "glsl_layout.hpp"

#include <algorithm>

#include "vx_wgsl/ast.hpp"

namespace vx_wgsl::detail {

// Sizes come from a recursive walk in which each composite asks for its parts first. Kinds not
// listed in the switch are taken as four-byte values.
StdLayout std_layout(const Type* t, bool std140) {
  auto up = [](uint32_t k, uint32_t n) { return (n + k - 1) / k * k; };
  switch (t->kind) {
    // A three-component vector aligns to 16 but takes only 12 bytes, so a following scalar can sit
    // at offset 12 within the same 16.
    case TypeKind::Vector: return {t->width == 2 ? 8u : 16u, 4 * t->width};
    case TypeKind::Matrix: {
      // Columns are vectors of `rows` floats; std140 rounds their stride up to 16.
      uint32_t calign = t->rows == 2 ? 8u : 16u;
      if (std140) calign = 16;
      return {calign, calign * t->width};
    }
    case TypeKind::Array: {
      StdLayout e = std_layout(t->elem, std140);
      // For array<f32, 4> the element is {4, 4}: std140 raises the alignment to 16, giving stride
      // 16 and size 64, while std430 keeps stride 4 and size 16.
      uint32_t a = std140 ? up(16, e.align) : e.align;
      uint32_t stride = up(a, e.size);
      // A count of 0 is measured as one element, so the size is never zero.
      return {a, stride * std::max<uint32_t>(t->count, 1)};
    }
    case TypeKind::Struct: {
      uint32_t off = 0, a = 1;
      for (const auto& m : t->strct->members) {
        StdLayout ml = std_layout(m.type, std140);
        off = up(ml.align, off) + ml.size;
        a = std::max(a, ml.align);
      }
      if (std140) a = up(16, a);
      return {a, up(a, off)};
    }
    default: return {4, 4};
  }
}

// True when a struct's WGSL member offsets are those std140/std430 gives.
bool layout_matches(const Type* t, bool std140, std::string& why) {
  auto up = [](uint32_t k, uint32_t n) { return (n + k - 1) / k * k; };
  if (t->kind == TypeKind::Array) {
    StdLayout e = std_layout(t->elem, std140);
    uint32_t stride = up(std140 ? up(16, e.align) : e.align, e.size);
    uint32_t wstride = size_of(t) / std::max<uint32_t>(t->count, 1);
    if (stride != wstride) {
      why = "array<" + type_name(t->elem) + "> has a stride of " + std::to_string(wstride) + " bytes where " +
            (std140 ? "std140" : "std430") + " gives " + std::to_string(stride);
      return false;
    }
    return layout_matches(t->elem, std140, why);
  }
  // Tested apart from the offsets, since a matrix can start at the right place and still have its
  // columns elsewhere.
  if (t->kind == TypeKind::Matrix && std140 && t->rows == 2) {
    why = "'" + type_name(t) + "' columns are 8 bytes apart where std140 puts them 16 apart";
    return false;
  }
  if (t->kind != TypeKind::Struct) return true;
  uint32_t off = 0;
  for (const auto& m : t->strct->members) {
    StdLayout ml = std_layout(m.type, std140);
    off = up(ml.align, off);
    if (off != m.offset) {
      why = "member '" + m.name + "' of '" + t->strct->name + "' is at offset " + std::to_string(m.offset) + " where " +
            (std140 ? "std140" : "std430") + " places it at " + std::to_string(off);
      return false;
    }
    // Runs after the member's own offset has agreed, so `why` names the outermost and earliest
    // difference.
    if (!layout_matches(m.type, std140, why)) return false;
    off += ml.size;
  }
  StdLayout sl = std_layout(t, std140);
  // A struct ending in an array of count 0 has no fixed size to compare; std_layout counted one
  // element for it.
  if (sl.size != t->strct->size && !(t->strct->members.back().type->kind == TypeKind::Array && t->strct->members.back().type->count == 0)) {
    why = "'" + t->strct->name + "' is " + std::to_string(t->strct->size) + " bytes where " + (std140 ? "std140" : "std430") +
          " makes it " + std::to_string(sl.size);
    return false;
  }
  return true;
}

}  // namespace vx_wgsl::detail
