#pragma once
// The frame's meeting point between what scripts ask the background workers
// for (model and clip preloads, images to turn into textures) and what those
// workers have finished: it hands the requests over, installs the results
// and tells the scripts which of the assets they wait for have arrived.
#include <string_view>

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::play {

/// A texture request on a host without a GPU context or renderer.
inline constexpr std::string_view kHostMakesNoTextures = "this host draws nothing, so it makes no textures";

/// One pass over the worker results; never waits on a thread. Calling it
/// more than once a frame only takes what has arrived since.
void poll_worker_results(app::Editor& e);

}  // namespace vexmora_editor::play
