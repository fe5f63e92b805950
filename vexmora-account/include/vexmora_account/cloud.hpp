#pragma once
// Scripts reach the player-facing areas of the service's cloud API: the
// wallet, missions, the player's own records and the game's data. A script
// acts as the player, so the path guard keeps it away from everything else:
// the sign-in endpoints, other hosts, and paths that climb out of the API.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vexmora_core/result.hpp"

namespace vexmora_account {

inline constexpr std::string_view kCloudApiPrefix = "/api/vexmora/v1";
/// Replies up to this size are kept whole; a larger one is refused.
inline constexpr std::size_t kCloudReplyLimit = 8388608;

struct CloudReply {
  std::uint16_t status = 0;  ///< 0 when no HTTP reply was obtained
  std::string body;
  bool json = false;  ///< the reply's content type mentions json
  std::optional<std::string> error;
  bool operator==(const CloudReply&) const = default;
};

/// The full request address for a script's `path`, or why it is refused.
vexmora_core::Result<std::string> check_cloud_path(std::string_view base, std::string_view path);
/// Whether the first segment of `rest` (the path below the API prefix) is
/// one a game may call.
vexmora_core::Status check_cloud_segment(std::string_view rest);
/// games/<id>/blobs[/...]: raw bytes rather than JSON.
bool is_blob_path(std::string_view path);

/// Sends one request with the access token; never fails, every outcome is a
/// `CloudReply`. An error status is a reply, not an error.
CloudReply cloud_request(std::string_view base, std::string_view access_token, std::string_view method,
                         std::string_view path, const std::optional<std::string>& body,
                         std::chrono::milliseconds time_limit);

}  // namespace vexmora_account
