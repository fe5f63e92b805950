/*
 * Sends one cloud API request for a game and reports the outcome. cloud_request first has
 * check_cloud_path turn the path into a full address, which succeeds only for an accepted base, a
 * path that stays on the server and one of the areas a game may reach. It then sends the request
 * with the player's token and fills a CloudReply. A refusal or a network failure comes back as the
 * error text of that same reply, so callers have one value to look at.
 */
#include "vexmora_account/cloud.hpp"

#include <array>

#include "vexmora_account/http.hpp"
#include "vexmora_account/service.hpp"
#include "vexmora_core/text.hpp"

namespace vexmora_account {
namespace {

using vexmora_core::fail;

constexpr std::array<std::string_view, 4> kAreas = {"me", "games", "wallet", "missions"};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A path that could leave the API once the server has decoded or normalised
// it: "//" at the start, a scheme, "..", and the spellings a server may turn
// into ".." ("%2e" in any case, '\' as a separator).
bool climbs_out(std::string_view path) {
  // Every '..' is refused, even within a query such as '/games/x?v=1..2'.
  if (path.starts_with("//") || path.find("://") != std::string_view::npos || path.find("..") != std::string_view::npos ||
      path.find('\\') != std::string_view::npos)
    return true;
  // One encoded dot is enough to refuse, since '%2e.' and '.%2E' also decode to '..'.
  return ascii_lower(path).find("%2e") != std::string::npos;
}

}  // namespace

vexmora_core::Status check_cloud_segment(std::string_view rest) {
  std::string_view segment = rest;
  while (segment.starts_with('/')) segment.remove_prefix(1);
  // The whole first segment has to match: '/wallet?x=1' gives 'wallet' and passes, '/wallets' does
  // not.
  segment = segment.substr(0, segment.find_first_of("/?#"));
  for (const auto area : kAreas)
    if (segment == area) return {};
  return fail("'" + std::string(rest) +
              "' is not a path a game may call — a script acts as the player, and reaches /wallet, /missions, "
              "/games/... and /me/... only");
}

vexmora_core::Result<std::string> check_cloud_path(std::string_view base, std::string_view path) {
  if (auto ok = check_service_base(base); !ok) return std::unexpected(ok.error());
  if (path.empty() || path.front() != '/') return fail("a cloud path starts with '/' (got '" + std::string(path) + "')");
  if (climbs_out(path)) return fail("'" + std::string(path) + "' is not a path on this server");
  const std::string trimmed = trim_trailing_slashes(base);
  std::string address;
  std::string_view rest;
  // A path may come with or without the API prefix, and both forms give the same address; the area
  // check sees only the part behind the prefix.
  if (path.starts_with(kCloudApiPrefix)) {
    address = trimmed + std::string(path);
    rest = path.substr(kCloudApiPrefix.size());
  } else {
    address = trimmed + std::string(kCloudApiPrefix) + std::string(path);
    rest = path;
  }
  if (auto ok = check_cloud_segment(rest); !ok) return std::unexpected(ok.error());
  return address;
}

bool is_blob_path(std::string_view path) {
  if (path.starts_with(kCloudApiPrefix)) path.remove_prefix(kCloudApiPrefix.size());
  path = path.substr(0, path.find_first_of("?#"));
  std::array<std::string_view, 3> pieces;
  std::size_t count = 0;
  // Empty pieces are skipped and reading stops at the third: '/games/g1/blobs/save' gives games,
  // g1 and blobs and counts as a blob, while '/games/g1' ends at two pieces and does not.
  while (!path.empty() && count < pieces.size()) {
    const auto slash = path.find('/');
    const auto piece = path.substr(0, slash);
    if (!piece.empty()) pieces[count++] = piece;
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return count == 3 && pieces[0] == "games" && pieces[2] == "blobs";
}

CloudReply cloud_request(std::string_view base, std::string_view access_token, std::string_view method,
                         std::string_view path, const std::optional<std::string>& body,
                         std::chrono::milliseconds time_limit) {
  CloudReply out;
  auto url = check_cloud_path(base, path);
  if (!url) {
    out.error = url.error().message;
    return out;
  }
  const bool blob = is_blob_path(path);
  http::Request request;
  request.url = *url;
  const std::string upper = [&] {
    std::string m(method);
    for (char& c : m)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return m;
  }();
  // 'patch' goes out as PATCH; a method outside these four, such as HEAD, is sent as GET.
  request.method = upper == "PUT" || upper == "POST" || upper == "PATCH" || upper == "DELETE" ? upper : "GET";
  request.headers = {{"Authorization", "Bearer " + std::string(access_token)},
                     {"Accept", blob ? "application/octet-stream, application/json" : "application/json"}};
  if (body) {
    request.headers.emplace_back("Content-Type", blob ? "application/octet-stream" : "application/json");
    request.body = *body;
  }
  request.connect_timeout = time_limit;
  request.idle_timeout = time_limit;
  request.total_timeout = time_limit;
  request.body_limit = kCloudReplyLimit;
  request.keep_partial = true;
  auto reply = http::send(request);
  if (!reply) {
    out.error = "could not reach Vexmora Cloud: " + reply.error().message;
    return out;
  }
  // An HTTP error status is still a reply: status and body are passed on, and no error text is set
  // for it.
  out.status = static_cast<std::uint16_t>(reply->status);
  out.json = ascii_lower(reply->content_type).find("json") != std::string::npos;
  // A broken transfer keeps the part that arrived beside the error; the body of a reply over the
  // limit is dropped, but its status and json flag stay.
  if (reply->read_error) {
    out.body = std::move(reply->body);
    out.error = "could not read the reply: " + *reply->read_error;
  } else if (reply->cut_short) {
    out.error = "the reply is larger than the " + std::to_string(kCloudReplyLimit) + " byte limit";
  } else {
    out.body = std::move(reply->body);
  }
  return out;
}

}  // namespace vexmora_account
