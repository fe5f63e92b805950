#pragma once
// Stand-ins for the account client's seams: a session store in memory, a
// scripted service and clocks that only move when the client sleeps.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "vexmora_account/client.hpp"
#include "vexmora_core/log.hpp"

namespace vexmora_account::testing {

struct MemoryStore : SessionStore {
  std::mutex mutex;
  std::optional<Session> stored;
  std::string save_error;
  int saves = 0;
  int removes = 0;

  vexmora_core::Status save(const Session& s) override {
    std::lock_guard lock(mutex);
    ++saves;
    if (!save_error.empty()) return vexmora_core::fail(save_error);
    stored = s;
    return {};
  }
  std::optional<Session> load() override {
    std::lock_guard lock(mutex);
    return stored;
  }
  vexmora_core::Status remove() override {
    std::lock_guard lock(mutex);
    ++removes;
    stored.reset();
    return {};
  }
};

/// Every call is answered by a function the test sets; unset ones fail.
struct ScriptedAuth {
  std::mutex mutex;
  std::function<vexmora_core::Result<DeviceCode>()> device;
  std::function<vexmora_core::Result<PollOutcome>()> poll;
  std::function<std::expected<Tokens, RefreshError>(std::string_view)> refresh;
  std::function<vexmora_core::Result<UserInfo>()> userinfo;
  std::function<vexmora_core::Result<Entitlements>()> entitlements;
  std::atomic<int> polls{0};
  std::atomic<int> refreshes{0};
  std::atomic<int> revokes{0};

  AuthFactory factory() {
    struct Api : AuthApi {
      ScriptedAuth* s;
      explicit Api(ScriptedAuth* s) : s(s) {}
      vexmora_core::Result<DeviceCode> request_device_code(std::string_view) override {
        return s->device ? s->device() : vexmora_core::fail("no device");
      }
      vexmora_core::Result<PollOutcome> poll_token(std::string_view, std::string_view) override {
        ++s->polls;
        return s->poll ? s->poll() : vexmora_core::fail("no poll");
      }
      std::expected<Tokens, RefreshError> refresh(std::string_view token) override {
        ++s->refreshes;
        if (!s->refresh) return std::unexpected(RefreshError{false, "no refresh"});
        return s->refresh(token);
      }
      vexmora_core::Status revoke(std::string_view) override {
        ++s->revokes;
        return {};
      }
      vexmora_core::Result<UserInfo> userinfo(std::string_view) override {
        return s->userinfo ? s->userinfo() : vexmora_core::fail("no userinfo");
      }
      vexmora_core::Result<Entitlements> entitlements(std::string_view) override {
        return s->entitlements ? s->entitlements() : vexmora_core::fail("no plan");
      }
    };
    return [this](std::string_view) -> std::unique_ptr<AuthApi> { return std::make_unique<Api>(this); };
  }
};

/// Time that moves only when the client sleeps; `waits` lists each sleep.
struct ManualClock {
  std::atomic<std::int64_t> now_ms{0};
  std::atomic<std::uint64_t> unix_now{1'800'000'000};
  Clocks clocks() {
    Clocks c;
    c.unix_seconds = [this] { return unix_now.load(); };
    c.monotonic = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load())); };
    c.sleep = [this](std::chrono::milliseconds d) { now_ms += d.count(); };
    return c;
  }
};

/// Collects log messages while alive.
struct LogCapture {
  std::mutex mutex;
  std::vector<vexmora_core::log::Message> messages;
  std::shared_ptr<vexmora_core::log::Sink> previous;
  LogCapture() {
    previous = vexmora_core::log::set_sink(vexmora_core::log::make_sink([this](const vexmora_core::log::Message& m) {
      std::lock_guard lock(mutex);
      messages.push_back(m);
    }));
  }
  ~LogCapture() { vexmora_core::log::set_sink(previous); }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.text);
    return out;
  }
};

inline PollOutcome outcome(PollOutcome::Kind kind, std::string code = {}) {
  PollOutcome o;
  o.kind = kind;
  o.code = std::move(code);
  return o;
}

}  // namespace vexmora_account::testing
