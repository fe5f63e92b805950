// Bytes build an options table (text, whole, fractional and boolean keys;
// text, number, boolean, table values; now and then a metatable whose reads
// raise, or no table at all) and run it through the key check, the find
// options and the typed readers. No crash, and every refusal is one of
// their messages, a conversion error or the raising read's own error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <lua.h>
}

#include <vexmora_core/panic.hpp>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/options.hpp"

namespace options_fuzz {

// One script host and its Lua state serve every run, so a run clears the stack, puts the generated
// value at index 1 and points the readers at that index. Refusals come back either as a result's
// error or as an optional message, and both end in one text check that panics on unknown wording.
// The byte cursor gives 0 past its end, so a short input is still a complete one.
constexpr const char* kOptionsFuzzCall = "fz.call";
const std::string_view kOptionsFuzzNames[] = {"scope", "cols", "rows", "texture", "loop", "volume"};
// Near misses such as `Volume` and `vol` exercise the key check; `volume` itself can only come
// from the raw bytes of case 1.
const char* const kOptionsFuzzWords[] = {"scope", "includeDisabled", "onlyDisabled", "cols", "rows", "texture",
                                         "loop", "Volume", "vol", "vo", "all", " any ", "disabled", "enabled", ""};

struct OptionsFuzzBytes {
  const uint8_t* p;
  std::size_t n;
  std::size_t at = 0;
  uint8_t next() { return at < n ? p[at++] : 0; }
  bool more() const { return at < n; }
};

// Pushes exactly one value. Keys use only the first five kinds, which give no table, nil or NaN,
// so the lua_rawset that follows cannot raise over a bad key.
void push_options_fuzz_value(lua_State* L, OptionsFuzzBytes& in, bool as_key) {
  const uint8_t kind = in.next();
  switch (kind % (as_key ? 5 : 7)) {
    case 0: lua_pushstring(L, kOptionsFuzzWords[in.next() % (sizeof(kOptionsFuzzWords) / sizeof(char*))]); break;
    case 1: {
      const std::size_t len = in.next() % 8;
      std::string s;
      for (std::size_t i = 0; i < len; ++i) s.push_back(static_cast<char>(in.next()));
      lua_pushlstring(L, s.data(), s.size());
      break;
    }
    // Byte 200 reads as -56 and gives -56000, outside the 8192 limit used below; only -8 to 8 land
    // inside it.
    case 2: lua_pushnumber(L, static_cast<double>(static_cast<int8_t>(in.next())) * 1000.0); break;
    case 3: {
      double d = 0;
      uint8_t raw[8];
      for (auto& b : raw) b = in.next();
      std::memcpy(&d, raw, 8);
      if (d != d) d = 0.5;  // NaN is no table key
      lua_pushnumber(L, d);
      break;
    }
    case 4: lua_pushboolean(L, in.next() & 1); break;
    case 5: lua_createtable(L, 0, 0); break;
    default: lua_pushnumber(L, static_cast<double>(in.next()) / 7.0); break;
  }
}

// Set as `__index`, it runs when an ordinary read misses a key; keys that are present are found
// without it.
int options_fuzz_raise(lua_State* L) {
  lua_pushliteral(L, "fuzz read refused");
  lua_error(L);
  return 0;
}

void check_options_fuzz_text(std::string_view text) {
  for (std::string_view ok : {std::string_view("fz.call: "), std::string_view("find options: "),
                              std::string_view("the second argument to find/findAll/findScript/findTagged is an "
                                               "options TABLE"),
                              std::string_view("error converting Lua ")})
    if (text.starts_with(ok)) return;
  // Searched anywhere in the text, so a reader may put its own words around the raised error.
  if (text.find("fuzz read refused") != std::string_view::npos) return;
  vexmora_core::panic("an unexpected refusal of an options table: " + std::string(text));
}

template <class R>
void check_options_fuzz_result(const R& r) {
  if (!r) check_options_fuzz_text(r.error().message);
}

}  // namespace options_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace options_fuzz;
  static vexmora_script::ScriptHost host = vexmora_script::install_global_api();
  lua_State* L = host.state();
  lua_settop(L, 0);
  OptionsFuzzBytes in{data, size};
  const uint8_t shape = in.next();
  // Empty input has shape 0 and comes here, where further zero bytes push the text `scope`.
  if (shape % 11 == 0) {
    push_options_fuzz_value(L, in, false);  // not necessarily a table
  } else {
    lua_createtable(L, 0, 0);
    // A pair cut off by the end of the input is completed with zeros, and a repeated key keeps its
    // last value.
    for (int i = 0; i < 24 && in.more(); ++i) {
      push_options_fuzz_value(L, in, true);
      push_options_fuzz_value(L, in, false);
      lua_rawset(L, 1);
    }
    if (shape % 7 == 0) {
      lua_createtable(L, 0, 1);
      lua_pushcfunction(L, options_fuzz_raise);
      lua_setfield(L, -2, "__index");
      lua_setmetatable(L, 1);
    }
  }
  // No protected call surrounds the readers, so an error raised by `__index` has to come back as a
  // refusal.
  check_options_fuzz_result(vexmora_script::parse_find_options(L, 1));
  if (lua_istable(L, 1)) {
    if (auto e = vexmora_script::check_option_keys(L, 1, kOptionsFuzzCall, kOptionsFuzzNames))
      check_options_fuzz_text(*e);
    for (std::string_view key : kOptionsFuzzNames) {
      check_options_fuzz_result(vexmora_script::opt_number_in_range(L, 1, kOptionsFuzzCall, key, -8192, 8192));
      check_options_fuzz_result(vexmora_script::opt_text(L, 1, kOptionsFuzzCall, key));
      check_options_fuzz_result(vexmora_script::opt_bool(L, 1, kOptionsFuzzCall, key));
    }
  }
  // This holds after refusals too: whatever a reader pushes, it must pop on every way out.
  if (lua_gettop(L) != 1) vexmora_core::panic("the option readers left the stack changed");
  lua_settop(L, 0);
  return 0;
}
