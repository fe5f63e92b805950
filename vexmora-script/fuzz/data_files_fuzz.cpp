// Bytes as one call of an `assets` file function on a project laid out with
// links: a folder link out of the project, links out of the player's folder
// to a folder, a file and a missing file, and a link that stays inside. The
// input is an operation letter, a space, the path up to a newline and then
// the text to write. No crash, and no call reads, writes, creates or
// removes anything outside: the outside folder is the same after every call.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

extern "C" {
#include <lua.h>
}

#include <vexmora_core/panic.hpp>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"

namespace data_files_fuzz {
namespace fs = std::filesystem;

void data_files_fuzz_put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

/// Every entry under `folder` (links not followed) with a file's bytes.
std::map<std::string, std::string> data_files_fuzz_snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string bytes = "(folder)";
    if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      bytes = s.str();
    }
    out.emplace(it->path().lexically_relative(folder).generic_string(), std::move(bytes));
  }
  return out;
}

struct DataFilesFuzzLayout {
  fs::path base, project, outside;
  std::map<std::string, std::string> outside_before;

  DataFilesFuzzLayout() {
    base = fs::temp_directory_path() / ("vexmora_data_files_fuzz_" + std::to_string(::getpid()));
    fs::remove_all(base);
    project = base / "proj";
    outside = base / "outside";
    const fs::path user = project / "save" / "user";
    data_files_fuzz_put(outside / "file.txt", "outside text");
    data_files_fuzz_put(outside / "victim.txt", "victim");
    data_files_fuzz_put(outside / "target.txt", "target");
    data_files_fuzz_put(project / "levels" / "one.txt", "one");
    data_files_fuzz_put(user / "notes.txt", "notes");
    fs::create_directory_symlink(outside, project / "lnk");
    fs::create_directory_symlink(outside, user / "ulnk");
    fs::create_directory_symlink(outside, user / "victims");
    fs::create_symlink(outside / "target.txt", user / "ulnkfile.txt");
    fs::create_symlink(outside / "absent.txt", user / "dangling.txt");
    fs::create_directory_symlink(project / "levels", project / "alias");
    fs::create_directory_symlink("/", project / "root");
    outside_before = data_files_fuzz_snapshot(outside);
  }
  ~DataFilesFuzzLayout() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

constexpr const char* kDataFilesFuzzCalls[] = {"readText", "readBytes", "readJson",    "writeText",
                                                "writeBytes", "remove",  "getContents", "getFile"};

const char* data_files_fuzz_call(char op) {
  switch (op) {
    case 'r': return "readText";
    case 'b': return "readBytes";
    case 'j': return "readJson";
    case 'w': return "writeText";
    case 'W': return "writeBytes";
    case 'x': return "remove";
    case 'g': return "getContents";
    case 'f': return "getFile";
    default: return kDataFilesFuzzCalls[static_cast<unsigned char>(op) % 8];
  }
}

}  // namespace data_files_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace data_files_fuzz;
  static DataFilesFuzzLayout layout;
  static vexmora_script::ScriptHost host = [] {
    vexmora_script::ScriptHost h = vexmora_script::install_global_api();
    *h.project_folder->borrow_mut() = layout.project;
    *h.data_folder->borrow_mut() = std::nullopt;  // `user://` is the project's save/user
    return h;
  }();
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const char* call = data_files_fuzz_call(input[0]);
  std::string_view rest = input.substr(input.size() > 1 && input[1] == ' ' ? 2 : 1);
  const std::size_t line = rest.find('\n');
  const std::string_view path = rest.substr(0, line);
  const std::string_view text = line == std::string_view::npos ? std::string_view() : rest.substr(line + 1);

  lua_State* L = host.state();
  lua_settop(L, 0);
  lua_getglobal(L, "assets");
  if (!lua_istable(L, -1)) vexmora_core::panic("the assets table is missing");
  lua_getfield(L, -1, call);
  lua_pushlstring(L, path.data(), path.size());
  lua_pushlstring(L, text.data(), text.size());
  (void)lua_pcall(L, 2, LUA_MULTRET, 0);  // a refusal is a result or a raised error, both fine
  lua_settop(L, 0);
  (void)vexmora_script::drain_console(host);

  if (data_files_fuzz_snapshot(layout.outside) != layout.outside_before)
    vexmora_core::panic(std::string("assets.") + call + " changed a file outside the project");
  return 0;
}
