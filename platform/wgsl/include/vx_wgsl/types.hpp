// The WGSL type system: interned types, owned by a module's TypeTable, so
// two equal types are the same pointer.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vx_wgsl {

struct StructDecl;

enum class TypeKind : uint8_t {
  Void,
  Bool,
  AbstractInt,
  AbstractFloat,
  I32,
  U32,
  F32,
  Vector,
  Matrix,
  Array,
  Struct,
  Atomic,
  Pointer,
  Texture,
  Sampler,
};

enum class AddressSpace : uint8_t { Function, Private, Workgroup, Uniform, Storage, Handle };
enum class Access : uint8_t { Read, Write, ReadWrite };

enum class TextureKind : uint8_t { Sampled, Multisampled, Depth, DepthMultisampled, Storage };
enum class TextureDim : uint8_t { D1, D2, D2Array, D3, Cube, CubeArray };

struct Type {
  TypeKind kind = TypeKind::Void;
  uint32_t width = 0;           // vector size, or matrix column count
  uint32_t rows = 0;            // matrix row count
  const Type* elem = nullptr;   // element of vector/matrix/array/atomic, pointee, texture sample type
  uint32_t count = 0;           // array element count; 0 = runtime-sized
  const StructDecl* strct = nullptr;
  AddressSpace space = AddressSpace::Function;  // pointers
  Access access = Access::ReadWrite;            // pointers, storage textures
  TextureKind tex_kind = TextureKind::Sampled;
  TextureDim dim = TextureDim::D2;
  bool comparison = false;      // sampler_comparison
  std::string texel_format;     // storage textures

  bool is_scalar() const {
    return kind == TypeKind::Bool || kind == TypeKind::AbstractInt || kind == TypeKind::AbstractFloat ||
           kind == TypeKind::I32 || kind == TypeKind::U32 || kind == TypeKind::F32;
  }
  bool is_abstract() const;          // abstract scalar, or a vector/matrix/array of one
  bool is_float_scalar() const { return kind == TypeKind::F32 || kind == TypeKind::AbstractFloat; }
  bool is_int_scalar() const {
    return kind == TypeKind::I32 || kind == TypeKind::U32 || kind == TypeKind::AbstractInt;
  }
  bool is_numeric_scalar() const { return is_float_scalar() || is_int_scalar(); }
  // The scalar of a scalar or vector (or matrix) type; null otherwise.
  const Type* scalar() const;
  bool is_handle() const { return kind == TypeKind::Texture || kind == TypeKind::Sampler; }
  // Types that may be held in a let, passed by value and returned.
  bool is_constructible() const;
  bool is_host_shareable() const;
};

// Interns types. Pointers stay valid for the table's lifetime.
class TypeTable {
 public:
  TypeTable();
  const Type* void_() const { return void_t_; }
  const Type* bool_() const { return bool_t_; }
  const Type* abstract_int() const { return aint_t_; }
  const Type* abstract_float() const { return afloat_t_; }
  const Type* i32() const { return i32_t_; }
  const Type* u32() const { return u32_t_; }
  const Type* f32() const { return f32_t_; }
  const Type* vec(uint32_t n, const Type* elem);
  const Type* mat(uint32_t cols, uint32_t rows, const Type* elem);
  const Type* array(const Type* elem, uint32_t count);
  const Type* atomic(const Type* elem);
  const Type* pointer(AddressSpace space, const Type* pointee, Access access);
  const Type* texture(TextureKind kind, TextureDim dim, const Type* sample, const std::string& format = {},
                      Access access = Access::Read);
  const Type* sampler(bool comparison);
  const Type* struct_(const StructDecl* decl);

 private:
  const Type* intern(const Type& t);
  std::deque<Type> types_;
  // Vectors and matrices of scalars by size and scalar kind: the checker
  // asks for them at nearly every operator and constructor.
  static constexpr size_t kScalarKinds = 7;
  const Type* vec_cache_[3][kScalarKinds] = {};
  const Type* mat_cache_[3][3][kScalarKinds] = {};
  const Type *void_t_, *bool_t_, *aint_t_, *afloat_t_, *i32_t_, *u32_t_, *f32_t_;
};

// "vec3<f32>", "array<vec4<f32>, 4>", "texture_depth_2d", "MyStruct".
std::string type_name(const Type* t);

const char* address_space_name(AddressSpace s);
const char* access_name(Access a);

// Memory layout in the uniform and storage address spaces.
uint32_t align_of(const Type* t);
uint32_t size_of(const Type* t);
// Alignment in the uniform address space (arrays and structures round up to 16).
uint32_t uniform_align_of(const Type* t);
// Number of scalar components a value of this type flattens to.
uint32_t flat_count(const Type* t);

}  // namespace vx_wgsl
