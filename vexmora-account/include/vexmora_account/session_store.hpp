#pragma once
// The session kept across runs in the desktop's Secret Service, and the
// worker bodies that restore it at start and drop it at sign-out.
#include <optional>
#include <string>

#include "vexmora_account/client.hpp"

namespace vexmora_account {

/// One Secret Service item in the default collection with the attributes
/// `service` and `user`, labelled "session." + service, holding the session's
/// JSON text. A session longer than 1280 UTF-16 code units is not stored, so
/// the entry stays readable by the hub application, which shares it.
class CredentialStore final : public SessionStore {
 public:
  CredentialStore(std::string service, std::string user);
  vexmora_core::Status save(const Session& session) override;
  std::optional<Session> load() override;
  vexmora_core::Status remove() override;

  static constexpr std::size_t kMaxUtf16Units = 1280;

 private:
  std::string service_;
  std::string user_;
};

/// The number of UTF-16 code units of UTF-8 text.
std::size_t utf16_length(std::string_view text);

/// Restores a stored session that belongs to this base address when no
/// session is held and no sign-in runs; deletes one issued by another host;
/// clears `restoring` at the end.
void restore_worker(const AccountClient& client);

/// Deletes the stored session, then revokes the taken session's refresh
/// token; each failure is a warning.
void signout_worker(const AccountClient& client, std::optional<Session> taken);

}  // namespace vexmora_account
