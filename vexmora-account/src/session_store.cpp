/*
 * Keeps the signed-in session in the desktop keyring through libsecret and runs the background
 * work around it. CredentialStore turns a session into text and files it under a service and user
 * pair. restore_worker moves a stored session into the client's shared state at start, and
 * signout_worker deletes it and then asks the service to revoke its refresh token. The state lock
 * guards the in-memory session, while the refresh lock keeps a sign-out from overlapping a token
 * refresh.
 */
#include "vexmora_account/session_store.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "log_target.hpp"
#include "vexmora_core/log.hpp"
#include "vexmora_core/text.hpp"

namespace vexmora_account {
namespace {

// The schema is static, so the returned pointer stays valid for the whole run. With
// SECRET_SCHEMA_NONE libsecret matches the schema name too, so renaming it or an attribute would
// leave existing entries unfindable. The null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "cloud.vexmora.Session",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string describe(const GError* e) { return e && e->message ? e->message : "the Secret Service failed"; }

// Reaching the service is the "opening" of the entry: no session bus, no
// Secret Service or no way to start one fails here.
vexmora_core::Status open_service() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
  ErrorPtr error(raw);
  if (!service) return vexmora_core::fail("keyring: " + describe(error.get()));
  // The call hands over a reference; only reachability was in question, so it is dropped again.
  g_object_unref(service);
  return {};
}

}  // namespace

// Counts what the text would take in UTF-16: "é" is two bytes but one unit, and a code point above
// 0xFFFF is four bytes and two units. An invalid sequence counts as one unit.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = vexmora_core::text::decode_utf8(text, i);
    units += (d.valid && d.code_point > 0xFFFF) ? 2 : 1;
    i += d.length;
  }
  return units;
}

CredentialStore::CredentialStore(std::string service, std::string user)
    : service_(std::move(service)), user_(std::move(user)) {}

vexmora_core::Status CredentialStore::save(const Session& session) {
  const std::string text = write_session(session);
  if (auto ok = open_service(); !ok) return ok;
  if (const auto units = utf16_length(text); units > kMaxUtf16Units) {
    return vexmora_core::fail("keyring save: the session is " + std::to_string(units) +
                              " UTF-16 code units long, more than the store's " + std::to_string(kMaxUtf16Units));
  }
  const std::string label = user_ + "." + service_;
  GError* raw = nullptr;
  const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                                     nullptr, &raw, "service", service_.c_str(), "user",
                                                     user_.c_str(), nullptr);
  ErrorPtr error(raw);
  if (!stored) return vexmora_core::fail("keyring save: " + describe(error.get()));
  return {};
}

// A missing entry, a keyring failure and text that no longer reads as a session all look the same
// to the caller: no session.
std::optional<Session> CredentialStore::load() {
  GError* raw = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &raw, "service", service_.c_str(), "user",
                                              user_.c_str(), nullptr);
  ErrorPtr error(raw);
  if (!secret) return std::nullopt;
  std::string text(secret);
  secret_password_free(secret);
  auto session = read_session(text);
  if (!session) return std::nullopt;
  return std::move(*session);
}

vexmora_core::Status CredentialStore::remove() {
  if (auto ok = open_service(); !ok) return ok;
  GError* raw = nullptr;
  // The return value is ignored because it is false both when nothing matched and when the call
  // failed; only the error tells the two apart.
  secret_password_clear_sync(schema(), nullptr, &raw, "service", service_.c_str(), "user", user_.c_str(), nullptr);
  ErrorPtr error(raw);
  // Nothing to clear is not a failure.
  if (error) return vexmora_core::fail("keyring clear: " + describe(error.get()));
  return {};
}

void restore_worker(const AccountClient& client) {
  if (auto stored = client.store().load()) {
    if (!session_matches_base(*stored, client.base_url())) {
      (void)client.store().remove();
    } else {
      // The lock is taken only after the keyring has been read, so a slow keyring does not hold
      // it. A session or a sign-in that appeared meanwhile wins over the stored one.
      std::lock_guard lock(client.state_lock());
      AccountState& state = client.state();
      const bool signing_in =
          std::holds_alternative<Starting>(state.status) || std::holds_alternative<Waiting>(state.status);
      if (!state.session && !signing_in) {
        state.session = std::move(*stored);
        state.status = SignedIn{};
      }
    }
  }
  // Reached whether or not a session was found, so the restoring flag does not stay set after a
  // miss.
  client.restoring() = false;
}

void signout_worker(const AccountClient& client, std::optional<Session> taken) {
  {
    // A refresh under way finishes first; it sees the session gone and
    // neither installs nor stores its tokens, so this delete is the last word.
    std::lock_guard refreshing(client.refresh_lock());
    if (auto removed = client.store().remove(); !removed) {
      vexmora_core::log::warning(kAccountTarget, "could not clear the stored session: " + removed.error().message);
    }
  }
  // By now the refresh lock is released, so the network call does not hold it. The local copy is
  // already deleted, and a failed revocation is only logged.
  if (!taken || !taken->refresh_token) return;
  const auto api = client.auth_factory()(client.base_url());
  if (auto revoked = api->revoke(*taken->refresh_token); !revoked) {
    vexmora_core::log::warning(kAccountTarget, revoked.error().message);
  }
}

}  // namespace vexmora_account
