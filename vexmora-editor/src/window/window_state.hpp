#pragma once
// The window's part of the record: the window and the GPU context (absent
// until the first resume), fullscreen, and the mouse lock.
#include <memory>
#include <optional>

#include "vexmora_render/device.hpp"
#include "vexmora_render/raster.hpp"

namespace vexmora_editor::window {

class Window;

struct WindowState {
  // The window outlives the GPU context made on it: the context is declared
  // after it, so it goes first.
  std::shared_ptr<Window> handle;
  std::optional<vexmora_render::Gpu> gpu;
  /// The raster's texture and mesh tables, made with the GPU context (and
  /// dropped before it).
  std::optional<vexmora_render::Raster> raster;
  bool gpu_timing = false;
  bool fullscreen = false;

  // The mouse lock the game can ask for, and the player's way of taking the mouse back.
  bool mouse_lock_wanted = false;
  bool mouse_lock_suspended = false;
  bool cursor_recentre = false;
  bool mouse_lock_last_wanted = false;
  bool mouse_lock_last_result = false;
};

}  // namespace vexmora_editor::window
