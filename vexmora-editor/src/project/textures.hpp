#pragma once
// Textures by name: file textures loaded through asset references with the
// project's texture settings and cached by name and settings, and the
// registered names of render targets ("rt:") and script images ("img:").
#include "vexmora_core/project_budget.hpp"
#include <cstddef>
#include <cstdint>
#include <deque>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/worker.hpp"
#include "vexmora_core/memory_budget.hpp"
#include "vexmora_scene/tex_setting.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::project {

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

/// A texture table entry known by name, with the settings a file texture
/// was loaded with (none for a registered name).
struct NamedTexture {
  std::uint32_t id = 0;
  std::optional<vexmora_scene::TexSetting> settings;
};

/// The memory the decoded pictures held at once share: the scene's,
/// materials', tiles' and UI's file textures, the script images and the
/// models' pictures, from their decodes until they are released (a model's
/// while it is loaded). A script image's decode starts while what it may
/// hold fits beside the pictures and the other decodes (and always when none
/// runs); a model's import weighs each picture on its thread before decoding
/// it; a picture that would not fit beside those held is refused
/// (`picture_budget_refusal`), and what would have drawn with it draws with
/// its fallback.
inline constexpr std::uint64_t kPictureBudget = vexmora_core::share_bytes(vexmora_core::BudgetShare::Pictures);

struct TextureTables {
  std::unordered_map<std::string, NamedTexture, NameHash, std::equal_to<>> texture_ids;
  /// Names whose file is there but would not decode, each reported once.
  std::unordered_set<std::string, NameHash, std::equal_to<>> unreadable;
  /// Script images on their decode workers, in the order they started.
  std::vector<app::PendingDecode> script_decodes;
  /// Script images waiting for room in the decode budget, in request order:
  /// their encoded bytes, the key and the request id.
  std::deque<std::tuple<std::string, std::string, std::uint64_t>> waiting_decodes;
  /// Bytes of released textures whose freed memory is not yet handed back
  /// to the system, and the frames left before it is handed back anyway.
  std::uint64_t released_untrimmed = 0;
  std::uint32_t trim_countdown = 0;
  /// What the script images' decodes on their workers may hold at once
  /// (taken from `pictures` too).
  std::uint64_t decoding_bytes = 0;
  /// The pixels of the decoded script images not yet released, by name.
  std::unordered_map<std::string, std::uint64_t, NameHash, std::equal_to<>> decoded_pictures;
  /// The memory decodes and their pictures share (`kPictureBudget`; a test
  /// may make it smaller): every picture held (file textures, script images,
  /// models' pictures), the script decodes' `decoding_bytes` and the
  /// pictures model imports are decoding on their threads.
  std::shared_ptr<vexmora_core::MemoryBudget> pictures = std::make_shared<vexmora_core::MemoryBudget>(kPictureBudget);

  /// The pictures held, without what script decodes have set aside.
  std::uint64_t held_pictures() const { return pictures->held() - std::min(pictures->held(), decoding_bytes); }
};

/// "not enough memory — a picture of N MB would take the textures past the
/// M MB they may hold between them".
std::string picture_budget_refusal(std::uint64_t picture, std::uint64_t budget);

/// Registers a render target's or script image's name for a texture id.
void register_texture_name(TextureTables& tables, std::string name, std::uint32_t id);

/// The texture id of a name: a registered "rt:" or "img:" name as it stands
/// (never read from disk), otherwise the file the name refers to, loaded with
/// the project's settings for it, scaled down to the device's largest texture
/// size and cached until the settings change. None without a GPU context or
/// raster tables, or when the file cannot be read or decoded; a file that is
/// there but does not decode is reported once by name.
std::optional<std::uint32_t> load_texture(app::Editor& editor, std::string_view name);

/// Width and height after scaling down to at most `limit` a side (each at
/// least 1); unchanged when both sides fit.
std::pair<std::uint32_t, std::uint32_t> fit_texture_size(std::uint32_t width, std::uint32_t height,
                                                         std::uint32_t limit);

}  // namespace vexmora_editor::project
