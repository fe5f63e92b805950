// The checked form of a shader: the op catalogue every call is matched
// against, and the type checker that types each node and lowers each call.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_shader/text.hpp"

namespace vexmora_shader {

enum class ParamKind : uint8_t { Float = 0, Vec2 = 1, Vec3 = 2, Vec4 = 3, T = 4, V = 5, Slot = 6, String = 7 };

// 0 to 3 a fixed value type; 4 the call's T; 5 the call's V.
enum class ResultRule : uint8_t { Float = 0, Vec2 = 1, Vec3 = 2, Vec4 = 3, T = 4, V = 5 };

struct OpParam {
  std::string_view name;
  ParamKind kind = ParamKind::Float;
  // A parameter without default is required. NaN: may be left out, and the
  // emitter writes its own form for the missing argument.
  std::optional<double> default_value;
};

// How a call becomes WGSL: a direct call of wgsl_name, the support-prelude
// helper wgsl_name in its variant for the call's width, or a form of its own.
enum class Emission : uint8_t { Direct = 0, Helper = 1, Custom = 2 };

inline constexpr size_t kMaxOpParams = 5;

struct OpDef {
  std::string_view name;
  std::string_view wgsl_name;  // empty for Emission::Custom
  Emission emission = Emission::Direct;
  std::array<OpParam, kMaxOpParams> param_storage{};
  uint8_t param_count = 0;
  uint8_t stages = 0;  // a bit per ShaderStage code
  ResultRule result = ResultRule::Float;
  std::string_view category;  // math, noise, color, texture, sdf, engine, screen
  std::string_view description;

  std::span<const OpParam> params() const { return {param_storage.data(), param_count}; }
  bool allows(ShaderStage s) const { return (stages >> static_cast<int>(s)) & 1u; }
  // The stages as a list of codes, in code order.
  std::vector<ShaderStage> stage_list() const;
};

// The catalogue in table order (75 ops); the vector constructors are apart.
std::span<const OpDef> op_catalogue();
// `vec2`, `vec3`, `vec4`.
std::span<const OpDef> vector_constructors();
// The catalogue entry with exactly this name (vector constructors excluded).
const OpDef* vxsl_find_op(std::string_view name);
// The constructor entry for `vec2`, `vec3` or `vec4`.
const OpDef* vxsl_find_vector_constructor(std::string_view name);

// One lowered argument of a call.
struct ArgValue {
  enum class Kind : uint8_t { Expr, Const, TextureSlot, Str };
  Kind kind = Kind::Expr;
  ExprId expr = 0;        // Expr: the value as written
  double constant = 0;    // Const: the parameter's default (NaN for may-be-left-out ones)
  uint32_t slot = 0;      // TextureSlot: the slot's index
  std::string text;       // Str: the string literal's bytes

  static ArgValue of_expr(ExprId id) { return {Kind::Expr, id, 0, 0, {}}; }
  static ArgValue of_const(double v) { return {Kind::Const, 0, v, 0, {}}; }
  static ArgValue of_slot(uint32_t s) { return {Kind::TextureSlot, 0, 0, s, {}}; }
  static ArgValue of_str(std::string t) { return {Kind::Str, 0, 0, 0, std::move(t)}; }
};

// The lowered arguments of one call, held in place: an op has at most
// kMaxOpParams parameters and a valid vector constructor call at most four
// arguments, and every call of a shader has its own list.
class LoweredArgs {
 public:
  static constexpr size_t kCapacity = kMaxOpParams;

  LoweredArgs() = default;
  LoweredArgs(const LoweredArgs& other) {
    for (const ArgValue& a : other) push_back(a);
  }
  LoweredArgs(LoweredArgs&& other) noexcept {
    for (ArgValue& a : other) push_back(std::move(a));
  }
  LoweredArgs& operator=(const LoweredArgs& other) {
    if (this != &other) {
      clear();
      for (const ArgValue& a : other) push_back(a);
    }
    return *this;
  }
  LoweredArgs& operator=(LoweredArgs&& other) noexcept {
    if (this != &other) {
      clear();
      for (ArgValue& a : other) push_back(std::move(a));
    }
    return *this;
  }
  ~LoweredArgs() { clear(); }

  void push_back(ArgValue value) { emplace_back(std::move(value)); }
  // An argument built in place from its fields (or moved in whole).
  template <class... A>
  ArgValue& emplace_back(A&&... fields) {
    if (size_ == kCapacity) throw std::length_error("LoweredArgs::emplace_back");
    ArgValue* at = new (data() + size_) ArgValue{std::forward<A>(fields)...};
    ++size_;
    return *at;
  }
  void clear() {
    for (size_t i = 0; i < size_; ++i) data()[i].~ArgValue();
    size_ = 0;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const ArgValue& operator[](size_t i) const { return data()[i]; }
  ArgValue& operator[](size_t i) { return data()[i]; }
  const ArgValue* begin() const { return data(); }
  const ArgValue* end() const { return data() + size_; }
  ArgValue* begin() { return data(); }
  ArgValue* end() { return data() + size_; }

 private:
  ArgValue* data() { return std::launder(reinterpret_cast<ArgValue*>(storage_)); }
  const ArgValue* data() const { return std::launder(reinterpret_cast<const ArgValue*>(storage_)); }
  alignas(ArgValue) unsigned char storage_[kCapacity * sizeof(ArgValue)];
  uint8_t size_ = 0;
};

// A call resolved against its catalogue (or constructor) entry.
struct LoweredCall {
  const OpDef* op = nullptr;
  // For an op one per formal parameter in parameter order; for a vector
  // constructor one per argument in written order.
  LoweredArgs args;
  uint8_t generic = kNoType;  // the width T or V resolved to, or kNoType
};

// The lowered calls by node: a map from ExprId with the lookups of a
// std::map (an iterator is a pointer to the (id, call) pair, null at the
// end), kept as a flat list and a slot per node, since every call node of a
// shader has one and each is looked up again when the shader is written out.
class CallTable {
 public:
  using value_type = std::pair<ExprId, LoweredCall>;
  using const_iterator = const value_type*;

  void emplace(ExprId id, LoweredCall call) {
    if (LoweredCall* at = add(id)) *at = std::move(call);
  }
  // A new empty entry for `id` to be filled in place; null when `id` has one
  // already (which is kept).
  LoweredCall* add(ExprId id) {
    if (id >= slot_.size()) slot_.resize(size_t{id} + 1, 0);
    if (slot_[id]) return nullptr;
    entries_.emplace_back();
    entries_.back().first = id;
    slot_[id] = static_cast<uint32_t>(entries_.size());
    return &entries_.back().second;
  }
  const_iterator find(ExprId id) const {
    return id < slot_.size() && slot_[id] ? &entries_[slot_[id] - 1] : end();
  }
  const_iterator end() const { return nullptr; }
  bool contains(ExprId id) const { return find(id) != end(); }
  const LoweredCall& at(ExprId id) const {
    const_iterator it = find(id);
    if (it == end()) throw std::out_of_range("CallTable::at");
    return it->second;
  }
  size_t size() const { return entries_.size(); }
  // Room for a shader of this many nodes, this many of them calls.
  void reserve(size_t nodes, size_t calls) {
    slot_.reserve(nodes);
    entries_.reserve(calls);
  }

 private:
  std::vector<value_type> entries_;
  std::vector<uint32_t> slot_;  // 1 + the entry's index, 0 for none
};

struct CheckedShader {
  std::vector<uint8_t> node_types;  // a ValueType code per node, or kNoType
  CallTable calls;
};

// Types the whole shader for its stage; every error found, in a fixed order.
std::expected<CheckedShader, std::vector<ShaderError>> vxsl_check_shader(const ShaderAst& ast);

// The type of a checked node. A node without a type is the caller's defect.
ValueType vxsl_node_type(const CheckedShader& checked, ExprId id);

}  // namespace vexmora_shader
