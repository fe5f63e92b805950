// The list of every name the installer sets (tests/api/surface.txt) against a
// fresh host: what is marked installed is there with its kind, nothing else
// is, and the installer's own record of names matches the list in order.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "vexmora_script/api.hpp"
#include "vx_luau/state.hpp"

namespace {

// One row of the list, its columns kept as text. The spelling of `name` (colon, dot or neither)
// and `kind` together tell push_named where to look, and `kind` also tells has_kind what must be
// found there.
struct Entry {
  std::string name, kind, area, status;
};

std::string trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

// A row with a wrong number of columns fails the test but does not end the read; it is left out so
// that the other rows are still checked. A list that cannot be opened gives no rows, which the
// size checks of the tests catch.
std::vector<Entry> read_surface() {
  std::ifstream in(VEXMORA_SCRIPT_SURFACE);
  std::vector<Entry> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::size_t start = 0, bar;
    // The separator is three characters, a bar with a space on both sides, hence the step of 3. In
    // "a | b | c | d" the loop takes a, b and c; d has no separator after it and is added once the
    // loop ends.
    while ((bar = line.find(" | ", start)) != std::string::npos) {
      cols.push_back(trim(line.substr(start, bar - start)));
      start = bar + 3;
    }
    cols.push_back(trim(line.substr(start)));
    EXPECT_EQ(cols.size(), 4u) << line;
    if (cols.size() == 4) out.push_back({cols[0], cols[1], cols[2], cols[3]});
  }
  return out;
}

std::set<std::string> global_keys(lua_State* L) {
  std::set<std::string> keys;
  lua_pushnil(L);
  while (lua_next(L, LUA_GLOBALSINDEX)) {
    // The type is tested first because lua_tostring turns a number key into a string in place, and
    // lua_next would then lose its position in the table.
    if (lua_type(L, -2) == LUA_TSTRING) keys.insert(lua_tostring(L, -2));
    lua_pop(L, 1);
  }
  return keys;
}

// Pushes the value an entry names (nil when absent).
void push_named(lua_State* L, const Entry& e) {
  const std::string& n = e.name;
  if (e.kind == "metatable" || e.kind == "registry") {
    lua_getfield(L, LUA_REGISTRYINDEX, n.c_str());
    return;
  }
  std::size_t colon = n.find(':');
  if (colon != std::string::npos) {
    std::string owner = n.substr(0, colon), method = n.substr(colon + 1);
    // Node methods sit directly in their registry table. Another owner is a registry metatable
    // whose methods are one level down, under `__index`, so that table takes the owner's place on
    // the stack.
    lua_getfield(L, LUA_REGISTRYINDEX, owner == "node" ? "vexmora_node_methods" : owner.c_str());
    if (owner != "node" && lua_istable(L, -1)) {
      lua_getfield(L, -1, "__index");
      lua_remove(L, -2);
    }
  } else {
    std::size_t dot = n.find('.');
    if (dot == std::string::npos) {
      lua_getglobal(L, n.c_str());
      return;
    }
    std::string owner = n.substr(0, dot);
    if (owner.starts_with("vexmora_"))
      lua_getfield(L, LUA_REGISTRYINDEX, owner.c_str());
    else
      lua_getglobal(L, owner.c_str());
    if (e.kind == "metamethod" && lua_istable(L, -1)) {
      // lua_getmetatable pushes nothing when there is no metatable. The nil stands in for it, so
      // that the lua_remove below takes away the owner in both cases.
      if (!lua_getmetatable(L, -1)) lua_pushnil(L);
      lua_remove(L, -2);
    }
  }
  std::string member = n.substr(n.find_first_of(".:") + 1);
  // Indexing a nil owner would raise a Lua error outside a protected call. Answering nil lets the
  // caller report the entry by name instead.
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_pushnil(L);
    return;
  }
  lua_getfield(L, -1, member.c_str());
  // Whichever path was taken, exactly one value is left on the stack, and callers pop one per
  // call.
  lua_remove(L, -2);
}

bool has_kind(lua_State* L, const std::string& kind) {
  if (kind == "function" || kind == "metamethod" || kind.starts_with("method")) return lua_isfunction(L, -1);
  if (kind == "table" || kind == "metatable" || kind == "registry") return lua_istable(L, -1);
  if (kind == "value") return !lua_isnil(L, -1);
  return false;
}

}  // namespace

TEST(ApiSurface, AFreshHostHasExactlyTheInstalledNames) {
  auto entries = read_surface();
  ASSERT_GT(entries.size(), 400u);
  auto host = vexmora_script::install_global_api();
  lua_State* L = host.state();

  std::set<std::string> listed, installed_names;
  std::vector<vexmora_script::InstalledName> installed;
  for (const auto& e : entries) {
    EXPECT_TRUE(e.status == "installed" || e.status == "pending") << e.name;
    EXPECT_TRUE(listed.insert(e.name).second) << "listed twice: " << e.name;
    // A pending row counts for the duplicate check only. Its name stays out of installed_names, so
    // a pending global that is already there is reported below as unlisted.
    if (e.status != "installed") continue;
    installed.push_back({e.name, e.kind});
    installed_names.insert(e.name);
    push_named(L, e);
    EXPECT_TRUE(has_kind(L, e.kind)) << e.name << " is not a " << e.kind;
    lua_pop(L, 1);
  }

  // Nothing unlisted among the globals (the standard libraries apart) ...
  lua_State* bare = vx_luau::open_state();
  std::set<std::string> standard = global_keys(bare);
  vx_luau::close_state(bare);
  for (const auto& key : global_keys(L))
    if (!standard.contains(key)) {
      EXPECT_TRUE(installed_names.contains(key)) << "unlisted global " << key;
    }
  // ... among the members of the installed tables ...
  for (const auto& e : entries) {
    if (e.status != "installed" || e.kind != "table") continue;
    lua_getglobal(L, e.name.c_str());
    lua_pushnil(L);
    while (lua_next(L, -2)) {
      if (lua_type(L, -2) == LUA_TSTRING) {
        std::string member = e.name + "." + lua_tostring(L, -2);
        EXPECT_TRUE(installed_names.contains(member)) << "unlisted member " << member;
      }
      // Only the value is popped; the key stays because lua_next needs it to find the next pair.
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  // ... and among the registry's own keys.
  lua_pushnil(L);
  while (lua_next(L, LUA_REGISTRYINDEX)) {
    if (lua_type(L, -2) == LUA_TSTRING) {
      std::string key = lua_tostring(L, -2);
      if (key.starts_with("vexmora_")) {
        EXPECT_TRUE(installed_names.contains(key)) << "unlisted registry key " << key;
      }
    }
    lua_pop(L, 1);
  }

  EXPECT_EQ(host.installed, installed);
}

// An alias is the very function it stands for, not a copy.
TEST(ApiSurface, AliasesAreTheFunctionTheyName) {
  auto host = vexmora_script::install_global_api();
  lua_State* L = host.state();
  int aliases = 0;
  for (const auto& e : read_surface()) {
    const std::string prefix = "method alias of ";
    if (!e.kind.starts_with(prefix)) continue;
    ++aliases;
    Entry target = e;
    // The owner is kept and the method swapped: for "node:a" with kind "method alias of b" the
    // target is "node:b".
    target.name = e.name.substr(0, e.name.find(':') + 1) + e.kind.substr(prefix.size());
    push_named(L, e);
    push_named(L, target);
    // Without this, two absent names would both push nil and pass as equal.
    EXPECT_TRUE(lua_isfunction(L, -1)) << target.name;
    EXPECT_TRUE(lua_rawequal(L, -1, -2)) << e.name << " is not " << target.name;
    lua_pop(L, 2);
  }
  EXPECT_GT(aliases, 0);
}
