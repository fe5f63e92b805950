// Command-line checks of the terrain field:
//   field_harness planet FILE.ron   generates the planet the settings describe
//     and prints "chunks <n> dense <d> bytes <b> fnv <FNV-1a 64 of its snapshot>"
//   field_harness read FILE         reads a chunk file and prints
//     "voxel <size> default 0x<colour> chunks <n> dense <d>" or "rejected"
//   field_harness weld FILE.ron STRIDE   generates the planet, meshes every
//     dense chunk at the stride without skirts, welds the meshes by position
//     (to 1e-4 voxel) and prints "chunks <c> vertices <v> triangles <t>
//     open <edges not in exactly two opposite triangles> euler <V - E + F>"
//   field_harness fill FILE.ron     reads the planet settings and prints "ok"
//     or the reading error ("line:column: message")
//   field_harness bake FILE.cfield  reads a chunk file and prints the terrain
//     volume baked from it: "dims <nx> <ny> <nz> centre <x y z> half <x y z>"
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "vexmora_core/door.hpp"
#include "vexmora_field/chunks.hpp"
#include "vexmora_field/mesher.hpp"
#include "vexmora_field/terrain.hpp"
#include "vexmora_field/volume.hpp"
#include "mesh_weld.hpp"

namespace {

using namespace vexmora_field;

// The tool's own input, read as named.
bool slurp(const char* path, std::vector<std::uint8_t>& out) {
  auto bytes = vexmora_core::door::own::read_file(path);
  if (!bytes) return false;
  out.assign(bytes->begin(), bytes->end());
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
  if (argc != 3 && !(argc == 4 && std::string(argv[1]) == "weld")) {
    std::fprintf(stderr,
                 "usage: field_harness planet FILE.ron | fill FILE.ron | read FILE | bake FILE.cfield | weld "
                 "FILE.ron STRIDE\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::vector<std::uint8_t> bytes;
  if (!slurp(argv[2], bytes)) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  if (mode == "planet" || mode == "weld") {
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
    if (mode == "weld") {
      char* end = nullptr;
      const long stride = std::strtol(argv[3], &end, 10);
      if (end == argv[3] || *end != '\0' || stride < 0 || stride > 64) {
        std::fprintf(stderr, "stride must be a whole number from 0 to 64\n");
        return 2;
      }
      std::vector<ChunkMesh> meshes;
      for (const ChunkKey& key : field->dense_chunk_keys())
        meshes.push_back(mesh_chunk_job(*field, key, static_cast<std::int32_t>(stride), false));
      std::vector<const ChunkMesh*> list;
      for (const ChunkMesh& m : meshes) list.push_back(&m);
      const weld::Topology t = weld::topology(weld::weld_meshes(list, 1e-4f * field->voxel_size()));
      std::printf("chunks %zu vertices %zu triangles %zu open %zu euler %lld\n", meshes.size(), t.vertices,
                  t.triangles, t.open, t.euler());
      return 0;
    }
    const std::vector<std::uint8_t> snap = field->snapshot();
    std::printf("chunks %zu dense %zu bytes %zu fnv %016" PRIx64 "\n", field->chunks().size(), dense_count(*field),
                snap.size(), fnv1a(snap));
    return 0;
  }
  if (mode == "fill") {
    auto fill = PlanetFill::deserialize(std::string(bytes.begin(), bytes.end()));
    std::printf("%s\n", fill ? "ok" : fill.error().message.c_str());
    return fill ? 0 : 1;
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
  if (mode == "bake") {
    auto field = read_field_chunk_file(bytes);
    if (!field) {
      std::printf("rejected\n");
      return 0;
    }
    const TerrainVolume v = bake_terrain_volume(*field);
    std::printf("dims %u %u %u centre %g %g %g half %g %g %g\n", v.nx, v.ny, v.nz, static_cast<double>(v.centre.x),
                static_cast<double>(v.centre.y), static_cast<double>(v.centre.z), static_cast<double>(v.half.x),
                static_cast<double>(v.half.y), static_cast<double>(v.half.z));
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", argv[1]);
  return 2;
}
