/*
 * Gives scripts a `scene` table and runs their scene-loaded callbacks. load and unload change no
 * scene themselves: they put requests in a queue shared with the host. onLoaded stores a reference
 * to a Lua function together with the calling script's entity, and dispatch_scene_loaded later
 * calls those references, releasing the ones whose entity no longer has an environment.
 * list_project_scenes walks the project's scene folder and also serves scene.list.
 */
#include "vexmora_script/scene_api.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vx_luau/state.hpp>

#include "runtime/function_record.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/path.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/options.hpp"

namespace vexmora_script {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kSceneLoadOptions = {"additive", "environment", "offset",
                                                               "replicate"};

// Attached by value to each of the five functions. The members are shared handles, so a request or
// subscription made in a shim is seen by the host.
struct SceneTableRecord {
  Shared<std::vector<SceneRequest>> requests;
  Shared<std::vector<SceneLoadedSubscription>> subscriptions;
  Shared<CurrentScript> current_script;
  Shared<std::string> scene_name;
  Shared<fs::path> project_folder;
};

// luaL_where puts the script's position in front of the text. The text is copied onto the Lua
// stack first, as lua_error does not come back here.
[[noreturn]] void raise_scene_error(lua_State* L, const std::string& text) {
  luaL_where(L, 1);
  lua_pushlstring(L, text.data(), text.size());
  lua_concat(L, 2);
  lua_error(L);
  __builtin_unreachable();
}

std::string scene_name_arg(lua_State* L) {
  std::size_t n = 0;
  const char* s = luaL_checklstring(L, 1, &n);
  return std::string(s, n);
}

// Queues either a layer (`additive = true`) or a switch of the whole scene. All options are
// checked before the queue is touched, so a refused call leaves it as it was.
int scene_load_shim(lua_State* L) {
  auto& rec = runtime::record_of<SceneTableRecord>(L);
  std::string name = scene_name_arg(L);
  const bool has_options = !lua_isnoneornil(L, 2);
  if (has_options && !lua_istable(L, 2)) argument_error(L, 2, "scene.load", "table");
  if (has_options) {
    if (auto e = check_option_keys(L, 2, "scene.load", kSceneLoadOptions)) raise_scene_error(L, *e);
    std::optional<vexmora_core::math::DVec3> offset;
    lua_getfield(L, 2, "offset");
    if (!lua_isnil(L, -1)) {
      offset = vec3_from_lua(L, -1);
      if (!offset) raise_scene_error(L, "scene.load: `offset` is a vec3, where the layer's origin goes");
    }
    lua_pop(L, 1);
    std::optional<bool> flags[3];
    const char* keys[3] = {"additive", "environment", "replicate"};
    for (int k = 0; k < 3; ++k) {
      auto v = opt_bool(L, 2, "scene.load", keys[k]);
      // Two levels of result: the outer one fails when opt_bool reports an error, the inner one is
      // empty when the option is absent. Keeping absence apart from false lets the defaults differ
      // below: `environment` falls back to false, `replicate` to true.
      if (!v) raise_scene_error(L, v.error().message);
      flags[k] = *v;
    }
    const auto& [additive, environment, replicate] = flags;
    if (additive.value_or(false)) {
      rec.requests->borrow_mut()->push_back(
          LoadLayer{offset, std::move(name), environment.value_or(false), replicate.value_or(true)});
      return 0;
    }
    // Presence counts here, not the value: `replicate = false` without `additive` is refused as
    // well.
    if (offset || replicate)
      raise_scene_error(L, "scene.load: `offset` and `replicate` are for a layer; add `additive = true`");
  }
  // A whole-scene switch makes whatever was queued before it moot.
  auto queue = rec.requests->borrow_mut();
  // After loading layer A, unloading B and then loading C as a whole scene, only C is left in the
  // queue. Requests made later are appended behind it.
  queue->clear();
  queue->push_back(LoadScene{std::move(name)});
  return 0;
}

int scene_unload_shim(lua_State* L) {
  auto& rec = runtime::record_of<SceneTableRecord>(L);
  std::string name = scene_name_arg(L);
  rec.requests->borrow_mut()->push_back(UnloadLayer{std::move(name)});
  return 0;
}

int scene_on_loaded_shim(lua_State* L) {
  auto& rec = runtime::record_of<SceneTableRecord>(L);
  if (!lua_isfunction(L, 1)) argument_error(L, 1, "scene.onLoaded", "function");
  // Stays 0 when no script is current. dispatch_scene_loaded keeps a subscription only while an
  // environment exists for this entity.
  std::uint32_t entity = 0;
  if (auto cur = rec.current_script->borrow(); cur->kind) entity = cur->entity;
  lua_pushvalue(L, 1);
  const int callback = vx_luau::ref(L);
  rec.subscriptions->borrow_mut()->push_back({entity, callback});
  return 0;
}

int scene_current_shim(lua_State* L) {
  auto& rec = runtime::record_of<SceneTableRecord>(L);
  const std::string name = *rec.scene_name->borrow();
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}

int scene_list_shim(lua_State* L) {
  auto& rec = runtime::record_of<SceneTableRecord>(L);
  fs::path folder = *rec.project_folder->borrow();
  // With no project folder set, scenes are looked for under "assets", relative to the working
  // directory.
  if (folder.empty()) folder = "assets";
  const std::vector<std::string> names = list_project_scenes(folder);
  lua_createtable(L, static_cast<int>(names.size()), 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    lua_pushlstring(L, names[i].data(), names[i].size());
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

void release_scene_ref(lua_State* L, int ref) {
  if (ref != LUA_NOREF && ref != LUA_REFNIL) vx_luau::unref(L, ref);
}

}  // namespace

InstallStep scene_table_step(const ScriptHost& host) {
  InstallStep step;
  step.names = {{"scene.load", "function"},    {"scene.unload", "function"}, {"scene.onLoaded", "function"},
                {"scene.current", "function"}, {"scene.list", "function"},   {"scene", "table"}};
  SceneTableRecord rec{host.scene_requests, host.scene_loaded, host.current_script, host.scene_name,
                       host.project_folder};
  // Captures the record by value, so the step may run after this function has returned. The global
  // is set last, when all five fields are in place.
  step.run = [rec](lua_State* L) {
    lua_createtable(L, 0, 5);
    const std::pair<const char*, lua_CFunction> functions[] = {{"load", scene_load_shim},
                                                               {"unload", scene_unload_shim},
                                                               {"onLoaded", scene_on_loaded_shim},
                                                               {"current", scene_current_shim},
                                                               {"list", scene_list_shim}};
    for (const auto& [name, shim] : functions) {
      runtime::push_script_function(L, rec, shim);
      lua_setfield(L, -2, name);
    }
    lua_setglobal(L, "scene");
  };
  return step;
}

// Returns paths below `scenes` without the extension and with forward slashes:
// scenes/caves/deep.ron is listed as "caves/deep". A folder that cannot be entered is skipped, so
// a project without scenes gives an empty list.
std::vector<std::string> list_project_scenes(const fs::path& project_folder) {
  const fs::path root = project_folder / "scenes";
  std::vector<std::string> names;
  std::vector<fs::path> folders{root};
  // Links are followed while they stay inside the project, each real folder
  // once: a link to "/" or back up the tree lists nothing from outside.
  vexmora_core::door::TreeWalk walk(project_folder);
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    auto listed = walk.enter(folder);
    if (!listed) continue;
    for (const vexmora_core::door::Entry& entry : *listed) {
      const fs::path p = folder / entry.name;
      if (entry.kind == vexmora_core::door::Kind::Folder) {
        folders.push_back(p);
        continue;
      }
      if (p.extension() != ".ron") continue;  // ".ron" alone is a name without extension
      // Named as listed: a scene reached through a link keeps the link's name.
      fs::path rel = p.lexically_relative(root);
      if (rel.empty()) continue;
      std::string text = rel.generic_string();
      std::replace(text.begin(), text.end(), '\\', '/');
      // Cuts the four characters of ".ron", which the extension test above has made certain are
      // there.
      text.resize(text.size() - 4);
      names.push_back(std::move(text));
    }
  }
  // The stack of folders yields them in no useful order; sorting makes the result independent of
  // the walk.
  std::stable_sort(names.begin(), names.end());
  return names;
}

void dispatch_scene_loaded(ScriptHost& host, World& world, std::string_view name, bool additive) {
  lua_State* L = host.state();
  BudgetEntry entry(*host.budget);
  std::vector<SceneLoadedSubscription> taken;
  // The list is emptied and its borrow ended before any callback runs, because a callback may call
  // scene.onLoaded, which borrows it mutably. A function subscribed that way waits for the next
  // load.
  taken.swap(*host.scene_loaded->borrow_mut());
  if (taken.empty()) return;
  check_scene_resync(host, world);
  std::vector<SceneLoadedSubscription> kept;
  for (const SceneLoadedSubscription& sub : taken) {
    bool owned = false;
    {
      // Looked up anew for each subscription, since an earlier callback may have changed the
      // environments, and in its own block so that the borrow is over when the callback runs.
      auto envs = host.environments->borrow();
      for (const auto& [key, env] : *envs)
        if (key.first == sub.entity) {
          owned = true;
          break;
        }
    }
    if (!owned) {
      release_scene_ref(L, sub.callback);
      continue;
    }
    const int top = lua_gettop(L);
    vx_luau::push_ref(L, sub.callback);
    if (!lua_isfunction(L, -1)) {
      lua_settop(L, top);
      release_scene_ref(L, sub.callback);
      continue;
    }
    lua_pushlstring(L, name.data(), name.size());
    lua_pushboolean(L, additive);
    // An error goes to the console and the subscription is still kept, so one failing callback
    // neither stops the others nor loses its place. Resetting the stack top clears whatever the
    // call left.
    auto st = vx_luau::pcall(L, 2, 0);
    lua_settop(L, top);
    if (!st) console_push(host, "scene", "scene.onLoaded: " + st.error().message);
    kept.push_back(sub);
  }
  {
    auto list = host.scene_loaded->borrow_mut();
    // Appends rather than assigns, or subscriptions made during the callbacks would be lost. If A
    // and B were taken and A subscribed C, the list becomes C, A, B.
    list->insert(list->end(), kept.begin(), kept.end());
  }
  sync_script_columns(host, world);
}

}  // namespace vexmora_script
