/*
 * Gives scripts a data table that compresses and expands bytes with zlib and turns bytes into
 * base64 text and back. The script-facing functions check their arguments first, then work in
 * slices with a budget check between them, and leave the result on the Lua stack. Wrong arguments
 * and options raise an error, while input that cannot be expanded or decoded comes back as nil
 * plus a message. Option checking, format parsing, inflating and base64 conversion are plain
 * functions outside data_impl, which the script-facing ones call. Large working buffers are
 * userdata on the Lua stack, so they must stay there while raw pointers into them are in use.
 */
#include "online/data_api.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <zlib.h>

#include <vx_luau/budget.hpp>
#include <vx_luau/state.hpp>

#include "online/script_number.hpp"
#include "vexmora_core/base64.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/number_text.hpp"

namespace vexmora_script::online {

namespace data_impl {

constexpr std::uint64_t kDefaultMaxSize = 67108864;  // 64 MiB
// The option lists drive check_data_options: a key that is not listed is refused, so a new option
// must be added here as well as read in its function. The order here is also the order shown in
// the error message.
constexpr std::array<std::string_view, 2> kDeflateOptions{"level", "format"};
constexpr std::array<std::string_view, 2> kInflateOptions{"format", "maxSize"};
constexpr std::array<std::string_view, 1> kEncodeOptions{"url"};

// zlib's window bits for each format word.
std::optional<int> data_window_bits(std::string_view format) {
  // The sign and the added 16 choose the wrapper: negative means bare deflate data with no header
  // or checksum, plain 15 the zlib header, plus 16 the gzip header. The 15 itself is a 32 KiB
  // window. Formats are not detected from the data, so the caller's word must match it.
  if (format == "raw") return -15;
  if (format == "zlib") return 15;
  if (format == "gzip") return 15 + 16;
  return std::nullopt;
}

[[noreturn]] void data_raise(lua_State* L, const std::string& message) {
  // Pushing with a length keeps zero bytes and percent signs in the message as they are, which a
  // format-style raise would not.
  lua_pushlstring(L, message.data(), message.size());
  lua_error(L);
  __builtin_unreachable();
}

// The bytes argument (a string, or a number as its text) and the optional
// options table.
std::string_view data_bytes_and_options(lua_State* L, const char* call, bool with_options) {
  int t = lua_type(L, 1);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) argument_error(L, 1, call, "string");
  if (with_options) {
    int o = lua_type(L, 2);
    if (o != LUA_TNONE && o != LUA_TNIL && o != LUA_TTABLE) argument_error(L, 2, call, "table");
  }
  std::size_t len = 0;
  // For a number, lua_tolstring replaces the value in slot 1 with its text. The returned view
  // points into that Lua string, so slot 1 must stay untouched for as long as the caller uses the
  // bytes.
  const char* s = lua_tolstring(L, 1, &len);
  return {s, len};
}

// A numeric option, or none when absent; anything else not a number raises.
std::optional<double> data_number_option(lua_State* L, const char* call, const char* key) {
  if (!lua_istable(L, 2)) return std::nullopt;
  lua_getfield(L, 2, key);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    return std::nullopt;
  }
  // lua_isnumber also accepts a string that reads as a number, so level = "6" works like level =
  // 6.
  if (!lua_isnumber(L, -1)) {
    std::string word(type_word(L, -1));
    data_raise(L, std::string(call) + ": options." + key + " must be a number (got " + word + ")");
  }
  double v = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return v;
}

void data_check_options_or_raise(lua_State* L, const char* call, std::span<const std::string_view> names) {
  // Runs before options are read, so a misspelled name raises instead of quietly leaving the
  // default in force.
  if (auto err = check_data_options(L, call, 2, names)) data_raise(L, *err);
}

std::string data_format_or_raise(lua_State* L, const char* call) {
  auto f = parse_data_format(L, call, 2);
  if (!f) data_raise(L, f.error().message);
  return *f;
}

// The bodies below build their results in the scripts' memory, counted by
// the state's allocator and refused before it is spent when it would take
// the scripts past their cap, and ask the budget between slices of work, so
// a loop around any of them stops at its deadline.
constexpr std::size_t kSlice = std::size_t{1} << 20;

// Room for `n` bytes of a result, a userdata left on the stack.
char* data_room(lua_State* L, std::size_t n) { return static_cast<char*>(lua_newuserdata(L, n == 0 ? 1 : n)); }

// Ends a zlib stream however the call leaves (a budget error included).
struct DeflateStream {
  z_stream z{};
  // Set once deflateInit2 has succeeded, so the destructor does not end a stream that never
  // started. The struct must not be copied or moved after that, because zlib's internal state
  // points back at the z_stream.
  bool open = false;
  ~DeflateStream() {
    if (open) deflateEnd(&z);
  }
};
// The inflate twin of DeflateStream, under the same rules: open is set after a successful init,
// and the object stays where it is.
struct InflateStream {
  z_stream z{};
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&z);
  }
};

int data_deflate_fn(lua_State* L) {
  constexpr const char* call = "data.deflate";
  vx_luau::stop_if_over_budget(L);
  std::string_view bytes = data_bytes_and_options(L, call, true);
  data_check_options_or_raise(L, call, kDeflateOptions);
  std::string format = data_format_or_raise(L, call);
  int level = 6;
  if (auto v = data_number_option(L, call, "level")) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // check comes before rounding: 8.6 passes and becomes level 9, while 9.2 is refused.
    if (!(*v >= 0.0 && *v <= 9.0))
      data_raise(L, std::string(call) + ": options.level must be 0 (store) to 9 (smallest) (got " +
                        plain_decimal(*v) + ")");
    level = static_cast<int>(std::round(*v));
  }
  // The dereference relies on parse_data_format returning only "raw", "zlib" or "gzip", each of
  // which data_window_bits knows. A format added there must be added to data_window_bits too.
  const int bits = *data_window_bits(format);
  DeflateStream s;
  if (deflateInit2(&s.z, level, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    data_raise(L, std::string(call) + ": " + (s.z.msg ? s.z.msg : "the compressor could not start"));
  s.open = true;
  // zlib keeps a pointer to this header and reads it while compressing, so it must live until the
  // loop ends. Fixing its fields keeps the platform's own system code out of gzip output.
  gz_header header{};
  header.os = 255;  // unknown system; modification time 0
  // Asked for gzip alone, since zlib refuses a gzip header on the other wrappers. It has to come
  // after deflateInit2 and before the first deflate call.
  if (format == "gzip" && deflateSetHeader(&s.z, &header) != Z_OK)
    data_raise(L, std::string(call) + ": the compressor refused the gzip header");
  // The result grows in slices of the scripts' memory (the allocator stops
  // it at their cap); each slice of input or output asks the budget.
  char* slice = data_room(L, kSlice);
  luaL_Buffer out;
  luaL_buffinit(L, &out);
  std::size_t offset = 0;
  for (int ret = Z_OK; ret != Z_STREAM_END;) {
    vx_luau::stop_if_over_budget(L);
    // New input is handed over once zlib has used up the last slice: 2.5 MiB goes in as 1 MiB, 1
    // MiB and 0.5 MiB. The offset moves on at hand-over, not when the bytes are consumed.
    if (s.z.avail_in == 0 && offset < bytes.size()) {
      const std::size_t take = std::min(bytes.size() - offset, kSlice);
      s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + offset));
      s.z.avail_in = static_cast<uInt>(take);
      offset += take;
    }
    s.z.next_out = reinterpret_cast<Bytef*>(slice);
    s.z.avail_out = static_cast<uInt>(kSlice);
    // The offset has already passed the last slice when that slice is offered, so Z_FINISH goes
    // with it and stays on until the stream ends, as zlib requires. Empty input starts with
    // Z_FINISH and still gives a complete stream.
    ret = deflate(&s.z, offset < bytes.size() ? Z_NO_FLUSH : Z_FINISH);
    // Z_BUF_ERROR means that this call could make no progress, not that the stream is broken, so
    // the loop carries on with fresh output room.
    if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR)
      data_raise(L, std::string(call) + ": " + (s.z.msg ? s.z.msg : "compression failed"));
    if (const std::size_t produced = kSlice - s.z.avail_out; produced > 0) {
      lua_pushlstring(L, slice, produced);
      luaL_addvalue(&out);
    }
  }
  luaL_pushresult(&out);
  return 1;
}

int data_inflate_fn(lua_State* L) {
  constexpr const char* call = "data.inflate";
  vx_luau::stop_if_over_budget(L);
  std::string_view bytes = data_bytes_and_options(L, call, true);
  data_check_options_or_raise(L, call, kInflateOptions);
  std::string format = data_format_or_raise(L, call);
  std::uint64_t bound = kDefaultMaxSize;
  if (auto v = data_number_option(L, call, "maxSize")) {
    // The negated comparison catches NaN along with negative sizes. Infinity is refused as well,
    // so a script asks for "no limit" with a large finite number.
    if (!(*v >= 0.0) || std::isinf(*v))
      data_raise(
          L, std::string(call) + ": options.maxSize must be a byte count (got " + plain_decimal(*v) + ")");
    double t = std::trunc(*v);
    // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such values become
    // the largest integer instead. Fractions are dropped: 10.9 allows 10 bytes.
    bound = t >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                        : static_cast<std::uint64_t>(t);
  }
  // No result can be larger than what the scripts may hold.
  const std::size_t cap = vx_luau::memory_cap(L);
  // A cap of 0 is taken as no cap. The flag remembers which limit won, because advice to raise
  // options.maxSize would not help when the scripts' own cap is the one in the way.
  const bool capped = cap != 0 && bound > cap;
  if (capped) bound = cap;
  auto out = inflate_bytes(L, bytes, format, bound, capped);
  if (!out) {
    lua_pushnil(L);
    lua_pushlstring(L, out.error().message.data(), out.error().message.size());
    return 2;
  }
  // On success inflate_bytes has left the result string on top, so this nil becomes the second
  // value and the script receives the bytes and no error.
  lua_pushnil(L);
  return 2;
}

int data_base64_encode_fn(lua_State* L) {
  constexpr const char* call = "data.base64Encode";
  vx_luau::stop_if_over_budget(L);
  std::string_view bytes = data_bytes_and_options(L, call, true);
  data_check_options_or_raise(L, call, kEncodeOptions);
  bool url = false;
  if (lua_istable(L, 2)) {
    lua_getfield(L, 2, "url");
    // Lua truth applies: only nil and false choose the standard alphabet, so url = 0 chooses the
    // URL one.
    url = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
  }
  // The URL alphabet is written without padding, as tokens and URLs carry it.
  const std::size_t rest = bytes.size() % 3;
  // Five bytes are one whole group and a rest of 2: 4 + 3 = 7 symbols in the URL alphabet, or 4 +
  // 4 = 8 with padding.
  const std::size_t size = bytes.size() / 3 * 4 + (rest == 0 ? 0 : url ? rest + 1 : 4);
  // Twice the size, because the room and the final Lua string made from it exist at the same time.
  vx_luau::refuse_past_cap(L, size * 2, size, "a text");
  char* room = data_room(L, size);
  // Slices of whole groups of three bytes encode as the whole does.
  constexpr std::size_t kGroups = kSlice / 4 * 3;
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kGroups) {
    vx_luau::stop_if_over_budget(L);
    const std::string piece = base64_encode_bytes(bytes.substr(at, kGroups), url);
    // The copy is limited to the space left, so room cannot be overrun even if a piece is longer
    // than the size worked out above.
    std::memcpy(room + written, piece.data(), std::min(piece.size(), size - written));
    written += std::min(piece.size(), size - written);
  }
  lua_pushlstring(L, room, written);
  return 1;
}

int data_base64_decode_fn(lua_State* L) {
  std::string_view text = data_bytes_and_options(L, "data.base64Decode", false);
  vx_luau::stop_if_over_budget(L);
  // Counts what is held together: the decoded bytes twice (room and final string), the copy
  // without white space, and a little for a partial group. For 8 characters that is 12 + 8 + 8 =
  // 28.
  vx_luau::refuse_past_cap(L, text.size() / 4 * 3 * 2 + text.size() + 8, text.size() / 4 * 3, "the bytes");
  // White space out, in slices.
  char* symbols = data_room(L, text.size());
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += kSlice) {
    vx_luau::stop_if_over_budget(L);
    const std::size_t end = std::min(text.size(), at + kSlice);
    for (std::size_t i = at; i < end; ++i) {
      const char c = text[i];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') symbols[count++] = c;
    }
  }
  // Slices of whole groups of four symbols, the standard alphabet: each
  // decodes as it would within the whole text when no "=" comes before the
  // last slice. Anything else (the URL alphabet, a fault to word) takes the
  // whole-text path.
  constexpr std::size_t kGroups = kSlice / 3 * 4;
  const std::string_view all(symbols, count);
  // The extra 3 covers an unpadded last group: 7 symbols give 3 + 3 = 6 bytes of room for the 5
  // they decode to.
  char* room = data_room(L, count / 4 * 3 + 3);
  std::size_t written = 0;
  bool sliced = true;
  for (std::size_t at = 0; sliced && at < count; at += kGroups) {
    vx_luau::stop_if_over_budget(L);
    const std::string_view slice = all.substr(at, kGroups);
    const bool last = at + kGroups >= count;
    // Padding before the last slice would be accepted as the end of that slice although more text
    // follows, so the whole text has to judge it.
    if (!last && slice.find('=') != std::string_view::npos) {
      sliced = false;
      break;
    }
    auto piece = vexmora_core::base64::decode_to_string(slice, vexmora_core::base64::Alphabet::standard,
                                                        vexmora_core::base64::Padding::optional);
    // A failure here is not reported yet. The text may be in the URL alphabet, so the pieces
    // already written are dropped and decoding starts again from the first symbol.
    if (!piece) {
      sliced = false;
      break;
    }
    std::memcpy(room + written, piece->data(), piece->size());
    written += piece->size();
  }
  // Empty or all-blank text skips the loop and arrives here with nothing written, giving an empty
  // string rather than an error.
  if (sliced) {
    lua_pushlstring(L, room, written);
    lua_pushnil(L);
    return 2;
  }
  auto out = base64_decode_text(all);
  if (!out) {
    lua_pushnil(L);
    lua_pushlstring(L, out.error().message.data(), out.error().message.size());
    return 2;
  }
  lua_pushlstring(L, out->data(), out->size());
  lua_pushnil(L);
  return 2;
}


std::string data_symbol_text(unsigned char c) {
  char buf[16];
  // Both ends are excluded so that a space or a control character shows as a code: 'A' prints as
  // itself, a space as byte 0x20.
  if (c > 0x20 && c < 0x7F)
    std::snprintf(buf, sizeof buf, "'%c'", c);
  else
    std::snprintf(buf, sizeof buf, "byte 0x%02X", c);
  return buf;
}

// Makes one try with one alphabet and words the decoder's fault for the script. base64_decode_text
// calls it once per alphabet and passes text already cleared of white space.
vexmora_core::Result<std::string> data_base64_attempt(std::string_view s, vexmora_core::base64::Alphabet alphabet) {
  using vexmora_core::base64::Fault;
  auto out = vexmora_core::base64::decode_to_string(s, alphabet, vexmora_core::base64::Padding::optional);
  if (out) return std::move(*out);
  const Fault& f = out.error();
  switch (f.kind) {
    case Fault::Kind::symbol:
      return vexmora_core::fail("invalid symbol " + data_symbol_text(f.byte) + " at offset " + std::to_string(f.offset));
    case Fault::Kind::length: return vexmora_core::fail("invalid length: " + std::to_string(f.symbols) + " symbols");
    case Fault::Kind::padding: return vexmora_core::fail("invalid padding");
    // Leaves the switch for the shared return below, which words this fault.
    case Fault::Kind::last_symbol: break;
  }
  return vexmora_core::fail("the last symbol has bits left over at offset " + std::to_string(f.offset));
}

}  // namespace data_impl

// Returns a message for the first unknown key met, or none when the keys are all known or there is
// no table. It does not raise, and leaves the stack as it found it on each of these paths.
std::optional<std::string> check_data_options(lua_State* L, std::string_view call, int index,
                                              std::span<const std::string_view> names) {
  if (!lua_istable(L, index)) return std::nullopt;
  // The pushes below would shift what a relative index points at, so it is made absolute: -1 with
  // three values on the stack becomes 3. Pseudo-indices such as the registry are left alone.
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  lua_checkstack(L, 4);
  lua_pushnil(L);
  while (lua_next(L, index)) {
    // Drops the value and keeps the key on top, where the next lua_next call needs it.
    lua_pop(L, 1);
    std::string key;
    // The type is tested first because lua_tolstring would turn a number key into a string in
    // place, and lua_next would then lose its position.
    if (lua_type(L, -1) == LUA_TSTRING) {
      std::size_t len = 0;
      const char* s = lua_tolstring(L, -1, &len);
      key.assign(s, len);
    } else if (lua_type(L, -1) == LUA_TNUMBER) {
      key = script_integer(lua_tonumber(L, -1)) ? "[integer]" : "[number]";
    } else {
      key = "[" + std::string(type_word(L, -1)) + "]";
    }
    bool known = false;
    for (auto n : names) known = known || (lua_type(L, -1) == LUA_TSTRING && key == n);
    if (!known) {
      // The early return leaves the loop with the key still on the stack, so it is removed here; a
      // finished lua_next has already done that.
      lua_pop(L, 1);
      std::string list;
      for (auto n : names) {
        if (!list.empty()) list += ", ";
        list += n;
      }
      return std::string(call) + ": unknown option \"" + key + "\" — it reads " + list;
    }
  }
  return std::nullopt;
}

// Gives "zlib" when there is no table or no format in it. Otherwise it returns one of the three
// accepted words or an error, with the stack back at its starting height.
vexmora_core::Result<std::string> parse_data_format(lua_State* L, std::string_view call, int index) {
  if (!lua_istable(L, index)) return std::string("zlib");
  lua_getfield(L, index, "format");
  std::string text;
  int t = lua_type(L, -1);
  if (t == LUA_TNIL) {
    lua_pop(L, 1);
    return std::string("zlib");
  }
  // Numbers pass this test as their text and then fail the word check, so format = 15 is reported
  // with the value "15" rather than with its type.
  if (t != LUA_TSTRING && t != LUA_TNUMBER) {
    std::string word(type_word(L, -1));
    lua_pop(L, 1);
    return vexmora_core::fail(std::string(call) + ": options.format must be a string (got " + word + ")");
  }
  std::size_t len = 0;
  const char* s = lua_tolstring(L, -1, &len);
  // Copied before the pop, since Lua may free the string once it is off the stack.
  text.assign(s, len);
  lua_pop(L, 1);
  if (text == "raw" || text == "zlib" || text == "gzip") return text;
  return vexmora_core::fail(std::string(call) +
                            ": options.format must be \"zlib\", \"raw\" or \"gzip\" (got \"" + text + "\")");
}

// On success the result string is on top of the stack, with working buffers possibly left beneath
// it. On failure a message is returned and no result is pushed, so callers should count from the
// top and not assume the height is unchanged.
vexmora_core::Status inflate_bytes(lua_State* L, std::string_view bytes, std::string_view format, std::uint64_t bound,
                                   bool bound_is_cap) {
  auto bits = data_impl::data_window_bits(format);
  if (!bits) return vexmora_core::fail("unknown format \"" + std::string(format) + "\"");
  auto invalid = [&](const std::string& why) {
    return vexmora_core::fail("not valid " + std::string(format) + " data (" + why + ")");
  };
  auto too_large = [&] {
    if (bound_is_cap)
      return vexmora_core::fail("the data expands past " + std::to_string(bound) + " bytes, more than the " +
                                std::to_string(bound >> 20) + " MB the scripts may hold between them");
    return vexmora_core::fail("the data expands past " + std::to_string(bound) +
                              " bytes — pass a larger options.maxSize if that is expected");
  };
  // The extra byte tells "exactly at the bound" from "past it": with a bound of 10, output may
  // reach 11 and is then refused. The largest bound stays as it is because adding 1 would wrap to
  // 0.
  const std::uint64_t limit =
      bound == std::numeric_limits<std::uint64_t>::max() ? bound : bound + 1;  // read one byte past the bound
  // Two passes when the result is larger than the first slice: the first
  // only measures it (in that slice, over and over), so that a result past
  // the bound or past what the scripts may still hold is refused before its
  // memory is spent; the second writes it.
  const std::size_t guess = std::max<std::size_t>(std::size_t{64} << 10, std::min(bytes.size(), data_impl::kSlice) * 8);
  const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(std::min(data_impl::kSlice, guess), limit));
  char* scratch = data_impl::data_room(L, first);
  std::uint64_t total = 0;
  {
    data_impl::InflateStream s;
    if (inflateInit2(&s.z, *bits) != Z_OK)
      return vexmora_core::fail(s.z.msg ? s.z.msg : "the decompressor could not start");
    s.open = true;
    std::size_t offset = 0;
    for (;;) {
      vx_luau::stop_if_over_budget(L);
      if (total >= limit) return too_large();
      if (s.z.avail_in == 0 && offset < bytes.size()) {
        // zlib counts available input in a 32-bit field, so longer input is handed over in parts
        // of at most 1 GiB.
        const std::size_t take = std::min<std::size_t>(bytes.size() - offset, std::size_t{1} << 30);
        s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + offset));
        s.z.avail_in = static_cast<uInt>(take);
        offset += take;
      }
      // Within the first slice the bytes stay where they are written.
      const std::size_t at = total < first ? static_cast<std::size_t>(total) : 0;
      s.z.next_out = reinterpret_cast<Bytef*>(scratch + at);
      // Limiting the room to limit - total means total can reach the limit but not pass it, so the
      // subtraction cannot wrap.
      s.z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(first - at, limit - total));
      const uInt offered = s.z.avail_out;
      const uInt had_in = s.z.avail_in;
      const int ret = inflate(&s.z, Z_NO_FLUSH);
      const std::size_t produced = offered - s.z.avail_out;
      total += produced;
      if (ret == Z_STREAM_END) break;
      if (ret == Z_NEED_DICT) return invalid("it needs a preset dictionary");
      if (ret == Z_DATA_ERROR || ret == Z_STREAM_ERROR || ret == Z_MEM_ERROR)
        return invalid(s.z.msg ? s.z.msg : "damaged stream");
      // Output room was offered, so no progress means the input ran out.
      if (ret == Z_BUF_ERROR || (produced == 0 && s.z.avail_in == had_in)) return invalid("unexpected end of data");
    }
  }
  // Catches a stream that ends on the very byte past the bound, where the loop stops before its
  // own check runs again.
  if (total > bound) return too_large();
  // Equality is fine: when the output exactly fills the slice, nothing has been written over its
  // start, so the second pass can be skipped.
  if (total <= first) {
    lua_pushlstring(L, scratch, static_cast<std::size_t>(total));
    return {};
  }
  const std::size_t size = static_cast<std::size_t>(total);
  // The room and the Lua string copied from it are held together, hence twice the size. Unlike
  // refuse_past_cap, this hands back a message that can be returned to the script.
  if (auto refusal = vx_luau::past_cap_refusal(L, size * 2, size, "the inflated data")) return vexmora_core::fail(*refusal);
  char* room = data_impl::data_room(L, size);
  // A fresh stream restarts from the first byte; the measuring one was closed at the end of its
  // block.
  data_impl::InflateStream s;
  if (inflateInit2(&s.z, *bits) != Z_OK) return vexmora_core::fail(s.z.msg ? s.z.msg : "the decompressor could not start");
  s.open = true;
  s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  std::size_t offset = 0;
  std::size_t written = 0;
  for (int ret = Z_OK; ret != Z_STREAM_END;) {
    vx_luau::stop_if_over_budget(L);
    if (s.z.avail_in == 0 && offset < bytes.size()) {
      const std::size_t take = std::min<std::size_t>(bytes.size() - offset, std::size_t{1} << 30);
      s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + offset));
      s.z.avail_in = static_cast<uInt>(take);
      offset += take;
    }
    s.z.next_out = reinterpret_cast<Bytef*>(room + written);
    // The first pass measured size from the same bytes, so output is bounded by what is left of
    // it. Each turn still writes at most one slice, so that the budget is asked regularly.
    s.z.avail_out = static_cast<uInt>(std::min(size - written, data_impl::kSlice));
    const uInt offered = s.z.avail_out;
    ret = inflate(&s.z, Z_NO_FLUSH);
    written += offered - s.z.avail_out;
    if (ret != Z_OK && ret != Z_STREAM_END) return invalid(s.z.msg ? s.z.msg : "damaged stream");
  }
  lua_pushlstring(L, room, written);
  return {};
}

std::string base64_encode_bytes(std::string_view bytes, bool url) {
  // The URL alphabet is written without padding, as tokens and URLs carry it.
  return vexmora_core::base64::encode(bytes, url ? vexmora_core::base64::Alphabet::url : vexmora_core::base64::Alphabet::standard,
                                      !url);
}

vexmora_core::Result<std::string> base64_decode_text(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') s += c;
  // The standard alphabet goes first, so text that is valid in both is read as standard. When both
  // fail, the URL attempt's fault is reported: "A+-A" is blamed on "+", not "-".
  if (auto standard = data_impl::data_base64_attempt(s, vexmora_core::base64::Alphabet::standard)) return standard;
  auto url = data_impl::data_base64_attempt(s, vexmora_core::base64::Alphabet::url);
  if (url) return url;
  return vexmora_core::fail("not base64 (" + url.error().message + ")");
}

void install_data_table(ScriptHost& host, const InstallOptions& options) {
  StagedTable data("data");
  // A braced list is evaluated left to right, so the table is made before functions are added to
  // it, and publishing comes last.
  const InstallStep steps[] = {
      data.make(),
      data.function("deflate", data_impl::data_deflate_fn),
      data.function("inflate", data_impl::data_inflate_fn),
      data.function("base64Encode", data_impl::data_base64_encode_fn),
      data.function("base64Decode", data_impl::data_base64_decode_fn),
      data.publish(),
  };
  run_reported_group(host, options, "[lua] failed to install the data API: ", steps);
  // Comes after the group has run, since the steps work on the staged table that this lets go.
  data.release(host.state());
}

}  // namespace vexmora_script::online
