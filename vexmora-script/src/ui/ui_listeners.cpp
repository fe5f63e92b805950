/*
 * Runs Lua handlers for UI events, evaluates bound properties and warns about listeners that can't
 * fire. Events and bindings follow one pattern: copy the relevant list out of the host, call each
 * Lua function with the stack height saved and restored, and hold error text back until the loop
 * is done. Bindings don't touch the world here; their results go into the host's write tables,
 * keyed by node. The node snapshot tells which nodes exist and which component owns a property.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "vexmora_core/matter.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_scene/ui_spec.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/components.hpp"
#include "vexmora_script/number_text.hpp"
#include "vexmora_ui/make.hpp"
#include "vexmora_script/ui_api.hpp"
#include "vx_luau/state.hpp"

namespace vexmora_script {

namespace {

// A colour a binding returned as a table: each channel by its name, else by
// its position, else black and opaque.
ComponentColour bound_colour(lua_State* L, int table) {
  // The order ties names to positions: channel i falls back to array slot i + 1. For example {r =
  // 0.5, [2] = 0.25} gives 0.5, 0.25, 0, 1.
  static constexpr const char* kBoundChannels[] = {"r", "g", "b", "a"};
  ComponentColour out{0, 0, 0, 1};
  for (int i = 0; i < 4; ++i) {
    lua_getfield(L, table, kBoundChannels[i]);
    // The type is tested exactly, so a numeric string such as "1" doesn't count as a channel,
    // though Lua would convert it.
    if (lua_type(L, -1) != LUA_TNUMBER) {
      lua_pop(L, 1);
      lua_rawgeti(L, table, i + 1);
    }
    if (lua_type(L, -1) == LUA_TNUMBER) out[static_cast<std::size_t>(i)] = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
  return out;
}

struct ListenerLine {
  std::string source;
  std::string text;
};

// Calls the function on top of the stack with the element's handle (and the
// hook's name when `with_hook`); the error text when it failed. The stack is
// left as found below the function.
std::optional<std::string> listener_call(lua_State* L, std::uint32_t element, std::string_view hook, bool with_hook) {
  // The height without the function itself, so restoring it drops the function, its arguments and
  // whatever the call left.
  const int top = lua_gettop(L) - 1;
  // A value that isn't a function, or an element that gets no handle, counts as nothing to call:
  // the result is the same as for success.
  if (!lua_isfunction(L, -1) || !make_node_handle(L, element)) {
    lua_settop(L, top);
    return std::nullopt;
  }
  if (with_hook) lua_pushlstring(L, hook.data(), hook.size());
  auto st = vx_luau::pcall(L, with_hook ? 2 : 1, 0);
  lua_settop(L, top);
  if (!st) return st.error().message;
  return std::nullopt;
}

}  // namespace

// For each event, the element's own scripts run first, then its `ui.make` handler, then the
// `ui.on` listeners. A failure in one stops none of the others. With no events even the final
// column sync is skipped.
void run_ui_listeners(ScriptHost& host, vexmora_core::ecs::World& world, std::span<const UiEvent> events) {
  if (events.empty()) return;
  // Made once, outside the loop, so one entry covers the whole batch of events.
  BudgetEntry deadline(*host.budget);
  lua_State* L = host.state();
  std::vector<ListenerLine> lines;
  for (const UiEvent& ev : events) {
    // The element's own scripts: a function of the hook's name in its environment.
    std::vector<std::pair<std::string, int>> own;
    {
      // The borrow ends with this block, before any script runs, so a handler that changes the
      // environments doesn't collide with it.
      auto envs = host.environments->borrow();
      for (const auto& [key, env] : *envs)
        if (key.first == ev.element) own.emplace_back(key.second, env);
    }
    for (const auto& [kind, env] : own) {
      const int top = lua_gettop(L);
      vx_luau::push_ref(L, env);
      if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        continue;
      }
      lua_getfield(L, -1, ev.hook.c_str());
      // Takes out the environment beneath the function, since listener_call expects to clear just
      // the function and what lies above it.
      lua_remove(L, -2);
      *host.current_script->borrow_mut() = CurrentScript{ev.element, kind};
      auto failure = listener_call(L, ev.element, ev.hook, false);
      host.current_script->borrow_mut()->kind.reset();
      lua_settop(L, top);
      if (failure) lines.push_back({kind, kind + ": " + ev.hook + ": " + *failure});
    }
    // The handler `ui.make` built into the element.
    int built = LUA_NOREF;
    {
      auto table = host.ui_inline_handlers->borrow();
      if (auto it = table->find({ev.element, ev.hook}); it != table->end()) built = it->second;
    }
    if (built != LUA_NOREF) {
      const int top = lua_gettop(L);
      vx_luau::push_ref(L, built);
      auto failure = listener_call(L, ev.element, ev.hook, false);
      lua_settop(L, top);
      if (failure) lines.push_back({"ui.make", "ui.make: " + ev.hook + " handler: " + *failure});
    }
    // The `ui.on` listeners, as registered when the event came up.
    std::vector<UiListener> listeners;
    // Copied after the own scripts and the `ui.make` handler have run, so a change they make to
    // the list counts for this event; one made by a listener below doesn't.
    for (const UiListener& l : *host.ui_listeners->borrow())
      if (l.element == ev.element && l.hook == ev.hook) listeners.push_back(l);
    for (const UiListener& l : listeners) {
      const int top = lua_gettop(L);
      vx_luau::push_ref(L, l.handler);
      *host.current_script->borrow_mut() = CurrentScript{l.entity, l.kind};
      auto failure = listener_call(L, ev.element, ev.hook, true);
      host.current_script->borrow_mut()->kind.reset();
      lua_settop(L, top);
      if (failure) {
        // A listener without a script kind is reported as "ui.on". With kind "Door" and hook
        // "press" the line starts "Door: press listener: ".
        const std::string source = l.kind && !l.kind->empty() ? *l.kind : std::string("ui.on");
        lines.push_back({source, source + ": " + ev.hook + " listener: " + *failure});
      }
    }
  }
  for (ListenerLine& line : lines) console_push(host, line.source, std::move(line.text));
  sync_script_columns(host, world);
}

// Finds the component a bound value is written to: the first one listed for the node in the
// snapshot's colour or number table that has the property, else "UiElement".
std::string bound_property_owner(const NodeSnapshot& snap, std::uint32_t node, const std::string& property,
                                 bool colour) {
  auto owner = [&](const auto& table) -> std::optional<std::string> {
    const auto fields = table.find(node);
    if (fields == table.end()) return std::nullopt;
    for (const auto& [component, keys] : fields->second)
      if (keys.contains(property)) return component;
    return std::nullopt;
  };
  return (colour ? owner(snap.component_colors) : owner(snap.component_numbers)).value_or("UiElement");
}

void run_ui_bindings(ScriptHost& host) {
  if (host.ui_bindings->borrow()->empty()) return;
  lua_State* L = host.state();
  // The list is copied so that a bound function may bind or unbind; its
  // changes count from the next frame.
  const std::vector<UiBinding> bindings = *host.ui_bindings->borrow();
  std::vector<int> dropped;
  std::vector<std::string> messages;
  for (const UiBinding& b : bindings) {
    // A binding whose node has left the snapshot is dropped without a message.
    if (!host.snapshot->borrow()->node_entities.contains(b.node)) {
      dropped.push_back(b.function);
      continue;
    }
    const int top = lua_gettop(L);
    vx_luau::push_ref(L, b.function);
    if (!lua_isfunction(L, -1)) {
      lua_settop(L, top);
      dropped.push_back(b.function);
      continue;
    }
    auto st = vx_luau::pcall(L, 0, 1);
    if (!st) {
      lua_settop(L, top);
      messages.push_back("ui.bind(" + b.property + "): " + st.error().message);
      // One failure ends the binding, so a broken function reports once and not every frame.
      dropped.push_back(b.function);
      continue;
    }
    const int type = lua_type(L, -1);
    if (b.property == "style" && type == LUA_TSTRING) {
      (*host.ui_style_writes->borrow_mut())[b.node] = lua_tostring(L, -1);
    } else if (b.property == "text") {
      // Stays empty for nil, a table or another type, and then no text is written.
      std::optional<std::string> text;
      if (type == LUA_TBOOLEAN) text = lua_toboolean(L, -1) ? "true" : "false";
      if (type == LUA_TNUMBER) text = format_number_text(lua_tonumber(L, -1));
      if (type == LUA_TSTRING) {
        std::size_t len = 0;
        const char* bytes = lua_tolstring(L, -1, &len);
        // The explicit length keeps text after an embedded zero byte.
        text = vexmora_core::text::utf8_lossy(std::string_view(bytes, len));
      }
      if (text) (*host.ui_text_writes->borrow_mut())[b.node] = std::move(*text);
    } else if (type == LUA_TBOOLEAN || type == LUA_TNUMBER) {
      const double value = type == LUA_TBOOLEAN ? (lua_toboolean(L, -1) ? 1.0 : 0.0) : lua_tonumber(L, -1);
      std::string owner = bound_property_owner(*host.snapshot->borrow(), b.node, b.property, false);
      (*host.number_property_writes->borrow_mut())[{std::move(owner), b.property, b.node}] = value;
    } else if (type == LUA_TTABLE) {
      // Passed as an absolute index, because bound_colour pushes values while it reads and -1
      // would stop meaning the table.
      const ComponentColour colour = bound_colour(L, lua_gettop(L));
      std::string owner = bound_property_owner(*host.snapshot->borrow(), b.node, b.property, true);
      (*host.color_property_writes->borrow_mut())[{std::move(owner), b.property, b.node}] = colour;
    }
    lua_settop(L, top);
  }
  if (!dropped.empty()) {
    // Matched by function reference, not position, because the live list may have changed since it
    // was copied.
    std::erase_if(*host.ui_bindings->borrow_mut(), [&](const UiBinding& b) {
      return std::find(dropped.begin(), dropped.end(), b.function) != dropped.end();
    });
    // Released only after the entries are erased: a freed reference can be handed out again, and a
    // remaining entry would then call a different function.
    for (int ref : dropped) luaL_unref(L, LUA_REGISTRYINDEX, ref);
  }
  for (std::string& m : messages) console_push(host, "ui.bind", std::move(m));
}

void check_ui_listeners(ScriptHost& host, const vexmora_core::ecs::World& world) {
  // Taking the list leaves it empty, so each registration is checked once.
  const auto pending = std::exchange(*host.ui_registrations->borrow_mut(), {});
  for (const auto& [node, hook] : pending) {
    std::optional<vexmora_core::ecs::Entity> entity;
    {
      const auto snap = host.snapshot->borrow();
      if (auto it = snap->node_entities.find(node); it != snap->node_entities.end()) entity = it->second;
    }
    // The snapshot can still name an entity that has since died, so the world is asked as well.
    if (!entity || !world.is_alive(*entity)) continue;
    const auto* spec = world.get<vexmora_ui::ElementSpec>(entity->index);
    // A node without an element record gets no warning, as there is nothing to judge the hook by.
    if (spec == nullptr || vexmora_ui::element_accepts_hook(*spec, hook)) continue;
    const auto* name = world.get<vexmora_core::matter::Name>(entity->index);
    const std::string shown = name ? name->value : std::string("element");
    push_host_message(*host.console, 1,
                      "ui.on(\"" + shown + "\", \"" + hook + "\", …): \"" + shown +
                          "\" doesn't take that interaction, so the listener will never fire — turn on " +
                          std::string(vexmora_ui::ui_event_setting(hook)) + ".");
  }
}

}  // namespace vexmora_script
