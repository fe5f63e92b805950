#include "app/editor.hpp"

#include <string>
#include <system_error>
#include <utility>

#include <SDL.h>

#include "vexmora_script/api.hpp"
#include "vexmora_script/perf_api.hpp"

namespace vexmora_editor::app {

// The project settings hold their defaults until the project opens: the
// project's own state starts them so.
Editor::Editor(EditorInit init)
    : project(std::move(init.project_dir)),
      pads(init.gamepads ? vexmora_input::init_gamepads() : vexmora_input::PadSystem{}),
      script(vexmora_script::install_global_api()) {
  // The host reports to the frame's profiler (script turns, the mirror).
  // The record is never moved, so the profiler outlives every use of it.
  vexmora_script::attach_profiler(
      script, std::shared_ptr<vexmora_core::profile::ProfilerCell>(std::shared_ptr<void>{}, &frame.profiler));
  // `openUrl` hands its checked address to the system's browser.
  script.http->borrow_mut()->opener = [](const std::string& url) -> vexmora_core::Status {
    if (SDL_OpenURL(url.c_str()) != 0) return vexmora_core::fail("SDL_OpenURL failed: " + std::string(SDL_GetError()));
    return {};
  };
  audio.clips.sounds = project.budget.share(vexmora_core::BudgetShare::Sound);
  script.ui_made_holds->borrow_mut()->share = project.budget.share(vexmora_core::BudgetShare::UiElements);
  app.game_title = std::move(init.title);
  app.ends_process = init.ends_process;
  app.data_dir = std::move(init.data_dir);
  app.build = std::move(init.build);
  frame.shot_path = std::move(init.shot_path);
  frame.shot_frame = init.shot_frame;
  // Two readers, two separate texts of the same content.
  app.game_title_copy = app.game_title;
}

Editor::~Editor() { let_audio_go(*this); }

void let_audio_go(Editor& e) {
  // A failed start is what keeps the record from opening the output again.
  e.audio.audio_failed = true;
  if (!e.audio.engine) return;
  std::optional<audio::AudioEngine> engine = std::exchange(e.audio.engine, std::nullopt);
  if (e.app.ends_process) {
    engine->end_with_process();
    return;
  }
  try {
    e.audio_closing = std::jthread([engine = std::move(engine)]() mutable { engine.reset(); });
  } catch (const std::system_error&) {
    // Without a thread the output closes here, as it would have anyway.
  }
}

}  // namespace vexmora_editor::app
