#pragma once
// The short-lived named threads that every call to the account service runs
// on. The starting operations return at once and never touch the network.
#include <chrono>
#include <functional>

#include "vexmora_account/client.hpp"
#include "vexmora_account/cloud.hpp"
#include "vexmora_core/channel.hpp"

namespace vexmora_account {

/// 2 MiB, as every worker of the system.
inline constexpr std::size_t kWorkerStack = 2 * 1024 * 1024;

/// Sets `restoring`, then starts `vexmora-account-restore`; clears the flag
/// again when the thread cannot start.
void spawn_session_restore(const AccountClient& client);

/// Starts `vexmora-account-signin` unless a sign-in is already starting or
/// waiting; the status becomes `Starting` and `cancel_requested` is cleared.
void spawn_signin(const AccountClient& client);

/// Signs out at once in memory (status `SignedOut`, session taken out, a
/// running sign-in asked to stop), then starts `vexmora-account-signout` to
/// delete the stored session and revoke its refresh token. `done`, when
/// given, runs at the end of the worker.
void spawn_signout(const AccountClient& client, std::function<void()> done = {});

/// The answer of one account API request, under the caller's id.
struct AccountResponse {
  std::uint64_t id = 0;
  CloudReply reply;
};

/// Starts `vexmora-account-request`, which sends exactly one `AccountResponse`
/// (a reply of status 0 with the session's message when nobody is signed in
/// or the token cannot be refreshed). Fails with "could not start a worker: "
/// and the system's text when the thread cannot start; nothing is sent then.
vexmora_core::Status spawn_account_request(const AccountClient& client, std::uint64_t id, std::string_view method,
                                           std::string_view path, std::optional<std::string> body,
                                           std::chrono::milliseconds time_limit,
                                           vexmora_core::channel::Sender<AccountResponse> sender);

/// Starts `vexmora-join-token`, which sends the join token for `audience` or
/// the message why there is none. When the thread cannot start, a warning is
/// logged and the channel closes without a message.
void spawn_join_token_request(const AccountClient& client, std::string_view audience,
                              std::chrono::milliseconds time_limit,
                              vexmora_core::channel::Sender<vexmora_core::Result<std::string>> sender);

}  // namespace vexmora_account
