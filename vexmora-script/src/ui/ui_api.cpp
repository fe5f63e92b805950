/*
 * Builds the global `ui` table for scripts and later turns the trees they asked for into entities.
 * The shims work on shared cells held in their records; `ui.make` merely queues a request, which
 * apply_script_requests builds or discard_ui_make_requests drops. Script functions are kept as
 * registry references, so code that removes or replaces one must also release it. Bindings and
 * `ui.on` listeners live in lists, while handlers written inside made trees live in a table keyed
 * by entity and hook, which forget_ui_handlers clears for destroyed entities. Entities to remove
 * are returned to the caller as a list.
 */
#include "vexmora_script/ui_api.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <map>
#include <new>
#include <set>

#include <vexmora_core/heap.hpp>
#include <vexmora_core/matter.hpp>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}


#include "runtime/function_record.hpp"

namespace vexmora_script {

namespace {

// The cells are shared with the host, so what `ui.make` queues here is what apply_script_requests
// later finds.
struct UiMakeRecord {
  Shared<std::vector<ui_make::MakeRequest>> requests;
  Shared<ConsoleQueue> console;
  // Element vectors travel in a circle: ui_make_queue takes one out, the request carries it, and
  // apply_script_requests puts it back after the build.
  Shared<std::vector<std::vector<vexmora_ui::ElementDesc>>> spare_trees;
  Shared<ui_make::MadeTreeHolds> holds;
};

// Trees kept for reuse: one per call a frame makes, up to this many.
constexpr std::size_t kUiMakeSpareTrees = 8;

// Every cell the plain `ui` functions read or write.
struct UiTableRecord {
  Shared<std::optional<std::uint32_t>> focused;
  Shared<std::optional<UiFocusRequest>> focus_request;
  Shared<std::optional<UiDrag>> drag;
  Shared<std::vector<UiBinding>> bindings;
  Shared<std::vector<UiListener>> listeners;
  // Element and hook of each listener that was newly added; swapping the handler of an existing
  // listener adds no entry.
  Shared<std::vector<std::pair<std::uint32_t, std::string>>> registrations;
  Shared<std::vector<UiEvent>> events;
  Shared<CurrentScript> current;
};

// One element cell (focused, hovered, held) that a poll reads.
struct UiPollRecord {
  Shared<std::optional<std::uint32_t>> cell;
};

// The event list and the hook a named event poll asks about.
struct UiEventRecord {
  Shared<std::vector<UiEvent>> events;
  std::string hook;
};

// The container's entity index: a table whose raw `__id` is an unsigned 32-bit integer.
std::optional<std::uint32_t> ui_node_index(lua_State* L, int index) {
  // The type test and the raw read keep metamethods out, so asking for the index runs no script
  // code.
  if (lua_type(L, index) != LUA_TTABLE) return std::nullopt;
  lua_pushstring(L, "__id");
  lua_rawget(L, index);
  std::optional<std::uint32_t> out;
  if (lua_type(L, -1) == LUA_TNUMBER) {
    const double v = lua_tonumber(L, -1);
    // The range test must come before the cast, since converting an out-of-range double to an
    // integer is undefined. The last comparison rejects fractions: 7.5 casts to 7, which differs.
    // NaN already fails the first test.
    if (v >= 0.0 && v <= 4294967295.0 && v == static_cast<double>(static_cast<std::uint32_t>(v))) {
      out = static_cast<std::uint32_t>(v);
    }
  }
  // Pops the value on both outcomes, so callers find their stack as they left it.
  lua_pop(L, 1);
  return out;
}

void ui_push_node(lua_State* L, std::optional<std::uint32_t> node) {
  // Callers count on exactly one pushed value, so this relies on make_node_handle leaving the
  // stack alone when it returns false.
  if (!node || !make_node_handle(L, *node)) lua_pushnil(L);
}

bool ui_absent(lua_State* L, int index) { return lua_isnoneornil(L, index); }

// An optional text argument: none when absent or nil.
std::optional<std::string> ui_opt_text(lua_State* L, int index) {
  if (ui_absent(L, index)) return std::nullopt;
  std::size_t len = 0;
  // Raises for a value that is neither text nor number, so callers should not hold a fresh
  // registry reference at this point. Numbers are converted to text.
  const char* s = luaL_checklstring(L, index, &len);
  return std::string(s, len);
}

void ui_release_ref(lua_State* L, int ref) {
  // LUA_NOREF is what ui_on_register passes when no earlier handler was replaced, so it has to be
  // accepted here.
  if (ref != LUA_NOREF && ref != LUA_REFNIL) luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

// Reads and queues; false leaves the error value on top of the stack. C++
// objects are gone before the caller raises it.
bool ui_make_queue(lua_State* L) {
  const auto container = ui_node_index(L, 1);
  if (!container || lua_type(L, 2) != LUA_TTABLE) {
    lua_pushstring(L, "ui.make expects (node, table)");
    return false;
  }
  // Drops surplus arguments, so the table is on top while it is read and an error value pushed
  // later lands above it.
  lua_settop(L, 2);
  auto& rec = runtime::record_of<UiMakeRecord>(L);
  // Taken out before reading: a function child may call ui.make itself.
  std::vector<vexmora_ui::ElementDesc> reuse;
  if (auto spare = rec.spare_trees->borrow_mut(); !spare->empty()) {
    reuse = std::move(spare->back());
    spare->pop_back();
  }
  vexmora_core::heap::fail_here_for_test("script");
  // The container's remaining room is read before the tree, so the reader can refuse one that is
  // too heavy.
  const std::uint64_t room = rec.holds->borrow()->room_for(*container);
  auto read = ui_make::ui_make_roots(L, 2, std::move(reuse), room);
  if (auto* failure = std::get_if<ui_make::ReadFailure>(&read)) {
    // The reader may already have left a Lua value as the error; pushing the message as well would
    // hide it. In both cases the error ends up on top, where lua_error in ui_make_shim takes it.
    if (!failure->value_on_stack) lua_pushlstring(L, failure->message.data(), failure->message.size());
    return false;
  }
  auto& tree = std::get<ui_make::ReadTree>(read);
  for (std::string& warning : tree.warnings) push_host_message(*rec.console, 1, std::move(warning));
  // Booked at once, beside the container's tree it replaces until the build.
  const auto share = rec.holds->borrow()->share;
  // The amount taken here and the amount in the BudgetHold below must be the same, because the
  // hold stands for this booking from now on. It travels with the request and passes to the
  // container once the tree is built.
  share->take(tree.weighed);
  rec.requests->borrow_mut()->push_back(ui_make::MakeRequest{std::move(tree.roots), std::move(tree.handlers),
                                                             *container, vexmora_core::BudgetHold(share, tree.weighed)});
  return true;
}

int ui_make_shim(lua_State* L) {
  if (!ui_make_queue(L)) return lua_error(L);
  return 0;
}

// Writes two cells: the focus that `ui.focused` reads, so a script sees its change at once, and a
// request for the host. The request is an optional within an optional: an empty cell means nothing
// was asked, while a request with no node means focus is to be cleared.
int ui_focus_shim(lua_State* L) {
  auto& rec = runtime::record_of<UiTableRecord>(L);
  std::optional<std::uint32_t> node;
  if (!ui_absent(L, 1)) {
    node = ui_node_index(L, 1);
    if (!node) return luaL_error(L, "ui.focus expects a node or nil");
  }
  *rec.focused->borrow_mut() = node;
  *rec.focus_request->borrow_mut() = UiFocusRequest{node};
  return 0;
}

// focused, hovered, held: with a node, whether it is the one; else the one or nil.
int ui_poll_shim(lua_State* L) {
  // An argument that is not a node counts as no argument and yields the current node or nil. With
  // a node, an empty cell compares unequal to it, so the answer is false.
  const std::optional<std::uint32_t> now = *runtime::record_of<UiPollRecord>(L).cell->borrow();
  if (const auto node = ui_node_index(L, 1)) {
    lua_pushboolean(L, now == node);
  } else {
    ui_push_node(L, now);
  }
  return 1;
}

int ui_dragging_shim(lua_State* L) {
  const std::optional<UiDrag> drag = *runtime::record_of<UiTableRecord>(L).drag->borrow();
  ui_push_node(L, drag ? std::optional<std::uint32_t>(drag->dragged) : std::nullopt);
  return 1;
}

int ui_drop_target_shim(lua_State* L) {
  const std::optional<UiDrag> drag = *runtime::record_of<UiTableRecord>(L).drag->borrow();
  // Nil has two meanings here: no drag is going on, or the drag has no target at the moment.
  ui_push_node(L, drag ? drag->target : std::nullopt);
  return 1;
}

// A node has one binding per property, so binding again replaces the earlier function. The
// argument checks that can raise come before luaL_ref; after it, an error would leave the new
// reference with no owner.
int ui_bind_shim(lua_State* L) {
  auto& rec = runtime::record_of<UiTableRecord>(L);
  std::size_t len = 0;
  const char* property = luaL_checklstring(L, 2, &len);
  luaL_checktype(L, 3, LUA_TFUNCTION);
  const auto node = ui_node_index(L, 1);
  if (!node) return luaL_error(L, "ui.bind expects (node, property, function)");
  // luaL_ref pops the value it stores, so a copy is pushed and the argument stays in place.
  lua_pushvalue(L, 3);
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  const std::string_view name(property, len);
  std::vector<int> dropped;
  {
    auto bindings = rec.bindings->borrow_mut();
    // Binding f and then g to the same node and property leaves one entry, g, at the end of the
    // list, with the reference to f in `dropped`. References are released after the block, when
    // the list is no longer borrowed.
    std::erase_if(*bindings, [&](const UiBinding& b) {
      if (b.node != *node || b.property != name) return false;
      dropped.push_back(b.function);
      return true;
    });
    bindings->push_back(UiBinding{std::string(name), ref, *node});
  }
  for (int r : dropped) ui_release_ref(L, r);
  return 0;
}

int ui_unbind_shim(lua_State* L) {
  auto& rec = runtime::record_of<UiTableRecord>(L);
  const auto node = ui_node_index(L, 1);
  if (!node) return luaL_error(L, "ui.unbind expects a node");
  const auto property = ui_opt_text(L, 2);
  std::vector<int> dropped;
  std::erase_if(*rec.bindings->borrow_mut(), [&](const UiBinding& b) {
    // Without a property name the first test decides alone, and the node loses its bindings for
    // all properties.
    if (b.node != *node || (property && b.property != *property)) return false;
    dropped.push_back(b.function);
    return true;
  });
  for (int r : dropped) ui_release_ref(L, r);
  return 0;
}

// The running script as a listener's owner: (0, "") outside a script instance.
std::pair<std::uint32_t, std::string> ui_owner(const UiTableRecord& rec) {
  const auto current = rec.current->borrow();
  return {current->entity, current->kind.value_or("")};
}

// Registers; false leaves an error message on top of the stack.
bool ui_on_register(lua_State* L) {
  auto& rec = runtime::record_of<UiTableRecord>(L);
  std::size_t len = 0;
  // The checks that raise stand before the std::string work; the later failures return false, so
  // that ui_on_shim raises when the locals here are gone.
  const char* hook_text = luaL_checklstring(L, 2, &len);
  luaL_checktype(L, 3, LUA_TFUNCTION);
  const auto element = ui_node_index(L, 1);
  if (!element) {
    lua_pushstring(L, "ui.on expects (element, hook, function)");
    return false;
  }
  const std::string_view hook(hook_text, len);
  // An unknown hook is refused with the list of valid names, as a listener for it would otherwise
  // sit unnoticed and wait for an event that does not come.
  if (std::find(ui_make::kUiHookNames.begin(), ui_make::kUiHookNames.end(), hook) == ui_make::kUiHookNames.end()) {
    std::string names;
    for (std::string_view n : ui_make::kUiHookNames) names += (names.empty() ? "" : ", ") + std::string(n);
    const std::string message = "ui.on: \"" + std::string(hook) + "\" is not a UI hook (one of: " + names + ")";
    lua_pushlstring(L, message.data(), message.size());
    return false;
  }
  const auto [owner, script] = ui_owner(rec);
  lua_pushvalue(L, 3);
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  int old = LUA_NOREF;
  {
    auto listeners = rec.listeners->borrow_mut();
    const auto it = std::find_if(listeners->begin(), listeners->end(), [&](const UiListener& l) {
      // A listener is identified by element, hook, owning entity and script kind together. Two
      // scripts can listen to the same hook of one element, while a script registering twice
      // replaces its own handler.
      return l.element == *element && l.hook == hook && l.entity == owner && l.kind.value_or("") == script;
    });
    if (it != listeners->end()) {
      old = it->handler;
      // Replaced in place, so the listener keeps its position in the list.
      it->handler = ref;
    } else {
      rec.registrations->borrow_mut()->emplace_back(*element, std::string(hook));
      std::optional<std::string> kind;
      // An empty kind is stored as none. The comparisons here and in ui_off_remove use
      // `value_or("")`, so both forms match.
      if (!script.empty()) kind = script;
      listeners->push_back(UiListener{std::string(hook), owner, kind, ref, *element});
    }
  }
  ui_release_ref(L, old);
  return true;
}

int ui_on_shim(lua_State* L) {
  if (!ui_on_register(L)) return lua_error(L);
  return 0;
}

// Removes listeners of the calling script alone; those another owner put on the same element stay.
// Without a hook name, the script's listeners for all hooks of the element go. A hook name that
// matches nothing is no error.
bool ui_off_remove(lua_State* L) {
  auto& rec = runtime::record_of<UiTableRecord>(L);
  const auto element = ui_node_index(L, 1);
  if (!element) {
    lua_pushstring(L, "ui.off expects an element");
    return false;
  }
  const auto hook = ui_opt_text(L, 2);
  const auto [owner, script] = ui_owner(rec);
  std::vector<int> dropped;
  std::erase_if(*rec.listeners->borrow_mut(), [&](const UiListener& l) {
    if (l.element != *element || l.entity != owner || l.kind.value_or("") != script) return false;
    if (hook && l.hook != *hook) return false;
    dropped.push_back(l.handler);
    return true;
  });
  for (int r : dropped) ui_release_ref(L, r);
  return true;
}

int ui_off_shim(lua_State* L) {
  if (!ui_off_remove(L)) return lua_error(L);
  return 0;
}

// An argument that is not a node reads as false, not as an error.
bool ui_fired(const std::vector<UiEvent>& events, std::optional<std::uint32_t> element, std::string_view hook) {
  return element && std::any_of(events.begin(), events.end(),
                                [&](const UiEvent& e) { return e.element == *element && e.hook == hook; });
}

int ui_event_shim(lua_State* L) {
  std::size_t len = 0;
  const char* hook = luaL_checklstring(L, 2, &len);
  // Borrowed after the hook argument has been checked, so a bad argument raises while the event
  // list is not held.
  const auto events = runtime::record_of<UiTableRecord>(L).events->borrow();
  lua_pushboolean(L, ui_fired(*events, ui_node_index(L, 1), std::string_view(hook, len)));
  return 1;
}

// The hook comes from the record and not from an argument, so `ui.clicked(node)` answers as
// `ui.event(node, "clicked")` does.
int ui_named_event_shim(lua_State* L) {
  auto& rec = runtime::record_of<UiEventRecord>(L);
  const auto events = rec.events->borrow();
  lua_pushboolean(L, ui_fired(*events, ui_node_index(L, 1), rec.hook));
  return 1;
}

int ui_events_shim(lua_State* L) {
  const auto filter = ui_opt_text(L, 1);
  // Works on a copy, so the list is not borrowed while handles and tables are created.
  const std::vector<UiEvent> events = *runtime::record_of<UiTableRecord>(L).events->borrow();
  lua_createtable(L, 0, 0);
  int row = 0;
  for (const auto& e : events) {
    if (filter && e.hook != *filter) continue;
    lua_createtable(L, 0, 2);
    ui_push_node(L, e.element);
    lua_setfield(L, -2, "node");
    lua_pushlstring(L, e.hook.data(), e.hook.size());
    lua_setfield(L, -2, "event");
    // The row number counts kept events alone, so a filtered list has no holes: if just the third
    // event matches, it is stored at index 1.
    lua_rawseti(L, -2, ++row);
  }
  return 1;
}

}  // namespace

InstallStep ui_table_step(const ScriptHost& host) {
  InstallStep step;
  // These names must agree with the functions put into the table in `step.run`; one added there
  // needs an entry here and a new array size.
  static constexpr std::array<std::string_view, 18> kNames = {
      "focus",   "focused", "dragging", "dropTarget", "bind",    "unbind",    "make",   "on",      "off",
      "event",   "clicked", "pressed",  "released",   "changed", "submitted", "events", "hovered", "held"};
  for (std::string_view name : kNames) step.names.push_back({"ui." + std::string(name), "function"});
  step.names.push_back({"ui", "table"});
  const UiTableRecord rec{host.ui_focus,     host.ui_focus_request, host.ui_drag,   host.ui_bindings,
                          host.ui_listeners, host.ui_registrations, host.ui_events, host.current_script};
  const UiMakeRecord make{host.ui_make_requests, host.console, host.ui_make_spare_trees, host.ui_made_holds};
  const UiPollRecord focused{host.ui_focus}, hovered{host.ui_hovered}, held{host.ui_held};
  // The lambda captures copies of the records and not the host, so the step can run after this
  // call without referring back to `host`. The functions it installs still reach the host's own
  // cells, because the copies share them.
  step.run = [rec, make, focused, hovered, held](lua_State* L) {
    lua_createtable(L, 0, 18);
    const auto put = [L](const char* name) { lua_setfield(L, -2, name); };
    runtime::push_script_function(L, rec, ui_focus_shim);
    put("focus");
    runtime::push_script_function(L, focused, ui_poll_shim);
    put("focused");
    runtime::push_script_function(L, rec, ui_dragging_shim);
    put("dragging");
    runtime::push_script_function(L, rec, ui_drop_target_shim);
    put("dropTarget");
    runtime::push_script_function(L, rec, ui_bind_shim);
    put("bind");
    runtime::push_script_function(L, rec, ui_unbind_shim);
    put("unbind");
    runtime::push_script_function(L, make, ui_make_shim);
    put("make");
    runtime::push_script_function(L, rec, ui_on_shim);
    put("on");
    runtime::push_script_function(L, rec, ui_off_shim);
    put("off");
    runtime::push_script_function(L, rec, ui_event_shim);
    put("event");
    // The five named polls differ only in the hook stored in their record, and share the event
    // cell that `ui.event` reads.
    for (const char* hook : {"clicked", "pressed", "released", "changed", "submitted"}) {
      runtime::push_script_function(L, UiEventRecord{rec.events, hook}, ui_named_event_shim);
      put(hook);
    }
    runtime::push_script_function(L, rec, ui_events_shim);
    put("events");
    runtime::push_script_function(L, hovered, ui_poll_shim);
    put("hovered");
    runtime::push_script_function(L, held, ui_poll_shim);
    put("held");
    lua_setglobal(L, "ui");
  };
  return step;
}

void ui_failed_build(ScriptHost& host, vexmora_core::ecs::World& world, ui_make::MakeRequest& request,
                     std::vector<ui_make::MadeNode>& made, std::vector<std::uint32_t>& despawn);

std::vector<std::uint32_t> apply_script_requests(ScriptHost& host, vexmora_core::ecs::World& world) {
  std::vector<ui_make::MakeRequest> queue;
  // Swapping empties the shared queue and ends the borrow before the build starts; a request
  // queued from here on waits for the next call.
  std::swap(queue, *host.ui_make_requests->borrow_mut());
  std::vector<std::uint32_t> despawn;
  if (queue.empty()) return despawn;
  lua_State* L = host.state();
  for (auto& request : queue) {
    std::vector<ui_make::MadeNode> made;
    // Paths only bind inline handlers: a tree without any needs none.
    try {
      vexmora_core::heap::fail_here_for_test("frame");
      ui_make::rebuild_make_tree(world, request.container, request.elements, made, despawn,
                                 {.paths = !request.handlers.empty(), .records = &*host.ui_built_records->borrow_mut()});
    } catch (const std::bad_alloc&) {
      // What memory did not foresee: the tree built so far goes with all it
      // held, and the game plays on with the container empty.
      ui_failed_build(host, world, request, made, despawn);
      // ui_failed_build has already released this request's handlers and booking, so the steps
      // below must not touch them again. The remaining requests are still built.
      continue;
    }
    // The new hold replaces the one of the container's earlier tree, so both trees are booked
    // until this point.
    host.ui_made_holds->borrow_mut()->by_container[request.container] = std::move(request.held);
    auto table = host.ui_inline_handlers->borrow_mut();
    // Keys this request has bound; an entry of a built entity that is missing here is treated as
    // stale further down.
    std::set<std::pair<std::uint32_t, std::string>> seen;
    // Each handler finds its node by path through one sorted list, not a scan of every node.
    std::vector<std::size_t> by_path;
    if (!request.handlers.empty()) {
      by_path.resize(made.size());
      for (std::size_t i = 0; i < made.size(); ++i) by_path[i] = i;
      // Sorts positions and not nodes, so `made` keeps its order. The sort is stable, so where
      // paths are equal the lower_bound below finds the node built first.
      std::stable_sort(by_path.begin(), by_path.end(),
                       [&](std::size_t a, std::size_t b) { return made[a].path < made[b].path; });
    }
    for (const auto& handler : request.handlers) {
      const auto it = std::lower_bound(by_path.begin(), by_path.end(), handler.path,
                                       [&](std::size_t m, const ui_make::ElementPath& p) { return made[m].path < p; });
      // No built node has this path, so the function would have no owner; its reference is
      // released at once.
      if (it == by_path.end() || made[*it].path != handler.path) {
        ui_release_ref(L, handler.function);
        continue;
      }
      std::pair<std::uint32_t, std::string> key{made[*it].entity, std::string(handler.hook)};
      seen.insert(key);
      // The key exists already when an entity kept a handler from an earlier tree, or when two
      // handlers name the same node and hook. The later function wins and the earlier reference is
      // released.
      const auto [slot, inserted] = table->try_emplace(key, handler.function);
      if (!inserted) {
        ui_release_ref(L, slot->second);
        slot->second = handler.function;
      }
    }
    // Removes handlers the new tree no longer mentions. If entity 7 had "clicked" and "changed"
    // and is built again with "clicked" alone, (7, "changed") is in the table but not in `seen`,
    // so it goes. Entities outside `built` belong to other trees and are left alone.
    if (!table->empty() && !made.empty()) {
      std::set<std::uint32_t> built;
      for (const auto& m : made) built.insert(m.entity);
      // Collected first and erased afterwards, because erasing inside the range loop would
      // invalidate its iterator.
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
  // Hands the element vectors back for later `ui.make` calls, up to the cap. A failed request
  // contributes one that was emptied.
  auto spare = host.ui_make_spare_trees->borrow_mut();
  for (auto& request : queue) {
    if (spare->size() == kUiMakeSpareTrees) break;
    spare->push_back(std::move(request.elements));
  }
  return despawn;
}

// Undoes a build that ran out of memory partway. What the request holds is let go before
// restore_reserve runs, and the message is pushed last. The container's own entity is not put on
// the despawn list by this function, just the nodes made under it.
void ui_failed_build(ScriptHost& host, vexmora_core::ecs::World& world, ui_make::MakeRequest& request,
                     std::vector<ui_make::MadeNode>& made, std::vector<std::uint32_t>& despawn) {
  // A container without a Name component is reported by its index, such as "#12".
  std::string name = "#" + std::to_string(request.container);
  if (const auto* n = world.get<vexmora_core::matter::Name>(request.container)) name = n->value;
  request.elements = {};
  request.held.reset();
  ui_make::release_handlers(host.state(), request.handlers);
  // The references were released in the line above; clearing the list keeps them from being
  // released a second time.
  request.handlers.clear();
  // Drops the booking of the container's earlier tree as well, since the container is left empty.
  host.ui_made_holds->borrow_mut()->by_container.erase(request.container);
  auto records = host.ui_built_records->borrow_mut();
  // Nodes made before the failure go to the caller's despawn list, and their build records are
  // forgotten so that none outlives its entity.
  for (const ui_make::MadeNode& m : made) {
    despawn.push_back(m.entity);
    records->forget(m.entity);
  }
  made = {};
  (void)vexmora_core::heap::restore_reserve();
  push_host_message(*host.console, 2,
                    vexmora_core::heap::out_of_memory_for("the ui.make tree of node " + name) +
                        ": it is not built, and the game plays on without it");
}

// For requests that will not be built. Handler references are plain registry numbers, so
// destroying the queue would not free the script functions; they are released one by one.
void discard_ui_make_requests(ScriptHost& host) {
  std::vector<ui_make::MakeRequest> queue;
  std::swap(queue, *host.ui_make_requests->borrow_mut());
  for (const auto& request : queue) ui_make::release_handlers(host.state(), request.handlers);
}

// To be called with the indices of destroyed entities. An index is looked up both as a container,
// for its booking, and as a made node, for its inline handlers.
void forget_ui_handlers(ScriptHost& host, std::span<const std::uint32_t> destroyed) {
  if (destroyed.empty()) return;
  // A container that goes gives back what its tree held.
  if (auto holds = host.ui_made_holds->borrow_mut(); !holds->by_container.empty())
    for (const std::uint32_t index : destroyed) holds->by_container.erase(index);
  const std::set<std::uint32_t> gone(destroyed.begin(), destroyed.end());
  auto table = host.ui_inline_handlers->borrow_mut();
  for (auto it = table->begin(); it != table->end();) {
    if (gone.contains(it->first.first)) {
      ui_release_ref(host.state(), it->second);
      // Continues from the iterator erase returns, as the erased one is no longer valid.
      it = table->erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace vexmora_script
