#pragma once
// The account side of join tokens: asking the service for a token for one
// server address, and fetching the key set a hosting server checks tokens
// with. Plain blocking functions; their threads are the callers' business.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "vexmora_core/result.hpp"

namespace vexmora_account {

/// Replies of both requests are read up to this many bytes.
inline constexpr std::size_t kJoinTokenReplyLimit = 65536;

/// The service's key set as text (cut at `kJoinTokenReplyLimit`), unparsed.
vexmora_core::Result<std::string> fetch_jwks(std::string_view base, std::chrono::milliseconds time_limit);

/// A join token for `audience`, asked for with the session's access token.
vexmora_core::Result<std::string> request_join_token(std::string_view base, std::string_view access_token,
                                                     std::string_view audience, std::chrono::milliseconds time_limit);

/// The token in a reply, or the message that says why there is none.
vexmora_core::Result<std::string> read_join_token_reply(std::uint16_t status, std::string_view body);

}  // namespace vexmora_account
