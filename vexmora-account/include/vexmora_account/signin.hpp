#pragma once
// Device-code sign-in with PKCE, and the HTTP client of the account service.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vexmora_account/client.hpp"

namespace vexmora_account {

struct PkcePair {
  /// 32 random bytes in base64url: 43 characters.
  std::string verifier;
  /// The SHA-256 of the verifier's characters in base64url: 43 characters.
  std::string challenge;
};

/// A fresh pair from the system's random generator (which panics with "OS RNG
/// unavailable" when it delivers nothing).
PkcePair pkce_new();
/// The challenge of a verifier.
std::string pkce_challenge(std::string_view verifier);

/// The HTTP implementation of the service. Every call is refused, before
/// anything is sent, when the base address may not receive a token.
class AuthClient final : public AuthApi {
 public:
  /// Warns when the base address is not one of the service's own.
  explicit AuthClient(std::string_view base_url);

  vexmora_core::Result<DeviceCode> request_device_code(std::string_view challenge) override;
  vexmora_core::Result<PollOutcome> poll_token(std::string_view device_code, std::string_view verifier) override;
  std::expected<Tokens, RefreshError> refresh(std::string_view refresh_token) override;
  vexmora_core::Status revoke(std::string_view token) override;
  vexmora_core::Result<UserInfo> userinfo(std::string_view access_token) override;
  vexmora_core::Result<Entitlements> entitlements(std::string_view access_token) override;

  const std::string& base_url() const { return base_url_; }
  static constexpr std::string_view kClientId = "vexmora-hub";

 private:
  std::string base_url_;
};

/// How one token-poll reply is read: `status` 0 and `reply_arrived` false
/// when no reply came.
vexmora_core::Result<PollOutcome> classify_poll(bool reply_arrived, long status, std::string_view body,
                                                bool cut_short);
/// How one refresh reply is read; `failure` is the HTTP client's
/// description when no reply came.
std::expected<Tokens, RefreshError> classify_refresh(bool reply_arrived, std::string_view failure, long status,
                                                     std::string_view body, bool cut_short);

/// The sign-in worker's body: device code, polls until approval, identity and
/// plan, then the session stored and installed. Reports through the state.
void signin_poll(const AccountClient& client);

}  // namespace vexmora_account
