// Arbitrary bytes through the translator: it must answer with Lua text or a
// syntax error, never crash or hang, and whatever it accepts must compile in
// LuaJIT (the emitter never produces text the VM refuses).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "vx_luau/translate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static lua_State* L = luaL_newstate();
  std::string_view src(reinterpret_cast<const char*>(data), size);
  auto out = vx_luau::translate(src, "fuzz");
  if (!out) return 0;
  if (luaL_loadbuffer(L, out->data(), out->size(), "=fuzz") != 0) {
    const char* msg = lua_tostring(L, -1);
    // The VM's own limits are not the emitter's fault.
    bool limit = msg && (std::strstr(msg, "too many") || std::strstr(msg, "overflow") ||
                         std::strstr(msg, "complex"));
    if (!limit) {
      std::fprintf(stderr, "emitted Lua does not compile: %s\n--- input ---\n%.*s\n--- emitted ---\n%s\n", msg,
                   static_cast<int>(size), reinterpret_cast<const char*>(data), out->c_str());
      std::abort();
    }
  }
  lua_settop(L, 0);
  return 0;
}
