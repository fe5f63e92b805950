#pragma once
// The game UI's part of the application record: the accessibility settings
// and captions it honours, and the custom ui shaders installed in the pass.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexmora_editor::ui {

/// One caption on screen: its text and the seconds it has left.
struct CaptionLine {
  std::string text;
  float time_left = 0.0f;
};

/// The game UI's part of the record.
struct UiState {
  /// The accessibility copies the UI honours: text multiplier (0.5..3) and
  /// the request for less movement.
  float text_scale = 1.0f;
  bool reduced_motion = false;
  /// Captions in posting order, the newest last.
  std::vector<CaptionLine> captions;
  /// Custom ui shaders by name: their installed shader slot.
  std::map<std::string, std::uint32_t, std::less<>> shader_slots;
  /// Element key to the parameter slot of its shader's values.
  std::unordered_map<std::uint32_t, std::uint32_t> param_slots;
};

}  // namespace vexmora_editor::ui
