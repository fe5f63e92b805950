// The `cloud` and `account` tables against a stand-in service: the paths
// they build, the game key they send, the answers they hand back, and the
// refusals raised before anything goes out.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vexmora_account_testing/fake_service.hpp"
#include "online_eval.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/cloud_api.hpp"
#include "vexmora_script/host.hpp"

namespace cloud_api_test {

using vexmora_account::testing::FakeRequest;
using vexmora_account::testing::FakeResponse;
using vexmora_account::testing::FakeService;
using vexmora_script::ScriptHost;

// The same value is expected in the header of each checked read and searched for in the console
// lines at the end, so one constant serves both checks.
constexpr const char* kGameKey = "gk-secret-123";

// A script that runs through gives "(no error)", which cannot be confused with an empty error
// message. Expected refusals and expected successes can then both be compared as text.
std::string error_of(ScriptHost& host, const std::string& code) {
  auto o = online_eval::eval(host, code);
  return o.ok ? "(no error)" : o.error;
}

std::string first(ScriptHost& host, const std::string& code) { return online_eval::first(host, code); }

// Replies arrive from outside the script, so the test has to keep delivering them until the
// condition holds. Both deliveries are needed, since cloud calls and account calls answer through
// different queues. The condition is tested before sleeping, and after 1000 rounds with 5 ms of
// sleep each, at least five seconds, the result is false instead of an endless wait.
bool pump_until(ScriptHost& host, const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    vexmora_script::deliver_http_replies(host, 0.0);
    vexmora_script::deliver_account_replies(host);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A store that keeps nothing.
struct EmptyStore : vexmora_account::SessionStore {
  vexmora_core::Status save(const vexmora_account::Session&) override { return {}; }
  // With no session to load, a client built on this store begins signed out, whatever is stored on
  // the machine running the test.
  std::optional<vexmora_account::Session> load() override { return std::nullopt; }
  vexmora_core::Status remove() override { return {}; }
};

// cloud_api_url either returns a full address or an error, and both are compared with the same
// column. The path must begin with a whole games or players segment in lower case: /players and
// /players?x=1 pass, while /gamesx/abc and /Games/abc do not. A path that already carries
// /api/vexmora/v1 is refused too, because the function adds that part itself.
TEST(CloudPaths, PathsAreCheckedAndIdsEscaped) {
  struct Case {
    const char* path;
    const char* answer;
  };
  const Case cases[] = {
      {"/games/abc/config", "https://cloud.example.test/api/vexmora/v1/games/abc/config"},
      {"/players", "https://cloud.example.test/api/vexmora/v1/players"},
      {"/players?x=1", "https://cloud.example.test/api/vexmora/v1/players?x=1"},
      {"/games/../x", "'/games/../x' is not a path on cloud.example.test"},
      {"/games//x", "'/games//x' is not a path on cloud.example.test"},
      {"games/abc", "cloud.get reads /games/… and /players/… with the game key (got 'games/abc'); what a player "
                    "does goes through account.*"},
      {"/Games/abc", "cloud.get reads /games/… and /players/… with the game key (got '/Games/abc'); what a player "
                     "does goes through account.*"},
      {"/gamesx/abc", "cloud.get reads /games/… and /players/… with the game key (got '/gamesx/abc'); what a "
                      "player does goes through account.*"},
      {"/api/vexmora/v1/games/a", "cloud.get reads /games/… and /players/… with the game key (got "
                                  "'/api/vexmora/v1/games/a'); what a player does goes through account.*"},
      {"", "cloud.get reads /games/… and /players/… with the game key (got ''); what a player does goes through "
           "account.*"},
  };
  for (const Case& c : cases) {
    auto r = vexmora_script::cloud_api_url("https://cloud.example.test", c.path);
    EXPECT_EQ(r ? *r : r.error().message, c.answer) << c.path;
  }
  // Escaping works byte by byte. Letters, digits and the marks - . _ ~ stay, the two bytes of the
  // UTF-8 letter become %C3%BC, and a slash becomes %2F, so an id cannot add a segment to the path
  // it is put into.
  EXPECT_EQ(vexmora_script::cloud_request_path("a b/c\xC3\xBC-._~Z9"), "a%20b%2Fc%C3%BC-._~Z9");
  EXPECT_EQ(vexmora_script::cloud_request_path(""), "");
}

// Play is switched on first, so that the missing connection is the only thing left for these calls
// to refuse.
TEST(CloudTable, AnUnconnectedProjectHasNoGameKey) {
  ScriptHost host = vexmora_script::install_global_api();
  vexmora_script::set_play_active(host, true);
  const std::string unconnected =
      "this project is not connected to Vexmora Cloud, so it has no game key to read with. Connect it in ⚙ "
      "Settings ▸ Networked";
  // A key of white space is no key.
  vexmora_script::set_cloud_project(host, std::pair<std::string, std::string>{"g", "  "});
  // The project has the id "g" here, yet cloud.game() gives nil: an id without a usable key counts
  // as not connected.
  EXPECT_EQ(first(host, "return cloud.game()"), "nil");
  EXPECT_EQ(error_of(host, "cloud.get('/games/g', function() end)"), unconnected);
  EXPECT_EQ(error_of(host, "cloud.config(function() end)"), unconnected);
  EXPECT_EQ(error_of(host, "cloud.avatar('p', 64, function() end)"), unconnected);
  // The data objects are made, and their calls name the missing game.
  EXPECT_EQ(error_of(host, "cloud.counter('installs'):get('k', function() end)"),
            "this project is not connected to Vexmora Cloud, so it has no game to name. Connect it in ⚙ Settings ▸ "
            "Networked");
  // Arguments are checked first.
  EXPECT_EQ(error_of(host, "cloud.avatar('p', 100, function() end)"), "cloud.avatar: size is 64, 128 or 256");
  // With the callback left out, the size 64 is the last argument, and the message is about the
  // callback, not the size or the missing connection.
  EXPECT_EQ(error_of(host, "cloud.avatar('p', 64)"), "the last argument is the callback: function(tex, err) ... end");
  EXPECT_EQ(error_of(host, "cloud.avatar(5, function() end)"), "cloud.avatar takes a player id (net.identity(peer).id)");
}

// The fixture points a script host at a local fake service. The server is declared before the host
// and members are destroyed in reverse order, so the host goes away while the server still exists.
class CloudService : public testing::Test {
 protected:
  void SetUp() override {
    // The slash added at the end must not appear in the requests. The tests compare whole paths
    // such as /api/vexmora/v1/wallet, which a doubled slash would change.
    host.account->borrow_mut()->base_url = server.base() + "/";
    host.account->borrow_mut()->factory = [](const std::string& base) {
      vexmora_account::ClientParts parts;
      parts.store = std::make_shared<EmptyStore>();
      parts.auth_factory = [](std::string_view) { return std::unique_ptr<vexmora_account::AuthApi>(); };
      return vexmora_account::AccountClient::create(base, std::move(parts), false);
    };
    // The space in the project id is deliberate input for the path checks: each path that names
    // the game must contain my%20game.
    vexmora_script::set_cloud_project(host, std::pair<std::string, std::string>{"my game", kGameKey});
    host.http->borrow_mut()->allow_local = true;
    vexmora_script::set_play_active(host, true);
  }

  // Both globals are cleared before the call, and the wait ends once either is no longer nil. The
  // callback in the code must therefore set got or err, or the wait runs out. A failed ASSERT
  // returns only from this helper, and the test that called it carries on.
  void call(const std::string& code) {
    ASSERT_EQ(error_of(host, "got, err = nil, nil " + code), "(no error)") << code;
    ASSERT_TRUE(pump_until(host, [&] { return first(host, "return got ~= nil or err ~= nil") == "true"; })) << code;
  }

  FakeService server;
  ScriptHost host = vexmora_script::install_global_api();
};

// One handler serves all the calls. It chooses its answer by the path and, for the game's
// settings, by how many times they have been read.
TEST_F(CloudService, ReadsCarryTheGameKeyAndGiveReadyAnswers) {
  // The three settings reads get three different answers: a config, a JSON object without one, and
  // a 404.
  int config_calls = 0;
  server.set_handler([&](const FakeRequest& r) {
    if (r.path.ends_with("/config")) {
      ++config_calls;
      if (config_calls == 1) return FakeResponse{200, R"({"config":{"speed":3}})", {}};
      if (config_calls == 2) return FakeResponse{200, R"({"other":1})", {}};
      return FakeResponse{404, "{}", {}};
    }
    if (r.path.find("/rank/") != std::string::npos) return FakeResponse{503, "down", {}};
    return FakeResponse{200, R"({"hello":"there"})", {{"Content-Type", "application/json"}}};
  });
  // The path ends in config2 so that the handler's test for /config does not match, and the
  // counter is left at 0.
  call("cloud.get('/games/g/config2', function(r) got = r end)");
  auto sent = server.requests().back();
  EXPECT_EQ(sent.path, "/api/vexmora/v1/games/g/config2");
  EXPECT_EQ(sent.headers["x-vexmora-game-key"], kGameKey);
  EXPECT_EQ(first(host, "return got.json.hello"), "there");

  call("cloud.config(function(c, e) got, err = c, e end)");
  EXPECT_EQ(server.requests().back().path, "/api/vexmora/v1/games/my%20game/config");
  EXPECT_EQ(first(host, "return got.speed"), "3");
  call("cloud.config(function(c, e) got, err = c, e end)");
  // A successful answer without a config field gives the script an empty table, so it can index
  // the result without testing for nil first.
  EXPECT_EQ(first(host, "return type(got) .. tostring(next(got))"), "tablenil");
  // On failure the first argument is nil. Writing c or false turns it into false, which shows that
  // the callback did set got after it had been cleared.
  call("cloud.config(function(c, e) got, err = c or false, e end)");
  EXPECT_EQ(first(host, "return tostring(got) .. ' ' .. err"), "false the server answered HTTP 404");

  call("cloud.rank('laps'):page(function(r, e) got, err = r or false, e end)");
  EXPECT_EQ(server.requests().back().path, "/api/vexmora/v1/games/my%20game/rank/laps");
  // The data objects report an error as a table, unlike cloud.config, which gives text. For status
  // 503 with a body that is not JSON, the code is http_503 and the message repeats the code.
  EXPECT_EQ(first(host, "return tostring(got) .. ' ' .. err.code .. ' ' .. err.status .. ' ' .. err.message"),
            "false http_503 503 http_503");
  call("cloud.counter('installs'):top({limit = 3, prefix = 'a b'}, function(r, e) got = r end)");
  EXPECT_EQ(server.requests().back().path, "/api/vexmora/v1/games/my%20game/count/installs?limit=3&prefix=a%20b");

  // The avatar's size is cut to a whole number; its picture becomes a
  // script texture, whose name the callback gets.
  ASSERT_EQ(error_of(host, "got, err = nil, nil cloud.avatar('p q', 64.9, function(t, e) got, err = t, e end)"),
            "(no error)");
  // This call does not go through the call helper, because its callback cannot run yet: the
  // downloaded picture first has to be decoded. The wait is for the decode request instead.
  ASSERT_TRUE(pump_until(host, [&] { return !host.textures->borrow()->decode_requests.empty(); }));
  sent = server.requests().back();
  EXPECT_EQ(sent.path, "/api/vexmora/v1/players/p%20q/avatar?size=64");
  EXPECT_EQ(sent.headers["x-vexmora-game-key"], kGameKey);
  // The test takes the decoder's place and answers each request with its own key, which becomes
  // the texture name that the callback receives.
  for (const auto& d : vexmora_script::take_texture_decodes(host))
    vexmora_script::post_texture_reply(*host.textures->borrow_mut(), d.id, d.key);
  vexmora_script::deliver_texture_replies(host);
  EXPECT_EQ(first(host, "return tostring(got) .. ' ' .. tostring(err)"), "img:1 nil");

  EXPECT_EQ(error_of(host, "cloud.rank('laps'):page({limt = 1})"),
            "rank:page: no option 'limt' (accepted: around, limit, offset, player, sort)");
  // The message names the host of the base address set for the test, without its port, where the
  // earlier path test has cloud.example.test.
  EXPECT_EQ(error_of(host, "cloud.get('/games/../x', function() end)"), "'/games/../x' is not a path on 127.0.0.1");

  // The game key never reaches the console.
  for (const auto& line : vexmora_script::drain_console(host))
    EXPECT_EQ(line.text.find(kGameKey), std::string::npos) << line.text;
}

// The checks run from the outside in: first outside Play, then bad arguments in Play, then the
// limit on requests, and last the answers for a player who is not signed in.
TEST_F(CloudService, AccountCallsAreCheckedAndLimited) {
  // SetUp has switched Play on, so it is switched off again for the edit-mode refusals.
  vexmora_script::set_play_active(host, false);
  EXPECT_EQ(first(host, "return account.state()"), "signedOut");
  EXPECT_EQ(first(host, "return account.code()"), "nil");
  // Asking for the state or the code outside Play gives an answer without creating a client.
  EXPECT_FALSE(host.account->borrow()->client.has_value());
  // The missing callback is reported although Play is off, so this check comes before the
  // Play-only one.
  EXPECT_EQ(error_of(host, "account.get('/wallet')"), "the last argument is the callback: function(res) ... end");
  EXPECT_EQ(error_of(host, "account.get('/wallet', function() end)"),
            "account is Play-only — edit mode never opens a socket");
  EXPECT_EQ(error_of(host, "account.signIn()"), "account.signIn is Play-only — press Play and sign in there");
  vexmora_script::set_play_active(host, true);
  // In Play the first look at the state makes the client, which starts
  // reading the stored session.
  EXPECT_EQ(first(host, "return account.state()"), "signedOut");
  EXPECT_TRUE(host.account->borrow()->client.has_value());

  // The second argument of account.post is the body, so a function in that place is refused as a
  // body and not taken for the callback.
  EXPECT_EQ(error_of(host, "account.post('/wallet', function() end)"),
            "the body is a table or a string, not a function");
  EXPECT_EQ(error_of(host, "account.get(nil, function() end)"),
            "the first argument is a path like \"/wallet\" — not a full URL, because account.* only ever talks to "
            "Vexmora Cloud");
  EXPECT_EQ(error_of(host, "account.get('/oauth/join-token', function() end)"),
            "'/oauth/join-token' is not a path a game may call — a script acts as the player, and reaches /wallet, "
            "/missions, /games/... and /me/... only — account.* takes a path on Vexmora Cloud, like \"/wallet\" or "
            "\"/games/my-game/events\"");
  EXPECT_EQ(error_of(host, "account.put('/games/g/blobs/k', {}, function() end)"),
            "/games/g/blobs/k is a blob, which is bytes: pass a string (a file's contents, a picture's res.body), "
            "not a table");
  // Bytes are demanded on both ways to a blob, the account path and the cloud object, and the
  // refusal is raised in the call itself, before any request.
  EXPECT_EQ(error_of(host, "cloud.blobs('b'):put('k', {})"),
            "blobs:put: a blob is bytes: pass a string (a file's contents, a picture's res.body)");
  // Lua functions have no JSON form, at the top level or deeper inside a table. Only the beginning
  // of the message is compared, since what follows depends on where the value was found.
  for (const char* call : {"account.post('/wallet', {f = print}, function() end)",
                           "account.put('/me/x', {list = {1, print}}, function() end)"})
    EXPECT_TRUE(error_of(host, call).starts_with("encoding the body: ")) << call;
  // None of the refused calls has taken up one of the places counted below.
  EXPECT_EQ(first(host, "return account.inFlight()"), "0");

  // Six requests fill the limit exactly. A nil body is accepted here, and each callback adds one
  // to n, which starts out as nil.
  for (int i = 0; i < 6; ++i)
    ASSERT_EQ(error_of(host, "account.post('/wallet', nil, function(r) n = (n or 0) + 1 last = r end)"),
              "(no error)");
  EXPECT_EQ(error_of(host, "account.get('/wallet', function() end)"),
            "account: 6 requests are already in flight — this is nearly always a call inside update(); make it once "
            "and keep the answer");
  // No delivery pass has run since the loop, so all six still count; the refused seventh does not.
  EXPECT_EQ(first(host, "return account.inFlight()"), "6");
  // Nobody is signed in: every request answers so, without reaching the service.
  ASSERT_TRUE(pump_until(host, [&] { return first(host, "return n") == "6"; }));
  // Status 0 means that there was no HTTP answer at all. The reason is in the error text, whose
  // wording is left open here.
  EXPECT_EQ(first(host, "return tostring(last.ok) .. last.status .. type(last.error)"), "false0string");
  EXPECT_EQ(first(host, "return account.inFlight()"), "0");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(first(host, "return account.state() .. tostring(account.player())"), "signedOutnil");
}

// The session is placed in the client by hand. The script may see who the player is, while the
// token appears only in the header that the service receives.
TEST_F(CloudService, ASignedInPlayerCallsTheServiceWithoutSeeingTheToken) {
  // The exp field is a time in seconds that falls in the year 2100, so the token has not run out
  // while the test runs. The signature text is easy to recognise and is what the console is
  // searched for later.
  const std::string token = vexmora_account::testing::make_token(R"({"exp":4102444800,"sub":"p1"})", "tok-sig");
  vexmora_account::Session session{"p1", "Ada", std::nullopt, "pro", token, std::nullopt};
  {
    // The inner block ends the borrow of the account state and releases the client's lock before
    // scripts run, because the account calls below need the same state.
    auto state = host.account->borrow_mut();
    state->client = state->factory(state->base_url);
    auto& client = *state->client;
    // The session and the status are changed under the client's own lock, so that no other user of
    // the state sees one without the other.
    std::lock_guard lock(client.state_lock());
    client.state().session = session;
    client.state().status = vexmora_account::SignedIn{};
  }
  // Blob paths are answered with plain text and the other paths with JSON, so that both ways of
  // reading a body are covered.
  server.set_handler([](const FakeRequest& r) {
    if (r.path.find("/blobs/") != std::string::npos) return FakeResponse{200, "raw bytes", {}};
    return FakeResponse{200, R"({"coins":7,"gone":null})", {}};
  });
  // The session has no email, and the script sees nil for it.
  EXPECT_EQ(first(host, "local p = account.player() return p.id .. p.name .. p.tier .. tostring(p.email)"),
            "p1Adapronil");
  EXPECT_EQ(first(host, "return account.state()"), "signedIn");
  call("account.post('/wallet', nil, function(r) got = r end)");
  auto sent = server.requests().back();
  EXPECT_EQ(sent.path, "/api/vexmora/v1/wallet");
  // A nil body is sent as an empty JSON object, not as an empty body.
  EXPECT_EQ(sent.body, "{}");
  EXPECT_EQ(sent.headers["authorization"], "Bearer " + token);
  // A JSON null reads as nil in Lua, just like a key that is absent.
  EXPECT_EQ(first(host, "return tostring(got.ok) .. got.json.coins .. tostring(got.json.gone)"), "true7nil");

  // The doubled backslash leaves \0 for Lua to interpret, so the script's string holds a real zero
  // byte in the middle.
  call("account.put('/games/g/blobs/k', 'bytes\\0here', function(r) got = r end)");
  // The length is given because a C string would end at the zero byte: 5 letters, the zero and 4
  // more letters make 10.
  EXPECT_EQ(server.requests().back().body, std::string("bytes\0here", 10));
  // A body that is not JSON is no failure: ok is true, the raw text is in body, and both json and
  // error are nil.
  EXPECT_EQ(first(host, "return tostring(got.ok) .. got.body .. tostring(got.json) .. tostring(got.error)"),
            "trueraw bytesnilnil");

  for (const auto& line : vexmora_script::drain_console(host))
    EXPECT_EQ(line.text.find("tok-sig"), std::string::npos) << line.text;
}

}  // namespace cloud_api_test
