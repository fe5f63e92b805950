// The checker's state and its passes, shared by the files that implement
// them: module scope (checker_module.cpp), types and conversions
// (checker_types.cpp), expressions (checker_exprs.cpp), builtin functions
// (checker_builtins.cpp), statements and the call graph (checker_stmts.cpp)
// and entry points (checker_entry.cpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "builtins.hpp"
#include "checker.hpp"
#include "name_hash.hpp"
#include "consteval.hpp"
#include "texture_pairs.hpp"

namespace vx_wgsl::detail {

struct Global {
  enum class Kind : uint8_t { Var, Struct, Alias, Function } kind;
  void* ptr;
  SourcePos pos;
  int state = 0;  // 0 unresolved, 1 resolving, 2 resolved
};

// Behaviours of a statement, for the missing-return check.
enum : uint8_t { kNext = 1, kReturn = 2, kBreak = 4, kContinue = 8 };

inline const char* decl_word(DeclKind k) {
  switch (k) {
    case DeclKind::Const: return "const";
    case DeclKind::Override: return "override";
    case DeclKind::Var: return "var";
    case DeclKind::Let: return "let";
    case DeclKind::Param: return "parameter";
  }
  return "?";
}

class Checker {
 public:
  explicit Checker(Module& m) : m_(m), T(m.types) {}
  bool run();
  Diagnostic diag;

 private:
  // ---- errors ----
  bool error(SourcePos p, std::string msg);

  // ---- scopes ----
  void push_scope() { scope_marks_.push_back(locals_.size()); }
  void pop_scope();
  VarDecl* find_local(std::string_view name);
  bool declare_local(VarDecl* v);

  // ---- module scope ----
  bool resolve_global(Global& g);
  Global* find_global(std::string_view name);

  // An attribute argument that must be a non-negative constant integer.
  std::optional<uint32_t> attr_u32(const Attribute& a, size_t i = 0);
  std::optional<std::string> attr_word(const Attribute& a, size_t i);
  bool global_var(VarDecl* v);

  // Extra layout rules of the uniform address space: array elements and
  // structure members that are structures start at multiples of 16.
  bool uniform_layout(const Type* t, SourcePos p);
  bool io_attributes(const std::vector<Attribute>& attrs, IoAttributes& io, bool allow_layout, uint32_t* align, uint32_t* size);
  bool struct_decl(StructDecl* s);
  bool function_signature(FunctionDecl* f);

  // ---- types ----
  const Type* scalar_named(std::string_view n);
  bool is_predeclared_type_name(std::string_view n);

  // Resolves a type expression. With `allow_partial`, vecN and matCxR
  // without template arguments are accepted (value constructors infer them)
  // and come back as null with `partial` set.
  const Type* resolve_type(Expr* e, bool allow_partial = false, bool* partial = nullptr);

  // ---- conversions ----
  const Type* concrete(const Type* t);

  // Same shape as t with another scalar.
  const Type* with_scalar(const Type* t, const Type* s);

  // Converts an expression's type (and constant value) to `to`, reporting a
  // mismatch.
  bool materialize(Expr* e, const Type* to, const char* context = nullptr);

  // The common scalar two scalars convert to.
  const Type* common_scalar(const Type* a, const Type* b);
  bool override_expr_ok(Expr* e);

  // ---- expressions ----
  // Checks an expression used as a value.
  bool value_expr(Expr* e);
  bool expr(Expr* e);
  bool expr_inner(Expr* e);
  bool literal(Expr* e);
  bool ident(Expr* e);
  void note_global(VarDecl* v);
  std::string op_error(const char* op, const Type* a, const Type* b = nullptr);
  bool unary(Expr* e);
  bool binary(Expr* e);

  // What an index or member access sees of its base: the value type behind
  // any pointer, and whether the result is a reference into memory.
  struct BaseRef {
    const Type* type;
    bool ref;
    AddressSpace space;
    bool writable;
  };

  static BaseRef base_ref(const Expr* base);
  static void set_ref(Expr* e, const BaseRef& br);
  bool index(Expr* e);
  bool member(Expr* e);
  std::string call_text(Expr* e);
  bool call(Expr* e);

  // Constant values are held component by component; past this size a
  // value is refused rather than expanded.
  static constexpr uint32_t kMaxConstComponents = 1u << 16;
  bool finish_construct(Expr* e, const Type* t);
  bool materialize_call(Expr* e, const Type* t);

  // Constructors whose element type or size is inferred: vecN(...), matCxR(...), array(...).
  bool construct_inferred(Expr* e);
  bool construct(Expr* e, const Type* t);
  bool bitcast(Expr* e);

  // ---- builtin functions ----
  bool builtin(Expr* e, const BuiltinFn& b);
  static uint32_t coord_dims(TextureDim d);
  static bool arrayed(TextureDim d) { return d == TextureDim::D2Array || d == TextureDim::CubeArray; }
  bool texture_builtin(Expr* e, const BuiltinFn& b);

  // ---- statements ----
  bool const_assert(Expr* e, SourcePos p);
  bool function_body(FunctionDecl* f);
  bool stmts(const std::vector<Stmt*>& list, uint8_t& beh);
  bool block(Stmt* s, uint8_t& beh);
  bool condition(Expr* e, const char* what);
  bool local_decl(Stmt* s);
  bool assignable(Expr* lhs);
  bool stmt(Stmt* s, uint8_t& beh);

  // Types a binary expression whose operands are already checked.
  bool binary_typed(Expr* e);

  // ---- call graph ----
  bool check_recursion();

  // ---- entry points ----
  bool io_type_ok(const IoAttributes& io, const Type* t, SourcePos p, bool input, Stage stage);

  struct IoSet {
    std::set<uint32_t> locations;
    std::set<BuiltinValue> builtins;
  };

  bool io_item(const IoAttributes& io, const Type* t, SourcePos p, bool input, Stage stage, IoSet& set,
               const std::string& name, EntryPointInfo& info);
  bool io_value(const IoAttributes& io, bool has_attrs, const Type* t, SourcePos p, bool input, Stage stage, IoSet& set,
                const std::string& name, EntryPointInfo& info);
  static bool has_io(const IoAttributes& io) { return io.location || io.builtin != BuiltinValue::None; }
  bool entry_point(FunctionDecl* f);

 public:
  std::vector<EntryPointInfo> entry_points;

 private:
  Module& m_;
  TypeTable& T;
  NameMap<Global> globals_;
  std::vector<std::pair<std::string_view, VarDecl*>> locals_;
  std::vector<size_t> scope_marks_;
  static constexpr size_t kScanLimit = 48;
  bool indexed_ = false;  // local_index_ is in use
  std::unordered_map<std::string_view, std::vector<size_t>, NameHash> local_index_;  // name -> positions in locals_
  FunctionDecl* fn_ = nullptr;
  bool failed_ = false;
  int depth_ = 0;
  int loop_depth_ = 0, switch_depth_ = 0, continuing_switch_depth_ = 0;
  bool in_continuing_ = false;
  int resolve_depth_ = 0;
  std::unordered_set<const FunctionDecl*> has_workgroup_size_;
  std::unordered_map<const FunctionDecl*, std::pair<SourcePos, std::string>> derivative_site_;
  std::unordered_map<const FunctionDecl*, std::pair<SourcePos, std::string>> compute_site_;
  std::unordered_map<const FunctionDecl*, SourcePos> discard_site_;
  std::vector<std::tuple<FunctionDecl*, FunctionDecl*, SourcePos>> call_sites_;
  TexturePairs texture_pairs_;
};

}  // namespace vx_wgsl::detail
