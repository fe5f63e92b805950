/*
 * Asks the service for its signing keys and for join tokens. Both requests get their address from
 * service_url, which can refuse the base before anything is sent, and use one time limit for
 * connecting, idling and the whole transfer. request_join_token leaves the meaning of the reply to
 * read_join_token_reply, which needs no network and turns the status and body into a token or a
 * message for the player.
 */
#include "vexmora_account/join_token.hpp"

#include <nlohmann/json.hpp>

#include "vexmora_account/http.hpp"
#include "vexmora_account/service.hpp"
#include "vexmora_core/text.hpp"

namespace vexmora_account {
namespace {

using nlohmann::json;
using vexmora_core::fail;

// Null unless value is an object with a string under name; the pointer leads into value and lives
// no longer than it.
const json* string_member(const json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it != value.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

vexmora_core::Result<std::string> fetch_jwks(std::string_view base, std::chrono::milliseconds time_limit) {
  auto url = service_url(base, "/.well-known/jwks.json");
  if (!url) return std::unexpected(url.error());
  http::Request request;
  request.url = *url;
  request.connect_timeout = time_limit;
  request.idle_timeout = time_limit;
  request.total_timeout = time_limit;
  request.body_limit = kJoinTokenReplyLimit;
  request.keep_partial = true;
  auto reply = http::send(request);
  if (!reply) return fail("could not fetch Vexmora Cloud's signing keys: " + reply.error().message);
  // Looked at before read_error, so an error status is reported even when its body broke off.
  if (reply->status >= 400)
    return fail("could not fetch Vexmora Cloud's signing keys: HTTP status " + std::to_string(reply->status));
  if (reply->read_error) return fail("could not read Vexmora Cloud's signing keys: " + *reply->read_error);
  if (!vexmora_core::text::is_utf8(reply->body)) return fail("Vexmora Cloud's signing keys are not text");
  return std::move(reply->body);
}

vexmora_core::Result<std::string> request_join_token(std::string_view base, std::string_view access_token,
                                                     std::string_view audience, std::chrono::milliseconds time_limit) {
  auto url = service_url(base, "/oauth/join-token");
  if (!url) return std::unexpected(url.error());
  http::Request request;
  request.method = "POST";
  request.url = *url;
  request.headers = {{"Authorization", "Bearer " + std::string(access_token)},
                     {"Accept", "application/json"},
                     {"Content-Type", "application/json"}};
  // Bytes that are not UTF-8 become the replacement character; with the default handler dump would
  // throw.
  request.body = json{{"audience", std::string(audience)}}.dump(-1, ' ', false, json::error_handler_t::replace);
  request.connect_timeout = time_limit;
  request.idle_timeout = time_limit;
  request.total_timeout = time_limit;
  request.body_limit = kJoinTokenReplyLimit;
  request.keep_partial = true;
  auto reply = http::send(request);
  if (!reply) return fail("could not reach Vexmora Cloud for a join token: " + reply.error().message);
  if (reply->read_error) return fail("could not read the join-token reply: " + *reply->read_error);
  return read_join_token_reply(static_cast<std::uint16_t>(reply->status), reply->body);
}

vexmora_core::Result<std::string> read_join_token_reply(std::uint16_t status, std::string_view body) {
  // Parsed without exceptions: a body that is not JSON gives a discarded value, in which
  // string_member finds nothing. An HTML page with status 200 thus ends as 'without a token', and
  // with status 400 the detail stays 'invalid_audience'.
  const json value = json::parse(body, nullptr, false);
  switch (status) {
    case 200:
      if (const json* token = string_member(value, "join_token"); token && !token->get_ref<const std::string&>().empty())
        return token->get<std::string>();
      return fail("Vexmora Cloud answered the join-token request without a token");
    case 400: {
      std::string detail = "invalid_audience";
      // The description is preferred to the code: when the reply has both, only error_description
      // is shown.
      if (const json* d = string_member(value, "error_description")) detail = d->get<std::string>();
      else if (const json* e = string_member(value, "error")) detail = e->get<std::string>();
      return fail("Vexmora Cloud cannot mint a token for this address (" + detail + ")");
    }
    case 401:
      return fail("your sign-in was not accepted for a join token — sign in again");
    case 429:
      return fail("too many join tokens this minute — the join goes ahead unverified");
    default:
      return fail("Vexmora Cloud answered the join-token request with HTTP " + std::to_string(status));
  }
}

}  // namespace vexmora_account
