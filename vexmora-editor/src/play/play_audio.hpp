#pragma once
// The game's sound around a scene: what Play start installs and starts, what
// a scene switch silences and forgets, and the per-frame audio step.
#include <vector>

#include "vexmora_core/ecs.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::play {

/// Installs the project's mixer (also as the runtime mixer) and starts every
/// `AudioSource` marked to play on start, in the column's order.
void start_play_audio(app::Editor& editor);

/// Starts the sources marked to play on start among nodes just added to the
/// running scene, in the column's order; what already plays and the mixer
/// stay as they are.
void start_added_audio(app::Editor& editor, const std::vector<vexmora_core::ecs::Entity>& added);

/// Stops every voice, forgets the voices the game started and puts the
/// project's mixer back; the clip registry stays as it is.
void reset_play_audio(app::Editor& editor);

/// Silences nodes about to go: their sources' voices, waiting plays and
/// applied settings, and every script sound that follows one of them or
/// that one of their scripts started, are forgotten, and each voice that
/// was playing is told to stop.
void stop_nodes_audio(app::Editor& editor, const std::vector<vexmora_core::ecs::Entity>& nodes);

/// Carries out the sound commands scripts queued this frame, in order, after
/// swapping the clips that `setClip` named.
void apply_audio_commands(app::Editor& editor);

/// The play states the sound and source handles read this frame.
void publish_audio_status(app::Editor& editor);

/// The frame's audio step during Play: listener, source voices, ended voices.
void update_play_audio(app::Editor& editor);

/// Clips that could not be found or decoded go to the game's console.
void report_clip_problems(app::Editor& editor);

}  // namespace vexmora_editor::play
