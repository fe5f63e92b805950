/*
 * Supplies a Luau chunk that builds a global `bit` table over `bit32`, and runs it in a given
 * state. Arguments are masked to 32 bits and numeric results folded into the signed range, so
 * `bit.bnot(0)` goes from 4294967295 to -1. The installer runs the chunk first, then checks the
 * result against the member list kept here.
 */
#include "vexmora_script/preprocess.hpp"

#include <array>

#include <vx_luau/state.hpp>

namespace vexmora_script {

namespace {

// bit32 answers in unsigned 32-bit, LuaJIT's bit in signed 32-bit: bnot(0) is
// 4294967295 in one and -1 in the other, so a package's hash would change
// value across machines. Every function ends in tobit for that reason.
constexpr std::string_view kPrelude = R"(local b32 = bit32
local band, bor, bxor, bnot = b32.band, b32.bor, b32.bxor, b32.bnot
local lshift, rshift, arshift = b32.lshift, b32.rshift, b32.arshift
local lrotate, rrotate = b32.lrotate, b32.rrotate
local format, sub = string.format, string.sub

local function tobit(x)
  local v = band(x, 0xFFFFFFFF)
  if v >= 0x80000000 then v = v - 0x100000000 end
  return v
end

local bit = {}
bit.tobit = tobit
function bit.bnot(x) return tobit(bnot(x)) end
function bit.band(...) return tobit(band(...)) end
function bit.bor(...) return tobit(bor(...)) end
function bit.bxor(...) return tobit(bxor(...)) end
function bit.lshift(a, n) return tobit(lshift(band(a, 0xFFFFFFFF), n)) end
function bit.rshift(a, n) return tobit(rshift(band(a, 0xFFFFFFFF), n)) end
function bit.arshift(a, n) return tobit(arshift(band(a, 0xFFFFFFFF), n)) end
function bit.rol(a, n) return tobit(lrotate(band(a, 0xFFFFFFFF), n)) end
function bit.ror(a, n) return tobit(rrotate(band(a, 0xFFFFFFFF), n)) end
function bit.tohex(x, n)
  n = if n == nil then 8 else tobit(n)
  local digits = "x"
  if n < 0 then
    n = -n
    digits = "X"
  end
  if n == 0 then return "" end
  local text = format("%0" .. n .. digits, band(x, 0xFFFFFFFF))
  return sub(text, -n)
end
function bit.bswap(x)
  local v = band(x, 0xFFFFFFFF)
  local swapped = bor(lshift(band(v, 0xFF), 24), lshift(band(rshift(v, 8), 0xFF), 16),
    lshift(band(rshift(v, 16), 0xFF), 8), rshift(v, 24))
  return tobit(swapped)
end
_G.bit = bit
)";

// Must match the functions the chunk defines: the installer panics if a name here is not a
// function in `bit`. The size is explicit, so a count above the number of names would leave empty
// entries that fail that check.
constexpr std::array<std::string_view, 12> kMembers = {"tobit",  "bnot",   "band",    "bor", "bxor",
                                                       "lshift", "rshift", "arshift", "rol", "ror",
                                                       "tohex",  "bswap"};

}  // namespace

std::string_view vm_prelude_source() { return kPrelude; }

std::span<const std::string_view> vm_prelude_members() { return kMembers; }

// Success means only that the chunk loaded and ran; whether `bit` is complete is left to the
// caller.
vexmora_core::Status run_vm_prelude_source(lua_State* L, std::string_view source) {
  if (auto st = vx_luau::load(L, source, kVmPreludeChunkName); !st) return st;
  // No arguments and no results: the chunk delivers its table through `_G`.
  return vx_luau::pcall(L, 0, 0);
}

vexmora_core::Status run_vm_prelude(lua_State* L) { return run_vm_prelude_source(L, kPrelude); }

}  // namespace vexmora_script
