#pragma once
// What the fuzz targets that run a chain of protected calls share: numbers
// as Lua literals taken from the input bytes, and the check of the error
// texts the calls left in the global list `errs`.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

extern "C" {
#include <lua.h>
}

#include <vexmora_core/panic.hpp>

namespace chain_fuzz {

/// One of `special` chosen by the first byte, or, when that byte is a
/// multiple of 4, the double in the next eight bytes (NaN and the
/// infinities as expressions Lua reads back).
inline std::string number_literal(const uint8_t* p, std::size_t n, std::span<const char* const> special) {
  if (n == 0) return "1";
  if (p[0] % 4 != 0) return special[p[0] % special.size()];
  double d = 0;
  std::memcpy(&d, p + 1, std::min<std::size_t>(8, n - 1));
  if (std::isnan(d)) return "0/0";
  if (std::isinf(d)) return d > 0 ? "1/0" : "-1/0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%.17g)", d);
  return buf;
}

/// Panics unless every entry of the global `errs` is a text holding one of
/// `allowed`; `what` names the calls in the message. Empties the stack.
inline void check_error_list(lua_State* L, std::span<const char* const> allowed, std::string_view what) {
  lua_getglobal(L, "errs");
  if (!lua_istable(L, -1)) vexmora_core::panic("the chain left no error list");
  for (int i = 1;; ++i) {
    lua_rawgeti(L, -1, i);
    if (lua_isnil(L, -1)) break;
    if (lua_type(L, -1) != LUA_TSTRING) vexmora_core::panic("a call failed with an error that is no text");
    const std::string_view text = lua_tostring(L, -1);
    bool known = false;
    for (const char* a : allowed) known = known || text.find(a) != std::string_view::npos;
    if (!known)
      vexmora_core::panic("an unexpected error from " + std::string(what) + ": " + std::string(text));
    lua_pop(L, 1);
  }
  lua_settop(L, 0);
}

}  // namespace chain_fuzz
