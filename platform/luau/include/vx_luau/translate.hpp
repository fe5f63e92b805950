#pragma once
// Luau source in, Lua 5.1 + goto source out (the language LuaJIT loads).
//
// Every token of the output sits on the line it had in the input, so compile
// and runtime errors raised by the virtual machine name the line the author
// wrote. Type annotations, aliases and casts are dropped; the Luau syntax that
// Lua lacks (continue, compound assignment, if-expressions, interpolated
// strings, generalized iteration, floor division, `#` with `__len`, number
// printing in concatenation) becomes calls of the runtime helpers that
// `vx_luau::open_state` installs.
#include <string>
#include <string_view>

#include <vexmora_core/result.hpp>

namespace vx_luau {

/// Chunk text as it appears in messages: a leading '=' or '@' is dropped.
std::string display_chunk_name(std::string_view chunkname);

/// Translates one chunk. The emitted chunk, once loaded and called with the
/// runtime helper table, returns the script's main function. A syntax error
/// is "chunkname:LINE: message" in Luau's wording.
vexmora_core::Result<std::string> translate(std::string_view source, std::string_view chunkname);

}  // namespace vx_luau
