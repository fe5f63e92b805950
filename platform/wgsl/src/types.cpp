/*
 * Builds and describes the types of a WGSL module. The table makes each distinct type once through
 * intern, so the rest of the code can compare types by pointer. The predicates, type_name and the
 * layout functions walk down a type by recursion through elem, or through the members of a struct
 * declaration. A struct's size and alignment are read from its declaration, so they must be set
 * there before size_of or align_of is asked about any type that contains it.
 */
#include "vx_wgsl/types.hpp"

#include <algorithm>

#include "vx_wgsl/ast.hpp"

namespace vx_wgsl {

// An array or vector is abstract when its innermost element is. A struct never is, whatever its
// members are.
bool Type::is_abstract() const {
  switch (kind) {
    case TypeKind::AbstractInt:
    case TypeKind::AbstractFloat: return true;
    case TypeKind::Vector:
    case TypeKind::Matrix:
    case TypeKind::Array: return elem->is_abstract();
    default: return false;
  }
}

// Gives null for anything other than a scalar, vector or matrix, arrays included, so callers must
// check the result.
const Type* Type::scalar() const {
  if (is_scalar()) return this;
  if (kind == TypeKind::Vector || kind == TypeKind::Matrix) return elem;
  return nullptr;
}

bool Type::is_constructible() const {
  switch (kind) {
    case TypeKind::Bool:
    case TypeKind::I32:
    case TypeKind::U32:
    case TypeKind::F32:
    case TypeKind::AbstractInt:
    case TypeKind::AbstractFloat:
    case TypeKind::Vector:
    case TypeKind::Matrix: return true;
    // A count of 0 marks a runtime-sized array, which has no fixed number of elements to
    // construct. An atomic falls to the default, so an array or struct holding one is refused as
    // well.
    case TypeKind::Array: return count != 0 && elem->is_constructible();
    case TypeKind::Struct:
      for (const auto& m : strct->members)
        if (!m.type || !m.type->is_constructible()) return false;
      return true;
    default: return false;
  }
}

// Bool falls to the default, which also rules out vectors, arrays and structs of bool. Unlike
// is_constructible, this ignores an array's count, so a runtime-sized array passes when its
// element does.
bool Type::is_host_shareable() const {
  switch (kind) {
    case TypeKind::I32:
    case TypeKind::U32:
    case TypeKind::F32:
    case TypeKind::Atomic: return true;
    case TypeKind::Vector:
    case TypeKind::Matrix: return elem->is_host_shareable();
    case TypeKind::Array: return elem->is_host_shareable();
    // A member whose type is still null makes the whole struct fail rather than being
    // dereferenced.
    case TypeKind::Struct:
      for (const auto& m : strct->members)
        if (!m.type || !m.type->is_host_shareable()) return false;
      return true;
    default: return false;
  }
}

TypeTable::TypeTable() {
  auto scalar = [&](TypeKind k) {
    Type t;
    t.kind = k;
    return intern(t);
  };
  void_t_ = scalar(TypeKind::Void);
  bool_t_ = scalar(TypeKind::Bool);
  aint_t_ = scalar(TypeKind::AbstractInt);
  afloat_t_ = scalar(TypeKind::AbstractFloat);
  i32_t_ = scalar(TypeKind::I32);
  u32_t_ = scalar(TypeKind::U32);
  f32_t_ = scalar(TypeKind::F32);
}

// Compares elem and strct by address, not by content. That is enough only because element types
// come from the same table and so are already unique. A field added to Type must be added here
// too, or types differing only in it would merge.
static bool same(const Type& a, const Type& b) {
  return a.kind == b.kind && a.width == b.width && a.rows == b.rows && a.elem == b.elem && a.count == b.count &&
         a.strct == b.strct && a.space == b.space && a.access == b.access && a.tex_kind == b.tex_kind &&
         a.dim == b.dim && a.comparison == b.comparison && a.texel_format == b.texel_format;
}

const Type* TypeTable::intern(const Type& t) {
  // Few distinct types exist per module; a linear scan over the composite
  // ones is cheap next to parsing.
  for (const auto& x : types_)
    if (same(x, t)) return &x;
  // The returned address is kept in the caches and in the elem of other types, so types_ must be a
  // container that does not move its elements when it grows.
  types_.push_back(t);
  return &types_.back();
}

const Type* TypeTable::vec(uint32_t n, const Type* elem) {
  // These tests also guard the cache subscripts: vec3 uses row 3 - 2 = 1, and the kind must lie
  // below kScalarKinds. Any other combination still gets a unique type, through the scan in
  // intern.
  const bool cached = n >= 2 && n <= 4 && elem && elem->is_scalar() && size_t(elem->kind) < kScalarKinds;
  if (cached && vec_cache_[n - 2][size_t(elem->kind)]) return vec_cache_[n - 2][size_t(elem->kind)];
  Type t;
  t.kind = TypeKind::Vector;
  t.width = n;
  t.elem = elem;
  const Type* r = intern(t);
  if (cached) vec_cache_[n - 2][size_t(elem->kind)] = r;
  return r;
}
const Type* TypeTable::mat(uint32_t cols, uint32_t rows, const Type* elem) {
  const bool cached = cols >= 2 && cols <= 4 && rows >= 2 && rows <= 4 && elem && elem->is_scalar() &&
                      size_t(elem->kind) < kScalarKinds;
  if (cached && mat_cache_[cols - 2][rows - 2][size_t(elem->kind)])
    return mat_cache_[cols - 2][rows - 2][size_t(elem->kind)];
  Type t;
  t.kind = TypeKind::Matrix;
  t.width = cols;
  t.rows = rows;
  t.elem = elem;
  const Type* r = intern(t);
  if (cached) mat_cache_[cols - 2][rows - 2][size_t(elem->kind)] = r;
  return r;
}
// Passing a count of 0 makes the runtime-sized form, a different type from every sized array of
// the same element.
const Type* TypeTable::array(const Type* elem, uint32_t count) {
  Type t;
  t.kind = TypeKind::Array;
  t.elem = elem;
  t.count = count;
  return intern(t);
}
const Type* TypeTable::atomic(const Type* elem) {
  Type t;
  t.kind = TypeKind::Atomic;
  t.elem = elem;
  return intern(t);
}
const Type* TypeTable::pointer(AddressSpace space, const Type* pointee, Access access) {
  Type t;
  t.kind = TypeKind::Pointer;
  t.space = space;
  t.elem = pointee;
  t.access = access;
  return intern(t);
}
const Type* TypeTable::texture(TextureKind kind, TextureDim dim, const Type* sample, const std::string& format,
                               Access access) {
  Type t;
  t.kind = TypeKind::Texture;
  t.tex_kind = kind;
  t.dim = dim;
  t.elem = sample;
  t.texel_format = format;
  t.access = access;
  return intern(t);
}
const Type* TypeTable::sampler(bool comparison) {
  Type t;
  t.kind = TypeKind::Sampler;
  t.comparison = comparison;
  return intern(t);
}
// The declaration's address is the identity, so two structs with identical members remain
// different types.
const Type* TypeTable::struct_(const StructDecl* decl) {
  Type t;
  t.kind = TypeKind::Struct;
  t.strct = decl;
  return intern(t);
}

const char* address_space_name(AddressSpace s) {
  switch (s) {
    case AddressSpace::Function: return "function";
    case AddressSpace::Private: return "private";
    case AddressSpace::Workgroup: return "workgroup";
    case AddressSpace::Uniform: return "uniform";
    case AddressSpace::Storage: return "storage";
    case AddressSpace::Handle: return "handle";
  }
  return "?";
}

const char* access_name(Access a) {
  switch (a) {
    case Access::Read: return "read";
    case Access::Write: return "write";
    case Access::ReadWrite: return "read_write";
  }
  return "?";
}

static const char* dim_suffix(TextureDim d) {
  switch (d) {
    case TextureDim::D1: return "1d";
    case TextureDim::D2: return "2d";
    case TextureDim::D2Array: return "2d_array";
    case TextureDim::D3: return "3d";
    case TextureDim::Cube: return "cube";
    case TextureDim::CubeArray: return "cube_array";
  }
  return "?";
}

// Spells a type as WGSL source does, innermost element first by recursion: four vec3 of f32 give
// "array<vec3<f32>, 4>". Accepts null, unlike the layout functions below.
std::string type_name(const Type* t) {
  if (!t) return "<unknown>";
  switch (t->kind) {
    case TypeKind::Void: return "void";
    case TypeKind::Bool: return "bool";
    case TypeKind::AbstractInt: return "abstract-int";
    case TypeKind::AbstractFloat: return "abstract-float";
    case TypeKind::I32: return "i32";
    case TypeKind::U32: return "u32";
    case TypeKind::F32: return "f32";
    case TypeKind::Vector: return "vec" + std::to_string(t->width) + "<" + type_name(t->elem) + ">";
    case TypeKind::Matrix:
      return "mat" + std::to_string(t->width) + "x" + std::to_string(t->rows) + "<" + type_name(t->elem) + ">";
    case TypeKind::Array:
      if (t->count == 0) return "array<" + type_name(t->elem) + ">";
      return "array<" + type_name(t->elem) + ", " + std::to_string(t->count) + ">";
    case TypeKind::Struct: return t->strct->name;
    case TypeKind::Atomic: return "atomic<" + type_name(t->elem) + ">";
    case TypeKind::Pointer:
      return std::string("ptr<") + address_space_name(t->space) + ", " + type_name(t->elem) + ", " +
             access_name(t->access) + ">";
    case TypeKind::Sampler: return t->comparison ? "sampler_comparison" : "sampler";
    case TypeKind::Texture: {
      std::string d = dim_suffix(t->dim);
      switch (t->tex_kind) {
        case TextureKind::Sampled: return "texture_" + d + "<" + type_name(t->elem) + ">";
        case TextureKind::Multisampled: return "texture_multisampled_2d<" + type_name(t->elem) + ">";
        case TextureKind::Depth: return "texture_depth_" + d;
        case TextureKind::DepthMultisampled: return "texture_depth_multisampled_2d";
        case TextureKind::Storage:
          return "texture_storage_" + d + "<" + t->texel_format + ", " + access_name(t->access) + ">";
      }
    }
  }
  return "?";
}

uint32_t align_of(const Type* t) {
  switch (t->kind) {
    case TypeKind::Bool:
    case TypeKind::I32:
    case TypeKind::U32:
    case TypeKind::F32:
    case TypeKind::Atomic: return 4;
    // A three-component vector aligns to 16 like a four-component one, though its size is only 12.
    case TypeKind::Vector: return t->width == 2 ? 8 : 16;
    // A matrix aligns as one of its columns, so the number of rows decides and the number of
    // columns does not.
    case TypeKind::Matrix: return t->rows == 2 ? 8 : 16;
    case TypeKind::Array: return align_of(t->elem);
    case TypeKind::Struct: return t->strct->align;
    default: return 4;
  }
}

// Rounds n up to a multiple of k; note that the multiple comes first. With k = 16 and n = 12, 27 /
// 16 * 16 gives 16. k must not be zero.
static uint32_t round_up(uint32_t k, uint32_t n) { return (n + k - 1) / k * k; }

uint32_t size_of(const Type* t) {
  switch (t->kind) {
    case TypeKind::Bool:
    case TypeKind::I32:
    case TypeKind::U32:
    case TypeKind::F32:
    case TypeKind::Atomic: return 4;
    case TypeKind::Vector: return 4 * t->width;
    // Each column takes a full 8 or 16 bytes: mat3x3 is 3 * 16 = 48, mat3x2 is 3 * 8 = 24.
    case TypeKind::Matrix: return t->width * (t->rows == 2 ? 8 : 16);
    case TypeKind::Array: {
      // Elements sit at multiples of their alignment, so the stride can exceed the element's size.
      // Four vec3<f32> take 16 bytes each, 64 in all, not 48.
      uint32_t stride = round_up(align_of(t->elem), size_of(t->elem));
      // A runtime-sized array counts as one element, so its size here is a minimum, not zero.
      return stride * std::max<uint32_t>(t->count, 1);
    }
    case TypeKind::Struct: return t->strct->size;
    default: return 0;
  }
}

uint32_t uniform_align_of(const Type* t) {
  // Arrays and structs are raised to a multiple of 16 here: array<f32, 4> goes from 4 to 16.
  // Scalars, vectors and matrices keep their ordinary alignment.
  if (t->kind == TypeKind::Array || t->kind == TypeKind::Struct) return round_up(16, align_of(t));
  return align_of(t);
}

// Counts scalar components without padding, so mat3x3<f32> gives 9 although it occupies 48 bytes.
// A runtime-sized array gives 0, and every struct member must already have a type.
uint32_t flat_count(const Type* t) {
  switch (t->kind) {
    case TypeKind::Vector: return t->width;
    case TypeKind::Matrix: return t->width * t->rows;
    case TypeKind::Array: return t->count * flat_count(t->elem);
    case TypeKind::Struct: {
      uint32_t n = 0;
      for (const auto& m : t->strct->members) n += flat_count(m.type);
      return n;
    }
    default: return 1;
  }
}

}  // namespace vx_wgsl
