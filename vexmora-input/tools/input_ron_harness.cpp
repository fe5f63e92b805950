// Reads a file as an action map and prints either the reading error
// ("line:column: message") or the map written back.
//
//   input_ron_harness <file>     ("-" reads standard input)
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "vexmora_input/map.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <file>\n";
    return 2;
  }
  std::string text;
  if (std::string(argv[1]) == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::cerr << "cannot open " << argv[1] << "\n";
      return 2;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
