/*
 * Lets scripts turn image bytes or a URL into a texture key and answers them later through
 * callbacks. A request gets an id in the registry and its bytes wait in a decode queue for the
 * host; the outcome returns through post_texture_reply, and deliver_texture_replies then runs the
 * waiting callbacks. URL requests share a cache, so callers of one URL wait on one download or get
 * the ready key. The registry is borrowed for short spans, and callbacks run after the borrow has
 * ended because they may call these functions again.
 */
#include "vexmora_script/texture_api.hpp"

#include <string>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/text.hpp>
#include <vx_luau/state.hpp>

#include "runtime/function_record.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/http_api.hpp"
#include "world/async_answer.hpp"
#include "world/table_member.hpp"

namespace vexmora_script {

namespace {

struct TextureCells {
  Shared<ScriptTextureRegistry> registry;
  Shared<HttpState> http;
  Shared<ConsoleQueue> console;
  Shared<bool> fixed_phase;
};

// The completion of one download: the registry and the request it answers.
struct UrlReplyRecord {
  Shared<ScriptTextureRegistry> registry;
  std::uint64_t id = 0;
};

[[noreturn]] void texture_raise(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_error(L);
  __builtin_unreachable();
}

// Called once with the download's reply table.
int texture_url_reply(lua_State* L) {
  auto& rec = runtime::record_of<UrlReplyRecord>(L);
  luaL_checktype(L, 1, LUA_TTABLE);
  {
    // Marks the download as answered while its image still has to be decoded. From then on
    // request_url_texture lets new callers join it even if the HTTP epoch has moved on. The entry
    // may already be gone, hence the checks. The braces end this borrow before the ones below.
    auto reg = rec.registry->borrow_mut();
    if (auto f = reg->fetches.find(rec.id); f != reg->fetches.end())
      if (auto c = reg->url_cache.find(f->second); c != reg->url_cache.end())
        if (auto* running = std::get_if<UrlInFlight>(&c->second)) running->answered = true;
  }
  lua_getfield(L, 1, "ok");
  const bool ok = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  if (ok) {
    lua_getfield(L, 1, "body");
    std::size_t n = 0;
    // A body that is missing or not a string leaves n at 0 and is queued as empty bytes.
    const char* body = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &n) : "";
    std::string bytes(body, n);
    lua_pop(L, 1);
    queue_image_decode(*rec.registry->borrow_mut(), rec.id, std::move(bytes));
    return 0;
  }
  // The reply's own error, else the service's JSON `error`, else the status.
  std::string text;
  lua_getfield(L, 1, "error");
  if (lua_type(L, -1) == LUA_TSTRING) text = lua_tostring(L, -1);
  lua_pop(L, 1);
  if (text.empty()) {
    lua_getfield(L, 1, "json");
    if (lua_istable(L, -1)) {
      lua_getfield(L, -1, "error");
      if (lua_type(L, -1) == LUA_TSTRING) text = lua_tostring(L, -1);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  if (text.empty()) {
    lua_getfield(L, 1, "status");
    // A missing or non-numeric status reads as 0, giving "HTTP 0".
    text = "the server answered HTTP " + std::to_string(static_cast<long long>(lua_tonumber(L, -1)));
    lua_pop(L, 1);
  }
  post_texture_reply(*rec.registry->borrow_mut(), rec.id, vexmora_core::fail(std::move(text)));
  return 0;
}

// Wrong argument types raise at once, while a missing renderer or an oversized image is posted as
// a failed reply, so the callback hears of it at a later delivery.
int texture_from_bytes(lua_State* L) {
  auto& cells = runtime::record_of<TextureCells>(L);
  if (lua_type(L, 1) != LUA_TSTRING) argument_error(L, 1, "assets.textureFromBytes", "string");
  if (!lua_isfunction(L, 2)) argument_error(L, 2, "assets.textureFromBytes", "function");
  std::size_t n = 0;
  const char* bytes = lua_tolstring(L, 1, &n);
  lua_pushvalue(L, 2);
  const int callback = vx_luau::ref(L);
  auto reg = cells.registry->borrow_mut();
  const std::uint64_t id = alloc_texture_handle(*reg, callback);
  if (!reg->has_renderer)
    post_texture_reply(*reg, id, vexmora_core::fail(std::string(kNoTexturesText)));
  else if (n <= kScriptImageByteLimit)
    queue_image_decode(*reg, id, std::string(bytes, n));
  else
    post_texture_reply(*reg, id,
                       vexmora_core::fail("larger than the " + std::to_string(kScriptImageByteLimit) + " byte limit"));
  return 0;
}

int texture_from_url(lua_State* L) {
  auto& cells = runtime::record_of<TextureCells>(L);
  auto args = parse_http_args(L, false);
  if (!args) texture_raise(L, args.error().message);
  auto options = parse_http_options(L, "assets.textureFromUrl", args->options);
  if (!options) texture_raise(L, options.error().message);
  std::size_t n = 0;
  const char* url = lua_tolstring(L, 1, &n);
  // The converted text serves as both the cache key and the request URL.
  const std::string text = vexmora_core::text::utf8_lossy(std::string_view(url, n));
  const bool fixed = *cells.fixed_phase->borrow();
  if (auto st = request_url_texture(L, cells.registry, *cells.http, *cells.console, fixed, text, *options,
                                    args->callback);
      !st)
    texture_raise(L, st.error().message);
  return 0;
}

int texture_release(lua_State* L) {
  auto& cells = runtime::record_of<TextureCells>(L);
  if (lua_type(L, 1) != LUA_TSTRING) argument_error(L, 1, "assets.release", "string");
  std::size_t n = 0;
  const char* key = lua_tolstring(L, 1, &n);
  const bool released = release_script_texture(*cells.registry->borrow_mut(), std::string_view(key, n));
  lua_pushboolean(L, released);
  return 1;
}

// Runs under lua_pcall with the PushAnswer pointer and the callback as its arguments. Building the
// answer in here means an error raised while pushing values is caught along with the callback's
// own errors.
int answer_trampoline(lua_State* L) {
  auto* push = static_cast<const PushAnswer*>(lua_touserdata(L, 1));
  lua_remove(L, 1);  // leaves the callback alone on the stack
  const int count = (*push)(L);
  lua_call(L, count, 0);
  return 0;
}

}  // namespace

// ---- answering scripts ----

void call_back_script(ScriptHost& host, int ref, const PushAnswer& push, std::string_view failure, bool release) {
  lua_State* L = host.state();
  const int top = lua_gettop(L);
  lua_pushcfunction(L, answer_trampoline);
  lua_pushlightuserdata(L, const_cast<PushAnswer*>(&push));
  // Pushing the function before dropping its reference keeps it reachable from the stack while it
  // runs.
  vx_luau::push_ref(L, ref);
  if (release) vx_luau::unref(L, ref);
  if (lua_pcall(L, 2, 0, 0) != 0) {
    const char* e = lua_tostring(L, -1);
    push_host_message(*host.console, 2,
                      std::string(failure) + ": " + (e ? e : "(error object is not a string)"));
  }
  lua_settop(L, top);
}

// The returned function holds a view of `text`, not a copy, so the text must outlive the call that
// uses it. Success pushes one value; failure pushes nil and then the message.
PushAnswer answer_or_error(bool ok, std::string_view text) {
  return [ok, text](lua_State* L) {
    if (ok) {
      lua_pushlstring(L, text.data(), text.size());
      return 1;
    }
    lua_pushnil(L);
    lua_pushlstring(L, text.data(), text.size());
    return 2;
  };
}

// ---- the registry ----

std::string texture_key(std::uint64_t id) { return "img:" + std::to_string(id); }

// Ids count up, so a late reply does not reach another request's callbacks. The entry is a list
// because more callers of the same URL can be added to it.
std::uint64_t alloc_texture_handle(ScriptTextureRegistry& reg, int callback) {
  const std::uint64_t id = reg.next_id++;
  reg.pending[id] = {callback};
  return id;
}

void queue_image_decode(ScriptTextureRegistry& reg, std::uint64_t id, std::string bytes) {
  reg.decode_requests.push_back({texture_key(id), std::move(bytes), id});
}

// Settles a request of either kind. An id found in `fetches` had a URL behind it: on failure that
// URL is forgotten, so a later call downloads again; on success its cache entry becomes ready.
// Callbacks are not run here; a reply is queued with outcome 0 for success and 1 for failure.
void post_texture_reply(ScriptTextureRegistry& reg, std::uint64_t id, vexmora_core::Result<std::string> outcome) {
  std::optional<std::string> url;
  if (auto it = reg.fetches.find(id); it != reg.fetches.end()) {
    url = std::move(it->second);
    reg.fetches.erase(it);
  }
  if (!outcome) {
    if (url) reg.url_cache.erase(*url);
    reg.replies.push_back({id, 1, outcome.error().message});
    return;
  }
  reg.live_keys.insert(*outcome);
  if (url) reg.url_cache[*url] = UrlReady{*outcome};
  reg.replies.push_back({id, 0, std::move(*outcome)});
}

bool release_script_texture(ScriptTextureRegistry& reg, std::string_view key) {
  const std::string owned(key);
  if (reg.live_keys.erase(owned) == 0) return false;
  // Drops the cached URLs that name this key, or a later request would be answered with a released
  // texture.
  std::erase_if(reg.url_cache, [&](const auto& entry) {
    const auto* ready = std::get_if<UrlReady>(&entry.second);
    return ready && ready->key == owned;
  });
  reg.releases.push_back(owned);
  return true;
}

// Joins, answers or starts a download. A ready entry gets a queued reply with its key, one in
// flight takes the callback into its list, and otherwise a new id is cached and fetched. If the
// HTTP call cannot start, the error is returned and the callback is unreferenced, not called.
vexmora_core::Status request_url_texture(lua_State* L, const Shared<ScriptTextureRegistry>& registry,
                                         Cell<HttpState>& http, Cell<ConsoleQueue>& console, bool in_fixed_update,
                                         const std::string& url, const HttpOptions& options, int callback_index) {
  std::uint64_t id = 0;
  const std::uint64_t epoch = http.borrow()->epoch;
  {
    auto reg = registry->borrow_mut();
    lua_pushvalue(L, callback_index);
    const int callback = vx_luau::ref(L);
    if (auto it = reg->url_cache.find(url); it != reg->url_cache.end()) {
      if (const auto* running = std::get_if<UrlInFlight>(&it->second)) {
        // Example: a download begun at epoch 4 and not yet answered can be joined while the epoch
        // is 4; at 5 it counts as cancelled.
        if (running->answered || running->epoch == epoch) {
          // One download answers every caller of the URL.
          reg->pending[running->id].push_back(callback);
          return {};
        }
        // `http.cancelAll` dropped it: its callers hear so (which forgets
        // the URL), and this one fetches afresh.
        post_texture_reply(*reg, running->id, vexmora_core::fail("the download was cancelled"));
      } else {
        const std::string key = std::get<UrlReady>(it->second).key;
        id = alloc_texture_handle(*reg, callback);
        reg->replies.push_back({id, 0, key});
        return {};
      }
    }
    id = alloc_texture_handle(*reg, callback);
    if (!reg->has_renderer) {
      post_texture_reply(*reg, id, vexmora_core::fail(std::string(kNoTexturesText)));
      return {};
    }
    // Both maps are filled before the request starts: `url_cache` leads from URL to id, `fetches`
    // back from id to URL for the reply.
    reg->url_cache[url] = UrlInFlight{id, epoch, false};
    reg->fetches[id] = url;
  }
  // Stays on the stack as the request's callback; lua_gettop passes its index and the pop
  // afterwards removes it.
  runtime::push_script_function(L, UrlReplyRecord{registry, id}, texture_url_reply);
  HttpCall call;
  call.method = "GET";
  call.url = url;
  call.headers = options.headers;
  call.timeout = options.timeout;
  vexmora_core::Status started;
  {
    auto state = http.borrow_mut();
    started = http_request(L, *state, console, in_fixed_update, std::move(call), lua_gettop(L));
  }
  lua_pop(L, 1);
  // Undoes what was registered above. Otherwise later callers of the URL would join a download
  // that does not exist, and the callback reference would leak.
  if (!started) {
    auto reg = registry->borrow_mut();
    if (auto it = reg->pending.find(id); it != reg->pending.end()) {
      for (int ref : it->second) vx_luau::unref(L, ref);
      reg->pending.erase(it);
    }
    reg->fetches.erase(id);
    reg->url_cache.erase(url);
  }
  return started;
}

std::vector<TextureDecodeRequest> take_texture_decodes(ScriptHost& host) {
  return std::exchange(host.textures->borrow_mut()->decode_requests, {});
}

std::vector<TextureUpload> take_texture_uploads(ScriptHost& host) {
  return std::exchange(host.textures->borrow_mut()->uploads, {});
}

std::vector<std::string> take_texture_releases(ScriptHost& host) {
  return std::exchange(host.textures->borrow_mut()->releases, {});
}

void set_host_draws(ScriptHost& host, bool draws) {
  host.textures->borrow_mut()->has_renderer = draws;
  host.capture->borrow_mut()->no_renderer = !draws;
}

void deliver_texture_replies(ScriptHost& host) {
  // If the registry is already borrowed further up the stack, the replies stay queued for a later
  // call.
  if (host.textures->borrowed()) return;
  // Filled under the borrow and used after it ends. The list also owns the reply texts that
  // answer_or_error merely views.
  std::vector<std::pair<TextureReply, std::vector<int>>> ready;
  {
    auto reg = host.textures->borrow_mut();
    std::vector<TextureReply> replies = std::exchange(reg->replies, {});
    for (TextureReply& r : replies) {
      if (auto it = reg->pending.find(r.id); it != reg->pending.end()) {
        ready.emplace_back(std::move(r), std::move(it->second));
        reg->pending.erase(it);
      } else if (r.outcome == 0 && !reg->used_keys.contains(r.text)) {
        // Nobody waits and nothing names it: it would only hold GPU memory.
        release_script_texture(*reg, r.text);
      }
    }
  }
  for (const auto& [reply, callbacks] : ready)
    for (int ref : callbacks) call_back_script(host, ref, answer_or_error(reply.outcome == 0, reply.text), "texture callback");
}

// Unreferences the waiting callbacks without calling them. Replies still queued or arriving later
// then find no entry in `pending`, and deliver_texture_replies releases a texture among them that
// is not in use.
void drop_texture_requests(ScriptHost& host) {
  lua_State* L = host.state();
  auto reg = host.textures->borrow_mut();
  for (const auto& [id, callbacks] : reg->pending)
    for (int ref : callbacks) vx_luau::unref(L, ref);
  reg->pending.clear();
  // A download whose waiters are gone must not keep later callers waiting
  // for an answer that no longer reaches the URL.
  std::erase_if(reg->url_cache, [](const auto& entry) { return std::holds_alternative<UrlInFlight>(entry.second); });
  reg->fetches.clear();
}

void install_texture_functions(ScriptHost& host, const InstallOptions& options) {
  const TextureCells cells{host.textures, host.http, host.console, host.fixed_phase};
  const std::string missing = "assets is not a table";
  const InstallStep steps[] = {table_member_step("assets", "textureFromBytes", cells, texture_from_bytes, missing),
                               table_member_step("assets", "textureFromUrl", cells, texture_from_url, missing),
                               table_member_step("assets", "release", cells, texture_release, missing)};
  run_reported_group(host, options, "[lua] failed to install the runtime texture API: ", steps);
}

}  // namespace vexmora_script
