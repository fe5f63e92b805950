// The WGSL front end and GLSL emitter as the GPU layer's shader translator.
#pragma once

#include <memory>

#include "vx_gpu/shader_translator.hpp"

namespace vx_wgsl {

// The translator to give a device (vx_gpu::DeviceDescriptor::shader_translator)
// that takes WGSL: modules are parsed and validated once when created, and
// their reflection gives each entry point's (texture, sampler) pairs; each
// stage of a pipeline is then emitted once, with the pipeline's binding map.
// One shared, stateless instance.
std::shared_ptr<const vx_gpu::ShaderTranslator> gpu_translator();

}  // namespace vx_wgsl
