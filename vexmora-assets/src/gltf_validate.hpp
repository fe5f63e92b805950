#pragma once
// The glTF document's structure and index checks, on the parsed JSON.
#include <nlohmann/json.hpp>
#include <string>

namespace vexmora_assets::detail {

/// Problems of the document, each " path: problem;", empty when it is valid.
/// Every `extensionsRequired` entry is a problem: no required extension is
/// supported.
std::string validate_gltf(const nlohmann::json& root);

}  // namespace vexmora_assets::detail
