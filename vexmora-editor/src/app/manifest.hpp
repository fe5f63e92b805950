#pragma once
// The game manifest `vexmora-game.ron` that ships beside the player: which
// project to play and how the game names itself.
#include <optional>
#include <string>
#include <string_view>

#include "vexmora_core/result.hpp"
#include "vexmora_scene/project_config.hpp"

namespace vexmora_editor::app {

struct GameManifest {
  std::string title;
  std::string project;
  std::optional<vexmora_scene::SteamProjectSettings> steam;
  std::optional<std::string> data_id;
  std::optional<std::string> studio;
  std::optional<std::string> build;
  bool operator==(const GameManifest&) const = default;
};

inline constexpr std::string_view kManifestFileName = "vexmora-game.ron";

/// Reads the manifest's RON text. The error text carries the line and column
/// where reading stopped: "line:column: message".
vexmora_core::Result<GameManifest> read_game_manifest(std::string_view text);

}  // namespace vexmora_editor::app
