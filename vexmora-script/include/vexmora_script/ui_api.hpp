#pragma once
// The `ui` table and the host's side of `ui.make`: applying the queued
// builds once a frame, dropping them when the game is not playing, and
// forgetting the inline handlers of destroyed elements.
#include <cstdint>
#include <span>
#include <vector>

#include <vexmora_core/ecs.hpp>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"

namespace vexmora_script {

/// The `ui` table, then the global.
InstallStep ui_table_step(const ScriptHost& host);

/// Builds every queued `ui.make` request in call order and rebinds the
/// inline handlers of the elements each one built. Returns the entity
/// indices the builds gave up, for the caller to destroy.
std::vector<std::uint32_t> apply_script_requests(ScriptHost& host, vexmora_core::ecs::World& world);

/// Drops the queued requests and releases their handlers.
void discard_ui_make_requests(ScriptHost& host);

/// Removes the inline handlers of destroyed elements and releases them.
void forget_ui_handlers(ScriptHost& host, std::span<const std::uint32_t> destroyed);

}  // namespace vexmora_script
