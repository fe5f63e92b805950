#pragma once
// The starter scripts and example shaders a project folder receives, as the
// engine ships them. The texts are kept with LF line ends; the scaffold
// writes the scripts with CR LF.
#include <span>
#include <string_view>

namespace vexmora_editor::project {

struct StarterText {
  std::string_view file;  ///< file name, with its extension
  std::string_view text;
};

/// `freelook.lua` first, then the eleven example scripts, in the order a
/// new project receives them.
std::span<const StarterText> starter_scripts();
/// The twenty example shaders of `shaders/examples`.
std::span<const StarterText> example_shaders();
/// The nine UI example shaders of `shaders/examples/ui`.
std::span<const StarterText> ui_example_shaders();

}  // namespace vexmora_editor::project
