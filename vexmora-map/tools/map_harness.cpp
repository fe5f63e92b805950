// Command-line harness of the map solids:
//   map_harness spec TEXT    builds the solid of a ShapeSpec written in RON:
//                            "verts <n> faces <m> parts <p> vertices <v> triangles <t>"
//   map_harness sidecar FILE reads a map sidecar: per id in ascending order
//                            "id <id> parts <p> vertices <v> triangles <t>"
// A text or file that does not read prints "error <text>" and exits 1.
#include <cstdio>
#include <string>
#include <string_view>

#include "vexmora_core/text.hpp"
#include "vexmora_map/solids.hpp"
#include "vexmora_map/triangulate.hpp"
#include "vexmora_scene/map_table.hpp"

namespace {
struct Totals {
  std::size_t parts = 0, vertices = 0, triangles = 0;
};
Totals totals(const vexmora_scene::MapMesh& mesh) {
  Totals t;
  for (const auto& part : vexmora_map::triangulate_polygon(mesh)) {
    ++t.parts;
    t.vertices += part.positions.size();
    t.triangles += part.indices.size() / 3;
  }
  return t;
}
int error(const std::string& text) {
  std::printf("error %s\n", text.c_str());
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: map_harness spec TEXT | sidecar FILE\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  if (mode == "spec") {
    auto spec = vx_ron::from_str<vexmora_scene::MapShapeSpec>(argv[2]);
    if (!spec) return error(spec.error().to_string());
    const vexmora_scene::MapMesh mesh = vexmora_map::build_primitive_mesh(*spec);
    const Totals t = totals(mesh);
    std::printf("verts %zu faces %zu parts %zu vertices %zu triangles %zu\n", mesh.verts.size(), mesh.faces.size(),
                t.parts, t.vertices, t.triangles);
    return 0;
  }
  if (mode == "sidecar") {
    auto text = vexmora_core::text::read_own_text_file(argv[2]);
    if (!text) return error(text.error().message);
    auto table = vexmora_scene::read_map_table(*text);
    if (!table) return error(table.error().message);
    for (const auto& [id, mesh] : *table) {
      const Totals t = totals(mesh);
      std::printf("id %u parts %zu vertices %zu triangles %zu\n", id, t.parts, t.vertices, t.triangles);
    }
    return 0;
  }
  std::fprintf(stderr, "usage: map_harness spec TEXT | sidecar FILE\n");
  return 2;
}
