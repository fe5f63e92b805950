#pragma once
// The `ui` table and the host's side of `ui.make`: applying the queued
// builds once a frame, dropping them when the game is not playing, and
// forgetting the inline handlers of destroyed elements.
#include <cstdint>
#include <span>
#include <string>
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

/// Delivers each of the frame's UI events in order to the element's own
/// scripts (a function named after the event), then to the handler
/// `ui.make` built into it, then to the `ui.on` listeners in registration
/// order. A failing receiver becomes one Console line and the next still
/// runs; the scripts' changes reach the World once, at the end.
void run_ui_listeners(ScriptHost& host, vexmora_core::ecs::World& world, std::span<const UiEvent> events);

/// Calls every `ui.bind` function and turns a "text" or "style" result into
/// the node's text or style request, and a number, a flag or a colour table
/// for any other property into a write of its owning component's field; a
/// binding whose node is gone, or whose function raised (said once on the
/// Console), is dropped.
void run_ui_bindings(ScriptHost& host);

/// The component of the node whose number fields (or, for a colour, whose
/// colour fields) hold the property; "UiElement" when none does.
std::string bound_property_owner(const NodeSnapshot& snap, std::uint32_t node, const std::string& property,
                                 bool colour);

/// Warns once for each new `ui.on` registration whose element can never
/// fire the hook.
void check_ui_listeners(ScriptHost& host, const vexmora_core::ecs::World& world);

/// Removes the inline handlers of destroyed elements and releases them.
void forget_ui_handlers(ScriptHost& host, std::span<const std::uint32_t> destroyed);

}  // namespace vexmora_script
