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

}  // namespace

std::string reword_runtime_error(std::string_view message, std::string_view source_line) {
  // Library argument errors: Luau says "invalid argument #2 to 'f' (...)".
  size_t bad = message.find("bad argument #");
  if (bad != std::string_view::npos && bad < message.find('\n')) {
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
