/*
 * Keeps the account session of a client and hands out access tokens that are not about to expire.
 * The state sits in a block behind a shared_ptr, so const methods can change it; state_lock covers
 * status and session, while refresh_lock lets one refresh run at a time. session_current returns
 * the held token or refreshes it, and installs the new session only when the one it started from
 * is still held. The free functions at the end choose the service address and build, name and
 * match sessions.
 */
#include "vexmora_account/client.hpp"

#include <cstdlib>
#include <thread>

#include "log_target.hpp"
#include "vexmora_account/service.hpp"
#include "vexmora_account/session_store.hpp"
#include "vexmora_account/signin.hpp"
#include "vexmora_account/workers.hpp"
#include "vexmora_core/log.hpp"
#include "vexmora_core/text.hpp"

namespace vexmora_account {

namespace {
constexpr std::uint64_t kRefreshAhead = 60;

// Whether the held session still stems from the sign-in a refresh started from.
bool same_grant(const Session& held, const Session& started) {
  // The access token is left out, since a refresh replaces it; a changed user or refresh token
  // means another grant.
  return held.sub == started.sub && held.refresh_token == started.refresh_token;
}
}  // namespace

// The names stand in the order of the alternatives of SigninStatus; a new alternative needs its
// name at the same index.
std::string_view status_name(const SigninStatus& status) {
  constexpr std::string_view kNames[] = {"signedOut", "starting", "waiting", "signedIn", "failed"};
  return kNames[status.index()];
}

Clocks Clocks::system() {
  Clocks c;
  c.unix_seconds = [] {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a
    // huge time; it reads as 0.
    return s < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(s);
  };
  c.monotonic = [] { return std::chrono::steady_clock::now(); };
  c.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return c;
}

AccountClient AccountClient::create(std::string_view base_url) {
  ClientParts parts;
  parts.store = std::make_shared<CredentialStore>(std::string(hub_service_name()), "session");
  parts.auth_factory = [](std::string_view base) -> std::unique_ptr<AuthApi> {
    return std::make_unique<AuthClient>(base);
  };
  return create(base_url, std::move(parts));
}

AccountClient AccountClient::create(std::string_view base_url, ClientParts parts, bool restore) {
  AccountClient client;
  client.base_url_ = trim_trailing_slashes(base_url);
  client.shared_ = std::make_shared<Shared>();
  client.shared_->parts = std::move(parts);
  // Comes last, because the restore worker needs the address and the shared block in place.
  if (restore) spawn_session_restore(client);
  return client;
}

SigninStatus AccountClient::signin_status() const {
  std::lock_guard lock(shared_->state_lock);
  return shared_->state.status;
}

std::optional<Session> AccountClient::account_session() const {
  std::lock_guard lock(shared_->state_lock);
  return shared_->state.session;
}

void AccountClient::cancel_signin() const {
  shared_->cancel_requested = true;
  std::lock_guard lock(shared_->state_lock);
  auto& s = shared_->state;
  // Other statuses stay as they are. A session held from before survives the cancelled attempt, so
  // the status goes back to SignedIn.
  if (std::holds_alternative<Starting>(s.status) || std::holds_alternative<Waiting>(s.status)) {
    if (s.session) {
      s.status = SignedIn{};
    } else {
      s.status = SignedOut{};
    }
  }
}

void AccountClient::set_signin_status(SigninStatus status) const {
  std::lock_guard lock(shared_->state_lock);
  shared_->state.status = std::move(status);
}

vexmora_core::Result<std::string> AccountClient::session_current() const {
  const auto session = account_session();
  if (!session) return vexmora_core::fail("nobody is signed in");
  const std::uint64_t limit = shared_->parts.clocks.unix_seconds() + kRefreshAhead;
  // With the time at 1000 the limit is 1060: a token expiring at 1061 is returned, one expiring at
  // 1060 is refreshed, as is one whose expiry cannot be read.
  if (const auto exp = token_exp(session->access_token); exp && limit < *exp) return session->access_token;
  if (!session->refresh_token) return vexmora_core::fail("your sign-in expired — sign in again");

  // Held across the network call, unlike state_lock, so that status and session stay readable
  // during a refresh.
  std::lock_guard refreshing(shared_->refresh_lock);
  // Another worker may have refreshed while this one waited for the lock.
  if (const auto again = account_session()) {
    if (const auto exp = token_exp(again->access_token); exp && *exp > limit) return again->access_token;
  }
  const auto api = shared_->parts.auth_factory(base_url_);
  auto tokens = api->refresh(*session->refresh_token);
  if (!tokens) {
    // Only a rejection ends the session; after another failure it stays in place for a later try.
    if (!tokens.error().rejected) return vexmora_core::fail(tokens.error().message);
    bool still_held = false;
    {
      std::lock_guard lock(shared_->state_lock);
      auto& held = shared_->state.session;
      // A session that replaced this one meanwhile is not the one rejected.
      if (held && same_grant(*held, *session)) {
        held.reset();
        shared_->state.status = SignedOut{};
        still_held = true;
      }
    }
    if (still_held) (void)shared_->parts.store->remove();
    return vexmora_core::fail("your sign-in expired — sign in again");
  }

  Session fresh = *session;
  fresh.access_token = tokens->access_token;
  // When the reply brings no new refresh token, the old one stays in use.
  if (tokens->refresh_token) fresh.refresh_token = tokens->refresh_token;
  // A sign-out or a new sign-in while the refresh was under way wins: the
  // late tokens are neither installed nor stored, so a signed-out player is
  // not signed in again at the next start.
  bool installed = false;
  {
    std::lock_guard lock(shared_->state_lock);
    auto& held = shared_->state.session;
    if (held && same_grant(*held, *session)) {
      held = fresh;
      installed = true;
    }
  }
  if (installed) {
    // A failed save is only logged, since the session in memory goes on working.
    if (auto saved = shared_->parts.store->save(fresh); !saved) {
      vexmora_core::log::warning(kAccountTarget, "could not store the refreshed session: " + saved.error().message);
    }
  }
  return fresh.access_token;
}

std::string account_base_from_environment() {
  if (const char* value = std::getenv("VEXMORA_ACCOUNT_BASE"); value && vexmora_core::text::is_utf8(value)) {
    return value;
  }
  return std::string(builtin_base_url());
}

// Takes the first of name, email and sub that has something to show. A name of white space alone
// is passed over; another is returned untrimmed, and a byte that is not valid UTF-8 counts as
// visible.
std::string session_display_name(const Session& session) {
  if (session.name) {
    const std::string_view name = *session.name;
    for (std::size_t i = 0; i < name.size();) {
      const auto d = vexmora_core::text::decode_utf8(name, i);
      if (!d.valid || !vexmora_core::text::is_white_space(d.code_point)) return *session.name;
      i += d.length;
    }
  }
  if (session.email && !session.email->empty()) return *session.email;
  if (!session.sub.empty()) return session.sub;
  return "your account";
}

Session make_session(const Tokens& tokens, const UserInfo& info, std::string_view tier) {
  Session s;
  s.sub = info.sub;
  s.name = info.name;
  s.email = info.email;
  s.tier = tier.empty() ? std::string("free") : std::string(tier);
  s.access_token = tokens.access_token;
  s.refresh_token = tokens.refresh_token;
  return s;
}

bool session_matches_base(const Session& session, std::string_view base_url) {
  const auto issuer = token_iss(session.access_token);
  if (!issuer) return true;
  const auto issuer_host = url_host(*issuer);
  if (!issuer_host) return true;
  const auto base_host = url_host(base_url);
  return base_host && *base_host == *issuer_host;
}

// Points into the caller's vector, so the result is good only while its elements stay put; null
// when no id matches, the first match when ids repeat.
const Region* find_region(const std::vector<Region>& regions, std::string_view id) {
  for (const Region& r : regions) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

}  // namespace vexmora_account
