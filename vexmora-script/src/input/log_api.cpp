// `log`, `print` and the value printer behind `print`.
#include "vexmora_script/log_api.hpp"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>
#include <wctype.h>

#include <vexmora_core/text.hpp>
#include <vx_luau/state.hpp>
#include <vx_luau/values.hpp>

#include "runtime/function_record.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/number_text.hpp"

namespace vexmora_script {

namespace {

namespace text = vexmora_core::text;

// State shared by the `log` and `print` closures. Each shim fetches it with record_of and hands
// both handles to push_log_line.
struct LogRecord {
  Shared<ConsoleQueue> queue;
  Shared<std::uint64_t> dropped;
};

// Pairs past this number are counted but not rendered, so a table of 45 entries prints 40 of them
// and "… (+5 more)".
constexpr std::size_t kMaxPairs = 40;
constexpr int kMaxTableLevel = 3;  // deeper tables print as "{…}"
// Compared with the summed byte sizes of an array's values plus two for each. Ten values of four
// bytes cost 60 and stay on one line; eleven cost 66 and go one to a line.
constexpr std::size_t kOneLineBudget = 64;

// Script strings may hold arbitrary bytes, so text that is not valid UTF-8 goes through the lossy
// conversion before it joins the line.
void append_text(std::string& out, const char* s, std::size_t n) {
  std::string_view v(s, n);
  if (text::is_utf8(v))
    out.append(v);
  else
    out += text::utf8_lossy(v);
}

// A relative index goes stale as soon as something is pushed, so it is turned into a position
// counted from the bottom: with five values on the stack, -1 becomes 5. Pseudo-indices at or below
// LUA_REGISTRYINDEX pass through unchanged.
int abs_index(lua_State* L, int i) { return i < 0 && i > LUA_REGISTRYINDEX ? lua_gettop(L) + i + 1 : i; }

// Unicode letters and digits, for telling identifier keys from others.
locale_t utf8_ctype() {
  // Created on the first call and kept for the life of the process. It can be null when the system
  // lacks this locale, which is_identifier has to allow for.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// Decides whether a table key prints bare or in brackets and quotes. `hp_2` passes; `2hp`, `a b`,
// the empty string and badly encoded text do not.
bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  locale_t loc = utf8_ctype();
  std::size_t i = 0;
  bool first = true;
  while (i < s.size()) {
    auto d = text::decode_utf8(s, i);
    if (!d.valid) return false;
    char32_t c = d.code_point;
    bool ok;
    if (c < 0x80) {
      ok = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
    } else if (loc) {
      ok = first ? iswalpha_l(static_cast<wint_t>(c), loc) != 0 : iswalnum_l(static_cast<wint_t>(c), loc) != 0;
    } else {
      // Without the locale there is no way to classify a character beyond ASCII, so such a key is
      // printed in the bracketed form.
      ok = false;
    }
    if (!ok) return false;
    first = false;
    i += d.length;
  }
  return true;
}

// The integral rule of printed numbers, for table keys: the whole number a
// key stands for, when it stands for one.
std::optional<long long> whole_key(lua_State* L, int idx) {
  if (lua_type(L, idx) != LUA_TNUMBER) return std::nullopt;
  double v = lua_tonumber(L, idx);
  // Written as a negated range so that NaN, which fails both comparisons, is turned away too. The
  // bound also keeps the cast to long long within range.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return std::nullopt;
  double t = std::trunc(v);
  // 3.0 gives 3 and 3.5 gives nothing. The small tolerance means a key that misses a whole number
  // by less than 2^-52 still counts as that number.
  if (std::fabs(v - t) >= 0x1p-52) return std::nullopt;
  return static_cast<long long>(t);
}

// Runs as a C function under the lua_pcall in read_field, so an error from an `__index` metamethod
// ends there. The table is argument 1 and the key, on top, is argument 2.
int get_field(lua_State* L) {
  lua_gettable(L, 1);
  return 1;
}

// One table entry already turned into text, so nothing has to stay on the Lua stack for it.
// `index` is set for whole-number keys only and decides whether the table can print as an array.
struct Pair {
  std::string key;
  std::string value;
  std::optional<long long> index;
};

// Renders one value by recursion: value() hands a table to table(), which renders each entry
// through keep_pair(), which calls value() one level deeper. The two function arguments are stack
// positions, so those slots must stay in place while the printer is in use.
class Printer {
 public:
  Printer(lua_State* L, int next_fn, int tostring_fn) : L_(L), next_fn_(next_fn), tostring_fn_(tostring_fn) {}

  // Adds up over all strings met in the value, nested ones included; print_shim needs the sum for
  // its "more bytes" count.
  std::size_t omitted = 0;  // bytes of long strings left out of the text

  // The table walk depends on this call leaving the stack at the height it found, because the
  // current key and value sit on top. Level 0 is an argument of `print` itself; contents of a
  // table are one level deeper.
  void value(int idx, int level, std::string& out) {
    idx = abs_index(L_, idx);
    switch (lua_type(L_, idx)) {
      case LUA_TNIL: out += "nil"; return;
      case LUA_TBOOLEAN: out += lua_toboolean(L_, idx) ? "true" : "false"; return;
      case LUA_TNUMBER: append_print_number(out, lua_tonumber(L_, idx)); return;
      case LUA_TSTRING: {
        std::size_t n = 0;
        const char* s = lua_tolstring(L_, idx, &n);
        // Nested strings are quoted, so the text "1" and the number 1 look different inside a
        // table. A string given directly to `print` appears as it is.
        if (level > 0) out += '"';
        // The line keeps at most a Console line's worth: a string of
        // hundreds of megabytes is not copied whole only to be cut.
        if (n > kConsoleTextCap) {
          omitted += n - kConsoleTextCap;
          n = kConsoleTextCap;
        }
        append_text(out, s, n);
        if (level > 0) out += '"';
        return;
      }
      case LUA_TTABLE: {
        // Levels 0 to 3 show their contents. In `{a={b={c={d={}}}}}` the table under `c` is level
        // 3 and the one under `d` is level 4, so `d` shows the ellipsis.
        if (level > kMaxTableLevel) {
          out += "{\u2026}";
          return;
        }
        const void* p = lua_topointer(L_, idx);
        // The chain holds only the tables being printed at this moment. A table that contains
        // itself shows `<cycle>`, while one that appears twice side by side is printed both times,
        // since it is popped after its first printing.
        if (std::find(chain_.begin(), chain_.end(), p) != chain_.end()) {
          out += "<cycle>";
          return;
        }
        chain_.push_back(p);
        table(idx, level, out);
        chain_.pop_back();
        return;
      }
      case LUA_TFUNCTION: out += "<function>"; return;
      case LUA_TTHREAD: out += "<thread>"; return;
      case LUA_TLIGHTUSERDATA: out += "<pointer>"; return;
      case LUA_TUSERDATA: {
        float v[3];
        // Host vectors are recognised first, so they print from their three lanes without a call
        // to `tostring`.
        if (vx_luau::to_vector(L_, idx, v)) {
          out += "vec3(";
          for (int i = 0; i < 3; ++i) {
            if (i) out += ", ";
            append_plain_decimal(out, static_cast<double>(v[i]));
          }
          out += ')';
          return;
        }
        if (type_word(L_, idx) == "buffer") {
          out += "<value>";
          return;
        }
        if (!display_text(idx, out)) out += "<userdata>";
        return;
      }
      default: out += "<value>"; return;
    }
  }

 private:
  lua_State* L_;
  int next_fn_;
  int tostring_fn_;
  std::vector<const void*> chain_;

  // The standard text conversion, errors swallowed.
  bool display_text(int idx, std::string& out) {
    lua_pushvalue(L_, tostring_fn_);
    lua_pushvalue(L_, idx);
    // lua_pcall replaces the function and its argument by exactly one value, the result or the
    // error, so the single pop below is right in both cases. A conversion that answers something
    // other than a string counts as failed.
    bool ok = lua_pcall(L_, 1, 1, 0) == 0 && lua_type(L_, -1) == LUA_TSTRING;
    if (ok) {
      std::size_t n = 0;
      const char* s = lua_tolstring(L_, -1, &n);
      append_text(out, s, n);
    }
    lua_pop(L_, 1);
    return ok;
  }

  // t[key] through metamethods; pushes the value, or nothing when the read
  // failed.
  bool read_field(int idx, const char* key) {
    // On true the caller owns one pushed value and must pop it; on false the stack is as it was.
    lua_pushcfunction(L_, get_field);
    lua_pushvalue(L_, idx);
    lua_pushstring(L_, key);
    if (lua_pcall(L_, 2, 1, 0) != 0) {
      lua_pop(L_, 1);
      return false;
    }
    return true;
  }

  // Reads past metamethods, so no script code runs. An empty string still counts as found, because
  // a missing or non-string field is reported by the marker. `idx` must not be relative, since the
  // key is pushed before the table is read.
  std::string raw_string(int idx, const char* key) {
    lua_pushstring(L_, key);
    lua_rawget(L_, idx);
    std::string s;
    bool is_string = lua_type(L_, -1) == LUA_TSTRING;
    if (is_string) {
      std::size_t n = 0;
      const char* p = lua_tolstring(L_, -1, &n);
      append_text(s, p, n);
    }
    lua_pop(L_, 1);
    return is_string ? s : std::string("\x01");  // a marker no text equals
  }

  // The node id of a node-like table: raw `__id` is a number in [0, 2^32) or
  // a string that reads as one.
  std::optional<std::uint32_t> node_id(int idx) {
    lua_pushliteral(L_, "__id");
    lua_rawget(L_, idx);
    std::optional<std::uint32_t> id;
    int t = lua_type(L_, -1);
    if (t == LUA_TNUMBER || (t == LUA_TSTRING && lua_isnumber(L_, -1))) {
      double d = lua_tonumber(L_, -1);
      // An id of 7.9 becomes 7. NaN and values outside the range fail the comparisons, which keeps
      // the cast to 32 bits defined.
      if (d >= 0.0 && d < 4294967296.0) id = static_cast<std::uint32_t>(std::floor(d));
    }
    lua_pop(L_, 1);
    return id;
  }

  // Answers false with `out` untouched when the table has no usable `__id`, and table() then lists
  // its pairs. Otherwise `__comp` wins over `__script`, and both win over the name: `__id` 7 with
  // `__comp` "Light" prints `component "Light" (node #7)`.
  bool node_text(int idx, std::string& out) {
    auto id = node_id(idx);
    if (!id) return false;
    std::string ids = std::to_string(*id);
    std::string comp = raw_string(idx, "__comp");
    if (comp != "\x01") {
      out += "component \"" + comp + "\" (node #" + ids + ")";
      return true;
    }
    std::string script = raw_string(idx, "__script");
    if (script != "\x01") {
      out += "script \"" + script + "\" (node #" + ids + ")";
      return true;
    }
    std::optional<std::string> name;
    // Unlike the raw fields above, the name is asked for through metamethods. A read that fails or
    // gives no string is reported as a node that is not in the scene.
    if (read_field(idx, "name")) {
      if (lua_type(L_, -1) == LUA_TSTRING) {
        std::size_t n = 0;
        const char* p = lua_tolstring(L_, -1, &n);
        name.emplace();
        append_text(*name, p, n);
      }
      lua_pop(L_, 1);
    }
    if (!name) {
      out += "node #" + ids + " (not in the scene)";
      return true;
    }
    out += "node \"" + *name + "\" (#" + ids + ")";
    if (read_field(idx, "pos")) {
      if (!lua_isnil(L_, -1)) {
        std::string pos;
        if (display_text(lua_gettop(L_), pos)) out += " at " + pos;
      }
      lua_pop(L_, 1);
    }
    return true;
  }

  // One pair, key at -2 and value at -1.
  void keep_pair(int level, std::vector<Pair>& pairs) {
    // Taken as an absolute position, because rendering the value and the key pushes more onto the
    // stack.
    int k = lua_gettop(L_) - 1;
    Pair p;
    p.index = whole_key(L_, k);
    value(k + 1, level + 1, p.value);
    // The type is tested before lua_tolstring because that call converts a number in place, and a
    // changed key would derail the lua_next walk.
    if (lua_type(L_, k) == LUA_TSTRING) {
      std::size_t n = 0;
      const char* s = lua_tolstring(L_, k, &n);
      std::string key;
      append_text(key, s, n);
      p.key = is_identifier(key) ? key : "[\"" + key + "\"]";
    } else {
      p.key = "[";
      // Keys that are not strings go through the same printer: 1.5 gives `[1.5]` and true gives
      // `[true]`.
      value(k, level + 1, p.key);
      p.key += ']';
    }
    pairs.push_back(std::move(p));
  }

  void table(int idx, int level, std::string& out) {
    // Every level of nesting leaves its key and value on the stack while the inner table prints,
    // so room is requested again at each level.
    lua_checkstack(L_, 16);
    if (node_text(idx, out)) return;

    std::vector<Pair> pairs;
    std::size_t more = 0;
    if (vx_luau::is_readonly(L_, idx)) {
      // A frozen table keeps its contents out of sight of the raw walk; the
      // state's own `next` looks through it.
      lua_pushnil(L_);
      while (true) {
        lua_pushvalue(L_, next_fn_);
        lua_pushvalue(L_, idx);
        // With the function and the table pushed, the current key is third from the top. The walk
        // starts from the nil pushed before the loop.
        lua_pushvalue(L_, -3);
        if (lua_pcall(L_, 2, 2, 0) != 0) {
          // A failing `next` ends the walk, but the pairs gathered so far are still printed.
          lua_pop(L_, 2);  // error and the key
          break;
        }
        // The stack holds old key, new key, value. Dropping the old key and later popping the
        // value leaves the new key on top for the next pass.
        lua_remove(L_, -3);  // the old key
        if (lua_isnil(L_, -2)) {
          lua_pop(L_, 2);
          break;
        }
        if (pairs.size() < kMaxPairs)
          keep_pair(level, pairs);
        else
          ++more;
        lua_pop(L_, 1);
      }
    } else {
      lua_pushnil(L_);
      while (lua_next(L_, idx) != 0) {
        if (pairs.size() < kMaxPairs)
          keep_pair(level, pairs);
        else
          ++more;
        lua_pop(L_, 1);
      }
    }

    if (pairs.empty() && more == 0) {
      out += "{}";
      return;
    }
    // Two spaces a level: the entries of a table at level 1 are indented by four and its closing
    // brace by two.
    std::string inner(2 * static_cast<std::size_t>(level + 1), ' ');
    std::string outer(2 * static_cast<std::size_t>(level), ' ');

    // Once pairs were left out, their keys are unknown and the array form cannot be proved.
    bool array = more == 0;
    if (array) {
      // The walk's order does not matter here: each key must lie in 1..n and claim a free slot,
      // and n pairs in n different slots leave no gap. Two pairs with keys 1 and 3 fail, since 3
      // is greater than 2.
      std::vector<const Pair*> by_index(pairs.size(), nullptr);
      for (const auto& p : pairs) {
        if (!p.index || *p.index < 1 || static_cast<std::size_t>(*p.index) > pairs.size() ||
            by_index[static_cast<std::size_t>(*p.index - 1)]) {
          array = false;
          break;
        }
        by_index[static_cast<std::size_t>(*p.index - 1)] = &p;
      }
      if (array) {
        std::size_t width = 0;
        bool breaks = false;
        for (const Pair* p : by_index) {
          width += p->value.size() + 2;
          breaks = breaks || p->value.find('\n') != std::string::npos;
        }
        if (width <= kOneLineBudget && !breaks) {
          out += '{';
          for (std::size_t i = 0; i < by_index.size(); ++i) {
            if (i) out += ", ";
            out += by_index[i]->value;
          }
          out += '}';
        } else {
          out += "{\n";
          for (std::size_t i = 0; i < by_index.size(); ++i) {
            if (i) out += '\n';
            out += inner + by_index[i]->value + ",";
          }
          out += "\n" + outer + "}";
        }
        return;
      }
    }

    // Sorting makes the output independent of the walk's order. It compares the rendered bytes, so
    // `[10]` comes before `[2]`. For a truncated table only the pairs already kept are sorted.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.key < b.key; });
    out += "{\n";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (i) out += '\n';
      out += inner + pairs[i].key + " = " + pairs[i].value + ",";
    }
    if (more > 0) {
      if (!pairs.empty()) out += '\n';
      out += inner + "\u2026 (+" + std::to_string(more) + " more)";
    }
    out += "\n" + outer + "}";
  }
};

int log_shim(lua_State* L) {
  int t = lua_type(L, 1);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) argument_error(L, 1, "log", "string");
  std::string msg;
  if (t == LUA_TSTRING) {
    std::size_t n = 0;
    const char* s = lua_tolstring(L, 1, &n);
    // Cut from a view of Lua's own bytes, so the shim does not first duplicate a huge string. The
    // `true` passed to push_log_line goes with text that was already cut.
    msg = vexmora_core::text::cut_text_copy(std::string_view(s, n), kConsoleTextCap);
    auto& rec = runtime::record_of<LogRecord>(L);
    push_log_line(*rec.queue, *rec.dropped, ConsoleLine{std::move(msg), caller_location(L), 0}, true);
    return 0;
  } else {
    msg = vx_luau::format_number(lua_tonumber(L, 1));
  }
  auto& rec = runtime::record_of<LogRecord>(L);
  push_log_line(*rec.queue, *rec.dropped, ConsoleLine{std::move(msg), caller_location(L), 0});
  return 0;
}

int print_shim(lua_State* L) {
  int n = lua_gettop(L);
  lua_checkstack(L, 24);
  // Upvalues 2 and 3 are the kept `next` and `tostring`. They land at n + 1 and n + 2, the
  // positions given to each Printer below.
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_pushvalue(L, lua_upvalueindex(3));
  std::vector<std::string> texts(static_cast<std::size_t>(n));
  bool breaks = false;
  std::size_t omitted = 0;
  for (int i = 1; i <= n; ++i) {
    Printer printer(L, n + 1, n + 2);  // a fresh chain for every argument
    printer.value(i, 0, texts[static_cast<std::size_t>(i - 1)]);
    omitted += printer.omitted;
    breaks = breaks || texts[static_cast<std::size_t>(i - 1)].find('\n') != std::string::npos;
  }
  lua_settop(L, n);
  std::string line;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // One text with a line break switches the separators from tabs to line breaks for all
    // arguments, so a multi-line table does not run into its neighbours.
    if (i) line += breaks ? '\n' : '\t';
    line += texts[i];
  }
  auto& rec = runtime::record_of<LogRecord>(L);
  if (omitted > 0) {
    // Cut as the whole line would have been, counting what was never
    // copied: a string cut short kept its first Console line's worth, so
    // the line's start is the whole line's start.
    const std::size_t full = line.size() + omitted;
    // The cut then moves back while it stands on a UTF-8 continuation byte, so no character is
    // split. A cut at the very end of the line needs no such step.
    std::size_t cut = std::min(line.size(), kConsoleTextCap);
    while (cut > 0 && cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
    line += "\u2026 (" + std::to_string(full - cut) + " more bytes)";
    push_log_line(*rec.queue, *rec.dropped, ConsoleLine{std::move(line), caller_location(L), 0}, true);
    return 0;
  }
  push_log_line(*rec.queue, *rec.dropped, ConsoleLine{std::move(line), caller_location(L), 0});
  return 0;
}

}  // namespace

// Level 0 is the running C function, so level 1 is whoever called it. Leading `@` and `=` marks
// are stripped from the chunk name: `@door` becomes `door`. There is no location when that level
// does not exist.
std::optional<SourceLocation> caller_location(lua_State* L) {
  lua_Debug ar;
  if (!lua_getstack(L, 1, &ar)) return std::nullopt;
  if (!lua_getinfo(L, "Sl", &ar) || !ar.source) return std::nullopt;
  std::string_view src(ar.source);
  while (!src.empty() && (src.front() == '@' || src.front() == '=')) src.remove_prefix(1);
  // Lua reports -1 when a frame has no current line; it is stored as 0.
  return SourceLocation{std::string(src), ar.currentline < 1 ? 0u : static_cast<std::uint32_t>(ar.currentline)};
}

void push_log_function(lua_State* L, Shared<ConsoleQueue> queue, Shared<std::uint64_t> dropped) {
  runtime::push_script_function(L, LogRecord{std::move(queue), std::move(dropped)}, log_shim);
}

void push_print_function(lua_State* L, Shared<ConsoleQueue> queue, Shared<std::uint64_t> dropped) {
  // The state's own `next` (it sees through frozen tables) and `tostring`,
  // kept even when a script replaces the globals.
  lua_getglobal(L, "next");
  lua_getglobal(L, "tostring");
  // The 2 hands over both pushed functions as extra upvalues. print_shim reads them by number, so
  // the order of the pushes has to match.
  runtime::push_script_function(L, LogRecord{std::move(queue), std::move(dropped)}, print_shim, 2);
}

}  // namespace vexmora_script
