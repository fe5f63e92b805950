// Arbitrary input as three parts split at NUL bytes: lines of names, a clip
// document and a controller document. The names go through the document key
// and every lookup (which must find the exact name or the one entry sharing
// its last segment, and nothing when several share it); the documents are
// bound on an eight-joint skeleton: one layer per layer document, and every
// index the layers hold addresses a state or joint that exists.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "anim/binding.hpp"
#include "anim/library.hpp"

namespace {

void anim_fuzz_check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string_view> anim_fuzz_split(std::string_view text, char at) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(at, start);
    out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

const vexmora_anim::Skeleton& anim_fuzz_skeleton() {
  static const vexmora_anim::Skeleton skeleton = [] {
    std::vector<vexmora_anim::Joint> joints;
    const char* names[] = {"Root", "Hips", "Spine", "Chest", "Arm.L", "Arm.R", "Leg.L", "Leg.R"};
    const int parents[] = {-1, 0, 1, 2, 3, 3, 1, 1};
    for (int i = 0; i < 8; ++i) {
      vexmora_anim::Joint j;
      j.name = names[i];
      if (parents[i] >= 0) j.parent = static_cast<std::uint32_t>(parents[i]);
      joints.push_back(std::move(j));
    }
    return vexmora_anim::Skeleton(std::move(joints));
  }();
  return skeleton;
}

void anim_fuzz_names(std::string_view block) {
  using namespace vexmora_editor::anim;
  const std::vector<std::string_view> names = anim_fuzz_split(block, '\n');
  for (std::string_view suffix : {kAnimClipSuffix, kSpriteAnimSuffix, kAnimControllerSuffix}) {
    const std::string key = anim_path_key(std::string(names[0]), "/proj", suffix);
    anim_fuzz_check(key.find('\\') == std::string::npos);
  }
  AnimLibrary library;
  for (std::size_t i = 1; i < names.size(); ++i)
    library.clips.emplace_back(std::string(names[i]), vexmora_scene::AnimClipDoc{});
  library.controllers.resize(library.clips.size());
  for (std::size_t i = 0; i < library.clips.size(); ++i)
    library.controllers[i].first = library.clips[i].first;
  // A lookup takes a name given with its kind's file suffix (in any case) as
  // the name without it; clips and controllers differ in the suffixes they
  // take, so each is held to its own.
  const auto stripped = [](std::string_view name, std::initializer_list<std::string_view> suffixes) {
    for (std::string_view suffix : suffixes) {
      if (name.size() <= suffix.size()) continue;
      const std::string_view tail = name.substr(name.size() - suffix.size());
      bool same = true;
      for (std::size_t i = 0; i < suffix.size() && same; ++i)
        same = (tail[i] >= 'A' && tail[i] <= 'Z' ? tail[i] - 'A' + 'a' : tail[i]) == suffix[i];
      if (same) name.remove_suffix(suffix.size());
    }
    return name;
  };
  const auto expected = [&](std::string_view name, auto& found) {
    bool exact = false;
    std::size_t same_segment = 0;
    for (const ClipEntry& e : library.clips) {
      exact = exact || e.first == name;
      same_segment += anim_last_segment(e.first) == anim_last_segment(name);
    }
    anim_fuzz_check((found != nullptr) == (exact || same_segment == 1));
    if (found && exact) anim_fuzz_check(found->first == name);
    if (found && !exact) anim_fuzz_check(anim_last_segment(found->first) == anim_last_segment(name));
  };
  for (std::string_view name : names) {
    const ClipEntry* clip = anim_clip_by_name(library, name);
    const ControllerEntry* controller = anim_controller_by_name(library, name);
    expected(stripped(name, {kAnimClipSuffix, kSpriteAnimSuffix}), clip);
    expected(stripped(name, {kAnimControllerSuffix}), controller);
  }
}

void anim_fuzz_documents(std::string_view clip_text, std::string_view controller_text) {
  using namespace vexmora_editor::anim;
  const vexmora_anim::Skeleton& skeleton = anim_fuzz_skeleton();
  const std::size_t joints = skeleton.joints.size();
  AnimLibrary library;
  if (auto clip = vexmora_scene::read_anim_clip_bytes(clip_text)) {
    library.clips.emplace_back("anims/clip", *clip);
    const vexmora_anim::Clip bound = bind_clip_to_skeleton("anims/clip", *clip, skeleton);
    anim_fuzz_check(bound.duration >= kMinClipDuration);
    for (const auto& c : bound.channels) anim_fuzz_check(c.joint < joints);
  }
  auto controller = vexmora_scene::read_anim_controller_bytes(controller_text);
  if (!controller) return;
  const auto layers = build_controller_layers(controller->layers, library, skeleton);
  anim_fuzz_check(layers.size() == controller->layers.size());
  for (const vexmora_anim::AnimLayer& layer : layers) {
    anim_fuzz_check(layer.weight >= 0.0f && layer.weight <= 1.0f);
    if (layer.default_state) anim_fuzz_check(*layer.default_state < layer.states.size());
    for (const auto& [pair, time] : layer.transitions) {
      anim_fuzz_check(pair.first < layer.states.size() && pair.second < layer.states.size());
      anim_fuzz_check(time >= 0.0f);
    }
    if (layer.mask) anim_fuzz_check(layer.mask->size() == joints);
    for (const vexmora_anim::AnimState& state : layer.states) {
      anim_fuzz_check(state.clip != nullptr);
      for (std::uint32_t j : state.joints) anim_fuzz_check(j < joints);
      for (const auto& c : state.clip->channels) anim_fuzz_check(c.joint < joints);
      if (state.blend)
        for (const auto& p : state.blend->points)
          for (const auto& c : p.clip.channels) anim_fuzz_check(c.joint < joints);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> parts = anim_fuzz_split(input, '\0');
  anim_fuzz_names(parts[0]);
  anim_fuzz_documents(parts.size() > 1 ? parts[1] : std::string_view(),
                      parts.size() > 2 ? parts[2] : std::string_view());
  return 0;
}
