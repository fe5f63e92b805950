#include "vexmora_account/workers.hpp"

#include "vexmora_account/session_store.hpp"
#include "vexmora_account/signin.hpp"
#include "vexmora_core/channel.hpp"

namespace vexmora_account {

void spawn_session_restore(const AccountClient& client) {
  client.restoring() = true;
  auto started = vexmora_core::channel::start_named_thread("vexmora-account-restore", kWorkerStack,
                                                           [client] { restore_worker(client); });
  if (!started) client.restoring() = false;
}

void spawn_signin(const AccountClient& client) {
  {
    std::lock_guard lock(client.state_lock());
    auto& status = client.state().status;
    if (std::holds_alternative<Starting>(status) || std::holds_alternative<Waiting>(status)) return;
    status = Starting{};
  }
  client.cancel_requested() = false;
  auto started = vexmora_core::channel::start_named_thread("vexmora-account-signin", kWorkerStack,
                                                           [client] { signin_poll(client); });
  if (!started) client.set_signin_status(Failed{"could not start the sign-in: " + started.error().message});
}

void spawn_signout(const AccountClient& client, std::function<void()> done) {
  client.cancel_requested() = true;
  std::optional<Session> taken;
  {
    std::lock_guard lock(client.state_lock());
    client.state().status = SignedOut{};
    taken = std::move(client.state().session);
    client.state().session.reset();
  }
  (void)vexmora_core::channel::start_named_thread(
      "vexmora-account-signout", kWorkerStack,
      [client, taken = std::move(taken), done = std::move(done)]() mutable {
        signout_worker(client, std::move(taken));
        if (done) done();
      });
}

}  // namespace vexmora_account
