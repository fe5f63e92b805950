#include "vexmora_account/workers.hpp"

#include "log_target.hpp"
#include "vexmora_account/join_token.hpp"
#include "vexmora_account/session_store.hpp"
#include "vexmora_account/signin.hpp"
#include "vexmora_core/channel.hpp"
#include "vexmora_core/log.hpp"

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

vexmora_core::Status spawn_account_request(const AccountClient& client, std::uint64_t id, std::string_view method,
                                           std::string_view path, std::optional<std::string> body,
                                           std::chrono::milliseconds time_limit,
                                           vexmora_core::channel::Sender<AccountResponse> sender) {
  auto started = vexmora_core::channel::start_named_thread(
      "vexmora-account-request", kWorkerStack,
      [client, id, method = std::string(method), path = std::string(path), body = std::move(body), time_limit,
       sender = std::move(sender)]() mutable {
        auto out = std::move(sender);
        AccountResponse response{id, {}};
        if (auto token = client.session_current()) {
          response.reply = cloud_request(client.base_url(), *token, method, path, body, time_limit);
        } else {
          response.reply.error = token.error().message;
        }
        // A caller that has gone away just misses the answer.
        (void)out.send(std::move(response));
      });
  if (!started) return vexmora_core::fail("could not start a worker: " + started.error().message);
  return {};
}

void spawn_join_token_request(const AccountClient& client, std::string_view audience,
                              std::chrono::milliseconds time_limit,
                              vexmora_core::channel::Sender<vexmora_core::Result<std::string>> sender) {
  auto started = vexmora_core::channel::start_named_thread(
      "vexmora-join-token", kWorkerStack,
      [client, audience = std::string(audience), time_limit, sender = std::move(sender)]() mutable {
        auto out = std::move(sender);
        vexmora_core::Result<std::string> message = client.session_current();
        if (message) message = request_join_token(client.base_url(), *message, audience, time_limit);
        (void)out.send(std::move(message));
      });
  if (!started)
    vexmora_core::log::warning(kAccountTarget, "could not start the join-token worker: " + started.error().message);
}

}  // namespace vexmora_account
