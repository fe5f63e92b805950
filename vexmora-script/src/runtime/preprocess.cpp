/*
 * Prepares a Lua state for scripts and answers questions about script files before they run. The
 * prelude builds a global `bit` table on top of `bit32`. Path lookup goes through the script roots
 * in order and takes the first file found, answering a path under `__outside_project__` when a
 * candidate leads out of its root. A separate text scan tells whether a script appears to write to
 * `params` or hand it on.
 */
#include "vexmora_script/preprocess.hpp"

#include <array>
#include <optional>

#include <vx_luau/state.hpp>

#include "vexmora_core/door.hpp"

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

// The functions that kPrelude puts on `bit`, by name. The two lists are kept by hand, so a change
// to one needs the same change in the other.
constexpr std::array<std::string_view, 12> kMembers = {"tobit",  "bnot",   "band",    "bor", "bxor",
                                                       "lshift", "rshift", "arshift", "rol", "ror",
                                                       "tohex",  "bswap"};

}  // namespace

std::span<const std::string_view> vm_prelude_members() { return kMembers; }

// A source that does not compile returns its error before anything runs. The chunk is called with
// no arguments and its results are dropped, so it acts only through globals.
vexmora_core::Status run_vm_prelude_source(lua_State* L, std::string_view source) {
  if (auto st = vx_luau::load(L, source, kVmPreludeChunkName); !st) return st;
  return vx_luau::pcall(L, 0, 0);
}

vexmora_core::Status run_vm_prelude(lua_State* L) { return run_vm_prelude_source(L, kPrelude); }

}  // namespace vexmora_script

namespace vexmora_script {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view skip_space(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

// "=" that is an assignment, not "==".
bool assigns(std::string_view s) { return !s.empty() && s.front() == '=' && (s.size() < 2 || s[1] != '='); }

}  // namespace

// Each separator becomes an underscore, so the whole kind ends up as one file name: "../a/b" gives
// `.._a_b.lua` and cannot climb out of the folder. The path is only composed; the disk is not
// consulted.
std::filesystem::path outside_project_script_path(const std::filesystem::path& root, std::string_view kind) {
  std::string flat(kind);
  for (char& c : flat)
    if (c == '/' || c == '\\') c = '_';
  return root / "__outside_project__" / (flat + ".lua");
}

// `roots` must not be empty, for the first one serves the fallback too. The answer is always a
// path, and it may name a file that does not exist.
std::filesystem::path script_chunk_name(std::span<const std::filesystem::path> roots, std::string_view kind) {
  namespace door = vexmora_core::door;
  const std::filesystem::path& first = roots.front();
  const std::string with_ext = std::string(kind) + ".lua";
  // Each candidate is asked of the door, beneath its script root: a file (or
  // a folder on its way) that is a link leading out of its root is no script
  // of the project, for its code would come from elsewhere.
  const auto found = [&](const std::filesystem::path& root,
                         const std::filesystem::path& p) -> std::optional<std::filesystem::path> {
    // A missing candidate lets the search go on, while one that leads outside ends it, even if a
    // later root has a file of that name.
    const door::Kind what = door::kind_beneath(root, p);
    if (what == door::Kind::Missing) return std::nullopt;
    return what == door::Kind::Outside ? outside_project_script_path(first, kind) : p;
  };
  for (const auto& root : roots) {
    // A kind that cannot be joined inside this root also ends the search at once.
    auto joined = join_inside(root, with_ext);
    if (!joined) return outside_project_script_path(first, kind);
    if (auto path = found(root, *joined)) return *path;
    // The second candidate replaces an extension the kind already has. "door.lua" is first tried
    // as `door.lua.lua`, then as `door.lua`.
    auto bare = join_inside(root, kind);
    if (!bare) return outside_project_script_path(first, kind);
    bare->replace_extension("lua");
    if (auto path = found(root, *bare)) return *path;
  }
  // Nothing was found in any root, so the answer is where the script would be under the first one.
  auto fallback = join_inside(first, with_ext);
  return fallback ? *fallback : outside_project_script_path(first, kind);
}

// Scans text without parsing it, so a match inside a comment or string counts as well.
// `params.speed = 3` and `f(params)` answer true, `params.speed == 3` false.
bool writes_params(std::string_view text) {
  constexpr std::string_view kWord = "params";
  for (std::size_t p = text.find(kWord); p != std::string_view::npos; p = text.find(kWord, p + 1)) {
    // The word must not be the tail of a longer one: `myparams` is skipped.
    if (p > 0 && is_ascii_alnum(text[p - 1])) continue;
    std::string_view rest = skip_space(text.substr(p + kWord.size()));
    char c = rest.empty() ? '\0' : rest.front();
    // Followed by one of these, the table itself is an argument, a list item or a constructor
    // entry, so other code may write to it.
    if (c == ')' || c == ',' || c == '}') return true;
    if (c == '.') {
      std::size_t i = 1;
      while (i < rest.size() && (is_ascii_alnum(rest[i]) || rest[i] == '_')) ++i;
      if (assigns(skip_space(rest.substr(i)))) return true;
      continue;
    }
    // A computed field, as in `params["speed"] = 3`; what follows the first closing bracket
    // decides.
    if (c == '[') {
      std::size_t close = rest.find(']');
      if (close != std::string_view::npos && assigns(skip_space(rest.substr(close + 1)))) return true;
      continue;
    }
    // Looks back for the table being passed on or aliased, as in `local p = params`, where the
    // last character before the word that is not blank is '='.
    std::string_view before = text.substr(0, p);
    while (!before.empty() && is_space(before.back())) before.remove_suffix(1);
    if (!before.empty() && (before.back() == '(' || before.back() == ',' || before.back() == '=' || before.back() == '{'))
      return true;
  }
  return false;
}

}  // namespace vexmora_script
