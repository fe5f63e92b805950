#pragma once
// The one application record, `Editor`, that owns every subsystem's state
// while the game runs: one member per area of the module.
#include <thread>

#include "anim/runtime.hpp"
#include "app/app_state.hpp"
#include "audio/audio.hpp"
#include "frame/frame_state.hpp"
#include "net/net_state.hpp"
#include "project/bake_caches.hpp"
#include "project/project_state.hpp"
#include "render/render_state.hpp"
#include "rollback/rollback_session.hpp"
#include "terrain/terrain_state.hpp"
#include "ui/ui_state.hpp"
#include "vexmora_input/input_state.hpp"
#include "vexmora_input/pads.hpp"
#include "vexmora_input/system.hpp"
#include "vexmora_script/host.hpp"
#include "vfx/vfx.hpp"
#include "window/window_state.hpp"
#include "world/world_state.hpp"

namespace vexmora_editor::app {

/// The one application record. It is built in place and never moved: the
/// window loop holds it for the whole run. Subsystems add their state to
/// their area's member as they arrive; everything not set by construction
/// starts empty.
class Editor {
 public:
  explicit Editor(EditorInit init);
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;
  Editor(Editor&&) = delete;
  Editor& operator=(Editor&&) = delete;
  /// Lets the audio output go first (`let_audio_go`), then takes the rest
  /// apart while it closes.
  ~Editor();

  AppState app;
  project::ProjectState project;
  /// The current scene's bake caches: the level navigation mesh.
  project::BakeCaches bake_caches;
  vexmora_input::PadSystem pads;  ///< the gamepad service, opened after the project settings
  /// The audio output closing on a thread of its own (`let_audio_go`).
  /// Declared here so that it is joined after everything declared below is
  /// taken apart, and before the gamepad service shuts its part of the
  /// window layer down.
  std::jthread audio_closing;
  world::WorldState world;
  /// The scene's terrains, their edits, checkpoints and palette.
  terrain::TerrainState terrain;
  frame::FrameState frame;
  window::WindowState window;  ///< the window and the GPU context
  render::RenderState render;  ///< the sky sent to the renderer and the view switches
  ui::UiState ui;  ///< the game UI's styles, input state and shader slots
  vexmora_input::InputState input;  ///< written by the window handlers
  audio::ShellAudio audio;  ///< the engine, the clip registry and the voices
  anim::ShellAnim anim;     ///< the animation library and the animator runtime
  /// The script host with the whole script API, built once and reset, never
  /// rebuilt, when Play starts.
  vexmora_script::ScriptHost script;
  /// The project's baked effects and the running effect instances.
  vfx::VfxState vfx;
  /// The rollback match, when one runs, and what its driver keeps between
  /// ticks.
  rollback::RollbackState rollback;
  /// The network sessions (hosted, joined, ghost, harness) and what the
  /// network pump keeps between ticks.
  net::NetState net;
};

/// Starts closing the audio output on a thread of its own, for a record whose
/// game has ended: closing waits for the device's thread to play out what it
/// has queued, a few buffers' time in which the caller can go on. A record
/// that ends its process (`AppState::ends_process`) stops the stream at once
/// and leaves the device to end with the process instead. From here the
/// record has no audio and starts none. Does nothing without an engine.
void let_audio_go(Editor& e);

}  // namespace vexmora_editor::app
