#pragma once
// An application record with a project opened from `root` and in Play after
// its first frame step (scripts loaded), its console emptied and quiet.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "project/asset_refs.hpp"
#include "project/open_project.hpp"

namespace vexmora_editor::test_support {

inline std::unique_ptr<app::Editor> open_in_play(const std::filesystem::path& root, const std::string& title) {
  auto e = std::make_unique<app::Editor>(app::EditorInit{title, root, std::nullopt, std::nullopt, std::nullopt, 60});
  e->app.console.echo = false;
  testing::internal::CaptureStderr();
  project::open_project(*e, root);
  frame::start_play(*e);
  frame::play_frame_step(*e, 0.0f);
  project::log_asset_messages(e->app.console, e->script);
  testing::internal::GetCapturedStderr();
  e->app.console.clear();
  return e;
}

}  // namespace vexmora_editor::test_support
