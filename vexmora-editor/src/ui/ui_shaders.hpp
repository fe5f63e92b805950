#pragma once
// The project's ui-stage shaders: an element that names a `.vxsl` file in
// its `shader` field draws with a pipeline built from the game-UI pass and
// the file's generated code, and owns a small uniform block with its
// `shader_params`. Files go through the same cache as the other stages: a
// new attempt only when a file's time changes, the last good module kept
// through a failure, each failure logged once.
#include <string_view>

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::ui {

/// What the support library needs of the field globals, which a UI module
/// does not have: no occlusion there.
inline constexpr std::string_view kUiFieldShim =
    "\nstruct UiFieldShim {\n    params: vec4<f32>,\n    ao_params: vec4<f32>,\n}\n"
    "var<private> G: UiFieldShim;\nfn sdf_ao(p: vec3<f32>, n: vec3<f32>) -> f32 { return 1.0; }\n";

/// Keeps the UI pass's custom pipelines in step with the shader files that
/// elements name and gives every wearing element its uniform block. Nothing
/// happens without a GPU context and UI renderer.
void compile_ui_shaders(app::Editor& editor);

}  // namespace vexmora_editor::ui
