// Translated chunks compiled once a process: the engine's own chunks run on
// every state it opens, and a second host loads the game's scripts again.
// The virtual machine's bytecode of a chunk keeps its name, its lines and
// its names of locals and upvalues, so a function loaded from it behaves
// and errs exactly as one compiled from the text.
#include <mutex>
#include <string>
#include <unordered_map>

#include <vexmora_core/panic.hpp>

#include "runtime.hpp"

namespace vx_luau {

namespace {

class CompiledChunks {
 public:
  // The bytecode of `key`, empty when there is none yet.
  std::string find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = codes_.find(key);
    return it == codes_.end() ? std::string() : it->second;
  }
  void keep(std::string key, std::string code) {
    std::lock_guard lock(mutex_);
    const std::size_t size = key.size() + code.size();
    if (size > kMaxBytes) return;
    bytes_ += size;
    if (bytes_ > kMaxBytes) {  // starts over when it grows large
      codes_.clear();
      bytes_ = size;
    }
    codes_.emplace(std::move(key), std::move(code));
  }

 private:
  static constexpr std::size_t kMaxBytes = 16u << 20;
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> codes_;
  std::size_t bytes_ = 0;
};

CompiledChunks& compiled_chunks() {
  static CompiledChunks* chunks = new CompiledChunks;  // outlives every state
  return *chunks;
}

int append_code(lua_State*, const void* p, size_t size, void* out) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
  return 0;
}

}  // namespace

int load_compiled_text(lua_State* L, std::string_view lua, const std::string& vm_name) {
  std::string key;
  key.reserve(vm_name.size() + 1 + lua.size());
  key.append(vm_name).push_back('\0');
  key.append(lua);
  const std::string code = compiled_chunks().find(key);
  if (!code.empty() && luaL_loadbuffer(L, code.data(), code.size(), vm_name.c_str()) == 0) return 0;
  if (!code.empty()) lua_pop(L, 1);  // never expected: compiled from the text below instead
  const int rc = luaL_loadbuffer(L, lua.data(), lua.size(), vm_name.c_str());
  if (rc != 0) return rc;
  std::string dumped;
  if (lua_dump(L, append_code, &dumped) == 0 && !dumped.empty()) compiled_chunks().keep(std::move(key), std::move(dumped));
  return 0;
}

void push_compiled_shortcut(lua_State* L, std::string_view lua, const std::string& vm_name, int upvalues) {
  if (load_compiled_text(L, lua, vm_name) != 0) vexmora_core::panic("the script VM could not start");
  lua_insert(L, -upvalues - 1);
  lua_call(L, upvalues, 1);
}

}  // namespace vx_luau
