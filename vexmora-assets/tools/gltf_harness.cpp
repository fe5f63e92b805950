// assets_gltf_harness FILE: the static import of a model, or its error.
// assets_gltf_harness --rig FILE: the rigged-or-static import of a model.
// assets_gltf_harness --sniff <largest> FILE: the size of a run-time image.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "vexmora_assets/gltf_rig.hpp"
#include "vexmora_core/door.hpp"

// Exit status 0 means a result was printed, 1 that the file was read as asked but refused, with
// the reason on stdout, and 2 a usage error or an unreadable sniff input, reported on stderr.
int main(int argc, char** argv) {
  // The count is tested first, so argv[1] to argv[3] exist before they are read. A lone "--sniff"
  // has argc 2 and is taken as a model path.
  if (argc == 4 && std::string(argv[1]) == "--sniff") {
    // The tool's own input, read as named.
    const auto read = vexmora_core::door::own::read_file(argv[3]);
    if (!read) {
      std::fprintf(stderr, "cannot read %s: %s\n", argv[3], read.error().message.c_str());
      return 2;
    }
    const std::vector<std::uint8_t> bytes(read->begin(), read->end());
    const auto image = vexmora_assets::sniff_image_format(bytes, static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)));
    if (!image) {
      std::printf("%s\n", image.error().c_str());
      return 1;
    }
    std::printf("%ux%u\n", image->width, image->height);
    return 0;
  }
  const bool rig = argc == 3 && std::string(argv[1]) == "--rig";
  if (argc != 2 && !rig) {
    std::fprintf(stderr, "usage: assets_gltf_harness FILE | --rig FILE | --sniff <largest> FILE\n");
    return 2;
  }
  // The model's folder stands for its project: the model and the files it
  // names are read beneath it.
  const std::filesystem::path model_file = rig ? argv[2] : argv[1];
  // A named local, so the scope lasts until main returns; a temporary would end on this line,
  // before the import below runs.
  const vexmora_core::door::RootScope root(model_file.parent_path());
  // The lambda returns the variable's own type, so the rigged result, the rewrapped error and the
  // static model wrapped as a ModelImport all become one ImportResult.
  vexmora_assets::ImportResult<vexmora_assets::ModelImport> imported = [&]() -> decltype(imported) {
    if (rig) return vexmora_assets::gltf_import_with_rig(argv[2]);
    auto model = vexmora_assets::import_static_model(argv[1], true);
    if (!model) return std::unexpected(std::move(model.error()));
    return vexmora_assets::ModelImport(std::move(*model));
  }();
  if (!imported) {
    std::printf("%s\n", imported.error().text().c_str());
    return 1;
  }
  // get_if gives null when the import holds a static model, so a file without a rig passed with
  // --rig falls through to the static listing.
  if (const auto* r = std::get_if<vexmora_assets::ImportedRig>(&*imported)) {
    std::printf("rigged %s\n", r->name.c_str());
    for (std::size_t i = 0; i < r->skeleton.joints.size(); ++i) {
      const auto& j = r->skeleton.joints[i];
      // Tests whether a parent is present, not its value: a child of joint 0 prints "0", a root
      // prints "-".
      const std::string parent = j.parent ? std::to_string(*j.parent) : "-";
      std::printf("joint %zu %s parent %s\n", i, j.name.c_str(), parent.c_str());
    }
    for (const auto& mesh : r->meshes)
      std::printf("mesh %s vertices %zu indices %zu joint %u skin %d\n", mesh.name.c_str(), mesh.vertices.size(),
                  mesh.indices.size(), mesh.joint, mesh.skin ? 1 : 0);
    for (const auto& clip : r->clips)
      std::printf("clip %s channels %zu duration %g\n", clip.name.c_str(), clip.channels.size(), double(clip.duration));
    std::printf("extent %g\n", double(r->extent));
    return 0;
  }
  const auto* model = &std::get<vexmora_assets::ImportedModel>(*imported);
  std::printf("static %s\n", model->name.c_str());
  for (const auto& mesh : model->meshes)
    std::printf("mesh %s vertices %zu indices %zu\n", mesh.name.c_str(), mesh.vertices.size(), mesh.indices.size());
  std::printf("extent %g\n", double(model->extent));
  return 0;
}
