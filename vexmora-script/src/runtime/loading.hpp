#pragma once
// What the per-frame pass needs of loading beyond the public entry.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "vexmora_script/host.hpp"

namespace vexmora_script {

using InstanceEntry = std::pair<const InstanceKey, ScriptInstance>;

/// `load_script_instance`, answering the instance it kept or made (none when
/// the kind did not load). The pointer holds until the instance table next
/// loses an entry. `guess`, a live entry of the table or null, is tried
/// before the lookup.
InstanceEntry* load_instance(ScriptHost& host, std::uint32_t entity, std::uint32_t generation, std::string_view kind,
                             const std::filesystem::path& scripts_root, InstanceEntry* guess = nullptr);

}  // namespace vexmora_script
