#include "online/json_tree.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/text.hpp>
#include <vx_luau/budget.hpp>
#include <vx_luau/state.hpp>

#include "online/script_number.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/number_text.hpp"

namespace vexmora_script::online {

namespace json_impl {

constexpr int kMaxEncodeDepth = 64;
// The reader refuses this many levels of arrays and objects.
constexpr std::size_t kMaxDecodeDepth = 128;
// A table may appear many times over in one value (a table holding the same
// table twice, 64 levels down, names 2^64 values): past this many values, or
// this many bytes of strings and keys, the conversion stops instead of
// exhausting memory and time.
constexpr std::size_t kMaxEncodeValues = std::size_t{1} << 24;
constexpr std::size_t kMaxEncodeBytes = std::size_t{1} << 27;

// The value trees both ways are made outside the script state, so they are
// weighed against the scripts' memory cap as they grow, a step at a time:
// what one value, one object member and one number take at most.
constexpr std::size_t kJsonWeighStep = std::size_t{1} << 20;
constexpr std::size_t kJsonValueCost = 2 * sizeof(JsonValue);  // a list's spare room
constexpr std::size_t kJsonMemberCost = 96;                     // a map node and its key
constexpr std::size_t kJsonNumberText = 24;

std::size_t integer_text_size(std::int64_t i) {
  char digits[24];
  return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, i).ptr - digits);
}

constexpr const char* kDepthMessage =
    "json.encode: this table nests more than 64 deep — does it contain itself?";
constexpr const char* kListMessage = "json.encode: this table is marked as a list (json.array) but ";

int absolute_index(lua_State* L, int index) {
  return index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
}

std::string json_number_type_word(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TNUMBER) return script_integer(lua_tonumber(L, index)) ? "integer" : "number";
  return std::string(type_word(L, index));
}

std::string json_script_text(lua_State* L, int index) {
  std::size_t len = 0;
  const char* s = lua_tolstring(L, index, &len);
  return script_text(std::string_view(s, len));
}

// How a bad key of a list table is shown.
std::string json_key_display(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TSTRING:
      return "\"" + json_script_text(L, index) + "\"";
    case LUA_TNUMBER: {
      double d = lua_tonumber(L, index);
      if (auto i = script_integer(d)) return "Integer(" + std::to_string(*i) + ")";
      return "Number(" + plain_decimal(d) + ")";
    }
    case LUA_TBOOLEAN:
      return lua_toboolean(L, index) ? "Boolean(true)" : "Boolean(false)";
    default: {
      std::string word(type_word(L, index));
      if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      return word;
    }
  }
}

// Empty when the table's keys are exactly 1 .. m (m returned), else the
// explanation.
std::string json_list_check(lua_State* L, int t, std::int64_t& m_out) {
  std::int64_t count = 0, m = 0;
  lua_checkstack(L, 4);
  lua_pushnil(L);
  while (lua_next(L, t)) {
    lua_pop(L, 1);
    std::optional<std::int64_t> k;
    if (lua_type(L, -1) == LUA_TNUMBER) {
      double d = lua_tonumber(L, -1);
      if (auto i = script_integer(d)) {
        k = *i;
      } else if (!std::isnan(d) && d == std::trunc(d)) {
        k = static_cast<std::int64_t>(std::clamp(d, -2147483648.0, 2147483647.0));
      }
    }
    if (!k || *k < 1) {
      std::string shown = json_key_display(L, -1);
      lua_pop(L, 1);
      return "it also carries the key " + shown + " — a JSON array has no keys";
    }
    ++count;
    m = std::max(m, *k);
  }
  m_out = m;
  if (count == m) return {};
  // Fewer than m keys: a nil turns up among the first count + 1 indices.
  std::int64_t last = std::min(m, count + 1);
  for (std::int64_t i = 1; i <= last; ++i) {
    lua_rawgeti(L, t, static_cast<int>(i));
    bool hole = lua_isnil(L, -1);
    lua_pop(L, 1);
    if (hole)
      return "item " + std::to_string(i) + " of " + std::to_string(m) +
             " is missing — a JSON array cannot have a hole in it. Use table.remove to take an item out, "
             "which "
             "closes the gap.";
  }
  return "its keys are not the whole numbers 1 to " + std::to_string(m);
}

struct JsonEncoder {
  lua_State* L;
  std::size_t values = 0;
  std::size_t bytes = 0;  // of the text, punctuation and numbers included
  std::size_t tree = 0;   // of the value tree the text is written from
  std::size_t next_weigh = kJsonWeighStep;
  std::optional<std::string> past_cap;

  // Counts `n` more bytes of text and `in_tree` of the tree; false past the
  // text bound or when the tree and its text would take the scripts past
  // their memory cap.
  bool take_bytes(std::size_t n, std::size_t in_tree = 0) {
    bytes += n;
    tree += in_tree;
    if (bytes > kMaxEncodeBytes) return false;
    if (tree + bytes < next_weigh) return true;
    next_weigh = tree + bytes + kJsonWeighStep;
    past_cap = vx_luau::past_cap_refusal(L, tree + 2 * bytes, tree + bytes, "a value of JSON");
    return !past_cap;
  }
  std::unexpected<vexmora_core::Error> too_large_error() const {
    if (past_cap) return vexmora_core::fail("json.encode: " + *past_cap);
    return vexmora_core::fail("json.encode: this value makes more than " + std::to_string(kMaxEncodeBytes) +
                              " bytes of text — does one table appear in it many times over?");
  }

  vexmora_core::Result<JsonValue> encode(int index, int depth) {
    if (depth > kMaxEncodeDepth) return vexmora_core::fail(kDepthMessage);
    // A value of millions takes seconds: the script's budget is asked as it
    // goes (its error unwinds the partial tree).
    if ((values & 0xFF) == 0xFF) vx_luau::stop_if_over_budget(L);
    if (++values > kMaxEncodeValues)
      return vexmora_core::fail("json.encode: this value holds more than " +
                                std::to_string(kMaxEncodeValues) +
                                " values — does one table appear in it many times over?");
    // Its separator and its place in the tree; its own text below.
    if (!take_bytes(1, kJsonValueCost)) return too_large_error();
    switch (lua_type(L, index)) {
      case LUA_TNONE:
      case LUA_TNIL:
        if (!take_bytes(4)) return too_large_error();
        return JsonValue(nullptr);
      case LUA_TBOOLEAN:
        if (!take_bytes(5)) return too_large_error();
        return JsonValue(lua_toboolean(L, index) != 0);
      case LUA_TNUMBER: {
        double d = lua_tonumber(L, index);
        const auto i = script_integer(d);
        if (!take_bytes(i ? integer_text_size(*i) : kJsonNumberText)) return too_large_error();
        if (i) {
          if (*i >= 0) return JsonValue(static_cast<std::uint64_t>(*i));
          return JsonValue(*i);
        }
        if (!std::isfinite(d)) return JsonValue(nullptr);
        return JsonValue(d);
      }
      case LUA_TSTRING: {
        std::size_t len = 0;
        lua_tolstring(L, index, &len);
        if (!take_bytes(len + 2, len)) return too_large_error();
        return JsonValue(json_script_text(L, index));
      }
      case LUA_TTABLE:
        return encode_table(index, depth);
      default:
        return vexmora_core::fail("json.encode cannot encode a " + std::string(type_word(L, index)));
    }
  }

  vexmora_core::Result<JsonValue> encode_table(int t, int depth) {
    lua_checkstack(L, 6);
    if (!take_bytes(2)) return too_large_error();
    if (json_is_list(L, t)) {
      std::int64_t m = 0;
      std::string why = json_list_check(L, t, m);
      if (!why.empty()) return vexmora_core::fail(kListMessage + why);
      JsonValue arr = JsonValue::array();
      for (std::int64_t i = 1; i <= m; ++i) {
        lua_rawgeti(L, t, static_cast<int>(i));
        auto v = encode(lua_gettop(L), depth + 1);
        lua_pop(L, 1);
        if (!v) return v;
        arr.push_back(std::move(*v));
      }
      return arr;
    }
    JsonValue obj = JsonValue::object();
    lua_pushnil(L);
    while (lua_next(L, t)) {
      std::string key;
      switch (lua_type(L, -2)) {
        case LUA_TNUMBER: {
          // A key within a hair of a whole number in range is that number.
          const double d = lua_tonumber(L, -2);
          const auto i = script_integer(d);
          key = i ? std::to_string(*i) : format_number_text(d);
          break;
        }
        case LUA_TSTRING:
          key = json_script_text(L, -2);
          break;
        default:
          lua_pop(L, 1);
          continue;  // other keys are skipped
      }
      if (!take_bytes(key.size() + 3, key.size() + kJsonMemberCost)) {
        lua_pop(L, 2);
        return too_large_error();
      }
      auto v = encode(lua_gettop(L), depth + 1);
      if (!v) {
        lua_pop(L, 2);
        return v;
      }
      obj[key] = std::move(*v);
      lua_pop(L, 1);
    }
    return obj;
  }
};

// ---- the writer ----

void json_append_string(std::string& out, const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void json_newline(std::string& out, bool pretty, int level) {
  if (!pretty) return;
  out += '\n';
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void json_write_value(std::string& out, const JsonValue& v, bool pretty, int level) {
  switch (v.type()) {
    case JsonValue::value_t::null:
    case JsonValue::value_t::discarded:
    case JsonValue::value_t::binary:
      out += "null";
      break;
    case JsonValue::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case JsonValue::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      break;
    case JsonValue::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      break;
    case JsonValue::value_t::number_float:
      append_json_float(out, v.get<double>());
      break;
    case JsonValue::value_t::string:
      json_append_string(out, v.get_ref<const std::string&>());
      break;
    case JsonValue::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        json_newline(out, pretty, level + 1);
        json_write_value(out, e, pretty, level + 1);
      }
      if (!first) json_newline(out, pretty, level);
      out += ']';
      break;
    }
    case JsonValue::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        json_newline(out, pretty, level + 1);
        json_append_string(out, k);
        out += pretty ? ": " : ":";
        json_write_value(out, e, pretty, level + 1);
      }
      if (!first) json_newline(out, pretty, level);
      out += '}';
      break;
    }
  }
}

// ---- the reader ----

// Builds the value tree from the parser's events, counting depth so that
// arrays and objects nested too deep stop the parse.
class JsonTreeBuilder {
 public:
  using number_integer_t = JsonValue::number_integer_t;
  using number_unsigned_t = JsonValue::number_unsigned_t;
  using number_float_t = JsonValue::number_float_t;
  using string_t = JsonValue::string_t;
  using binary_t = JsonValue::binary_t;

  JsonTreeBuilder(const std::function<bool(std::size_t)>& fits, const std::function<bool()>& stop)
      : fits_(fits), stop_(stop) {}

  JsonValue root;
  bool too_deep = false;
  bool too_large = false;  // the tree would not fit beside the scripts' objects
  bool stopped = false;    // `stop_` said so: the read ended early
  std::optional<std::string> error;
  std::size_t error_position = 0;

  bool null() { return add(JsonValue(nullptr)); }
  bool boolean(bool b) { return add(JsonValue(b)); }
  bool number_integer(number_integer_t v) { return add(JsonValue(v)); }
  bool number_unsigned(number_unsigned_t v) { return add(JsonValue(v)); }
  bool number_float(number_float_t v, const string_t&) { return add(JsonValue(v)); }
  bool string(string_t& s) { return add(JsonValue(std::move(s))); }
  bool binary(binary_t&) { return add(JsonValue(nullptr)); }
  bool start_object(std::size_t) { return open(JsonValue::object()); }
  bool start_array(std::size_t) { return open(JsonValue::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    if (!weigh(k.size() + kJsonMemberCost)) return false;
    member_ = &(*stack_.back())[k];
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    error_position = position;
    return false;
  }

 private:
  std::vector<JsonValue*> stack_;
  JsonValue* member_ = nullptr;
  const std::function<bool(std::size_t)>& fits_;
  const std::function<bool()>& stop_;
  std::size_t tree_ = 0;
  std::size_t next_weigh_ = kJsonWeighStep;
  std::uint32_t events_ = 0;

  // Counts `n` more bytes of the tree; false once `fits_` refuses it or
  // `stop_` (asked every 256 values) says the read must end.
  bool weigh(std::size_t n) {
    if ((++events_ & 0xFFu) == 0 && stop_ && stop_()) {
      stopped = true;
      return false;
    }
    tree_ += n;
    if (tree_ < next_weigh_ || !fits_) return true;
    next_weigh_ = tree_ + kJsonWeighStep;
    if (fits_(tree_)) return true;
    too_large = true;
    return false;
  }

  JsonValue* place(JsonValue v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    JsonValue& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *member_ = std::move(v);
    return member_;
  }
  bool add(JsonValue v) {
    if (!weigh(kJsonValueCost + (v.is_string() ? v.get_ref<const std::string&>().size() : 0))) return false;
    place(std::move(v));
    return true;
  }
  bool open(JsonValue v) {
    if (!weigh(kJsonValueCost)) return false;
    if (stack_.size() + 1 >= kMaxDecodeDepth) {
      too_deep = true;
      return false;
    }
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
};

// Line (1-based) and column (bytes read on that line) after `bytes` bytes.
std::pair<std::size_t, std::size_t> json_line_column(std::string_view text, std::size_t bytes) {
  bytes = std::min(bytes, text.size());
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// Hands `visit` (index, byte) each byte of `text` outside its strings until
// it answers false; returns the index where it stopped, or the size.
template <class Visit>
std::size_t walk_outside_strings(std::string_view text, Visit visit) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (!visit(i, c)) {
      return i;
    }
  }
  return text.size();
}

// The byte just past the opening bracket that starts level `level` (the
// parser accepted everything before it, so strings are well formed).
std::size_t json_deep_opener_end(std::string_view text, std::size_t level) {
  std::size_t depth = 0;
  const std::size_t at = walk_outside_strings(text, [&](std::size_t, char c) {
    if (c == '[' || c == '{') return ++depth < level;
    if ((c == ']' || c == '}') && depth > 0) --depth;
    return true;
  });
  return at == text.size() ? at : at + 1;
}

JsonParseError json_reader_error(std::string_view text, const std::string& what, std::size_t position) {
  std::string_view msg = what;
  // "[json.exception.parse_error.101] " names the exception, not the fault.
  if (msg.starts_with("[json.exception.")) {
    if (auto close = msg.find("] "); close != std::string_view::npos) msg.remove_prefix(close + 2);
  }
  constexpr std::string_view kAt = "parse error at line ";
  if (msg.starts_with(kAt)) {
    std::string_view rest = msg.substr(kAt.size());
    std::size_t line = 0, column = 0;
    auto r1 = std::from_chars(rest.data(), rest.data() + rest.size(), line);
    std::string_view after(r1.ptr, static_cast<std::size_t>(rest.data() + rest.size() - r1.ptr));
    constexpr std::string_view kColumn = ", column ";
    if (r1.ec == std::errc() && after.starts_with(kColumn)) {
      after.remove_prefix(kColumn.size());
      auto r2 = std::from_chars(after.data(), after.data() + after.size(), column);
      std::string_view tail(r2.ptr, static_cast<std::size_t>(after.data() + after.size() - r2.ptr));
      if (r2.ec == std::errc() && tail.starts_with(": ")) {
        tail.remove_prefix(2);
        return {std::string(tail), line, column};
      }
    }
  } else if (msg.starts_with("parse error: ")) {
    msg.remove_prefix(13);
  }
  auto [line, column] = json_line_column(text, position);
  return {std::string(msg), line, column};
}

int json_encode_fn(lua_State* L) {
  lua_settop(L, 1);
  auto text = json_encode_text(L, 1);
  if (!text) {
    lua_pushlstring(L, text.error().message.data(), text.error().message.size());
    text = {};
    return lua_error(L);
  }
  lua_pushlstring(L, text->data(), text->size());
  return 1;
}

int json_decode_fn(lua_State* L) {
  int t = lua_type(L, 1);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) argument_error(L, 1, "json.decode", "string");
  std::size_t len = 0;
  const char* s = lua_tolstring(L, 1, &len);
  std::string_view text(s, len);
  if (!vexmora_core::text::is_utf8(text)) {
    std::string why = vexmora_core::text::utf8_error_text(text);
    lua_pushfstring(L, "invalid argument #1 to 'json.decode' (%s)", why.c_str());
    why = {};
    return lua_error(L);
  }
  if (auto err = json_decode_push(L, text)) {
    std::string msg = err->with_position();
    lua_pushnil(L);
    lua_pushlstring(L, msg.data(), msg.size());
    return 2;
  }
  lua_pushnil(L);
  return 2;
}

int json_array_mark(lua_State* L) {
  switch (lua_type(L, 1)) {
    case LUA_TNONE:
    case LUA_TNIL:
      lua_settop(L, 0);
      lua_newtable(L);
      break;
    case LUA_TTABLE:
      lua_settop(L, 1);
      break;
    default: {
      std::string word = json_number_type_word(L, 1);
      lua_pushfstring(L, "json.array takes a table — or nothing, for an empty list. This one is of type %s",
                      word.c_str());
      word = {};
      return lua_error(L);
    }
  }
  json_array_metatable(L);
  lua_setmetatable(L, 1);
  return 1;
}

int json_is_array_fn(lua_State* L) {
  lua_pushboolean(L, lua_type(L, 1) == LUA_TTABLE && json_is_list(L, 1));
  return 1;
}

}  // namespace json_impl

// ---- public ----

void append_json_float(std::string& out, double v) {
  // Positional between 1e-5 and 1e16, as people write numbers; beyond that
  // the digits with an exponent.
  const std::size_t start = out.size();
  const int exp = append_shortest_positional(out, v, true);
  if (exp >= -5 && exp <= 15) return;
  out.resize(start);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = s.find('e');
  std::string_view mantissa = s.substr(0, e);
  // to_chars writes "1e+20" for a single digit and "1.5e+20" otherwise, the
  // form wanted here but for the exponent's leading zeros.
  out += mantissa;
  out += exp < 0 ? "e-" : "e+";
  out += std::to_string(exp < 0 ? -exp : exp);
}

std::string write_json(const JsonValue& value, bool pretty) {
  std::string out;
  json_impl::json_write_value(out, value, pretty, 0);
  return out;
}

vexmora_core::Result<JsonValue> json_encode_value(lua_State* L, int index, int depth) {
  json_impl::JsonEncoder enc{L};
  return enc.encode(json_impl::absolute_index(L, index), depth);
}

vexmora_core::Result<std::string> json_encode_text(lua_State* L, int index, bool pretty) {
  auto v = json_encode_value(L, index, 0);
  if (!v) return std::unexpected(v.error());
  return write_json(*v, pretty);
}

std::expected<JsonValue, JsonParseError> parse_json_text(std::string_view text,
                                                         const std::function<bool(std::size_t)>& fits,
                                                         const std::function<bool()>& stop) {
  json_impl::JsonTreeBuilder builder(fits, stop);
  bool ok = JsonValue::sax_parse(text.begin(), text.end(), &builder);
  if (ok) return std::move(builder.root);
  if (builder.too_large || builder.stopped) return std::unexpected(JsonParseError{"", 0, 0});
  if (builder.too_deep) {
    auto [line, column] =
        json_impl::json_line_column(text, json_impl::json_deep_opener_end(text, json_impl::kMaxDecodeDepth));
    return std::unexpected(JsonParseError{"arrays and objects nest 128 levels deep or more", line, column});
  }
  return std::unexpected(json_impl::json_reader_error(text, builder.error.value_or("the text is not JSON"),
                                                      builder.error_position));
}

std::string JsonParseError::with_position() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

void json_value_to_lua(lua_State* L, const JsonValue& v) {
  lua_checkstack(L, 6);
  switch (v.type()) {
    case JsonValue::value_t::boolean:
      lua_pushboolean(L, v.get<bool>());
      break;
    case JsonValue::value_t::number_integer:
      lua_pushnumber(L, static_cast<double>(v.get<std::int64_t>()));
      break;
    case JsonValue::value_t::number_unsigned:
      lua_pushnumber(L, static_cast<double>(v.get<std::uint64_t>()));
      break;
    case JsonValue::value_t::number_float:
      lua_pushnumber(L, v.get<double>());
      break;
    case JsonValue::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      lua_pushlstring(L, s.data(), s.size());
      break;
    }
    case JsonValue::value_t::array: {
      lua_createtable(L, static_cast<int>(std::min<std::size_t>(v.size(), 1u << 20)), 0);
      int k = 0;
      for (const auto& e : v) {
        ++k;
        if ((k & 0xFF) == 0) vx_luau::stop_if_over_budget(L);
        if (e.is_null()) continue;
        json_value_to_lua(L, e);
        lua_rawseti(L, -2, k);
      }
      json_array_metatable(L);
      lua_setmetatable(L, -2);
      break;
    }
    case JsonValue::value_t::object: {
      lua_createtable(L, 0, static_cast<int>(std::min<std::size_t>(v.size(), 1u << 20)));
      int k = 0;
      for (const auto& [key, e] : v.items()) {
        if ((++k & 0xFF) == 0) vx_luau::stop_if_over_budget(L);
        if (e.is_null()) continue;
        lua_pushlstring(L, key.data(), key.size());
        json_value_to_lua(L, e);
        lua_rawset(L, -3);
      }
      break;
    }
    default:
      lua_pushnil(L);
      break;
  }
}

namespace {

// The least the tree of `text` can hold: every value outside a string is at
// least one tree value, and a comma or an opening bracket starts one. Counted
// in one pass, so a text whose tree could never fit is refused before any of
// it is built (a read that long would otherwise spend the script's time).
std::size_t least_tree_of(std::string_view text) {
  std::size_t starts = 1;
  json_impl::walk_outside_strings(text, [&](std::size_t, char c) {
    if (c == ',' || c == '[' || c == '{') ++starts;
    return true;
  });
  return starts * json_impl::kJsonValueCost;
}

std::optional<JsonParseError> push_parsed(lua_State* L, std::string_view text,
                                          std::expected<JsonValue, JsonParseError> parsed) {
  if (!parsed && parsed.error().message.empty()) {
    std::string why = vx_luau::past_cap_refusal(L, SIZE_MAX, text.size(), "the value of a JSON text")
                          .value_or("not enough memory");
    // The size named is the text's; its tree is larger still.
    return JsonParseError{std::move(why), 0, 0};
  }
  if (!parsed) return std::move(parsed.error());
  json_value_to_lua(L, *parsed);
  return std::nullopt;
}

}  // namespace

std::optional<JsonParseError> json_decode_push(lua_State* L, std::string_view text) {
  // The tree, then the script's tables made from it, beside what the
  // scripts hold: refused once the two would pass the memory cap.
  const std::function<bool(std::size_t)> fits = [L](std::size_t tree) {
    return vx_luau::fits_under_cap(L, 2 * tree);
  };
  // A long text is read under the script's budget: the read ends when a
  // stop is requested, and the budget's error is raised once the partial
  // tree is gone. A stop that was only the memory count passing the cap,
  // brought back under by a collection, reads the text again to the end.
  const std::function<bool()> stop = [L] { return vx_luau::stop_requested(L); };
  // Only a long text is counted first: a short one's tree is built about as
  // fast as it would be counted, and the read refuses it as it goes.
  constexpr std::size_t kCountedFirst = std::size_t{1} << 20;
  if (text.size() >= kCountedFirst && !fits(least_tree_of(text)))
    return push_parsed(L, text, std::unexpected(JsonParseError{"", 0, 0}));
  for (bool under_budget = true;; under_budget = false) {
    {
      auto parsed = parse_json_text(text, fits, under_budget ? stop : std::function<bool()>{});
      const bool stopped = under_budget && !parsed && parsed.error().message.empty() && vx_luau::stop_requested(L);
      if (!stopped) return push_parsed(L, text, std::move(parsed));
    }
    vx_luau::stop_if_over_budget(L);
  }
}

bool json_is_marked(lua_State* L, int index) {
  index = json_impl::absolute_index(L, index);
  if (!lua_getmetatable(L, index)) return false;
  lua_pushliteral(L, "__jsonarray");
  lua_rawget(L, -2);
  bool marked = lua_toboolean(L, -1) != 0;
  lua_pop(L, 2);
  return marked;
}

bool json_is_list(lua_State* L, int index) {
  index = json_impl::absolute_index(L, index);
  if (json_is_marked(L, index)) return true;
  std::size_t n = lua_objlen(L, index);
  if (n == 0) return false;
  std::size_t count = 0;
  lua_pushnil(L);
  while (lua_next(L, index)) {
    lua_pop(L, 1);
    ++count;
  }
  return count == n;
}

void json_array_metatable(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kJsonArrayRegistryKey);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_createtable(L, 0, 3);
  lua_pushboolean(L, 1);
  lua_setfield(L, -2, "__jsonarray");
  lua_pushliteral(L, "json.array");
  lua_setfield(L, -2, "__metatable");
  lua_pushliteral(L, "json.array");
  lua_setfield(L, -2, "__name");
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, kJsonArrayRegistryKey);
}

void install_json_array(lua_State* L) {
  lua_pushcfunction(L, json_impl::json_array_mark);
  lua_setfield(L, -2, "array");
  lua_pushcfunction(L, json_impl::json_is_array_fn);
  lua_setfield(L, -2, "isArray");
}

void install_json_table(ScriptHost& host, const InstallOptions& options) {
  StagedTable json("json");
  if (!run_silent_step(host, options, json.make())) return;
  run_silent_step(host, options, json.function("encode", json_impl::json_encode_fn));
  run_silent_step(host, options, json.function("decode", json_impl::json_decode_fn));
  InstallStep array_step =
      json.with_table({{"json.array", "function"}, {"json.isArray", "function"}}, install_json_array);
  // The one failure of this step the game hears of; the table is published
  // all the same.
  std::string array_error;
  InstallOptions capture = options;
  capture.report = [&array_error](std::string_view line) { array_error = std::string(line); };
  if (!run_reported_group(host, capture, "", std::span<const InstallStep>(&array_step, 1))) {
    // A step that failed half-way may have set `array` alone.
    lua_State* L = host.state();
    json.push(L);
    if (lua_istable(L, -1)) {
      lua_pushnil(L);
      lua_setfield(L, -2, "array");
      lua_pushnil(L);
      lua_setfield(L, -2, "isArray");
    }
    lua_pop(L, 1);
    push_host_message(*host.console, 2, "json.array could not be installed: " + array_error);
  }
  run_silent_step(host, options, json.publish());
  json.release(host.state());
}

}  // namespace vexmora_script::online
