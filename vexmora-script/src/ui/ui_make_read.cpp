// Reading a `ui.make` tree: every check happens during the call, so a
// script learns of a bad tree at once and nothing half-read is queued.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/text.hpp>

#include "vexmora_script/ui_make.hpp"

namespace vexmora_script::ui_make {

namespace {

using vexmora_ui::ElementDesc;
using vexmora_ui::ElementKind;
using vexmora_ui::UiValue;

// Tables nested deeper than this are refused: a table that holds itself
// would otherwise recurse without end.
constexpr std::size_t kMaxMakeDepth = 200;

std::string read_number_text(double v) {
  if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9.2e18) {
    return std::to_string(static_cast<std::int64_t>(v));
  }
  std::array<char, 64> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), r.ptr);
}

// Key and name texts: numbers as decimal text, strings as they are, anything else empty.
std::string read_value_text(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TNUMBER: return read_number_text(lua_tonumber(L, index));
    case LUA_TSTRING: {
      std::size_t len = 0;
      const char* s = lua_tolstring(L, index, &len);
      return std::string(s, len);
    }
    default: return {};
  }
}

bool read_whole_index(lua_State* L, int index, std::size_t& out) {
  if (lua_type(L, index) != LUA_TNUMBER) return false;
  const double v = lua_tonumber(L, index);
  if (!(v >= 1.0) || std::trunc(v) != v || v > 4294967295.0) return false;
  out = static_cast<std::size_t>(v);
  return true;
}

// The largest positive whole-number key of the table at `t`; 0 for none.
std::size_t read_last_index(lua_State* L, int t) {
  std::size_t last = 0;
  lua_pushnil(L);
  while (lua_next(L, t) != 0) {
    std::size_t i = 0;
    if (read_whole_index(L, -2, i)) last = std::max(last, i);
    lua_pop(L, 1);
  }
  return last;
}

std::string_view read_type_name(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN: return "boolean";
    case LUA_TLIGHTUSERDATA: return "lightuserdata";
    case LUA_TNUMBER: {
      const double v = lua_tonumber(L, index);
      return std::isfinite(v) && std::trunc(v) == v ? "integer" : "number";
    }
    case LUA_TSTRING: return "string";
    case LUA_TFUNCTION: return "function";
    case LUA_TTHREAD: return "thread";
    case LUA_TUSERDATA: return "userdata";
    default: return "other";
  }
}

std::optional<double> read_raw_entry_number(lua_State* L, int t, int i) {
  lua_rawgeti(L, t, i);
  std::optional<double> out;
  if (lua_type(L, -1) == LUA_TNUMBER) out = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return out;
}

// A property value, or none when the value cannot be one.
std::optional<UiValue> read_prop_value(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN: return UiValue{lua_toboolean(L, index) != 0};
    case LUA_TNUMBER: return UiValue{static_cast<float>(lua_tonumber(L, index))};
    case LUA_TSTRING: {
      std::size_t len = 0;
      const char* s = lua_tolstring(L, index, &len);
      const std::string_view text(s, len);
      if (!vexmora_core::text::is_utf8(text)) return std::nullopt;
      return UiValue{std::string(text)};
    }
    case LUA_TTABLE: break;
    default: return std::nullopt;
  }
  const int t = index < 0 ? lua_gettop(L) + index + 1 : index;
  static constexpr std::array<const char*, 4> channels = {"r", "g", "b", "a"};
  std::array<std::optional<double>, 4> named{};
  bool colour = false;
  for (std::size_t c = 0; c < 4; ++c) {
    lua_pushstring(L, channels[c]);
    lua_rawget(L, t);
    if (lua_type(L, -1) == LUA_TNUMBER) {
      named[c] = lua_tonumber(L, -1);
      colour = true;
    }
    lua_pop(L, 1);
  }
  if (colour) {
    vexmora_ui::UiColour out;
    for (std::size_t c = 0; c < 4; ++c) {
      std::optional<double> v = named[c];
      if (!v) v = read_raw_entry_number(L, t, static_cast<int>(c) + 1);
      out.rgba[c] = static_cast<float>(v.value_or(c == 3 ? 1.0 : 0.0));
    }
    return UiValue{out};
  }
  const std::size_t n = lua_objlen(L, t);
  std::vector<float> list;
  list.reserve(n);
  for (std::size_t i = 1; i <= n; ++i) {
    const auto v = read_raw_entry_number(L, t, static_cast<int>(i));
    if (!v) return std::nullopt;
    list.push_back(static_cast<float>(*v));
  }
  return UiValue{std::move(list)};
}

std::string describe_prop_value(const UiValue& v) {
  if (std::holds_alternative<float>(v)) return "the number " + vexmora_ui::value_text(v);
  if (std::holds_alternative<bool>(v) || std::holds_alternative<std::string>(v)) {
    return "`" + vexmora_ui::value_text(v) + "`";
  }
  if (std::holds_alternative<vexmora_ui::UiColour>(v)) return "a colour";
  return "a list";
}

std::string join_names(std::span<const std::string_view> names) {
  std::string out;
  for (std::string_view n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// The breadcrumb of a deep tree keeps its first and last few steps and says
// how many lie between, so a message about a nesting mistake stays readable.
std::string shorten_breadcrumb(const std::string& label) {
  constexpr std::size_t kKeep = 3;
  constexpr std::string_view kStep = " > ";
  std::vector<std::size_t> starts;
  for (std::size_t at = label.find(kStep); at != std::string::npos; at = label.find(kStep, at + kStep.size()))
    starts.push_back(at);
  if (starts.size() <= 2 * kKeep + 1) return label;
  const std::size_t hidden = starts.size() - 2 * kKeep;
  return label.substr(0, starts[kKeep]) + " > … " + std::to_string(hidden) + " more levels …" +
         label.substr(starts[starts.size() - kKeep]);
}

struct MakeReader {
  lua_State* L;
  std::vector<InlineHandler>& handlers;
  std::vector<std::string>& warnings;
  int items_name;  // the string "items", kept on the stack so it is not made again for each element
  std::size_t elements = 0;
  // The properties of the element being read, their keys still the table's
  // own strings (alive while the table is read); its children are read after them.
  std::vector<std::pair<std::string_view, UiValue>> props;

  static ReadFailure fail(const std::string& label, std::string_view text) {
    return ReadFailure{"ui.make" + shorten_breadcrumb(label) + ": " + std::string(text), false};
  }

  // Reads the element table at `t` (absolute index).
  std::optional<ReadFailure> element(int t, ElementPath& path, const std::string& label, ElementDesc& out) {
    if (path.size() > kMaxMakeDepth) return fail(label, "the tree is nested too deeply");
    // Building and laying out the tree happens after the script returned,
    // where its time budget does not reach: the call itself is bounded.
    if (++elements > kUiMakeElementLimit)
      return fail(label, "the tree has more than the " + std::to_string(kUiMakeElementLimit) +
                             " elements one call may hold — nothing was built");
    if (!lua_checkstack(L, 8)) return fail(label, "the tree is nested too deeply");
    const int base = lua_gettop(L);
    std::size_t first = 1;
    lua_rawgeti(L, t, 1);
    if (lua_type(L, -1) == LUA_TSTRING) {
      std::size_t len = 0;
      const char* s = lua_tolstring(L, -1, &len);
      const std::string_view name(s, len);
      const auto kind = ElementKind::parse(name);
      if (!kind) {
        lua_settop(L, base);
        return fail(label, "no element kind called '" + std::string(name) + "' (have: " +
                               vexmora_ui::element_kind_names() + ")");
      }
      out.kind = *kind;
      first = 2;
    }
    lua_settop(L, base);

    // Items, kept on the stack at base + 1 when given.
    lua_pushvalue(L, items_name);
    lua_rawget(L, t);
    const bool has_items = lua_type(L, -1) == LUA_TTABLE;
    if (!has_items && !lua_isnil(L, -1)) {
      lua_settop(L, base);
      return fail(label, "`items` must be a table");
    }
    const int items = base + 1;
    const std::size_t item_count = has_items ? lua_objlen(L, items) : 0;

    // One walk of the table reads the named keys and finds the last child index.
    std::size_t last = 0;
    props.clear();
    lua_pushnil(L);
    while (lua_next(L, t) != 0) {
      if (lua_type(L, -2) != LUA_TSTRING) {
        std::size_t i = 0;
        if (read_whole_index(L, -2, i)) last = std::max(last, i);
        lua_pop(L, 1);
        continue;
      }
      std::size_t len = 0;
      const char* ks = lua_tolstring(L, -2, &len);
      const std::string_view key(ks, len);
      if (key == "key") {
        out.key = read_value_text(L, -1);
      } else if (key == "name") {
        out.name = read_value_text(L, -1);
      } else if (key == "items") {
      } else if (const auto hook = ui_hook_from_key(key)) {
        if (lua_type(L, -1) != LUA_TFUNCTION) {
          lua_settop(L, base);
          return fail(label, std::string(key) + " must be a function");
        }
        lua_pushvalue(L, -1);
        handlers.push_back(InlineHandler{path, *hook, luaL_ref(L, LUA_REGISTRYINDEX)});
      } else {
        auto value = read_prop_value(L, -1);
        if (!value) {
          lua_settop(L, base);
          return fail(label, "`" + std::string(key) +
                                 "` is set to something that isn't a number, string, boolean, colour or list");
        }
        const auto checked = vexmora_ui::check_spec_key(key, *value);
        if (checked == vexmora_ui::ApplyResult::UnknownKey) {
          lua_settop(L, base);
          std::string hint;
          const auto near = vexmora_ui::suggest_spec_keys(key);
          if (!near.empty()) hint = " (did you mean " + join_names(near) + "?)";
          return fail(label, "no UI property called `" + std::string(key) + "`" + hint);
        }
        if (checked == vexmora_ui::ApplyResult::RefusedValue) {
          lua_settop(L, base);
          return fail(label, "`" + std::string(key) + "` does not take " + describe_prop_value(*value) +
                                 "; it takes " + join_names(vexmora_ui::accepted_value_names(key).value_or(
                                                     std::span<const std::string_view>{})));
        }
        if (auto* text = std::get_if<std::string>(&*value); text && text->size() > kUiTextByteLimit) {
          warnings.push_back("ui.make" + label + ": `" + std::string(key) + "` of " + std::to_string(text->size()) +
                             " bytes is more than the " + std::to_string(kUiTextByteLimit) +
                             " a UI text may hold — it is cut there");
          *text = vexmora_core::text::cut_text_copy(*text, kUiTextByteLimit);
        }
        props.emplace_back(key, std::move(*value));
      }
      lua_pop(L, 1);
    }
    // Gathered first so the element's list is sized once.
    out.properties.reserve(props.size());
    for (auto& [key, value] : props) out.properties.emplace_back(key, std::move(value));

    if (last >= first) out.children.reserve(std::min<std::size_t>(last - first + 1, 1024));
    // The label children's messages carry; a leaf (most elements) needs none.
    const std::string child_label =
        last >= first ? label + " > " + std::string(kind_display_name(out.kind)) : std::string();
    bool met_function = false;
    for (std::size_t i = first; i <= last; ++i) {
      lua_rawgeti(L, t, static_cast<int>(i));
      const int entry = lua_gettop(L);
      const int type = lua_type(L, entry);
      if (type == LUA_TNIL) {
        lua_settop(L, entry - 1);
        continue;
      }
      if (type == LUA_TTABLE) {
        if (auto f = child(entry, path, child_label, out)) return f;
      } else if (type == LUA_TFUNCTION) {
        met_function = true;
        const std::size_t calls = has_items ? item_count : 1;
        for (std::size_t k = 1; k <= calls; ++k) {
          lua_pushvalue(L, entry);
          int nargs = 0;
          if (has_items) {
            lua_rawgeti(L, items, static_cast<int>(k));
            lua_pushnumber(L, static_cast<lua_Number>(k));
            nargs = 2;
          }
          if (lua_pcall(L, nargs, 1, 0) != 0) return ReadFailure{{}, true};
          const int result = lua_gettop(L);
          if (lua_type(L, result) == LUA_TTABLE) {
            if (auto f = child(result, path, child_label, out)) return f;
          } else if (!lua_isnil(L, result)) {
            lua_settop(L, base);
            return has_items ? fail(label, "the function for item " + std::to_string(k) +
                                               " returned something that isn't an element table")
                             : fail(label, "a function child must return an element table or nil");
          }
          lua_settop(L, result - 1);
        }
      } else {
        lua_settop(L, base);
        return fail(label, "child " + std::to_string(i) + " is not an element table");
      }
      lua_settop(L, entry - 1);
    }
    lua_settop(L, base);
    if (has_items && !met_function) return fail(label, "`items` needs a function child to turn each item into an element");
    return std::nullopt;
  }

  std::optional<ReadFailure> child(int t, ElementPath& path, const std::string& label, ElementDesc& parent) {
    path.push_back(static_cast<std::uint16_t>(parent.children.size()));
    auto failure = element(t, path, label, parent.children.emplace_back());
    path.pop_back();
    if (failure) parent.children.pop_back();
    return failure;
  }
};

}  // namespace

std::optional<std::string_view> ui_hook_from_key(std::string_view key) {
  if (key.size() <= 2 || !key.starts_with("on")) return std::nullopt;
  const std::string_view rest = key.substr(2);
  const auto first = vexmora_core::text::decode_utf8(rest, 0);
  std::string lowered;
  vexmora_core::text::append_lower(lowered, first.code_point);
  lowered += rest.substr(first.length);
  for (std::string_view hook : kUiHookNames) {
    if (hook == lowered) return hook;
  }
  return std::nullopt;
}

std::string_view kind_display_name(ElementKind kind) {
  static constexpr std::array<std::string_view, 9> names = {"Box",    "Row",   "Col",    "Text",  "Image",
                                                            "Button", "Field", "Slider", "Scroll"};
  return names[kind.value];
}

void release_handlers(lua_State* L, std::span<const InlineHandler> handlers) {
  for (const auto& h : handlers) luaL_unref(L, LUA_REGISTRYINDEX, h.function);
}

namespace {

std::variant<ReadTree, ReadFailure> read_roots(lua_State* L, int t, int items_name) {
  ReadTree tree;
  MakeReader reader{L, tree.handlers, tree.warnings, items_name};
  const auto failed = [&](ReadFailure f) -> std::variant<ReadTree, ReadFailure> {
    // An error value a function child raised stays on top for the caller to raise.
    release_handlers(L, tree.handlers);
    return f;
  };
  lua_rawgeti(L, t, 1);
  const bool list = lua_type(L, -1) == LUA_TTABLE;
  lua_pop(L, 1);
  if (!list) {
    ElementDesc root;
    ElementPath path{0};
    if (auto f = reader.element(t, path, "", root)) return failed(std::move(*f));
    tree.roots.push_back(std::move(root));
    return tree;
  }
  const std::size_t last = read_last_index(L, t);
  for (std::size_t j = 1; j <= last; ++j) {
    lua_rawgeti(L, t, static_cast<int>(j));
    const int entry = lua_gettop(L);
    if (lua_isnil(L, entry)) {
      lua_pop(L, 1);
      continue;
    }
    if (lua_type(L, entry) != LUA_TTABLE) {
      const std::string type(read_type_name(L, entry));
      lua_pop(L, 1);
      return failed(ReadFailure{"ui.make: entry " + std::to_string(j) + " of the tree is not an element table (it is a " +
                                    type +
                                    "). An element is a table; leave it out or set it to nil to show nothing.",
                                false});
    }
    ElementDesc root;
    ElementPath path{static_cast<std::uint16_t>(tree.roots.size())};
    if (auto f = reader.element(entry, path, "", root)) return failed(std::move(*f));
    lua_settop(L, entry - 1);
    tree.roots.push_back(std::move(root));
  }
  return tree;
}

}  // namespace

std::variant<ReadTree, ReadFailure> ui_make_roots(lua_State* L, int tree_index) {
  const int t = tree_index < 0 ? lua_gettop(L) + tree_index + 1 : tree_index;
  if (!lua_checkstack(L, 1)) return ReadFailure{"ui.make: the tree is nested too deeply", false};
  lua_pushliteral(L, "items");
  const int items_name = lua_gettop(L);
  auto read = read_roots(L, t, items_name);
  // Whatever the read left above it (an error value to raise again) stays.
  lua_remove(L, items_name);
  return read;
}

}  // namespace vexmora_script::ui_make
