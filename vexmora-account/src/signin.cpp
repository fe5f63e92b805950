/*
 * Signs a player in with the OAuth device flow and PKCE, and carries the other account requests.
 * signin_poll drives the flow: it asks for a device code, publishes the user code as a Waiting
 * status, polls until the service grants, denies or expires the code, then reads the account and
 * plan and installs the session. AuthClient builds the requests and checks the base URL before
 * each one. The classify functions turn raw replies into outcomes without touching the network, so
 * the rules for retrying or giving up sit in one place.
 */
#include "vexmora_account/signin.hpp"

#include <openssl/sha.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "log_target.hpp"
#include "vexmora_account/http.hpp"
#include "vexmora_account/service.hpp"
#include "vexmora_core/base64.hpp"
#include "vexmora_core/log.hpp"
#include "vexmora_core/panic.hpp"

namespace vexmora_account {
namespace {

using vexmora_core::fail;
using vexmora_core::Result;
using PollKind = PollOutcome::Kind;

constexpr std::string_view kAuthTarget = "vexmora_account::auth";
constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

// getrandom may be interrupted or return fewer bytes than asked, so the loop goes on from where it
// stopped: after 20 of 32 bytes it asks for 12 more at offset 20. If the system has no randomness
// to give, the program panics rather than going on with a predictable verifier.
void fill_random(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) vexmora_core::panic("OS RNG unavailable");
    got += static_cast<std::size_t>(n);
  }
}

// The base must come without a trailing slash, which the AuthClient constructor sees to, and the
// path without a leading one, since the slash between them is added here.
http::Request form_post(const std::string& base, std::string_view path, std::string body) {
  http::Request r;
  r.method = "POST";
  r.url = base + "/" + std::string(path);
  r.headers.emplace_back("Content-Type", std::string(kFormType));
  r.body = std::move(body);
  r.body_limit = kReplyLimit;
  return r;
}

http::Request bearer_get(const std::string& base, std::string_view path, std::string_view token) {
  http::Request r;
  r.url = base + "/" + std::string(path);
  r.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  r.body_limit = kReplyLimit;
  return r;
}

// A request whose reply must have a status below 400 and read as `T`.
template <class T>
Result<T> fetch(const http::Request& request, std::string_view reach_prefix, std::string_view read_prefix) {
  // The two prefixes tell the failures apart for the user: no reply or a status of 400 and above
  // uses reach_prefix, and a body that does not read as T uses read_prefix.
  auto reply = http::send(request);
  if (!reply) return fail(std::string(reach_prefix) + reply.error().message);
  if (reply->status >= 400) return fail(std::string(reach_prefix) + "the service answered " + std::to_string(reply->status));
  auto record = read_reply<T>(reply->body, reply->cut_short);
  if (!record) return fail(std::string(read_prefix) + record.error().message);
  return record;
}

}  // namespace

// The hash is taken over the verifier's text, not over the random bytes behind it, because the
// text is what poll_token later sends for the server to hash and compare.
std::string pkce_challenge(std::string_view verifier) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return vexmora_core::base64url::encode(digest);
}

PkcePair pkce_new() {
  std::array<std::uint8_t, 32> bytes{};
  fill_random(bytes);
  PkcePair pair;
  pair.verifier = vexmora_core::base64url::encode(bytes);
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

// A base outside the service only causes a warning here, as a constructor has no status to return.
// The request methods each run check_service_base first and fail there.
AuthClient::AuthClient(std::string_view base_url) : base_url_(trim_trailing_slashes(base_url)) {
  if (!meets_service_rule(base_url_)) {
    vexmora_core::log::warning(kAuthTarget,
                               "auth base URL " + base_url_ + " is not a Vexmora Cloud or localhost host");
  }
}

Result<DeviceCode> AuthClient::request_device_code(std::string_view challenge) {
  if (auto ok = check_service_base(base_url_); !ok) return std::unexpected(ok.error());
  const auto body = http::form_encode({{"client_id", kClientId},
                                       {"scope", "openid profile cloud"},
                                       {"code_challenge", challenge},
                                       {"code_challenge_method", "S256"}});
  return fetch<DeviceCode>(form_post(base_url_, "oauth/device", body), "could not reach the sign-in server: ",
                           "unexpected device response: ");
}

// Sorts a token reply into what the polling loop should do next. An error return ends the sign-in,
// while Transient, Pending and SlowDown keep it going.
Result<PollOutcome> classify_poll(bool reply_arrived, long status, std::string_view body, bool cut_short) {
  PollOutcome out;
  if (!reply_arrived) {
    out.kind = PollKind::Transient;
    return out;
  }
  if (status < 400) {
    auto tokens = read_reply<Tokens>(body, cut_short);
    // A success status with an unreadable body is a hard failure and not Transient, so the loop
    // does not poll again after the service has reported success.
    if (!tokens) return fail("unexpected token response: " + tokens.error().message);
    out.kind = PollKind::Granted;
    out.tokens = std::move(*tokens);
    return out;
  }
  // An error status whose body is not an OAuth error, such as a proxy's HTML page, says nothing
  // about the code itself, so polling goes on.
  const auto error = read_reply<OauthError>(body, cut_short);
  if (!error) {
    out.kind = PollKind::Transient;
    return out;
  }
  const std::string& code = error->error;
  if (code == "authorization_pending") {
    out.kind = PollKind::Pending;
  } else if (code == "slow_down") {
    out.kind = PollKind::SlowDown;
  } else if (code == "expired_token" || code == "invalid_grant") {
    out.kind = PollKind::Expired;
  } else if (code == "access_denied") {
    out.kind = PollKind::Denied;
    out.code = code;
  } else if (code.empty() || status == 429 || status >= 500) {
    out.kind = PollKind::Transient;
  } else {
    out.kind = PollKind::Denied;
    out.code = code;
  }
  return out;
}

Result<PollOutcome> AuthClient::poll_token(std::string_view device_code, std::string_view verifier) {
  if (auto ok = check_service_base(base_url_); !ok) return std::unexpected(ok.error());
  const auto body = http::form_encode({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                       {"device_code", device_code},
                                       {"code_verifier", verifier},
                                       {"client_id", kClientId}});
  const auto reply = http::send(form_post(base_url_, "oauth/token", body));
  // A request that got no reply becomes Transient, so a short network loss does not end the
  // sign-in.
  if (!reply) return classify_poll(false, 0, {}, false);
  return classify_poll(true, reply->status, reply->body, reply->cut_short);
}

// The first field of RefreshError is true for invalid_grant alone, the answer that means the
// refresh token itself is no longer accepted. Lost connections, unreadable bodies and other error
// codes leave it false and carry a message instead.
std::expected<Tokens, RefreshError> classify_refresh(bool reply_arrived, std::string_view failure, long status,
                                                     std::string_view body, bool cut_short) {
  if (!reply_arrived) return std::unexpected(RefreshError{false, "could not refresh: " + std::string(failure)});
  if (status < 400) {
    auto tokens = read_reply<Tokens>(body, cut_short);
    if (!tokens) return std::unexpected(RefreshError{false, "unexpected refresh response: " + tokens.error().message});
    return std::move(*tokens);
  }
  const auto error = read_reply<OauthError>(body, cut_short);
  if (!error || error->error.empty()) return std::unexpected(RefreshError{false, "refresh failed"});
  if (error->error == "invalid_grant") return std::unexpected(RefreshError{true, {}});
  return std::unexpected(RefreshError{false, error->error});
}

std::expected<Tokens, RefreshError> AuthClient::refresh(std::string_view refresh_token) {
  if (auto ok = check_service_base(base_url_); !ok) return std::unexpected(RefreshError{false, ok.error().message});
  const auto body = http::form_encode(
      {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", kClientId}});
  const auto reply = http::send(form_post(base_url_, "oauth/token", body));
  if (!reply) return classify_refresh(false, reply.error().message, 0, {}, false);
  return classify_refresh(true, {}, reply->status, reply->body, reply->cut_short);
}

vexmora_core::Status AuthClient::revoke(std::string_view token) {
  if (auto ok = check_service_base(base_url_); !ok) return std::unexpected(ok.error());
  const auto body = http::form_encode({{"token", token}, {"client_id", kClientId}});
  const auto reply = http::send(form_post(base_url_, "oauth/revoke", body));
  if (!reply) return fail("could not revoke the session: " + reply.error().message);
  if (reply->status >= 400) return fail("could not revoke the session: the service answered " + std::to_string(reply->status));
  return {};
}

Result<UserInfo> AuthClient::userinfo(std::string_view access_token) {
  if (auto ok = check_service_base(base_url_); !ok) return std::unexpected(ok.error());
  return fetch<UserInfo>(bearer_get(base_url_, "userinfo", access_token), "could not read your account: ",
                         "unexpected userinfo response: ");
}

Result<Entitlements> AuthClient::entitlements(std::string_view access_token) {
  if (auto ok = check_service_base(base_url_); !ok) return std::unexpected(ok.error());
  return fetch<Entitlements>(bearer_get(base_url_, "entitlements", access_token), "could not read your plan: ",
                             "unexpected entitlements response: ");
}

// --- the sign-in worker ------------------------------------------------------------------

namespace {

// The longest single sleep while waiting, and so roughly the longest time before a cancel is
// noticed there.
constexpr std::chrono::milliseconds kCancelSlice{250};

// Waits `seconds` on the monotonic clock, looking at the cancel flag every
// slice; a set flag ends the wait at once.
void wait_interval(const AccountClient& client, std::uint64_t seconds) {
  const Clocks& clocks = client.clocks();
  const auto deadline = clocks.monotonic() + std::chrono::seconds(seconds);
  while (clocks.monotonic() < deadline) {
    if (client.cancel_requested()) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clocks.monotonic());
    // With 1000 ms left this sleeps 250 ms. The lower bound matters at the end: a remainder under
    // a millisecond is cut to 0 by the cast, and sleeping 1 ms keeps the loop from spinning.
    clocks.sleep(std::clamp(left, std::chrono::milliseconds(1), kCancelSlice));
  }
}

// Uses the plan the service reports, or else the tier in the stored session, provided it belongs
// to the same sub, so that one account's tier is not given to another. It must run before the new
// session is saved, since saving replaces the entry it reads.
std::string choose_tier(const AccountClient& client, AuthApi& api, const Tokens& tokens, const UserInfo& info) {
  auto plan = api.entitlements(tokens.access_token);
  if (plan) return plan->tier;
  const std::string& e = plan.error().message;
  if (const auto stored = client.store().load();
      stored && stored->sub == info.sub && !stored->tier.empty() && stored->tier != "unknown") {
    vexmora_core::log::warning(kAccountTarget, "could not read the account plan (" + e + "); using the last known one");
    return stored->tier;
  }
  vexmora_core::log::warning(kAccountTarget, "could not read the account plan: " + e);
  return "unknown";
}

}  // namespace

void signin_poll(const AccountClient& client) {
  const auto api = client.auth_factory()(client.base_url());
  // The verifier stays in this function until the poll; the device request carries only its
  // challenge.
  const PkcePair pkce = pkce_new();
  auto device = api->request_device_code(pkce.challenge);
  if (!device) return client.set_signin_status(Failed{device.error().message});
  client.set_signin_status(Waiting{device->user_code,
                                   device->verification_uri_complete.value_or(device->verification_uri),
                                   device->expires_in});
  const auto cancelled = [&] { return client.cancel_requested().load(); };
  if (cancelled()) return client.set_signin_status(Failed{"sign-in cancelled"});

  // The server's interval is held between 1 and 30 seconds: 0 would poll without a pause, and 600
  // would leave the player waiting long after approving.
  std::uint64_t interval = std::clamp<std::uint64_t>(device->interval, 1, 30);
  std::uint64_t waited = 0;
  Tokens tokens;
  // With an interval of 5 and a lifetime of 12 seconds, polls follow at 5, 10 and 15 counted
  // seconds; waited is then 15 and the code counts as expired.
  for (;;) {
    // The count of seconds waited is compared with the lifetime: a code that
    // lives 0 seconds is expired before the first poll.
    if (waited >= device->expires_in) return client.set_signin_status(Failed{"the sign-in code expired — try again"});
    wait_interval(client, interval);
    auto outcome = api->poll_token(device->device_code, pkce.verifier);
    if (!outcome) return client.set_signin_status(Failed{outcome.error().message});
    std::uint64_t next = interval;
    switch (outcome->kind) {
      case PollKind::Pending: break;
      case PollKind::SlowDown:
      // Each such answer lengthens the wait by 5 seconds up to 30, so 5 becomes 10 and 28 becomes
      // 30. The longer interval stays for the rest of the sign-in.
      case PollKind::Transient: next = std::min<std::uint64_t>(interval + 5, 30); break;
      case PollKind::Denied: return client.set_signin_status(Failed{"sign-in was denied (" + outcome->code + ")"});
      case PollKind::Expired: return client.set_signin_status(Failed{"the sign-in code expired — try again"});
      case PollKind::Granted: tokens = std::move(outcome->tokens); break;
    }
    // The break inside the switch leaves only the switch, so this second test is what ends the
    // loop. It comes before the cancel check, so tokens already granted are used.
    if (outcome->kind == PollKind::Granted) break;
    // Adds the interval just waited, not the next one, which is why interval is replaced only
    // after this.
    waited += interval;
    if (cancelled()) return client.set_signin_status(Failed{"sign-in cancelled"});
    interval = next;
  }

  auto info = api->userinfo(tokens.access_token);
  if (!info) return client.set_signin_status(Failed{info.error().message});
  const std::string tier = choose_tier(client, *api, tokens, *info);
  Session session = make_session(tokens, *info, tier);
  // A failed save is only logged: the player is still signed in for this run, but the session will
  // not be there to restore at the next start. Saving before taking the state lock keeps the lock
  // free during the keyring call.
  if (auto saved = client.store().save(session); !saved) {
    vexmora_core::log::warning(kAccountTarget, "could not store the session: " + saved.error().message);
  }
  std::lock_guard lock(client.state_lock());
  // Session and status change under one lock, so a thread that holds it does not see SignedIn
  // without a session.
  client.state().session = std::move(session);
  client.state().status = SignedIn{};
}

}  // namespace vexmora_account
