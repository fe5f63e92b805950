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

/// Decompresses one stream and pushes it, refusing output past `bound` bytes
/// after reading at most one byte more (`bound_is_cap`: the bound is the
/// scripts' memory cap, and the refusal says so). Every slice asks the
/// budget; a result larger than a slice is measured before its memory is
/// spent. Leaves scratch on the stack.
vexmora_core::Status inflate_bytes(lua_State* L, std::string_view bytes, std::string_view format, std::uint64_t bound,
                                   bool bound_is_cap);

/// Base64 with the standard alphabet and padding, or URL-safe without
/// (the `data` table encodes in slices of this).
std::string base64_encode_bytes(std::string_view bytes, bool url);

/// Base64 text to bytes: white space dropped, then the standard alphabet and
/// failing that the URL-safe one, padding optional, leftover bits zero.
vexmora_core::Result<std::string> base64_decode_text(std::string_view text);

/// The installer step of the global `data` table (reported group).
void install_data_table(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script::online
