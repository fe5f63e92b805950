#pragma once
// Output sinks that keep what start-up, the window loop or a shot writes, so
// a test can compare it whole.
#include <functional>
#include <string>
#include <string_view>

#include "app/startup_io.hpp"
#include "window/window.hpp"

namespace vexmora_editor::test_support {

/// Keeps standard output and standard error apart. The sinks it hands out
/// point back at it, so it must outlive them and stay where it is.
struct CapturedOutput {
  std::string out, err;

  std::function<void(std::string_view)> out_sink() {
    return [this](std::string_view t) { out += t; };
  }
  std::function<void(std::string_view)> err_sink() {
    return [this](std::string_view t) { err += t; };
  }
  app::StartupIo io() { return app::StartupIo{out_sink(), err_sink()}; }
  window::LoopOutput loop_output() { return window::LoopOutput{out_sink(), err_sink()}; }
};

}  // namespace vexmora_editor::test_support
