/*
 * Loads animation clips, sprite animations and controllers as records, each from a path or from
 * bytes already in memory. The shared templates of doc_file_ron.hpp do the parsing, and the record
 * or the error goes back to the caller. Clips alone get a further step in between,
 * `migrate_hold_times`, which works in place on the parsed record.
 */
#include "vexmora_scene/anim_doc.hpp"

#include "vexmora_scene/doc_file_ron.hpp"
#include "vexmora_scene/sprite_clips.hpp"

namespace vexmora_scene {

std::expected<AnimClipDoc, DocReadError> read_anim_clip_bytes(std::string_view bytes) {
  auto clip = parse_doc_bytes<AnimClipDoc>(bytes);
  // The same step stands in `read_anim_clip`: both entry points need it, or one clip would differ
  // by the way it was loaded. The test comes first because dereferencing an `expected` that holds
  // an error is undefined.
  if (clip) migrate_hold_times(*clip);
  return clip;
}

std::expected<AnimClipDoc, DocReadError> read_anim_clip(const std::filesystem::path& path) {
  auto clip = read_doc_file<AnimClipDoc>(path);
  if (clip) migrate_hold_times(*clip);
  return clip;
}

// No migration here: what the parser yields is what the caller gets.
std::expected<SpriteAnimDoc, DocReadError> read_sprite_anim_bytes(std::string_view bytes) {
  return parse_doc_bytes<SpriteAnimDoc>(bytes);
}

std::expected<SpriteAnimDoc, DocReadError> read_sprite_anim(const std::filesystem::path& path) {
  return read_doc_file<SpriteAnimDoc>(path);
}

std::expected<AnimControllerDoc, DocReadError> read_anim_controller_bytes(std::string_view bytes) {
  return parse_doc_bytes<AnimControllerDoc>(bytes);
}

std::expected<AnimControllerDoc, DocReadError> read_anim_controller(const std::filesystem::path& path) {
  return read_doc_file<AnimControllerDoc>(path);
}

}  // namespace vexmora_scene

// The one copy of the readers and writers of the records declared in anim_doc.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_scene::AnimKeyModeDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::AnimTrackDoc3);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::AnimTrackDoc4);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::SpriteFrameDoc);
VX_RON_INSTANTIATE_VARIANT(vexmora_scene::AnimPropValueDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::AnimPropTrackDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::AnimChannelDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::AnimEventDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::AnimClipDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::SpriteAnimFrameDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::SpriteAnimDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::AnimBlendPointDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::AnimBlendDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::AnimStateDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::AnimTransitionDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::AnimLayerDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::AnimControllerDoc);
