/*
 * Reads the option tables and option words that scripts pass to Lua-facing calls, and words the
 * errors for the ones it refuses. The table readers share one shape: fix the index, fetch the
 * field through a protected call, judge its type, pop it, then answer a value, absent for nil, or
 * an error text. Errors are handed back as text, so the caller decides how to raise them. Each
 * reader leaves the Lua stack at the height it found, on the error paths too. Key checking is
 * separate from value reading: `check_option_keys` looks at names only, and the readers then fetch
 * one field each.
 */
#include "vexmora_script/options.hpp"

#include <cmath>
#include <cstring>

extern "C" {
#include <lua.h>
}

#include "vexmora_script/args.hpp"
#include "vexmora_script/number_text.hpp"

namespace vexmora_script {

namespace {

constexpr const char* kOptDash = " \xE2\x80\x94 ";  // an em dash between blanks

int opt_absolute(lua_State* L, int index) {
  // A relative index shifts with each push, so it is fixed before anything is pushed: with three
  // values on the stack, -1 becomes 3. Pseudo-indices, at or below LUA_REGISTRYINDEX, and positive
  // ones pass unchanged.
  return index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
}

// NaN fails the first comparison and the infinities fail the range, so 2.0 passes while 2.5 does
// not.
bool opt_whole_int32(double d) { return d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0; }

char opt_fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Both views must hold at least `n` characters; nothing here checks it, so callers compare sizes
// first. Only ASCII letters fold.
bool opt_equal_folded(std::string_view a, std::string_view b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (opt_fold(a[i]) != opt_fold(b[i])) return false;
  return true;
}

std::string opt_list_text(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

// Runs under lua_pcall with the table in slot 1 and the key on top. The read honours `__index`,
// which may run script code and raise.
int opt_get_field_thunk(lua_State* L) {
  lua_gettable(L, 1);
  return 1;
}

// Pushes `key` of the table at `table` read as an ordinary table read; the
// error text of a read that raised (nothing pushed then).
std::optional<std::string> opt_push_field(lua_State* L, int table, std::string_view key) {
  // `table` must be absolute here, for the function is pushed before the table is copied.
  lua_checkstack(L, 4);
  lua_pushcfunction(L, opt_get_field_thunk);
  lua_pushvalue(L, table);
  lua_pushlstring(L, key.data(), key.size());
  if (lua_pcall(L, 2, 1, 0) != 0) {
    const char* s = lua_tostring(L, -1);
    // lua_tostring gives null for an error value that is neither string nor number. The text is
    // copied before the pop, since the pointer belongs to the Lua value.
    std::string msg = s ? s : "error object is not a string";
    lua_pop(L, 1);
    return msg;
  }
  return std::nullopt;
}

std::string opt_prefix(std::string_view call, std::string_view key) {
  return std::string(call) + ": `" + std::string(key) + "`";
}

std::string opt_conversion_error(lua_State* L, int index) {
  return "error converting Lua " + std::string(lua_typename(L, lua_type(L, index))) + " to String";
}

// Takes the length from the lead byte, then rebuilds the code point to judge its value. E2 80 94
// has length 3 and builds 0x2, 0x80, 0x2014, which passes.
bool opt_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Length 0 is a byte that cannot lead, such as a stray continuation byte; the second test
    // catches a sequence cut off by the end of the text.
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Well-shaped bytes can still be invalid: overlong forms, surrogates, and values past
    // 0x10FFFF. C0 80 builds 0 from two bytes, below 0x80, and is refused.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// The result is a view into `s`, so it must not outlive the caller's text.
std::string_view opt_trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// A number answers with Lua's own text for it; other types answer nothing. The length is carried
// along, so embedded zero bytes survive.
std::optional<std::string> text_form(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::nullopt;
  lua_pushvalue(L, index);  // converting a copy leaves a table walk alone
  std::size_t n = 0;
  const char* s = lua_tolstring(L, -1, &n);
  std::string out(s, n);
  lua_pop(L, 1);
  return out;
}

// Tries the likeliest slip first: a name differing only in case, then one sharing the first three
// letters, then the full list. With `seconds` on offer, "Seconds" matches in the first pass and
// "secs" in the second. Among names sharing a prefix, the earliest in `names` wins.
std::string suggest_option_name(std::string_view key, std::span<const std::string_view> names) {
  for (std::string_view n : names)
    if (n.size() == key.size() && opt_equal_folded(n, key, n.size())) return " (did you mean `" + std::string(n) + "`?)";
  if (key.size() >= 3)
    for (std::string_view n : names)
      if (n.size() >= 3 && opt_equal_folded(n, key, 3)) return " (did you mean `" + std::string(n) + "`?)";
  return " (it reads: " + opt_list_text(names) + ")";
}

// Walks the whole table before judging, because values passed by position are reported ahead of an
// unknown name and their count goes into the message.
std::optional<std::string> check_option_keys(lua_State* L, int table, std::string_view call,
                                             std::span<const std::string_view> names) {
  table = opt_absolute(L, table);
  std::uint64_t positional = 0;
  std::optional<std::string> unknown;
  lua_checkstack(L, 4);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    const int type = lua_type(L, -2);
    if (type == LUA_TNUMBER) {
      // `{ 5, 2 }` has the keys 1 and 2, so two are counted. Fractional number keys and keys of
      // other types are passed over.
      if (opt_whole_int32(lua_tonumber(L, -2))) ++positional;
    } else if (type == LUA_TSTRING && !unknown) {
      // Only the first unknown key met is kept, and Lua's table order is unspecified, so which of
      // several gets reported can vary.
      std::size_t n = 0;
      const char* s = lua_tolstring(L, -2, &n);  // a string key: no conversion
      const std::string_view key(s, n);
      bool known = false;
      for (std::string_view name : names) known = known || name == key;
      if (!known) unknown = std::string(key);
    }
    // Drops the value and keeps the key, which lua_next needs to find the following entry.
    lua_pop(L, 1);
  }
  if (positional != 0) {
    const std::string example = names.empty() ? std::string("key") : std::string(names.front());
    return std::string(call) + ": " + std::to_string(positional) +
           " value(s) passed by position, and nothing reads those" + kOptDash + "every option is named, as in " +
           std::string(call) + "{ " + example + " = ... }. It reads: " + opt_list_text(names);
  }
  if (unknown) return std::string(call) + ": no option called `" + *unknown + "`" + suggest_option_name(*unknown, names);
  return std::nullopt;
}

// Both bounds are inclusive: with 0 and 1, a 1 is accepted and 1.5 is an error. The type is
// compared exactly, so a numeric string such as "0.5" is refused rather than converted.
vexmora_core::Result<std::optional<double>> opt_number_in_range(lua_State* L, int table, std::string_view call,
                                                                std::string_view key, double lo, double hi) {
  table = opt_absolute(L, table);
  // A failed read pushed nothing, so this return has nothing to pop.
  if (auto e = opt_push_field(L, table, key)) return vexmora_core::fail(std::move(*e));
  std::optional<double> out;
  std::optional<std::string> error;
  if (lua_type(L, -1) == LUA_TNUMBER) {
    const double v = lua_tonumber(L, -1);
    if (std::isfinite(v) && lo <= v && v <= hi)
      out = v;
    else
      error = opt_prefix(call, std::string(key) + " = " + plain_decimal(v)) + " is outside " + plain_decimal(lo) +
              " \xE2\x80\x93 " + plain_decimal(hi);
  } else if (!lua_isnil(L, -1)) {
    error = opt_prefix(call, key) + " takes a number between " + plain_decimal(lo) + " and " + plain_decimal(hi) +
            ", got " + std::string(type_word(L, -1));
  }
  // Popped only after the messages above have read the value's type from the stack.
  lua_pop(L, 1);
  if (error) return vexmora_core::fail(std::move(*error));
  return out;
}

// Numbers are not turned into text here, unlike in `text_form`, and bytes that are not valid UTF-8
// are an error.
vexmora_core::Result<std::optional<std::string>> opt_text(lua_State* L, int table, std::string_view call,
                                                          std::string_view key) {
  table = opt_absolute(L, table);
  if (auto e = opt_push_field(L, table, key)) return vexmora_core::fail(std::move(*e));
  std::optional<std::string> out;
  std::optional<std::string> error;
  if (lua_type(L, -1) == LUA_TSTRING) {
    std::size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    if (opt_valid_utf8(std::string_view(s, n)))
      out = std::string(s, n);
    else
      error = "error converting Lua string to String (invalid utf-8)";
  } else if (!lua_isnil(L, -1)) {
    error = opt_prefix(call, key) + " takes a string, got " + std::string(type_word(L, -1));
  }
  lua_pop(L, 1);
  if (error) return vexmora_core::fail(std::move(*error));
  return out;
}

// Takes real booleans only. A 0 or "false", which Lua would count as true, is an error instead.
vexmora_core::Result<std::optional<bool>> opt_bool(lua_State* L, int table, std::string_view call,
                                                   std::string_view key) {
  table = opt_absolute(L, table);
  if (auto e = opt_push_field(L, table, key)) return vexmora_core::fail(std::move(*e));
  std::optional<bool> out;
  std::optional<std::string> error;
  if (lua_type(L, -1) == LUA_TBOOLEAN)
    out = lua_toboolean(L, -1) != 0;
  else if (!lua_isnil(L, -1))
    error = opt_prefix(call, key) + " takes true or false, got " + std::string(type_word(L, -1));
  lua_pop(L, 1);
  if (error) return vexmora_core::fail(std::move(*error));
  return out;
}

// A non-nil `scope` settles the answer, then a truthy `onlyDisabled`, then `includeDisabled`;
// otherwise only enabled ones are found. All keys are checked first, so a misspelt one is reported
// even beside a valid `scope`.
vexmora_core::Result<FindScope> parse_find_options(lua_State* L, int index) {
  index = opt_absolute(L, index);
  if (lua_isnoneornil(L, index)) return FindScope::enabled;
  if (!lua_istable(L, index))
    return vexmora_core::fail(
        "the second argument to find/findAll/findScript/findTagged is an options TABLE, e.g. { scope = \"all\" }");
  lua_checkstack(L, 4);
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    // The key is read through a copy because converting a number key in place would confuse
    // lua_next. An entry passed by position has key 1 and is refused as '1'.
    std::optional<std::string> key = text_form(L, -2);
    if (!key) {
      // The message needs the key's type, so it is built before key and value are popped.
      std::string e = opt_conversion_error(L, -2);
      lua_pop(L, 2);
      return vexmora_core::fail(std::move(e));
    }
    lua_pop(L, 1);
    if (*key != "scope" && *key != "includeDisabled" && *key != "onlyDisabled") {
      lua_pop(L, 1);
      return vexmora_core::fail("find options: unknown key '" + *key + "'" + kOptDash +
                                "accepted: scope, includeDisabled, onlyDisabled");
    }
  }
  if (auto e = opt_push_field(L, index, "scope")) return vexmora_core::fail(std::move(*e));
  if (!lua_isnil(L, -1)) {
    std::optional<std::string> scope = text_form(L, -1);
    if (!scope) {
      std::string e = opt_conversion_error(L, -1);
      lua_pop(L, 1);
      return vexmora_core::fail(std::move(e));
    }
    lua_pop(L, 1);
    // Blanks around the word are forgiven, so " all " works; the error below quotes the text
    // untrimmed.
    const std::string_view word = opt_trim(*scope);
    if (word == "enabled") return FindScope::enabled;
    if (word == "all" || word == "any") return FindScope::all;
    if (word == "disabled") return FindScope::disabled;
    return vexmora_core::fail("find options: scope = '" + *scope + "'" + kOptDash +
                              "accepted: enabled, all, disabled, any");
  }
  lua_pop(L, 1);
  // The order decides when both flags are set: `onlyDisabled` is tried first and wins.
  for (const char* key : {"onlyDisabled", "includeDisabled"}) {
    if (auto e = opt_push_field(L, index, key)) return vexmora_core::fail(std::move(*e));
    // Lua truth applies: any value but nil and false turns the flag on, 0 included.
    const bool truthy = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (truthy) return std::strcmp(key, "onlyDisabled") == 0 ? FindScope::disabled : FindScope::all;
  }
  return FindScope::enabled;
}

// Absent means the word was accepted; the comparison is exact, case included. The text is returned
// only for a word outside the list.
std::optional<std::string> parse_enum_word(std::string_view call, std::string_view kind, std::string_view word,
                                           std::span<const std::string_view> accepted) {
  for (std::string_view a : accepted)
    if (a == word) return std::nullopt;
  std::string list;
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (i) list += ", ";
    list += "\"" + std::string(accepted[i]) + "\"";
  }
  return std::string(call) + ": \"" + std::string(word) + "\" isn't a " + std::string(kind) + kOptDash + "one of " +
         list;
}

std::string compare_entry_error(std::string_view call, std::string_view key) {
  const std::string k(key);
  return std::string(call) + ": `compare." + k + "` takes an operator and a number, as in { " + k +
         " = { \">=\", 500 } }" + kOptDash + "it reads: ==, ~=, >, >=, <, <=";
}

std::string broken_script_read_error(std::string_view name, std::string_view key) {
  const std::string n(name);
  return "`" + n + "` did not load, so reading `" + std::string(key) + "` from its handle gives nil" + kOptDash +
         "this is a BROKEN script, not a missing export. Fix the load error reported for " + n +
         ".lua; until then nothing this script exports exists.";
}

}  // namespace vexmora_script
