/*
 * Follows a device sign-in from the request for a code, through repeated polls, to the stored
 * session. The poll loop is tested with a scripted service and a clock moved by hand, so waits of
 * many minutes take no time and can be measured exactly. One test uses the real clock to see how
 * fast a cancel takes hold, and the last ones go over HTTP to check the forms sent, the addresses
 * refused and that tokens do not leak into any output. The attempt ends in a status on the client,
 * which is what most tests compare.
 */
#include "vexmora_account/signin.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "vexmora_account_testing/fake_service.hpp"
#include "support/scripted.hpp"
#include "vexmora_account/http.hpp"
#include "vexmora_account/service.hpp"

using namespace vexmora_account;
using namespace vexmora_account::testing;
using Kind = PollOutcome::Kind;

namespace {

// Finds one value in a form body and returns it still percent-encoded. The `=` in the search keeps
// `code_challenge` apart from `code_challenge_method`.
std::string form_value(const std::string& body, const std::string& name) {
  const auto at = body.find(name + "=");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 1;
  // For the last field no `&` follows; the length then becomes very large and substr stops at the
  // end of the text. In `x=1&y=22`, the name `y` starts its value at 6 and yields "22".
  return body.substr(start, body.find('&', start) - start);
}

DeviceCode device(std::uint64_t interval, std::uint64_t expires_in = 900) {
  return DeviceCode{"dev", "ABCD-EFGH", "https://v", std::nullopt, expires_in, interval};
}

// A scripted client whose account answers are already set, so a test fills in just the device and
// poll answers. As the client uses the other members, it is declared after them.
struct Scripted {
  ManualClock clock;
  ScriptedAuth auth;
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  AccountClient client;
  Scripted() : client(AccountClient::create("http://127.0.0.1:1", ClientParts{store, auth.factory(), clock.clocks()}, false)) {
    auth.userinfo = [] { return UserInfo{"sub-1", std::nullopt, "Ada"}; };
    auth.entitlements = [] { return Entitlements{"pro"}; };
  }
};

}  // namespace

TEST(Pkce, ChallengeIsTheSha256OfTheVerifier) {
  // A fixed pair keeps the hash and the encoding honest; comparing the code with itself, as the
  // last check does, could not.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const PkcePair a = pkce_new();
  const PkcePair b = pkce_new();
  EXPECT_NE(a.verifier, b.verifier);
  for (const auto& text : {a.verifier, a.challenge}) {
    // Both texts stand for 32 bytes: at 6 bits a character that makes 43, without padding.
    EXPECT_EQ(text.size(), 43u);
    EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
  }
  EXPECT_EQ(a.challenge, pkce_challenge(a.verifier));
}

// A known error code outranks the HTTP status, so `slow_down` counts even with a 503. The status
// decides only for unknown codes: 429 and the 5xx range are worth another try, a plain 400 ends
// the attempt and keeps the code for the message.
TEST(PollClassification, ErrorCodesDecideBeforeTheStatus) {
  struct Case {
    bool arrived;
    long status;
    std::string body;
    Kind kind;
    std::string code;
  };
  // The first row is a request that got no answer; it is treated as passing trouble, as is a body
  // without a readable code.
  const Case cases[] = {
      {false, 0, "", Kind::Transient, ""},
      {true, 200, R"({"access_token":"a"})", Kind::Granted, ""},
      {true, 400, R"({"error":"authorization_pending"})", Kind::Pending, ""},
      {true, 503, R"({"error":"slow_down"})", Kind::SlowDown, ""},
      {true, 400, R"({"error":"expired_token"})", Kind::Expired, ""},
      {true, 400, R"({"error":"invalid_grant"})", Kind::Expired, ""},
      {true, 429, R"({"error":"access_denied"})", Kind::Denied, "access_denied"},
      {true, 400, "not json", Kind::Transient, ""},
      {true, 400, "{}", Kind::Transient, ""},
      {true, 429, R"({"error":"odd"})", Kind::Transient, ""},
      {true, 502, R"({"error":"odd"})", Kind::Transient, ""},
      {true, 400, R"({"error":"odd"})", Kind::Denied, "odd"},
  };
  for (const auto& c : cases) {
    const auto got = classify_poll(c.arrived, c.status, c.body, false);
    ASSERT_TRUE(got) << c.body;
    EXPECT_EQ(got->kind, c.kind) << c.status << " " << c.body;
    EXPECT_EQ(got->code, c.code) << c.body;
  }
  // A success without a token is an error of its own and not one of the outcomes, because polling
  // again would not help.
  EXPECT_EQ(classify_poll(true, 200, "{}", false).error().message,
            "unexpected token response: Failed to read JSON: missing field `access_token` at line 1 column 2");
  // A reply cut at the size limit is unreadable, not a grant.
  EXPECT_FALSE(classify_poll(true, 200, R"({"access_token":"a"})", true));
  // The same body uncut would be Pending; cut, its code is not used.
  EXPECT_EQ(classify_poll(true, 400, R"({"error":"authorization_pending"})", true)->kind, Kind::Transient);
}

// Each slow_down adds 5 seconds, and the wait stays between 1 and 30. So 28 goes to 30 instead of
// 33, 0 starts at 1 and then becomes 6, and 45 is lowered to 30 from the start.
TEST(SigninPoll, SlowDownLengthensTheWaitUpToThirtySeconds) {
  const std::pair<std::uint64_t, std::vector<std::int64_t>> cases[] = {
      {5, {5, 10, 15, 20, 25, 30, 30}},
      {28, {28, 30}},
      {0, {1, 6}},
      {45, {30, 30}},
  };
  for (const auto& [interval, waits] : cases) {
    Scripted s;
    s.auth.device = [&] { return device(interval); };
    std::vector<std::int64_t> seen;
    std::int64_t last = 0;
    s.auth.poll = [&]() -> vexmora_core::Result<PollOutcome> {
      // The time since the previous poll is the wait just made. With `last` at 0, the first entry
      // is the wait before the first poll.
      seen.push_back((s.clock.now_ms - last) / 1000);
      last = s.clock.now_ms;
      // The denial after the expected number of polls is what ends the loop.
      if (seen.size() == waits.size()) return outcome(Kind::Denied, "access_denied");
      return outcome(Kind::SlowDown);
    };
    signin_poll(s.client);
    EXPECT_EQ(seen, waits) << interval;
    EXPECT_EQ(s.client.signin_status(), SigninStatus(Failed{"sign-in was denied (access_denied)"}));
  }
}

// There is a wait before each poll, so the polls fall at 5, 10 and so on up to 900 seconds, which
// makes 180.
TEST(SigninPoll, TheCodeExpiresAfterItsLifetimeOfPolls) {
  Scripted s;
  s.auth.device = [] { return device(5, 900); };
  s.auth.poll = [] { return outcome(Kind::Pending); };
  signin_poll(s.client);
  EXPECT_EQ(s.auth.polls, 180);
  EXPECT_EQ(s.client.signin_status(), SigninStatus(Failed{"the sign-in code expired — try again"}));
}

// Any outcome other than pending, slow down or passing trouble is final. A failed call passes its
// message on unchanged, while a denial adds the code in brackets.
TEST(SigninPoll, OutcomesEndTheAttempt) {
  struct Case {
    std::function<vexmora_core::Result<PollOutcome>()> poll;
    SigninStatus end;
  };
  Tokens granted{"at", "rt", "scope"};
  PollOutcome grant = outcome(Kind::Granted);
  grant.tokens = granted;
  const Case cases[] = {
      {[] { return outcome(Kind::Expired); }, Failed{"the sign-in code expired — try again"}},
      {[] { return outcome(Kind::Denied, "odd"); }, Failed{"sign-in was denied (odd)"}},
      {[] { return vexmora_core::fail("unexpected token response: x"); }, Failed{"unexpected token response: x"}},
      {[=] { return grant; }, SignedIn{}},
  };
  for (const auto& c : cases) {
    Scripted s;
    s.auth.device = [] { return device(5); };
    s.auth.poll = c.poll;
    signin_poll(s.client);
    EXPECT_EQ(s.client.signin_status(), c.end);
  }
  Scripted s;
  // Without a device code there is nothing to poll, and the error becomes the status as it stands.
  s.auth.device = [] { return vexmora_core::fail("could not reach the sign-in server: down"); };
  signin_poll(s.client);
  EXPECT_EQ(s.client.signin_status(), SigninStatus(Failed{"could not reach the sign-in server: down"}));
}

// When the plan cannot be read, the stored session may supply it, but only if it belongs to the
// same account and its plan is neither empty nor "unknown". Failing that, the plan becomes
// "unknown" and the sign-in still succeeds.
TEST(SigninPoll, ThePlanFallsBackToTheLastKnownOneOfTheSameAccount) {
  struct Case {
    std::optional<Session> stored;
    std::string tier;
    std::string warning;
  };
  const auto stored = [](std::string sub, std::string tier) {
    return Session{std::move(sub), std::nullopt, std::nullopt, std::move(tier), "old", std::nullopt};
  };
  const Case cases[] = {
      {stored("sub-1", "pro"), "pro", "could not read the account plan (no plan); using the last known one"},
      {stored("sub-1", "unknown"), "unknown", "could not read the account plan: no plan"},
      {stored("sub-1", ""), "unknown", "could not read the account plan: no plan"},
      {stored("sub-2", "pro"), "unknown", "could not read the account plan: no plan"},
      {std::nullopt, "unknown", "could not read the account plan: no plan"},
  };
  for (const auto& c : cases) {
    Scripted s;
    LogCapture log;
    s.store->stored = c.stored;
    s.auth.device = [] { return device(5); };
    PollOutcome grant = outcome(Kind::Granted);
    grant.tokens = Tokens{"at", std::nullopt, std::nullopt};
    s.auth.poll = [=] { return grant; };
    // Takes away the answer set by the fixture, which makes the request for the plan fail.
    s.auth.entitlements = nullptr;
    signin_poll(s.client);
    ASSERT_TRUE(s.client.account_session());
    EXPECT_EQ(s.client.account_session()->tier, c.tier);
    // The wording tells whether the old plan was used, and the whole list is compared so that no
    // second warning slips in.
    EXPECT_EQ(log.texts(), std::vector<std::string>{c.warning});
  }
  Scripted s;
  s.auth.device = [] { return device(5); };
  PollOutcome grant = outcome(Kind::Granted);
  grant.tokens = Tokens{"at", std::nullopt, std::nullopt};
  s.auth.poll = [=] { return grant; };
  // An empty plan that was read successfully means "free", unlike one that could not be read. The
  // failing save below it adds a warning and nothing more.
  s.auth.entitlements = [] { return Entitlements{""}; };
  s.store->save_error = "keyring save: full";
  LogCapture log;
  signin_poll(s.client);
  EXPECT_EQ(s.client.signin_status(), SigninStatus(SignedIn{}));
  EXPECT_EQ(s.client.account_session()->tier, "free");
  EXPECT_EQ(log.texts(), std::vector<std::string>{"could not store the session: keyring save: full"});
}

// The interval is 30 seconds, so a poll soon after the cancel shows that the wait was cut short
// and not slept through.
TEST(SigninPoll, ACancelEndsARealWaitWithinASlice) {
  ScriptedAuth auth;
  auth.device = [] { return device(30); };
  // Written by the worker thread, hence atomic.
  std::atomic<std::int64_t> polled_at{0};
  auth.poll = [&] {
    polled_at = std::chrono::steady_clock::now().time_since_epoch().count();
    return outcome(Kind::Pending);
  };
  const AccountClient client =
      AccountClient::create("http://127.0.0.1:1", ClientParts{std::make_shared<MemoryStore>(), auth.factory()}, false);
  std::thread worker([&] { signin_poll(client); });
  while (!std::holds_alternative<Waiting>(client.signin_status())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Gives the worker time to get into its wait, so that the cancel meets a sleeping attempt.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto cancelled_at = std::chrono::steady_clock::now().time_since_epoch().count();
  client.cancel_signin();
  worker.join();
  // The cancel ends the wait, and one last poll still goes out before the attempt stops.
  EXPECT_EQ(auth.polls, 1);
  // One slice is 250 ms; the rest is room for a loaded machine.
  EXPECT_LT(std::chrono::nanoseconds(polled_at - cancelled_at), std::chrono::milliseconds(450));
  EXPECT_EQ(client.signin_status(), SigninStatus(Failed{"sign-in cancelled"}));
}

// The whole sign-in over HTTP against the stand-in service, with tokens that
// carry a marker that must show up nowhere: log, standard error, statuses or
// the HTTP layer's debug notes.
TEST(SigninOverHttp, SendsTheFormsAndKeepsTokensOutOfEveryOutput) {
  const std::string marker = "SECRETMARKER7";
  // The expiry lies far ahead, and the two suffixes tell which token leaked if a check below
  // fails.
  const std::string access = make_token(R"({"exp":4000000000})", marker + "A");
  const std::string refresh = marker + "R";
  FakeService fake;
  std::string challenge;
  std::string s256_verified;
  fake.set_handler([&](const FakeRequest& r) -> FakeResponse {
    if (r.path == "/oauth/device") {
      // Kept from the first request so that the token request can be checked against it, as a real
      // service would do.
      challenge = form_value(r.body, "code_challenge");
      return {200, R"({"device_code":"dev","user_code":"WXYZ","verification_uri":"https://v","verification_uri_complete":"https://v?c=WXYZ","interval":1})"};
    }
    if (r.path == "/oauth/token") {
      s256_verified = pkce_challenge(form_value(r.body, "code_verifier")) == challenge ? "yes" : "no";
      return {200, R"({"access_token":")" + access + R"(","refresh_token":")" + refresh + R"("})"};
    }
    if (r.path == "/userinfo") return {200, R"({"sub":"s1","name":"Ada"})"};
    // The plan fails on purpose, so that the warning about it is among the log lines searched for
    // the marker.
    if (r.path == "/entitlements") return {503, ""};
    return {404, ""};
  });

  LogCapture log;
  std::vector<std::string> debug;
  std::mutex debug_mutex;
  // The notes may come from the worker thread, so the list has its own lock.
  http::set_debug_callback([&](std::string_view note) {
    std::lock_guard lock(debug_mutex);
    debug.emplace_back(note);
  });
  // Flushed first, so that text buffered earlier does not end up in the captured file.
  std::fflush(stderr);
  char path[] = "/tmp/vexmora-account-stderr-XXXXXX";
  const int captured = ::mkstemp(path);
  // Keeps the real standard error open under another number, to be put back after the run.
  const int saved_stderr = ::dup(2);
  ::dup2(captured, 2);

  auto store = std::make_shared<MemoryStore>();
  const AccountClient client = AccountClient::create(
      fake.base() + "/", ClientParts{store, [](std::string_view b) -> std::unique_ptr<AuthApi> {
                                       return std::make_unique<AuthClient>(b);
                                     }},
      false);
  std::vector<std::string> statuses;
  std::thread worker([&] { signin_poll(client); });
  // Watches the status from outside, as a user interface would, and records each change once. A
  // state shorter than the 5 ms pause can be missed, so only the waiting state, which lasts about
  // a second, and the last one are checked.
  for (SigninStatus st; !std::holds_alternative<SignedIn>(st) && !std::holds_alternative<Failed>(st);) {
    st = client.signin_status();
    std::string text(status_name(st));
    if (const auto* w = std::get_if<Waiting>(&st)) text += " " + w->user_code + " " + w->verification_uri;
    if (const auto* f = std::get_if<Failed>(&st)) text += " " + f->message;
    if (statuses.empty() || statuses.back() != text) statuses.push_back(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  worker.join();

  // What is still buffered must reach the file before the descriptor is switched back.
  std::fflush(stderr);
  ::dup2(saved_stderr, 2);
  ::close(saved_stderr);
  std::ifstream in(path);
  std::stringstream err;
  err << in.rdbuf();
  ::close(captured);
  ::unlink(path);
  // The callback refers to local variables, so it must be gone before they are.
  http::set_debug_callback({});

  // Fatal checks wait until everything is restored, because they leave the test at once and would
  // keep standard error redirected.
  ASSERT_EQ(statuses.back(), "signedIn");
  // The address that already contains the code is preferred to the plain one.
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "waiting WXYZ https://v?c=WXYZ"), statuses.end());
  EXPECT_EQ(s256_verified, "yes");
  const auto requests = fake.requests();
  // One request each for the code, the token, the user and the plan, in this order.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].body, "client_id=vexmora-hub&scope=openid+profile+cloud&code_challenge=" + challenge +
                                  "&code_challenge_method=S256");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].headers.count("accept"), 0u);
  EXPECT_TRUE(requests[1].body.starts_with(
      "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=dev&code_verifier="))
      << requests[1].body;
  EXPECT_TRUE(requests[1].body.ends_with("&client_id=vexmora-hub"));
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].headers.at("authorization"), "Bearer " + access);
  EXPECT_EQ(client.account_session()->tier, "unknown");
  EXPECT_EQ(store->stored->refresh_token, refresh);

  // Without any notes the search below would pass without proving anything.
  EXPECT_FALSE(debug.empty());
  for (const auto& note : debug) EXPECT_EQ(note.find(marker), std::string::npos) << note;
  for (const auto& text : log.texts()) EXPECT_EQ(text.find(marker), std::string::npos) << text;
  for (const auto& text : statuses) EXPECT_EQ(text.find(marker), std::string::npos) << text;
  EXPECT_EQ(err.str().find(marker), std::string::npos) << err.str();
}

// A refused base must stop every kind of request before it leaves. The refusal comes from the
// calls and not from the constructor, so each call is tried.
TEST(SigninOverHttp, RefusedBasesAndRedirectsReachNobody) {
  FakeService fake([](const FakeRequest&) { return FakeResponse{200, "{}"}; });
  // The first base names the local server's port behind a `#`, so a careless reading would connect
  // there and be counted. The second has the right domain but plain http, and the third is a
  // foreign domain.
  const std::string bases[] = {
      "http://evil.test#@127.0.0.1:" + std::to_string(fake.port()) + "/",
      "http://" + std::string(service_domain()),
      "http://svc.example",
  };
  for (const auto& base : bases) {
    AuthClient client(base);
    // The client trims its base before checking it, so the message shows it without the trailing
    // slash.
    const std::string refusal =
        "the account base URL is " + trim_trailing_slashes(base) + ", which is not Vexmora Cloud — refusing to send an access token there";
    EXPECT_EQ(client.request_device_code("c").error().message, refusal);
    EXPECT_EQ(client.poll_token("d", "v").error().message, refusal);
    EXPECT_EQ(client.refresh("r").error(), (RefreshError{false, refusal}));
    EXPECT_EQ(client.revoke("r").error().message, refusal);
    EXPECT_EQ(client.userinfo("a").error().message, refusal);
    EXPECT_EQ(client.entitlements("a").error().message, refusal);
  }
  EXPECT_TRUE(fake.requests().empty());

  // This server would give a valid answer, so if the redirect were followed, the call would
  // succeed and the test would notice.
  FakeService elsewhere([](const FakeRequest&) {
    return FakeResponse{200, R"({"device_code":"d","user_code":"u","verification_uri":"v"})"};
  });
  FakeService redirecting([&](const FakeRequest&) {
    return FakeResponse{302, "{}", {{"Location", elsewhere.base() + "/oauth/device"}}};
  });
  AuthClient client(redirecting.base());
  EXPECT_FALSE(client.request_device_code("c"));
  EXPECT_EQ(redirecting.requests().size(), 1u);
  EXPECT_TRUE(elsewhere.requests().empty());

  // More than the reply limit does not read.
  FakeService huge([](const FakeRequest&) {
    // The padding alone fills the limit and the rest goes over it. The text is complete JSON and
    // unknown members are skipped, so only the size can cause the refusal.
    return FakeResponse{200, R"({"device_code":"d","user_code":"u","verification_uri":"v","pad":")" +
                                 std::string(kReplyLimit, 'x') + "\"}"};
  });
  EXPECT_EQ(AuthClient(huge.base()).request_device_code("c").error().message,
            "unexpected device response: Failed to read JSON: the reply is longer than 1048576 bytes");
}
