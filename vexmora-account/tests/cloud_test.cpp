// Join tokens, key sets, cloud requests and the region list against the
// loopback stand-in service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "vexmora_account_testing/fake_service.hpp"
#include "support/scripted.hpp"
#include "vexmora_account/cloud.hpp"
#include "vexmora_account/join_token.hpp"
#include "vexmora_account/regions.hpp"
#include "vexmora_account/workers.hpp"

namespace vexmora_account {
namespace {

using namespace std::chrono_literals;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeService;

const std::string kForeign = "the account base URL is https://evil.example, which is not Vexmora Cloud — refusing to "
                             "send an access token there";

TEST(JoinTokenRequest, ReplyTable) {
  struct Row {
    std::uint16_t status;
    std::string body;
    std::string expect;  // the token, or the message
    bool ok;
  };
  const std::string none = "Vexmora Cloud answered the join-token request without a token";
  const std::vector<Row> rows = {
      {200, R"( {"join_token":"abc","x":1} )", "abc", true},
      {200, R"({"join_token":""})", none, false},
      {200, R"({"join_token":5})", none, false},
      {200, "not json", none, false},
      {200, R"({"join_token":"abc"} x)", none, false},
      {400, R"({"error":"invalid_audience","error_description":""})",
       "Vexmora Cloud cannot mint a token for this address ()", false},
      {400, R"({"error":"bad","error_description":7})", "Vexmora Cloud cannot mint a token for this address (bad)", false},
      {400, "", "Vexmora Cloud cannot mint a token for this address (invalid_audience)", false},
      {401, R"({"join_token":"abc"})", "your sign-in was not accepted for a join token — sign in again", false},
      {429, "", "too many join tokens this minute — the join goes ahead unverified", false},
      {201, R"({"join_token":"abc"})", "Vexmora Cloud answered the join-token request with HTTP 201", false},
      {500, "", "Vexmora Cloud answered the join-token request with HTTP 500", false},
  };
  for (const auto& row : rows) {
    const auto got = read_join_token_reply(row.status, row.body);
    SCOPED_TRACE(row.body);
    ASSERT_EQ(got.has_value(), row.ok);
    EXPECT_EQ(row.ok ? *got : got.error().message, row.expect);
  }
}

TEST(JoinTokenRequest, SendsTheAudienceWithTheAccessTokenOnly) {
  FakeService service([](const FakeRequest&) { return FakeResponse{200, R"({"join_token":"jt"})", {}}; });
  EXPECT_EQ(request_join_token(service.base() + "/", "acc", "quic://127.0.0.1:30040", 4s).value(), "jt");
  const auto r = service.requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/oauth/join-token");
  EXPECT_EQ(r.body, R"({"audience":"quic://127.0.0.1:30040"})");
  std::vector<std::string> ours;
  for (const auto& name : r.header_names)
    if (name == "authorization" || name == "accept" || name == "content-type") ours.push_back(name);
  EXPECT_EQ(ours, (std::vector<std::string>{"authorization", "accept", "content-type"}));
  EXPECT_EQ(r.headers.at("authorization"), "Bearer acc");
  EXPECT_EQ(r.headers.at("accept"), "application/json");
  EXPECT_EQ(r.headers.at("content-type"), "application/json");

  EXPECT_EQ(request_join_token("https://evil.example", "acc", "a", 4s).error().message, kForeign);
  EXPECT_TRUE(request_join_token("http://127.0.0.1:1", "acc", "a", 4s)
                  .error()
                  .message.starts_with("could not reach Vexmora Cloud for a join token: "));
}

TEST(JoinTokenRequest, KeySetFetch) {
  std::string reply(70000, ' ');
  reply[0] = '{';
  int status = 200;
  FakeService service([&](const FakeRequest&) { return FakeResponse{status, reply, {}}; });
  const auto cut = fetch_jwks(service.base(), 10s);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), kJoinTokenReplyLimit);
  EXPECT_EQ(service.requests().at(0).path, "/.well-known/jwks.json");
  EXPECT_EQ(service.requests().at(0).headers.count("authorization"), 0u);

  reply = "{\"keys\":\xff}";
  EXPECT_EQ(fetch_jwks(service.base(), 10s).error().message, "Vexmora Cloud's signing keys are not text");
  status = 404;
  EXPECT_TRUE(fetch_jwks(service.base(), 10s).error().message.starts_with("could not fetch Vexmora Cloud's signing keys: "));
  EXPECT_EQ(fetch_jwks("https://evil.example", 10s).error().message, kForeign);
}

TEST(CloudPath, Table) {
  const std::string base = "https://api.vexmora.cloud/";
  const std::string api = "https://api.vexmora.cloud/api/vexmora/v1";
  auto not_callable = [](const std::string& rest) {
    return "'" + rest +
           "' is not a path a game may call — a script acts as the player, and reaches /wallet, /missions, "
           "/games/... and /me/... only";
  };
  auto not_here = [](const std::string& path) { return "'" + path + "' is not a path on this server"; };
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/wallet", api + "/wallet"},
      {"/api/vexmora/v1/wallet", api + "/wallet"},
      {"/missions?x=1", api + "/missions?x=1"},
      {"/me#top", api + "/me#top"},
      {"/games", api + "/games"},
      {"/games/g1/blobs/save", api + "/games/g1/blobs/save"},
      {"/Wallet", not_callable("/Wallet")},
      {"/wallets", not_callable("/wallets")},
      {"/", not_callable("/")},
      {"/oauth/join-token", not_callable("/oauth/join-token")},
      {"/api/vexmora/v1/oauth/join-token", not_callable("/oauth/join-token")},
      {"/api/vexmora/v1", not_callable("")},
      {"wallet", "a cloud path starts with '/' (got 'wallet')"},
      {"", "a cloud path starts with '/' (got '')"},
      {"//evil.example/wallet", not_here("//evil.example/wallet")},
      {"/me/../oauth", not_here("/me/../oauth")},
      {"/wallet?next=https://evil", not_here("/wallet?next=https://evil")},
      {"/me/%2E%2e/oauth", not_here("/me/%2E%2e/oauth")},
      {"/me/..\\oauth", not_here("/me/..\\oauth")},
      {"/me\\x", not_here("/me\\x")},
  };
  for (const auto& [path, expect] : rows) {
    const auto got = check_cloud_path(base, path);
    EXPECT_EQ(got ? *got : got.error().message, expect) << path;
  }
  EXPECT_EQ(check_cloud_path("https://evil.example", "/wallet").error().message, kForeign);
}

TEST(CloudPath, BlobPaths) {
  for (const char* yes : {"/games/g1/blobs", "/games/g1/blobs/save.bin", "/api/vexmora/v1/games/g1/blobs/a?x=1",
                          "//games//g1//blobs"})
    EXPECT_TRUE(is_blob_path(yes)) << yes;
  for (const char* no : {"/games/blobs", "/games/g1/files/a", "/games/g1", "/me/g1/blobs", "/games/g1?blobs"})
    EXPECT_FALSE(is_blob_path(no)) << no;
}

TEST(CloudRequest, MethodsHeadersAndReplies) {
  FakeResponse next{200, "{}", {{"Content-Type", "Application/JSON; charset=utf-8"}}};
  FakeService service([&](const FakeRequest&) { return next; });
  const std::string base = service.base();

  auto reply = cloud_request(base, "acc", "post", "/wallet", std::string("{\"a\":1}"), 20s);
  EXPECT_EQ(reply, (CloudReply{200, "{}", true, std::nullopt}));
  auto r = service.requests().back();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/vexmora/v1/wallet");
  EXPECT_EQ(r.body, "{\"a\":1}");
  EXPECT_EQ(r.headers.at("authorization"), "Bearer acc");
  EXPECT_EQ(r.headers.at("content-type"), "application/json");

  for (const char* method : {"head", ""}) {
    (void)cloud_request(base, "acc", method, "/me", std::nullopt, 20s);
    r = service.requests().back();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.headers.count("content-type"), 0u);
    EXPECT_EQ(r.headers.at("accept"), "application/json");
  }

  next = {404, R"({"error":"no"})", {{"Content-Type", "application/json"}}};
  reply = cloud_request(base, "acc", "put", "/games/g1/blobs/s", std::string("\x01\x02"), 20s);
  EXPECT_EQ(reply, (CloudReply{404, R"({"error":"no"})", true, std::nullopt}));
  r = service.requests().back();
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.headers.at("accept"), "application/octet-stream, application/json");
  EXPECT_EQ(r.headers.at("content-type"), "application/octet-stream");

  next = {200, std::string(kCloudReplyLimit, 'x'), {}};
  reply = cloud_request(base, "acc", "get", "/me", std::nullopt, 20s);
  EXPECT_EQ(reply.body.size(), kCloudReplyLimit);
  EXPECT_FALSE(reply.json);
  EXPECT_EQ(reply.error, std::nullopt);
  next.body.push_back('x');
  reply = cloud_request(base, "acc", "get", "/me", std::nullopt, 20s);
  EXPECT_EQ(reply, (CloudReply{200, "", false, "the reply is larger than the 8388608 byte limit"}));

  const auto before = service.requests().size();
  reply = cloud_request(base, "acc", "get", "/oauth/token", std::nullopt, 20s);
  EXPECT_EQ(reply.status, 0);
  EXPECT_TRUE(reply.error->ends_with("/me/... only"));
  EXPECT_EQ(service.requests().size(), before);
  reply = cloud_request("http://127.0.0.1:1", "acc", "get", "/me", std::nullopt, 20s);
  EXPECT_TRUE(reply.error->starts_with("could not reach Vexmora Cloud: "));
}

// The region list with a throw-away cache folder and a clock the test sets.
struct RegionFixture : ::testing::Test {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("vexmora-regions-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::uint64_t now = 1'800'000'000;
  RegionClock clock = [this] { return std::optional<std::uint64_t>(now); };
  std::string reply = R"({"regions":[{"id":"eu","letter":"E","name":"Europe","relay":"eu:7788","status":"up"}]})";
  FakeService service{[this](const FakeRequest&) { return FakeResponse{200, reply, {}}; }};
  std::filesystem::path file = dir / "vexmora" / "cloud-regions.json";

  void SetUp() override { ::setenv("XDG_CACHE_HOME", dir.c_str(), 1); }
  void TearDown() override {
    ::unsetenv("XDG_CACHE_HOME");
    std::filesystem::remove_all(dir);
  }
  std::vector<Region> list() { return region_list(service.base(), 3s, clock); }
  void write_cache(std::uint64_t fetched, const std::string& status) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << R"({"fetched_unix":)" << fetched
                        << R"(,"regions":{"regions":[{"id":"c","letter":"C","name":"Cached","relay":"c:1","status":")"
                        << status << R"("}]}})";
  }
};

TEST_F(RegionFixture, FetchedOnceThenCachedForADay) {
  ASSERT_EQ(list().at(0).id, "eu");
  EXPECT_EQ(service.requests().at(0).path, "/api/vexmora/v1/cloud/regions");
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, R"({"fetched_unix":1800000000,"regions":{"regions":[{"id":"eu","letter":"E","name":"Europe","relay":"eu:7788","status":"up"}]}})");

  write_cache(now - 86399, "up");
  EXPECT_EQ(list().at(0).id, "c");
  EXPECT_EQ(service.requests().size(), 1u);
  write_cache(now - 86400, "up");
  EXPECT_EQ(list().at(0).id, "eu");
  write_cache(now + 5000, "up");
  EXPECT_EQ(list().at(0).id, "c");
  write_cache(now, "planned");
  EXPECT_EQ(list().at(0).id, "eu");
  EXPECT_EQ(service.requests().size(), 3u);
}

TEST_F(RegionFixture, FallbackUnwritten) {
  for (const char* bad : {R"({"regions":[]})", R"({"regions":[{"id":"eu","letter":"E","name":"E","relay":"r","status":"up"}]} x)"}) {
    reply = bad;
    const auto got = list();
    EXPECT_EQ(got, fallback_region()) << bad;
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  const auto f = fallback_region().at(0);
  EXPECT_EQ(f.letter, U'U');
  EXPECT_EQ(f.status, "planned");
  EXPECT_TRUE(f.relay.ends_with(":7788"));
  EXPECT_TRUE(f.relay_ws->starts_with("wss://") && f.relay_ws->ends_with(":7789/"));

  const auto before = service.requests().size();
  EXPECT_EQ(region_list("https://evil.example", 3s, clock), fallback_region());
  EXPECT_EQ(fetch_regions("https://evil.example", 3s).error().message, "https://evil.example is not Vexmora Cloud");
  EXPECT_EQ(service.requests().size(), before);
}

TEST(AccountWorkers, NobodySignedIn) {
  auto store = std::make_shared<testing::MemoryStore>();
  const AccountClient client = AccountClient::create("http://127.0.0.1:1", ClientParts{store, {}}, false);
  auto [tx, rx] = vexmora_core::channel::make_channel<AccountResponse>();
  ASSERT_TRUE(spawn_account_request(client, 7, "get", "/me", std::nullopt, 20s, std::move(tx)));
  const auto response = rx.recv();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->id, 7u);
  EXPECT_EQ(response->reply, (CloudReply{0, "", false, "nobody is signed in"}));

  auto [jtx, jrx] = vexmora_core::channel::make_channel<vexmora_core::Result<std::string>>();
  spawn_join_token_request(client, "quic://127.0.0.1:30040", 4s, std::move(jtx));
  const auto message = jrx.recv();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->error().message, "nobody is signed in");
  EXPECT_FALSE(jrx.recv());

  // A caller that has gone: the answer is dropped without trouble.
  {
    auto [gone_tx, gone_rx] = vexmora_core::channel::make_channel<vexmora_core::Result<std::string>>();
    gone_rx = {};
    spawn_join_token_request(client, "a", 4s, std::move(gone_tx));
  }
}

TEST(AccountWorkers, JoinTokenForTheSignedInPlayer) {
  FakeService service([](const FakeRequest&) { return FakeResponse{200, R"({"join_token":"jt"})", {}}; });
  testing::ManualClock clock;
  auto store = std::make_shared<testing::MemoryStore>();
  const AccountClient client = AccountClient::create(service.base(), ClientParts{store, {}, clock.clocks()}, false);
  {
    std::lock_guard lock(client.state_lock());
    client.state().session =
        Session{"u", std::nullopt, std::nullopt, "free", testing::make_token(R"({"exp":1900000000})"), std::nullopt};
    client.state().status = SignedIn{};
  }
  auto [tx, rx] = vexmora_core::channel::make_channel<vexmora_core::Result<std::string>>();
  spawn_join_token_request(client, "quic://127.0.0.1:30040", 4s, std::move(tx));
  EXPECT_EQ(rx.recv().value().value(), "jt");
  EXPECT_TRUE(service.requests().at(0).headers.at("authorization").starts_with("Bearer eyJ"));
}

}  // namespace
}  // namespace vexmora_account
