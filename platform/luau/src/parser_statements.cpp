// The parser's statements: blocks, loops with their continue labels,
// declarations, assignments and compound assignments.
#include "parser.hpp"

#include <cctype>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "helpers.hpp"

namespace vx_luau::detail {

void Parser::attributes() {
  while (is_op("@")) {
    advance();
    if (is_op("[")) {
      // @[attr(args), ...]
      int depth = 0;
      do {
        if (is_op("[")) ++depth;
        else if (is_op("]")) --depth;
        if (cur().type == T::Eof) fail_expected("']'", "attribute");
        advance();
      } while (depth > 0);
    } else {
      name("attribute");
    }
  }
}

// Parses statements up to a block end. With `loop`, remembers which
// statements jump to the loop's continue label.
std::vector<Parser::Stmt> Parser::statements(Loop* loop) {
  Depth d(this);
  std::vector<Stmt> out;
  while (!block_end()) {
    int before = loop ? loop->continues : 0;
    Stmt s;
    s.is_return = ends_block();
    declared_.clear();
    top_stmt_ = hoist_bodies_ && !scopes_.empty() && scopes_.back().table.size() && !loop;
    s.f = statement();
    // Every statement ends in ';': a dropped type alias must not leave a
    // following "(" looking like a call of the statement before it.
    if (!s.f.p.empty()) s.f.add(";", 0);
    s.locals = std::move(declared_);
    declared_.clear();
    s.has_continue = loop && loop->continues != before;
    out.push_back(std::move(s));
    // one ';' may follow a statement; an empty statement is an error
    if (is_op(";")) advance();
    if (s.is_return) break;
  }
  return out;
}

namespace {

// How a `return f(x)` must be written so that f's errors name the line of
// the return: Luau makes no tail calls, LuaJIT's drop the caller's frame, and
// a library function takes its error's line from that frame.
enum class ReturnCall { Keep, OneValue, AllValues };

// Library functions that always give one value: `return (f(x))` is then a
// plain call with no cost.
bool single_result(std::string_view lib, std::string_view fn) {
  static const std::set<std::string_view, std::less<>> base = {
      "error",  "setmetatable", "getmetatable", "tostring", "tonumber", "rawget",   "rawset", "rawequal",
      "rawlen", "require",      "setfenv",      "getfenv",  "typeof",   "type",     "newproxy"};
  if (lib.empty()) return base.count(fn) > 0;
  // the functions of each library that give no value or more than one
  static const std::map<std::string_view, std::set<std::string_view, std::less<>>, std::less<>> other = {
      {"string", {"byte", "find", "match", "gsub", "unpack"}},
      {"table", {"insert", "remove", "sort", "clear", "unpack", "foreach", "foreachi"}},
      {"math", {"frexp", "modf"}},
      {"utf8", {"codepoint", "codes", "len"}},
      {"os", {}},
      {"bit32", {}}};
  auto it = other.find(lib);
  return it != other.end() && it->second.count(fn) == 0;
}

ReturnCall returned_call(const Frag& call) {
  static const std::set<std::string_view, std::less<>> libraries = {
      "string", "table", "math", "os", "bit32", "utf8", "buffer", "vector", "integer", "coroutine", "debug"};
  static const std::set<std::string_view, std::less<>> base = {
      "error",  "assert",  "setmetatable", "getmetatable", "tostring", "tonumber", "select",  "rawget",
      "rawset", "rawequal", "rawlen",     "unpack",       "ipairs",   "pairs",    "next",    "require",
      "setfenv", "getfenv", "loadstring", "typeof",       "type",     "newproxy", "pcall",   "xpcall",
      "print",  "gcinfo",  "collectgarbage"};
  if (call.p.size() < 2) return ReturnCall::Keep;
  // a pcall's finishing step stands before the call it finishes
  std::size_t at = call.p[0].text == "\x03" ? 1 : 0;
  if (call.p.size() < at + 2) return ReturnCall::Keep;
  std::string_view first = call.p[at].text;
  // An import, "(__vx_c[2] or math.floor)", "(__vx_i2 or __vx_s and
  // math.floor)" or a call's "\x01math.floor\x01", stands for the name it
  // reads.
  constexpr std::string_view cached = "(__vx_c[", local = "(__vx_i";
  const bool in_local = first.substr(0, local.size()) == local;
  const bool called = first.size() > 2 && first.front() == '\x01';
  if (in_local || called || first.substr(0, cached.size()) == cached) {
    std::string_view chain = first.substr(1, first.size() - 2);
    if (!called) {
      const std::string_view before = in_local ? " and " : " or ";
      std::size_t from = first.find(before);
      chain = first.substr(from + before.size(), first.size() - from - before.size() - 1);
    }
    std::size_t dot = chain.find('.');
    if (call.p[at + 1].text == "(") {
      if (dot == std::string_view::npos && base.count(chain))
        return single_result({}, chain) ? ReturnCall::OneValue : ReturnCall::AllValues;
      if (dot != std::string_view::npos && libraries.count(chain.substr(0, dot)))
        return single_result(chain.substr(0, dot), chain.substr(dot + 1)) ? ReturnCall::OneValue
                                                                           : ReturnCall::AllValues;
    }
    if (dot == std::string_view::npos) first = chain;  // `string:...` and the like
  }
  if (base.count(first) && call.p[1].text == "(")
    return single_result({}, first) ? ReturnCall::OneValue : ReturnCall::AllValues;
  if (libraries.count(first) && call.p.size() > 3 && call.p[1].text == "." && call.p[3].text == "(")
    return single_result(first, call.p[2].text) ? ReturnCall::OneValue : ReturnCall::AllValues;
  // A method call may be on a string.
  int depth = 0;
  for (const Piece& pc : call.p) {
    if (pc.text == "(" || pc.text == "{" || pc.text == "[") ++depth;
    else if (pc.text == ")" || pc.text == "}" || pc.text == "]") --depth;
    else if (depth == 0 && pc.text == ":") return ReturnCall::AllValues;
  }
  return ReturnCall::Keep;
}

}  // namespace

Frag Parser::block() {
  Frag f;
  open_scope();
  for (auto& s : statements(nullptr)) f.append(std::move(s.f));
  close_scope();
  return f;
}

// Loop body with its continue label placed where Lua's scoping allows it.
Frag Parser::loop_body(bool repeat_loop) {
  Loop loop;
  loop.label = "__vx_continue" + std::to_string(++label_seq_);
  loops_.push_back(&loop);
  std::vector<Stmt> stmts = statements(&loop);
  loops_.pop_back();
  Frag f;
  // Compiled loops run without the interpreter's hook: each turn asks the
  // budget itself (helpers.hpp).
  f.add(helper::loop_check(), 0);
  if (!loop.used) {
    for (auto& s : stmts) f.append(std::move(s.f));
    return f;
  }
  // In repeat..until the label sits before `until`, inside the scope of the
  // body's locals; everything after the first continue goes into its own
  // block so no goto jumps into a local's scope. The condition may not read
  // those locals (Luau refuses that too).
  size_t first_cont = stmts.size();
  for (size_t i = 0; i < stmts.size(); ++i)
    if (stmts[i].has_continue) {
      first_cont = i;
      break;
    }
  size_t last_cont = first_cont;
  if (repeat_loop) {
    skipped_ = Skipped{};
    skipped_.continue_line = loop.continue_line;
    for (size_t i = first_cont + 1; i < stmts.size(); ++i)
      for (auto& n : stmts[i].locals) skipped_.names.push_back(n);
  }
  for (size_t i = 0; i < stmts.size(); ++i) {
    bool wrap_start = repeat_loop && i == last_cont + 1;
    if (wrap_start) f.add("do", 0);
    if (stmts[i].is_return) {
      f.add("do", 0);
      f.append(std::move(stmts[i].f));
      f.add("end", 0);
    } else {
      f.append(std::move(stmts[i].f));
    }
  }
  if (repeat_loop && last_cont + 1 < stmts.size()) f.add("end", 0);
  f.add("::" + loop.label + "::", 0);
  return f;
}

Frag Parser::statement() {
  Depth d(this);
  const Tok& t = cur();
  Frag f;
  f.line = t.line;
  bool top = top_stmt_;
  top_stmt_ = false;
  if (t.type == T::Op && t.text == "@") {
    attributes();
    if (!(is_kw("function") || (is_kw("local") && tok_is(ahead(), "function"))))
      fail_expected("'function'", "attribute");
    top_stmt_ = top;
    return statement();
  }
  if (t.type == T::Name && t.text == "const" && ahead().type == T::Name) {
    top_stmt_ = top;
    return const_stat();
  }
  if (hoist_ && top && t.type == T::Name && t.text == "local") return top_local(t.line);
  if (t.type == T::Name) {
    const std::string& w = t.text;
    if (w == "if") return if_stat();
    if (w == "while") {
      const Tok opener = t;
      advance();
      f.add("while", opener.line);
      f.append(expr());
      int dl = cur().line;
      expect("do", "while loop");
      f.add("do", dl);
      open_scope();
      f.append(loop_body(false));
      close_scope();
      int el = cur().line;
      expect_match("end", "do", opener);
      f.add("end", el);
      return counted_loop(std::move(f), opener.line);
    }
    if (w == "do") {
      const Tok opener = t;
      advance();
      f.add("do", opener.line);
      f.append(block());
      int el = cur().line;
      expect_match("end", "do", opener);
      f.add("end", el);
      return f;
    }
    if (w == "for") return for_stat();
    if (w == "repeat") {
      const Tok opener = t;
      advance();
      f.add("repeat", opener.line);
      open_scope();  // the body's locals are still seen by the condition
      f.append(loop_body(true));
      int ul = cur().line;
      expect_match("until", "repeat", opener);
      f.add("until", ul);
      Skipped skipped = std::move(skipped_);
      skipped_ = Skipped{};
      std::vector<std::string> read;
      std::vector<std::string>* outer = names_read_;
      names_read_ = &read;
      Frag cond = expr();
      names_read_ = outer;
      close_scope();
      for (const auto& n : read)
        for (const auto& l : skipped.names)
          if (n == l)
            fail_at(ul, "Local " + l + " used in the repeat..until condition is undefined because continue statement on line " +
                            std::to_string(skipped.continue_line) + " jumps over it");
      f.append(std::move(cond));
      return counted_loop(std::move(f), opener.line);
    }
    if (w == "function") {
      const Tok opener = t;
      advance();
      f.add("function", opener.line);
      int nl = cur().line;
      std::string fname = name("function name");
      if (!is_op(".") && !is_op(":")) check_not_const(fname, nl);
      note_written(fname);
      spoil_number_var(fname);
      spoil_constant(fname);
      if (const std::string* field = hoisted(fname))
        f.add(*field, nl);
      else
        f.add(safe_name(fname), nl);
      bool method = false;
      while (is_op(".") || is_op(":")) {
        bool colon = is_op(":");
        int l = cur().line;
        advance();
        int fl = cur().line;
        std::string n = name("function name");
        if (lua_only_keyword(n)) fail("Unsupported function name 'goto'");
        f.add(colon ? ":" : ".", l);
        f.add(n, fl);
        if (colon) {
          method = true;
          break;
        }
      }
      // a global function (not a field) calling itself in a return
      const bool global_name = !method && f.p.size() == 2 && !is_local(fname);
      if (global_name) defining_globals_.push_back(fname);
      next_function_name_ = f.p.size() == 2 ? fname : std::string(f.p.back().text);
      f.append(function_body(opener.line, "function", opener, method));
      if (global_name) defining_globals_.pop_back();
      return f;
    }
    if (w == "local") {
      int ll = t.line;
      advance();
      if (is_op("@")) attributes();
      if (is_kw("function")) {
        const Tok opener = cur();
        advance();
        f.add("local", ll);
        f.add("function", opener.line);
        int nl = cur().line;
        std::string local_name = name("variable name");
        declare(local_name);
        f.add(safe_name(local_name), nl);
        defining_locals_.push_back(local_name);
        next_function_name_ = local_name;
        f.append(function_body(opener.line, "function", opener, false));
        defining_locals_.pop_back();
        declared_ = {local_name};
        return f;
      }
      f.add("local", ll);
      std::vector<std::string> names;
      bool first = true;
      do {
        if (!first) {
          f.add(",", cur().line);
          advance();
        }
        first = false;
        int nl = cur().line;
        std::string local_name = name("variable name");
        names.push_back(local_name);
        f.add(safe_name(local_name), nl);
        if (is_op(":")) {
          advance();
          type();
        }
      } while (is_op(","));
      // `local t = {}` below the top level may be a table of the function's own
      bool own = false;
      // one constant a name (`local a, b = 1, -0`), every value a number
      // that nothing after it can change
      std::vector<double> constants(names.size());
      std::vector<std::vector<std::size_t>> constant_deps(names.size());
      std::size_t constant_used = 0;
      bool folded = false;
      if (is_op("=")) {
        f.add("=", cur().line);
        advance();
        const std::size_t from = k_;
        folded = !hoist_;
        for (std::size_t i = 0; folded && i < names.size(); ++i) {
          if (i > 0) {
            folded = tok_is(ahead(constant_used), ",");
            ++constant_used;
          }
          folded = folded && fold_constant(&constants[i], &constant_used, &constant_deps[i], constant_used);
        }
        const bool single = own_tracking() && names.size() == 1 && locals_.size() > 1 && safe_name(names[0]) == names[0];
        own = single && is_op("{") && tok_is(ahead(), "}");
        // or `local s = "text"`, `local s = \`interpolated {x}\``
        const bool literal = single && (cur().type == T::String || cur().type == T::InterpSimple);
        f.append(expr_list());
        own = own && k_ == from + 2;
        folded = folded && k_ == from + constant_used;
        if ((literal && k_ == from + 1) || (single && interp_read_ == std::pair(from, k_))) {
          for (const auto& n : names) declare(n);
          open_own_table(names[0], true);
          declared_ = std::move(names);
          return f;
        }
      }
      for (const auto& n : names) declare(n);
      for (std::size_t i = 0; folded && i < names.size(); ++i) {
        // -0, infinities and NaN keep their expression
        const double c = constants[i];
        const bool named = !std::isfinite(c) || (c == 0 && std::signbit(c));
        open_constant(Constant{names[i], locals_.size() - 1,
                               named ? std::string() : "(" + number_text(c) + ")", true, false,
                               std::move(constant_deps[i]), c, named});
      }
      if (own) {
        open_own_table(names[0]);
        OwnTable& t = own_tables_.back();
        f.add_view(own_site(&t, " local " + t.count + "=0 ", "", ""), 0);
      }
      declared_ = std::move(names);
      return f;
    }
    if (w == "return") {
      f.add("return", t.line);
      advance();
      // a table of the function's own may be returned: nothing of the
      // function runs after
      const auto returned = [this](const Frag& e) {
        if (!own_open_.empty() && e.kind == Kind::Name && e.local && e.p.size() == 1)
          if (OwnTable* t = own_table(e.p[0].text)) ++t->sanctioned;
      };
      if (!block_end() && !is_op(";")) {
        Frag e = expr();
        returned(e);
        ReturnCall how = e.kind == Kind::Call && !is_op(",") ? returned_call(e) : ReturnCall::Keep;
        // Luau makes no tail calls: a returned call of a local keeps the
        // caller's frame (a call of nil names its line), and so does a
        // global function returning a call of itself, whose endless
        // recursion overflows the stack as in Luau. A local function
        // calling itself, and the host's functions, keep their tail calls
        // (the budget stops recursion that never ends).
        if (how == ReturnCall::Keep && e.kind == Kind::Call && !is_op(",") && e.p.size() > 1 && e.p[1].text == "(") {
          const std::string callee(e.p[0].text);
          const bool local = is_local(callee);
          const bool own_local = std::find(defining_locals_.begin(), defining_locals_.end(), callee) != defining_locals_.end();
          const bool own_global = std::find(defining_globals_.begin(), defining_globals_.end(), callee) != defining_globals_.end();
          if (local ? !own_local : own_global) how = ReturnCall::AllValues;
        }
        if (how == ReturnCall::Keep && e.kind == Kind::Call && !is_op(",") && e.p.size() > 1 && e.p[1].text == "(" &&
            !e.p[0].text.empty() && !is_local(std::string(e.p[0].text)) &&
            std::all_of(e.p[0].text.begin(), e.p[0].text.end(),
                        [](char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)); })) {
          // a global called in a return stays a tail call; one holding
          // nothing is refused before the call, where its line is known
          const std::string callee(e.p[0].text);
          e.p[0].text = keep("(" + callee + " or " + helper::kNotCallable + "(" + callee + "))");
        }
        if (how != ReturnCall::Keep) {
          f.add(how == ReturnCall::OneValue ? "(" : "__vx_ret(", t.line);
          f.append(std::move(e));
          f.add(")", 0);
        } else {
          f.append(std::move(e));
          while (is_op(",")) {
            f.add(",", cur().line);
            advance();
            Frag more = expr();
            returned(more);
            f.append(std::move(more));
          }
        }
      }
      return f;
    }
    if (w == "break") {
      if (loops_.empty() || loops_.back() == nullptr) fail("break statement must be inside a loop");
      f.add("break", t.line);
      advance();
      return f;
    }
    if (w == "continue" && continue_follows()) {
      if (loops_.empty() || loops_.back() == nullptr) fail("continue statement must be inside a loop");
      Loop* loop = loops_.back();
      loop->used = true;
      ++loop->continues;
      if (loop->continue_line == 0) loop->continue_line = t.line;
      f.add("goto", t.line);
      f.add(loop->label, t.line);
      advance();
      return f;
    }
    if (w == "type" && ahead().type == T::Name && !tok_is(ahead(), "(")) {
      type_alias();
      return f;
    }
    if (w == "class" && ahead().type == T::Name) return class_stat(top, false);
    if (w == "open" && ahead().type == T::Name && !is_reserved(ahead().text)) {
      if (ahead().text != "class") fail("Incomplete statement: expected a class definition after 'open'");
      return class_stat(top, true);
    }
    if (w == "export" && tok_is(ahead(), "type") && ahead().type == T::Name) {
      advance();
      type_alias();
      return f;
    }
  }
  return expr_stat();
}

// return, break and continue end their block.
bool Parser::ends_block() const {
  return is_kw("return") || is_kw("break") || (is_kw("continue") && continue_follows());
}

bool Parser::continue_follows() const {
  const Tok& n = ahead();
  if (n.type == T::String || n.type == T::InterpBegin || n.type == T::InterpSimple) return false;
  if (n.type == T::Op) {
    static const char* const no[] = {"(", "=", ".", "[", ":", ",", "{", "+=", "-=", "*=", "/=", "//=", "%=", "^=", "..=", "::"};
    for (const char* s : no)
      if (n.text == s) return false;
  }
  return true;
}

// class Name [extends Base] (public prop[: type] | [public] function m(...) ... end)* end
// becomes `Name = __vx_cls("Name", Base, open, {"prop", false, "m", function ... end, ...})`,
// Name being one of the chunk's first locals.
Frag Parser::class_stat(bool top, bool open) {
  static const char* const kAllowed[] = {"__init", "__call", "__concat", "__unm", "__add", "__sub", "__mul", "__div",
                                         "__mod",  "__pow",  "__tostring", "__eq", "__lt",  "__le",  "__iter", "__len",
                                         "__idiv"};
  static const char* const kRefused[] = {"__index", "__newindex", "__mode", "__metatable", "__type"};
  Frag f;
  f.line = cur().line;
  if (open) advance();
  advance();  // 'class'
  const int nl = cur().line;
  const std::string cname = name("type name");
  f.add(safe_name(cname), nl);
  f.add("=", nl);
  f.add(helper::kClass, nl);
  f.add("(", nl);
  f.add("\"" + cname + "\"", nl);
  f.add(",", nl);
  if (is_kw("extends")) {
    advance();
    const int bl = cur().line;
    const std::string base = name("class reference expression");
    if (const std::string* field = hoisted(base))
      f.add(*field, bl);
    else
      f.add(safe_name(base), bl);
    if (is_op(".")) {
      advance();
      f.add(".", bl);
      f.add(name("class reference expression"), bl);
    } else if (is_op("[")) {
      advance();
      f.add("[", bl);
      f.append(expr());
      expect("]", "class reference expression");
      f.add("]", bl);
    }
  } else {
    f.add("nil", nl);
  }
  f.add(open ? ",true,{" : ",false,{", nl);
  std::vector<std::string> members;
  auto add_member = [&](const std::string& m, int line) {
    if (std::find(members.begin(), members.end(), m) != members.end())
      fail_at(line, "Duplicate class member '" + m + "'");
    members.push_back(m);
  };
  while (!(cur().type == T::Name && cur().text == "end") && cur().type != T::Eof) {
    bool qualified = false;
    if (is_kw("public")) {
      qualified = true;
      advance();
    }
    if (qualified && !is_kw("function")) {
      const int pl = cur().line;
      const std::string prop = name("class property name");
      if (is_op(":")) {
        advance();
        type();
      }
      if (prop == "new")
        fail_at(pl, "Class properties cannot be named 'new'. Define a method named '__init' to define a constructor.");
      if (prop.rfind("__", 0) == 0) fail_at(pl, "Class properties cannot start with '__'");
      add_member(prop, pl);
      f.add("\"" + prop + "\",false,", pl);
    } else if (is_kw("function")) {
      const Tok opener = cur();
      advance();
      const int ml = cur().line;
      const std::string m = name("method name");
      if (is_op("(")) {
        const Tok& first = ahead();
        if (first.type == T::Name && first.text == "self" && tok_is(ahead(2), ":"))
          fail_at(ahead(3).line, "The 'self' parameter cannot have a type annotation");
        if (m == "__init") {
          if (tok_is(first, ")")) fail_at(ml, "__init must have at least one parameter");
          if (first.text != "self") fail_at(first.line, "__init's first parameter must be named self");
        }
      }
      if (m == "new") fail_at(ml, "Class methods cannot be named 'new'.  Name it '__init' to define a constructor.");
      if (m.rfind("__", 0) == 0) {
        for (const char* r : kRefused)
          if (m == r) fail_at(ml, "Classes cannot define '" + m + "' as a metamethod");
        if (std::find_if(std::begin(kAllowed), std::end(kAllowed), [&](const char* a) { return m == a; }) ==
            std::end(kAllowed))
          fail_at(ml, "Cannot use '" + m + "' as a method name: names starting with '__' are reserved");
      }
      add_member(m, ml);
      f.add("\"" + m + "\",", ml);
      f.add("function", opener.line);
      f.append(function_body(opener.line, "function", opener, false));
      f.add(",", 0);
    } else {
      fail("Only class properties and functions can be declared within a class");
    }
  }
  const int el = cur().line;
  expect("end", "class");
  f.add("})", el);
  if (!top) fail_at(nl, "Cannot declare class '" + cname + "' inside another statement or expression");
  if (std::find(class_names_.begin(), class_names_.end(), cname) != class_names_.end())
    fail_at(nl, "A class named '" + cname + "' has already been declared in this module");
  class_names_.push_back(safe_name(cname));
  declare(cname);
  return f;
}

void Parser::type_alias() {
  advance();  // 'type'
  if (is_kw("function")) {
    const Tok opener = cur();
    advance();
    name("type function name");
    loops_.push_back(nullptr);
    (void)function_body(opener.line, "function", opener, false);
    loops_.pop_back();
    return;
  }
  name("type name");
  if (is_op("<")) type_params_decl();
  expect("=", "type alias");
  type();
}

Frag Parser::if_stat() {
  Frag f;
  const Tok opener = cur();
  f.line = opener.line;
  advance();
  f.add("if", opener.line);
  f.append(expr());
  int tl = cur().line;
  expect("then", "if statement");
  f.add("then", tl);
  f.append(block());
  for (;;) {
    if (is_kw("elseif")) {
      f.add("elseif", cur().line);
      advance();
      f.append(expr());
      int l = cur().line;
      expect("then", "if statement");
      f.add("then", l);
      f.append(block());
      continue;
    }
    if (is_kw("else")) {
      f.add("else", cur().line);
      advance();
      f.append(block());
    }
    break;
  }
  int el = cur().line;
  expect_match("end", "if", opener);
  f.add("end", el);
  return f;
}

Frag Parser::for_stat() {
  Frag f;
  const Tok opener = cur();
  f.line = opener.line;
  const std::size_t next_names = next_names_;
  std::size_t iter_at = 0;
  bool iterated_local = false;  // `for ... in x` of a local x
  bool iterated_value = false;  // of one other expression giving one value, on the header's line
  std::size_t iterated_pieces = 0;
  advance();
  f.add("for", opener.line);
  int nl = cur().line;
  std::vector<std::string> vars{name("for loop")};
  f.add(safe_name(vars.back()), nl);
  if (is_op(":")) {
    advance();
    type();
  }
  const bool numeric = is_op("=");
  bool zero_step_check = false;
  if (numeric) {
    const int eq_line = cur().line;
    advance();
    Frag from = expr();
    const int comma_line = cur().line;
    expect(",", "numeric for loop");
    Frag limit = expr();
    if (is_op(",")) {
      const int step_line = cur().line;
      advance();
      Frag step = expr();
      // A step of zero runs the loop while the limit is at or below the
      // start, as Luau runs it (LuaJIT runs it while at or above): a step
      // that is not a literal other than zero is looked at first.
      const auto nonzero_literal = [](const Frag& e) {
        std::size_t at = e.p.size() == 2 && e.p[0].text == "-" ? 1 : 0;
        if (e.p.size() != at + 1) return false;
        const std::string text(e.p[at].text);
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        return end && *end == '\0' && !text.empty() && v != 0 && v == v;
      };
      if (!nonzero_literal(step)) {
        zero_step_check = true;
        f.p.clear();
        f.add("do local __vx\xb7" "fa,__vx\xb7" "fb,__vx\xb7" "fc=", opener.line);
        f.append(std::move(from));
        f.add(",", comma_line);
        f.append(std::move(limit));
        f.add(",", step_line);
        f.append(std::move(step));
        f.add(std::string(";if __vx\xb7" "fc==0 and ") + helper::kType + "(__vx\xb7" "fa)=='number' and " + helper::kType +
                  "(__vx\xb7" "fb)=='number' then __vx\xb7" "fb=__vx\xb7" "fa>=__vx\xb7" "fb and __vx\xb7" "fa or -1/0 end;",
              0);
        f.add("for", opener.line);
        f.add(safe_name(vars.back()), nl);
        f.add("=", eq_line);
        f.add("__vx\xb7" "fa,__vx\xb7" "fb,__vx\xb7" "fc", 0);
      } else {
        f.add("=", eq_line);
        f.append(std::move(from));
        f.add(",", comma_line);
        f.append(std::move(limit));
        f.add(",", step_line);
        f.append(std::move(step));
      }
    } else {
      f.add("=", eq_line);
      f.append(std::move(from));
      f.add(",", comma_line);
      f.append(std::move(limit));
    }
  } else {
    while (is_op(",")) {
      f.add(",", cur().line);
      advance();
      int l = cur().line;
      vars.push_back(name("for loop"));
      f.add(safe_name(vars.back()), l);
      if (is_op(":")) {
        advance();
        type();
      }
    }
    int il = cur().line;
    expect("in", "for loop");
    f.add("in", il);
    iter_at = f.p.size();
    f.add(helper::kIter, il);
    f.add("(", il);
    std::size_t first_end = 0;
    Frag iterated = expr_list(&first_end);
    iterated_local = iterated.kind == Kind::Name && iterated.local && iterated.p.size() == 1;
    iterated_value = !iterated_local && first_end == iterated.p.size() && iterated.kind != Kind::Call &&
                     iterated.kind != Kind::Vararg && !iterated.p.empty() &&
                     std::all_of(iterated.p.begin(), iterated.p.end(),
                                 [&](const Piece& p) {
                                   return (p.line == 0 || p.line == opener.line) &&
                                          p.text.find('\n') == std::string_view::npos;
                                 });
    iterated_pieces = iterated.p.size();
    f.append(std::move(iterated));
    f.add(")", 0);
  }
  int dl = cur().line;
  expect("do", "for loop");
  f.add("do", dl);
  open_scope();
  for (const auto& v : vars) declare(v);
  if (numeric) number_vars_.push_back(NumberVar{safe_name(vars[0]), false, {}, {}});
  f.append(loop_body(false));
  if (numeric) close_number_var();
  close_scope();
  int el = cur().line;
  expect_match("end", "do", opener);
  f.add("end", el);
  if (zero_step_check) f.add(" end", el);
  if (iter_at > 0 && next_names_ == next_names) {
    // The interpreter walks a table in place, without calling `next` per
    // step, when the iterator it is handed is `next` and the loop's
    // iterator expression reads a variable of that name: the helper is
    // read as such a local, in a block of its own, where the loop names no
    // `next` of the script's.
    f.p[iter_at].text = "next";
    const Piece& over = f.p[iter_at + 2];
    if (iterated_local && f.p[iter_at].line == opener.line && over.line == opener.line) {
      // A local's table without a metatable is walked with `next` from the
      // start, without the helper's call (which answers the same).
      const std::string x(over.text);
      f.p[iter_at + 1].text = ",";
      f.p[iter_at + 2].text = "__vx_is";
      f.p[iter_at + 3].text = ",__vx_ic";
      f.p.insert(f.p.begin(), Piece{keep(std::string("do local next,__vx_is,__vx_ic;if ") + helper::kGetMetatable + "(" +
                                         x + ")==nil then next,__vx_is=" + helper::kNext + "," + x +
                                         " else next,__vx_is,__vx_ic=" + helper::kIter + "(" + x + ") end;"),
                                    opener.line});
    } else if (iterated_value && f.p[iter_at].line == opener.line) {
      // One value (a field, an index, a parenthesised call) is read once
      // into a local first, and walked the same way.
      std::string x;
      for (std::size_t k = iter_at + 2; k < iter_at + 2 + iterated_pieces; ++k) {
        if (!x.empty()) x += ' ';
        x.append(f.p[k].text);
      }
      f.p[iter_at + 1].text = ",";
      f.p[iter_at + 2].text = "__vx_is";
      f.p[iter_at + 2].line = opener.line;
      f.p[iter_at + 2 + iterated_pieces].text = ",__vx_ic";
      f.p.erase(f.p.begin() + static_cast<std::ptrdiff_t>(iter_at + 3),
                f.p.begin() + static_cast<std::ptrdiff_t>(iter_at + 2 + iterated_pieces));
      f.p.insert(f.p.begin(), Piece{keep("do local __vx_ix=" + x + ";local next,__vx_is,__vx_ic;if " +
                                         helper::kGetMetatable + "(__vx_ix)==nil then next,__vx_is=" + helper::kNext +
                                         ",__vx_ix else next,__vx_is,__vx_ic=" + helper::kIter + "(__vx_ix) end;"),
                                    opener.line});
    } else {
      f.p.insert(f.p.begin(), Piece{keep(std::string("do local next=") + helper::kIter + ";"), opener.line});
    }
    f.add(" end", el);
  }
  return counted_loop(std::move(f), opener.line);
}

// A loop with the local its turns count down in (helper::loop_check()).
Frag Parser::counted_loop(Frag&& loop, int line) {
  loop.p.insert(loop.p.begin(), Piece{helper::loop_start(), line});
  loop.add(" end", 0);
  return std::move(loop);
}

// The innermost numeric loop is read: when its body left the control
// variable alone, the type checks of it are blanked out, and so is each
// `//`'s fallback that no other check needs.
void Parser::close_number_var() {
  NumberVar& v = number_vars_.back();
  if (v.spoiled)
    for (std::size_t site : v.own_sites) own_sites_[site].never_nil = false;
  if (!v.spoiled) {
    for (std::string* check : v.key_checks) std::fill(check->begin(), check->end(), ' ');
    for (auto& [check, site] : v.checks) {
      std::fill(check->begin(), check->end(), ' ');
      if (--site->checks_left == 0) std::fill(site->fallback->begin(), site->fallback->end(), ' ');
    }
  }
  number_vars_.pop_back();
  if (number_vars_.empty()) divisions_.clear();
}

void Parser::check_stored_key(Frag& f, std::size_t open, Frag* statement, const Frag* key) {
  if (open + 2 >= f.p.size() || f.p[open].text != "[" || f.p.back().text != "]") return;
  const std::size_t n = f.p.size() - open - 2;  // the key's pieces
  const std::string_view k = f.p[open + 1].text;
  // literals are no vectors, nor is a join (whose `__concat` could answer
  // one, which is not looked for), nor arithmetic of numeric literals
  if (n == 1 && (k.starts_with('"') || (!k.empty() && k[0] >= '0' && k[0] <= '9'))) return;
  if (n >= 2 && k == "(" && f.p[open + 2].text == helper::kCat) return;
  if (key && key->arith && key->arith_names.empty()) return;
  const int line = f.p[open].line;
  const bool name = n == 1 && !k.empty() && std::all_of(k.begin(), k.end(), [](char c) {
    return c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  });
  std::vector<std::string*> checks;
  if (name && statement) {
    // A name is checked before the statement, with no call: a type check
    // that compiled code folds away for a key that is no userdata, and a read
    // of the set of NaN vectors for one that is.
    const std::string x(k);
    g_arena->push_back(std::string("if ") + helper::kType + "(" + x + ")=='userdata' and " + helper::kNanKeys + "[" + x +
                       "] then " + helper::kKey + "(" + x + ") end ");
    checks.push_back(&g_arena->back());
    statement->p.insert(statement->p.begin(), Piece{g_arena->back(), line});
  } else {
    g_arena->push_back(std::string(helper::kKey) + "(");
    checks.push_back(&g_arena->back());
    f.p.insert(f.p.begin() + static_cast<std::ptrdiff_t>(open) + 1, Piece{g_arena->back(), line});
    g_arena->push_back(")");
    checks.push_back(&g_arena->back());
    f.p.insert(f.p.end() - 1, Piece{g_arena->back(), line});
  }
  // a loop's control variable the body leaves alone is a number, and so is
  // arithmetic of it and numeric literals
  const std::string_view var = name ? k : key && key->arith && key->arith_names.size() == 1 ? key->arith_names[0] : "";
  if (!var.empty())
    if (NumberVar* v = number_var(var)) v->key_checks.insert(v->key_checks.end(), checks.begin(), checks.end());
}

// A top-level `local` when the chunk's locals are hoisted: an assignment to
// fresh fields of __vx_top (each declaration its own field, so closures
// that captured an earlier one keep it).
// `const NAME [: type] {, ...} = values` and `const function NAME`: a local
// the chunk may not assign again. `const` is a keyword only here, followed
// by a name; elsewhere it names a variable.
Frag Parser::const_stat() {
  const int line = cur().line;
  const bool function = ahead().text == "function";
  t_[k_].text = "local";  // the same declaration as a local's
  const std::size_t from = const_names_.size();
  explist_count_ = 0;
  Frag f = statement();
  if (!function) {
    std::size_t names = const_names_.size() - from;
    if (explist_count_ == 0 || explist_count_ > names || (explist_count_ < names && !explist_open_))
      fail_at(line, "Missing initializer in const declaration");
  }
  for (std::size_t i = from; i < const_names_.size(); ++i) const_names_[i].second = true;
  return f;
}

Frag Parser::top_local(int line) {
  Frag f;
  f.line = line;
  advance();  // local
  if (is_op("@")) attributes();
  if (is_kw("function")) {
    const Tok opener = cur();
    advance();
    f.add("function", opener.line);
    int nl = cur().line;
    std::string local_name = name("variable name");
    f.add_view(keep(hoist(local_name)), nl);
    next_function_name_ = local_name;
    f.append(function_body(opener.line, "function", opener, false));
    return f;
  }
  std::vector<std::pair<std::string, int>> names;
  do {
    if (!names.empty()) advance();
    int nl = cur().line;
    names.emplace_back(name("variable name"), nl);
    if (is_op(":")) {
      advance();
      type();
    }
  } while (is_op(","));
  if (!is_op("=")) {
    for (const auto& n : names) hoist(n.first);  // fresh fields are nil already
    return f;
  }
  int el = cur().line;
  advance();
  Frag values = expr_list();  // read before the names take effect
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) f.add(",", names[i].second);
    f.add_view(keep(hoist(names[i].first)), names[i].second);
  }
  f.add("=", el);
  f.append(std::move(values));
  return f;
}

const char* Parser::compound_op(const std::string& op) {
  if (op == "+=") return "+";
  if (op == "-=") return "-";
  if (op == "*=") return "*";
  if (op == "/=") return "/";
  if (op == "%=") return "%";
  if (op == "^=") return "^";
  if (op == "..=") return "..";
  if (op == "//=") return "//";
  return nullptr;
}

Frag Parser::expr_stat() {
  Target target;
  int line = cur().line;
  Frag first = primary_and_suffixes(&target);
  const char* cop = cur().type == T::Op ? compound_op(cur().text) : nullptr;
  if (cop) {
    if (target.kind == 3 || target.kind == 4) fail_at(line, "Assigned expression must be a variable or a field");
    int opl = cur().line;
    advance();
    Frag rhs = expr();
    note_own_store(target);
    return compound(std::move(first), std::move(target), cop, opl, std::move(rhs), line);
  }
  if (target.append_index && is_op("=")) {
    // t[#t + 1] = v: the slot after this statement's last append when it
    // is a border of a table without a metatable, the length otherwise, as
    // before; the value is read after the key, as the plain store reads it.
    const int l = target.line;
    const std::string_view t = target.object.p[0].text;
    const std::string h = append_hint();
    Frag f;
    f.line = line;
    if (OwnTable* own = own_open_.empty() ? nullptr : own_table(t)) {
      // The same in three forms (see OwnTable): counted, the length is
      // the hidden count; plain, the hint needs no metatable check.
      const std::string x(t), m = own->count, gmt = helper::kGetMetatable;
      f.add_view(own_site(own, " do local __vx_k;if " + m + " then __vx_k=" + m + "+1 else __vx_k= ",
                          " do if " + x + "[" + h + "]==nil or " + x + "[" + h + "+1]~=nil then " + h + "= ",
                          " do local __vx_k=" + h + "+1;if " + gmt + "(" + x + ")~=nil or " + x + "[__vx_k]~=nil or(__vx_k~=1 and " +
                              x + "[" + h + "]==nil) then __vx_k= "),
                 l);
      f.append(std::move(target.key));
      const std::string_view store = own_site(own, " end;local __vx_v", " else " + h + "=" + h + "+1 end;" + x + "[" + h + "]",
                                              " end;" + h + "=__vx_k;" + x + "[__vx_k]");
      f.add_view(store, l);
      int el = cur().line;
      advance();
      f.add("=", el);
      Frag value = expr_list();
      const std::string_view after = own_site(
          own, ";if " + m + " then if __vx_v~=nil then " + m + "=__vx_k;" + x + "[__vx_k]=__vx_v end else " + x + "[__vx_k]=__vx_v end end ",
          " end ", " end ");
      if (never_nil(value)) {
        note_never_nil(value, store, " end;if " + m + " then " + m + "=__vx_k end;" + x + "[__vx_k]");
        note_never_nil(value, after, " end ");
      }
      f.append(std::move(value));
      f.add_view(after, 0);
      return f;
    }
    f.add("do local __vx_k=" + h + "+1;if ", l);
    f.add(helper::kGetMetatable, l);
    f.add("(", l);
    f.add_view(t, l);
    f.add(")~=nil or ", l);
    f.add_view(t, l);
    f.add("[__vx_k]~=nil or(__vx_k~=1 and ", l);
    f.add_view(t, l);
    f.add("[" + h + "]==nil) then __vx_k=", l);
    f.append(std::move(target.key));
    f.add(" end;" + h + "=__vx_k;", l);
    f.add_view(t, l);
    f.add("[__vx_k]", l);
    int el = cur().line;
    advance();
    f.add("=", el);
    f.append(expr_list());
    f.add(" end", 0);
    return f;
  }
  if (is_op("=") || is_op(",")) {
    if (target.kind == 3 || target.kind == 4) fail_at(line, "Assigned expression must be a variable or a field");
    note_own_store(target);
    // `t = {}` gives a table of the function's own a new table of its own
    OwnTable* own = nullptr;
    if (is_op("=") && target.kind == 0 && !own_open_.empty() && first.kind == Kind::Name && first.local &&
        first.p.size() == 1 && tok_is(ahead(), "{") && tok_is(ahead(2), "}"))
      own = own_table(first.p[0].text);
    Frag f = std::move(first);
    if (target.kind == 2) check_stored_key(f, target.object.p.size(), &f, &target.key);
    while (is_op(",")) {
      f.add(",", cur().line);
      advance();
      Target t2;
      Frag next = primary_and_suffixes(&t2);
      if (t2.kind == 3 || t2.kind == 4) fail_at(line, "Assigned expression must be a variable or a field");
      note_own_store(t2);
      if (t2.kind == 2) check_stored_key(next, t2.object.p.size(), &f, &t2.key);
      f.append(std::move(next));
    }
    int el = cur().line;
    expect("=", "assignment");
    f.add("=", el);
    const std::size_t from = k_;
    f.append(expr_list());
    if (own && k_ == from + 2) {
      ++own->sanctioned;
      f.add_view(own_site(own, " " + own->count + "=0 ", "", ""), 0);
    }
    return f;
  }
  if (target.kind != 3) fail_at(line, "Incomplete statement: expected assignment or a function call");
  if (target.append_call) {
    if (!target.callee.text.starts_with('\x01')) {
      // an import read through the cache table is read once, before the
      // arguments, as the call reads its function
      const int l = target.callee.line;
      Frag f;
      f.line = line;
      f.add("do local __vx_f=", l);
      f.p.push_back(target.callee);
      f.add(";", l);
      target.callee = Piece{"__vx_f", l};
      f.append(append_call_stat(std::move(target), line));
      f.add(" end", 0);
      return f;
    }
    return append_call_stat(std::move(target), line);
  }
  return first;
}

// table.insert(t, v) as a statement (see expr_stat).
Frag Parser::append_call_stat(Target target, int line) {
  // table.insert(t, v) of the library, on a table without a metatable,
  // is t[#t + 1] = v, which the interpreter runs without a call; the
  // value is read first, as the call's arguments are (a table other
  // than a local's is read into one before it).
  const int l = target.callee.line;
  const bool local_list = target.list.kind == Kind::Name && target.list.local && target.list.p.size() == 1;
  const std::string_view t = local_list ? target.list.p[0].text : std::string_view("__vx_t");
  Frag f;
  f.line = line;
  OwnTable* own = local_list && !own_open_.empty() ? own_table(t) : nullptr;
  if (own) {
    // counted (see OwnTable), the library's insert is a store at the
    // count; another insert is handed the table, which stops the count
    ++own->sanctioned;
    own->inserts = true;
    const std::string x(t), m = own->count, callee(target.callee.text), h = append_hint(),
                      gmt = helper::kGetMetatable, tins = helper::kInsert;
    f.add("do local __vx_v=", l);
    const bool value_never_nil = never_nil(target.value);
    f.append(Frag(target.value));
    const std::string general = "if " + callee + "==" + tins + " and " + gmt + "(" + x +
                                ")==nil then local __vx_k=" + h + "+1;if " + x + "[__vx_k]~=nil or(__vx_k~=1 and " +
                                x + "[" + h + "]==nil) then __vx_k=#" + x + "+1 end;" + h + "=__vx_k;" + x +
                                "[__vx_k]=__vx_v else " + callee + "(" + x + ",__vx_v) end";
    const std::string_view rest = own_site(own,
                                           ";if " + callee + "==" + tins + " and " + m + " then if __vx_v~=nil then " +
                                               m + "=" + m + "+1;" + x + "[" + m + "]=__vx_v end else " + general + ";" +
                                               m + "=false end end ",
                                           ";" + general + " end ", ";" + general + " end ");
    if (value_never_nil)
      note_never_nil(target.value, rest,
                     ";if " + callee + "==" + tins + " and " + m + " then " + m + "=" + m + "+1;" + x + "[" + m +
                         "]=__vx_v else " + general + ";" + m + "=false end end ");
    f.add_view(rest, l);
    return f;
  }
  if (local_list) {
    f.add("do local __vx_v=", l);
  } else {
    f.add("do local __vx_t,__vx_v=", l);
    f.append(std::move(target.list));
    f.add(",", l);
  }
  f.append(std::move(target.value));
  f.add(";if ", l);
  f.p.push_back(target.callee);
  f.add("==", l);
  f.add(helper::kInsert, l);
  f.add(" and ", l);
  f.add(helper::kGetMetatable, l);
  f.add("(", l);
  f.add_view(t, l);
  f.add(")==nil then ", l);
  // the slot after this statement's last append when it is a border
  // (see t[#t + 1] = v), the length otherwise
  const std::string h = append_hint();
  f.add("local __vx_k=" + h + "+1;if ", l);
  f.add_view(t, l);
  f.add("[__vx_k]~=nil or(__vx_k~=1 and ", l);
  f.add_view(t, l);
  f.add("[" + h + "]==nil) then __vx_k=#", l);
  f.add_view(t, l);
  f.add("+1 end;" + h + "=__vx_k;", l);
  f.add_view(t, l);
  f.add("[__vx_k]=__vx_v else ", l);
  f.p.push_back(target.callee);
  f.add("(", l);
  f.add_view(t, l);
  f.add(",__vx_v) end end", 0);
  return f;
}

// target op= rhs, with the target's object and key evaluated once.
Frag Parser::compound(Frag whole, Target target, const char* op, int opl, Frag rhs, int line) {
  Frag f;
  f.line = line;
  auto apply = [&](Frag& out, Frag current) {
    std::string o = op;
    if (o == "..") {
      Frag c;
      c.kind = Kind::Concat;
      c.operands.push_back(std::move(current));
      if (rhs.kind == Kind::Concat && rhs.p.empty())
        for (auto& x : rhs.operands) c.operands.push_back(std::move(x));
      else {
        Frag r;
        r.add("(", opl);
        r.append(std::move(rhs));
        r.add(")", 0);
        c.operands.push_back(std::move(r));
      }
      out.append(std::move(c));
    } else if (o == "//") {
      out.add(helper::kIdiv, opl);
      out.add("(", opl);
      out.append(std::move(current));
      out.add(",", opl);
      out.append(std::move(rhs));
      out.add(")", 0);
    } else if (o == "^" && power_shortcut(current, rhs, opl, out)) {
    } else {
      out.append(std::move(current));
      out.add(o, opl);
      out.add("(", opl);
      out.append(std::move(rhs));
      out.add(")", 0);
    }
  };
  if (target.kind == 0) {
    Frag cur = whole;
    f.append(std::move(whole));
    f.add("=", opl);
    apply(f, std::move(cur));
    return f;
  }
  f.add("do", line);
  f.add("local", line);
  f.add("__vx_o", line);
  if (target.kind == 2) {
    f.add(",", line);
    f.add("__vx_k", line);
  }
  f.add("=", line);
  f.append(std::move(target.object));
  if (target.kind == 2) {
    f.add(",", target.line);
    f.append(std::move(target.key));
  }
  f.add(";", 0);
  auto slot = [&]() {
    Frag s;
    if (target.kind == 2) {
      s.add("__vx_o[__vx_k]", 0);
    } else if (lua_only_keyword(target.field)) {
      s.add("__vx_o[" + quote(target.field) + "]", 0);
    } else {
      s.add("__vx_o." + target.field, 0);
    }
    return s;
  };
  f.append(slot());
  f.add("=", opl);
  apply(f, slot());
  f.add("end", 0);
  return f;
}

}  // namespace vx_luau::detail
