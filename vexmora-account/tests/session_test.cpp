/*
 * Exercises the life of a signed-in session: keeping its token fresh, restoring it at start,
 * starting and cancelling a sign-in, and signing out. The client's state holds the session in
 * memory and the store holds a copy, and many checks compare the two after an operation.
 * Background work is made predictable with promises, a clock set by hand and a scripted service;
 * where the wire format matters, a local HTTP server takes the place of the scripted one. Tests
 * that race two operations rely on the exact order in which their promises are fulfilled.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "vexmora_account_testing/fake_service.hpp"
#include "support/scripted.hpp"
#include "vexmora_account/client.hpp"
#include "vexmora_account/session_store.hpp"
#include "vexmora_account/signin.hpp"
#include "vexmora_account/workers.hpp"
#include "vexmora_core/channel.hpp"

using namespace vexmora_account;
using namespace vexmora_account::testing;

namespace {

// A fixed present, so that expiry times can be placed to the second around it.
constexpr std::uint64_t kNow = 1'800'000'000;

// The default refresh token makes the session renewable; pass std::nullopt for one that cannot be
// refreshed.
Session session_with(std::string access, std::optional<std::string> refresh = "rt-1") {
  return Session{"sub-1", "Ada", std::nullopt, "pro", std::move(access), std::move(refresh)};
}

// Expiry is the sole claim, so such a token names no issuer.
std::string token_expiring(std::uint64_t exp) { return make_token(R"({"exp":)" + std::to_string(exp) + "}"); }

// One client with its surroundings. The clock, the service and the store are declared before the
// client because its construction uses them, and members are destroyed in reverse, so the client
// goes first.
struct Fixture {
  ManualClock clock;
  ScriptedAuth auth;
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  AccountClient client;
  // An empty factory selects the scripted service; the tests that go over HTTP pass their own.
  explicit Fixture(std::string base = "http://127.0.0.1:1", AuthFactory factory = {})
      : client(AccountClient::create(base, ClientParts{store, factory ? factory : auth.factory(), clock.clocks()}, false)) {
    clock.unix_now = kNow;
  }
  // Puts a session in place without a sign-in. Session and status change under one lock, so no
  // other thread sees one without the other. The store is left alone: a test that needs an entry
  // there sets it itself.
  void sign_in(Session s) {
    std::lock_guard lock(client.state_lock());
    client.state().session = std::move(s);
    client.state().status = SignedIn{};
  }
};

AuthFactory http_factory() {
  return [](std::string_view b) -> std::unique_ptr<AuthApi> { return std::make_unique<AuthClient>(b); };
}

}  // namespace

// The boundary is inclusive: with 60 seconds left the token is replaced, with 61 it is returned as
// it is and the service is not asked.
TEST(SessionCurrent, RefreshesWithinSixtySecondsOfExpiry) {
  const std::string fresh = token_expiring(kNow + 3600);
  for (const auto& [ahead, refreshed] : {std::pair{60u, true}, {61u, false}}) {
    Fixture f;
    f.auth.refresh = [&](std::string_view rt) {
      EXPECT_EQ(rt, "rt-1");
      return Tokens{fresh, std::nullopt, std::nullopt};
    };
    const std::string old = token_expiring(kNow + ahead);
    f.sign_in(session_with(old));
    EXPECT_EQ(f.client.session_current(), refreshed ? fresh : old) << ahead;
    EXPECT_EQ(f.auth.refreshes, refreshed ? 1 : 0);
    if (refreshed) {
      // A reply without a refresh token keeps the old one, in memory and stored.
      EXPECT_EQ(f.client.account_session(), session_with(fresh));
      EXPECT_EQ(f.store->stored, session_with(fresh));
    }
  }
}

// Three cases in which the expiry check cannot simply pass: no session, a token whose expiry
// cannot be read, and an expired token with nothing to renew it.
TEST(SessionCurrent, TokensWithoutExpiryOrRefreshToken) {
  Fixture f;
  EXPECT_EQ(f.client.session_current().error().message, "nobody is signed in");
  f.auth.refresh = [](std::string_view) { return Tokens{"opaque-2", "rt-2", std::nullopt}; };
  f.sign_in(session_with("opaque"));
  EXPECT_EQ(f.client.session_current(), "opaque-2");
  EXPECT_EQ(f.client.session_current(), "opaque-2");
  EXPECT_EQ(f.auth.refreshes, 2);  // no readable expiry: refreshed on every use

  // Without a refresh token the service is not called, so the count stays at 2. The call fails,
  // but session and status stay, unlike after a refused refresh token.
  f.sign_in(session_with(token_expiring(kNow), std::nullopt));
  EXPECT_EQ(f.client.session_current().error().message, "your sign-in expired — sign in again");
  EXPECT_EQ(f.auth.refreshes, 2);
  EXPECT_TRUE(f.client.account_session());
  EXPECT_EQ(f.client.signin_status(), SigninStatus(SignedIn{}));
}

// Both threads find the same expired token. The one that comes second has to wait and then look at
// the session again; if it went by what it saw before waiting, it would spend a second refresh.
TEST(SessionCurrent, TwoWorkersMakeOneRefresh) {
  Fixture f;
  const std::string fresh = token_expiring(kNow + 3600);
  f.auth.refresh = [&](std::string_view) {
    // Keeps the first refresh in flight long enough for the other thread to arrive. Should that
    // thread be late, it finds the fresh token, so the test does not fail on a slow machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return Tokens{fresh, std::nullopt, std::nullopt};
  };
  f.sign_in(session_with(token_expiring(kNow)));
  auto a = std::async(std::launch::async, [&] { return f.client.session_current(); });
  auto b = std::async(std::launch::async, [&] { return f.client.session_current(); });
  EXPECT_EQ(a.get(), fresh);
  EXPECT_EQ(b.get(), fresh);
  EXPECT_EQ(f.auth.refreshes, 1);
}

// Of these answers only `invalid_grant` ends the session. The others may pass, so memory, store
// and status must stay as they were and a later call can try again.
TEST(SessionCurrent, RefreshAnswersOverHttp) {
  struct Case {
    int status;
    std::string body;
    std::string error;
    bool signed_out;
  };
  const Case cases[] = {
      {400, R"({"error":"invalid_grant","error_description":"gone"})", "your sign-in expired — sign in again", true},
      {503, "", "refresh failed", false},
      {400, R"({"error":"invalid_client"})", "invalid_client", false},
      {200, "{}", "unexpected refresh response: Failed to read JSON: missing field `access_token` at line 1 column 2",
       false},
  };
  for (const auto& c : cases) {
    FakeService fake([&](const FakeRequest&) { return FakeResponse{c.status, c.body}; });
    Fixture f(fake.base(), http_factory());
    const Session held = session_with(token_expiring(kNow));
    // Held in both places, so that a sign-out has to clear both to pass.
    f.store->stored = held;
    f.sign_in(held);
    EXPECT_EQ(f.client.session_current().error().message, c.error);
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/oauth/token");
    EXPECT_EQ(requests[0].body, "grant_type=refresh_token&refresh_token=rt-1&client_id=vexmora-hub");
    EXPECT_EQ(f.client.account_session().has_value(), !c.signed_out) << c.body;
    EXPECT_EQ(f.store->stored.has_value(), !c.signed_out);
    EXPECT_EQ(f.client.signin_status(), c.signed_out ? SigninStatus(SignedOut{}) : SigninStatus(SignedIn{}));
  }
  // Here no answer arrives at all. Only the prefix is compared, because the rest is the
  // transport's own text.
  Fixture f("http://127.0.0.1:1", http_factory());
  f.sign_in(session_with(token_expiring(kNow)));
  EXPECT_TRUE(f.client.session_current().error().message.starts_with("could not refresh: "));
}

// Holds a refresh inside the service call, signs out meanwhile, and then lets the refresh finish.
// Its result must not bring the session back, in memory or in the store.
TEST(SessionCurrent, ALateRefreshDoesNotUndoASignOut) {
  Fixture f;
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  f.auth.refresh = [&](std::string_view) {
    // A promise can be fulfilled only once, so this also relies on a single refresh taking place.
    entered.set_value();
    released.wait();
    return Tokens{token_expiring(kNow + 3600), std::nullopt, std::nullopt};
  };
  f.sign_in(session_with(token_expiring(kNow)));
  f.store->stored = f.client.account_session();
  auto current = std::async(std::launch::async, [&] { return f.client.session_current(); });
  // Waiting here makes sure the refresh has already picked up the old session when the sign-out
  // begins.
  entered.get_future().wait();
  std::promise<void> done;
  spawn_signout(f.client, [&] { done.set_value(); });
  // Released only after the sign-out call has returned, which is what makes the refresh late.
  release.set_value();
  // The caller still gets a token: it asked before the sign-out, and only the storing of the
  // result is dropped.
  ASSERT_TRUE(current.get());
  done.get_future().wait();
  EXPECT_FALSE(f.client.account_session());
  EXPECT_FALSE(f.store->stored);
}

// The sign-out has two halves. Memory, status and the cancel mark change before the call returns;
// the store entry and the request to the service are dealt with by the worker, which calls `done`
// at the end.
TEST(Signout, DeletesTheEntryThenRevokesTheRefreshToken) {
  for (const bool with_refresh : {true, false}) {
    FakeService fake([](const FakeRequest&) { return FakeResponse{200, "ignored"}; });
    Fixture f(fake.base(), http_factory());
    const Session held = session_with("at", with_refresh ? std::optional<std::string>("rt-9") : std::nullopt);
    f.store->stored = held;
    f.sign_in(held);
    std::promise<void> done;
    spawn_signout(f.client, [&] { done.set_value(); });
    // These three are checked before waiting on purpose, since they must hold as soon as the call
    // returns.
    EXPECT_EQ(f.client.signin_status(), SigninStatus(SignedOut{}));
    EXPECT_FALSE(f.client.account_session());
    EXPECT_TRUE(f.client.cancel_requested());
    done.get_future().wait();
    EXPECT_FALSE(f.store->stored);
    const auto requests = fake.requests();
    // Without a refresh token there is nothing to revoke and no request is made.
    ASSERT_EQ(requests.size(), with_refresh ? 1u : 0u);
    if (with_refresh) {
      EXPECT_EQ(requests[0].path, "/oauth/revoke");
      EXPECT_EQ(requests[0].body, "token=rt-9&client_id=vexmora-hub");
    }
  }
  // A failing revoke is a warning.
  FakeService fake([](const FakeRequest&) { return FakeResponse{500, ""}; });
  Fixture f(fake.base(), http_factory());
  f.sign_in(session_with("at"));
  LogCapture log;
  std::promise<void> done;
  spawn_signout(f.client, [&] { done.set_value(); });
  done.get_future().wait();
  // Exactly one line is expected, so removing an entry that was never stored must not be logged
  // either.
  EXPECT_EQ(log.texts(), std::vector<std::string>{"could not revoke the session: the service answered 500"});
}

// A stored session is installed only if its issuer fits the base and no sign-in is in progress. A
// foreign issuer also deletes the entry, while a running sign-in leaves it for later.
TEST(Restore, InstallsOnlyASessionOfThisServiceWhenNothingElseRuns) {
  const std::string base = "http://127.0.0.1:1";
  struct Case {
    std::string access;
    SigninStatus before;
    bool installed;
    bool entry_kept;
  };
  // An issuer may differ from the base by a trailing slash. A token that cannot be decoded names
  // no issuer and gets the benefit of the doubt, and an earlier failed sign-in does not block the
  // restore.
  const Case cases[] = {
      {make_token(R"({"iss":"http://127.0.0.1:1/"})"), SignedOut{}, true, true},
      {"undecodable", Failed{"x"}, true, true},
      {make_token(R"({"iss":"https://other.example"})"), SignedOut{}, false, false},
      {"undecodable", Waiting{"c", "v", 900}, false, true},
  };
  for (const auto& c : cases) {
    Fixture f(base);
    f.store->stored = session_with(c.access);
    f.client.set_signin_status(c.before);
    // Set by hand, because the worker is called directly here. It must clear the mark whatever it
    // decides, or anyone waiting for the restore would wait for good.
    f.client.restoring() = true;
    restore_worker(f.client);
    EXPECT_FALSE(f.client.restoring());
    EXPECT_EQ(f.client.account_session().has_value(), c.installed) << c.access;
    EXPECT_EQ(f.client.signin_status(), c.installed ? SigninStatus(SignedIn{}) : c.before);
    EXPECT_EQ(f.store->stored.has_value(), c.entry_kept);
  }
  // Creation marks the restore before its thread exists. The store is held
  // while the client is made, so the restore cannot have finished before
  // the mark is read.
  auto store = std::make_shared<MemoryStore>();
  std::unique_lock hold(store->mutex);
  // With the last argument left at its default, creation starts the restore by itself.
  const AccountClient client = AccountClient::create(base, ClientParts{store, {}, Clocks::system()});
  const bool restoring_at_once = client.restoring();
  // Has to come before the loop: the restore needs this lock, so waiting while holding it would
  // never end.
  hold.unlock();
  while (client.restoring()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(restoring_at_once);
}

// Runs three scenes on one client: a cancel during the first request, a cancel while a session
// exists, and a thread that cannot be started.
TEST(Signin, StatusMovesAndCancels) {
  Fixture f;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> devices{0};
  f.auth.device = [&]() -> vexmora_core::Result<DeviceCode> {
    ++devices;
    released.wait();
    return DeviceCode{"d", "u", "v", std::nullopt, 900, 5};
  };
  spawn_signin(f.client);
  // The second call meets an attempt that is already running and does nothing, which the device
  // count of 1 confirms at the end.
  spawn_signin(f.client);
  EXPECT_EQ(f.client.signin_status(), SigninStatus(Starting{}));
  f.client.cancel_signin();
  // The cancel shows at once, although the worker is still blocked in its request; the worker adds
  // its own final status when it gets through.
  EXPECT_EQ(f.client.signin_status(), SigninStatus(SignedOut{}));
  release.set_value();
  while (!std::holds_alternative<Failed>(f.client.signin_status())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(f.client.signin_status(), SigninStatus(Failed{"sign-in cancelled"}));
  EXPECT_EQ(devices, 1);

  f.sign_in(session_with("at"));
  // Comes after the session is put in place, because that step sets the status too. With a session
  // present, a cancel falls back to signed in and not to signed out.
  f.client.set_signin_status(Waiting{"c", "v", 1});
  f.client.cancel_signin();
  EXPECT_EQ(f.client.signin_status(), SigninStatus(SignedIn{}));

  // The starter is shared by the whole process, so it is put back right after the call; otherwise
  // later tests could start no threads.
  vexmora_core::channel::set_thread_starter(
      [](std::string_view, std::size_t, std::function<void()>) -> vexmora_core::Status {
        return vexmora_core::fail("Resource temporarily unavailable (os error 11)");
      });
  spawn_signin(f.client);
  vexmora_core::channel::set_thread_starter({});
  EXPECT_EQ(f.client.signin_status(),
            SigninStatus(Failed{"could not start the sign-in: Resource temporarily unavailable (os error 11)"}));
}

// A name made up of white space counts as missing, including the wide U+3000 space, but a usable
// name is returned with its blanks. The order of choice is name, email, account id and then a
// fixed text.
TEST(AccountHelpers, NamesSessionsAndRegions) {
  const auto named = [](std::optional<std::string> name, std::optional<std::string> email, std::string sub) {
    return session_display_name(Session{std::move(sub), std::move(name), std::move(email), "t", "a", std::nullopt});
  };
  EXPECT_EQ(named(" Ada ", "e", "s"), " Ada ");
  EXPECT_EQ(named(" \u3000", "e@x", "s"), "e@x");
  EXPECT_EQ(named(std::nullopt, "", "s"), "s");
  EXPECT_EQ(named(std::nullopt, std::nullopt, ""), "your account");

  // An empty plan becomes "free". Mind the field order: user info holds the email before the name,
  // a session the name before the email.
  EXPECT_EQ(make_session(Tokens{"a", "r", "scope"}, UserInfo{"s", "e", "n"}, "").tier, "free");
  EXPECT_EQ(make_session(Tokens{"a", "r", "scope"}, UserInfo{"s", "e", "n"}, "pro"),
            (Session{"s", "n", "e", "pro", "a", "r"}));

  const auto issued = [](std::string iss) { return session_with(make_token(R"({"iss":")" + iss + "\"}")); };
  // A token without an issuer matches, since nothing speaks against it. A named issuer is compared
  // without regard to case or a trailing slash, and an empty base matches none.
  EXPECT_TRUE(session_matches_base(session_with("x"), "https://a.example"));
  EXPECT_TRUE(session_matches_base(issued("https://A.example/"), "https://a.example"));
  EXPECT_FALSE(session_matches_base(issued("https://b.example"), "https://a.example"));
  EXPECT_FALSE(session_matches_base(issued("https://a.example"), ""));

  const std::vector<Region> regions = {Region{"eu", U'E', "first"}, Region{"eu", U'E', "second"}};
  // With a duplicate id the first entry wins, and ids are compared with regard to case.
  EXPECT_EQ(find_region(regions, "eu")->name, "first");
  EXPECT_EQ(find_region(regions, "EU"), nullptr);
  EXPECT_EQ(find_region({}, "eu"), nullptr);

  // Only slashes at the very end are cut, so the blank in "a/ " protects the one before it, and
  // "///" becomes empty.
  for (const auto& [text, trimmed] : {std::pair{"a//", "a"}, {"", ""}, {"a/ ", "a/ "}, {"///", ""}}) {
    EXPECT_EQ(AccountClient::create(text, ClientParts{}, false).base_url(), trimmed);
  }
}
