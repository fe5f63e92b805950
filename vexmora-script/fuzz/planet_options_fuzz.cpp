// Bytes build a planet options table (the known keys, misspelt ones, layer,
// pockets, seam and ice-cap tables with odd slots and colours, numbers of
// every size and NaN, texts and booleans) and run it through the options
// reader and the compact writer. No crash; a refusal is an option-key
// message; every record written reads back equal, its floats bit for bit.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

extern "C" {
#include <lua.h>
}

#include <vexmora_core/panic.hpp>

#include "vexmora_field/terrain.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/terrain_api.hpp"

namespace planet_options_fuzz {

// A Lua table built from the input becomes a PlanetFill, which is written as text, read back and
// compared with the first record. The host and its Lua state are shared by all runs, so the stack
// is cleared before the table is built and again once it has been read. A refused table ends the
// run after its message is checked; an accepted one is compared by its text, by equality and by
// the bits of some of its paints.
const char* const kPlanetFuzzKeys[] = {
    "seed",     "radius",    "voxel",     "relief",   "bumpFreq", "caveDepth", "coreR",        "craters",
    "craterMin", "craterMax", "patchBias", "patchThr", "subsoilDepth", "strataDepth", "corePaint", "craterDust",
    "surfaceA", "surfaceB",  "subsoil",   "strata",   "deep",     "pockets",   "seam",         "iceCaps",
    "slot",     "color",     "threshold", "minDepth", "center",   "width",     "lat",          "Seed"};
// Keys are picked by byte modulo this count, now 32, so byte 33 picks `radius`. Adding a key
// changes what existing inputs mean.
constexpr std::size_t kPlanetFuzzKeyCount = sizeof(kPlanetFuzzKeys) / sizeof(kPlanetFuzzKeys[0]);

struct PlanetFuzzBytes {
  const uint8_t* p;
  std::size_t n;
  std::size_t at = 0;
  uint8_t next() { return at < n ? p[at++] : 0; }
  bool more() const { return at < n; }
};

// Pushes exactly one value. Tables are made at depth 0 and 1 only, which bounds the recursion; at
// depth 2 the table cases fall through to nil.
void push_planet_fuzz_value(lua_State* L, PlanetFuzzBytes& in, int depth) {
  switch (in.next() % 8) {
    case 0: lua_pushnumber(L, static_cast<double>(static_cast<int8_t>(in.next()))); break;
    case 1: lua_pushnumber(L, static_cast<double>(in.next()) / 7.0 - 4.0); break;
    case 2: {
      double d = 0;
      uint8_t raw[8];
      for (auto& b : raw) b = in.next();
      std::memcpy(&d, raw, 8);
      lua_pushnumber(L, d);
      break;
    }
    // Lua converts `12` to a number but not `big`, so a numeric option meets both kinds of text.
    case 3: lua_pushstring(L, in.next() & 1 ? "big" : "12"); break;
    case 4: lua_pushboolean(L, in.next() & 1); break;
    case 5:
    case 6:
      if (depth < 2) {
        lua_createtable(L, 0, 0);
        const int count = in.next() % 6;
        for (int i = 0; i < count && in.more(); ++i) {
          const uint8_t k = in.next();
          // Byte 5 gives index 3, 10 gives 2 and 15 gives 1.
          if (k % 5 == 0) {
            lua_pushinteger(L, 1 + k % 3);  // colour entries, or a positional value
          } else {
            lua_pushstring(L, kPlanetFuzzKeys[k % kPlanetFuzzKeyCount]);
          }
          push_planet_fuzz_value(L, in, depth + 1);
          lua_rawset(L, -3);
        }
        break;
      }
      [[fallthrough]];
    // Storing nil leaves the key absent, and removes it if an earlier pair had set it.
    default: lua_pushnil(L); break;
  }
}

// Comparing written texts avoids `==`, under which a NaN is unequal even to itself. A record that
// cannot be written counts as different.
bool same_planet_bits(const vexmora_field::PlanetFill& a, const vexmora_field::PlanetFill& b) {
  auto text_a = a.serialize();
  auto text_b = b.serialize();
  return text_a && text_b && *text_a == *text_b;
}

void check_paint_bits(const vexmora_field::LayerPaint& a, const vexmora_field::LayerPaint& b) {
  for (std::size_t i = 0; i < 3; ++i) {
    const bool both_nan = a.color[i] != a.color[i] && b.color[i] != b.color[i];
    // Comparing bits tells 0.0 from -0.0, which `==` treats as equal; two NaNs pass whatever their
    // bits.
    if (!both_nan && std::bit_cast<std::uint32_t>(a.color[i]) != std::bit_cast<std::uint32_t>(b.color[i]))
      vexmora_core::panic("a colour did not read back bit for bit");
  }
  if (a.slot != b.slot) vexmora_core::panic("a slot did not read back");
}

}  // namespace planet_options_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace planet_options_fuzz;
  static vexmora_script::ScriptHost host = vexmora_script::install_global_api();
  lua_State* L = host.state();
  lua_settop(L, 0);
  PlanetFuzzBytes in{data, size};
  lua_createtable(L, 0, 0);
  for (int i = 0; i < 32 && in.more(); ++i) {
    const uint8_t k = in.next();
    lua_pushstring(L, kPlanetFuzzKeys[k % kPlanetFuzzKeyCount]);
    push_planet_fuzz_value(L, in, 0);
    lua_rawset(L, 1);
  }
  auto fill = vexmora_script::planet_spec_from_lua(L, 1);
  if (lua_gettop(L) != 1) vexmora_core::panic("the planet reader left the stack changed");
  lua_settop(L, 0);
  if (!fill) {
    // A refusal with any other message panics, so the reader may not refuse a table for an odd
    // value in words of its own.
    if (fill.error().message.find(": no option called `") == std::string::npos &&
        fill.error().message.find("passed by position") == std::string::npos)
      vexmora_core::panic("unexpected planet options error: " + fill.error().message);
    return 0;
  }
  auto text = fill->serialize();
  if (!text) vexmora_core::panic("the planet record could not be written: " + text.error().message);
  auto back = vexmora_field::PlanetFill::deserialize(*text);
  if (!back) vexmora_core::panic("the written planet record did not read back: " + back.error().message + "\n" + *text);
  if (!same_planet_bits(*fill, *back)) vexmora_core::panic("the planet record read back different:\n" + *text);
  // A record holding a NaN may not equal itself, so equality is asked of the copy only when the
  // first record passes that test.
  if (*fill == *fill && !(*back == *fill)) vexmora_core::panic("the planet record read back unequal:\n" + *text);
  // If the writer rounded a colour, both texts could still agree, so the paints are compared
  // directly in the two records.
  check_paint_bits(fill->core_paint, back->core_paint);
  check_paint_bits(fill->surface_a, back->surface_a);
  check_paint_bits(fill->deep, back->deep);
  if (fill->pockets) check_paint_bits(fill->pockets->paint, back->pockets->paint);
  if (fill->ice_caps) check_paint_bits(fill->ice_caps->second, back->ice_caps->second);
  return 0;
}
