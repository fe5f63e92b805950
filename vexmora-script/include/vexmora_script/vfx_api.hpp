#pragma once
// The effect handle (`node:particles()`), the node shader controls and
// `spawnEffect`: each call checks its arguments and queues a request for
// the host; the handle's queries read the particle view.
#include <string_view>
#include <vector>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"

struct lua_State;

namespace vexmora_script {

/// The cells the effect handle and the shader controls hold.
struct VfxCells {
  Shared<std::vector<ParticleCommand>> commands;
  Shared<ParticleView> view;
  Shared<std::vector<ShaderParamRequest>> shader_params;
  Shared<std::vector<ShaderTextureRequest>> shader_textures;
  Shared<std::vector<ScreenShaderRequest>> screen_shaders;

  static VfxCells of(const ScriptHost& host);
};

/// Builds the effect methods table with its metatable (registered under
/// `vexmora_vfx_mt`), then sets `particles`, `setShaderParam`,
/// `setShaderTexture` and `setScreenShader` on the node method table under
/// construction at `node_methods`.
void set_vfx_methods(lua_State* L, int node_methods, const VfxCells& cells);

/// The effect methods as the installer lists them ("vexmora_vfx_mt:play"
/// ...), in the order they are set.
std::vector<InstalledName> vfx_method_names();

/// The global `spawnEffect(key, x, y, z [, vx [, vy [, vz]]])`.
InstallStep spawn_effect_step(const ScriptHost& host);

/// Hands the particle systems' state after a particle step to the queries.
void set_particle_view(ScriptHost& host, ParticleView view);

}  // namespace vexmora_script
