/*
 * Implements `camera.capture` and `camera.captureTexture`, whose pictures reach the script through
 * a callback on a later frame. Each call checks its arguments, keeps the callback and queues a
 * CaptureRequest, or stores a refusal as an ordinary answer. The renderer side takes the queue
 * with take_capture_requests and answers through complete_capture or complete_capture_texture.
 * Byte results then wait until deliver_capture_results calls the scripts back, while texture
 * results go through the texture registry. Both calls count against one limit of waiting captures,
 * and the count falls when the answer arrives, not when the request is taken.
 */
#include "vexmora_script/capture_api.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vx_luau/state.hpp>

#include "runtime/function_record.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/number_text.hpp"
#include "world/async_answer.hpp"
#include "world/table_member.hpp"

namespace vexmora_script {

namespace {

// Stored with both functions. The texture call needs both cells, because its id and callback live
// in the registry while the waiting count lives in the capture state.
struct CaptureCells {
  Shared<CaptureState> capture;
  Shared<ScriptTextureRegistry> textures;
};

// The order here is also the order in which the unknown-option message lists the names.
constexpr std::string_view kBytesOptions[] = {"w", "h", "format", "quality", "ui", "draws"};
constexpr std::string_view kTextureOptions[] = {"w", "h", "ui", "draws"};

std::string_view capture_call_name(CaptureCall call) {
  return call == CaptureCall::bytes ? "camera.capture" : "camera.captureTexture";
}

// The span points into the constant arrays above, so it stays valid after the return.
std::span<const std::string_view> capture_option_names(CaptureCall call) {
  if (call == CaptureCall::bytes) return kBytesOptions;
  return kTextureOptions;
}

std::string too_many_captures_text() {
  return std::to_string(kCaptureMaxWaiting) + " captures are already waiting for the GPU — wait for one to answer";
}

[[noreturn]] void capture_raise(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_error(L);
  __builtin_unreachable();
}

std::string capture_conversion_error(lua_State* L, int index, std::string_view call, std::string_view key,
                                     std::string_view to) {
  return std::string(call) + ": error converting Lua " + std::string(type_word(L, index)) + " to " +
         std::string(to) + " (options." + std::string(key) + ")";
}

// A number option, none when absent; raises nothing, answers the error text.
vexmora_core::Result<std::optional<double>> capture_number(lua_State* L, int table, CaptureCall call,
                                                           std::string_view key) {
  // The key is copied into a string first, because a string_view need not end in a zero byte and
  // lua_getfield requires one.
  lua_getfield(L, table, std::string(key).c_str());
  std::optional<double> out;
  std::optional<std::string> error;
  // Gives three outcomes: a number, nothing for nil, and an error for the rest. A string such as
  // "640" counts as the number 640.
  if (lua_isnumber(L, -1))
    out = lua_tonumber(L, -1);
  else if (!lua_isnil(L, -1))
    error = capture_conversion_error(L, -1, capture_call_name(call), key, "number");
  lua_pop(L, 1);
  if (error) return vexmora_core::fail(*error);
  return out;
}

// Rounds halves away from zero once the range, tested before rounding,
// holds.
std::optional<double> capture_in_range(double v, double lo, double hi) {
  // The limits apply to the value as given: with a range of 1 to 100, 99.5 becomes 100, but 100.4
  // and 0.6 are refused although they would round into it. NaN and infinities are refused too.
  if (!std::isfinite(v) || v < lo || v > hi) return std::nullopt;
  return std::round(v);
}

// The checked arguments: `options` and `callback` are stack positions, valid only within the same
// call. An untouched `target` stands for the active camera.
struct CaptureArgs {
  CaptureTarget target;
  int options = 0;
  int callback = 0;
};

CaptureArgs read_capture_args(lua_State* L, CaptureCall call) {
  const std::string name(capture_call_name(call));
  // Arguments are counted from the end, as the camera may be left out: two give options 1 and
  // callback 2, three give 2 and 3. A nil after the callback is therefore refused.
  const int top = lua_gettop(L);
  if (top < 1 || !lua_isfunction(L, top))
    capture_raise(L, name + ": the last argument must be a function(result, err) — the picture arrives on a later frame");
  if (top < 2 || !lua_istable(L, top - 1))
    capture_raise(L, name + ": expected an options table { w = …, h = … } before the callback");
  if (top > 3) capture_raise(L, name + ": too many arguments — it takes ([camera,] options, callback)");
  CaptureArgs out;
  out.options = top - 1;
  out.callback = top;
  if (top == 3) {
    bool read = true;
    switch (lua_type(L, 1)) {
      case LUA_TNIL: break;
      case LUA_TSTRING: out.target = std::string(lua_tostring(L, 1)); break;
      case LUA_TTABLE: {
        lua_pushliteral(L, "__id");
        lua_rawget(L, 1);
        // A missing or non-number id becomes -1, which the range test below refuses along with
        // fractions.
        const double id = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : -1.0;
        lua_pop(L, 1);
        read = id >= 0.0 && id <= 4294967295.0 && id == std::floor(id);
        if (read) out.target = static_cast<std::uint32_t>(id);
        break;
      }
      default: read = false;
    }
    if (!read)
      capture_raise(L, name + ": the camera must be a node, a camera's name, or left out for the active camera (got a " +
                           std::string(type_word(L, 1)) + ")");
  }
  return out;
}

// Everything both calls read, in the order whose first failure decides.
CaptureRequest read_capture_request(lua_State* L, CaptureCall call, const CaptureArgs& args) {
  const int table = args.options;
  // Unknown names are refused before sizes are read, so `{width = 640}` is reported as an unknown
  // option and not as a missing `w`.
  if (auto error = check_capture_options(L, table, call)) capture_raise(L, *error);
  CaptureRequest req;
  req.target = args.target;
  auto w = capture_size_arg(L, table, call, "w");
  if (!w) capture_raise(L, w.error().message);
  auto h = capture_size_arg(L, table, call, "h");
  if (!h) capture_raise(L, h.error().message);
  req.width = *w;
  req.height = *h;
  if (call == CaptureCall::bytes) {
    auto format = check_capture_call(L, table);
    if (!format) capture_raise(L, format.error().message);
    req.format = format->first;
    req.quality = format->second;
  } else {
    req.format = CaptureFormat::texture;
  }
  lua_getfield(L, table, "ui");
  // Lua truth decides: absent means false, and 0 means true.
  req.ui = lua_toboolean(L, -1) != 0;
  lua_getfield(L, table, "draws");
  req.draws = lua_toboolean(L, -1) != 0;
  lua_pop(L, 2);
  return req;
}

// An accepted call's request and its callback (a registry reference).
std::pair<CaptureRequest, int> accept_capture(lua_State* L, CaptureCall call) {
  const CaptureArgs args = read_capture_args(L, call);
  CaptureRequest req = read_capture_request(L, call, args);
  // The reference is taken last, after everything that can raise for a bad argument, so a refused
  // call keeps no callback alive.
  lua_pushvalue(L, args.callback);
  return {std::move(req), vx_luau::ref(L)};
}

int camera_capture(lua_State* L) {
  auto& cells = runtime::record_of<CaptureCells>(L);
  // Runs before the state is borrowed, since it can raise and can run script code through
  // metamethods.
  auto [req, callback] = accept_capture(L, CaptureCall::bytes);
  auto state = cells.capture->borrow_mut();
  req.id = ++state->last_id;
  // Stored for refused calls too, because their answer takes the same road through `results`.
  state->callbacks[req.id] = callback;
  // Every answer, refusals included, waits for a later frame's pass.
  if (state->no_renderer) {
    state->results.emplace_back(req.id, vexmora_core::fail("no renderer"));
  } else if (state->waiting < kCaptureMaxWaiting) {
    // Counts accepted requests only. A refused one does not pass through complete_capture, so
    // nothing would bring the count down again.
    state->waiting += 1;
    state->pending.push_back(std::move(req));
  } else {
    state->results.emplace_back(req.id, vexmora_core::fail(too_many_captures_text()));
  }
  return 0;
}

int camera_capture_texture(lua_State* L) {
  auto& cells = runtime::record_of<CaptureCells>(L);
  auto [req, callback] = accept_capture(L, CaptureCall::texture);
  auto textures = cells.textures->borrow_mut();
  auto state = cells.capture->borrow_mut();
  // The id comes from the texture registry, together with the callback, and not from `last_id`;
  // the two number series are separate.
  req.id = alloc_texture_handle(*textures, callback);
  if (state->no_renderer) {
    post_texture_reply(*textures, req.id, vexmora_core::fail("no renderer"));
  } else if (state->waiting < kCaptureMaxWaiting) {
    state->waiting += 1;
    // Remembered so that complete_capture_texture can tell an id that is still being waited for
    // from one already settled or dropped.
    state->texture_ids.push_back(req.id);
    req.texture_name = texture_key(req.id);
    state->pending.push_back(std::move(req));
  } else {
    post_texture_reply(*textures, req.id, vexmora_core::fail(too_many_captures_text()));
  }
  return 0;
}

}  // namespace

// Answers on the first unknown key the walk meets. The index `table` must be positive, because the
// walk pushes onto the stack.
std::optional<std::string> check_capture_options(lua_State* L, int table, CaptureCall call) {
  const auto names = capture_option_names(call);
  std::optional<std::string> error;
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    std::string key;
    // Only string keys are read as text: lua_tolstring would change a number key in place and
    // confuse lua_next. For other keys, as in `{640, 480}`, the message shows the key's type in
    // brackets.
    if (lua_type(L, -2) == LUA_TSTRING) {
      std::size_t n = 0;
      const char* s = lua_tolstring(L, -2, &n);
      key.assign(s, n);
      if (std::find(names.begin(), names.end(), key) != names.end()) {
        // Only the value is popped, as lua_next continues from the key.
        lua_pop(L, 1);
        continue;
      }
      key = "\"" + key + "\"";
    } else {
      key = "[" + std::string(type_word(L, -2)) + "]";
    }
    lua_pop(L, 2);
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + std::string(n);
    error = std::string(capture_call_name(call)) + ": unknown option " + key + " — it reads " + list;
    break;
  }
  return error;
}

// Both sizes are required, and the limits are tested before rounding: 1.5 gives 2 pixels, while
// 0.6 is refused.
vexmora_core::Result<std::uint32_t> capture_size_arg(lua_State* L, int table, CaptureCall call, std::string_view key) {
  auto v = capture_number(L, table, call, key);
  if (!v) return vexmora_core::fail(v.error().message);
  const std::string prefix = std::string(capture_call_name(call)) + ": options." + std::string(key);
  if (!*v) return vexmora_core::fail(prefix + " is required (pixels)");
  auto px = capture_in_range(**v, 1.0, kCaptureMaxSize);
  if (!px)
    return vexmora_core::fail(prefix + " must be between 1 and " + std::to_string(kCaptureMaxSize) + " pixels (got " +
                              plain_decimal(**v) + ")");
  return static_cast<std::uint32_t>(*px);
}

vexmora_core::Result<std::pair<CaptureFormat, std::uint8_t>> check_capture_call(lua_State* L, int table) {
  constexpr std::string_view call = "camera.capture";
  std::optional<std::string> format;
  lua_getfield(L, table, "format");
  // An exact type test, so a number is an error here and not turned into a format name.
  if (lua_type(L, -1) == LUA_TSTRING) {
    format = lua_tostring(L, -1);
  } else if (!lua_isnil(L, -1)) {
    std::string error = capture_conversion_error(L, -1, call, "format", "string");
    lua_pop(L, 1);
    return vexmora_core::fail(std::move(error));
  }
  lua_pop(L, 1);
  // Read before the format name is judged, so a quality of the wrong type is reported ahead of an
  // unknown format.
  auto quality = capture_number(L, table, CaptureCall::bytes, "quality");
  if (!quality) return vexmora_core::fail(quality.error().message);
  const std::string lossless =
      std::string(call) + ": options.quality applies to format = \"jpeg\" only — a PNG is lossless";
  if (format) {
    // Lowers ASCII letters only, independent of the locale, so "JPG" is accepted as jpeg.
    for (char& c : *format)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!format || *format == "png") {
    // An explicit quality is refused for PNG, also when PNG is merely the default. The quality
    // returned with it just fills the pair.
    if (*quality) return vexmora_core::fail(lossless);
    return std::pair{CaptureFormat::png, kCaptureDefaultQuality};
  }
  if (*format != "jpeg" && *format != "jpg")
    return vexmora_core::fail(std::string(call) + ": options.format must be \"png\" or \"jpeg\" (got \"" + *format +
                              "\")");
  if (!*quality) return std::pair{CaptureFormat::jpeg, kCaptureDefaultQuality};
  auto q = capture_in_range(**quality, 1.0, 100.0);
  if (!q)
    return vexmora_core::fail(std::string(call) + ": options.quality must be between 1 and 100 (got " +
                              plain_decimal(**quality) + ")");
  // The range check has limited the value to 1 through 100, so it fits the byte.
  return std::pair{CaptureFormat::jpeg, static_cast<std::uint8_t>(*q)};
}

// Empties the queue but leaves `waiting` as it is, so requests handed out still count against the
// limit until they are completed.
std::vector<CaptureRequest> take_capture_requests(ScriptHost& host) {
  return std::exchange(host.capture->borrow_mut()->pending, {});
}

void complete_capture(ScriptHost& host, std::uint64_t id, vexmora_core::Result<std::string> outcome) {
  auto state = host.capture->borrow_mut();
  // The test keeps the count from passing below zero when an answer arrives after
  // drop_capture_requests has reset it.
  if (state->waiting > 0) state->waiting -= 1;
  state->results.emplace_back(id, std::move(outcome));
}

// An error is posted as a reply at once; a picture is queued as an upload under its texture key,
// with the id passed along. The capture state's borrow ends before the registry is borrowed.
void complete_capture_texture(ScriptHost& host, std::uint64_t id, vexmora_core::Result<CapturedPicture> picture) {
  {
    auto state = host.capture->borrow_mut();
    auto& ids = state->texture_ids;
    if (auto it = std::find(ids.begin(), ids.end(), id); it != ids.end()) {
      *it = ids.back();
      // The last id has been copied over the found one, so removal needs no shifting; the order of
      // this list carries no meaning. The count falls only for an id that was listed.
      ids.pop_back();
      if (state->waiting > 0) state->waiting -= 1;
    }
  }
  auto reg = host.textures->borrow_mut();
  if (!picture) {
    post_texture_reply(*reg, id, vexmora_core::fail(picture.error().message));
    return;
  }
  reg->uploads.push_back({texture_key(id), std::move(*picture), id});
}

void deliver_capture_results(ScriptHost& host) {
  // Returns when the state is already borrowed, since a second borrow would conflict; the results
  // stay queued for the next pass.
  if (host.capture->borrowed()) return;
  // Callbacks run only after the borrow below has ended, because a callback may call
  // `camera.capture` again, which borrows the same state.
  std::vector<std::pair<vexmora_core::Result<std::string>, int>> ready;
  {
    auto state = host.capture->borrow_mut();
    auto results = std::exchange(state->results, {});
    for (auto& [id, outcome] : results) {
      auto it = state->callbacks.find(id);
      // Skips a result whose callback is gone, as after drop_capture_requests.
      if (it == state->callbacks.end()) continue;
      ready.emplace_back(std::move(outcome), it->second);
      state->callbacks.erase(it);
    }
  }
  for (const auto& [outcome, ref] : ready) {
    const std::string_view text = outcome ? std::string_view(*outcome) : std::string_view(outcome.error().message);
    // The entry has left `callbacks` by now, and call_back_script releases the reference by
    // default, so it must not be used again here.
    call_back_script(host, ref, answer_or_error(outcome.has_value(), text), "camera.capture callback");
  }
}

// Releases the byte callbacks and forgets all requests and results. `last_id` is kept, so a late
// answer to an old id cannot match the callback of a newer capture.
void drop_capture_requests(ScriptHost& host) {
  lua_State* L = host.state();
  auto state = host.capture->borrow_mut();
  for (const auto& [id, ref] : state->callbacks) vx_luau::unref(L, ref);
  state->callbacks.clear();
  state->pending.clear();
  state->results.clear();
  state->texture_ids.clear();
  state->waiting = 0;
}

// Both functions are added to the existing `camera` table, so that table has to be installed
// earlier; `missing` is the text for the case that it was not.
void install_capture_functions(ScriptHost& host, const InstallOptions& options) {
  const CaptureCells cells{host.capture, host.textures};
  const std::string missing = "the camera table is not installed";
  const InstallStep steps[] = {table_member_step("camera", "capture", cells, camera_capture, missing),
                               table_member_step("camera", "captureTexture", cells, camera_capture_texture, missing)};
  run_reported_group(host, options, "[lua] failed to install camera.capture: ", steps);
}

}  // namespace vexmora_script
