#pragma once
// The `assembly` table: commands for rigid assemblies (pushes, impulses,
// splits, merges, rebuilds, anchoring, keeping live, collider syncs,
// teleports) that the host carries out at its fixed points, and readings of
// the host's last assembly snapshot and impact lists.
#include "vexmora_script/world_cells.hpp"

namespace vexmora_script {

class ScriptHost;
struct InstallOptions;

/// Replaces what `assembly.info` reads with the physics world's latest
/// snapshot; the old one is dropped.
void replace_assembly_table(ScriptHost& host, AssemblySnapshot table);
/// Replaces what `assembly.impacts` reads with the latest impact lists.
void replace_assembly_bodies(ScriptHost& host, AssemblyImpacts bodies);

/// Sets every `assembly.*` function and the global `assembly`.
void install_assembly_table(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script
