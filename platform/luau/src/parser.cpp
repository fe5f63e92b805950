// The parser's token handling and the expressions it reads.
#include "parser.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "helpers.hpp"

namespace vx_luau::detail {

std::string Parser::describe(const Tok& t) {
  switch (t.type) {
    case T::Eof: return "<eof>";
    case T::String: return "string";
    case T::InterpSimple:
    case T::InterpBegin:
    case T::InterpMid:
    case T::InterpEnd: return "interpolated string";
    default: return "'" + t.text + "'";
  }
}

void Parser::fail_expected(const std::string& what, const std::string& context) {
  std::string m = "Expected " + what;
  if (!context.empty()) m += " when parsing " + context;
  m += ", got " + describe(cur());
  fail(m);
}

void Parser::expect(const char* s, const char* context) {
  if (!tok_is(cur(), s) || cur().type == T::String) fail_expected(std::string("'") + s + "'", context);
  advance();
}

// A closing keyword that matches an opening one: Luau names the opener.
void Parser::expect_match(const char* s, const char* opener, const Tok& open) {
  if (tok_is(cur(), s) && cur().type != T::String) {
    advance();
    return;
  }
  std::string m = std::string("Expected '") + s + "' (to close '" + opener + "' at ";
  if (open.line == cur().line)
    m += "column " + std::to_string(open.col);
  else
    m += "line " + std::to_string(open.line);
  m += "), got " + describe(cur());
  fail(m);
}

std::string Parser::name(const char* context) {
  if (cur().type != T::Name || is_reserved(cur().text)) fail_expected("identifier", context);
  std::string n = cur().text;
  advance();
  return n;
}

bool Parser::block_end() const {
  const Tok& t = cur();
  if (t.type == T::Eof) return true;
  if (t.type != T::Name) return false;
  return t.text == "end" || t.text == "else" || t.text == "elseif" || t.text == "until";
}

// ---- expressions ----

Frag Parser::expr_list(std::size_t* first_end) {
  Frag f = expr();
  std::size_t count = 1;
  if (first_end) *first_end = f.p.size();
  // A lone call or `...` gives all its values: moved before the handler it
  // would give only its first.
  if (first_end && !is_op(",") && (f.kind == Kind::Call || f.kind == Kind::Vararg)) *first_end = SIZE_MAX - 1;
  while (is_op(",")) {
    int line = cur().line;
    advance();
    f.add(",", line);
    Frag e = expr();
    f.kind = e.kind;
    f.append(std::move(e));
    ++count;
  }
  explist_count_ = count;
  explist_open_ = f.kind == Kind::Call || f.kind == Kind::Vararg;
  return f;
}

Frag Parser::expr() {
  Frag f = subexpr(0);
  if (f.kind == Kind::Concat && f.p.empty()) f = Frag::lower_concat(std::move(f));
  return f;
}

int Parser::left_prio(const std::string& op) {
  // Read by length and bytes: it is asked after every operand.
  const char c0 = op.empty() ? 0 : op[0];
  switch (op.size()) {
    case 1:
      switch (c0) {
        case '<': case '>': return 3;
        case '+': case '-': return 6;
        case '*': case '/': case '%': return 7;
        case '^': return 10;
        default: return -1;
      }
    case 2: {
      const char c1 = op[1];
      if (c0 == 'o' && c1 == 'r') return 1;
      if (c1 == '=' && (c0 == '=' || c0 == '~' || c0 == '<' || c0 == '>')) return 3;
      if (c0 == '.' && c1 == '.') return 5;
      if (c0 == '/' && c1 == '/') return 7;
      return -1;
    }
    case 3: return op == "and" ? 2 : -1;
    default: return -1;
  }
}

int Parser::right_prio(const std::string& op) {
  if (op == "..") return 4;
  if (op == "^") return 9;
  return left_prio(op);
}

bool Parser::binary_op(std::string* op) const {
  const Tok& t = cur();
  if (t.type == T::Op) {
    if (left_prio(t.text) > 0) {
      *op = t.text;
      return true;
    }
  } else if (t.type == T::Name && (t.text == "and" || t.text == "or")) {
    *op = t.text;
    return true;
  }
  return false;
}

Frag Parser::subexpr(int limit) {
  Depth d(this);
  Frag left;
  const Tok& t = cur();
  if (t.type == T::Op && t.text == "-" && ahead(1).type == T::Integer) {
    // a minus written on an integer literal is part of the literal: the
    // type has no unary minus of its own
    advance();
    negate_integer_ = true;
    left = subexpr(kUnary);
  } else if ((t.type == T::Name && t.text == "not") || (t.type == T::Op && (t.text == "-" || t.text == "#"))) {
    std::string op = t.text;
    int line = t.line;
    advance();
    Frag operand = subexpr(kUnary);
    left.line = line;
    OwnTable* own = op == "#" && !own_open_.empty() && operand.kind == Kind::Name && operand.local &&
                            operand.p.size() == 1
                        ? own_table(operand.p[0].text)
                        : nullptr;
    if (own) {
      // A table of the function's own has no metatable while it is
      // counted, nor any when it is never handed out; a text local never
      // assigned holds its string (see OwnTable).
      const std::string x(operand.p[0].text);
      const std::string general = "((" + std::string(helper::kGetMetatable) + "(" + x + ")==nil) and #" + x + " or " +
                                  helper::kLen + "(" + x + "))";
      if (!own->text) ++own->sanctioned;
      left.add_view(own_site(own, own->text ? " " + general + " " : " (" + own->count + " or " + general + ") ",
                             " (#" + x + ") ", " " + general + " "),
                    line);
    } else if (op == "#" && operand.kind == Kind::Name && operand.local && operand.p.size() == 1) {
      // A local read thrice costs nothing: a table without a metatable (no
      // `__len`, not frozen) takes the virtual machine's own length, which
      // is what the helper would answer; anything else goes to the helper.
      std::string_view x = operand.p[0].text;
      left.add("((", line);
      left.add(helper::kGetMetatable, line);
      left.add("(", line);
      left.add_view(x, line);
      left.add(")==nil) and #", line);
      left.add_view(x, line);
      left.add(" or ", line);
      left.add(helper::kLen, line);
      left.add("(", line);
      left.add_view(x, line);
      left.add("))", line);
    } else if (op == "#") {
      // Parenthesised so `return #x` is no tail call: the helper's error
      // then still names the script's line.
      left.add("(", line);
      left.add(helper::kLen, line);
      left.add("(", line);
      left.append(std::move(operand));
      left.add(")", 0);
      left.add(")", 0);
    } else {
      if (op == "-") inner_arith(operand, left);
      left.add(op, line);
      left.append(std::move(operand));
    }
  } else {
    left = simple_expr();
  }
  std::string op;
  while (binary_op(&op) && left_prio(op) > limit) {
    int line = cur().line;
    advance();
    Frag out;
    out.line = left.line;
    if (op == "..") {
      // A chain a .. b .. c is read in a loop, not by recursion, so long
      // chains do not reach the nesting limit; it becomes one call.
      out.kind = Kind::Concat;
      out.operands.push_back(std::move(left));
      for (;;) {
        out.operands.push_back(subexpr(left_prio("..")));
        if (!(cur().type == T::Op && cur().text == "..")) break;
        advance();
      }
      left = std::move(out);
      continue;
    }
    Frag right = subexpr(right_prio(op));
    const auto plain_operand = [](const Frag& f) {
      return f.p.size() == 1 && (f.number || (f.kind == Kind::Name && f.local));
    };
    // Arithmetic of plain operands on one line may be read twice too: with
    // numbers in its locals it is a number and reading it does nothing else.
    const auto arith_operand = [line](const Frag& f) {
      return f.arith && std::all_of(f.p.begin(), f.p.end(), [&](const Piece& p) { return p.line == 0 || p.line == line; });
    };
    if (op == "//" && (plain_operand(left) || arith_operand(left)) && (plain_operand(right) || arith_operand(right))) {
      // Operands read twice cost nothing: two numbers divide and floor in
      // the interpreter (as Luau does, floor(a / b)); anything else still
      // goes to the helper, for `__idiv` and Luau's message. A numeric
      // literal needs no check, nor (once its loop is read) a loop's
      // control variable the body leaves alone.
      const auto text_of = [](const Frag& f) {
        std::string t;
        for (const Piece& p : f.p) {
          if (!t.empty()) t += ' ';
          t.append(p.text);
        }
        return t;
      };
      const std::string a = text_of(left), b = text_of(right);
      out.add("((", left.line);
      FloorDivision* site = nullptr;
      std::vector<std::pair<std::string*, NumberVar*>> checks;
      std::vector<std::string_view> checked;
      for (const Frag* f : {&left, &right}) {
        if (f->number) continue;
        std::vector<std::string_view> names = f->arith ? f->arith_names : std::vector<std::string_view>{f->p[0].text};
        for (std::string_view n : names) {
          if (std::find(checked.begin(), checked.end(), n) != checked.end()) continue;
          checked.push_back(n);
          g_arena->push_back(std::string(helper::kType) + "(" + std::string(n) + ")==\"number\" and ");
          std::string* check = &g_arena->back();
          // a constant is a number: its check goes where it holds
          if (std::size_t c = 0; constant_of_site(n, &c)) {
            out.add_view(constant_site(c, "", *check), left.line);
            checks.emplace_back(check, nullptr);
            continue;
          }
          out.add_view(*check, left.line);
          checks.emplace_back(check, number_var(std::string(n)));
        }
      }
      out.add(helper::kFloor, left.line);
      out.add("(", left.line);
      const bool any_check = !checks.empty();
      out.append(std::move(left));
      out.add("/", line);
      out.append(std::move(right));
      out.add(")", line);
      if (any_check) {
        g_arena->push_back(std::string(" or ") + helper::kIdiv + "(" + a + "," + b + ")");
        out.add_view(g_arena->back(), line);
        for (const auto& c : checks) {
          if (!c.second) continue;
          if (!site) {
            site = &divisions_.emplace_back();
            site->fallback = &g_arena->back();
            site->checks_left = static_cast<int>(checks.size());
          }
          c.second->checks.emplace_back(c.first, site);
        }
      }
      out.add("))", 0);
    } else if (op == "//") {
      out.add("(", left.line);
      out.add(helper::kIdiv, left.line);
      out.add("(", left.line);
      out.append(std::move(left));
      out.add(",", line);
      out.append(std::move(right));
      out.add(")", 0);
      out.add(")", 0);
    } else if ((op == "==" || op == "~=") && left.kind == Kind::Name && right.kind == Kind::Name &&
               left.p.size() == 1 && right.p.size() == 1) {
      // Two names read twice cost nothing: an object equal to itself
      // still asks its `__eq` (the helper runs only when the virtual
      // machine found the two equal, and not for numbers, which most such
      // comparisons are and which have none). Other operands keep the
      // plain comparison, which must not read them twice.
      std::string_view a = left.p[0].text, b = right.p[0].text;
      out.add(op == "==" ? "((" : "(not (", left.line);
      out.add_view(a, left.line);
      out.add("==", line);
      out.add_view(b, line);
      out.add(" and (", line);
      out.add(helper::kType, line);
      out.add("(", line);
      out.add_view(a, line);
      out.add(")==\"number\" or ", line);
      out.add(helper::kEq, line);
      out.add("(", line);
      out.add_view(a, line);
      out.add(",", line);
      out.add_view(b, line);
      out.add("))))", line);
    } else if (op == "^" && power_shortcut(left, right, line, out)) {
    } else {
      if (op == "+" || op == "-" || op == "*" || op == "/" || op == "%" || op == "^") {
        inner_arith(left, out);
        if (out.arith) {
          const std::vector<std::string_view> names = std::move(out.arith_names);
          out.arith_names.clear();
          out.arith = false;
          inner_arith(right, out);
          if (out.arith) out.arith_names.insert(out.arith_names.begin(), names.begin(), names.end());
        }
      }
      out.append(std::move(left));
      out.add(op, line);
      out.append(std::move(right));
    }
    left = std::move(out);
  }
  return left;
}

namespace {

// The value of arithmetic of numeric literals alone (`2`, `(0.5 % 10)`,
// `-(1/2)`), computed as Luau's compiler folds it; false for anything else.
class LiteralArith {
 public:
  // `site`: the value of a local constant's site (its text, marks
  // included), false when the text is not one
  using SiteValue = std::function<bool(std::string_view, double*)>;
  LiteralArith(std::string text, SiteValue site) : s_(std::move(text)), site_(std::move(site)) {}

  bool value(double* v) {
    if (!expr(0, v, 0)) return false;
    skip();
    return i_ == s_.size();
  }

 private:
  void skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool word(std::string_view w) {
    if (s_.compare(i_, w.size(), w) != 0) return false;
    const std::size_t after = i_ + w.size();
    if (after < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[after])) || s_[after] == '_')) return false;
    i_ = after;
    return true;
  }
  bool open() { return close('('); }
  bool close(char c) {
    skip();
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool simple(double* v, int depth) {
    skip();
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '(') {
      ++i_;
      if (!expr(0, v, depth + 1)) return false;
      skip();
      if (i_ >= s_.size() || s_[i_] != ')') return false;
      ++i_;
      return true;
    }
    // `a // b` of literals is written floor(a / b), or the division helper
    if (word(helper::kFloor)) {
      if (!open() || !expr(0, v, depth + 1) || !close(')')) return false;
      *v = std::floor(*v);
      return true;
    }
    if (word(helper::kIdiv)) {
      double d = 0;
      if (!open() || !expr(0, v, depth + 1) || !close(',') || !expr(0, &d, depth + 1) || !close(')')) return false;
      *v = std::floor(*v / d);
      return true;
    }
    if (s_[i_] == '\x07') {
      const std::size_t end = s_.find('\x07', i_ + 1);
      if (end == std::string::npos || !site_ || !site_(std::string_view(s_).substr(i_, end + 1 - i_), v)) return false;
      i_ = end + 1;
      return true;
    }
    if (!std::isdigit(static_cast<unsigned char>(s_[i_])) && s_[i_] != '.') return false;
    const char* start = s_.c_str() + i_;
    char* end = nullptr;
    *v = std::strtod(start, &end);
    if (end == start) return false;
    i_ += static_cast<std::size_t>(end - start);
    return true;
  }
  // Lua's binding powers: + - 6, * / % 7, unary minus 8, ^ 10 (right 9).
  bool expr(int limit, double* v, int depth) {
    if (depth > 32) return false;
    skip();
    if (i_ < s_.size() && s_[i_] == '-') {
      ++i_;
      if (!expr(8, v, depth + 1)) return false;
      *v = -*v;
    } else if (!simple(v, depth)) {
      return false;
    }
    for (;;) {
      skip();
      if (i_ >= s_.size()) return true;
      const char op = s_[i_];
      int left = 0, right = 0;
      if (op == '+' || op == '-') left = right = 6;
      else if (op == '*' || op == '/' || op == '%') left = right = 7;
      else if (op == '^') left = 10, right = 9;
      else return true;
      if (left <= limit) return true;
      ++i_;
      double r = 0;
      if (!expr(right, &r, depth + 1)) return false;
      if (op == '+') *v += r;
      else if (op == '-') *v -= r;
      else if (op == '*') *v *= r;
      else if (op == '/') *v /= r;
      else if (op == '%') *v = *v - std::floor(*v / r) * r;
      else *v = std::pow(*v, r);
    }
  }

  std::string s_;
  SiteValue site_;
  std::size_t i_ = 0;
};

std::string text_of(const Frag& f) {
  std::string text;
  for (const Piece& piece : f.p) {
    if (!text.empty()) text.push_back(' ');
    text.append(piece.text);
  }
  return text;
}

}  // namespace

// The value of arithmetic of numeric literals and local constants, with the
// constants it read (none: literals alone).
bool Parser::constant_value(const Frag& f, double* v, std::vector<std::size_t>* read) const {
  if (f.kind == Kind::Call || f.kind == Kind::Vararg || f.kind == Kind::Concat) return false;
  return LiteralArith(text_of(f), [&](std::string_view site, double* value) {
           std::size_t c = 0;
           if (!constant_of_site(site, &c)) return false;
           *value = constants_[c].value;
           read->push_back(c);
           return true;
         }).value(v);
}

// A constant that holds when every one of `read` does: a choice between two
// texts that waits on them all.
std::size_t Parser::constant_of_all(std::vector<std::size_t> read) {
  Constant all;
  all.open = false;
  all.named = true;
  all.deps = std::move(read);
  constants_.push_back(std::move(all));
  return constants_.size() - 1;
}

// A constant power of 2, 0.5 or 3 (arithmetic of literals and local
// constants folded first), as Luau computes it: x * x, the square root and
// x * x * x, where pow differs in the sign of a zero or a NaN and in the
// last bit of some cubes. A constant base is left to `^`, which raises it
// with pow, as Luau's compiler folds it. A local is tested inline; any
// other base is read once, by the power helper. What a local constant
// makes of it waits for the chunk's end, where it is known whether the
// local stayed constant. False (nothing moved) when the shortcut does not
// apply.
bool Parser::power_shortcut(Frag& base, Frag& exponent, int line, Frag& out) {
  double k = 0, b = 0;
  std::vector<std::size_t> k_read, base_read;
  if (!constant_value(exponent, &k, &k_read) || (k != 2 && k != 0.5 && k != 3)) return false;
  const bool base_constant = constant_value(base, &b, &base_read);
  if (base_constant && base_read.empty()) return false;
  const std::string ks = k == 2 ? "2" : k == 3 ? "3" : "0.5";
  const std::string k_text = text_of(exponent);
  const std::ptrdiff_t k_holds = k_read.empty() ? -1 : static_cast<std::ptrdiff_t>(constant_of_all(k_read));
  const std::ptrdiff_t base_holds = base_constant ? static_cast<std::ptrdiff_t>(constant_of_all(base_read)) : -1;
  // Luau's form, or pow where the base is constant or the exponent is not
  const auto choose = [&](std::string special, std::string pow) {
    std::string text = std::move(special);
    if (k_holds >= 0) text = std::string(constant_site(static_cast<std::size_t>(k_holds), std::move(text), pow));
    if (base_holds >= 0) text = std::string(constant_site(static_cast<std::size_t>(base_holds), pow, std::move(text)));
    return text;
  };
  const bool name = base.kind == Kind::Name && base.local && base.p.size() == 1;
  const std::string x = name ? std::string(base.p[0].text) : std::string();
  // a name, or the site of a local constant (either way it may be read
  // three times)
  if (name && !x.empty() &&
      (base_constant || std::all_of(x.begin(), x.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))) {
    const std::string fast = k == 2   ? "(" + x + "*" + x + ")"
                             : k == 3 ? "(" + x + "*" + x + "*" + x + ")"
                                      : std::string(helper::kSqrt) + "(" + x + ")";
    out.add(choose(std::string("((") + helper::kType + "(" + x + ")==\"number\") and " + fast + " or " + x + "^" + ks + ")",
                   "(" + x + "^" + k_text + ")"),
            line);
    return true;
  }
  // in parentheses: never a tail call, so an error keeps the script's line
  const int first = base.line ? base.line : line;
  out.add(choose(std::string("(") + helper::kPow + "(", "(("), first);
  out.append(std::move(base));
  out.add(choose("," + ks + "))", ")^" + k_text + ")"), line);
  return true;
}

// `out` is arithmetic of plain operands when `inner` is such an operand or
// such arithmetic itself; it then learns the locals to check.
void Parser::inner_arith(const Frag& inner, Frag& out) {
  if (inner.arith) {
    out.arith = true;
    out.arith_names = inner.arith_names;
  } else if (inner.p.size() == 1 && inner.number) {
    out.arith = true;
  } else if (inner.p.size() == 1 && inner.kind == Kind::Name && inner.local) {
    out.arith = true;
    out.arith_names.push_back(inner.p[0].text);
  }
}

Frag Parser::function_body(int line, const char* opener_text, const Tok& opener, bool method) {
  Frag f;
  f.line = line;
  const std::size_t declared = declared_functions_.size();
  declared_functions_.push_back({line, line, std::move(next_function_name_)});
  next_function_name_.clear();
  if (is_op("<")) type_params_decl();
  const Tok open = cur();
  expect("(", "function");
  open_scope();
  if (method) declare("self");
  f.add("(", open.line);
  bool first = true;
  bool takes_varargs = false;
  while (!is_op(")")) {
    if (!first) {
      expect(",", "function parameter list");
      f.add(",", 0);
    }
    first = false;
    if (is_op("...")) {
      takes_varargs = true;
      f.add("...", cur().line);
      advance();
      if (is_op(":")) {
        advance();
        if (cur().type == T::Name && tok_is(ahead(), "...")) {
          advance();
          advance();
        } else {
          type();
        }
      }
      break;
    }
    int nl = cur().line;
    std::string n = name("function parameter list");
    declare(n);
    f.add(safe_name(n), nl);
    if (is_op(":")) {
      advance();
      type();
    }
  }
  expect_match(")", "(", open);
  f.add(")", 0);
  if (is_op(":")) {
    advance();
    return_type();
  }
  loops_.push_back(nullptr);
  vararg_.push_back(takes_varargs);
  calls_import_.push_back(false);
  body_scope_next_ = hoist_bodies_;
  int body_table = body_seq_ + 1;  // block() opens the body's scope first
  append_hints_.push_back(0);
  const std::size_t calls_before = calls_;
  Frag body = block();
  if (append_hints_.back() > 0) body.p.insert(body.p.begin(), Piece{keep(hint_locals(append_hints_.back())), 0});
  append_hints_.pop_back();
  if (hoist_bodies_) body.p.insert(body.p.begin(), Piece{keep("local __vx_f" + std::to_string(body_table) + "={};"), 0});
  close_scope();
  vararg_.pop_back();
  loops_.pop_back();
  if (calls_import_.back()) {
    // A function calling an import's own local keeps the reading function
    // alive too (so reaching the environment can still reach that local), in
    // code that never runs: after a return that takes the place of falling
    // off the body's end.
    body.p.insert(body.p.begin(), Piece{"do ", 0});
    body.add(" end do return end local _=__vx_s ", 0);
  }
  calls_import_.pop_back();
  // So does each call: recursion and a tail call's loop run no loop. A body
  // that calls nothing makes neither, and its callers' checks stop it: it
  // only counts.
  body.p.insert(body.p.begin(), Piece{calls_ != calls_before ? helper::call_check() : helper::kCountedCallCheck, 0});
  f.append(std::move(body));
  int end_line = cur().line;
  expect_match("end", opener_text, opener);
  f.add("end", end_line);
  declared_functions_[declared].last = end_line;
  return f;
}

Frag Parser::table_constructor() {
  Frag f;
  const Tok open = cur();
  f.line = open.line;
  advance();
  f.add("{", open.line);
  bool keyed = false, nil_item = false, duplicate = false;
  Kind last = Kind::Other;
  // The constructor once more as the helper takes it: a letter per item
  // ('k' a key and its value, 'l' a value of the list) and the items' text.
  std::string shape;
  Frag items;
  std::vector<std::string> constant_keys;
  auto note_key = [&](std::string key) {
    if (std::find(constant_keys.begin(), constant_keys.end(), key) != constant_keys.end()) duplicate = true;
    constant_keys.push_back(std::move(key));
  };
  auto one_value = [](Frag&& e) {
    Frag out;
    const bool many = e.kind == Kind::Call || e.kind == Kind::Vararg;
    if (many) out.add("(", 0);
    out.append(std::move(e));
    if (many) out.add(")", 0);
    return out;
  };
  while (!is_op("}")) {
    if (!shape.empty()) items.add(",", 0);
    if (is_op("[")) {
      f.add("[", cur().line);
      advance();
      Frag key = expr();
      if (key.p.size() == 1 && (key.number || key.p[0].text.starts_with('"'))) note_key(std::string(key.p[0].text));
      key.p.insert(key.p.begin(), Piece{"[", 0});
      key.add("]", 0);
      check_stored_key(key, 0, nullptr, &key);
      key.p.erase(key.p.begin());
      key.p.pop_back();
      Frag key_copy = key;
      f.append(std::move(key));
      expect("]", "table field");
      f.add("]", 0);
      int l = cur().line;
      expect("=", "table field");
      f.add("=", l);
      Frag value = expr();
      Frag value_copy = value;
      f.append(std::move(value));
      items.append(one_value(std::move(key_copy)));
      items.add(",", 0);
      items.append(one_value(std::move(value_copy)));
      shape += 'k';
      keyed = true;
      last = Kind::Other;
    } else if (cur().type == T::Name && tok_is(ahead(), "=") && ahead().type == T::Op) {
      std::string n = cur().text;
      int l = cur().line;
      note_key(quote(n));
      if (lua_only_keyword(n)) {
        f.add("[" + quote(n) + "]", l);
      } else {
        f.add(n, l);
      }
      items.add(quote(n), l);
      items.add(",", 0);
      advance();
      advance();
      f.add("=", l);
      if (is_kw("function")) next_function_name_ = n;
      Frag value = expr();
      Frag value_copy = value;
      f.append(std::move(value));
      items.append(one_value(std::move(value_copy)));
      shape += 'k';
      keyed = true;
      last = Kind::Other;
    } else {
      Frag item = expr();
      last = item.kind;
      if (item.p.size() == 1 && item.p[0].text == "nil") nil_item = true;
      Frag copy = item;
      f.append(std::move(item));
      items.append(std::move(copy));
      shape += 'l';
    }
    if (is_op(",") || is_op(";")) {
      f.add(",", cur().line);
      advance();
      continue;
    }
    break;
  }
  int cl = cur().line;
  expect_match("}", "{", open);
  const bool list_shaped = nil_item || last == Kind::Call || last == Kind::Vararg;
  if (!keyed && list_shaped) {
    // A list with holes, or ending in a call or `...`: LuaJIT would size its
    // array part differently from Luau and `#` would find another border.
    if (f.p.size() > 1 && f.p.back().text == ",") f.p.pop_back();
    f.p.front().text = "__vx_arr(";
    f.add(")", cl);
  } else if (keyed && (list_shaped || duplicate)) {
    // The same with keys too, or a key given twice (LuaJIT stores constant
    // fields first, so a later constant would not win over a computed one):
    // every item stored in the order written. A final call or `...` gives
    // the list all its values.
    if (last == Kind::Call || last == Kind::Vararg) shape.pop_back();
    Frag out;
    out.line = f.line;
    out.add(std::string(helper::kArr) + "(" + helper::kArr + ",", open.line);
    out.add(quote(shape), open.line);
    out.add(",", 0);
    out.append(std::move(items));
    out.add(")", cl);
    f = std::move(out);
  } else {
    f.add("}", cl);
  }
  f.kind = Kind::Truthy;
  return f;
}

Frag Parser::interp_string() {
  Frag f;
  f.line = cur().line;
  f.kind = Kind::Truthy;
  if (cur().type == T::InterpSimple) {
    f.add(quote(cur().text), cur().line);
    advance();
    return f;
  }
  const std::size_t begin = k_;
  f.add(helper::kInterp, cur().line);
  f.add("(", cur().line);
  f.add(quote(cur().text), cur().line);
  advance();
  for (;;) {
    if (cur().type == T::InterpEnd || cur().type == T::InterpMid)
      fail("Malformed interpolated string, expected expression inside '{}'");
    f.add(",", 0);
    f.add("(", 0);
    f.append(expr());
    f.add(")", 0);
    if (cur().type == T::InterpMid) {
      f.add(",", 0);
      f.add(quote(cur().text), cur().line);
      advance();
      continue;
    }
    if (cur().type == T::InterpEnd) {
      // an empty tail adds nothing to the text: the helper is not handed it
      if (!cur().text.empty()) {
        f.add(",", 0);
        f.add(quote(cur().text), cur().line);
      }
      advance();
      break;
    }
    fail("Malformed interpolated string; did you forget to add a '}'?");
  }
  f.add(")", 0);
  interp_read_ = {begin, k_};
  return f;
}

Frag Parser::if_expr() {
  // if c then a {elseif c then b} else d
  struct Arm {
    Frag cond;
    Frag value;
  };
  std::vector<Arm> arms;
  Frag otherwise;
  int line = cur().line;
  advance();
  for (;;) {
    Arm a;
    a.cond = expr();
    expect("then", "if then else expression");
    a.value = expr();
    arms.push_back(std::move(a));
    if (is_kw("elseif")) {
      advance();
      continue;
    }
    expect("else", "if then else expression");
    otherwise = expr();
    break;
  }
  // From the last arm back, each `if c then a else rest` is `c and a or
  // rest` when a cannot be false or nil, `not c and rest or a` when rest
  // cannot (if both stand on one line, so each keeps its line), and boxed
  // otherwise, `(c and {a} or {rest})[1]`, which costs a table each time.
  const auto lines = [](const Frag& x, int* lo, int* hi) {
    for (const Piece& p : x.p) {
      if (p.line == 0) continue;
      *lo = std::min(*lo, p.line);
      *hi = std::max(*hi, p.line);
    }
  };
  Frag rest = std::move(otherwise);
  for (auto it = arms.rbegin(); it != arms.rend(); ++it) {
    Frag& a = it->value;
    int lo = INT_MAX, hi = 0, cond_lo = INT_MAX, cond_hi = 0;
    lines(a, &lo, &hi);
    lines(rest, &lo, &hi);
    lines(it->cond, &cond_lo, &cond_hi);
    const bool negate = a.kind != Kind::Truthy && rest.kind == Kind::Truthy && (hi == 0 || (lo == hi && cond_hi <= lo));
    Frag f;
    f.line = it == arms.rend() - 1 ? line : it->cond.line;
    f.add(negate ? "((not(" : "((", it == arms.rend() - 1 ? line : 0);
    f.append(std::move(it->cond));
    f.add(negate ? "))" : ")", 0);
    f.add("and", 0);
    if (a.kind == Kind::Truthy) {
      const bool truthy = rest.kind == Kind::Truthy;
      f.add("(", 0);
      f.append(std::move(a));
      f.add(")or(", 0);
      f.append(std::move(rest));
      f.add("))", 0);
      if (truthy) f.kind = Kind::Truthy;
    } else if (negate) {
      f.add("(", 0);
      f.append(std::move(rest));
      f.add(")or(", 0);
      f.append(std::move(a));
      f.add("))", 0);
    } else {
      f.add("{", 0);
      f.append(std::move(a));
      f.add("}or{", 0);
      f.append(std::move(rest));
      f.add("})[1]", 0);
    }
    rest = std::move(f);
  }
  rest.line = line;
  return rest;
}

Frag Parser::simple_expr() {
  Depth d(this);
  const Tok& t = cur();
  Frag f;
  f.line = t.line;
  switch (t.type) {
    case T::Number:
      f.add(number_text(t.num), t.line);
      f.kind = Kind::Truthy;
      f.number = true;
      advance();
      return cast_suffix(std::move(f));
    case T::Integer: {
      unsigned long long v = t.ival;
      if (negate_integer_) v = 0ULL - v;
      negate_integer_ = false;
      f.add(std::string(helper::kInteger) + "(" + std::to_string(v >> 32) + "," + std::to_string(v & 0xFFFFFFFFULL) + ")",
            t.line);
      f.kind = Kind::Truthy;
      advance();
      return cast_suffix(std::move(f));
    }
    case T::String:
      f.add(quote(t.text), t.line);
      f.kind = Kind::Truthy;
      advance();
      return cast_suffix(std::move(f));
    case T::InterpSimple:
    case T::InterpBegin:
      return cast_suffix(interp_string());
    case T::Op:
      if (t.text == "{") return cast_suffix(table_constructor());
      if (t.text == "...") {
        if (!vararg_.back()) fail("Cannot use '...' outside of a vararg function");
        f.add("...", t.line);
        f.kind = Kind::Vararg;
        advance();
        return cast_suffix(std::move(f));
      }
      if (t.text == "@") {
        attributes();
        if (!is_kw("function")) fail_expected("'function'", "");
        return simple_expr();
      }
      break;
    case T::Name:
      if (t.text == "nil" || t.text == "false") {
        f.add(t.text, t.line);
        advance();
        return cast_suffix(std::move(f));
      }
      if (t.text == "true") {
        f.add(t.text, t.line);
        f.kind = Kind::Truthy;
        advance();
        return cast_suffix(std::move(f));
      }
      if (t.text == "function") {
        const Tok opener = t;
        advance();
        f.add("function", opener.line);
        f.append(function_body(opener.line, "function", opener, false));
        f.kind = Kind::Truthy;
        return cast_suffix(std::move(f));
      }
      if (t.text == "if") return cast_suffix(if_expr());
      break;
    default:
      break;
  }
  Frag pe = primary_and_suffixes(nullptr);
  return cast_suffix(std::move(pe));
}

Frag Parser::cast_suffix(Frag f) {
  while (is_op("::")) {
    advance();
    type();
    if (f.kind == Kind::Call || f.kind == Kind::Vararg) {
      // a cast keeps one value
      Frag g;
      g.line = f.line;
      g.add("(", f.line);
      g.append(std::move(f));
      g.add(")", 0);
      f = std::move(g);
    }
  }
  return f;
}

Frag Parser::primary() {
  const Tok& t = cur();
  Frag f;
  f.line = t.line;
  if (t.type == T::Name && !is_reserved(t.text)) {
    if (names_read_) names_read_->push_back(t.text);
    if (imports_ && (t.text == "getfenv" || t.text == "setfenv") && !is_local(t.text)) imports_->fenv = true;
    if (const std::string* field = hoisted(t.text)) {
      f.add(*field, t.line);
    } else if (const std::ptrdiff_t c = constants_.empty() ? -1 : constant_of(t.text); c >= 0) {
      const auto n = static_cast<std::size_t>(c);
      f.add_view(constant_site(n, constants_[n].named ? safe_name(t.text) : constants_[n].text, safe_name(t.text)),
                 t.line);
      f.local = true;
    } else {
      f.add(safe_name(t.text), t.line);
      f.local = is_local(t.text);
    }
    f.kind = Kind::Name;
    advance();
    return f;
  }
  if (is_op("(")) {
    const Tok open = t;
    advance();
    f.add("(", open.line);
    Frag inner = expr();
    inner_arith(inner, f);
    f.append(std::move(inner));
    // Closing brackets keep their own line: a call's "(" may follow them.
    int cl = cur().line;
    expect_match(")", "(", open);
    f.add(")", cl);
    return f;
  }
  fail_expected("identifier", "expression");
}

Frag Parser::call_args(std::size_t* first_end) {
  ++calls_;
  if (first_end) *first_end = SIZE_MAX;
  Frag f;
  const Tok& t = cur();
  f.line = t.line;
  // The parenthesis stays on the callee's line: Lua reads "f\n(" as two
  // statements.
  if (t.type == T::String) {
    f.add("(", 0);
    f.add(quote(t.text), t.line);
    f.add(")", 0);
    advance();
    return f;
  }
  if (is_op("{")) {
    f.add("(", 0);
    f.append(table_constructor());
    f.add(")", 0);
    return f;
  }
  const Tok open = t;
  expect("(", "function call");
  f.add("(", open.line);
  if (first_end) *first_end = 0;
  if (!is_op(")")) {
    std::size_t first = 0;
    f.append(expr_list(first_end ? &first : nullptr));
    if (first_end) *first_end = first == SIZE_MAX - 1 ? first : 1 + first;  // after the "("
  }
  int cl = cur().line;
  expect_match(")", "(", open);
  f.add(")", cl);
  return f;
}

bool Parser::at_call_args() const {
  return is_op("(") || is_op("{") || cur().type == T::String;
}

// Parses a suffixed expression. When `target` is given, the last suffix is
// kept apart so an assignment can rebuild it.
Frag Parser::primary_and_suffixes(Target* target) {
  const bool named = target && cur().type == T::Name;
  const std::string first_name = named ? cur().text : std::string();
  const int first_line = cur().line;
  Frag obj = primary();
  const bool obj_constant = obj.kind == Kind::Name && obj.p.size() == 1 && !obj.p[0].text.empty() &&
                            obj.p[0].text.front() == '\x07';
  const std::string_view obj_text = obj_constant ? obj.p[0].text : std::string_view();
  // A table of the function's own is only indexed here; called, method
  // called or read by another function, it may be reached by other code.
  OwnTable* own = nullptr;
  if (!own_open_.empty() && obj.kind == Kind::Name && obj.local && obj.p.size() == 1) {
    own = own_table(obj.p[0].text);
    if (own && own->fn != append_hints_.size()) own->escaped = true;
  }
  // A global library name (or its field, `math.floor`) may be an import.
  bool library = false;
  const bool import_root = imports_ && imports_->enabled && obj.kind == Kind::Name && !obj.local &&
                           obj.p.size() == 1 && importable_root(obj.p[0].text, &library) &&
                           std::find(imports_->excluded.begin(), imports_->excluded.end(), obj.p[0].text) ==
                               imports_->excluded.end();
  std::string import_chain;  // the import's text as the script wrote it
  std::size_t import_pieces = 0;
  bool import_called = false;  // the import is called right there
  // A called pcall: where its first argument ends and its call closes.
  std::size_t pcall_first = 0, pcall_close = 0;
  bool pcall_spread = false;  // pcall(...) or pcall(f()): the library's own pcall spreads the values
  bool pcall_empty = false;
  // table.insert(t, v) called through its import: its two arguments, and
  // the size of the whole just after the call.
  std::vector<Frag> append_args;
  std::size_t append_end = 0;
  if (import_root) {
    import_chain = std::string(obj.p[0].text);
    import_pieces = 1;
    import_called = starts_call_args(cur()) && (!is_op("(") || cur().line == prev_line());
    // a library's field on the same line is read through the cache as well
    if (library && is_op(".") && ahead(1).type == T::Name && ahead(1).line == cur().line &&
        cur().line == obj.line && !lua_only_keyword(ahead(1).text)) {
      import_chain += "." + ahead(1).text;
      import_pieces = 3;
      const Tok& after = ahead(2);
      import_called = starts_call_args(after) && (after.type != T::Op || after.text != "(" || after.line == ahead(1).line);
    } else if (library) {
      import_called = false;  // a library table itself is never called
    }
  }
  int last_kind = obj.kind == Kind::Name ? 0 : 4;
  Frag key;
  std::string field;
  int last_line = obj.line;
  Frag whole = std::move(obj);
  Frag before;  // whole minus the last suffix
  bool have_suffix = false;
  bool index_is_append = false;  // the last suffix so far is `[#name + 1]` of the local `name`
  for (;;) {
    const Tok& t = cur();
    if (is_op(".")) {
      index_is_append = false;
      int line = t.line;
      advance();
      int nl = cur().line;
      std::string n = name("field name");
      if (target) before = whole;
      if (lua_only_keyword(n))
        whole.add("[" + quote(n) + "]", nl);
      else {
        whole.add(".", line);
        whole.add(n, nl);
      }
      last_kind = 1;
      field = n;
      last_line = line;
      have_suffix = true;
      whole.kind = Kind::Other;
    } else if (is_op("[")) {
      int line = t.line;
      const bool append_index = target && own_tracking() && !have_suffix && whole.kind == Kind::Name && whole.local &&
                                whole.p.size() == 1 && tok_is(ahead(1), "#") && ahead(2).type == T::Name &&
                                safe_name(ahead(2).text) == whole.p[0].text && tok_is(ahead(3), "+") &&
                                ahead(4).type == T::Number && ahead(4).num == 1 && tok_is(ahead(5), "]");
      index_is_append = append_index;
      advance();
      Frag k = expr();
      int cl = cur().line;
      expect("]", "index expression");
      whole.add("[", line);
      if (target) {
        before = whole;
        before.p.pop_back();
        Frag kc = k;
        whole.append(std::move(kc));
        key = std::move(k);
      } else {
        whole.append(std::move(k));
      }
      whole.add("]", cl);
      last_kind = 2;
      last_line = line;
      have_suffix = true;
      whole.kind = Kind::Other;
    } else if (is_op(":")) {
      if (own && !have_suffix) own->escaped = true;
      int line = t.line;
      advance();
      int nl = cur().line;
      std::string n = name("method name");
      if (lua_only_keyword(n)) fail("Unsupported method name 'goto'");
      if (is_op("<") && tok_is(ahead(1), "<")) {
        // t:m<<number>>(2): the types are dropped
        advance();
        type_args();
        expect(">", "type instantiation");
      }
      if (!at_call_args()) fail_expected("function arguments", "");
      index_is_append = false;
      whole.add(":", line);
      whole.add(n, nl);
      whole.append(call_args());
      whole.kind = Kind::Call;
      last_kind = 3;
      have_suffix = true;
    } else if (at_call_args() && !(cur().type == T::Op && cur().text == "(" && cur().line != prev_line())) {
      if (own && !have_suffix) own->escaped = true;
      // pcall's own arguments, which may take the message handler after
      // the function
      const bool protected_call = call_imports_ && import_called && import_chain == "pcall" &&
                                  whole.p.size() == import_pieces && pcall_close == 0;
      std::size_t first_end = SIZE_MAX;
      const std::size_t open_at = whole.p.size();
      if (target && own_tracking() && import_called && import_chain == "table.insert" &&
          whole.p.size() == import_pieces && is_op("(")) {
        // the arguments one by one, for the statement's fast path
        const Tok open = cur();
        advance();
        whole.add("(", open.line);
        if (!is_op(")")) {
          for (;;) {
            append_args.push_back(expr());
            Frag copy = append_args.back();
            whole.append(std::move(copy));
            if (!is_op(",")) break;
            whole.add(",", cur().line);
            advance();
          }
        }
        int cl = cur().line;
        expect_match(")", "(", open);
        whole.add(")", cl);
        append_end = whole.p.size();
        whole.kind = Kind::Call;
        last_kind = 3;
        have_suffix = true;
        continue;
      }
      whole.append(call_args(protected_call ? &first_end : nullptr));
      if (protected_call && first_end == SIZE_MAX - 1) {
        // the lone call or `...` goes to the spreading helper
        pcall_first = open_at + 1;
        pcall_spread = true;
        pcall_close = whole.p.size();
      } else if (protected_call && first_end != SIZE_MAX) {
        pcall_first = first_end == 0 ? open_at + 1 : open_at + first_end;
        pcall_empty = first_end == 0;
        pcall_close = whole.p.size();
      }
      whole.kind = Kind::Call;
      last_kind = 3;
      have_suffix = true;
    } else if (is_op("<") && tok_is(ahead(1), "<")) {
      // Explicit type instantiation, f<<number>>(1): the types are dropped.
      advance();
      type_args();
      expect(">", "type instantiation");
    } else if (is_op("(")) {
      // Lua reads "f\n(g)" as a call too; Luau refuses the ambiguity.
      fail("Ambiguous syntax: this looks like an argument list for a function call, but could also be a start of "
           "new statement; use ';' to separate statements");
    } else {
      break;
    }
  }
  // a constant called, indexed or assigned is read by its name everywhere
  if (std::size_t c = 0; obj_constant && (have_suffix || target) && constant_of_site(obj_text, &c))
    constants_[c].spoiled = true;
  if (own && !have_suffix) {
    ++own->bare;
    if (target) own->assigned = true;  // the statement assigns the name
  }
  // Assignment targets stay as written; a script assigning the name itself
  // rules its import out for the whole chunk.
  if (named && !have_suffix) check_not_const(first_name, first_line);
  if (target && last_kind == 0 && whole.kind == Kind::Name && !whole.local && whole.p.size() == 1)
    note_written(std::string(whole.p[0].text));
  if (target && last_kind == 0 && whole.kind == Kind::Name && whole.local && whole.p.size() == 1)
    spoil_number_var(std::string(whole.p[0].text));
  if (import_pieces > 0 && (!target || last_kind == 3) && whole.p.size() >= import_pieces) {
    std::string_view text;
    if (call_imports_ && import_called && whole.p.size() > import_pieces) {
      if (std::find(call_chains_.begin(), call_chains_.end(), import_chain) == call_chains_.end())
        call_chains_.push_back(import_chain);
      if (!calls_import_.empty()) calls_import_.back() = true;
      text = keep("\x01" + import_chain + "\x01");
    } else if (const std::string* checked = import_of(import_chain)) {
      text = *checked;
    }
    if (!text.empty()) {
      int line = whole.p[0].line;
      whole.p.erase(whole.p.begin(), whole.p.begin() + static_cast<std::ptrdiff_t>(import_pieces));
      whole.p.insert(whole.p.begin(), Piece{text, line});
    }
    if (import_chain == "pcall" && pcall_close == 0 && text.starts_with('\x01')) pcall_unmarked_ = true;
    if (pcall_close > 0 && import_pieces == 1 && text.starts_with('\x01')) {
      // Called through its own local, pcall is the virtual machine's xpcall
      // with the rewording handler, and its results pass through the
      // finishing step the library's pcall would make: marked here, written
      // once the chunk is read.
      whole.p.insert(whole.p.begin() + static_cast<std::ptrdiff_t>(pcall_close), Piece{"\x04", 0});
      // the values checked before the call closes its own parenthesis
      if (pcall_spread)
        whole.p.insert(whole.p.begin() + static_cast<std::ptrdiff_t>(pcall_close - 1), Piece{"\x09", 0});
      whole.p.insert(whole.p.begin() + static_cast<std::ptrdiff_t>(pcall_first),
                     Piece{pcall_spread ? "\x08" : pcall_empty ? "\x05" : "\x02", 0});
      whole.p.insert(whole.p.begin(), Piece{"\x03", 0});
    }
  }
  if (target && append_end == whole.p.size() + import_pieces - 1 && append_args.size() == 2 &&
      append_args[1].kind != Kind::Call && append_args[1].kind != Kind::Vararg &&
      (whole.p[0].text.starts_with('\x01') || whole.p[0].text.starts_with("(__vx_c[") ||
       whole.p[0].text.starts_with("(__vx_i"))) {
    target->append_call = true;
    target->callee = whole.p[0];
    target->list = std::move(append_args[0]);
    target->value = std::move(append_args[1]);
  }
  if (target) {
    target->append_index = index_is_append && last_kind == 2;
    target->kind = last_kind;
    target->field = field;
    target->key = std::move(key);
    target->object = std::move(before);
    target->line = last_line;
  }
  if (have_suffix || target) {
    whole.arith = false;
    whole.arith_names.clear();
  }
  return whole;
}

}  // namespace vx_luau::detail
