#pragma once
// The short-lived named threads that every call to the account service runs
// on. The starting operations return at once and never touch the network.
#include <functional>

#include "vexmora_account/client.hpp"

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

}  // namespace vexmora_account
