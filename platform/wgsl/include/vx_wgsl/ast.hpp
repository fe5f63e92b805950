// The syntax tree of a WGSL module. The parser fills the syntax; validation
// fills the resolved fields (types, declarations referred to, constant
// values, layouts) so that a back end can walk the tree without redoing
// any analysis.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vx_wgsl/diagnostic.hpp"
#include "vx_wgsl/types.hpp"

namespace vx_wgsl {

struct Expr;
struct Stmt;
struct VarDecl;
struct FunctionDecl;

// One scalar of a constant; ints and bools use i, floats use f.
struct Scalar {
  int64_t i = 0;
  double f = 0.0;
};

// A constant value: its type and its scalars flattened in component order
// (vectors by component, matrices column by column, arrays and structures
// element by element).
struct ConstValue {
  const Type* type = nullptr;
  std::vector<Scalar> scalars;
};

struct Attribute {
  std::string name;
  std::vector<Expr*> args;
  SourcePos pos;
};

enum class Stage : uint8_t { None, Vertex, Fragment, Compute };

enum class BuiltinValue : uint8_t {
  None,
  Position,
  VertexIndex,
  InstanceIndex,
  FrontFacing,
  FragDepth,
  SampleIndex,
  SampleMask,
  LocalInvocationId,
  LocalInvocationIndex,
  GlobalInvocationId,
  WorkgroupId,
  NumWorkgroups,
};

enum class Interpolation : uint8_t { Default, Perspective, Linear, Flat };
enum class Sampling : uint8_t { Default, Center, Centroid, Sample };

// The inter-stage and entry-point attributes of a parameter, return value
// or structure member.
struct IoAttributes {
  std::optional<uint32_t> location;
  BuiltinValue builtin = BuiltinValue::None;
  Interpolation interpolation = Interpolation::Default;
  Sampling sampling = Sampling::Default;
  bool invariant = false;
};

enum class ExprKind : uint8_t { Literal, Ident, Call, Index, Member, Unary, Binary };

enum class LiteralKind : uint8_t { Bool, Int, Float };

enum class UnaryOp : uint8_t { Neg, Not, Complement, AddressOf, Deref };

enum class BinaryOp : uint8_t {
  Add, Sub, Mul, Div, Mod,
  And, Or, Xor, Shl, Shr,
  LogicalAnd, LogicalOr,
  Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual,
};
const char* binary_op_text(BinaryOp op);

// What an identifier expression refers to.
enum class IdentKind : uint8_t { Unresolved, Const, Override, GlobalVar, LocalVar, Let, LocalConst, Param, Type };

// What a call expression calls.
enum class CallKind : uint8_t { Unresolved, Function, Builtin, Construct, Convert, Bitcast };

// A call's arguments or a name's template arguments: a run of pointers the
// module holds, fixed once parsed.
class ExprList {
 public:
  ExprList() = default;
  ExprList(Expr** data, size_t size) : data_(data), size_(uint32_t(size)) {}
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  Expr* operator[](size_t i) const { return data_[i]; }
  Expr* const* begin() const { return data_; }
  Expr* const* end() const { return data_ + size_; }

 private:
  Expr** data_ = nullptr;
  uint32_t size_ = 0;
};

// A swizzle's component indices: at most four, held in the node.
class Swizzle {
 public:
  bool empty() const { return n_ == 0; }
  size_t size() const { return n_; }
  void push_back(uint8_t i) { c_[n_++] = i; }
  uint8_t operator[](size_t k) const { return c_[k]; }
  const uint8_t* begin() const { return c_; }
  const uint8_t* end() const { return c_ + n_; }

 private:
  uint8_t c_[4] = {};
  uint8_t n_ = 0;
};

// The fields every pass over the tree reads (kind, operands, type, constant
// value, what a name or call refers to) come first and the small ones are
// packed together: those passes are bound by how many cache lines each node
// spans, and parsing by how many fresh pages the nodes fill. Names are views
// into the module's own copy of its source text, and constant values are
// held by the module and shared between the nodes that have the same one.
struct Expr {
  ExprKind kind = ExprKind::Literal;
  LiteralKind literal = LiteralKind::Int;  // Literal
  char suffix = 0;                         // Literal: 'i', 'u', 'f' or 0
  UnaryOp unary = UnaryOp::Neg;            // Unary
  BinaryOp binary = BinaryOp::Add;         // Binary
  IdentKind ident_kind = IdentKind::Unresolved;  // filled by validation
  CallKind call_kind = CallKind::Unresolved;     // filled by validation
  bool is_ref = false;                           // filled by validation: names memory (a var or a part of one)
  bool ref_writable = false;                     // filled by validation
  AddressSpace ref_space = AddressSpace::Function;  // filled by validation
  Swizzle swizzle;  // filled by validation, Member on a vector: component indices
  int builtin_fn = -1;  // filled by validation, CallKind::Builtin: index into builtin_function_names()
  SourcePos pos;
  int member_index = -1;  // filled by validation, Member on a structure

  // Unary / Binary
  Expr* lhs = nullptr;  // operand, base of Index and Member
  Expr* rhs = nullptr;  // index of Index

  // ---- filled by validation ----
  const Type* type = nullptr;       // value type (the store type for references)
  VarDecl* decl = nullptr;          // Ident: the variable, constant, let or parameter
  const ConstValue* value = nullptr;  // set for constant expressions (held by the module)
  FunctionDecl* function = nullptr;   // CallKind::Function

  // Call
  ExprList args;

  const Type* constructed = nullptr;  // filled by validation, Construct / Convert / Bitcast: the target type

  // Literal: int_value of a Bool or Int, float_value of a Float
  union {
    int64_t int_value = 0;
    double float_value;
  };

  // Ident (also the callee of a Call and the element of a type expression)
  std::string_view name;
  ExprList template_args;

  // Member
  std::string_view member;
};

enum class StmtKind : uint8_t {
  Block, Let, Var, Const, Assign, CompoundAssign, Increment, Decrement, Phony,
  If, For, While, Loop, Switch, Break, BreakIf, Continue, Return, Discard, Call, ConstAssert,
};

struct SwitchCase {
  std::vector<Expr*> selectors;  // empty with is_default
  bool has_default = false;
  Stmt* body = nullptr;
  SourcePos pos;
};

struct Stmt {
  StmtKind kind = StmtKind::Block;
  SourcePos pos;
  SourcePos end_pos;              // Block: the closing brace
  std::vector<Stmt*> body;        // Block statements
  VarDecl* decl = nullptr;        // Let / Var / Const
  Expr* lhs = nullptr;            // Assign, CompoundAssign, Inc/Dec
  Expr* expr = nullptr;           // value, condition, call, return value, selector
  BinaryOp op = BinaryOp::Add;    // CompoundAssign
  Stmt* then_block = nullptr;     // If (a Block)
  Stmt* else_stmt = nullptr;      // If: a Block or another If
  Stmt* init = nullptr;           // For
  Stmt* update = nullptr;         // For
  Stmt* continuing = nullptr;     // Loop: continuing block (may hold a BreakIf last)
  std::vector<SwitchCase> cases;  // Switch
};

enum class DeclKind : uint8_t { Const, Override, Var, Let, Param };

struct VarDecl {
  DeclKind kind = DeclKind::Var;
  std::string name;
  SourcePos pos;
  Expr* type_expr = nullptr;  // may be null when inferred
  Expr* init = nullptr;
  std::vector<Attribute> attributes;
  bool module_scope = false;
  // var<space, access>; explicit in the source or implied
  std::optional<AddressSpace> declared_space;
  std::optional<Access> declared_access;

  // ---- filled by validation ----
  const Type* type = nullptr;  // store type
  AddressSpace space = AddressSpace::Function;
  Access access = Access::ReadWrite;
  std::optional<uint32_t> group, binding;
  std::optional<uint32_t> override_id;  // @id
  IoAttributes io;                      // parameters of entry points
  const ConstValue* value = nullptr;    // const declarations (held by the module)
  uint32_t local_slot = 0;              // parameters and locals: a number unique in the function
};

struct StructMember {
  std::string name;
  SourcePos pos;
  Expr* type_expr = nullptr;
  std::vector<Attribute> attributes;
  // ---- filled by validation ----
  const Type* type = nullptr;
  uint32_t offset = 0, size = 0, align = 0;
  IoAttributes io;
};

struct StructDecl {
  std::string name;
  SourcePos pos;
  std::vector<StructMember> members;
  // ---- filled by validation ----
  const Type* type = nullptr;
  uint32_t size = 0, align = 0;
  uint32_t nesting = 1;  // levels of structs and arrays, this one included
};

struct AliasDecl {
  std::string name;
  SourcePos pos;
  Expr* type_expr = nullptr;
  const Type* type = nullptr;
};

struct FunctionDecl {
  std::string name;
  SourcePos pos;
  std::vector<Attribute> attributes;
  std::vector<VarDecl*> params;
  Expr* return_type_expr = nullptr;
  std::vector<Attribute> return_attributes;
  Stmt* body = nullptr;
  // ---- filled by validation ----
  Stage stage = Stage::None;
  const Type* return_type = nullptr;  // void when absent
  IoAttributes return_io;
  uint32_t workgroup_size[3] = {1, 1, 1};
  std::vector<FunctionDecl*> callees;     // direct callees, in first-call order
  std::vector<VarDecl*> globals_used;     // module-scope vars and overrides read directly
  bool uses_derivatives = false;          // implicit-derivative builtins used directly
  bool uses_discard = false;
  uint32_t local_slots = 0;  // parameters and locals numbered (VarDecl::local_slot)
};

struct ConstAssertDecl {
  Expr* expr = nullptr;
  SourcePos pos;
};

// A module-scope declaration, in source order.
struct Decl {
  enum class Kind : uint8_t { Var, Struct, Alias, Function, ConstAssert } kind;
  VarDecl* var = nullptr;  // const, override and var
  StructDecl* strct = nullptr;
  AliasDecl* alias = nullptr;
  FunctionDecl* function = nullptr;
  ConstAssertDecl* assertion = nullptr;
};

struct Reflection;

// Nodes of one kind, made in blocks that never move, so node pointers stay
// valid; far fewer allocations than one per node or a deque's small blocks.
// Blocks double from a small first one up to kBlock nodes: a small module
// holds little, and a large one takes few (costly) large allocations.
template <class T, size_t kBlock>
class NodeStore {
 public:
  T* make() {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      const size_t n = blocks_.empty() ? 16 : std::min(kBlock, 2 * blocks_.back().capacity());
      blocks_.emplace_back().reserve(n);
    }
    return &blocks_.back().emplace_back();
  }

 private:
  std::vector<std::vector<T>> blocks_;
};

enum class Severity : uint8_t { Off, Info, Warning, Error };

// A `@diagnostic` attribute's reach: source offsets [begin, end).
struct DiagnosticFilter {
  uint32_t begin = 0, end = 0;
  Severity severity = Severity::Error;
};

// A parsed module. Owns every node; node pointers stay valid while it lives.
class Module {
 public:
  Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  std::vector<Decl> decls;
  std::vector<std::string> enables;
  TypeTable types;
  bool validated = false;
  // How derivatives outside uniform control flow are reported: the module's
  // `diagnostic` directive, then the `@diagnostic` attributes' ranges.
  Severity derivative_uniformity = Severity::Error;
  std::vector<DiagnosticFilter> derivative_uniformity_filters;
  // The severity that holds at a source offset (the innermost range wins).
  Severity derivative_uniformity_at(uint32_t offset) const;

  // The source text the tree's names are views into.
  std::string_view source() const { return source_; }
  void set_source(std::string_view text) { source_ = text; }

  Expr* new_expr() { return exprs_.make(); }
  Stmt* new_stmt() { return stmts_.make(); }
  VarDecl* new_var() { return vars_.make(); }
  StructDecl* new_struct() { return structs_.make(); }
  AliasDecl* new_alias() { return aliases_.make(); }
  FunctionDecl* new_function() { return functions_.make(); }
  ConstAssertDecl* new_assert() { return asserts_.make(); }
  // A list of `n` expressions held by the module.
  ExprList new_list(Expr* const* items, size_t n) {
    if (n == 0) return {};
    if (list_left_ < n) {
      const size_t cap = std::max<size_t>(n, 2048);
      list_blocks_.push_back(std::make_unique<Expr*[]>(cap));
      list_next_ = list_blocks_.back().get();
      list_left_ = cap;
    }
    Expr** p = list_next_;
    std::copy(items, items + n, p);
    list_next_ += n;
    list_left_ -= n;
    return ExprList(p, n);
  }
  // Keeps a constant value for as long as the module lives.
  const ConstValue* keep(ConstValue v) {
    ConstValue* c = consts_.make();
    *c = std::move(v);
    return c;
  }

  // Lookups by name among module-scope declarations.
  const FunctionDecl* find_function(std::string_view name) const;
  const VarDecl* find_global(std::string_view name) const;
  const StructDecl* find_struct(std::string_view name) const;

 private:
  NodeStore<Expr, 224> exprs_;
  NodeStore<Stmt, 256> stmts_;
  NodeStore<VarDecl, 128> vars_;
  NodeStore<StructDecl, 32> structs_;
  NodeStore<AliasDecl, 16> aliases_;
  NodeStore<FunctionDecl, 64> functions_;
  NodeStore<ConstAssertDecl, 16> asserts_;
  NodeStore<ConstValue, 256> consts_;
  std::vector<std::unique_ptr<Expr*[]>> list_blocks_;
  Expr** list_next_ = nullptr;
  size_t list_left_ = 0;
  std::string source_;
};

// The builtin functions the front end knows, by index (Expr::builtin_fn).
const std::vector<std::string_view>& builtin_function_names();
const char* builtin_value_name(BuiltinValue b);
const char* stage_name(Stage s);

}  // namespace vx_wgsl
