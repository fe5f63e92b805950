// Patterns: string.find, match, gmatch and gsub.
//
// The virtual machine's own matcher runs to the end without ever reaching the
// budget check, and a backtracking pattern ("a*a*a*a*b" on a few hundred a's)
// takes minutes. This matcher follows the same rules and messages but polls
// the script budget as it backtracks, limits its nesting ("pattern too
// complex"), and a plain search uses a linear-time substring search.
#include <cstddef>
#include <cstring>

#include "runtime.hpp"

namespace vx_luau {

namespace {

constexpr int kMaxCaptures = 32;
constexpr int kMaxDepth = 200;
constexpr std::ptrdiff_t kCapUnfinished = -1;
constexpr std::ptrdiff_t kCapPosition = -2;
constexpr char kEsc = '%';
constexpr const char* kSpecials = "^$*+?.([%-";

struct MatchState {
  const char* src_init;
  const char* src_end;
  const char* p_end;
  lua_State* L;
  int level;
  int depth;
  unsigned steps;
  struct {
    const char* init;
    std::ptrdiff_t len;
  } capture[kMaxCaptures];
};

// The per-character steps are forced inline: the matcher spends its time in
// them, and out of line each costs a call per character and pattern item.
#define VX_HOT inline __attribute__((always_inline))

VX_HOT int uc(char c) { return static_cast<unsigned char>(c); }

VX_HOT void poll(MatchState* ms) {
  if ((++ms->steps & 0x3FFu) == 0) poll_budget(ms->L);
}

// ASCII classes, whatever the process locale.
bool is_lower(int c) { return c >= 'a' && c <= 'z'; }
bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
bool is_alpha(int c) { return is_lower(c) || is_upper(c); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_cntrl(int c) { return c < 32 || c == 127; }
bool is_graph(int c) { return c > 32 && c < 127; }
bool is_punct(int c) { return is_graph(c) && !is_alnum(c); }
bool is_xdigit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

VX_HOT bool match_class(int c, int cl) {
  bool res;
  switch (cl | 0x20) {
    case 'a': res = is_alpha(c); break;
    case 'c': res = is_cntrl(c); break;
    case 'd': res = is_digit(c); break;
    case 'g': res = is_graph(c); break;
    case 'l': res = is_lower(c); break;
    case 'p': res = is_punct(c); break;
    case 's': res = is_space(c); break;
    case 'u': res = is_upper(c); break;
    case 'w': res = is_alnum(c); break;
    case 'x': res = is_xdigit(c); break;
    case 'z': res = c == 0; break;
    default: return cl == c;
  }
  return is_upper(cl) ? !res : res;
}

// p at '[', ec at its ']'.
bool match_bracket_class(int c, const char* p, const char* ec) {
  bool sig = true;
  if (*(p + 1) == '^') {
    sig = false;
    p++;
  }
  while (++p < ec) {
    if (*p == kEsc) {
      p++;
      if (match_class(c, uc(*p))) return sig;
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      p += 2;
      if (uc(*(p - 2)) <= c && c <= uc(*p)) return sig;
    } else if (uc(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

VX_HOT const char* class_end(MatchState* ms, const char* p) {
  switch (*p++) {
    case kEsc:
      if (p >= ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
      return p + 1;
    case '[':
      if (p < ms->p_end && *p == '^') p++;
      do {  // the first character of the set may be ']'
        if (p >= ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
        if (*(p++) == kEsc && p < ms->p_end) p++;
      } while (p >= ms->p_end || *p != ']');
      return p + 1;
    default:
      return p;
  }
}

VX_HOT bool single_match(MatchState* ms, const char* s, const char* p, const char* ep) {
  if (s >= ms->src_end) return false;
  int c = uc(*s);
  switch (*p) {
    case '.': return true;
    case kEsc: return match_class(c, uc(*(p + 1)));
    case '[': return match_bracket_class(c, p, ep - 1);
    default: return uc(*p) == c;
  }
}

const char* do_match(MatchState* ms, const char* s, const char* p);

const char* match_balance(MatchState* ms, const char* s, const char* p) {
  if (p + 1 >= ms->p_end) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
  if (s >= ms->src_end || *s != *p) return nullptr;
  char b = *p, e = *(p + 1);
  int cont = 1;
  while (++s < ms->src_end) {
    poll(ms);
    if (*s == e) {
      if (--cont == 0) return s + 1;
    } else if (*s == b) {
      cont++;
    }
  }
  return nullptr;
}

const char* max_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
  std::ptrdiff_t i = 0;
  while (single_match(ms, s + i, p, ep)) {
    i++;
    poll(ms);
  }
  while (i >= 0) {  // try with the longest run first
    if (const char* res = do_match(ms, s + i, ep + 1)) return res;
    i--;
  }
  return nullptr;
}

const char* min_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
  for (;;) {
    if (const char* res = do_match(ms, s, ep + 1)) return res;
    if (!single_match(ms, s, p, ep)) return nullptr;
    s++;
  }
}

const char* start_capture(MatchState* ms, const char* s, const char* p, std::ptrdiff_t what) {
  int level = ms->level;
  if (level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
  ms->capture[level].init = s;
  ms->capture[level].len = what;
  ms->level = level + 1;
  const char* res = do_match(ms, s, p);
  if (!res) ms->level--;
  return res;
}

int capture_to_close(MatchState* ms) {
  for (int level = ms->level - 1; level >= 0; level--)
    if (ms->capture[level].len == kCapUnfinished) return level;
  return luaL_error(ms->L, "invalid pattern capture");
}

const char* end_capture(MatchState* ms, const char* s, const char* p) {
  int l = capture_to_close(ms);
  ms->capture[l].len = s - ms->capture[l].init;
  const char* res = do_match(ms, s, p);
  if (!res) ms->capture[l].len = kCapUnfinished;
  return res;
}

int check_capture(MatchState* ms, int l) {
  l -= '1';
  if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished)
    return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
  return l;
}

const char* match_capture(MatchState* ms, const char* s, int l) {
  l = check_capture(ms, l);
  std::ptrdiff_t len = ms->capture[l].len;
  if (len >= 0 && ms->src_end - s >= len && std::memcmp(ms->capture[l].init, s, static_cast<size_t>(len)) == 0)
    return s + len;
  return nullptr;
}

const char* match_body(MatchState* ms, const char* s, const char* p) {
init:
  if (p >= ms->p_end) return s;
  switch (*p) {
    case '(':
      if (p + 1 < ms->p_end && *(p + 1) == ')') return start_capture(ms, s, p + 2, kCapPosition);
      return start_capture(ms, s, p + 1, kCapUnfinished);
    case ')':
      return end_capture(ms, s, p + 1);
    case '$':
      if (p + 1 == ms->p_end) return s == ms->src_end ? s : nullptr;
      break;
    case kEsc:
      if (p + 1 >= ms->p_end) break;  // class_end reports it
      if (*(p + 1) == 'b') {
        s = match_balance(ms, s, p + 2);
        if (!s) return nullptr;
        p += 4;
        goto init;
      }
      if (*(p + 1) == 'f') {
        p += 2;
        if (p >= ms->p_end || *p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
        const char* ep = class_end(ms, p);
        int prev = s == ms->src_init ? 0 : uc(*(s - 1));
        int cur = s < ms->src_end ? uc(*s) : 0;
        if (match_bracket_class(prev, p, ep - 1) || !match_bracket_class(cur, p, ep - 1)) return nullptr;
        p = ep;
        goto init;
      }
      if (is_digit(uc(*(p + 1)))) {
        s = match_capture(ms, s, uc(*(p + 1)));
        if (!s) return nullptr;
        p += 2;
        goto init;
      }
      break;
    default:
      break;
  }
  const char* ep = class_end(ms, p);
  bool m = single_match(ms, s, p, ep);
  switch (ep < ms->p_end ? *ep : '\0') {
    case '?':
      if (m) {
        if (const char* res = do_match(ms, s + 1, ep + 1)) return res;
      }
      p = ep + 1;
      goto init;
    case '*':
      return max_expand(ms, s, p, ep);
    case '+':
      return m ? max_expand(ms, s + 1, p, ep) : nullptr;
    case '-':
      return min_expand(ms, s, p, ep);
    default:
      if (!m) return nullptr;
      s++;
      p = ep;
      goto init;
  }
}

const char* do_match(MatchState* ms, const char* s, const char* p) {
  if (++ms->depth > kMaxDepth) luaL_error(ms->L, "pattern too complex");
  poll(ms);
  const char* res = match_body(ms, s, p);
  ms->depth--;
  return res;
}

// The end of the pattern's first item when every match must start with a
// character it matches (a character, '.', a class or a set, not followed by
// '*', '?' or '-'): where it does not match, no match starts, and the search
// moves on without trying one. Null when a match may start anywhere, or the
// item is malformed (the match itself reports that).
const char* first_item_end(const MatchState* ms, const char* p) {
  if (p >= ms->p_end) return nullptr;
  const char* ep = p + 1;
  switch (*p) {
    case '(':
    case ')':
      return nullptr;
    case '$':
      if (p + 1 == ms->p_end) return nullptr;
      break;
    case kEsc:
      if (p + 1 >= ms->p_end || p[1] == 'b' || p[1] == 'f' || is_digit(uc(p[1]))) return nullptr;
      ep = p + 2;
      break;
    case '[':
      if (ep < ms->p_end && *ep == '^') ep++;
      do {  // the first character of the set may be ']'
        if (ep >= ms->p_end) return nullptr;
        if (*(ep++) == kEsc && ep < ms->p_end) ep++;
      } while (ep >= ms->p_end || *ep != ']');
      ep++;
      break;
    default:
      break;
  }
  if (ep < ms->p_end && (*ep == '*' || *ep == '?' || *ep == '-')) return nullptr;
  return ep;
}

// No match can start at `s` (its first character is not the first item's).
VX_HOT bool cannot_start(MatchState* ms, const char* s, const char* p, const char* first) {
  if (!first || single_match(ms, s, p, first)) return false;
  poll(ms);  // a long subject skipped position by position still asks the budget
  return true;
}

// A pattern runs to its full length: a NUL in it is an ordinary character
// (utf8.charpattern holds one).
void start(MatchState* ms, lua_State* L, const char* s, size_t ls, const char* p, size_t lp) {
  ms->L = L;
  ms->src_init = s;
  ms->src_end = s + ls;
  ms->p_end = p + lp;
  ms->level = 0;
  ms->depth = 0;
  ms->steps = 0;
}

void push_onecapture(MatchState* ms, int i, const char* s, const char* e) {
  if (i >= ms->level) {
    if (i != 0) luaL_error(ms->L, "invalid capture index");
    lua_pushlstring(ms->L, s, static_cast<size_t>(e - s));  // the whole match
    return;
  }
  std::ptrdiff_t l = ms->capture[i].len;
  if (l == kCapUnfinished) luaL_error(ms->L, "unfinished capture");
  if (l == kCapPosition)
    lua_pushnumber(ms->L, static_cast<lua_Number>(ms->capture[i].init - ms->src_init + 1));
  else
    lua_pushlstring(ms->L, ms->capture[i].init, static_cast<size_t>(l));
}

int push_captures(MatchState* ms, const char* s, const char* e) {
  int n = (ms->level == 0 && s) ? 1 : ms->level;
  luaL_checkstack(ms->L, n, "too many captures");
  for (int i = 0; i < n; i++) push_onecapture(ms, i, s, e);
  return n;
}

bool has_specials(const char* p, size_t lp) {
  for (size_t i = 0; i < lp; ++i)
    if (p[i] != 0 && std::strchr(kSpecials, p[i])) return true;
  return false;
}

// A position argument: negative counts from the end; clamped into the string.
size_t start_at(lua_State* L, int arg, size_t ls) {
  long long init = to_int(luaL_optnumber(L, arg, 1));
  if (init < 0) init += static_cast<long long>(ls) + 1;
  init -= 1;
  if (init < 0) return 0;
  return static_cast<size_t>(init) > ls ? ls : static_cast<size_t>(init);
}

int find_aux(lua_State* L, bool find) {
  // A plain search never reaches the matcher's own polls, and a loop of
  // long ones must stop with its budget as a loop of anything else does.
  poll_budget(L);
  size_t ls = 0, lp = 0;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  size_t init = start_at(L, 3, ls);
  // a start after the string's end finds nothing, not even ''
  if (!lua_isnoneornil(L, 3)) {
    long long given = to_int(lua_tonumber(L, 3));
    if (given < 0) given += static_cast<long long>(ls) + 1;
    if (given > static_cast<long long>(ls) + 1) {
      lua_pushnil(L);
      return 1;
    }
  }
  if (find && (lua_toboolean(L, 4) || !has_specials(p, lp))) {
    // memmem is linear in the subject whatever the needle.
    const void* hit = lp == 0 ? s + init : memmem(s + init, ls - init, p, lp);
    if (hit) {
      size_t at = static_cast<size_t>(static_cast<const char*>(hit) - s);
      lua_pushnumber(L, static_cast<lua_Number>(at + 1));
      lua_pushnumber(L, static_cast<lua_Number>(at + lp));
      return 2;
    }
  } else {
    MatchState ms;
    bool anchor = lp > 0 && *p == '^';
    if (anchor) {
      p++;
      lp--;
    }
    start(&ms, L, s, ls, p, lp);
    const char* first = first_item_end(&ms, p);
    const char* s1 = s + init;
    do {
      if (cannot_start(&ms, s1, p, first)) continue;
      ms.level = 0;
      ms.depth = 0;
      if (const char* e = do_match(&ms, s1, p)) {
        if (!find) return push_captures(&ms, s1, e);
        lua_pushnumber(L, static_cast<lua_Number>(s1 - s + 1));
        lua_pushnumber(L, static_cast<lua_Number>(e - s));
        return push_captures(&ms, nullptr, nullptr) + 2;
      }
    } while (s1++ < ms.src_end && !anchor);
  }
  lua_pushnil(L);
  return 1;
}

int s_find(lua_State* L) { return find_aux(L, true); }
int s_match(lua_State* L) { return find_aux(L, false); }

// Where gmatch goes on from; the subject and the pattern stay alive as the
// step function's other upvalues.
struct GmatchState {
  const char* s;
  size_t ls;
  const char* p;
  size_t lp;
  size_t pos;
};

int gmatch_step(lua_State* L) {
  auto* g = static_cast<GmatchState*>(lua_touserdata(L, lua_upvalueindex(1)));
  MatchState ms;
  start(&ms, L, g->s, g->ls, g->p, g->lp);
  const char* first = first_item_end(&ms, g->p);
  for (const char* src = g->s + g->pos; src <= ms.src_end; src++) {
    if (cannot_start(&ms, src, g->p, first)) continue;
    ms.level = 0;
    ms.depth = 0;
    if (const char* e = do_match(&ms, src, g->p)) {
      std::ptrdiff_t next = e - g->s;
      if (e == src) next++;  // an empty match moves on by one
      g->pos = static_cast<size_t>(next);
      return push_captures(&ms, src, e);
    }
  }
  return 0;
}

int s_gmatch(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  lua_settop(L, 2);
  auto* g = static_cast<GmatchState*>(lua_newuserdata(L, sizeof(GmatchState)));
  g->s = lua_tolstring(L, 1, &g->ls);
  g->p = lua_tolstring(L, 2, &g->lp);
  g->pos = 0;
  lua_insert(L, 1);
  lua_pushcclosure(L, gmatch_step, 3);
  return 1;
}

void add_s(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  size_t l = 0;
  const char* news = lua_tolstring(ms->L, 3, &l);
  for (size_t i = 0; i < l; i++) {
    if (news[i] != kEsc) {
      luaL_addchar(b, news[i]);
      continue;
    }
    i++;  // the text is NUL-terminated: a trailing '%' reads that NUL
    if (!is_digit(uc(news[i]))) {
      if (news[i] != kEsc) luaL_error(ms->L, "invalid use of '%%' in replacement string");
      luaL_addchar(b, news[i]);
    } else if (news[i] == '0') {
      luaL_addlstring(b, s, static_cast<size_t>(e - s));
    } else {
      push_onecapture(ms, news[i] - '1', s, e);
      luaL_addvalue(b);
    }
  }
}

void add_value(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  lua_State* L = ms->L;
  switch (lua_type(L, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
      add_s(ms, b, s, e);
      return;
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      int n = push_captures(ms, s, e);
      lua_call(L, n, 1);
      break;
    }
    case LUA_TTABLE:
      push_onecapture(ms, 0, s, e);
      lua_gettable(L, 3);
      break;
  }
  if (!lua_toboolean(L, -1)) {  // nil or false: keep the original text
    lua_pop(L, 1);
    lua_pushlstring(L, s, static_cast<size_t>(e - s));
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  luaL_addvalue(b);
}

int s_gsub(lua_State* L) {
  ScriptCallGuard guard(L);  // the replacement may call back into gsub
  size_t srcl = 0, lp = 0;
  const char* src = luaL_checklstring(L, 1, &srcl);
  const char* p = luaL_checklstring(L, 2, &lp);
  int tr = lua_type(L, 3);
  long long max_s = to_int(luaL_optnumber(L, 4, static_cast<lua_Number>(srcl) + 1));
  if (!(tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE)) {
    lua_pushfstring(L, "string/function/table expected, got %s", luau_type_name(L, 3));
    luaL_argerror(L, 3, lua_tostring(L, -1));
  }
  bool anchor = lp > 0 && *p == '^';
  if (anchor) {
    p++;
    lp--;
  }
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  MatchState ms;
  start(&ms, L, src, srcl, p, lp);
  const char* first = anchor ? nullptr : first_item_end(&ms, p);
  long long n = 0;
  while (n < max_s) {
    if (first) {
      // the text up to where a match may start goes in as one piece
      const char* q = src;
      while (cannot_start(&ms, q, p, first) && q < ms.src_end) ++q;
      if (q > src) {
        luaL_addlstring(&b, src, static_cast<size_t>(q - src));
        src = q;
      }
      if (src >= ms.src_end) break;  // the first item needs a character
    }
    ms.level = 0;
    ms.depth = 0;
    const char* e = do_match(&ms, src, p);
    if (e) {
      n++;
      add_value(&ms, &b, src, e);
    }
    if (e && e > src)
      src = e;
    else if (src < ms.src_end)
      luaL_addchar(&b, *src++);
    else
      break;
    if (anchor) break;
  }
  luaL_addlstring(&b, src, static_cast<size_t>(ms.src_end - src));
  luaL_pushresult(&b);
  lua_pushnumber(L, static_cast<lua_Number>(n));
  return 2;
}

}  // namespace

void open_patterns(lua_State* L) {
  static const luaL_Reg fns[] = {
      {"find", s_find}, {"match", s_match}, {"gmatch", s_gmatch}, {"gsub", s_gsub}, {nullptr, nullptr}};
  lua_getglobal(L, "string");
  for (const luaL_Reg* r = fns; r->name; ++r) {
    lua_pushcfunction(L, r->func);
    lua_setfield(L, -2, r->name);
  }
  lua_pop(L, 1);
}

}  // namespace vx_luau
