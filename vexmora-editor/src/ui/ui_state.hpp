#pragma once
// The game UI's part of the application record: the custom ui shaders
// installed in the pass, and
// the project's styles and tokens with the style pass's transitions.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ui/style_watch.hpp"
#include "vexmora_core/memory_budget.hpp"
#include "vexmora_core/project_budget.hpp"
#include "ui/ui_input_state.hpp"
#include "vexmora_render/ui_instances.hpp"
#include "vexmora_ui/queries.hpp"
#include "vexmora_ui/style_pass.hpp"
#include "vexmora_ui/text_lines.hpp"

namespace vexmora_editor::ui {

/// The game UI's part of the record.
struct UiState {
  /// The UI elements' share the repeated copies hold, weighed each frame.
  vexmora_core::BudgetHold repeated;
  /// The fonts' part of the pictures' share, one hold per font loaded (the
  /// fonts stay for the run).
  std::vector<vexmora_core::PartHold> fonts;
  /// Repeaters refused (past the share, or inside their own template), each
  /// said once.
  std::unordered_set<std::string> refused_repeaters;
  /// Custom ui shaders by name: their installed shader slot.
  std::map<std::string, std::uint32_t, std::less<>> shader_slots;
  /// Element key to the parameter slot of its shader's values.
  std::unordered_map<std::uint32_t, std::uint32_t> param_slots;

  /// The loaded style set and tokens; empty until a sheet or token file loads.
  vexmora_ui::StyleSheet styles;
  vexmora_ui::Tokens tokens;
  /// The style and token files the last reload read, sorted by path.
  std::vector<vexmora_ui::StyleFileEntry> style_files;
  /// `clock_seconds` of the last style-file scan; 0 = never scanned.
  float style_scan_at = 0.0f;
  /// The folders the last scan read, watched for changes.
  StyleFolderWatch style_watch;
  /// The style pass's transitions and frame counter.
  vexmora_ui::UiStyleState style_state;
  /// The pointer and focus targets the style pass sees, by entity index.
  std::optional<std::uint32_t> hovered;
  std::optional<std::uint32_t> pressed;
  std::optional<std::uint32_t> focused;
  /// The input router's own state.
  UiInputState input;
  /// The laid-out sizes of long texts, kept while they stay the same.
  vexmora_ui::TextBlockSizes text_sizes;
  /// The screen pass's instances and batches, kept between frames so that
  /// each frame refills the same memory instead of asking the system anew.
  std::vector<vexmora_render::UiInstance> screen_instances;
  std::vector<vexmora_render::UiBatch> screen_batches;
};

}  // namespace vexmora_editor::ui
