// Command-line checks of the terrain field:
//   field_harness planet FILE.ron   generates the planet the settings describe
//     and prints "chunks <n> dense <d> bytes <b> fnv <FNV-1a 64 of its snapshot>"
//   field_harness read FILE         reads a chunk file and prints
//     "voxel <size> default 0x<colour> chunks <n> dense <d>" or "rejected"
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "vexmora_field/chunks.hpp"
#include "vexmora_field/terrain.hpp"

namespace {

using namespace vexmora_field;

bool slurp(const char* path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::size_t dense_count(const Field& field) {
  std::size_t n = 0;
  for (const auto& [key, chunk] : field.chunks()) n += std::holds_alternative<DenseChunk>(chunk) ? 1 : 0;
  return n;
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: field_harness planet FILE.ron | read FILE\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::vector<std::uint8_t> bytes;
  if (!slurp(argv[2], bytes)) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  if (mode == "planet") {
    auto fill = PlanetFill::deserialize(std::string(bytes.begin(), bytes.end()));
    if (!fill) {
      std::fprintf(stderr, "%s\n", fill.error().message.c_str());
      return 1;
    }
    auto field = generate_planet(*fill);
    if (!field) {
      std::fprintf(stderr, "%s\n", field.error().message.c_str());
      return 1;
    }
    const std::vector<std::uint8_t> snap = field->snapshot();
    std::printf("chunks %zu dense %zu bytes %zu fnv %016" PRIx64 "\n", field->chunks().size(), dense_count(*field),
                snap.size(), fnv1a(snap));
    return 0;
  }
  if (mode == "read") {
    auto field = read_field_chunk_file(bytes);
    if (!field) {
      std::printf("rejected\n");
      return 0;
    }
    std::printf("voxel %g default 0x%08x chunks %zu dense %zu\n", static_cast<double>(field->voxel_size()),
                field->default_colour(), field->chunks().size(), dense_count(*field));
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", argv[1]);
  return 2;
}
