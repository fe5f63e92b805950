#pragma once
// Helpers the online tables share: the integer rule for script numbers, and
// a table built across several installer steps.
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/text.hpp>

#include "vexmora_script/api.hpp"

namespace vexmora_script::online {

/// A script number that the host takes as an integer: within the signed
/// 32-bit range and closer than 2^-52 to a whole number (so -0 and 1e-17
/// are 0); none for every other value.
inline std::optional<std::int64_t> script_integer(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return std::nullopt;
  double t = std::trunc(v);
  if (!(std::fabs(v - t) < 0x1p-52)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

/// A Luau string as host text: each ill-formed UTF-8 sequence becomes U+FFFD.
/// Plain ASCII, the common case, is copied as it is.
inline std::string script_text(std::string_view bytes) {
  for (unsigned char c : bytes)
    if (c >= 0x80) return vexmora_core::text::utf8_lossy(bytes);
  return std::string(bytes);
}

/// A table that several installer steps fill: each step runs in its own
/// protected call, so the table waits in the registry between them.
class StagedTable {
 public:
  explicit StagedTable(std::string name) : name_(std::move(name)) {}

  /// Makes the empty table.
  InstallStep make() const {
    auto ref = ref_;
    return {{}, [ref](lua_State* L) {
              lua_newtable(L);
              *ref = luaL_ref(L, LUA_REGISTRYINDEX);
            }};
  }
  /// Runs `body` with the table on top of the stack.
  InstallStep with_table(std::vector<InstalledName> names, std::function<void(lua_State*)> body) const {
    auto ref = ref_;
    return {std::move(names), [ref, body = std::move(body)](lua_State* L) {
              lua_rawgeti(L, LUA_REGISTRYINDEX, *ref);
              if (!lua_istable(L, -1)) luaL_error(L, "the table was not made");
              body(L);
            }};
  }
  /// Sets the function `field` of the table.
  InstallStep function(const char* field, lua_CFunction fn) const {
    return with_table({{name_ + "." + field, "function"}}, [field, fn](lua_State* L) {
      lua_pushcfunction(L, fn);
      lua_setfield(L, -2, field);
    });
  }
  /// Sets the table as the global of its name.
  InstallStep publish() const {
    std::string name = name_;
    return with_table({{name_, "table"}}, [name](lua_State* L) { lua_setglobal(L, name.c_str()); });
  }
  /// Drops the registry's hold on the table.
  void release(lua_State* L) const {
    if (*ref_ != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, *ref_);
    *ref_ = LUA_NOREF;
  }
  /// Pushes the table (nil when it was not made).
  void push(lua_State* L) const { lua_rawgeti(L, LUA_REGISTRYINDEX, *ref_); }

 private:
  std::string name_;
  std::shared_ptr<int> ref_ = std::make_shared<int>(LUA_NOREF);
};

}  // namespace vexmora_script::online
