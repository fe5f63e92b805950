#include "vexmora_script/ui_api.hpp"

#include <algorithm>
#include <map>
#include <set>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}


#include "runtime/function_record.hpp"

namespace vexmora_script {

namespace {

struct UiMakeRecord {
  Shared<std::vector<ui_make::MakeRequest>> requests;
};

// The container's entity index: a table whose raw `__id` is an unsigned 32-bit integer.
std::optional<std::uint32_t> ui_node_index(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TTABLE) return std::nullopt;
  lua_pushstring(L, "__id");
  lua_rawget(L, index);
  std::optional<std::uint32_t> out;
  if (lua_type(L, -1) == LUA_TNUMBER) {
    const double v = lua_tonumber(L, -1);
    if (v >= 0.0 && v <= 4294967295.0 && v == static_cast<double>(static_cast<std::uint32_t>(v))) {
      out = static_cast<std::uint32_t>(v);
    }
  }
  lua_pop(L, 1);
  return out;
}

// Reads and queues; false leaves the error value on top of the stack. C++
// objects are gone before the caller raises it.
bool ui_make_queue(lua_State* L) {
  const auto container = ui_node_index(L, 1);
  if (!container || lua_type(L, 2) != LUA_TTABLE) {
    lua_pushstring(L, "ui.make expects (node, table)");
    return false;
  }
  lua_settop(L, 2);
  auto read = ui_make::ui_make_roots(L, 2);
  if (auto* failure = std::get_if<ui_make::ReadFailure>(&read)) {
    if (!failure->value_on_stack) lua_pushlstring(L, failure->message.data(), failure->message.size());
    return false;
  }
  auto& tree = std::get<ui_make::ReadTree>(read);
  auto& rec = runtime::record_of<UiMakeRecord>(L);
  rec.requests->borrow_mut()->push_back(
      ui_make::MakeRequest{std::move(tree.roots), std::move(tree.handlers), *container});
  return true;
}

int ui_make_shim(lua_State* L) {
  if (!ui_make_queue(L)) return lua_error(L);
  return 0;
}

void ui_release_ref(lua_State* L, int ref) {
  if (ref != LUA_NOREF && ref != LUA_REFNIL) luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

}  // namespace

InstallStep ui_table_step(const ScriptHost& host) {
  InstallStep step;
  step.names = {{"ui.make", "function"}, {"ui", "table"}};
  UiMakeRecord rec{host.ui_make_requests};
  step.run = [rec](lua_State* L) {
    lua_createtable(L, 0, 18);
    runtime::push_script_function(L, rec, ui_make_shim);
    lua_setfield(L, -2, "make");
    lua_setglobal(L, "ui");
  };
  return step;
}

std::vector<std::uint32_t> apply_script_requests(ScriptHost& host, vexmora_core::ecs::World& world) {
  std::vector<ui_make::MakeRequest> queue;
  std::swap(queue, *host.ui_make_requests->borrow_mut());
  std::vector<std::uint32_t> despawn;
  if (queue.empty()) return despawn;
  lua_State* L = host.state();
  for (auto& request : queue) {
    std::vector<ui_make::MadeNode> made;
    ui_make::make_children_under(world, request.container, request.elements, made, despawn);
    auto table = host.ui_inline_handlers->borrow_mut();
    std::set<std::pair<std::uint32_t, std::string>> seen;
    for (const auto& handler : request.handlers) {
      const auto it = std::find_if(made.begin(), made.end(),
                                   [&](const ui_make::MadeNode& m) { return m.path == handler.path; });
      if (it == made.end()) {
        ui_release_ref(L, handler.function);
        continue;
      }
      std::pair<std::uint32_t, std::string> key{it->entity, std::string(handler.hook)};
      seen.insert(key);
      const auto [slot, inserted] = table->try_emplace(key, handler.function);
      if (!inserted) {
        ui_release_ref(L, slot->second);
        slot->second = handler.function;
      }
    }
    if (!table->empty() && !made.empty()) {
      std::set<std::uint32_t> built;
      for (const auto& m : made) built.insert(m.entity);
      std::vector<std::pair<std::uint32_t, std::string>> stale;
      for (const auto& [key, ref] : *table) {
        if (built.contains(key.first) && !seen.contains(key)) stale.push_back(key);
      }
      for (const auto& key : stale) {
        const auto it = table->find(key);
        ui_release_ref(L, it->second);
        table->erase(it);
      }
    }
  }
  return despawn;
}

void discard_ui_make_requests(ScriptHost& host) {
  std::vector<ui_make::MakeRequest> queue;
  std::swap(queue, *host.ui_make_requests->borrow_mut());
  for (const auto& request : queue) ui_make::release_handlers(host.state(), request.handlers);
}

void forget_ui_handlers(ScriptHost& host, std::span<const std::uint32_t> destroyed) {
  if (destroyed.empty()) return;
  const std::set<std::uint32_t> gone(destroyed.begin(), destroyed.end());
  auto table = host.ui_inline_handlers->borrow_mut();
  for (auto it = table->begin(); it != table->end();) {
    if (gone.contains(it->first.first)) {
      ui_release_ref(host.state(), it->second);
      it = table->erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace vexmora_script
