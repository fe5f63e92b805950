// The `app` table, the `access` table and the global `caption`: setters
// check their whole argument first, then write the request for the shell and
// the snapshot the getters read, so a getter right after a setter already
// answers the new value.
#include "vexmora_script/app_api.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "runtime/function_record.hpp"
#include "system/system_text.hpp"
#include "vexmora_core/options.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/number_text.hpp"
#include "vexmora_script/options.hpp"

namespace vexmora_script {

// Takes the number kept in the app state. Only 1 and 2 have names of their own; 0 and every
// unknown number read as "On".
std::string_view vsync_name(std::uint8_t mode) {
  switch (mode) {
    case 1: return "Adaptive";
    case 2: return "Off";
    default: return "On";
  }
}

// The word is trimmed and lowercased before comparing, so " Adaptive " matches. An empty or
// unknown word gives nullopt, which app_set_vsync turns into a script error.
std::optional<VsyncMode> parse_vsync_word(std::string_view word) {
  const std::string w = system_text::ascii_lower(system_text::trim_unicode_space(word));
  if (w == "on") return VsyncMode::On;
  if (w == "adaptive") return VsyncMode::Adaptive;
  if (w == "off") return VsyncMode::Off;
  return std::nullopt;
}

namespace {

// Both arrays are indexed by the filter number and must keep the same order, because
// access_filters pairs them by position. A larger kColorFilterCount would still compile and leave
// empty entries at the end.
constexpr std::array<std::string_view, kColorFilterCount> kFilterNames = {"none", "protanopia", "deuteranopia",
                                                                          "tritanopia"};
constexpr std::array<std::string_view, kColorFilterCount> kFilterLabels = {
    "off", "protanopia (red-blind)", "deuteranopia (green-blind)", "tritanopia (blue-blind)"};

}  // namespace

// A number past the end reads as "none" instead of indexing outside the array.
std::string_view color_filter_name(std::uint8_t filter) {
  return filter < kColorFilterCount ? kFilterNames[filter] : kFilterNames[0];
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx, so a
// two-byte letter counts once. Twenty characters give 1.2 + 0.055 * 20 = 2.3 seconds, an empty
// text gives 1.2, and from 124 characters on the cap of 8 holds.
double caption_seconds(std::string_view text) {
  std::size_t chars = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++chars;
  return std::min(1.2 + 0.055 * static_cast<double>(chars), 8.0);
}

namespace {

// ---- app ----

struct AppTableRecord {
  Shared<AppState> state;
  Shared<AppRequests> requests;
};

// The record type must be the one the running function was pushed with. Functions of the app table
// use this accessor; those of access, and caption, use access_record.
AppTableRecord& app_record(lua_State* L) { return runtime::record_of<AppTableRecord>(L); }

// The argument as a number; strings holding numbers convert.
double app_number_arg(lua_State* L, int arg, const char* name) {
  // Lua's own test accepts the string "720" as well as the number, and lua_tonumber then converts
  // it.
  if (!lua_isnumber(L, arg)) argument_error(L, arg, name, "number");
  return lua_tonumber(L, arg);
}

int app_quit(lua_State* L) {
  // Only marks the request: the call returns normally and the script runs on after it.
  app_record(L).requests->borrow_mut()->quit = true;
  return 0;
}

int app_platform(lua_State* L) {
#if defined(_WIN32)
  lua_pushliteral(L, "windows");
#elif defined(__APPLE__)
  lua_pushliteral(L, "macos");
#else
  lua_pushliteral(L, "linux");
#endif
  return 1;
}

int app_is_web(lua_State* L) {
  lua_pushboolean(L, 0);
  return 1;
}

// The member pointer is a template argument, so every instance is a plain lua_CFunction and needs
// no field name at run time. The same holds for the other getter and flag templates below.
template <auto Member>
int app_get_bool(lua_State* L) {
  lua_pushboolean(L, (*app_record(L).state->borrow()).*Member ? 1 : 0);
  return 1;
}

template <auto Member>
int app_get_number(lua_State* L) {
  // Fields kept as float are widened here, so a script does not always get back the exact number
  // it set: a render scale of 0.7 is answered as about 0.69999999.
  lua_pushnumber(L, static_cast<double>((*app_record(L).state->borrow()).*Member));
  return 1;
}

template <auto Member>
int app_get_text(lua_State* L) {
  // The text is copied so that the borrow ends with this statement, before Lua allocates its own
  // string.
  const std::string text = (*app_record(L).state->borrow()).*Member;
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

int app_vsync(lua_State* L) {
  // The view points at a string literal, so it stays valid after the borrow of the state has
  // ended.
  const std::string_view name = vsync_name(app_record(L).state->borrow()->vsync);
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}

int app_set_vsync(lua_State* L) {
  std::size_t n = 0;
  // Raises for anything but a string or a number. The view made from it points into Lua's string,
  // which lives as long as the argument stays on the stack.
  const char* s = luaL_checklstring(L, 1, &n);
  const std::string_view word(s, n);
  const auto mode = parse_vsync_word(word);
  if (!mode)
    system_text::raise(L, "app.setVsync(" + system_text::quoted(word) +
                              ") \xE2\x80\x94 the modes are \"On\", \"Adaptive\" and \"Off\"");
  auto& rec = app_record(L);
  rec.requests->borrow_mut()->vsync = *mode;
  // The mode is stored as its number and vsync_name turns it back into a word, so the values of
  // VsyncMode have to agree with the cases there.
  rec.state->borrow_mut()->vsync = static_cast<std::uint8_t>(*mode);
  return 0;
}

// `setRetro`, `setRetroIntegerScale` and `setFullscreen`: the value's truth.
template <auto Request, auto State>
int app_set_flag(lua_State* L) {
  // This is Lua truth: a missing argument or nil means off, while 0 and the empty string mean on.
  const bool on = lua_toboolean(L, 1) != 0;
  auto& rec = app_record(L);
  (*rec.requests->borrow_mut()).*Request = on;
  (*rec.state->borrow_mut()).*State = on;
  return 0;
}

int app_set_retro_height(lua_State* L) {
  const double raw = app_number_arg(L, 1, "setRetroHeight");
  // A whole number: truncated toward zero, NaN and values beyond 64 bits refused.
  if (std::isnan(raw) || !(raw > -9223372036854775808.0 && raw < 9223372036854775808.0))
    argument_error(L, 1, "setRetroHeight", "integer");
  // The cast is defined only because the check above keeps the value inside 64 bits. The range is
  // tested after truncation, so 4320.9 passes as 4320 while 31.9 becomes 31 and is refused.
  const auto height = static_cast<std::int64_t>(std::trunc(raw));
  if (height < 32 || height > 4320)
    system_text::raise(L, "app.setRetroHeight(" + std::to_string(height) +
                              ") \xE2\x80\x94 between 32 and 4320 pixels");
  auto& rec = app_record(L);
  rec.requests->borrow_mut()->retro_height = static_cast<std::uint32_t>(height);
  rec.state->borrow_mut()->retro_height = static_cast<std::uint32_t>(height);
  return 0;
}

int app_set_render_scale(lua_State* L) {
  const double v = app_number_arg(L, 1, "setRenderScale");
  // Written as a negated range so that NaN, for which every comparison is false, is refused too.
  // The other range checks in this table have the same form for that reason.
  if (!(v >= 0.25 && v <= 1.0))
    system_text::raise(L, "app.setRenderScale(" + plain_decimal(v) +
                              ") \xE2\x80\x94 between 0.25 and 1 (a fraction of the window: 0.5 renders a quarter "
                              "of the pixels)");
  auto& rec = app_record(L);
  // Read in a statement of its own, so this shared borrow is over before the state is borrowed for
  // writing further down.
  const bool dynamic = rec.state->borrow()->dynamic_resolution;
  {
    // The off mode is requested only when dynamic resolution was on; otherwise the dynamic fields
    // of the request are left as they are. The scope ends this borrow before the state is
    // borrowed.
    auto req = rec.requests->borrow_mut();
    req->render_scale = static_cast<float>(v);
    // A fixed scale and dynamic resolution exclude each other.
    if (dynamic) req->dynamic_mode = kDynResOff;
  }
  auto state = rec.state->borrow_mut();
  state->render_scale = static_cast<float>(v);
  // Keeps app.dynamicResolution in step with the request: it answers false as soon as a fixed
  // scale is set.
  if (dynamic) state->dynamic_resolution = false;
  return 0;
}

int app_set_render_sharpness(lua_State* L) {
  const double v = app_number_arg(L, 1, "setRenderSharpness");
  if (!(v >= 0.0 && v <= 1.0))
    system_text::raise(L, "app.setRenderSharpness(" + plain_decimal(v) +
                              ") \xE2\x80\x94 between 0 (a plain stretch) and 1 (the most)");
  auto& rec = app_record(L);
  rec.requests->borrow_mut()->render_sharpness = static_cast<float>(v);
  rec.state->borrow_mut()->render_sharpness = static_cast<float>(v);
  return 0;
}

int app_set_frame_cap(lua_State* L) {
  const double v = app_number_arg(L, 1, "setFrameCap");
  // Zero is the only accepted value below 10: a cap of 5 or a negative one raises an error and
  // leaves the old cap in place.
  if (!(v == 0.0 || (v >= 10.0 && v <= 1000.0)))
    system_text::raise(L, "app.setFrameCap(" + plain_decimal(v) +
                              ") \xE2\x80\x94 frames a second between 10 and 1000, or 0 for no cap");
  auto& rec = app_record(L);
  rec.requests->borrow_mut()->frame_cap = static_cast<float>(v);
  rec.state->borrow_mut()->frame_cap = static_cast<float>(v);
  return 0;
}

int app_refresh_rate(lua_State* L) {
  // The optional is copied out of the state; a script sees nil while no rate is known, so it must
  // test before doing arithmetic with it.
  const auto rate = app_record(L).state->borrow()->refresh_rate;
  if (rate)
    lua_pushnumber(L, static_cast<double>(*rate));
  else
    lua_pushnil(L);
  return 1;
}

// Accepts nothing, a boolean or an options table. All options are checked before the first write,
// so a refused call leaves both the request and the snapshot unchanged.
int app_set_dynamic_resolution(lua_State* L) {
  constexpr std::string_view kCall = "app.setDynamicResolution";
  // These are the values sent when no table is given: nil or no argument turns the feature off,
  // and true turns it on with no target and a range of 0.5 to 1.
  std::int32_t mode = kDynResOff;
  double target = 0.0, lo = 0.5, hi = 1.0;
  switch (lua_type(L, 1)) {
    case LUA_TNONE:
    case LUA_TNIL: break;
    case LUA_TBOOLEAN: mode = lua_toboolean(L, 1) ? kDynResEngineTarget : kDynResOff; break;
    case LUA_TTABLE: {
      static constexpr std::array<std::string_view, 3> kKeys = {"targetMs", "min", "max"};
      if (auto e = check_option_keys(L, 1, kCall, kKeys)) system_text::raise(L, *e);
      auto t = opt_number_in_range(L, 1, kCall, "targetMs", 1.0, 1000.0);
      if (!t) system_text::raise(L, t.error().message);
      auto mn = opt_number_in_range(L, 1, kCall, "min", 0.25, 1.0);
      if (!mn) system_text::raise(L, mn.error().message);
      auto mx = opt_number_in_range(L, 1, kCall, "max", 0.25, 1.0);
      if (!mx) system_text::raise(L, mx.error().message);
      // Defaults are filled in before the two bounds are compared, so one option alone can fail: {
      // max = 0.4 } leaves min at 0.5, which is above it. Equal bounds pass.
      lo = mn->value_or(0.5);
      hi = mx->value_or(1.0);
      if (lo > hi)
        system_text::raise(L, std::string(kCall) + ": min = " + plain_decimal(lo) + " is above max = " +
                                  plain_decimal(hi));
      // Tests whether targetMs was given, not its value. Without it the engine's target is used
      // and 0 is sent as the target, so an empty table does the same as true.
      mode = *t ? kDynResOwnTarget : kDynResEngineTarget;
      target = t->value_or(0.0);
      break;
    }
    // Numbers and strings end up here: unlike the flag setters, this call does not take 1 as true.
    default:
      system_text::raise(L, std::string(kCall) + " takes a table { targetMs =, min =, max = }, true, or false "
                                                 "\xE2\x80\x94 got a " +
                                std::string(type_word(L, 1)));
  }
  auto& rec = app_record(L);
  {
    auto req = rec.requests->borrow_mut();
    req->dynamic_mode = mode;
    req->dynamic_target_ms = static_cast<float>(target);
    req->dynamic_min = static_cast<float>(lo);
    req->dynamic_max = static_cast<float>(hi);
  }
  // The snapshot holds only on or off; the target and the range go to the request alone, and no
  // getter of this table answers them.
  rec.state->borrow_mut()->dynamic_resolution = mode != kDynResOff;
  return 0;
}

// ---- access ----

struct AccessTableRecord {
  // The access functions and caption share these settings, so a change made by one is seen by the
  // next call of the other.
  Shared<AccessSettings> settings;
  Shared<std::vector<CaptionLine>> captions;
};

AccessTableRecord& access_record(lua_State* L) { return runtime::record_of<AccessTableRecord>(L); }

// Builds the message only; the caller does the check and passes the bounds as text, so that text
// must be kept in step with the numbers in its condition.
std::string range_text(std::string_view call, std::string_view key, double v, std::string_view bounds) {
  return std::string(call) + ": `" + std::string(key) + " = " + plain_decimal(v) + "` is outside " +
         std::string(bounds);
}

int access_text_scale(lua_State* L) {
  lua_pushnumber(L, static_cast<double>(access_record(L).settings->borrow()->text_scale));
  return 1;
}

int access_set_text_scale(lua_State* L) {
  if (!lua_isnumber(L, 1)) argument_error(L, 1, "setTextScale", "number");
  const double v = lua_tonumber(L, 1);
  // A value outside the range is refused, not clamped: 4 raises an error and the old scale stays.
  if (!(std::isfinite(v) && v >= 0.5 && v <= 3.0))
    system_text::raise(L, range_text("access.setTextScale", "scale", v, "0.5 \xE2\x80\x93 3"));
  access_record(L).settings->borrow_mut()->text_scale = static_cast<float>(v);
  return 0;
}

int access_color_filter(lua_State* L) {
  const std::string_view name = color_filter_name(access_record(L).settings->borrow()->color_filter);
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}

int access_set_color_filter(lua_State* L) {
  std::size_t n = 0;
  const char* s = luaL_checklstring(L, 1, &n);
  const std::string_view word(s, n);
  // The type of the strength is checked before anything is written, so a table as second argument
  // changes nothing. A number out of range is found later, after the filter has been stored.
  std::optional<double> strength;
  if (!lua_isnoneornil(L, 2)) {
    if (!lua_isnumber(L, 2)) argument_error(L, 2, "setColorFilter", "number");
    strength = lua_tonumber(L, 2);
  }
  const std::uint8_t filter = vexmora_core::options::parse_color_filter(word);
  // Here kFilterNone marks a word that was not recognised. It is not the filter called "none",
  // which is a valid choice and passes this test.
  if (filter == vexmora_core::options::kFilterNone)
    system_text::raise(L, "access.setColorFilter: `filter = " + system_text::quoted(word) +
                              "` is not a name I know \xE2\x80\x94 it takes none, off, protanopia, protan, "
                              "deuteranopia, deutan, tritanopia, tritan");
  // The filter is chosen even when the strength that comes with it is
  // refused: the menu's choice stands, at the strength it had.
  auto& rec = access_record(L);
  rec.settings->borrow_mut()->color_filter = filter;
  // Without a second argument the strength set earlier is kept, so switching filters does not
  // reset it.
  if (strength) {
    if (!(std::isfinite(*strength) && *strength >= 0.0 && *strength <= 1.0))
      system_text::raise(L, range_text("access.setColorFilter", "strength", *strength, "0 \xE2\x80\x93 1"));
    rec.settings->borrow_mut()->filter_strength = static_cast<float>(*strength);
  }
  return 0;
}

int access_filter_strength(lua_State* L) {
  lua_pushnumber(L, static_cast<double>(access_record(L).settings->borrow()->filter_strength));
  return 1;
}

// Builds new tables on every call, so a script may change the list it gets without affecting later
// calls.
int access_filters(lua_State* L) {
  lua_createtable(L, kColorFilterCount, 0);
  for (std::uint8_t i = 0; i < kColorFilterCount; ++i) {
    lua_createtable(L, 0, 2);
    lua_pushlstring(L, kFilterNames[i].data(), kFilterNames[i].size());
    lua_setfield(L, -2, "name");
    lua_pushlstring(L, kFilterLabels[i].data(), kFilterLabels[i].size());
    lua_setfield(L, -2, "label");
    // Lua lists start at 1, so filter number 0 lands at index 1. A script should pass an entry's
    // name to setColorFilter, not its index.
    lua_rawseti(L, -2, i + 1);
  }
  return 1;
}

template <auto Member>
int access_get_flag(lua_State* L) {
  lua_pushboolean(L, (*access_record(L).settings->borrow()).*Member ? 1 : 0);
  return 1;
}

// Writes the shared settings directly, with no separate request as the app setters have. The
// argument is taken by Lua truth, so a call without one turns the flag off.
template <auto Member>
int access_set_flag(lua_State* L) {
  (*access_record(L).settings->borrow_mut()).*Member = lua_toboolean(L, 1) != 0;
  return 0;
}

int caption_function(lua_State* L) {
  std::size_t n = 0;
  const char* s = luaL_checklstring(L, 1, &n);
  auto& rec = access_record(L);
  // With captions off the call answers false and queues nothing. The text has been checked by then
  // but the seconds have not, so a bad duration raises an error only while captions are on.
  if (!rec.settings->borrow()->captions) {
    lua_pushboolean(L, 0);
    return 1;
  }
  const std::string_view text(s, n);
  double seconds = 0.0;
  if (!lua_isnoneornil(L, 2)) {
    if (!lua_isnumber(L, 2)) argument_error(L, 2, "caption", "number");
    seconds = lua_tonumber(L, 2);
    if (!(std::isfinite(seconds) && seconds >= 0.1 && seconds <= 30.0))
      system_text::raise(L, range_text("caption", "seconds", seconds, "0.1 \xE2\x80\x93 30"));
  } else {
    // Only a missing or nil duration is worked out from the text. A given 0 is refused by the
    // range above and does not mean automatic.
    seconds = caption_seconds(text);
  }
  // The line owns a copy of the text, since Lua may collect its string once this call has
  // returned.
  rec.captions->borrow_mut()->push_back(CaptionLine{std::string(text), seconds});
  lua_pushboolean(L, 1);
  return 1;
}

// Expects the table being filled on top of the stack. The function is pushed above it, which puts
// the table at -2, and lua_setfield pops the function again, so calls can follow one another.
template <class Rec>
void set_function(lua_State* L, const Rec& rec, const char* name, lua_CFunction fn) {
  runtime::push_script_function(L, rec, fn);
  lua_setfield(L, -2, name);
}

}  // namespace

void install_app_table(lua_State* L, Shared<AppState> state, Shared<AppRequests> requests) {
  const AppTableRecord rec{std::move(state), std::move(requests)};
  // The size only reserves room for the fields; adding a function does not require changing it.
  lua_createtable(L, 0, 26);
  set_function(L, rec, "quit", app_quit);
  set_function(L, rec, "platform", app_platform);
  set_function(L, rec, "isWeb", app_is_web);
  set_function(L, rec, "isTouch", app_get_bool<&AppState::touch>);
  set_function(L, rec, "title", app_get_text<&AppState::title>);
  set_function(L, rec, "version", app_get_text<&AppState::version>);
  set_function(L, rec, "vsync", app_vsync);
  set_function(L, rec, "setVsync", app_set_vsync);
  set_function(L, rec, "retro", app_get_bool<&AppState::retro>);
  // The request member and the state member must name the same setting. A mismatched pair of the
  // same types would compile, and the getter would then not show what the setter asked for.
  set_function(L, rec, "setRetro", app_set_flag<&AppRequests::retro, &AppState::retro>);
  set_function(L, rec, "retroHeight", app_get_number<&AppState::retro_height>);
  set_function(L, rec, "setRetroHeight", app_set_retro_height);
  set_function(L, rec, "renderScale", app_get_number<&AppState::render_scale>);
  set_function(L, rec, "setRenderScale", app_set_render_scale);
  set_function(L, rec, "renderSharpness", app_get_number<&AppState::render_sharpness>);
  set_function(L, rec, "setRenderSharpness", app_set_render_sharpness);
  set_function(L, rec, "retroIntegerScale", app_get_bool<&AppState::retro_integer_scale>);
  set_function(L, rec, "setRetroIntegerScale",
               app_set_flag<&AppRequests::retro_integer_scale, &AppState::retro_integer_scale>);
  set_function(L, rec, "fullscreen", app_get_bool<&AppState::fullscreen>);
  set_function(L, rec, "setFullscreen", app_set_flag<&AppRequests::fullscreen, &AppState::fullscreen>);
  set_function(L, rec, "frameCap", app_get_number<&AppState::frame_cap>);
  set_function(L, rec, "setFrameCap", app_set_frame_cap);
  set_function(L, rec, "refreshRate", app_refresh_rate);
  set_function(L, rec, "dynamicResolution", app_get_bool<&AppState::dynamic_resolution>);
  set_function(L, rec, "setDynamicResolution", app_set_dynamic_resolution);
  // Pops the finished table and replaces any earlier global of that name.
  lua_setglobal(L, "app");
}

void install_access_table(lua_State* L, Shared<AccessSettings> settings, Shared<std::vector<CaptionLine>> captions) {
  const AccessTableRecord rec{std::move(settings), std::move(captions)};
  lua_createtable(L, 0, 10);
  set_function(L, rec, "textScale", access_text_scale);
  set_function(L, rec, "setTextScale", access_set_text_scale);
  set_function(L, rec, "colorFilter", access_color_filter);
  set_function(L, rec, "setColorFilter", access_set_color_filter);
  set_function(L, rec, "colorFilterStrength", access_filter_strength);
  set_function(L, rec, "filters", access_filters);
  set_function(L, rec, "reducedMotion", access_get_flag<&AccessSettings::reduced_motion>);
  set_function(L, rec, "setReducedMotion", access_set_flag<&AccessSettings::reduced_motion>);
  set_function(L, rec, "captions", access_get_flag<&AccessSettings::captions>);
  set_function(L, rec, "setCaptions", access_set_flag<&AccessSettings::captions>);
  lua_setglobal(L, "access");
  // The caption global is pushed with the same record as the access table, which is how
  // access.setCaptions(false) silences it from the next call on.
  runtime::push_script_function(L, rec, caption_function);
  lua_setglobal(L, "caption");
}

}  // namespace vexmora_script
