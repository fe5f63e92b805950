#pragma once
// The `assembly` table: commands for rigid assemblies (pushes, impulses,
// splits, merges, rebuilds, anchoring, keeping live, collider syncs,
// teleports) that the host carries out at its fixed points, and readings of
// the host's last assembly snapshot and impact lists.
namespace vexmora_script {

class ScriptHost;
struct InstallOptions;

/// Sets every `assembly.*` function and the global `assembly`.
void install_assembly_table(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script
