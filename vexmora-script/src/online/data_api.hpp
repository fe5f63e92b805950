#pragma once
// The `data` table: DEFLATE compression in three stream formats and Base64
// text, with the bodies that do the byte work.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <vexmora_core/result.hpp>

struct lua_State;

namespace vexmora_script {
class ScriptHost;
struct InstallOptions;
}  // namespace vexmora_script

namespace vexmora_script::online {

/// Refuses the first key of the options table at `index` (none when the
/// value there is not a table) that is none of `names`.
std::optional<std::string> check_data_options(lua_State* L, std::string_view call, int index,
                                              std::span<const std::string_view> names);

/// The `format` option: "zlib" (also when absent), "raw" or "gzip".
vexmora_core::Result<std::string> parse_data_format(lua_State* L, std::string_view call, int index);

/// One whole stream of the format at `level` (0 to 9; larger counts as 9).
vexmora_core::Result<std::string> deflate_bytes(std::string_view bytes, int level, std::string_view format);

/// Decompresses one stream, refusing output past `bound` bytes after reading
/// at most one byte more.
vexmora_core::Result<std::string> inflate_bytes(std::string_view bytes, std::string_view format,
                                                std::uint64_t bound);

/// Base64 with the standard alphabet and padding, or URL-safe without.
std::string base64_encode_bytes(std::string_view bytes, bool url);

/// Base64 text to bytes: white space dropped, then the standard alphabet and
/// failing that the URL-safe one, padding optional, leftover bits zero.
vexmora_core::Result<std::string> base64_decode_text(std::string_view text);

/// The installer step of the global `data` table (reported group).
void install_data_table(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script::online
