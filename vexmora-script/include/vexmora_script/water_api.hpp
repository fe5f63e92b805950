#pragma once
// The `water` table: how deep a point lies under the scene's water (by the
// same rule buoyancy uses), which volume holds it, the water volume nodes,
// and freeze requests that the play step carries out.
namespace vexmora_script {

class ScriptHost;
struct InstallOptions;

/// Sets `water.depthAt`, `water.at`, `water.isUnderwater`, `water.setFrozen`,
/// `water.volumes` and the global `water`.
void install_water_table(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script
