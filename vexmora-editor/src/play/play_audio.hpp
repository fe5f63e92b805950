#pragma once
// The game's sound around a scene: what Play start installs and starts, what
// a scene switch silences and forgets, and the per-frame audio step.
namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::play {

/// Installs the project's mixer (also as the runtime mixer) and starts every
/// `AudioSource` marked to play on start, in the column's order.
void start_play_audio(app::Editor& editor);

/// Stops every voice, forgets the voices the game started and puts the
/// project's mixer back; the clip registry stays as it is.
void reset_play_audio(app::Editor& editor);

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
