// LuaJIT names the variable that held the bad value ("attempt to index field
// 'stats' (a nil value)"); Luau names the key that was read from it
// ("attempt to index nil with 'hp'"). The key is found on the source line:
// the name that follows the variable with a '.' or ':'.
#include <set>
#include <string>

#include "vx_luau/state.hpp"

namespace vx_luau {

namespace {

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Keys read from `name` on the line: name.key / name:key.
std::set<std::string> keys_after(std::string_view line, std::string_view name, bool as_field) {
  std::set<std::string> keys;
  size_t pos = 0;
  while ((pos = line.find(name, pos)) != std::string_view::npos) {
    size_t end = pos + name.size();
    bool left_ok = pos == 0 || !ident_char(line[pos - 1]);
    if (as_field) left_ok = pos > 0 && (line[pos - 1] == '.' || line[pos - 1] == ':');
    if (left_ok && (end >= line.size() || !ident_char(line[end]))) {
      size_t k = end;
      while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
      if (k < line.size() && (line[k] == '.' || line[k] == ':')) {
        ++k;
        while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
        size_t s = k;
        while (k < line.size() && ident_char(line[k])) ++k;
        if (k > s) keys.insert(std::string(line.substr(s, k - s)));
      }
    }
    pos = end;
  }
  return keys;
}

// The comparison a line makes, as Luau names it ("a > b" is "b < a"), when
// every comparison on it is of one kind; empty otherwise.
std::string comparison_on(std::string_view line) {
  std::string op;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      quote = c;
      continue;
    }
    if (c == '-' && i + 1 < line.size() && line[i + 1] == '-') break;
    if (c != '<' && c != '>') continue;
    bool eq = i + 1 < line.size() && line[i + 1] == '=';
    std::string found = eq ? "<=" : "<";
    if (eq) ++i;
    if (!op.empty() && op != found) return {};
    op = found;
  }
  return op;
}

bool word_before_is_keyword(std::string_view line, size_t end) {
  size_t s = end;
  while (s > 0 && ident_char(line[s - 1])) --s;
  std::string_view w = line.substr(s, end - s);
  for (const char* kw : {"return", "and", "or", "not", "then", "do", "else", "in", "until", "local", "if", "elseif"})
    if (w == kw) return true;
  return false;
}

// The arithmetic operation a line makes, as Luau names it, when every
// arithmetic operator on it is the same; empty otherwise.
std::string arithmetic_on(std::string_view line) {
  std::string op;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      quote = c;
      continue;
    }
    if (c == '-' && i + 1 < line.size() && line[i + 1] == '-') break;
    if (c == '.' && i + 1 < line.size() && line[i + 1] == '.') {
      while (i + 1 < line.size() && line[i + 1] == '.') ++i;
      continue;
    }
    std::string found;
    switch (c) {
      case '+': found = "add"; break;
      case '*': found = "mul"; break;
      case '%': found = "mod"; break;
      case '^': found = "pow"; break;
      case '/':
        found = i + 1 < line.size() && line[i + 1] == '/' ? "idiv" : "div";
        if (found == "idiv") ++i;
        break;
      case '-': {
        if (i + 1 < line.size() && line[i + 1] == '>') continue;
        size_t p = i;
        while (p > 0 && (line[p - 1] == ' ' || line[p - 1] == '\t')) --p;
        char prev = p > 0 ? line[p - 1] : 0;
        bool operand = prev && (ident_char(prev) || prev == ')' || prev == ']' || prev == '}' || prev == '"' ||
                                prev == '\'' || prev == '`');
        found = operand && !word_before_is_keyword(line, p) ? "sub" : "unm";
        break;
      }
      default: continue;
    }
    if (!op.empty() && op != found) return {};
    op = found;
  }
  return op;
}

}  // namespace

std::string reword_runtime_error(std::string_view message, std::string_view source_line) {
  // Library argument errors: Luau says "invalid argument #2 to 'f' (...)".
  size_t bad = message.find("bad argument #");
  if (bad != std::string_view::npos && bad < message.find('\n')) {
    // An argument that is not there at all: "missing argument #1".
    size_t nl = message.find('\n');
    std::string_view head = message.substr(0, nl);
    constexpr std::string_view kNoValue = " (value expected)";
    if (head.size() > kNoValue.size() && head.substr(head.size() - kNoValue.size()) == kNoValue) {
      size_t to = head.find(" to '", bad);
      if (to != std::string_view::npos)
        return std::string(message.substr(0, bad)) + "missing" + std::string(head.substr(bad + 3, to - bad - 3)) +
               std::string(nl == std::string_view::npos ? std::string_view{} : message.substr(nl));
    }
    std::string out(message);
    out.replace(bad, 3, "invalid");
    return out;
  }
  size_t nl = message.find('\n');
  std::string_view first = message.substr(0, nl);
  std::string_view rest = nl == std::string_view::npos ? std::string_view{} : message.substr(nl);

  // attempt to compare two table values -> attempt to compare table < table
  // attempt to compare number with nil -> attempt to compare number < nil
  size_t cmp = first.find("attempt to compare ");
  if (cmp != std::string_view::npos) {
    std::string_view what = first.substr(cmp + 19);
    std::string a, b;
    if (what.substr(0, 4) == "two " && what.size() > 11 && what.substr(what.size() - 7) == " values") {
      a = b = std::string(what.substr(4, what.size() - 11));
    } else if (size_t with = what.find(" with "); with != std::string_view::npos) {
      a = std::string(what.substr(0, with));
      b = std::string(what.substr(with + 6));
    } else {
      return std::string(message);
    }
    std::string op = comparison_on(source_line);
    if (op.empty()) return std::string(message);
    return std::string(first.substr(0, cmp)) + "attempt to compare " + a + " " + op + " " + b + std::string(rest);
  }

  // attempt to perform arithmetic on local 't' (a table value), raised when
  // neither operand has a metamethod (two tables): Luau names the operation
  // and, both operands being of one type, that type once.
  size_t ar = first.find("attempt to perform arithmetic on ");
  if (ar != std::string_view::npos) {
    size_t open = first.find("(a ", ar);
    size_t tstart = open == std::string_view::npos ? ar + 35 : open + 3;
    if (open == std::string_view::npos && first.substr(ar + 33, 2) != "a ") return std::string(message);
    if (first.size() < tstart + 6 || first.substr(first.size() - (open == std::string_view::npos ? 6 : 7)) !=
                                         (open == std::string_view::npos ? " value" : " value)"))
      return std::string(message);
    std::string type(first.substr(tstart, first.size() - (open == std::string_view::npos ? 6 : 7) - tstart));
    // Luau never names the variable: without the operation (a line with
    // several, or no source kept) the message names the type alone.
    std::string op = arithmetic_on(source_line);
    if (op.empty()) return std::string(first.substr(0, ar)) + "attempt to perform arithmetic on " + type + std::string(rest);
    return std::string(first.substr(0, ar)) + "attempt to perform arithmetic (" + op + ") on " + type +
           std::string(rest);
  }

  // attempt to call global 'foo' (a nil value) -> attempt to call a nil value
  size_t at = first.find("attempt to call ");
  if (at != std::string_view::npos) {
    size_t open = first.find(" (a ", at);
    if (open != std::string_view::npos && first.size() > 7 && first.substr(first.size() - 7) == " value)") {
      std::string type(first.substr(open + 4, first.size() - 7 - (open + 4)));
      return std::string(first.substr(0, at)) + "attempt to call a " + type + " value" + std::string(rest);
    }
    return std::string(message);
  }

  // attempt to get length of local 'u' (a userdata value): a value with no
  // metatable at all, whose length the translated `#` left to the VM.
  at = first.find("attempt to get length of ");
  if (at != std::string_view::npos) {
    size_t open = first.find(" (a ", at);
    if (open != std::string_view::npos && first.size() > 7 && first.substr(first.size() - 7) == " value)") {
      std::string type(first.substr(open + 4, first.size() - 7 - (open + 4)));
      return std::string(first.substr(0, at)) + "attempt to get length of a " + type + " value" + std::string(rest);
    }
    return std::string(message);
  }

  at = first.find("attempt to index ");
  if (at == std::string_view::npos) return std::string(message);
  std::string_view tail = first.substr(at + 17);
  size_t open = tail.find("(a ");
  if (open == std::string_view::npos || tail.size() < 7 || tail.substr(tail.size() - 7) != " value)")
    return std::string(message);
  std::string type(tail.substr(open + 3, tail.size() - 7 - (open + 3)));
  std::string_view var = tail.substr(0, open);  // "field 'stats' " or "a " ...
  size_t q1 = var.find('\'');
  size_t q2 = q1 == std::string_view::npos ? q1 : var.find('\'', q1 + 1);
  if (q1 == std::string_view::npos || q2 == std::string_view::npos) return std::string(message);
  std::string_view name = var.substr(q1 + 1, q2 - q1 - 1);
  bool field = var.substr(0, q1).find("field") != std::string_view::npos ||
               var.substr(0, q1).find("method") != std::string_view::npos;
  std::set<std::string> keys = keys_after(source_line, name, field);
  if (keys.size() != 1) return std::string(message);
  return std::string(first.substr(0, at)) + "attempt to index " + type + " with '" + *keys.begin() + "'" +
         std::string(rest);
}

}  // namespace vx_luau
