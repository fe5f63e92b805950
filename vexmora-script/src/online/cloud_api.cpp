/*
 * Gives scripts two globals: `cloud`, which reads with the project's game key, and `account`,
 * which signs a player in and sends requests through an account client. The functions bound here
 * carry records of cells shared with the host, so a change to the project or to Play reaches them
 * without a new install. A `cloud` call is checked and handed to the HTTP layer together with the
 * script's callback. An `account` request is noted in `pending` under a new id, and its callback
 * runs only when the host calls `deliver_account_replies`. Installing sets the base address that
 * `set_cloud_project` and the account client read, so it comes before them.
 */
#include "vexmora_script/cloud_api.hpp"

#include <cmath>
#include <mutex>
#include <string>

#include <curl/curl.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_account/cloud.hpp>
#include <vexmora_account/service.hpp>
#include <vexmora_core/text.hpp>
#include <vx_luau/state.hpp>
#include <vx_luau/values.hpp>

#include "online/json.hpp"
#include "runtime/function_record.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/error_text.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/http_api.hpp"

namespace vexmora_script {

namespace {

// The chunk that builds the named data objects on `cloud.get` and
// `account.*`, kept as its own Lua file.
constexpr char kCloudObjectsChunk[] =
#include "cloud_objects.lua.inc"
    ;

constexpr std::string_view kCloudUnconnected =
    "this project is not connected to Vexmora Cloud, so it has no game key to read with. Connect it in ⚙ Settings "
    "▸ Networked";

struct CloudRecord {
  Shared<std::optional<CloudConfig>> cloud;
  Shared<HttpState> http;
  Shared<ConsoleQueue> console;
  Shared<bool> fixed_phase;
  Shared<ScriptTextureRegistry> textures;
};

// Raises `text` as it stands: `lua_error` throws the value on top of the stack and adds no script
// position. The text becomes a Lua string first, so the error does not depend on the C++ string.
// The unreachable mark backs the `noreturn` promise, which callers rely on when they go on without
// a return.
[[noreturn]] void cloud_raise(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_error(L);
  __builtin_unreachable();
}

// The host of a base address, for messages.
std::string cloud_base_host(std::string_view base) { return http_url_host(base); }

// The address of `path` on the project's service and the game key to send,
// or why there is none.
vexmora_core::Result<std::pair<std::string, std::string>> cloud_target(CloudRecord& rec, std::string_view path) {
  // The configuration is taken by value, so the cell is not borrowed while the address is built. A
  // project that is not connected is refused before the path is looked at.
  std::optional<CloudConfig> config = *rec.cloud->borrow();
  if (!config) return vexmora_core::fail(std::string(kCloudUnconnected));
  auto url = cloud_api_url(config->base_url, path);
  if (!url) return vexmora_core::fail(url.error().message);
  return std::pair{std::move(*url), config->key};
}

// Starts a game-key GET of `path` whose reply goes to the function at
// `callback`; raises every refusal.
void cloud_start(lua_State* L, CloudRecord& rec, std::string_view path, bool force_json, int callback) {
  // A refusal is kept here and raised at the end, when the borrow of the HTTP state in the branch
  // below has ended. Raising inside the branch would leave the function while that cell is still
  // borrowed.
  std::optional<std::string> error;
  if (auto target = cloud_target(rec, path); !target) {
    error = target.error().message;
  } else {
    HttpCall call;
    call.method = "GET";
    call.url = std::move(target->first);
    call.headers = {{"X-Vexmora-Game-Key", target->second}};
    call.force_json = force_json;
    const bool fixed = *rec.fixed_phase->borrow();
    auto state = rec.http->borrow_mut();
    if (auto st = http_request(L, *state, *rec.console, fixed, std::move(call), callback); !st)
      error = st.error().message;
  }
  if (error) cloud_raise(L, *error);
}

// The project's game id, or nil when the project is not connected, which lets a script test for a
// connection without raising.
int cloud_game(lua_State* L) {
  auto& rec = runtime::record_of<CloudRecord>(L);
  auto cell = rec.cloud->borrow();
  if (!*cell) {
    lua_pushnil(L);
  } else {
    lua_pushlstring(L, (*cell)->game.data(), (*cell)->game.size());
  }
  return 1;
}

int cloud_get(lua_State* L) {
  auto& rec = runtime::record_of<CloudRecord>(L);
  std::size_t n = 0;
  const char* s = luaL_checklstring(L, 1, &n);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  // The callback stays at stack index 2, and that index is what the HTTP layer is given. JSON is
  // not forced here, unlike in `cloud.config`.
  cloud_start(L, rec, std::string_view(s, n), false, 2);
  return 0;
}

// Calls the script's callback (upvalue 1) with the configuration, or with
// nil and why there is none.
int cloud_config_reply(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_getfield(L, 1, "json");
  // `json` may be absent or a table. Any other value, such as a number sent as the whole reply,
  // raises a type error here and the script's callback is not called.
  if (!lua_isnil(L, -1) && !lua_istable(L, -1)) luaL_typerror(L, 1, "table");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "config");
  } else {
    lua_pushnil(L);
  }
  // The absolute index is kept because the pushes that follow move everything counted from the
  // top.
  const int config = lua_gettop(L);
  lua_getfield(L, 1, "ok");
  const bool ok = lua_toboolean(L, -1) != 0;
  lua_pushvalue(L, lua_upvalueindex(1));
  if (ok) {
    // A successful reply without a `config` field gives the callback an empty table, so a script
    // can index the result without a nil check. Nil is passed only when the request did not
    // succeed.
    if (lua_isnil(L, config)) {
      lua_newtable(L);
    } else {
      lua_pushvalue(L, config);
    }
    lua_call(L, 1, 0);
    return 0;
  }
  lua_pushnil(L);
  lua_getfield(L, 1, "error");
  // Without an error text the message is made from the status, so 404 gives "the server answered
  // HTTP 404". The popped values leave the callback and nil in place below the text that is
  // pushed.
  if (lua_type(L, -1) != LUA_TSTRING) {
    lua_pop(L, 1);
    lua_getfield(L, 1, "status");
    double status = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0.0;
    lua_pop(L, 1);
    // The cast to an integer is defined only for a value that fits, so NaN, infinities and
    // fractions become 0 first. NaN does not equal itself and is caught by the first test; an
    // infinity equals its own floor and needs the second.
    if (!(status == std::floor(status)) || !std::isfinite(status)) status = 0.0;
    const std::string text = "the server answered HTTP " + std::to_string(static_cast<long long>(status));
    lua_pushlstring(L, text.data(), text.size());
  }
  lua_call(L, 2, 0);
  return 0;
}

int cloud_config(lua_State* L) {
  auto& rec = runtime::record_of<CloudRecord>(L);
  luaL_checktype(L, 1, LUA_TFUNCTION);
  std::string path;
  {
    auto cell = rec.cloud->borrow();
    // Without a connection the path stays empty. That does no harm, because `cloud_target` refuses
    // for the missing connection before it checks the path.
    if (*cell) path = "/games/" + cloud_request_path((*cell)->game) + "/config";
  }
  lua_pushvalue(L, 1);
  // The script's function becomes upvalue 1 of the closure, which `cloud_config_reply` reads back.
  // The closure is on top of the stack, so its index is passed as the callback.
  lua_pushcclosure(L, cloud_config_reply, 1);
  cloud_start(L, rec, path, true, lua_gettop(L));
  return 0;
}

// Takes `(id, callback)` or `(id, size, callback)`, told apart by the number of arguments; without
// a size the picture is 128. The id must be a real string, so a number is refused rather than
// converted.
int cloud_avatar(lua_State* L) {
  auto& rec = runtime::record_of<CloudRecord>(L);
  const int top = lua_gettop(L);
  if (top < 1 || lua_type(L, 1) != LUA_TSTRING) cloud_raise(L, "cloud.avatar takes a player id (net.identity(peer).id)");
  std::size_t n = 0;
  const char* s = lua_tolstring(L, 1, &n);
  const std::string id(s, n);
  if (!vexmora_core::text::is_utf8(id)) luaL_argerror(L, 1, "invalid UTF-8 text");
  const std::string callback_message = "the last argument is the callback: function(tex, err) ... end";
  int size = 128;
  int callback = 0;
  if (top < 2) cloud_raise(L, callback_message);
  if (top == 2) {
    if (!lua_isfunction(L, 2)) cloud_raise(L, callback_message);
    callback = 2;
  } else {
    if (!lua_isfunction(L, 3)) cloud_raise(L, callback_message);
    // The size is cut to a whole number before it is compared, so 64.9 counts as 64 while 100 is
    // refused. A numeric string such as "128" becomes 0 and is refused as well.
    const double v = lua_type(L, 2) == LUA_TNUMBER ? std::trunc(lua_tonumber(L, 2)) : 0.0;
    if (v != 64 && v != 128 && v != 256) cloud_raise(L, "cloud.avatar: size is 64, 128 or 256");
    size = static_cast<int>(v);
    callback = 3;
  }
  // The id is escaped, so a slash or a question mark in it stays part of one path segment and
  // cannot alter the query that follows.
  const std::string path = "/players/" + cloud_request_path(id) + "/avatar?size=" + std::to_string(size);
  // The picture becomes a script texture like any other download, so that
  // every avatar of one player and size is fetched once.
  auto target = cloud_target(rec, path);
  if (!target) cloud_raise(L, target.error().message);
  HttpOptions options;
  options.headers = {{"X-Vexmora-Game-Key", target->second}};
  const bool fixed = *rec.fixed_phase->borrow();
  if (auto st = request_url_texture(L, rec.textures, *rec.http, *rec.console, fixed, target->first, options, callback);
      !st)
    cloud_raise(L, st.error().message);
  return 0;
}

// ---- account ----

struct AccountRecord {
  Shared<ScriptAccountState> state;
  Shared<ConsoleQueue> console;
  Shared<bool> fixed_phase;
  std::string method;
  bool takes_body = false;
};

AccountRecord& account_record(lua_State* L) { return runtime::record_of<AccountRecord>(L); }

// Makes the client on first use, with the host's factory if one is set, and returns the same one
// afterwards. The base address is read only at that moment, so changing `base_url` later does not
// move a client that exists.
vexmora_account::AccountClient& account_client(ScriptAccountState& s) {
  if (!s.client) s.client = s.factory ? s.factory(s.base_url) : new_script_account_driver(s.base_url);
  return *s.client;
}

int account_sign_in(lua_State* L) {
  auto& rec = account_record(L);
  // This borrow ends with the condition, which leaves the cell free for the mutable borrow on the
  // next line.
  if (!rec.state->borrow()->playing) cloud_raise(L, "account.signIn is Play-only — press Play and sign in there");
  auto state = rec.state->borrow_mut();
  vexmora_account::spawn_signin(account_client(*state));
  return 0;
}

// Does nothing when no client exists: there is no sign-in to cancel, and making a client would
// start restoring a session.
int account_cancel(lua_State* L) {
  auto state = account_record(L).state->borrow();
  if (state->client) state->client->cancel_signin();
  return 0;
}

// Makes a client when there is none, in Play or outside it, so that a sign-out can be asked for
// before anything else has used the account.
int account_sign_out(lua_State* L) {
  auto state = account_record(L).state->borrow_mut();
  vexmora_account::spawn_signout(account_client(*state));
  return 0;
}

// The client whose status scripts read: while Play runs it is made when
// there is none, so that the stored session starts being read; outside Play
// a reader never makes one.
vexmora_account::AccountClient* account_status(ScriptAccountState& s) {
  if (s.playing) return &account_client(s);
  return s.client ? &*s.client : nullptr;
}

// The only reader that can make a client, through `account_status`; the cell is therefore borrowed
// mutably, unlike in `account_code`, `account_player` and `account_error`.
int account_state(lua_State* L) {
  auto state = account_record(L).state->borrow_mut();
  vexmora_account::AccountClient* client = account_status(*state);
  if (!client) {
    lua_pushliteral(L, "signedOut");
    return 1;
  }
  const auto status = client->signin_status();
  std::string_view name = vexmora_account::status_name(status);
  // While the stored session is still being restored the client reports signed out. Scripts get
  // "starting" instead, so they do not offer a sign-in that may turn out not to be needed.
  if (std::holds_alternative<vexmora_account::SignedOut>(status) && client->restoring().load())
    name = "starting";
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}

// Returns `code`, `url` and `expiresIn` while a sign-in is waiting for the player, and nil in
// every other state. The details are copied out first, so the account cell is no longer borrowed
// when the Lua table is built.
int account_code(lua_State* L) {
  std::optional<vexmora_account::Waiting> waiting;
  {
    auto state = account_record(L).state->borrow();
    if (state->client) {
      auto status = state->client->signin_status();
      if (auto* w = std::get_if<vexmora_account::Waiting>(&status)) waiting = *w;
    }
  }
  if (!waiting) {
    lua_pushnil(L);
    return 1;
  }
  lua_createtable(L, 0, 3);
  lua_pushlstring(L, waiting->user_code.data(), waiting->user_code.size());
  lua_setfield(L, -2, "code");
  lua_pushlstring(L, waiting->verification_uri.data(), waiting->verification_uri.size());
  lua_setfield(L, -2, "url");
  lua_pushnumber(L, static_cast<lua_Number>(waiting->expires_in));
  lua_setfield(L, -2, "expiresIn");
  return 1;
}

int account_player(lua_State* L) {
  std::optional<vexmora_account::Session> session;
  {
    auto state = account_record(L).state->borrow();
    if (state->client) session = state->client->account_session();
  }
  if (!session) {
    lua_pushnil(L);
    return 1;
  }
  const std::string name = vexmora_account::session_display_name(*session);
  lua_createtable(L, 0, 4);
  lua_pushlstring(L, session->sub.data(), session->sub.size());
  lua_setfield(L, -2, "id");
  lua_pushlstring(L, name.data(), name.size());
  lua_setfield(L, -2, "name");
  // `email` is set only when the session has one; otherwise the field is absent and reads as nil.
  if (session->email) {
    lua_pushlstring(L, session->email->data(), session->email->size());
    lua_setfield(L, -2, "email");
  }
  lua_pushlstring(L, session->tier.data(), session->tier.size());
  lua_setfield(L, -2, "tier");
  return 1;
}

int account_error(lua_State* L) {
  std::optional<std::string> message;
  {
    auto state = account_record(L).state->borrow();
    if (state->client) {
      auto status = state->client->signin_status();
      if (auto* f = std::get_if<vexmora_account::Failed>(&status)) message = f->message;
    }
  }
  if (message) {
    lua_pushlstring(L, message->data(), message->size());
  } else {
    lua_pushnil(L);
  }
  return 1;
}

// Counts requests whose reply has not been taken up yet. A reply that has arrived still counts
// until `deliver_account_replies` collects it.
int account_in_flight(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(account_record(L).state->borrow()->pending.size()));
  return 1;
}

// The one body behind `get`, `post`, `put` and `delete`. It checks path, body and callback in that
// order, then records the callback under a new id and starts the request; nothing is recorded
// until all three have passed.
int account_request(lua_State* L) {
  auto& rec = account_record(L);
  if (lua_type(L, 1) != LUA_TSTRING)
    cloud_raise(L,
                "the first argument is a path like \"/wallet\" — not a full URL, because account.* only ever talks "
                "to Vexmora Cloud");
  std::size_t n = 0;
  const char* s = lua_tolstring(L, 1, &n);
  const std::string path = vexmora_core::text::utf8_lossy(std::string_view(s, n));
  if (auto checked = vexmora_account::check_cloud_path(vexmora_account::builtin_base_url(), path); !checked)
    cloud_raise(L, checked.error().message +
                       " — account.* takes a path on Vexmora Cloud, like \"/wallet\" or \"/games/my-game/events\"");
  const bool blob = vexmora_account::is_blob_path(path);
  std::optional<std::string> body;
  int next = 2;
  // `post` and `put` take the callback third, `get` and `delete` second. The body cannot be
  // skipped by moving the callback up: `account.post("/wallet", fn)` is refused because a function
  // is not a body, while nil in its place works.
  if (rec.takes_body) {
    next = 3;
    switch (lua_type(L, 2)) {
      case LUA_TNIL:
      // An absent body is sent as an empty JSON object, or as no bytes at all for a blob path. For
      // `get` and `delete` the body stays unset, which is not the same as empty.
      case LUA_TNONE: body = blob ? std::string() : std::string("{}"); break;
      case LUA_TSTRING: {
        std::size_t len = 0;
        const char* b = lua_tolstring(L, 2, &len);
        body = std::string(b, len);
        break;
      }
      case LUA_TTABLE: {
        if (blob)
          cloud_raise(L, path +
                             " is a blob, which is bytes: pass a string (a file's contents, a picture's res.body), "
                             "not a table");
        auto text = online::json_encode_text(L, 2);
        if (!text) cloud_raise(L, body_encoding_refusal(text.error().message));
        body = std::move(*text);
        break;
      }
      default: cloud_raise(L, "the body is a table or a string, not a " + std::string(lua_typename(L, lua_type(L, 2))));
    }
  }
  if (!lua_isfunction(L, next)) cloud_raise(L, "the last argument is the callback: function(res) ... end");
  // Refusals from the block below are stored and raised after it, once the account cell has been
  // released.
  std::optional<std::string> error;
  {
    auto state = rec.state->borrow_mut();
    if (!state->playing) {
      error = "account is Play-only — edit mode never opens a socket";
    } else {
      // The warning is given once for this account state and does not stop the request. The flag
      // is set before the message goes out.
      if (*rec.fixed_phase->borrow() && !state->fixed_warning_given) {
        state->fixed_warning_given = true;
        push_host_message(*rec.console, 1,
                          "account called from fixedUpdate: a reply arrives when it arrives, so no replay can "
                          "reproduce it and a rollback match will diverge. Move it to update, start, a timer, or an "
                          "RPC handler.");
      }
      // At most six requests wait at a time: with five pending the sixth is accepted, with six
      // pending the next is refused.
      if (state->pending.size() > 5) {
        error =
            "account: 6 requests are already in flight — this is nearly always a call inside update(); make it "
            "once and keep the answer";
      } else {
        const std::uint64_t id = state->next_id++;
        auto& client = account_client(*state);
        // The callback is put in the registry, because the script's stack is gone by the time the
        // reply arrives. The reference belongs to the `pending` entry and must be released exactly
        // once, on delivery or when the request cannot be started.
        lua_pushvalue(L, next);
        const int ref = vx_luau::ref(L);
        if (auto old = state->pending.find(id); old != state->pending.end()) vx_luau::unref(L, old->second.callback);
        // Recorded before the request starts, since `deliver_account_replies` drops a reply whose
        // id is not pending.
        state->pending[id] = PendingAccountRequest{ref, blob};
        auto st = vexmora_account::spawn_account_request(client, id, rec.method, path, std::move(body),
                                                         std::chrono::seconds(20), state->replies);
        // Undoes the entry and the reference, so a request that did not start takes up none of the
        // six places. The script gets an error and its callback is never called.
        if (!st) {
          state->pending.erase(id);
          vx_luau::unref(L, ref);
          error = "account: " + st.error().message;
        }
      }
    }
  }
  if (error) cloud_raise(L, *error);
  return 0;
}

struct AccountDeliveryArgs {
  const vexmora_account::CloudReply* reply;
  bool read_json;
};

// Turns a reply into the Lua value given to the callback. It is run under `lua_pcall`, so an error
// raised while the table is built ends in the console instead of leaving the host's call. The
// arguments come as light userdata pointing into the caller's frame, which outlives the protected
// call.
int account_build_reply(lua_State* L) {
  auto* a = static_cast<AccountDeliveryArgs*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  auto st = http_reply_to_lua(L, a->reply->status, a->reply->body, a->reply->error, a->read_json);
  if (!st) cloud_raise(L, st.error().message);
  return 1;
}

}  // namespace

// Joins `path` to the service's address, after refusing any path with ".." or "//" and any whose
// first segment is not `games` or `players`. For "/games/abc/config" the segment is "games", while
// "/games2/abc" gives "games2" and is refused. The leading slash is required.
vexmora_core::Result<std::string> cloud_api_url(std::string_view base, std::string_view path) {
  using vexmora_core::fail;
  if (path.find("..") != std::string_view::npos || path.find("//") != std::string_view::npos ||
      path.find("://") != std::string_view::npos)
    return fail("'" + std::string(path) + "' is not a path on " + cloud_base_host(base));
  std::string_view rest = path;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  const std::string_view segment = rest.substr(0, rest.find_first_of("/?#"));
  if (path.starts_with('/') && (segment == "games" || segment == "players"))
    return vexmora_core::text::utf8_lossy(base) + std::string(vexmora_account::kCloudApiPrefix) + std::string(path);
  return fail("cloud.get reads /games/… and /players/… with the game key (got '" + std::string(path) +
              "'); what a player does goes through account.*");
}

// Percent-encodes every byte except ASCII letters, digits and `-._~`, so "a b/c" becomes
// "a%20b%2Fc" and a UTF-8 é becomes "%C3%A9". Dots pass unchanged, so an id containing ".." is
// still refused by `cloud_api_url`.
std::string cloud_request_path(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  for (const char ch : id) {
    const auto b = static_cast<unsigned char>(ch);
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '.' || b == '_' || b == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      // The high four bits give the first digit and the low four the second: 0x2F gives "2" and
      // "F". The byte is unsigned, so values above 127 do not make a negative index.
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// `replies` is the end handed to every account request, and `receiver` is the end that
// `deliver_account_replies` drains. The two must come from the same channel.
ScriptAccountState::ScriptAccountState() {
  auto [tx, rx] = vexmora_core::channel::make_channel<vexmora_account::AccountResponse>();
  replies = std::move(tx);
  receiver = std::move(rx);
}

vexmora_account::AccountClient new_script_account_driver(std::string_view base_url) {
  // The client trims the base and starts restoring the stored session.
  return vexmora_account::AccountClient::create(base_url);
}

// Connects the project, or disconnects it when there is no pair or the key is blank. The base
// address is copied from the account state at the time of the call, without its trailing slashes.
void set_cloud_project(ScriptHost& host, const std::optional<std::pair<std::string, std::string>>& game_and_key) {
  std::optional<CloudConfig> config;
  if (game_and_key && !vexmora_core::text::trim_white_space(game_and_key->second).empty()) {
    config = CloudConfig{game_and_key->first, game_and_key->second,
                         vexmora_account::trim_trailing_slashes(host.account->borrow()->base_url)};
  }
  *host.cloud->borrow_mut() = std::move(config);
}

// Takes every reply that has arrived, then runs the callbacks in the order the replies were
// received. Anything a callback raises goes to the console, and the remaining replies are still
// delivered.
void deliver_account_replies(ScriptHost& host) {
  lua_State* L = host.state();
  // If the account state is in use, the replies stay in the channel for a later call.
  if (host.account->borrowed()) return;
  // Collected first and run after the borrow ends, because a callback may call `account.*`, which
  // borrows the same cell. It also means that the whole batch has left `pending`, and no longer
  // counts towards the limit, before the first callback runs.
  std::vector<std::pair<vexmora_account::CloudReply, PendingAccountRequest>> ready;
  {
    auto state = host.account->borrow_mut();
    std::optional<vexmora_account::AccountResponse> r;
    while (state->receiver.try_recv(r) == vexmora_core::channel::RecvStatus::Message) {
      auto it = state->pending.find(r->id);
      if (it != state->pending.end()) {
        ready.emplace_back(std::move(r->reply), it->second);
        state->pending.erase(it);
      }
      r.reset();
    }
  }
  for (auto& [reply, pending] : ready) {
    const int top = lua_gettop(L);
    // For a blob path the body is read as JSON only if the reply is marked as such; replies on
    // other paths always ask for it.
    AccountDeliveryArgs args{&reply, !(pending.blob && !reply.json)};
    // The function is pushed before its reference is released, so the stack keeps it from being
    // collected. It then waits under the builder and becomes the function of the second protected
    // call, with the built reply as its argument.
    vx_luau::push_ref(L, pending.callback);
    vx_luau::unref(L, pending.callback);
    lua_pushcfunction(L, account_build_reply);
    lua_pushlightuserdata(L, &args);
    if (lua_pcall(L, 1, 1, 0) != 0) {
      const char* e = lua_tostring(L, -1);
      push_host_message(*host.console, 2, "account reply: " + std::string(e ? e : "(error object is not a string)"));
    } else if (lua_pcall(L, 1, 0, 0) != 0) {
      const char* e = lua_tostring(L, -1);
      push_host_message(*host.console, 2,
                        "account callback: " + std::string(e ? e : "(error object is not a string)"));
    }
    // A failed call leaves its error message on the stack, and a failed build leaves the callback
    // there too. Going back to `top` clears both, so nothing piles up over a batch.
    lua_settop(L, top);
  }
}

namespace {

int append_bytecode(lua_State*, const void* p, size_t size, void* out) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
  return 0;
}

// Pushes the cloud objects chunk as a function. It is compiled once a
// process; every later state loads its bytecode, which is much quicker than
// parsing it again.
void load_cloud_objects_chunk(lua_State* L) {
  static std::mutex mutex;
  static std::string bytecode;
  std::string compiled;
  {
    // The lock covers only the copy, so compiling and loading happen outside it. Two states
    // starting together may both find it empty and compile the source; each then stores its own
    // result, and the later one stays.
    std::lock_guard lock(mutex);
    compiled = bytecode;
  }
  const bool fresh = compiled.empty();
  // An embedded string literal ends in a zero byte that is not part of the Lua source, hence the
  // size less one.
  if (fresh) compiled.assign(kCloudObjectsChunk, sizeof kCloudObjectsChunk - 1);
  // A script error leaves no lock held.
  if (luaL_loadbuffer(L, compiled.data(), compiled.size(), "=cloud objects") != 0) lua_error(L);
  if (!fresh) return;
  std::string dumped;
  // A failed dump costs only speed: the loaded function is already on the stack, and the next
  // state parses the source again.
  if (lua_dump(L, append_bytecode, &dumped) != 0) return;
  std::lock_guard lock(mutex);
  bytecode = std::move(dumped);
}

}  // namespace

// Installs `cloud` in two steps, the C functions and then the objects from the Lua chunk, and
// after that `account` as a step of its own. The name lists are written separately from the tables
// that set the fields, so a new function has to be added to both.
void install_cloud_and_account(ScriptHost& host, const InstallOptions& options) {
  const CloudRecord cloud{host.cloud, host.http, host.console, host.fixed_phase, host.textures};
  std::vector<InstallStep> group(2);
  for (const char* n : {"game", "get", "config", "avatar"})
    group[0].names.push_back({std::string("cloud.") + n, "function"});
  group[0].names.push_back({"cloud", "table"});
  group[0].run = [cloud](lua_State* L) {
    lua_createtable(L, 0, 8);
    runtime::push_script_function(L, cloud, cloud_game);
    lua_setfield(L, -2, "game");
    runtime::push_script_function(L, cloud, cloud_get);
    lua_setfield(L, -2, "get");
    runtime::push_script_function(L, cloud, cloud_config);
    lua_setfield(L, -2, "config");
    runtime::push_script_function(L, cloud, cloud_avatar);
    lua_setfield(L, -2, "avatar");
    lua_setglobal(L, "cloud");
  };
  for (const char* n : {"rank", "docs", "blobs", "counter"})
    group[1].names.push_back({std::string("cloud.") + n, "function"});
  group[1].run = [](lua_State* L) {
    load_cloud_objects_chunk(L);
    // The chunk must return exactly the four metatables that the loop protects and pops from the
    // top down, which leaves the stack as it was.
    lua_call(L, 0, 4);
    // Every script's handles share them, complete once the chunk has run:
    // read-only to scripts from here on, as the engine's other handle
    // metatables become at the end of installing.
    for (int i = 0; i < 4; ++i) {
      vx_luau::protect_metatable(L, -1);
      lua_pop(L, 1);
    }
  };
  run_reported_group(host, options, "[lua] failed to install the cloud API: ", group);

  // The service's address is read once, for the life of the state.
  host.account->borrow_mut()->base_url = vexmora_account::account_base_from_environment();
  InstallStep account;
  for (const char* n : {"signIn", "cancel", "signOut", "state", "code", "player", "error", "inFlight", "get", "post",
                        "put", "delete"})
    account.names.push_back({std::string("account.") + n, "function"});
  account.names.push_back({"account", "table"});
  account.run = [state = host.account, console = host.console, fixed = host.fixed_phase](lua_State* L) {
    lua_createtable(L, 0, 12);
    const AccountRecord plain{state, console, fixed, {}, false};
    const std::pair<const char*, lua_CFunction> readers[] = {
        {"signIn", account_sign_in}, {"cancel", account_cancel}, {"signOut", account_sign_out},
        {"state", account_state},    {"code", account_code},     {"player", account_player},
        {"error", account_error},    {"inFlight", account_in_flight}};
    for (const auto& [name, fn] : readers) {
      runtime::push_script_function(L, plain, fn);
      lua_setfield(L, -2, name);
    }
    // The third value says whether a body is taken, which also fixes the callback's position. The
    // HTTP method is kept in the function's record, so scripts cannot choose another.
    for (const auto& [name, method, body] : {std::tuple{"get", "GET", false}, std::tuple{"post", "POST", true},
                                             std::tuple{"put", "PUT", true}, std::tuple{"delete", "DELETE", false}}) {
      runtime::push_script_function(L, AccountRecord{state, console, fixed, method, body}, account_request);
      lua_setfield(L, -2, name);
    }
    lua_setglobal(L, "account");
  };
  run_silent_step(host, options, account);
}

}  // namespace vexmora_script
