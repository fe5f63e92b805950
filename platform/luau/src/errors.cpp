// Runtime errors in Luau's wording, wherever a script or the host catches
// them.
//
// The values that have no metatable of their own (nil, booleans, numbers,
// functions, coroutines) get one whose metamethods raise Luau's message:
// the virtual machine only consults them on the failing path, where they
// know the key that was read, both operands of an arithmetic operation and
// whether a nil was called as a method. The errors LuaJIT still words itself
// are reworded at the point they are raised (the stack is still there), by
// the host's protected call, by the script's own `pcall` and `xpcall`, and by
// `coroutine.resume` from the dead coroutine's stack.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "runtime.hpp"
#include "vx_luau/state.hpp"
#include "vx_luau/translate.hpp"

namespace vx_luau {

namespace {

constexpr const char* kFuncNamesKey = "vx_luau_function_names";  // library function -> its name
constexpr const char* kStoppedErrorKey = "vx_luau_stopped_error";  // the budget's error a protected call hands on
constexpr const char* kHostNamesKey = "vx_luau_host_function_names";  // host function -> its name ("" for none; a number: StateCtx::host_names)

// The name a host function was given, from its entry (at `index`) in the
// host names: a text, or the number of a name kept outside the state, made
// only now that an error needs it.
std::string host_name_text(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TNUMBER) {
    const StateCtx* c = ctx_of(L);
    const auto i = static_cast<std::size_t>(lua_tointeger(L, index));
    if (i == 0 || i > c->host_names.size()) return {};
    const StateCtx::HostName& n = c->host_names[i - 1];
    return n.prefix == 0 ? n.key : c->host_name_prefixes[n.prefix - 1] + n.key;
  }
  std::size_t n = 0;
  const char* s = lua_tolstring(L, index, &n);
  return s ? std::string(s, n) : std::string();
}

}  // namespace

std::string named_function_name(lua_State* L, int index) {
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  std::string name;
  for (const char* key : {kHostNamesKey, kFuncNamesKey}) {
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    if (lua_istable(L, -1)) {
      lua_pushvalue(L, index);
      lua_rawget(L, -2);
      if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) name = host_name_text(L, -1);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    if (!name.empty()) break;
  }
  return name;
}

namespace {

// Keys longer than this are named by their type, so a message stays short.
constexpr size_t kMaxKeyInMessage = 32;

int index_error(lua_State* L) {
  const char* obj = luau_type_name(L, 1);
  if (lua_type(L, 2) == LUA_TSTRING && lua_objlen(L, 2) <= kMaxKeyInMessage)
    return luaL_error(L, "attempt to index %s with '%s'", obj, lua_tostring(L, 2));
  return luaL_error(L, "attempt to index %s with %s", obj, luau_type_name(L, 2));
}

// A called nil: when the call was `obj:name(...)`, the method was missing.
int call_error(lua_State* L) {
  lua_Debug ar;
  if (lua_type(L, 1) == LUA_TNIL && lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar) && ar.namewhat &&
      std::strcmp(ar.namewhat, "method") == 0 && ar.name && lua_gettop(L) >= 2)
    return luaL_error(L, "attempt to call missing method '%s' of %s", ar.name, luau_type_name(L, 2));
  return luaL_error(L, "attempt to call a %s value", luau_type_name(L, 1));
}

int arith_error(lua_State* L) {
  const char* op = lua_tostring(L, lua_upvalueindex(1));
  // The VM asks the left operand first: a right operand with its own
  // metamethod (a vector, say) still gets its turn.
  lua_settop(L, 2);
  int t = lua_type(L, 2);
  if ((t == LUA_TTABLE || t == LUA_TUSERDATA) && luaL_getmetafield(L, 2, lua_tostring(L, lua_upvalueindex(2)))) {
    ScriptCallGuard guard(L);
    lua_insert(L, 1);
    lua_call(L, 2, 1);
    return 1;
  }
  if (std::strcmp(op, "unm") == 0)
    return luaL_error(L, "attempt to perform arithmetic (unm) on %s", luau_type_name(L, 1));
  // Operands of one type are named once ("on nil"), as Luau words it.
  const char* a = luau_type_name(L, 1);
  const char* b = luau_type_name(L, 2);
  if (std::strcmp(a, b) == 0) return luaL_error(L, "attempt to perform arithmetic (%s) on %s", op, a);
  return luaL_error(L, "attempt to perform arithmetic (%s) on %s and %s", op, a, b);
}

void set_error_metamethods(lua_State* L, int mt, bool index) {
  if (index) {
    lua_pushcfunction(L, index_error);
    lua_setfield(L, mt, "__index");
    lua_pushcfunction(L, index_error);
    lua_setfield(L, mt, "__newindex");
    lua_pushcfunction(L, call_error);
    lua_setfield(L, mt, "__call");
  }
  static const char* const ops[][2] = {{"__add", "add"}, {"__sub", "sub"}, {"__mul", "mul"}, {"__div", "div"},
                                       {"__mod", "mod"}, {"__pow", "pow"}, {"__unm", "unm"}};
  for (const auto& o : ops) {
    lua_pushstring(L, o[1]);
    lua_pushstring(L, o[0]);
    lua_pushcclosure(L, arith_error, 2);
    lua_setfield(L, mt, o[0]);
  }
}

// ---- rewording at the point of the error ----

// "bad argument #N to 'f' (...)" as LuaJIT words it: the function name may
// be unknown ('?') and, for a method call, N counts from after the object.
// Luau names the library function, counts every argument and says
// "missing argument" when there was none.
bool reword_argument_error(lua_State* L, lua_State* where, int level, std::string& msg) {
  size_t bad = msg.find("bad argument #");
  size_t self = msg.find("calling '");
  bool bad_self = bad == std::string::npos && self != std::string::npos && msg.find("' on bad self", self) != std::string::npos;
  if (bad == std::string::npos && !bad_self) return false;
  lua_Debug ar;
  if (!lua_getstack(where, level, &ar) || !lua_getinfo(where, "nSf", &ar)) return false;
  bool method = ar.namewhat && std::strcmp(ar.namewhat, "method") == 0;
  std::string name;
  if (ar.what && std::strcmp(ar.what, "C") == 0) {
    // the function that raised it: a library function has a known name
    if (where != L) lua_xmove(where, L, 1);
    for (const char* key : {kHostNamesKey, kFuncNamesKey}) {
      lua_getfield(L, LUA_REGISTRYINDEX, key);
      if (lua_istable(L, -1)) {
        lua_pushvalue(L, -2);
        lua_rawget(L, -2);
        if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) name = host_name_text(L, -1);
        lua_pop(L, 1);
      }
      lua_pop(L, 1);
      if (!name.empty()) break;
    }
    lua_pop(L, 1);
  } else {
    lua_pop(where, 1);
    return false;  // raised by a script's own error(): leave its text alone
  }
  size_t start = bad_self ? self : bad;
  size_t open = msg.find(" (", start);
  if (open == std::string::npos || msg.back() != ')') return false;
  std::string detail = msg.substr(open + 2, msg.size() - open - 3);
  int n = 1;
  if (!bad_self) {
    n = std::atoi(msg.c_str() + bad + 14);
    if (method) ++n;
  }
  if (name.empty()) {
    size_t q1 = msg.find('\'', start);
    size_t q2 = q1 == std::string::npos ? q1 : msg.find('\'', q1 + 1);
    if (q2 != std::string::npos && q2 < open) name = msg.substr(q1 + 1, q2 - q1 - 1);
  }
  std::string out = msg.substr(0, start);
  const std::string no_value = ", got no value";
  if (detail == "value expected") {
    out += "missing argument #" + std::to_string(n);  // any value would have done
  } else if (detail.size() > no_value.size() && detail.compare(detail.size() - no_value.size(), no_value.size(), no_value) == 0) {
    out += "missing argument #" + std::to_string(n) + " to '" + name + "' (" +
           detail.substr(0, detail.size() - no_value.size()) + ")";
  } else {
    out += "invalid argument #" + std::to_string(n) + " to '" + name + "' (" + detail + ")";
  }
  msg = std::move(out);
  return true;
}

// Reads "chunk:LINE:" at the start of a message.
bool split_location(std::string_view msg, std::string_view* chunk, int* line) {
  size_t colon = msg.find(':');
  while (colon != std::string_view::npos) {
    size_t end = colon + 1;
    int v = 0;
    size_t d = end;
    while (d < msg.size() && msg[d] >= '0' && msg[d] <= '9' && d - end < 9) v = v * 10 + (msg[d++] - '0');
    if (d > end && d < msg.size() && msg[d] == ':') {
      *chunk = msg.substr(0, colon);
      *line = v;
      return true;
    }
    colon = msg.find(':', colon + 1);
  }
  return false;
}

std::string line_of(std::string_view text, int line) {
  int cur = 1;
  size_t start = 0;
  while (cur < line) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
    ++cur;
  }
  size_t end = text.find('\n', start);
  std::string_view l = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return std::string(l);
}

// The host function that raised an error at `level` of `where`, when one
// did. A host function may call C helpers of its own, and a host function
// written in Lua calls C ones, so the frames from there up to the first
// script function are asked: C functions, and Lua functions the host named.
// `name` gets the first host function's name, `caller` the stack level of
// the script line that called it, or -1 when a library function (pcall)
// called it, as Luau gives such an error no line.
bool raised_by_host(lua_State* L, lua_State* where, int level, std::string* name, int* caller) {
  *caller = -1;
  const int names = ctx_of(L)->host_names_ref;
  if (names == 0) return false;
  lua_rawgeti(L, LUA_REGISTRYINDEX, names);
  bool found = false;
  lua_Debug ar;
  for (int lv = level; lua_getstack(where, lv, &ar); ++lv) {
    // The function alone tells C from Lua; its source and line are asked
    // only of the frame that may be the caller (every caught error comes
    // this way, most of them a script's own).
    if (!lua_getinfo(where, "f", &ar)) break;
    const bool c_function = lua_iscfunction(where, -1) != 0;
    if (where != L) lua_xmove(where, L, 1);
    lua_rawget(L, -2);
    const bool host = !lua_isnil(L, -1);
    if (host && !found) {
      found = true;
      *name = host_name_text(L, -1);
    }
    lua_pop(L, 1);
    if (lv == level && !c_function) break;  // a script's own code raised it
    if (host) continue;
    if (!c_function) {
      if (found && lua_getinfo(where, "Sl", &ar) && ar.currentline > 0 &&
          !(ar.source && std::strcmp(ar.source, "=[protected calls]") == 0))
        *caller = lv;
      break;
    }
    if (found) break;  // a library function called it
  }
  lua_pop(L, 1);
  return found;
}

// An error a host function raised, as a script's own error reads: an
// argument error names the function by the name it was installed under, and
// a text without a location takes the line of the script's call. Nothing when
// no host function raised it or nothing changes.
std::optional<std::string> locate_host_error(lua_State* L, lua_State* where, int level, std::string_view text) {
  std::string name;
  int caller = -1;
  if (!raised_by_host(L, where, level, &name, &caller)) return std::nullopt;
  std::string msg(text);
  bool changed = false;
  std::string where_text;
  lua_Debug ar;
  if (caller >= 0 && lua_getstack(where, caller, &ar) && lua_getinfo(where, "Sl", &ar))
    where_text = display_chunk_name(ar.source ? ar.source : "?") + ":" + std::to_string(ar.currentline) + ":";
  // Already located: by luaL_error, or by a script's error the function passes on.
  std::size_t body = 0;
  std::string_view chunk;
  int line = 0;
  if (!where_text.empty() && msg.starts_with(where_text)) {
    body = where_text.size();
  } else if (split_location(msg, &chunk, &line) && ctx_of(L)->sources.contains(chunk)) {
    body = chunk.size() + 1;
    while (body < msg.size() && msg[body] != ':') ++body;
    ++body;
  } else if (!where_text.empty()) {
    msg.insert(0, where_text + " ");
    body = where_text.size();
    changed = true;
  }
  while (body < msg.size() && msg[body] == ' ') ++body;
  if (!name.empty()) {
    std::string_view rest = std::string_view(msg).substr(body);
    if (rest.starts_with("invalid argument #") || rest.starts_with("missing argument #")) {
      std::size_t open = msg.find(" to '", body);
      std::size_t close = open == std::string::npos ? open : msg.find('\'', open + 5);
      std::size_t stop = msg.find_first_of("(\n", body);
      if (close != std::string::npos && (stop == std::string::npos || close < stop) &&
          std::string_view(msg).substr(open + 5, close - open - 5) != name) {
        msg.replace(open + 5, close - open - 5, name);
        changed = true;
      }
    }
  }
  if (!changed) return std::nullopt;
  return msg;
}

constexpr std::string_view kProtectedText = "cannot change a protected metatable";

// True when the function at `level` is `setmetatable` and the table it
// refused is frozen, or carries a metatable the state shares: a frozen
// table's metatable carries `__metatable` only so that the virtual machine's
// own `setmetatable` refuses it, and a shared one answers its read-only view.
bool refused_frozen(lua_State* where, int level) {
  lua_Debug ar;
  if (!lua_getstack(where, level, &ar) || !lua_getinfo(where, "f", &ar)) return false;
  lua_getfield(where, LUA_REGISTRYINDEX, kSetMetatableKey);
  bool setmt = lua_rawequal(where, -1, -2);
  lua_pop(where, 2);
  if (!setmt || !lua_getlocal(where, &ar, 1)) return false;
  bool frozen = is_frozen(where, -1);
  if (!frozen && lua_getmetatable(where, -1)) {
    lua_pushliteral(where, "__metatable");
    lua_rawget(where, -2);
    frozen = is_frozen(where, -1);
    lua_pop(where, 2);
  }
  lua_pop(where, 1);
  return frozen;
}

// What a protected call's message handler answers for the budget's error
// once the budget has run out: this marker, the error itself kept aside for
// `l_failed_call_error`, which raises it again.
char stopped_marker;

// The reworded error on top: kept aside and replaced by the marker when the
// budget has run out.
int handed_on(lua_State* L) {
  if (budget_tripped(L)) {
    lua_setfield(L, LUA_REGISTRYINDEX, kStoppedErrorKey);
    lua_pushlightuserdata(L, &stopped_marker);
  }
  return 1;
}

// Message handler of the script's `pcall`: the error value, reworded.
int l_reword_handler(lua_State* L) {
  push_reworded_error(L, L, 1, 1);
  return handed_on(L);
}

// Message handler of the script's `xpcall`: rewords, then runs the script's
// handler (upvalue 1) on the result. A handler runs where the error was
// raised, and the virtual machine runs it without the budget check when the
// error came from that check: once the budget has run out, the script's
// handler is not run at all, and the error goes on as it is. Its nesting
// counts a little past the usual limit, so a stack overflow can still be
// handled. An error inside the script's handler ends the call with "error in
// error handling", as in Luau: the virtual machine would otherwise run the
// handler again on its own error, and again, each run as deep as the last.
int l_xpcall_handler(lua_State* L) {
  push_reworded_error(L, L, 1, 1);
  if (budget_tripped(L)) return handed_on(L);
  ScriptCallGuard guard(L, kMaxHandlerCalls);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, -2);
  StateCtx* c = ctx_of(L);
  ++c->handling;
  int rc = lua_pcall(L, 1, 1, 0);
  --c->handling;
  if (rc != 0) {
    if (budget_tripped(L)) return lua_error(L);  // the budget's error goes on as it is
    lua_pop(L, 1);
    lua_pushliteral(L, "error in error handling");
  }
  return 1;
}

int l_make_xpcall_handler(lua_State* L) {
  lua_settop(L, 1);
  lua_pushcclosure(L, l_xpcall_handler, 1);
  return 1;
}

}  // namespace

// The name the library (or the host) gave the function at `arg`, pushed;
// false when it has none.
bool push_function_name(lua_State* L, int arg) {
  for (const char* key : {kHostNamesKey, kFuncNamesKey}) {
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    if (lua_istable(L, -1)) {
      lua_pushvalue(L, arg);
      lua_rawget(L, -2);
      if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
        const std::string name = host_name_text(L, -1);
        lua_pop(L, 2);
        // a host's name is the whole path; the function's own is its last part
        const std::size_t dot = name.find_last_of(".:");
        const std::string own = dot == std::string::npos ? name : name.substr(dot + 1);
        if (own.empty()) continue;
        lua_pushlstring(L, own.data(), own.size());
        return true;
      }
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  return false;
}


std::string script_location(lua_State* L, int level) {
  lua_Debug ar;
  for (int lv = level; lua_getstack(L, lv, &ar); ++lv) {
    if (!lua_getinfo(L, "Sl", &ar) || ar.currentline <= 0 || !ar.what || std::strcmp(ar.what, "C") == 0) continue;
    if (ar.source && std::strcmp(ar.source, "=[protected calls]") == 0) continue;
    return display_chunk_name(ar.source ? ar.source : "?") + ":" + std::to_string(ar.currentline) + ":";
  }
  return {};
}

namespace {

// "chunk:LINE: stack overflow", the virtual machine's words at a known line.
bool located_overflow(std::string_view text) {
  constexpr std::string_view kTail = ": stack overflow";
  if (!text.ends_with(kTail)) return false;
  std::string_view head = text.substr(0, text.size() - kTail.size());
  const std::size_t colon = head.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == head.size()) return false;
  for (char d : head.substr(colon + 1))
    if (d < '0' || d > '9') return false;
  return true;
}

// A stack overflow met by compiled code is raised where the trace left off,
// at a function's entry: the virtual machine puts line 0 before it.
bool overflow_at_entry(std::string_view text) {
  constexpr std::string_view kTail = ":0: stack overflow";
  return text == "stack overflow" || (text.size() > kTail.size() && text.ends_with(kTail));
}

// The error of a failed protected call, once the stack has unwound. Once
// the budget has run out no protected call catches its error (its handler
// answered the marker): it goes on as it is, up to the host (the script
// would only meet it again at its next check). A stack overflow too deep for the message handler to run at all
// (the interpreter gives a handler room only the first time a thread's
// stack overflows) arrives without a location: it takes the line of the
// protected call.
int l_failed_call_error(lua_State* L) {
  if (lua_touserdata(L, 1) == &stopped_marker) {
    lua_getfield(L, LUA_REGISTRYINDEX, kStoppedErrorKey);
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kStoppedErrorKey);
    return lua_error(L);
  }
  size_t n = 0;
  const char* s = lua_tolstring(L, 1, &n);
  if (lua_type(L, 1) != LUA_TSTRING || !overflow_at_entry(std::string_view(s, n))) return 1;
  if (ctx_of(L)->raised_overflow_text) {
    ctx_of(L)->raised_overflow_text = false;
    return 1;
  }
  if (ctx_of(L)->handling > 0) {
    lua_pushliteral(L, "error in error handling");
    return 1;
  }
  if (std::string where = script_location(L, 1); !where.empty()) {
    const std::string msg = where + " stack overflow";
    lua_pushlstring(L, msg.data(), msg.size());
  }
  return 1;
}

// Lua functions, so a coroutine may still yield inside a protected call.
// A call whose handler answered the marker of the budget's error asks
// `failed`, which lets that error go on instead of catching it.
constexpr const char* kProtectedCalls =
    "local xpcall, handler, make, failed, stopped, select, error, type = ...\n"
    "local function finish(ok, ...)\n"
    "  if ok or (... ~= 'stack overflow' and ... ~= stopped) then return ok, ... end\n"
    "  return ok, failed((...))\n"
    "end\n"
    "return function(...)\n"
    "  if select('#', ...) == 0 then error('missing argument #1', 2) end\n"
    "  local f = ...\n"
    "  return finish(xpcall(f, handler, select(2, ...)))\n"
    "end,\n"
    "function(...)\n"
    "  local f, h = ...\n"
    "  if type(h) ~= 'function' then\n"
    "    if select('#', ...) < 2 then error(\"missing argument #2 to 'xpcall' (function expected)\", 2) end\n"
    "    error(\"invalid argument #2 to 'xpcall' (function expected, got \" .. type(h) .. ')', 2)\n"
    "  end\n"
    "  return finish(xpcall(f, make(h), select(3, ...)))\n"
    "end, finish\n";

// Records the layer's function at `index`, and the C functions it holds as
// upvalues (the message handlers it installs, the C function behind a
// shortcut written in Lua), under `name` in `names`; a C function already
// there keeps its name.
void name_own_function(lua_State* L, int names, int index, const char* name) {
  if (index < 0) index = lua_gettop(L) + index + 1;
  lua_pushvalue(L, index);
  lua_pushstring(L, name);
  lua_rawset(L, names);
  for (int i = 1; lua_getupvalue(L, index, i); ++i) {
    if (lua_iscfunction(L, -1)) {
      lua_pushvalue(L, -1);
      lua_rawget(L, names);
      if (lua_isnil(L, -1)) {
        lua_pushvalue(L, -2);
        lua_pushstring(L, name);
        lua_rawset(L, names);
      }
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
}

// Adds the functions of the library `lib` (the globals when null) to
// `names`; how many entries it added. The virtual machine writes a few of
// its own in Lua (`string.len`, `math.deg`), and the library its shortcuts
// for compiled code: they are library functions too, so that a host naming
// every function it finds leaves them alone.
int name_functions(lua_State* L, int names, const char* lib) {
  int added = 0;
  if (lib) {
    lua_getglobal(L, lib);
  } else {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
  }
  if (lua_type(L, -1) != LUA_TTABLE) {
    lua_pop(L, 1);
    return 0;
  }
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1)) {
      lua_pushvalue(L, -1);
      lua_rawget(L, names);
      bool named = !lua_isnil(L, -1);
      lua_pop(L, 1);
      if (!named) {
        if (!lua_iscfunction(L, -1)) {
          // written in Lua: the C functions it calls are the library's too
          name_own_function(L, names, -1, lua_tostring(L, -2));
          ++added;
          lua_pop(L, 1);
          continue;
        }
        // A wrapper's first upvalue may be the virtual machine's function
        // it calls, which raises the argument errors: it gets the same name.
        if (lua_getupvalue(L, -1, 1)) {
          if (lua_iscfunction(L, -1)) {
            lua_pushvalue(L, -1);
            lua_rawget(L, names);
            bool inner_named = !lua_isnil(L, -1);
            lua_pop(L, 1);
            if (!inner_named) {
              lua_pushvalue(L, -3);
              lua_rawset(L, names);
              ++added;
            } else {
              lua_pop(L, 1);
            }
          } else {
            lua_pop(L, 1);
          }
        }
        lua_pushvalue(L, -2);
        lua_rawset(L, names);
        ++added;
        continue;
      }
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return added;
}

}  // namespace

void name_host_function(lua_State* L, int index, std::string_view name) {
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  if (!lua_isfunction(L, index)) return;
  HostFunctionNamer namer(L);
  namer.name(index, name);
}

HostFunctionNamer::HostFunctionNamer(lua_State* L, int expected) : L_(L), ctx_(ctx_of(L)), expected_(expected) {
  lua_checkstack(L, 8);
  lua_getfield(L, LUA_REGISTRYINDEX, kFuncNamesKey);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_pushnil(L);
  }
  library_ = lua_gettop(L);
  lua_getfield(L, LUA_REGISTRYINDEX, kHostNamesKey);
  host_ = lua_gettop(L);
  host_was_named_ = lua_type(L, host_) == LUA_TTABLE;
  has_library_ = lua_type(L, library_) == LUA_TTABLE;
  has_host_ = host_was_named_;
  if (expected > 0) ctx_->host_names.reserve(ctx_->host_names.size() + static_cast<std::size_t>(expected));
  std::size_t size = 64;
  while (size < 2 * static_cast<std::size_t>(expected > 0 ? expected : 0)) size *= 2;
  met_.resize(size);
}

HostFunctionNamer::~HostFunctionNamer() {
  lua_remove(L_, host_);
  lua_remove(L_, library_);
}

HostFunctionNamer::Met& HostFunctionNamer::slot_of(const void* fn) {
  const std::size_t mask = met_.size() - 1;
  std::size_t i = static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(fn) >> 4) * 0x9E3779B97F4A7C15ull >> 20) & mask;
  while (met_[i].fn != nullptr && met_[i].fn != fn) i = (i + 1) & mask;
  return met_[i];
}

void HostFunctionNamer::remember(Met& slot, const void* fn, unsigned char state) {
  slot = {fn, state};
  if (2 * ++met_count_ <= met_.size()) return;
  std::vector<Met> old(met_.size() * 2);
  old.swap(met_);
  for (const Met& m : old)
    if (m.fn) slot_of(m.fn) = m;
}

void HostFunctionNamer::name(int index, std::string_view name) { this->name(index, std::string_view(), name); }

void HostFunctionNamer::push_name(std::string_view prefix, std::string_view key) {
  if (prefix.empty() && key.empty()) {
    lua_pushliteral(L_, "");  // marked, without a name
    return;
  }
  std::uint32_t p = 0;
  if (!prefix.empty()) {
    std::vector<std::string>& prefixes = ctx_->host_name_prefixes;
    if (prefixes.empty() || prefixes.back() != prefix) prefixes.emplace_back(prefix);
    p = static_cast<std::uint32_t>(prefixes.size());
  }
  ctx_->host_names.push_back({p, std::string(key)});
  lua_pushinteger(L_, static_cast<lua_Integer>(ctx_->host_names.size()));
}

void HostFunctionNamer::name(int index, std::string_view prefix, std::string_view key) {
  constexpr unsigned char kLibrary = 1, kMarked = 2, kNamed = 3;
  const bool unnamed = prefix.empty() && key.empty();
  lua_State* L = L_;
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  if (!lua_isfunction(L, index)) return;
  const void* fn = lua_topointer(L, index);
  Met& met = slot_of(fn);
  if (met.fn == fn) {
    // a library function keeps its own name, and the first name given stays
    if (met.state != kMarked || unnamed) return;
    lua_pushvalue(L, index);
    push_name(prefix, key);
    lua_rawset(L, host_);
    met.state = kNamed;
    return;
  }
  // A library function keeps the name Luau gives it.
  if (has_library_) {
    lua_pushvalue(L, index);
    lua_rawget(L, library_);
    const bool library = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (library) {
      remember(met, fn, kLibrary);
      return;
    }
  }
  if (!has_host_) {
    // made with the first name given, sized once for as many as are coming
    has_host_ = true;
    lua_createtable(L, 0, expected_);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kHostNamesKey);
    lua_pushvalue(L, -1);
    ctx_of(L)->host_names_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_replace(L, host_);
  }
  if (host_was_named_) {
    lua_pushvalue(L, index);
    lua_rawget(L, host_);
    const bool named = lua_type(L, -1) == LUA_TNUMBER || (lua_type(L, -1) == LUA_TSTRING && lua_objlen(L, -1) > 0);
    lua_pop(L, 1);
    if (named) {  // the first name given stays
      remember(met, fn, kNamed);
      return;
    }
  }
  lua_pushvalue(L, index);
  push_name(prefix, key);
  lua_rawset(L, host_);
  remember(met, fn, unnamed ? kMarked : kNamed);
}

void push_reworded_error(lua_State* L, lua_State* where, int level, int index) {
  if (lua_type(L, index) != LUA_TSTRING) {
    if (lua_isnoneornil(L, index)) {
      lua_pushnil(L);
    } else {
      lua_pushvalue(L, index);
    }
    return;
  }
  size_t n = 0;
  const char* s = lua_tolstring(L, index, &n);
  std::string_view text(s, n);
  if (overflow_at_entry(text)) text = "stack overflow";
  if (text.ends_with(kProtectedText) && refused_frozen(where, level)) {
    std::string msg(text.substr(0, text.size() - kProtectedText.size()));
    msg += "attempt to modify a readonly table";
    lua_pushlstring(L, msg.data(), msg.size());
    return;
  }
  // The interpreter raises a stack overflow at a function's entry, where it
  // knows no line: the message takes the innermost script line, as Luau's
  // does.
  lua_Debug ar;
  if (text == "stack overflow" && lua_getstack(where, level, &ar) && lua_getinfo(where, "S", &ar) && ar.what &&
      std::strcmp(ar.what, "C") == 0) {
    // the same words raised by a function (a script's error("stack
    // overflow", 0)) stay as they are, also where the protected call
    // finishes
    ctx_of(L)->raised_overflow_text = true;
  } else if (text == "stack overflow") {
    // one raised while a script's handler handles an error
    if (ctx_of(L)->handling > 0) {
      lua_pushliteral(L, "error in error handling");
      return;
    }
    for (int lv = level; lua_getstack(where, lv, &ar); ++lv) {
      if (!lua_getinfo(where, "Sl", &ar) || ar.currentline <= 0 || !ar.what || std::strcmp(ar.what, "C") == 0)
        continue;
      std::string msg = display_chunk_name(ar.source ? ar.source : "?") + ":" + std::to_string(ar.currentline) + ": " +
                        std::string(text);
      lua_pushlstring(L, msg.data(), msg.size());
      return;
    }
  } else if (ctx_of(L)->handling > 0 && located_overflow(text) && lua_getstack(where, level, &ar) &&
             lua_getinfo(where, "S", &ar) && ar.what && std::strcmp(ar.what, "C") != 0) {
    // Compiled code raises the overflow with the line its trace knew; met
    // while a script's handler runs, it reads as the interpreter's does.
    lua_pushliteral(L, "error in error handling");
    return;
  }
  // "'for' limit must be a number": Luau also names the type the loop got,
  // which is still in the loop's hidden variable of that name.
  constexpr std::string_view kForTail = " must be a number";
  // The virtual machine's phrases follow the location at the start; only the
  // head of a message is searched, so a message that grew long (an error
  // re-raised with its location at every level of a deep recursion) costs no
  // more to pass on than a short one.
  constexpr size_t kSearchedHead = 512;
  std::string_view head = text.substr(0, kSearchedHead);
  if (size_t f = head.find("'for' "); f != std::string_view::npos && text.ends_with(kForTail)) {
    std::string_view what = text.substr(f + 6, text.size() - kForTail.size() - f - 6);
    const char* hidden = what == "initial value" ? "(for index)" : what == "limit" ? "(for limit)" : what == "step" ? "(for step)" : nullptr;
    if (hidden && lua_getstack(where, level, &ar)) {
      std::string got;
      for (int n = 1;; ++n) {
        const char* name = lua_getlocal(where, &ar, n);
        if (!name) break;
        if (std::strcmp(name, hidden) == 0) got = luau_type_name(where, -1);  // the innermost loop's comes last
        lua_pop(where, 1);
      }
      if (!got.empty()) {
        std::string msg = std::string(text.substr(0, f)) + "invalid 'for' " + std::string(what) + " (number expected, got " + got + ")";
        lua_pushlstring(L, msg.data(), msg.size());
        return;
      }
    }
  }
  // Most caught errors are a script's own error(): nothing to reword.
  bool argument = head.find("bad argument #") != std::string_view::npos || head.find(" on bad self") != std::string_view::npos;
  std::optional<std::string> from_host = argument ? std::nullopt : locate_host_error(L, where, level, text);
  if (!argument && head.find("attempt to ") == std::string_view::npos) {
    if (from_host)
      lua_pushlstring(L, from_host->data(), from_host->size());
    else
      lua_pushvalue(L, index);
    return;
  }
  std::string msg(from_host ? std::move(*from_host) : std::string(text));
  if (argument && reword_argument_error(L, where, level, msg)) {
    if (auto located = locate_host_error(L, where, level, msg)) msg = std::move(*located);
    lua_pushlstring(L, msg.data(), msg.size());
    return;
  }
  std::string_view chunk;
  int line = 0;
  std::string src_line;
  if (split_location(msg, &chunk, &line)) {
    StateCtx* c = ctx_of(L);
    auto it = c->sources.find(chunk);
    if (it != c->sources.end()) src_line = line_of(it->second, line);
  }
  std::string out = reword_runtime_error(msg, src_line);
  lua_pushlstring(L, out.data(), out.size());
}

void open_error_wording(lua_State* L) {
  // nil, booleans, numbers, functions and coroutines share one metatable per
  // type; strings already have theirs (its __index is the string library).
  lua_newtable(L);
  int mt = lua_gettop(L);
  set_error_metamethods(L, mt, true);
  lua_pushnil(L);
  lua_pushvalue(L, mt);
  lua_setmetatable(L, -2);
  lua_pushboolean(L, 0);
  lua_pushvalue(L, mt);
  lua_setmetatable(L, -2);
  lua_pushnumber(L, 0);
  lua_pushvalue(L, mt);
  lua_setmetatable(L, -2);
  lua_pushcfunction(L, index_error);
  lua_pushvalue(L, mt);
  lua_setmetatable(L, -2);
  lua_pushthread(L);
  lua_pushvalue(L, mt);
  lua_setmetatable(L, -2);
  lua_settop(L, mt - 1);
  lua_pushliteral(L, "");
  if (lua_getmetatable(L, -1)) {
    set_error_metamethods(L, lua_gettop(L), false);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);

  // Library functions by name, for argument errors. Every state has the
  // same libraries: the table is made at the size the last one reached.
  static std::atomic<int> library_functions{0};
  lua_createtable(L, 0, library_functions.load(std::memory_order_relaxed));
  int names = lua_gettop(L);
  // the virtual machine's own `type`, which the library's shortcuts call
  lua_getfield(L, LUA_REGISTRYINDEX, kTypeKey);
  lua_pushliteral(L, "type");
  lua_rawset(L, names);
  int added = 1;
  for (const char* lib : {"string", "table", "math", "bit32", "utf8", "buffer", "vector", "integer", "coroutine", "os", "debug"})
    added += name_functions(L, names, lib);
  added += name_functions(L, names, nullptr);
  library_functions.store(added, std::memory_order_relaxed);
  lua_pushvalue(L, names);
  lua_setfield(L, LUA_REGISTRYINDEX, kFuncNamesKey);

  // The script's pcall and xpcall reword at the point of the error.
  // A chunk calling pcall where it names it calls the parts instead: the
  // virtual machine's xpcall, the handler and the finishing step.
  if (load_compiled_text(L, kProtectedCalls, "=[protected calls]") != 0) lua_error(L);
  lua_getglobal(L, "xpcall");
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, kVmXpcallKey);
  lua_pushcfunction(L, l_reword_handler);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, kHandlerKey);
  lua_pushcfunction(L, l_make_xpcall_handler);
  lua_pushcfunction(L, l_failed_call_error);
  lua_pushlightuserdata(L, &stopped_marker);
  lua_getglobal(L, "select");
  lua_getglobal(L, "error");
  lua_getglobal(L, "type");
  lua_call(L, 8, 3);
  // The script's pcall and xpcall, and what they call, are the library's:
  // a host that names every global function it finds would otherwise take
  // them for functions of its own, and an argument error raised below them
  // (by a function they call, or in a coroutine a wrapped function they
  // call runs) would name 'pcall' or 'xpcall'.
  name_own_function(L, names, -3, "pcall");
  name_own_function(L, names, -2, "xpcall");
  name_own_function(L, names, -1, "pcall");
  lua_setfield(L, LUA_REGISTRYINDEX, kFinishKey);
  lua_setglobal(L, "xpcall");
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, kPcallKey);
  lua_setglobal(L, "pcall");
  lua_pop(L, 1);  // names
}

}  // namespace vx_luau
