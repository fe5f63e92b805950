// Arbitrary bytes through json.decode, data.inflate (each format, maxSize
// 1 MiB) and data.base64Decode on one script host. No crash; every answer is
// a value or one of the calls' own reasons, and no inflated result passes
// the bound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" {
#include <lua.h>
}

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"

namespace json_decode_fuzz {

vexmora_script::ScriptHost& fuzz_host() {
  static vexmora_script::ScriptHost host = vexmora_script::install_global_api();
  return host;
}

[[noreturn]] void fuzz_fail(const std::string& what) {
  std::fprintf(stderr, "json_decode_fuzz: %s\n", what.c_str());
  std::abort();
}

bool starts_with(const char* s, std::string_view prefix) {
  return s && std::string_view(s).starts_with(prefix);
}

// Calls table.fn(bytes, opts) protected; checks the two results.
void call_and_check(lua_State* L, const char* table, const char* fn, std::string_view bytes,
                    const char* format) {
  lua_getglobal(L, table);
  lua_getfield(L, -1, fn);
  lua_remove(L, -2);
  lua_pushlstring(L, bytes.data(), bytes.size());
  int nargs = 1;
  if (format) {
    lua_createtable(L, 0, 2);
    lua_pushstring(L, format);
    lua_setfield(L, -2, "format");
    lua_pushnumber(L, 1048576);
    lua_setfield(L, -2, "maxSize");
    nargs = 2;
  }
  if (lua_pcall(L, nargs, 2, 0) != 0) {
    const char* msg = lua_tostring(L, -1);
    // Only text that is not UTF-8 is refused outright, and only by decode.
    if (std::strcmp(fn, "decode") != 0 || !starts_with(msg, "invalid argument #1 to 'json.decode'"))
      fuzz_fail(std::string(table) + "." + fn + " raised: " + (msg ? msg : "?"));
    lua_pop(L, 1);
    return;
  }
  if (lua_isnil(L, -2)) {
    const char* why = lua_tostring(L, -1);
    bool known =
        std::strcmp(fn, "decode") == 0 ? why && std::strstr(why, " at line ") != nullptr
        : std::strcmp(fn, "inflate") == 0
            ? starts_with(why, "not valid ") || starts_with(why, "the data expands past 1048576 bytes")
            : starts_with(why, "not base64 (");
    // JSON null decodes to nil with no reason.
    if (!known && !(std::strcmp(fn, "decode") == 0 && lua_isnil(L, -1)))
      fuzz_fail(std::string(table) + "." + fn + " gave the reason: " + (why ? why : "nil"));
  } else if (std::strcmp(fn, "inflate") == 0 && lua_objlen(L, -2) > 1048576) {
    fuzz_fail("data.inflate gave more than maxSize bytes");
  }
  lua_pop(L, 2);
}

}  // namespace json_decode_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace json_decode_fuzz;
  lua_State* L = fuzz_host().state();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  call_and_check(L, "json", "decode", bytes, nullptr);
  for (const char* format : {"zlib", "raw", "gzip"}) call_and_check(L, "data", "inflate", bytes, format);
  call_and_check(L, "data", "base64Decode", bytes, nullptr);
  lua_settop(L, 0);
  return 0;
}
