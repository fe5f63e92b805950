// The session store against a real Secret Service. These run only inside
// tests/with_keyring.sh, which gives them a private bus and keyring; they
// never touch a user's own keyring.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vexmora_account_testing/fake_service.hpp"
#include "support/scripted.hpp"
#include "vexmora_account/session_store.hpp"
#include "vexmora_account/signin.hpp"

using namespace vexmora_account;
using namespace vexmora_account::testing;

namespace {

// Only the presence of the variable counts, so even an empty value turns these tests on.
bool keyring_available() { return std::getenv("VEXMORA_TEST_KEYRING") != nullptr; }

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test body would go on without a keyring.
#define REQUIRE_KEYRING() \
  if (!keyring_available()) GTEST_SKIP() << "runs under tests/with_keyring.sh"

// A session whose JSON text is exactly `units` UTF-16 code units long.
Session session_of_length(std::size_t units) {
  // The token starts out empty so that the first measurement gives the length of everything around
  // it.
  Session s{"sub", std::nullopt, std::nullopt, "pro", "", std::nullopt};
  // For this session the surrounding text is 90 units, so 1280 units leave room for the two-unit
  // emoji and 1188 letters. `units` must be at least `base` + 2, because the unsigned subtraction
  // would wrap otherwise. The sum holds only while the writer puts both kinds of character out
  // unescaped.
  const std::size_t base = utf16_length(write_session(s));
  // "😀" is two code units and four bytes: the length counts units, not bytes.
  s.access_token = "\xF0\x9F\x98\x80" + std::string(units - base - 2, 'a');
  return s;
}

// Runs the command through the shell, which is what lets a caller put `NAME=value` in front of the
// program. Only standard output comes back; the exit status is dropped, so a failing command shows
// only by its text.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

}  // namespace

// The first load must find nothing, so the entry has to be absent before the save; the remove in
// front of it sees to that and also covers removal from an empty store.
TEST(KeyringStore, SavesLoadsAndRemovesTheSession) {
  REQUIRE_KEYRING();
  CredentialStore store("test.service", "session");
  EXPECT_TRUE(store.remove());  // nothing stored is not a failure
  EXPECT_EQ(store.load(), std::nullopt);
  const Session s{"sub", "Ada Lovelace", std::nullopt, "pro", "at", "rt"};
  ASSERT_TRUE(store.save(s));
  EXPECT_EQ(store.load(), s);
  // Another service name is another entry.
  EXPECT_EQ(CredentialStore("other.service", "session").load(), std::nullopt);
  ASSERT_TRUE(store.remove());
  EXPECT_EQ(store.load(), std::nullopt);
}

// Checks both sides of the length limit, then what a load does with an entry it cannot parse. The
// steps share one entry, so their order matters: the text saved first is what the refused save
// must leave alone.
TEST(KeyringStore, ALongSessionIsNotStoredAndABrokenEntryIsLeftAlone) {
  REQUIRE_KEYRING();
  CredentialStore store("test.length", "session");
  const Session fits = session_of_length(1280);
  ASSERT_EQ(utf16_length(write_session(fits)), 1280u);
  ASSERT_TRUE(store.save(fits));
  EXPECT_EQ(store.load(), fits);
  // One unit over the limit. The error is a returned value that carries both the actual and the
  // allowed length.
  const auto refused = store.save(session_of_length(1281));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "keyring save: the session is 1281 UTF-16 code units long, more than the store's 1280");
  // The earlier entry survives, so the length has to be checked before anything is overwritten.
  EXPECT_EQ(store.load(), fits);

  // Text that is not a session reads as nothing and stays where it is.
  static const SecretSchema schema = {"cloud.vexmora.Session", SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  // Written through libsecret directly, since the store itself would never produce this text. The
  // attributes match the store's own entry, so this replaces it. The JSON is well formed, but
  // `sub` is a number where a session needs a string.
  ASSERT_TRUE(secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "session.test.length", "{\"sub\":1}",
                                         nullptr, nullptr, "service", "test.length", "user", "session", nullptr));
  EXPECT_EQ(store.load(), std::nullopt);
  // The lookup goes around the store again, because a load that returns nothing cannot tell an
  // unreadable entry from a deleted one. The returned string belongs to the caller and is released
  // below.
  gchar* left = secret_password_lookup_sync(&schema, nullptr, nullptr, "service", "test.length", "user", "session", nullptr);
  ASSERT_NE(left, nullptr);
  EXPECT_STREQ(left, "{\"sub\":1}");
  secret_password_free(left);
}

// A failed save must not cost the user the sign-in: the session lives on in memory and the failure
// becomes one log line.
TEST(KeyringStore, ASignInTooLongToStoreStaysSignedInForTheRun) {
  REQUIRE_KEYRING();
  ScriptedAuth auth;
  auto store = std::make_shared<CredentialStore>("test.signin", "session");
  const AccountClient client = AccountClient::create("http://127.0.0.1:1", ClientParts{store, auth.factory()}, false);
  const Session big = session_of_length(1281);
  // No clocks are passed to the client, so the wait before the poll is real; an interval of 0
  // keeps it short.
  auth.device = [] { return DeviceCode{"d", "u", "v", std::nullopt, 900, 0}; };
  // The token comes from `big`, and the account id and plan below repeat its other fields, so the
  // session that gets built is again 1281 units long.
  auth.poll = [&] {
    PollOutcome o;
    o.kind = PollOutcome::Kind::Granted;
    o.tokens = Tokens{big.access_token, std::nullopt, std::nullopt};
    return vexmora_core::Result<PollOutcome>(o);
  };
  auth.userinfo = [] { return UserInfo{"sub", std::nullopt, std::nullopt}; };
  auth.entitlements = [] { return Entitlements{"pro"}; };
  LogCapture log;
  signin_poll(client);
  EXPECT_EQ(client.signin_status(), SigninStatus(SignedIn{}));
  // Fatal on purpose, since the next line indexes the first entry.
  ASSERT_EQ(log.texts().size(), 1u);
  EXPECT_TRUE(log.texts()[0].starts_with("could not store the session: keyring save: ")) << log.texts()[0];
  EXPECT_EQ(store->load(), std::nullopt);
}

// Drives the separate harness program. Each run is a new process, so `status` can know of the
// sign-in only through the keyring, which makes this a test of the restore as well.
TEST(KeyringHarness, SignsInRestoresAndSignsOut) {
  REQUIRE_KEYRING();
  FakeService fake([](const FakeRequest& r) -> FakeResponse {
    if (r.path == "/oauth/device")
      return {200, R"({"device_code":"d","user_code":"QRST-UVWX","verification_uri":"https://v/device","expires_in":600,"interval":1})"};
    if (r.path == "/oauth/token") return {200, R"({"access_token":"at","refresh_token":"rt"})"};
    if (r.path == "/userinfo") return {200, R"({"sub":"s1","name":"Ada"})"};
    if (r.path == "/entitlements") return {200, R"({"tier":"pro"})"};
    return {200, "{}"};
  });
  const std::string harness = std::string("VEXMORA_ACCOUNT_BASE=") + fake.base() + " " + VEXMORA_ACCOUNT_HARNESS + " ";
  // The lines of one run in order: first the code, the address and the lifetime in seconds, then
  // the final status.
  EXPECT_EQ(run(harness + "signin"), "waiting QRST-UVWX https://v/device 600\nsignedIn Ada pro\n");
  EXPECT_EQ(run(harness + "status"), "signedIn Ada pro\n");
  EXPECT_EQ(run(harness + "signout"), "signedOut\n");
  EXPECT_EQ(fake.count("/oauth/revoke"), 1u);
  // Run once more after the sign-out to show that the keyring entry is gone, not just the state of
  // the process that signed out.
  EXPECT_EQ(run(harness + "status"), "signedOut\n");

  // Now the very first request fails. The message names the HTTP status and not the error code in
  // the body.
  fake.set_handler([](const FakeRequest&) { return FakeResponse{400, R"({"error":"access_denied"})"}; });
  EXPECT_EQ(run(harness + "signin"), "failed could not reach the sign-in server: the service answered 400\n");
}

// Needs no keyring and so has no skip. The variable stays changed for the rest of the process, so
// a test that needs the real bus belongs before this one.
TEST(NoKeyring, WithoutASessionBusNothingIsStoredOrFound) {
  // A bus address that leads nowhere: the store has no access.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vexmora-test-bus", 1);
  CredentialStore store("test.nobus", "session");
  const auto saved = store.save(Session{"s", std::nullopt, std::nullopt, "t", "a", std::nullopt});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message.starts_with("keyring: ")) << saved.error().message;
  // A load reports a missing bus the same way as a missing entry, while save and remove return the
  // error.
  EXPECT_EQ(store.load(), std::nullopt);
  EXPECT_TRUE(store.remove().error().message.starts_with("keyring: "));
}
