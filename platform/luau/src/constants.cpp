// Locals that hold one number for their whole life (see Parser::Constant):
// folding their values while the chunk is read, and writing their reads as
// those numbers once the chunk has shown that nothing changes them.
#include <cmath>
#include <cstdint>
#include <string>

#include "parser.hpp"

namespace vx_luau::detail {

namespace {

constexpr char kMark = '\x07';
constexpr int kMaxFoldDepth = 32;
constexpr double kWord = 4294967296.0;  // 2^32

bool whole(double v) { return std::isfinite(v) && v == std::floor(v); }
bool word(double v) { return whole(v) && v >= 0 && v < kWord; }

// What the virtual machine computes for `a op b`, where the folded number is
// certain to be the same: one rounding (+ - * /), or whole operands whose
// result is exact (% // ^).
bool apply(const std::string& op, double a, double b, double* out) {
  if (op == "+") *out = a + b;
  else if (op == "-") *out = a - b;
  else if (op == "*") *out = a * b;
  else if (op == "/") *out = a / b;
  else if (op == "%" || op == "//") {
    if (!whole(a) || !whole(b) || b == 0 || std::fabs(a) >= 9007199254740992.0 || std::fabs(b) >= 9007199254740992.0)
      return false;
    const double q = std::floor(a / b);
    *out = op == "//" ? q : a - q * b;
  } else if (op == "^") {
    // whole powers up to 2^53, made by exact multiplications
    if (!whole(a) || !whole(b) || b < 0 || b > 64) return false;
    double r = 1;
    for (int i = 0; i < static_cast<int>(b); ++i) {
      r *= a;
      if (std::fabs(r) > 9007199254740992.0) return false;
    }
    *out = r;
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::ptrdiff_t Parser::constant_of(std::string_view name) const {
  const auto open = open_constants_.find(name);
  if (open == open_constants_.end() || open->second.empty()) return -1;
  // the innermost block declaring the name
  for (std::size_t i = locals_.size(); i-- > 0;) {
    const auto& block = locals_[i];
    if (std::find(block.begin(), block.end(), name) == block.end()) continue;
    const std::size_t c = open->second.back();
    return constants_[c].scope == i ? static_cast<std::ptrdiff_t>(c) : -1;
  }
  return -1;
}

void Parser::open_constant(Constant c) {
  const std::size_t index = constants_.size();
  open_constants_[c.name].push_back(index);
  opened_constants_.push_back(index);
  constants_.push_back(std::move(c));
}

// A scope's end closes its constants; a name declared again in the same
// block closes the earlier constant of that name.
void Parser::close_constants(std::size_t scope, std::string_view name) {
  const auto close = [this](std::size_t c) {
    constants_[c].open = false;
    auto& stack = open_constants_.find(constants_[c].name)->second;
    if (!stack.empty() && stack.back() == c) stack.pop_back();
  };
  if (!name.empty()) {
    const auto open = open_constants_.find(name);
    if (open != open_constants_.end() && !open->second.empty() && constants_[open->second.back()].scope == scope)
      close(open->second.back());
    return;
  }
  while (!opened_constants_.empty() && constants_[opened_constants_.back()].scope >= scope) {
    if (constants_[opened_constants_.back()].open) close(opened_constants_.back());
    opened_constants_.pop_back();
  }
}

std::string_view Parser::constant_site(std::size_t constant, std::string folded, std::string plain) {
  constant_sites_.push_back(ConstantSite{constant, std::move(folded), std::move(plain)});
  return keep(kMark + std::to_string(constant_sites_.size() - 1) + kMark);
}

bool Parser::constant_of_site(std::string_view text, std::size_t* constant) const {
  if (text.size() < 3 || text.front() != kMark || text.back() != kMark) return false;
  *constant = constant_sites_[std::stoul(std::string(text.substr(1, text.size() - 2)))].constant;
  return true;
}

bool Parser::fold_constant(double* value, std::size_t* used, std::vector<std::size_t>* deps, std::size_t start) {
  std::size_t k = start;
  if (!fold_operand(k, 0, value, deps, 0)) return false;
  *used = k;
  return true;
}

// Binary operators as Luau binds them; comparisons, `..`, `and` and `or`
// end the fold (and so the expression is not a constant).
bool Parser::fold_operand(std::size_t& k, int limit, double* value, std::vector<std::size_t>* deps, int depth) {
  if (depth > kMaxFoldDepth) return false;
  const Tok& t = ahead(k);
  if (t.type == T::Op && t.text == "-") {
    ++k;
    if (!fold_operand(k, 8, value, deps, depth + 1)) return false;
    *value = -*value;
  } else if (!fold_simple(k, value, deps, depth)) {
    return false;
  }
  for (;;) {
    const Tok& o = ahead(k);
    if (o.type != T::Op) return true;
    int left = 0, right = 0;
    if (o.text == "+" || o.text == "-") left = right = 6;
    else if (o.text == "*" || o.text == "/" || o.text == "//" || o.text == "%") left = right = 7;
    else if (o.text == "^") left = 10, right = 9;
    else return true;
    if (left <= limit) return true;
    const std::string op = o.text;
    ++k;
    double rhs = 0;
    if (!fold_operand(k, right, &rhs, deps, depth + 1) || !apply(op, *value, rhs, value)) return false;
  }
}

bool Parser::fold_simple(std::size_t& k, double* value, std::vector<std::size_t>* deps, int depth) {
  const Tok& t = ahead(k);
  if (t.type == T::Number) {
    *value = t.num;
    ++k;
    return true;
  }
  if (t.type == T::Op && t.text == "(") {
    ++k;
    if (!fold_operand(k, 0, value, deps, depth + 1) || !tok_is(ahead(k), ")")) return false;
    ++k;
    return true;
  }
  if (t.type != T::Name || is_reserved(t.text)) return false;
  if (const std::ptrdiff_t c = constant_of(t.text); c >= 0) {
    if (constants_[static_cast<std::size_t>(c)].spoiled) return false;
    *value = constants_[static_cast<std::size_t>(c)].value;
    deps->push_back(static_cast<std::size_t>(c));
    ++k;
    return true;
  }
  // bit32's shifts and masks of whole numbers in 0 .. 2^32 - 1, called
  // through the library's import (which a script assigning `bit32` rules out)
  if (t.text != "bit32" || is_local(t.text) || !imports_ || !imports_->enabled ||
      std::find(imports_->excluded.begin(), imports_->excluded.end(), "bit32") != imports_->excluded.end())
    return false;
  if (!tok_is(ahead(k + 1), ".") || ahead(k + 2).type != T::Name || !tok_is(ahead(k + 3), "(")) return false;
  const std::string fn = ahead(k + 2).text;
  if (fn != "lshift" && fn != "rshift" && fn != "band" && fn != "bor" && fn != "bxor") return false;
  k += 4;
  std::vector<double> args;
  for (;;) {
    double a = 0;
    if (!fold_operand(k, 0, &a, deps, depth + 1) || !word(a)) return false;
    args.push_back(a);
    if (tok_is(ahead(k), ")")) break;
    if (!tok_is(ahead(k), ",")) return false;
    ++k;
  }
  ++k;
  const auto u = [](double v) { return static_cast<std::uint32_t>(v); };
  if (fn == "lshift" || fn == "rshift") {
    if (args.size() != 2 || args[1] > 31) return false;
    const std::uint32_t s = u(args[1]);
    *value = static_cast<double>(fn == "lshift" ? static_cast<std::uint32_t>(u(args[0]) << s) : u(args[0]) >> s);
    return true;
  }
  std::uint32_t r = fn == "band" ? 0xFFFFFFFFu : 0;
  for (double a : args) r = fn == "band" ? r & u(a) : fn == "bor" ? r | u(a) : r ^ u(a);
  *value = static_cast<double>(r);
  return true;
}

void Parser::place_constants(std::string& out) const {
  if (constant_sites_.empty()) return;
  // a constant holds when nothing spoiled it nor any constant it was read from
  std::vector<char> holds(constants_.size());
  for (std::size_t c = 0; c < constants_.size(); ++c) {
    holds[c] = !constants_[c].spoiled;
    for (std::size_t d : constants_[c].deps) holds[c] = holds[c] && holds[d];
  }
  std::string placed;
  placed.reserve(out.size());
  // a site's text may hold sites of its own (a check naming a constant)
  const auto place = [&](const auto& self, std::string_view text, int depth) -> void {
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t mark = text.find(kMark, i);
      if (mark == std::string_view::npos) {
        placed.append(text.substr(i));
        return;
      }
      placed.append(text.substr(i, mark - i));
      const std::size_t close = text.find(kMark, mark + 1);
      const ConstantSite& site = constant_sites_[std::stoul(std::string(text.substr(mark + 1, close - mark - 1)))];
      const std::string& chosen = holds[site.constant] ? site.folded : site.plain;
      if (depth < 4) self(self, chosen, depth + 1);
      i = close + 1;
    }
  };
  place(place, out, 0);
  out = std::move(placed);
}

}  // namespace vx_luau::detail
