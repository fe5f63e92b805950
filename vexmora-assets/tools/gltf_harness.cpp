// assets_gltf_harness FILE: the static import of a model, or its error.
// assets_gltf_harness --sniff <largest> FILE: the size of a run-time image.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vexmora_assets/gltf_import.hpp"

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--sniff") {
    std::ifstream in(argv[3], std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto image = vexmora_assets::sniff_image_format(bytes, static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)));
    if (!image) {
      std::printf("%s\n", image.error().c_str());
      return 1;
    }
    std::printf("%ux%u\n", image->width, image->height);
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: assets_gltf_harness FILE | --sniff <largest> FILE\n");
    return 2;
  }
  const auto model = vexmora_assets::import_static_model(argv[1], true);
  if (!model) {
    std::printf("%s\n", model.error().text().c_str());
    return 1;
  }
  std::printf("static %s\n", model->name.c_str());
  for (const auto& mesh : model->meshes)
    std::printf("mesh %s vertices %zu indices %zu\n", mesh.name.c_str(), mesh.vertices.size(), mesh.indices.size());
  std::printf("extent %g\n", double(model->extent));
  return 0;
}
