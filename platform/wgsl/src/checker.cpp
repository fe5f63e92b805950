// Name resolution, type checking and validation of a parsed module: the
// order of the passes. The Checker class (checker_class.hpp) holds them.
#include "checker_class.hpp"

namespace vx_wgsl::detail {

// Validates a module in passes and stops at the first one that returns false. Names are gathered
// first, so a declaration may refer to one further down; then module-scope declarations are
// resolved, function bodies checked, recursion rejected and entry points examined. The last pass
// reads what the body checks record, such as the derivative and compute sites noted by builtin.
// check_module wraps a run and returns either the diagnostic or the collected entry points.
bool Checker::run() {
  // Collect module-scope names.
  globals_.reserve(m_.decls.size());
  for (auto& d : m_.decls) {
    std::string_view name;
    Global g{};
    switch (d.kind) {
      case Decl::Kind::Var:
        name = d.var->name;
        g = Global{Global::Kind::Var, d.var, d.var->pos};
        break;
      case Decl::Kind::Struct:
        name = d.strct->name;
        g = Global{Global::Kind::Struct, d.strct, d.strct->pos};
        break;
      case Decl::Kind::Alias:
        name = d.alias->name;
        g = Global{Global::Kind::Alias, d.alias, d.alias->pos};
        break;
      case Decl::Kind::Function:
        name = d.function->name;
        g = Global{Global::Kind::Function, d.function, d.function->pos};
        break;
      case Decl::Kind::ConstAssert: continue;
    }
    // emplace keeps the first entry, so the error falls on the later of two equal names, whatever
    // their kinds.
    const bool fresh = globals_.emplace(name, g).second;
    if (!fresh)
      return error(g.pos, "redeclaration of '" + std::string(name) + "'");
    if (d.kind == Decl::Kind::Function && find_builtin(name, nullptr))
      return error(g.pos, "'" + std::string(name) + "' is a builtin and cannot be redeclared as a function");
  }
  for (auto& d : m_.decls) {
    switch (d.kind) {
      case Decl::Kind::Var:
        // The first loop stored every name, so find cannot miss.
        if (!resolve_global(*globals_.find(d.var->name))) return false;
        break;
      case Decl::Kind::Struct:
        if (!resolve_global(*globals_.find(d.strct->name))) return false;
        break;
      case Decl::Kind::Alias:
        if (!resolve_global(*globals_.find(d.alias->name))) return false;
        break;
      case Decl::Kind::Function:
        if (!resolve_global(*globals_.find(d.function->name))) return false;
        break;
      case Decl::Kind::ConstAssert:
        if (!const_assert(d.assertion->expr, d.assertion->pos)) return false;
        break;
    }
  }
  for (auto& d : m_.decls)
    if (d.kind == Decl::Kind::Function && !function_body(d.function)) return false;
  if (!check_recursion()) return false;
  for (auto& d : m_.decls)
    if (d.kind == Decl::Kind::Function && d.function->stage != Stage::None && !entry_point(d.function)) return false;
  return true;
}

Result<std::vector<EntryPointInfo>> check_module(Module& m) {
  Checker c(m);
  if (!c.run()) return std::unexpected(c.diag);
  // A member is not moved from implicitly on return, so without std::move the vector would be
  // copied.
  return std::move(c.entry_points);
}

}  // namespace vx_wgsl::detail
