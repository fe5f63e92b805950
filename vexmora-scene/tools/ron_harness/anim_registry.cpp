/*
 * Fills the harness registry with the animation documents and records. Documents that arrive as
 * whole files go in as file entries through one shared template, while the records inside them
 * take the generic text path and follow the layout asked for.
 */
#include "anim_registry.hpp"

#include "vexmora_scene/anim_doc.hpp"

namespace vexmora_scene {

namespace {

// Reads the file's bytes with the document's own reader and writes the record back.
template <auto Read>
std::expected<std::string, std::string> read_and_write(std::string_view bytes) {
  // The reader is a template argument, so each instantiation is a plain function that fits the
  // registry's function pointer.
  auto doc = Read(bytes);
  if (!doc) return std::unexpected(doc.error().to_string());
  return ron::to_string(*doc);
}

}  // namespace

void register_anim_records(ron_harness::Registry& registry) {
  registry.add_file("AnimClipDoc", &read_and_write<&read_anim_clip_bytes>);
  registry.add_file("SpriteAnimDoc", &read_and_write<&read_sprite_anim_bytes>);
  registry.add_file("AnimControllerDoc", &read_and_write<&read_anim_controller_bytes>);
  registry.add<AnimTrackDoc3>("AnimTrackDoc3");
  registry.add<AnimTrackDoc4>("AnimTrackDoc4");
  registry.add<AnimPropTrackDoc>("AnimPropTrackDoc");
  registry.add<AnimLayerDoc>("AnimLayerDoc");
  registry.add<AnimStateDoc>("AnimStateDoc");
}

}  // namespace vexmora_scene
