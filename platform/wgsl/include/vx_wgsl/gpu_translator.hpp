// The WGSL front end and GLSL emitter as the GPU layer's shader translator.
// Part of the separate vx-wgsl-gpu library, which joins vx-wgsl and vx-gpu;
// vx-wgsl itself depends on no other module.
#pragma once

namespace vx_wgsl {

// Installs the translator process-wide (vx_gpu::set_shader_translator):
// shader modules are parsed and validated once when created; pipelines get their texture
// pairs from the reflection and their GLSL from the emitter.
void install_gpu_translator();

}  // namespace vx_wgsl
