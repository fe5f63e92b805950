#pragma once
// Who a joining peer is. A client may attach an account claim to its Hello,
// optionally with a join token: a short-lived RS256-signed token the account
// service issued for one server address. The host never trusts the claimed
// fields by themselves; the verifier checks the token against the service's
// published signing keys and the admission turns the claim into a
// `PeerIdentity` whose `verified` flag says whether the account was proven.
// No failure here closes a link: a refused token leaves the peer unverified.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vexmora_core/result.hpp"
#include "vexmora_net/wire.hpp"

struct evp_pkey_st;
struct evp_pkey_ctx_st;

namespace vexmora_net {

inline constexpr std::uint64_t kJoinTokenLeeway = 120;
inline constexpr std::uint64_t kJoinTokenMaxLifetime = 600;

/// A signing key as the key set gave it (big-endian modulus and exponent),
/// with its imported form; `imported` is empty for a key whose size or
/// exponent no signature is ever accepted with.
struct RsaKey {
  std::vector<std::uint8_t> modulus;
  std::vector<std::uint8_t> exponent;
  std::shared_ptr<evp_pkey_st> imported;
  /// A verify context over `imported`, set up once for RS256 (PKCS #1 v1.5
  /// padding, SHA-256 digest info); used only under the verifier's lock.
  std::shared_ptr<evp_pkey_ctx_st> verify_context;
};

struct VerifiedAccount {
  std::string sub;
  std::string name;
  std::string tier;
  bool operator==(const VerifiedAccount&) const = default;
};

struct PeerIdentity {
  std::optional<std::string> id;  ///< absent for an anonymous peer
  std::string name;
  std::string tier;
  bool verified = false;  ///< only when a join token proved `id`
  bool operator==(const PeerIdentity&) const = default;
};

/// One per hosted session, shared by the host application and the admission.
struct JoinTokenVerifier {
  explicit JoinTokenVerifier(std::string issuer_text) : issuer(std::move(issuer_text)) {}
  /// The expected `iss`: the service's base address without trailing '/'.
  const std::string issuer;

  /// Guards everything below.
  mutable std::mutex lock;
  std::vector<std::string> own_addresses;
  std::map<std::string, RsaKey, std::less<>> signing_keys;
  std::unordered_map<std::string, std::uint64_t> used_token_ids;
  bool fetch_wanted = true;
};

std::shared_ptr<JoinTokenVerifier> new_join_token_verifier(std::string_view issuer);

/// Checks `token` at `now` (whole seconds since 1970); records an accepted
/// token's id so it is never accepted twice. Fails with a text for people.
vexmora_core::Result<VerifiedAccount> verify_join_token(JoinTokenVerifier& verifier, std::string_view token,
                                                        std::uint64_t now);

/// Loads a key set (JSON Web Key Set text): replaces the keys with exactly
/// its usable ones and returns how many there are. On error nothing changes.
vexmora_core::Result<std::size_t> parse_key_set(JoinTokenVerifier& verifier, std::string_view text);

/// A copy of the join addresses, for the host to compare its own with.
std::vector<std::string> own_addresses(const JoinTokenVerifier& verifier);
/// Replaces the list.
void set_own_addresses(JoinTokenVerifier& verifier, std::vector<std::string> addresses);
bool fetch_wanted(const JoinTokenVerifier& verifier);

/// Whether one of the token's audiences, in canonical address form, equals
/// one of `accepted` byte for byte; audiences that are not addresses are
/// passed over and the first match ends the walk.
bool audience_matches(std::span<const std::string> audiences, std::span<const std::string> accepted);

/// The claim taken at its word: never verified.
PeerIdentity claimed_identity(const std::optional<AccountClaim>& claim);

struct Admitted {
  PeerIdentity identity;
  std::optional<std::string> note;
};

/// The identity behind a claim, its join token checked at `now`.
Admitted admit_peer(JoinTokenVerifier& verifier, const std::optional<AccountClaim>& claim, std::uint64_t now);

/// How the session asks who a joining peer is.
class Admission {
 public:
  virtual ~Admission() = default;
  virtual PeerIdentity identify(const std::optional<AccountClaim>& claim) = 0;
  virtual Admitted admit(const std::optional<AccountClaim>& claim) = 0;
};

/// Takes every claim at its word, with no note.
class ClaimedAdmission final : public Admission {
 public:
  PeerIdentity identify(const std::optional<AccountClaim>& claim) override { return claimed_identity(claim); }
  Admitted admit(const std::optional<AccountClaim>& claim) override { return {claimed_identity(claim), {}}; }
};

/// Checks join tokens with a shared verifier at the system clock's time.
class JoinTokenAdmission final : public Admission {
 public:
  explicit JoinTokenAdmission(std::shared_ptr<JoinTokenVerifier> verifier,
                              std::function<std::uint64_t()> unix_seconds = {});
  PeerIdentity identify(const std::optional<AccountClaim>& claim) override { return admit(claim).identity; }
  Admitted admit(const std::optional<AccountClaim>& claim) override;

 private:
  std::shared_ptr<JoinTokenVerifier> verifier_;
  std::function<std::uint64_t()> unix_seconds_;
};

}  // namespace vexmora_net
