#include "vexmora_script/save_api.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/door.hpp>
#include <vexmora_core/text.hpp>
#include <vx_luau/budget.hpp>

#include "online/script_number.hpp"
#include "runtime/function_record.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/data_files.hpp"
#include "vexmora_script/game_files.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/repl_value.hpp"

namespace vexmora_script {

namespace fs = std::filesystem;
using vexmora_core::save::encoded_value_len;
using vexmora_core::save::SaveValue;

bool valid_slot_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

fs::path save_slot_path(const fs::path& data_dir, std::string_view slot) {
  return data_dir / "save" / (std::string(slot) + ".ron");
}

void load_save_slot(SaveStore& store, const fs::path& data_dir) {
  if (store.loaded) return;
  // Loaded before reading: a file that fails is not tried again.
  store.loaded = true;
  store.values.clear();
  store.bytes = 0;
  store.keep_broken_file = false;
  vexmora_core::text::TextFileFailure failure;
  const vexmora_core::door::RootScope root(data_dir);
  auto text = vexmora_core::text::read_text_file(save_slot_path(data_dir, store.slot), &failure);
  if (!text) {
    store.keep_broken_file =
        !(failure.kind == vexmora_core::text::TextFileFailure::Kind::System && failure.os_error == ENOENT);
    return;
  }
  bool too_many = false;
  auto parsed = parse_save_slot_text(*text, kSaveMaxKeys, &too_many);
  if (!parsed) {
    store.keep_broken_file = true;
    // A slot no game could have written: every later save would be refused
    // on the key cap, so it is set aside like a damaged one, and said so.
    if (too_many)
      store.load_warning = "save: the slot file " + store.slot + ".ron holds more keys than the " +
                           std::to_string(kSaveMaxKeys) + " a slot may hold — it is kept as " + store.slot +
                           ".ron.broken at the next save, and the game goes on with a fresh slot";
    return;
  }
  store.values = std::move(*parsed);
  for (const auto& [key, value] : store.values) store.bytes += encoded_value_len(value);
}

vexmora_core::Status save_write_ron(SaveStore& store, const fs::path& data_dir, GameFiles* game_files,
                                    const DataFolders* folders) {
  if (!store.loaded || !store.dirty) return {};
  namespace door = vexmora_core::door;
  // The slot is reached beneath its folder: a `save` that is a link out of
  // it is neither read nor written.
  const door::RootScope root(data_dir);
  const fs::path file = save_slot_path(data_dir, store.slot);
  const fs::path folder = file.parent_path();
  // A link that leads out is named as the cause, not the folder it stands for.
  const auto led_out = [&]() -> std::optional<std::string> {
    const auto link = link_out_of(data_dir, file);
    if (!link) return std::nullopt;
    const bool project = !folders || !folders->data;
    return "save: the slot " + store.slot + " was not written: the link `" +
           vexmora_core::text::utf8_lossy(link->generic_string()) + "` leads out of " +
           (project ? "the project" : "the player's folder") + ", and a link is followed only while it stays inside";
  };
  if (auto made = door::make_folders(folder); !made) {
    if (auto text = led_out()) return vexmora_core::fail(std::move(*text));
    return vexmora_core::fail("save: create " + folder.string() + ": " + made.error().message);
  }
  auto text = write_save_slot_text(store.values);
  if (!text) return vexmora_core::fail("save: serialize: " + text.error().message);
  if (store.keep_broken_file) {
    // Best effort: the save goes ahead even when the copy cannot be made.
    fs::path broken = file;
    broken += ".broken";
    if (auto old = door::read_file(file, std::size_t{1} << 30)) (void)door::write_file(broken, *old, false);
    store.keep_broken_file = false;
  }
  // Weighed before it is written: past the game's bound the slot file keeps
  // what was saved before.
  std::optional<GameWrite> weighed;
  if (game_files && folders) {
    const ScriptRoots roots(*folders);
    weighed = game_write_of(*game_files, *folders, file);
    if (auto refused = game_write_refusal(*game_files, *weighed, text->size(),
                                          "save: the slot " + store.slot + " was not written: "))
      return vexmora_core::fail(std::move(*refused));
  }
  // A temporary file of its own name beside the slot, flushed and renamed
  // over it: a kill leaves the old slot or the new one, and two players on
  // one folder never share a temporary file.
  auto wrote = door::write_file(file, *text, false);
  if (weighed) {
    const ScriptRoots roots(*folders);
    settle_game_write(*game_files, *folders, *weighed);
  }
  if (!wrote) {
    if (auto text = led_out()) return vexmora_core::fail(std::move(*text));
    return vexmora_core::fail("save: write " + file.string() + ": " + wrote.error().message);
  }
  store.dirty = false;
  return {};
}

void flush_save_store(ScriptHost& host) {
  const DataFolders folders = data_folders_of(host);
  const fs::path dir = user_data_dir(folders.project, folders.data);
  vexmora_core::Status st;
  {
    auto store = host.save_store->borrow_mut();
    st = save_write_ron(*store, dir, &*host.game_files->borrow_mut(), &folders);
  }
  if (!st) push_host_message(*host.console, 2, st.error().message);
}

// ---- the script functions ----

namespace {

struct SaveCells {
  Shared<SaveStore> store;
  Shared<fs::path> project;
  Shared<std::optional<fs::path>> data;
  Shared<ConsoleQueue> console;
  Shared<GameFiles> game_files;

  fs::path dir() const { return user_data_dir(*project->borrow(), *data->borrow()); }
  DataFolders folders() const { return {*project->borrow(), *data->borrow()}; }
  // The slot written within the game's bound.
  vexmora_core::Status write(SaveStore& s) const {
    const DataFolders f = folders();
    return save_write_ron(s, user_data_dir(f.project, f.data), &*game_files->borrow_mut(), &f);
  }
};

void warn_slot_set_aside(const SaveCells& cells, SaveStore& store) {
  if (store.load_warning.empty()) return;
  push_host_message(*cells.console, 1, std::move(store.load_warning));
  store.load_warning.clear();
}

// A string argument: a string that is UTF-8, or a number as its text.
std::string_view save_text_arg(lua_State* L, int arg, const char* call) {
  const int t = lua_type(L, arg);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) argument_error(L, arg, call, "string");
  std::size_t len = 0;
  const char* s = lua_tolstring(L, arg, &len);
  if (!vexmora_core::text::is_utf8(std::string_view(s, len))) argument_error(L, arg, call, "UTF-8 string");
  return {s, len};
}

// The bodies answer how many results they pushed, or -1 after pushing the
// message to raise: the C++ values they hold are gone before the error
// leaves the function.
int raise_if_failed(lua_State* L, int pushed) { return pushed < 0 ? lua_error(L) : pushed; }

void push_save_message(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
}

int save_set_body(lua_State* L, std::string_view key) {
  auto& cells = runtime::record_of<SaveCells>(L);
  // A value whose strings alone pass what a slot may hold is refused
  // before the rest of it is copied.
  auto value = lua_to_repl_value(L, 2, 0, kReplValueLimit, kSaveMaxBytes);
  if (!value && value.error().message.empty()) {
    value = SaveValue::nil();  // the walk's tree is gone before the error leaves
    vx_luau::stop_if_over_budget(L);
  }
  if (!value) {
    push_save_message(L, "save.set(\"" + std::string(key) + "\"): " + value.error().message);
    return -1;
  }
  const fs::path dir = cells.dir();
  std::string refusal;
  {
    auto store = cells.store->borrow_mut();
    load_save_slot(*store, dir);
    warn_slot_set_aside(cells, *store);
    const std::uint64_t added = encoded_value_len(*value);
    auto it = store->values.find(std::string(key));
    const std::uint64_t old = it == store->values.end() ? 0 : encoded_value_len(it->second);
    // Only a new key counts against the cap: changing one the slot holds
    // never fails on it.
    if (it == store->values.end() && store->values.size() >= kSaveMaxKeys) {
      refusal =
          "the slot already holds " + std::to_string(kSaveMaxKeys) +
          " keys. A save is for what the player did, not for everything the game computed — put a table "
          "under one key, or delete what is stale";
    } else {
      const std::uint64_t kept = store->bytes > old ? store->bytes - old : 0;
      const std::uint64_t total = kept > std::numeric_limits<std::uint64_t>::max() - added
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : kept + added;
      if (total > kSaveMaxBytes) {
        refusal = "the slot would be " + std::to_string(total) + " bytes, more than the " +
                  std::to_string(kSaveMaxBytes) + " it may hold";
      } else if (it == store->values.end()) {
        store->values.emplace(std::string(key), std::move(*value));
        store->bytes = total;
        store->dirty = true;
      } else {
        it->second = std::move(*value);
        store->bytes = total;
        store->dirty = true;
      }
    }
  }
  if (!refusal.empty()) {
    push_save_message(L, "save.set(\"" + std::string(key) + "\"): " + refusal);
    return -1;
  }
  return 0;
}

int save_set_fn(lua_State* L) {
  vx_luau::stop_if_over_budget(L);
  std::string_view key = save_text_arg(L, 1, "save.set");
  return raise_if_failed(L, save_set_body(L, key));
}

int save_get_body(lua_State* L, std::string_view key) {
  auto& cells = runtime::record_of<SaveCells>(L);
  const fs::path dir = cells.dir();
  std::optional<SaveValue> found;
  {
    auto store = cells.store->borrow_mut();
    load_save_slot(*store, dir);
    warn_slot_set_aside(cells, *store);
    auto it = store->values.find(std::string(key));
    if (it != store->values.end()) found = it->second;
  }
  if (!found) {
    lua_settop(L, 2);  // the default, or nil when left out
    return 1;
  }
  auto st = repl_value_to_lua(L, *found);
  if (!st) {
    push_save_message(L, st.error().message);
    return -1;
  }
  return 1;
}

int save_get_fn(lua_State* L) {
  vx_luau::stop_if_over_budget(L);
  std::string_view key = save_text_arg(L, 1, "save.get");
  return raise_if_failed(L, save_get_body(L, key));
}

int save_delete_fn(lua_State* L) {
  std::string_view key = save_text_arg(L, 1, "save.delete");
  bool removed = false;
  {
    auto& cells = runtime::record_of<SaveCells>(L);
    const fs::path dir = cells.dir();
    auto store = cells.store->borrow_mut();
    load_save_slot(*store, dir);
    warn_slot_set_aside(cells, *store);
    auto it = store->values.find(std::string(key));
    if (it != store->values.end()) {
      const std::uint64_t size = encoded_value_len(it->second);
      store->bytes = store->bytes > size ? store->bytes - size : 0;
      store->values.erase(it);
      store->dirty = true;
      removed = true;
    }
  }
  lua_pushboolean(L, removed);
  return 1;
}

// The slot-name argument of `call`, checked; -1 after pushing the refusal.
int slot_name_arg(lua_State* L, const char* call, std::string_view& name) {
  const int t = lua_type(L, 1);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) argument_error(L, 1, call, "string");
  std::size_t len = 0;
  const char* s = lua_tolstring(L, 1, &len);
  name = std::string_view(s, len);
  if (valid_slot_name(name)) return 0;
  push_save_message(
      L, std::string(call) + "(\"" + std::string(name) + "\"): slot names are letters/digits/-/_ (max 64)");
  return -1;
}

int save_slot_body(lua_State* L) {
  auto& cells = runtime::record_of<SaveCells>(L);
  if (lua_isnoneornil(L, 1)) {
    std::string slot = cells.store->borrow()->slot;
    lua_pushlstring(L, slot.data(), slot.size());
    return 1;
  }
  std::string_view name;
  if (slot_name_arg(L, "save.slot", name) < 0) return -1;
  const fs::path dir = cells.dir();
  vexmora_core::Status written;
  {
    auto store = cells.store->borrow_mut();
    if (store->slot != name) {
      // The old slot is written first; when that fails the switch still
      // happens and the message says what was lost.
      written = cells.write(*store);
      store->slot = std::string(name);
      store->values.clear();
      store->bytes = 0;
      store->loaded = false;
      store->dirty = false;
      store->keep_broken_file = false;
    }
  }
  if (!written) push_host_message(*cells.console, 2, written.error().message);
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}

int save_slot_fn(lua_State* L) { return raise_if_failed(L, save_slot_body(L)); }

int save_delete_slot_body(lua_State* L) {
  auto& cells = runtime::record_of<SaveCells>(L);
  std::string_view name;
  if (slot_name_arg(L, "save.deleteSlot", name) < 0) return -1;
  const fs::path dir = cells.dir();
  {
    auto store = cells.store->borrow_mut();
    if (store->slot == name) {
      // An empty, usable slot at once: the old file is not read again.
      store->values.clear();
      store->bytes = 0;
      store->loaded = true;
      store->dirty = false;
      store->keep_broken_file = false;
    }
  }
  const vexmora_core::door::RootScope root(dir);
  const bool removed = vexmora_core::door::remove_file(save_slot_path(dir, name)).has_value();
  lua_pushboolean(L, removed);
  return 1;
}

int save_delete_slot_fn(lua_State* L) { return raise_if_failed(L, save_delete_slot_body(L)); }

int save_flush_fn(lua_State* L) {
  auto& cells = runtime::record_of<SaveCells>(L);
  bool ok = true;
  {
    const fs::path dir = cells.dir();
    vexmora_core::Status st;
    {
      auto store = cells.store->borrow_mut();
      st = cells.write(*store);
    }
    if (!st) {
      push_host_message(*cells.console, 2, st.error().message);
      ok = false;
    }
  }
  lua_pushboolean(L, ok);
  return 1;
}

}  // namespace

void install_save_table(ScriptHost& host, const InstallOptions& options) {
  online::StagedTable save("save");
  SaveCells cells{host.save_store, host.project_folder, host.data_folder, host.console, host.game_files};
  auto function = [&](const char* field, lua_CFunction fn) {
    return save.with_table({{std::string("save.") + field, "function"}}, [cells, field, fn](lua_State* L) {
      runtime::push_script_function(L, cells, fn);
      lua_setfield(L, -2, field);
    });
  };
  // Each name is set on its own; one that fails is left out.
  if (run_silent_step(host, options, save.make())) {
    run_silent_step(host, options, function("set", save_set_fn));
    run_silent_step(host, options, function("get", save_get_fn));
    run_silent_step(host, options, function("delete", save_delete_fn));
    run_silent_step(host, options, function("deleteSlot", save_delete_slot_fn));
    run_silent_step(host, options, function("slot", save_slot_fn));
    run_silent_step(host, options, function("flush", save_flush_fn));
    run_silent_step(host, options, save.publish());
  }
  save.release(host.state());
}

}  // namespace vexmora_script
