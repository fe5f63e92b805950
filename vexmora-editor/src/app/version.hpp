#pragma once
// The engine version of the running player: the "version" value of
// version.json beside the executable, or the built-in version.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexmora_editor::app {

inline constexpr std::string_view kBuiltinEngineVersion = "0.111.3";

/// The full path of the running executable, when the system can tell it.
std::optional<std::filesystem::path> executable_path();

/// The folder holding the running executable; absent when its path cannot be
/// obtained or has no parent.
std::optional<std::filesystem::path> executable_folder();

/// Finds the first quoted key "version" in `text` and returns the quoted text
/// after its colon, verbatim (no escapes interpreted). The text is not parsed
/// as JSON on purpose: a broken file elsewhere still yields its version.
std::optional<std::string> version_from_text(std::string_view text);

/// The version from version.json in `folder`, or the built-in version.
std::string read_engine_version_in(const std::filesystem::path& folder);

/// The version from version.json beside the executable, or the built-in version.
std::string read_engine_version();

}  // namespace vexmora_editor::app
