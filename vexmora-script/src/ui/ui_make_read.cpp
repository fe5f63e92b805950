// Reading a `ui.make` tree: every check happens during the call, so a
// script learns of a bad tree at once and nothing half-read is queued.
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/text.hpp>

#include "vexmora_script/number_text.hpp"
#include "vexmora_script/ui_make.hpp"

namespace vexmora_script::ui_make {

namespace {

using vexmora_ui::ElementDesc;
using vexmora_ui::ElementKind;
using vexmora_ui::UiValue;

// Tables nested deeper than this are refused: a table that holds itself
// would otherwise recurse without end.
constexpr std::size_t kMaxMakeDepth = 200;

// Key and name texts (`make_value_text`): a whole number in the signed
// 32-bit range as its digits, any other number in plain decimal, a string
// as it is, and anything else, or a string that is not UTF-8, empty;
// written over `out`, whose storage is kept.
void make_value_text(lua_State* L, int index, std::string& out) {
  switch (lua_type(L, index)) {
    case LUA_TNUMBER: {
      const double v = lua_tonumber(L, index);
      if (v > -2147483649.0 && v < 2147483648.0 && std::trunc(v) == v) {
        out = std::to_string(static_cast<long long>(v));
      } else {
        out = plain_decimal(v);
      }
      return;
    }
    case LUA_TSTRING: {
      std::size_t len = 0;
      const char* s = lua_tolstring(L, index, &len);
      const std::string_view text(s, len);
      if (!vexmora_core::text::is_utf8(text)) {
        out.clear();
      } else if (!vexmora_core::text::same_text(out, text)) {
        out.assign(text);
      }
      return;
    }
    default: out.clear();
  }
}

bool whole_index(double v, std::size_t& out) {
  if (!(v >= 1.0 && v <= 4294967295.0)) return false;
  const auto i = static_cast<std::uint32_t>(v);
  if (static_cast<double>(i) != v) return false;
  out = i;
  return true;
}

bool read_whole_index(lua_State* L, int index, std::size_t& out) {
  return lua_type(L, index) == LUA_TNUMBER && whole_index(lua_tonumber(L, index), out);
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

// A colour or list property value, or none when the table can be neither.
std::optional<UiValue> read_table_prop_value(lua_State* L, int t) {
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

// A property value written over `out` (a text keeps the storage it had);
// false when the value cannot be one.
bool read_prop_value(lua_State* L, int index, UiValue& out) {
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN: out = lua_toboolean(L, index) != 0; return true;
    case LUA_TNUMBER: out = static_cast<float>(lua_tonumber(L, index)); return true;
    case LUA_TSTRING: {
      std::size_t len = 0;
      const char* s = lua_tolstring(L, index, &len);
      const std::string_view text(s, len);
      if (!vexmora_core::text::is_utf8(text)) return false;
      if (auto* now = std::get_if<std::string>(&out)) {
        // A tree rebuilt every frame mostly says the same again.
        if (!vexmora_core::text::same_text(*now, text)) now->assign(text);
      } else {
        out.emplace<std::string>(text);
      }
      return true;
    }
    case LUA_TTABLE: {
      auto value = read_table_prop_value(L, index < 0 ? lua_gettop(L) + index + 1 : index);
      if (!value) return false;
      out = std::move(*value);
      return true;
    }
    default: return false;
  }
}

std::string describe_make_value(const UiValue& v) {
  if (const auto* n = std::get_if<float>(&v)) return "the number " + plain_decimal_f32(*n);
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

// What a string means as a key of an element table, and as the kind its
// first entry names.
struct KeyMeaning {
  enum Kind : std::uint8_t { Key, Name, Items, Hook, Property, Unknown };
  Kind kind = Unknown;
  bool checks_value = false;  // a property whose values are names, which may be refused
  vexmora_ui::SpecKeyId property{};
  std::optional<ElementKind> element_kind;
  std::string_view hook;  // one of kUiHookNames
};

KeyMeaning key_meaning(std::string_view key) {
  KeyMeaning out;
  out.element_kind = ElementKind::parse(key);
  if (key == "key") {
    out.kind = KeyMeaning::Key;
  } else if (key == "name") {
    out.kind = KeyMeaning::Name;
  } else if (key == "items") {
    out.kind = KeyMeaning::Items;
  } else if (const auto hook = key.starts_with("on") ? ui_hook_from_key(key) : std::nullopt) {
    out.kind = KeyMeaning::Hook;
    out.hook = *hook;
  } else if (const auto id = vexmora_ui::find_spec_key(key)) {
    out.kind = KeyMeaning::Property;
    out.property = *id;
    out.checks_value = vexmora_ui::spec_key_takes_names(*id);
  }
  return out;
}

// Where in the tree an element is, as the kinds of its ancestors below the
// root; made into text (" > Col > Row") only for a message.
struct Crumb {
  const Crumb* parent = nullptr;
  ElementKind kind;
};

std::string crumb_text(const Crumb* at) {
  std::vector<const Crumb*> steps;
  for (; at != nullptr; at = at->parent) steps.push_back(at);
  std::string out;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    out += " > ";
    out += kind_display_name((*it)->kind);
  }
  return out;
}

struct MakeReader {
  lua_State* L;
  std::vector<InlineHandler>& handlers;
  std::vector<std::string>& warnings;
  int items_name;  // the string "items", kept on the stack so it is not made again for each element
  std::uint64_t room = UINT64_MAX;  // what the tree may weigh
  std::size_t elements = 0;
  std::uint64_t texts = 0;  // what the copies of its texts weigh so far

  // Weighs the string at `index` before it is copied (at most `cap` bytes
  // of it are kept); false when the tree's texts would pass the room.
  bool weigh_text(int index, std::size_t cap = SIZE_MAX) {
    if (lua_type(L, index) != LUA_TSTRING) return true;
    const std::uint64_t bytes = std::min<std::uint64_t>(lua_objlen(L, index), cap) * kMadeTextCopies;
    if (bytes > room || texts > room - bytes) return false;
    texts += bytes;
    return true;
  }
  ReadFailure texts_refused(const Crumb* label) const {
    return fail(label, vexmora_core::share_refusal(vexmora_core::BudgetShare::UiElements, "the tree's texts") +
                           " — nothing was built");
  }

  // The meaning of each key string met, by the string's address: a tree
  // names the same few keys on every element, and the strings are the
  // table's own, so one address is one text for as long as no script runs.
  // A function child may change the tables and let strings go, so each call
  // of one starts a new generation, which forgets every entry.
  struct KnownKey {
    const char* text = nullptr;
    std::uint32_t generation = 0;
    KeyMeaning meaning;
  };
  static constexpr std::size_t kKnownKeys = 128;
  std::array<KnownKey, kKnownKeys> known{};
  std::uint32_t generation = 1;

  // Two slots a string may take, so that two keys that meet on one slot
  // do not keep putting each other out.
  const KeyMeaning& meaning_of(const char* text, std::size_t len) {
    const std::size_t at =
        static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(text) * 0x9E3779B97F4A7C15ull) >> 57);
    KnownKey& a = known[at];
    if (a.text == text && a.generation == generation) [[likely]]
      return a.meaning;
    KnownKey& b = known[at ^ 1];
    if (b.text == text && b.generation == generation) return b.meaning;
    KnownKey& slot = a.generation != generation ? a : b;
    slot.meaning = key_meaning(std::string_view(text, len));
    slot.text = text;
    slot.generation = generation;
    return slot.meaning;
  }

  static ReadFailure fail(const Crumb* label, std::string_view text) {
    return ReadFailure{"ui.make" + shorten_breadcrumb(crumb_text(label)) + ": " + std::string(text), false};
  }

  // A wrong kind is told before a wrong `items`, and both before anything the
  // walk of the keys finds: when the walk stops at a fault, these two are
  // looked at first.
  std::optional<ReadFailure> kind_or_items_failure(int t, const Crumb* label) {
    const int top = lua_gettop(L);
    std::optional<ReadFailure> out;
    lua_rawgeti(L, t, 1);
    if (lua_type(L, -1) == LUA_TSTRING) {
      std::size_t len = 0;
      const char* s = lua_tolstring(L, -1, &len);
      const std::string_view name(s, len);
      if (!ElementKind::parse(name))
        out = fail(label, "no element kind called '" + std::string(name) + "' (have: " +
                              vexmora_ui::element_kind_names() + ")");
    }
    if (!out) {
      lua_pushvalue(L, items_name);
      lua_rawget(L, t);
      if (lua_type(L, -1) != LUA_TTABLE && !lua_isnil(L, -1)) out = fail(label, "`items` must be a table");
    }
    lua_settop(L, top);
    return out;
  }

  ReadFailure walk_failure(int t, int base, const Crumb* label, ReadFailure found) {
    auto first = kind_or_items_failure(t, label);
    lua_settop(L, base);
    return first ? std::move(*first) : std::move(found);
  }

  // The property failures the walk can meet, for the value at the top.
  ReadFailure property_failure(std::string_view key, const UiValue* value, vexmora_ui::ApplyResult checked,
                               const Crumb* label) {
    if (value == nullptr)
      return fail(label, "`" + std::string(key) +
                             "` is set to something that isn't a number, string, boolean, colour or list");
    if (checked == vexmora_ui::ApplyResult::UnknownKey) {
      std::string hint;
      const auto near = vexmora_ui::suggest_spec_keys(key);
      if (!near.empty()) hint = " (did you mean " + join_names(near) + "?)";
      return fail(label, "no UI property called `" + std::string(key) + "`" + hint);
    }
    return fail(label, "`" + std::string(key) + "` does not take " + describe_make_value(*value) + "; it takes " +
                           join_names(vexmora_ui::accepted_value_names(key).value_or(std::span<const std::string_view>{})));
  }

  // Reads the element table at `t` (absolute index) into `out`, whose
  // storage (texts, property and child lists) is used again where it can be.
  std::optional<ReadFailure> element(int t, ElementPath& path, const Crumb* label, ElementDesc& out) {
    if (path.size() > kMaxMakeDepth) return fail(label, "the tree is nested too deeply");
    // Building and laying out the tree happens after the script returned,
    // where its time budget does not reach: the call itself is bounded.
    if (++elements > kUiMakeElementLimit)
      return fail(label, "the tree has more than the " + std::to_string(kUiMakeElementLimit) +
                             " elements one call may hold — nothing was built");
    if (!lua_checkstack(L, 8)) return fail(label, "the tree is nested too deeply");
    const int base = lua_gettop(L);
    out.kind = ElementKind{};
    out.key.clear();
    out.name.clear();
    std::size_t first = 1;

    // Items, kept on the stack at base + 1 when given.
    lua_pushnil(L);
    const int items = base + 1;
    bool has_items = false;

    // One walk of the table reads the kind, the named keys and the last child index.
    std::size_t last = 0;
    std::size_t properties = 0;
    lua_pushnil(L);
    while (lua_next(L, t) != 0) {
      const int key_type = lua_type(L, -2);
      if (key_type == LUA_TNUMBER) {
        std::size_t i = 0;
        if (whole_index(lua_tonumber(L, -2), i)) {
          last = std::max(last, i);
          if (i == 1 && lua_type(L, -1) == LUA_TSTRING) {
            std::size_t len = 0;
            const char* s = lua_tolstring(L, -1, &len);
            const auto kind = meaning_of(s, len).element_kind;
            if (!kind) return walk_failure(t, base, label, {});  // the kind's own message comes first
            out.kind = *kind;
            first = 2;
          }
        }
        lua_settop(L, -2);
        continue;
      }
      if (key_type != LUA_TSTRING) {
        lua_settop(L, -2);
        continue;
      }
      std::size_t len = 0;
      const char* ks = lua_tolstring(L, -2, &len);
      const KeyMeaning& meaning = meaning_of(ks, len);
      switch (meaning.kind) {
        case KeyMeaning::Key:
          if (!weigh_text(-1)) return walk_failure(t, base, label, texts_refused(label));
          make_value_text(L, -1, out.key);
          break;
        case KeyMeaning::Name:
          if (!weigh_text(-1)) return walk_failure(t, base, label, texts_refused(label));
          make_value_text(L, -1, out.name);
          break;
        case KeyMeaning::Items:
          if (lua_type(L, -1) == LUA_TTABLE) {
            lua_pushvalue(L, -1);
            lua_replace(L, items);
            has_items = true;
          } else {
            return walk_failure(t, base, label, {});  // a wrong `items` is told as such
          }
          break;
        case KeyMeaning::Hook: {
          if (lua_type(L, -1) != LUA_TFUNCTION)
            return walk_failure(t, base, label, fail(label, std::string(ks, len) + " must be a function"));
          lua_pushvalue(L, -1);
          handlers.push_back(InlineHandler{path, meaning.hook, luaL_ref(L, LUA_REGISTRYINDEX)});
          break;
        }
        case KeyMeaning::Unknown:
        case KeyMeaning::Property: {
          const std::string_view key(ks, len);
          if (!weigh_text(-1, kUiTextByteLimit)) return walk_failure(t, base, label, texts_refused(label));
          auto& slot = properties < out.properties.size() ? out.properties[properties]
                                                          : out.properties.emplace_back();
          if (!read_prop_value(L, -1, slot.second))
            return walk_failure(t, base, label, property_failure(key, nullptr, {}, label));
          const auto checked = meaning.kind == KeyMeaning::Unknown ? vexmora_ui::ApplyResult::UnknownKey
                               : meaning.checks_value ? vexmora_ui::check_spec_value(meaning.property, slot.second)
                                                      : vexmora_ui::ApplyResult::Applied;
          if (checked != vexmora_ui::ApplyResult::Applied)
            return walk_failure(t, base, label, property_failure(key, &slot.second, checked, label));
          if (auto* text = std::get_if<std::string>(&slot.second); text && text->size() > kUiTextByteLimit) {
            warnings.push_back("ui.make" + crumb_text(label) + ": `" + std::string(key) + "` of " + std::to_string(text->size()) +
                               " bytes is more than the " + std::to_string(kUiTextByteLimit) +
                               " a UI text may hold — it is cut there");
            *text = vexmora_core::text::cut_text_copy(*text, kUiTextByteLimit);
          }
          if (!vexmora_core::text::same_text(slot.first, key)) slot.first.assign(key);
          ++properties;
          break;
        }
      }
      lua_settop(L, -2);
    }
    out.properties.resize(properties);

    if (last >= first) out.children.reserve(std::min<std::size_t>(last - first + 1, 1024));
    // Where the children's messages say they are.
    const Crumb child_crumb{label, out.kind};
    const Crumb* child_label = &child_crumb;
    const std::size_t item_count = has_items ? lua_objlen(L, items) : 0;
    std::size_t children = 0;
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
        if (auto f = child(entry, path, child_label, out, children)) return f;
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
          const int status = lua_pcall(L, nargs, 1, 0);
          ++generation;
          if (status != 0) return ReadFailure{{}, true};
          const int result = lua_gettop(L);
          if (lua_type(L, result) == LUA_TTABLE) {
            if (auto f = child(result, path, child_label, out, children)) return f;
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
    out.children.resize(children);
    lua_settop(L, base);
    if (has_items && !met_function) return fail(label, "`items` needs a function child to turn each item into an element");
    return std::nullopt;
  }

  // Reads a child into the parent's next place, reusing the element kept there.
  std::optional<ReadFailure> child(int t, ElementPath& path, const Crumb* label, ElementDesc& parent,
                                   std::size_t& children) {
    path.push_back(static_cast<std::uint16_t>(children));
    ElementDesc& slot = children < parent.children.size() ? parent.children[children] : parent.children.emplace_back();
    auto failure = element(t, path, label, slot);
    path.pop_back();
    if (!failure) ++children;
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

std::variant<ReadTree, ReadFailure> read_roots(lua_State* L, int t, int items_name, std::vector<ElementDesc> reuse,
                                               std::uint64_t room) {
  ReadTree tree;
  tree.roots = std::move(reuse);
  MakeReader reader{L, tree.handlers, tree.warnings, items_name, room};
  const auto failed = [&](ReadFailure f) -> std::variant<ReadTree, ReadFailure> {
    // An error value a function child raised stays on top for the caller to raise.
    release_handlers(L, tree.handlers);
    return f;
  };
  std::size_t roots = 0;
  const auto next_root = [&]() -> ElementDesc& {
    return roots < tree.roots.size() ? tree.roots[roots] : tree.roots.emplace_back();
  };
  lua_rawgeti(L, t, 1);
  const bool list = lua_type(L, -1) == LUA_TTABLE;
  lua_pop(L, 1);
  // The elements are weighed once the tree is read, so that a tree past the
  // count one call may hold is told so first.
  const auto weighed = [&]() -> std::optional<ReadFailure> {
    const std::uint64_t elements = std::uint64_t{reader.elements} * kMadeElementBytes;
    if (elements > room || reader.texts > room - elements)
      return ReadFailure{"ui.make: " +
                             vexmora_core::share_refusal(vexmora_core::BudgetShare::UiElements,
                                                         "the tree's " + std::to_string(reader.elements) +
                                                             " elements and their texts") +
                             " — nothing was built",
                         false};
    tree.weighed = elements + reader.texts;
    return std::nullopt;
  };
  if (!list) {
    ElementPath path{0};
    if (auto f = reader.element(t, path, nullptr, next_root())) return failed(std::move(*f));
    tree.roots.resize(1);
    if (auto f = weighed()) return failed(std::move(*f));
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
    ElementPath path{static_cast<std::uint16_t>(roots)};
    if (auto f = reader.element(entry, path, nullptr, next_root())) return failed(std::move(*f));
    lua_settop(L, entry - 1);
    ++roots;
  }
  tree.roots.resize(roots);
  if (auto f = weighed()) return failed(std::move(*f));
  return tree;
}

}  // namespace

std::variant<ReadTree, ReadFailure> ui_make_roots(lua_State* L, int tree_index, std::vector<ElementDesc> reuse,
                                                  std::uint64_t room) {
  const int t = tree_index < 0 ? lua_gettop(L) + tree_index + 1 : tree_index;
  if (!lua_checkstack(L, 1)) return ReadFailure{"ui.make: the tree is nested too deeply", false};
  lua_pushliteral(L, "items");
  const int items_name = lua_gettop(L);
  auto read = read_roots(L, t, items_name, std::move(reuse), room);
  // Whatever the read left above it (an error value to raise again) stays.
  lua_remove(L, items_name);
  return read;
}

}  // namespace vexmora_script::ui_make
