#pragma once
// The one handle on the account service: a cheap-to-copy record whose copies
// share the signed-in session, the sign-in status and the flags. The frame
// reads the state without waiting; everything that talks to the service runs
// on a worker (workers.hpp).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vexmora_account/records.hpp"
#include "vexmora_core/result.hpp"

namespace vexmora_account {

// --- sign-in status ---------------------------------------------------------------

struct SignedOut {
  bool operator==(const SignedOut&) const = default;
};
struct Starting {
  bool operator==(const Starting&) const = default;
};
struct Waiting {
  std::string user_code;
  /// The complete verification address when the service sent one, else the plain one.
  std::string verification_uri;
  std::uint64_t expires_in = 0;
  bool operator==(const Waiting&) const = default;
};
struct SignedIn {
  bool operator==(const SignedIn&) const = default;
};
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
using SigninStatus = std::variant<SignedOut, Starting, Waiting, SignedIn, Failed>;

/// "signedOut", "starting", "waiting", "signedIn" or "failed".
std::string_view status_name(const SigninStatus& status);

struct AccountState {
  std::optional<Session> session;
  SigninStatus status = SignedOut{};
};

// --- the seams: where the session is kept, and the service ---------------------------

/// Keeps the session across runs.
class SessionStore {
 public:
  virtual ~SessionStore() = default;
  virtual vexmora_core::Status save(const Session& session) = 0;
  /// None when nothing is stored or it cannot be read.
  virtual std::optional<Session> load() = 0;
  /// Removes the stored session; a missing one counts as removed.
  virtual vexmora_core::Status remove() = 0;
};

/// The classified answer of one token poll.
struct PollOutcome {
  enum class Kind { Pending, SlowDown, Transient, Granted, Denied, Expired };
  Kind kind = Kind::Pending;
  /// For `Granted`.
  Tokens tokens;
  /// For `Denied`: the service's error code.
  std::string code;
};

/// Why a refresh failed: the service no longer accepts the refresh token
/// (`rejected`), or another failure with its text.
struct RefreshError {
  bool rejected = false;
  std::string message;
  bool operator==(const RefreshError&) const = default;
};

/// The account service, one operation per request.
class AuthApi {
 public:
  virtual ~AuthApi() = default;
  virtual vexmora_core::Result<DeviceCode> request_device_code(std::string_view challenge) = 0;
  virtual vexmora_core::Result<PollOutcome> poll_token(std::string_view device_code, std::string_view verifier) = 0;
  virtual std::expected<Tokens, RefreshError> refresh(std::string_view refresh_token) = 0;
  virtual vexmora_core::Status revoke(std::string_view token) = 0;
  virtual vexmora_core::Result<UserInfo> userinfo(std::string_view access_token) = 0;
  virtual vexmora_core::Result<Entitlements> entitlements(std::string_view access_token) = 0;
};

/// Makes a fresh service client for a base address; every operation that
/// talks to the service makes its own.
using AuthFactory = std::function<std::unique_ptr<AuthApi>(std::string_view base_url)>;

/// The clocks the client reads, replaceable in tests.
struct Clocks {
  /// Whole seconds since 1970-01-01 UTC (0 before it).
  std::function<std::uint64_t()> unix_seconds;
  /// The monotonic clock of the sign-in waits.
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  /// Sleeps on the calling thread.
  std::function<void(std::chrono::milliseconds)> sleep;
  static Clocks system();
};

struct ClientParts {
  std::shared_ptr<SessionStore> store;
  AuthFactory auth_factory;
  Clocks clocks = Clocks::system();
};

// --- the client ----------------------------------------------------------------------

class AccountClient {
 public:
  /// A client for `base_url` with the system's credential store and the HTTP
  /// service client; starts the restore worker.
  static AccountClient create(std::string_view base_url);
  /// The same with other parts; the restore worker starts when `restore` is set.
  static AccountClient create(std::string_view base_url, ClientParts parts, bool restore = true);

  /// The base address without trailing '/' characters.
  const std::string& base_url() const { return base_url_; }

  SigninStatus signin_status() const;
  std::optional<Session> account_session() const;
  /// Asks a running sign-in to give up; a `Starting` or `Waiting` status
  /// becomes `SignedIn` when a session is held, else `SignedOut`.
  void cancel_signin() const;
  void set_signin_status(SigninStatus status) const;
  /// The access token to send, refreshed first when it expires within 60 s.
  /// May wait on the network: workers only.
  vexmora_core::Result<std::string> session_current() const;

  // The shared members.
  std::mutex& state_lock() const { return shared_->state_lock; }
  /// Only with `state_lock()` held.
  AccountState& state() const { return shared_->state; }
  std::atomic<bool>& cancel_requested() const { return shared_->cancel_requested; }
  std::atomic<bool>& restoring() const { return shared_->restoring; }
  SessionStore& store() const { return *shared_->parts.store; }
  const std::shared_ptr<SessionStore>& store_handle() const { return shared_->parts.store; }
  const AuthFactory& auth_factory() const { return shared_->parts.auth_factory; }
  std::mutex& refresh_lock() const { return shared_->refresh_lock; }
  const Clocks& clocks() const { return shared_->parts.clocks; }

 private:
  struct Shared {
    std::mutex state_lock;
    AccountState state;
    std::atomic<bool> cancel_requested{false};
    std::atomic<bool> restoring{false};
    ClientParts parts;
    std::mutex refresh_lock;
  };
  std::string base_url_;
  std::shared_ptr<Shared> shared_;
};

/// The base address a player uses: `VEXMORA_ACCOUNT_BASE` when it is set and
/// valid UTF-8, else the built-in one.
std::string account_base_from_environment();

/// The name a signed-in player is shown under: a name with something other
/// than white space in it, else the e-mail, else the `sub`, else "your account".
std::string session_display_name(const Session& session);

/// The session made from a sign-in's replies; an empty tier becomes "free".
Session make_session(const Tokens& tokens, const UserInfo& info, std::string_view tier);

/// Whether a stored session was issued by the service at `base_url`: its
/// token's issuer has the same host, or the token names no readable issuer.
bool session_matches_base(const Session& session, std::string_view base_url);

/// The first region with exactly this id.
const Region* find_region(const std::vector<Region>& regions, std::string_view id);

}  // namespace vexmora_account
