// Reads a file as a named record and prints either the reading error
// ("line:column: message") or the record written back by the writer.
//
//   scene_ron_harness <RecordName> <file>     ("-" reads standard input)
//   scene_ron_harness --compact <RecordName> <file>
//   scene_ron_harness --list
//   scene_ron_harness --snapshot <scene file>
//
// `--compact` writes the record in the node-list layout: one line, no
// blanks, no record names (a document read through a file reader of its own
// keeps that reader's layout). The record `NodeList` reads a node list as a
// peer does and prints it as a host writes it.
//
// A document with a file reader of its own (`VfxEffectDoc`, `AnimClipDoc`,
// `SpriteAnimDoc`, `AnimControllerDoc`) is read through it: the UTF-8 check
// and the upgrade of legacy content included.
//
// `--snapshot` loads the scene into a fresh world, takes the world's
// snapshot and prints that scene document in the pretty layout.
//
// Records join the registry in `register_records` below as they are declared.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "anim_registry.hpp"
#include "material_registry.hpp"
#include "node_records_registry.hpp"
#include "registry.hpp"
#include "scene_registry.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/scene.hpp"
#include "vexmora_scene/snapshot.hpp"
#include "vfx_registry.hpp"
#include "vx_ron_testing/sample_records.hpp"

namespace {

/// Registers the sample records under names of their own ("Sample" and the
/// record name), so that they never shadow the real document records.
void register_samples(ron_harness::Registry& registry) {
  namespace sample = vx_ron_testing::sample;
  registry.add<sample::Scene>("SampleSceneDoc");
  registry.add<sample::Node>("SampleNodeDoc");
  registry.add<sample::Material>("SampleMaterialDoc");
  registry.add<sample::Transform>("SampleTransformDoc");
  registry.add<sample::Lighting>("SampleLightDoc");
}

void register_records(ron_harness::Registry& registry) {
  // The document records first, then the samples.
  vexmora_scene::register_scene_documents(registry);
  vexmora_scene::register_material_records(registry);
  register_samples(registry);
  vexmora_scene::register_node_records(registry);
  vexmora_scene::register_vfx_records(registry);
  vexmora_scene::register_anim_records(registry);
}

// The tool's own input: standard input for "-", else the file as named.
bool read_whole(const std::string& path, std::string& text) {
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  auto bytes = vexmora_core::door::own::read_file(path);
  if (!bytes) {
    std::cerr << "cannot open " << path << ": " << bytes.error().message << "\n";
    return false;
  }
  text = std::move(*bytes);
  return true;
}

int print_snapshot(const std::string& path) {
  std::string text;
  if (!read_whole(path, text)) return 2;
  auto scene = vexmora_scene::read_scene_text(text);
  if (!scene) {
    std::cout << scene.error().parse.to_string() << "\n";
    return 1;
  }
  vexmora_core::ecs::World world;
  vexmora_scene::instantiate_scene(*scene, world);
  auto written = vx_ron::write_document(vexmora_scene::snapshot_world_docs(world));
  if (!written) {
    std::cout << written.error().to_string() << "\n";
    return 1;
  }
  std::cout << *written << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ron_harness::Registry registry;
  register_records(registry);
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (auto name : registry.names()) std::cout << name << "\n";
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--snapshot") return print_snapshot(argv[2]);
  vx_ron::WriterConfig config;
  if (argc == 4 && std::string(argv[1]) == "--compact") {
    config.pretty = false;
    --argc;
    ++argv;
  }
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " [--compact] <RecordName> <file>  |  " << argv[0] << " --list  |  "
              << argv[0] << " --snapshot <scene file>\n";
    return 2;
  }
  if (auto file_fn = registry.find_file(argv[1])) {
    std::string bytes;
    if (!read_whole(argv[2], bytes)) return 2;
    auto result = file_fn(bytes);
    if (!result) {
      std::cout << result.error() << "\n";
      return 1;
    }
    std::cout << *result << "\n";
    return 0;
  }
  auto fn = registry.find(argv[1]);
  if (!fn) {
    std::cerr << "unknown record " << argv[1] << " (--list shows the known records)\n";
    return 2;
  }
  std::string text;
  if (!read_whole(argv[2], text)) return 2;
  auto result = fn(text, config);
  if (!result) {
    std::cout << result.error().to_string() << "\n";
    return 1;
  }
  std::cout << *result << "\n";
  return 0;
}
