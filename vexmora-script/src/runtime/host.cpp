#include "vexmora_script/host.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>

#include <vexmora_core/heap.hpp>
#include <vexmora_core/project_budget.hpp>
#include <vexmora_core/text.hpp>
#include <vx_luau/budget.hpp>
#include <vx_luau/state.hpp>

extern "C" {
#include <lua.h>
#include <lauxlib.h>
#include <luajit.h>
}

namespace vexmora_script {

namespace {

std::string valid_text(std::string text) {
  if (vexmora_core::text::is_utf8(text)) return text;
  return vexmora_core::text::utf8_lossy(text);
}

void make_valid(std::string& text) {
  if (!vexmora_core::text::is_utf8(text)) text = vexmora_core::text::utf8_lossy(text);
}

// Digits only, one optional leading '+', at most 4294967295.
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// The name scripts call the running C function by ("ui.make"), else the
// name its call site gives it.
std::string running_function_name(lua_State* L) {
  lua_Debug ar{};
  if (lua_getstack(L, 0, &ar) == 0 || lua_getinfo(L, "nf", &ar) == 0) return "a script call";
  std::string name = vx_luau::named_function_name(L, -1);
  lua_pop(L, 1);
  if (name.empty() && ar.name != nullptr) name = ar.name;
  return name.empty() ? "a script call" : name;
}

// Every C function scripts call runs through here: an allocation that fails
// inside one (what no share foresaw) ends that call with a script error
// naming it, what the call held is given back as it unwinds, and the game
// plays on. The script's own errors pass through untouched.
int call_refusing_failed_allocations(lua_State* L, lua_CFunction f) {
  try {
    return f(L);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  {
    const std::string text = vexmora_core::heap::out_of_memory_for(running_function_name(L));
    lua_pushlstring(L, text.data(), text.size());
  }
  (void)vexmora_core::heap::restore_reserve();
  return lua_error(L);
}

}  // namespace

void bound_console_text(std::string& text) { vexmora_core::text::cut_long_text(text, kConsoleTextCap); }

void push_log_line(Cell<ConsoleQueue>& queue, Cell<std::uint64_t>& dropped, ConsoleLine line, bool bounded) {
  {
    auto q = queue.borrow_mut();
    if (q->size() < kConsoleLineCap) {
      if (!bounded) bound_console_text(line.text);
      make_valid(line.text);
      if (line.location) make_valid(line.location->source);
      q->push_back(std::move(line));
      return;
    }
  }
  *dropped.borrow_mut() += 1;
}

void push_host_message(Cell<ConsoleQueue>& queue, std::uint8_t level, std::string text) {
  bound_console_text(text);
  queue.borrow_mut()->push_back(ConsoleLine{valid_text(std::move(text)), std::nullopt, level});
}

std::uint32_t console_line_number(std::string_view text) {
  std::size_t start = 0;
  while (true) {
    std::size_t colon = text.find(':', start);
    std::string_view piece = text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (auto v = read_u32(vexmora_core::text::trim_white_space(piece))) return *v;
    if (colon == std::string_view::npos) return 0;
    start = colon + 1;
  }
}

ScriptHost::ScriptHost() = default;
ScriptHost::~ScriptHost() = default;
ScriptHost::ScriptHost(ScriptHost&&) noexcept = default;
ScriptHost& ScriptHost::operator=(ScriptHost&&) noexcept = default;

void ScriptHost::StateCloser::operator()(lua_State* L) const { vx_luau::close_state(L); }

ScriptHost make_bare_host() {
  ScriptHost host;
  host.state_.reset(vx_luau::open_state());
  vx_luau::set_error_text_cap(host.state_.get(), kConsoleTextCap);
  host.budget = std::make_shared<vx_luau::ScriptBudget>();  // 2 s, unarmed
  host.budget->memory_cap = vexmora_core::share_bytes(vexmora_core::BudgetShare::Scripts);
  vx_luau::set_interrupt(host.state(), host.budget);
  lua_pushlightuserdata(host.state(), reinterpret_cast<void*>(&call_refusing_failed_allocations));
  luaJIT_setmode(host.state(), -1, LUAJIT_MODE_WRAPCFUNC | LUAJIT_MODE_ON);
  lua_pop(host.state(), 1);
  host.console = make_cell<ConsoleQueue>();
  host.dropped_lines = make_cell<std::uint64_t>(0);
  return host;
}

void console_push(ScriptHost& host, std::string_view source, std::string text) {
  bound_console_text(text);
  {
    auto q = host.console->borrow_mut();
    q->push_back(ConsoleLine{valid_text(text), SourceLocation{valid_text(std::string(source)), console_line_number(text)}, 2});
  }
  host.frame_errors.push_back(std::move(text));
}

std::string dropped_lines_text(std::uint64_t dropped) {
  return "\u2026and " + std::to_string(dropped) + " more line(s) this frame. The Console keeps " +
         std::to_string(kConsoleLineCap) + " a frame from scripts; a print inside a loop is nearly always the cause";
}

std::vector<ConsoleLine> drain_console(ScriptHost& host) {
  std::vector<ConsoleLine> out;
  {
    // The queue keeps its capacity from frame to frame: a frame that prints
    // a lot does not grow it again next time.
    auto q = host.console->borrow_mut();
    out.swap(*q);
    q->reserve(std::min(out.size(), kConsoleLineCap));
  }
  std::uint64_t dropped = std::exchange(*host.dropped_lines->borrow_mut(), 0);
  if (dropped > 0) out.push_back(ConsoleLine{dropped_lines_text(dropped), std::nullopt, 1});
  return out;
}

void echo_console_lines(const std::vector<ConsoleLine>& lines) {
  flockfile(stderr);
  for (const auto& l : lines) {
    // A failed write is ignored: the line still reaches the Console.
    std::fputs("[lua] ", stderr);
    std::fwrite(l.text.data(), 1, l.text.size(), stderr);
    std::fputc('\n', stderr);
  }
  std::fflush(stderr);
  funlockfile(stderr);
}

void set_scene_name(ScriptHost& host, std::string_view name) {
  auto cell = host.scene_name->borrow_mut();
  if (*cell != name) *cell = std::string(name);
}

void publish_ui_state(ScriptHost& host, const std::vector<UiEvent>& events, std::optional<std::uint32_t> hovered,
                      std::optional<std::uint32_t> focused) {
  *host.ui_events->borrow_mut() = events;
  *host.ui_hovered->borrow_mut() = hovered;
  *host.ui_focus->borrow_mut() = focused;
}

namespace {

void release_host_ref(lua_State* L, int ref) {
  if (ref != LUA_NOREF && ref != LUA_REFNIL) vx_luau::unref(L, ref);
}

// The account replies nobody waits for any more, callbacks released.
void forget_account_replies(ScriptHost& host) {
  std::vector<int> callbacks;
  {
    auto account = host.account->borrow_mut();
    for (const auto& [id, request] : account->pending) callbacks.push_back(request.callback);
    account->pending.clear();
  }
  for (int ref : callbacks) release_host_ref(host.state(), ref);
}

}  // namespace

void set_play_active(ScriptHost& host, bool on) {
  *host.playing->borrow_mut() = on;
  // Stopping forgets the requests still in flight: no reply of the last
  // game reaches the next one. A second stop finds the flags clear.
  set_http_playing(host, on);
  bool stopping = false;
  {
    auto account = host.account->borrow_mut();
    stopping = !on && account->playing;
    if (stopping) account->fixed_warning_given = false;
    account->playing = on;
  }
  if (stopping) forget_account_replies(host);
  if (on) return;
  drop_preload_requests(host);
  drop_capture_requests(host);
}

void set_reserved_keys(ScriptHost& host, std::span<const std::pair<std::string_view, std::string_view>> keys) {
  std::vector<ReservedKey> list;
  list.reserve(keys.size());
  for (const auto& [name, reason] : keys)
    list.push_back({vexmora_core::text::unicode_lower(name), std::string(reason)});
  *host.reserved_keys->borrow_mut() = std::move(list);
}

void set_input_map(ScriptHost& host, vexmora_input::InputMap map) {
  vexmora_input::system::install_input_map(*host.input_actions->borrow_mut(), std::move(map));
}

void set_gravity_description(ScriptHost& host, GravityDescription description) {
  *host.gravity->borrow_mut() = std::move(description);
}

void reset_frame_state(ScriptHost& host) {
  // What the last pass left for the shell belongs to the world that is
  // going, whose entity indices the next one reuses: the animator and
  // effect views, the bone writes, the particle commands and the one-shot
  // effects not yet taken, the poses, and what scripts queued to draw.
  host.animator_view->borrow_mut()->clear();
  host.anim_commands->borrow_mut()->clear();
  host.particle_view->borrow_mut()->clear();
  host.particle_commands->borrow_mut()->clear();
  host.effect_requests->borrow_mut()->clear();
  host.pose_cache->borrow_mut()->entries.clear();
  host.draw_lines->borrow_mut()->clear();
  host.draw_triangles->borrow_mut()->clear();
  host.draw_quads->borrow_mut()->clear();
  host.screen_shapes->borrow_mut()->clear();
  host.screen_texts->borrow_mut()->clear();
  host.gizmos->borrow_mut()->clear();
}

void reset_play_records(ScriptHost& host) {
  host.reported_failures.clear();
  host.written_errors.clear();
  host.warned_params.clear();
  host.warned_exports.clear();
  host.failed_kinds->borrow_mut()->clear();
  for (auto& [kind, file] : host.script_files) {
    file.load_error.reset();
    file.error_from_hook = false;
  }
  host.kind_messages->borrow_mut()->clear();
}

void clear_async_requests(ScriptHost& host) {
  lua_State* L = host.state();
  // Every area forgets who waits for it; an answer that arrives later finds
  // nobody and is dropped, so no closure of the old scene runs in the new.
  {
    std::vector<int> callbacks;
    {
      auto http = host.http->borrow_mut();
      for (const auto& [id, pending] : http->in_flight) callbacks.push_back(pending.callback);
      http->in_flight.clear();
      // Replies already on their way carry the old epoch.
      http->epoch += 1;
    }
    for (int ref : callbacks) release_host_ref(L, ref);
  }
  forget_account_replies(host);
  drop_preload_requests(host);
  drop_texture_requests(host);
  drop_capture_requests(host);
  {
    std::vector<int> callbacks;
    {
      auto steam = host.steam_callbacks->borrow_mut();
      for (const auto& f : steam->failed_leaderboard_calls) callbacks.push_back(f.callback);
      for (const auto& f : steam->failed_lobby_calls) callbacks.push_back(f.callback);
      for (const auto& [id, ref] : steam->pending_leaderboard_calls) callbacks.push_back(ref);
      for (const auto& [id, ref] : steam->pending_lobby_calls) callbacks.push_back(ref);
      for (auto* hook : {&steam->on_persona_changed, &steam->on_lobby_event, &steam->on_overlay_changed,
                         &steam->on_join_requested})
        if (*hook) callbacks.push_back(**hook);
      *steam = SteamCallbacks{};
    }
    for (int ref : callbacks) release_host_ref(L, ref);
  }
}

void reset_host(ScriptHost& host, const std::unordered_set<std::uint32_t>& keep) {
  lua_State* L = host.state();
  // An empty set keeps nothing, without hashing anything.
  auto kept = [&keep](std::uint32_t entity) { return !keep.empty() && keep.contains(entity); };
  std::vector<int> refs;
  auto release_all = [&] {
    for (int ref : refs) release_host_ref(L, ref);
    refs.clear();
  };

  // 1. Timers: every one goes, whoever made it.
  {
    std::vector<TimerRecord> timers;
    {
      auto s = host.scheduler->borrow_mut();
      timers.swap(s->timers);
      s->clock = 0.0;
    }
    for (const auto& t : timers) refs.push_back(t.callback);
    release_all();
  }

  // 2-3. Terrain edits the old scene queued (its `onDestroy` hooks included)
  // never reach the next terrain, and the level of detail follows no node
  // or point of the old scene.
  {
    auto terrain = host.terrain->borrow_mut();
    terrain->edits.clear();
    terrain->lod_anchor = LodAnchor{};
  }

  // 4-5. A fresh decal store that keeps only its maximum; the renderer sees
  // the new generation and drops every batch.
  {
    auto store = host.decals->borrow_mut();
    *store = fresh_decal_store(store->max_decals);
  }
  if (const ProfilerSlot slot = *host.perf_profiler->borrow()) {
    auto p = slot->borrow_mut();
    p->decals = 0;
    p->decal_tris = 0;
  }

  // 6. The crowd walks the world that is going: every agent and binding goes,
  // and handles kept by scripts read as gone.
  {
    auto nav = host.nav_agents->borrow_mut();
    nav->agents.clear();
    nav->bindings.clear();
  }

  // A failure the old scene's scripts met is written again when the next
  // scene's nodes meet it.
  host.written_errors.clear();

  // 7. Destroy-ran marks of the nodes that go.
  std::erase_if(host.destroy_ran, [&](const InstanceKey& k) { return !kept(k.first); });

  // 8. Instances: the kept ones stay as they are; the others release their
  // environment, node table, synced values and `net.on` handlers.
  {
    std::vector<InstanceKey> dropped;
    for (auto it = host.instances.begin(); it != host.instances.end();) {
      if (kept(it->first.first)) {
        ++it;
        continue;
      }
      release_host_ref(L, it->second.environment);
      if (it->second.node_table_cache) release_host_ref(L, it->second.node_table_cache->ref);
      dropped.push_back(it->first);
      auto next = std::next(it);
      erase_instance(host, it);
      it = next;
    }
    for (const auto& key : dropped)
      forget_instance_links(L, *host.net_handlers, *host.synced_values, key, std::numeric_limits<std::size_t>::max());
    // Links of instances that are already gone are dropped too.
    {
      auto synced = host.synced_values->borrow_mut();
      std::erase_if(*synced, [&](const auto& entry) {
        if (kept(entry.first.first)) return false;
        refs.push_back(entry.second);
        return true;
      });
    }
    {
      auto handlers = host.net_handlers->borrow_mut();
      std::erase_if(*handlers, [&](const NetHandler& h) {
        if (kept(h.entity)) return false;
        refs.push_back(h.handler);
        return true;
      });
    }
    release_all();
  }

  // 9. Environment index.
  {
    auto envs = host.environments->borrow_mut();
    std::erase_if(*envs, [&](const auto& entry) {
      if (kept(entry.first.first)) return false;
      refs.push_back(entry.second);
      return true;
    });
  }
  release_all();

  // 10. Sleeping and throttled scripts.
  {
    auto sleep = host.sleep_table->borrow_mut();
    std::erase_if(sleep->sleeping, [&](const auto& entry) { return !kept(entry.first); });
    std::erase_if(sleep->rates, [&](const auto& entry) { return !kept(entry.first); });
  }

  // 11. `ui.bind` bindings of the nodes that go: a node of the next scene
  // that reuses the index keeps its own values.
  {
    auto bindings = host.ui_bindings->borrow_mut();
    std::erase_if(*bindings, [&](const UiBinding& b) {
      if (kept(b.node)) return false;
      refs.push_back(b.function);
      return true;
    });
  }
  release_all();

  // 12-13. `ui.make` requests for containers that go, and the inline
  // handlers of elements that go.
  {
    auto requests = host.ui_make_requests->borrow_mut();
    std::erase_if(*requests, [&](const ui_make::MakeRequest& r) {
      if (kept(r.container)) return false;
      for (const auto& h : r.handlers) refs.push_back(h.function);
      return true;
    });
  }
  release_all();
  {
    auto inline_handlers = host.ui_inline_handlers->borrow_mut();
    std::erase_if(*inline_handlers, [&](const auto& entry) {
      if (kept(entry.first.first)) return false;
      refs.push_back(entry.second);
      return true;
    });
  }
  release_all();

  // 14-15. `ui.on` listeners unless both ends stay, and every registration
  // the UI layer has not taken yet.
  {
    auto listeners = host.ui_listeners->borrow_mut();
    std::erase_if(*listeners, [&](const UiListener& l) {
      if (kept(l.element) && kept(l.entity)) return false;
      refs.push_back(l.handler);
      return true;
    });
  }
  release_all();
  host.ui_registrations->borrow_mut()->clear();

  // 16. Scene-loaded registrations follow their node.
  {
    auto subs = host.scene_loaded->borrow_mut();
    std::erase_if(*subs, [&](const SceneLoadedSubscription& sub) {
      if (kept(sub.entity)) return false;
      refs.push_back(sub.callback);
      return true;
    });
  }
  release_all();

  // 17-19. The node requests of the world that is going, whoever made them.
  {
    std::vector<SpawnRequest> spawns;
    spawns.swap(*host.spawn_requests->borrow_mut());
    for (const auto& r : spawns)
      if (r.callback) refs.push_back(*r.callback);
  }
  release_all();
  {
    std::vector<CreateNodeRequest> creates;
    creates.swap(*host.create_requests->borrow_mut());
    for (const auto& r : creates)
      if (r.callback) refs.push_back(*r.callback);
  }
  release_all();
  host.destroy_requests->borrow_mut()->clear();

  // 20-22. What the scripts read of the assemblies, and what they asked of
  // them; the physics world they describe is rebuilt.
  *host.assembly_snapshot->borrow_mut() = AssemblySnapshot{};
  *host.assembly_impacts->borrow_mut() = AssemblyImpacts{};
  {
    std::vector<AssemblyRequest> requests;
    requests.swap(*host.assembly_requests->borrow_mut());
    for (const auto& r : requests)
      if (r.callback) refs.push_back(*r.callback);
  }
  release_all();

  // Pictures, preloads and textures asked for in the world that is going:
  // their callbacks go, and an answer that comes later finds nobody.
  drop_capture_requests(host);
  drop_preload_requests(host);
  drop_texture_requests(host);

  // Node writes that no write-back took belong to the world that is going.
  host.sleep_writes->borrow_mut()->clear();
  host.visible_writes->borrow_mut()->clear();
  host.cast_shadow_writes->borrow_mut()->clear();
  host.enabled_writes->borrow_mut()->clear();
  host.persistent_writes->borrow_mut()->clear();
  host.model_writes->borrow_mut()->clear();
  host.material_writes->borrow_mut()->clear();
  host.layer_writes->borrow_mut()->clear();
  host.ui_text_writes->borrow_mut()->clear();
  host.ui_style_writes->borrow_mut()->clear();
  host.tag_writes->borrow_mut()->clear();
  host.node_commands->borrow_mut()->clear();
  // Emptied, not erased: batch handles keep pointers to their lists.
  for (auto& [id, list] : *host.sprite_draw_lists->borrow_mut()) list.clear();
  host.text_property_writes->borrow_mut()->clear();
  host.number_property_writes->borrow_mut()->clear();
  host.color_property_writes->borrow_mut()->clear();
  host.shader_param_requests->borrow_mut()->clear();
  host.shader_texture_requests->borrow_mut()->clear();
  host.screen_shader_requests->borrow_mut()->clear();
  host.shader_warnings_said->borrow_mut()->clear();
  host.getcomponent_warned->borrow_mut()->clear();
  // The focus, and a focus change asked for but not carried out, name
  // elements by index: the next scene starts with nothing focused.
  host.ui_focus->borrow_mut()->reset();
  host.ui_focus_request->borrow_mut()->reset();
  host.warned_once->borrow_mut()->clear();
  host.enabled_changed = false;
}

bool sleep_entry_exists(const SleepTable& table, std::uint32_t node, std::string_view script) {
  auto it = table.find(node);
  if (it == table.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const SleepEntry& e) { return e.script == script; });
}

void wake_sleeping_script(SleepTable& table, std::uint32_t node, std::optional<std::string_view> script) {
  auto it = table.find(node);
  if (it == table.end()) return;
  if (script) std::erase_if(it->second, [&](const SleepEntry& e) { return e.script == *script; });
  if (!script || it->second.empty()) table.erase(it);
}

void remove_rate_entry(RateTable& table, std::uint32_t node, std::string_view script) {
  auto it = table.find(node);
  if (it == table.end()) return;
  std::erase_if(it->second, [&](const RateEntry& e) { return e.script == script; });
  if (it->second.empty()) table.erase(it);
}

float rate_stagger(std::uint32_t node, float period) {
  // A multiplicative hash spreads neighbouring indices over the period; its
  // top 24 bits are exact as a float.
  const std::uint32_t mixed = static_cast<std::uint32_t>(node * 2654435761u) >> 8;
  return static_cast<float>(mixed) * (1.0f / 16777216.0f) * period;
}

void wake_due_sleepers(SleepTable& table, double clock, const std::optional<vexmora_core::math::DVec3>& camera,
                       const std::function<std::optional<vexmora_core::math::DVec3>(std::uint32_t)>& position_of) {
  for (auto it = table.begin(); it != table.end();) {
    const std::uint32_t node = it->first;
    std::optional<std::optional<vexmora_core::math::DVec3>> where;  // looked up once, when needed
    std::erase_if(it->second, [&](const SleepEntry& e) {
      if (e.wake_time && clock >= *e.wake_time) return true;
      if (!camera || !e.wake_distance) return false;
      if (!where) where = position_of(node);
      if (!*where) return false;
      const vexmora_core::math::DVec3 d = **where - *camera;
      const double r = static_cast<double>(*e.wake_distance);
      return d.x * d.x + d.y * d.y + d.z * d.z <= r * r;
    });
    if (it->second.empty())
      it = table.erase(it);
    else
      ++it;
  }
}

}  // namespace vexmora_script
