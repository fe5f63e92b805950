// Reads a file as an action map and prints either the reading error
// ("line:column: message") or the map written back.
//
//   input_ron_harness <file>            ("-" reads standard input)
//   input_ron_harness --open <folder>   seeds and loads the folder's input.ron
//                                       as opening a project does, printing the
//                                       seeding lines, the console lines and
//                                       "map: " with the action names
#include <iostream>
#include <iterator>
#include <string>

#include "vexmora_core/door.hpp"
#include "vexmora_input/map.hpp"
#include "vexmora_input/system.hpp"

namespace {
int open_folder(const char* folder) {
  // The folder is opened as a project is: its files are reached beneath it.
  const vexmora_core::door::RootScope root(folder);
  vexmora_input::seed_input_ron(folder, std::cout);
  vexmora_input::system::InputState state;
  for (const auto& line : vexmora_input::load_input_bindings(state, folder))
    std::cout << (line.error ? "error: " : "warning: ") << line.text << "\n";
  std::cout << "map: ";
  for (std::size_t i = 0; i < state.map.actions.size(); ++i)
    std::cout << (i ? ", " : "") << state.map.actions[i].name;
  std::cout << "\n";
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--open") return open_folder(argv[2]);
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <file> | --open <folder>\n";
    return 2;
  }
  std::string text;
  if (std::string(argv[1]) == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    // The tool's own input, read as named.
    auto bytes = vexmora_core::door::own::read_file(argv[1]);
    if (!bytes) {
      std::cerr << "cannot open " << argv[1] << ": " << bytes.error().message << "\n";
      return 2;
    }
    text = std::move(*bytes);
  }
  auto map = vexmora_input::input_map_read_ron(text);
  if (!map) {
    std::cout << map.error().message << "\n";
    return 1;
  }
  auto written = vexmora_input::input_map_to_ron(*map);
  if (!written) {
    std::cout << written.error().message << "\n";
    return 1;
  }
  std::cout << *written << "\n";
  return 0;
}
