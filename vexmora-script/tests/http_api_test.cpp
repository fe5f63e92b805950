// The `http` table and `openUrl`: the checks every request passes before a
// socket opens, and whole exchanges with a loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vexmora_account_testing/fake_service.hpp"
#include "online_eval.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/http_api.hpp"

namespace http_api_test {

using vexmora_account::testing::FakeRequest;
using vexmora_account::testing::FakeResponse;
using vexmora_account::testing::FakeService;
using vexmora_script::ScriptHost;

// Ending shared by refusals that depend on allow_local, whether raised at the call or delivered
// later by the worker.
constexpr std::string_view kOff =
    ". A game reaches public addresses only; local and private ones are allowed in the editor's Play and nowhere "
    "else.";

// Builds a host in Play, where http calls are permitted. The write borrow is a temporary that ends
// with its statement, so the cell is free again before Play is switched on.
ScriptHost playing_host(bool allow_local) {
  ScriptHost host = vexmora_script::install_global_api();
  host.http->borrow_mut()->allow_local = allow_local;
  vexmora_script::set_play_active(host, true);
  return host;
}

// Folds success into the text "(no error)", so one string comparison covers both a call that must
// pass and one that must raise.
std::string error_of(ScriptHost& host, const std::string& code) {
  auto o = online_eval::eval(host, code);
  return o.ok ? "(no error)" : o.error;
}

// Draining empties the queue, so a second call returns just the lines queued after the first.
std::vector<std::string> console_texts(ScriptHost& host) {
  std::vector<std::string> out;
  for (auto& l : vexmora_script::drain_console(host)) out.push_back(l.text);
  return out;
}

// Delivers replies until `done` holds or five seconds pass.
bool pump(ScriptHost& host, const std::function<bool()>& done) {
  // A thousand rounds with a 5 ms pause each give the five seconds. The condition is tested after
  // a delivery, so replies already waiting are handed over before the first check.
  for (int i = 0; i < 1000; ++i) {
    // Passing the host's own clock back keeps script time still, so waiting here does not age the
    // starts counted by the rate limit. Copying the value also ends the read borrow before
    // delivery, which runs callbacks.
    const double clock = host.http->borrow()->clock;
    vexmora_script::deliver_http_replies(host, clock);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Results come back as text, so callers compare with "true", "0" or "nil".
std::string first(ScriptHost& host, const std::string& code) { return online_eval::first(host, code); }

TEST(HttpHosts, HostsAreFoundAndClassified) {
  // Username, password, port, path, query and fragment are all left out of the host.
  EXPECT_EQ(vexmora_script::http_url_host("http://u:p@127.0.0.1:9/x?y#z"), "127.0.0.1");
  EXPECT_EQ(vexmora_script::http_url_host("https://[::1]:8080/"), "[::1]");
  EXPECT_EQ(vexmora_script::http_url_host("http://Example.com#@127.0.0.1/"), "Example.com");
  // Percent escapes are decoded before the host is read: %31%32%37 is "127".
  EXPECT_EQ(vexmora_script::http_url_host("http://%31%32%37.0.0.1/"), "127.0.0.1");
  EXPECT_EQ(vexmora_script::http_url_host("http://a@b@Example.com"), "");  // the HTTP layer can't read it either
  struct Case {
    const char* host;
    bool allow_local;
    const char* refused;  // "" when admitted
  };
  const Case cases[] = {
      {"127.0.0.1", false, "127.0.0.1 is a loopback address"},
      {"[::1]", false, "[::1] is a loopback address"},
      {"[::ffff:10.0.0.1]", false, "[::ffff:10.0.0.1] is a private-network address"},
      {"[::ffff:0.0.0.0]", true, "[::ffff:0.0.0.0] is the unspecified address"},
      {"172.31.255.255", false, "172.31.255.255 is a private-network address"},
      {"172.32.0.1", false, ""},
      {"100.64.0.1", false, "100.64.0.1 is a carrier-grade NAT address"},
      {"100.128.0.1", false, ""},
      {"[fd00::1]", false, "[fd00::1] is a unique-local address"},
      {"169.254.1.1", true, "169.254.1.1 is a link-local address"},
      {"[fe80::1]", true, "[fe80::1] is a link-local address"},
      {"255.255.255.255", true, "255.255.255.255 is the broadcast address"},
      {"239.1.2.3", true, "239.1.2.3 is a multicast address"},
      {"[ff02::1]", true, "[ff02::1] is a multicast address"},
      {"0.0.0.0", true, "0.0.0.0 is the unspecified address"},
      {"192.168.1.10", true, ""},
      {"8.8.8.8", false, ""},
      {"LOCALHOST.", false, "LOCALHOST. names a local service"},
      {"printer.local", false, "printer.local names a local service"},
      {"db.internal", true, ""},
      {"app.localhost", false, "app.localhost names a local service"},
      {"example.com", false, ""},
      // IPv6 forms that carry an IPv4 address are classed by it.
      {"[::127.0.0.1]", false, "[::127.0.0.1] is a loopback address"},
      {"[::ffff:0:127.0.0.1]", false, "[::ffff:0:127.0.0.1] is a loopback address"},
      {"[64:ff9b::7f00:1]", false, "[64:ff9b::7f00:1] is a loopback address"},
      {"[64:ff9b:1::a00:1]", false, "[64:ff9b:1::a00:1] is a private-network address"},
      {"[2002:7f00:1::]", false, "[2002:7f00:1::] is a loopback address"},
      {"[2002:c0a8:101::1]", false, "[2002:c0a8:101::1] is a private-network address"},
      {"[2001:0:4136:e378:8000:63bf:80ff:fffe]", false,
       "[2001:0:4136:e378:8000:63bf:80ff:fffe] is a loopback address"},
      {"[64:ff9b::808:808]", false, ""},
      {"[2002:808:808::]", false, ""},
      {"[2001:db8::1]", false, ""},
  };
  for (const Case& c : cases) {
    auto v = vexmora_script::classify_host(c.host, c.allow_local);
    // An admitted host has no refusal text, which reads as the empty string in the table. The text
    // quotes the host as it was written, capitals and brackets included.
    EXPECT_EQ(v.refused.value_or(""), c.refused) << c.host;
  }
}

TEST(HttpOpenUrl, AddressesAreCheckedBeforeTheyOpen) {
  struct Case {
    const char* text;
    const char* answer;  // the normalised address, or the error
  };
  // Normalising lowers the scheme and host but leaves path, query and fragment alone. The
  // whitespace check covers Unicode too: C2 A0 is a no-break space and E3 80 80 an ideographic
  // space. The literal is split after \xA0 because a hex escape would otherwise swallow the
  // following b.
  const Case cases[] = {
      {"HTTP://Example.com/a", "http://example.com/a"},
      {"https://example.com/a?b=1#c", "https://example.com/a?b=1#c"},
      {"http://a b/", "openUrl: the address contains whitespace or a control character"},
      {"http://a\xC2\xA0" "b/", "openUrl: the address contains whitespace or a control character"},
      {"http://a/\xE3\x80\x80", "openUrl: the address contains whitespace or a control character"},
      {"http://a/|b", "openUrl: the address contains a character a shell would read: \" ' < > ` ^ | \\"},
      {"javascript:alert(1)", "openUrl: only http:// and https:// addresses open"},
      {"mailto:someone@example.com", "openUrl: only http:// and https:// addresses open"},
      {"http://user:pw@example.com/", "openUrl: an address with a username or password in it does not open"},
      {"http://user@example.com/", "openUrl: an address with a username or password in it does not open"},
  };
  for (const Case& c : cases) {
    auto r = vexmora_script::check_open_url(c.text);
    EXPECT_EQ(r ? *r : r.error().message, c.answer) << c.text;
  }
  // An address with no host fails in some way; just the "openUrl: " prefix is fixed here.
  auto bad = vexmora_script::check_open_url("http:///");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("openUrl: ")) << bad.error().message;
}

TEST(HttpOpenUrl, OpensTheNormalisedAddressOrLeavesAWarning) {
  ScriptHost host = vexmora_script::install_global_api();
  // Play is not active yet, so the call raises instead of reaching an opener.
  EXPECT_NE(error_of(host, "openUrl('https://example.com/')").find("openUrl is Play-only"), std::string::npos);
  vexmora_script::set_play_active(host, true);
  std::vector<std::string> opened;
  // Replaces the real browser launch. The address is recorded before the failure is returned, so a
  // failed open still shows up in the list.
  host.http->borrow_mut()->opener = [&](const std::string& url) -> vexmora_core::Status {
    opened.push_back(url);
    if (url.find("fail") != std::string::npos) return vexmora_core::fail("the browser said no");
    return {};
  };
  // A failing opener does not raise in the script: both calls run, and the failure becomes a
  // Console line that carries the address for the user to open by hand.
  EXPECT_EQ(error_of(host, "openUrl('HTTPS://Example.com/x') openUrl('https://fail.example/')"), "(no error)");
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/x", "https://fail.example/"}));
  EXPECT_EQ(console_texts(host), (std::vector<std::string>{"openUrl: the browser said no — open it yourself: "
                                                           "https://fail.example/"}));
  EXPECT_EQ(first(host, "return rawequal(openUrl, nil)"), "false");
}

TEST(HttpChecks, RefusalsAreRaisedBeforeAnythingStarts) {
  // This host never enters Play, so even a well-formed request is refused.
  ScriptHost idle = vexmora_script::install_global_api();
  EXPECT_EQ(error_of(idle, "http.get('https://example.com/', function() end)"),
            "http is Play-only — edit mode never opens a socket (a script being edited must not be able to hit a "
            "live endpoint because the Inspector re-ran it)");
  ScriptHost host = playing_host(false);
  const std::string long_url = "https://example.com/" + std::string(2049 - 20, 'a');
  ASSERT_EQ(long_url.size(), 2049u);
  struct Case {
    std::string code;
    std::string error;
  };
  // The scheme must be lower case here, unlike in openUrl. Header names are matched without regard
  // to case and quoted as the script wrote them. The doubled backslashes let Luau, not C++, turn
  // \r\n into a real line break inside the header value. The body of 8388609 bytes is one over 8
  // MiB.
  const std::vector<Case> cases = {
      {"http.get('" + long_url + "', function() end)", "that URL is absurdly long"},
      {"http.get('HTTP://example.com/', function() end)",
       "http.get: the URL must start with http:// or https:// (got 'HTTP://example.com/')"},
      {"http.get('https://example.com/')", "the last argument is the callback: function(res) ... end"},
      {"http.get(5, function() end)", "the first argument is a URL string"},
      {"http.post('https://example.com/', function() end)", "the body is a string or a table, not a function"},
      {"http.post('https://example.com/', true, function() end)", "the body is a string or a table, not a boolean"},
      {"http.get('https://example.com/', 5, function() end)",
       "opts is a table like { headers = {}, timeout = 10 }, not a integer"},
      {"http.get('https://example.com/', {}, {}, function() end)",
       "the last argument is the callback: function(res) ... end"},
      {"http.get('https://example.com/', {headers = {['content-LENGTH'] = '1'}}, function() end)",
       "http.get: the content-LENGTH header is the transport's to set, not the script's"},
      {"http.get('https://example.com/', {headers = {X = 'a\\r\\nHost: evil'}}, function() end)",
       "http.get: the X header holds a line break or a NUL byte"},
      {"http.put('https://example.com/', string.rep('x', 8388609), function() end)",
       "http.put: the body is larger than the 8388608 byte limit"},
      {"http.get('http://127.0.0.1:9/x', function() end)",
       "http: refused — 127.0.0.1 is a loopback address" + std::string(kOff)},
      {"http.get('http://u:p@127.0.0.1/x', function() end)",
       "http: refused — 127.0.0.1 is a loopback address" + std::string(kOff)},
      {"http.get('http://[::1]:80/', function() end)", "http: refused — [::1] is a loopback address" + std::string(kOff)},
      {"http.delete('http://LOCALHOST./', function() end)",
       "http: refused — LOCALHOST. names a local service" + std::string(kOff)},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(host, c.code), c.error) << c.code;
  // A misspelt option is an error rather than being ignored; just the start of the message is
  // compared.
  EXPECT_NE(error_of(host, "http.get('https://example.com/', {tiemout = 1}, function() end)")
                .find("http.get: no option called `tiemout`"),
            std::string::npos);
  // A table body the JSON encoder refuses stops the call before it starts.
  EXPECT_TRUE(error_of(host, "http.post('https://example.com/', {n = 1, f = print}, function() end)")
                  .starts_with("encoding the body: "));
  // Refused calls leave no trace: nothing is in flight, and no start is recorded against the rate
  // limit.
  EXPECT_EQ(first(host, "return http.inFlight()"), "0");
  EXPECT_TRUE(host.http->borrow()->recent_starts.empty());

  // Allowing local addresses does not open link-local ones, and their refusal has its own ending,
  // since the editor makes no exception for them.
  ScriptHost local = playing_host(true);
  EXPECT_EQ(error_of(local, "http.get('http://169.254.1.1/', function() end)"),
            "http: refused — 169.254.1.1 is a link-local address. Link-local addresses are never reachable from a "
            "script.");
}

TEST(HttpOptions, HeadersAreTextSortedByNameThenValue) {
  ScriptHost host = vexmora_script::install_global_api();
  // Options are parsed straight from the Lua stack, so neither Play nor a request is needed.
  lua_State* L = host.state();
  ASSERT_EQ(luaL_dostring(L, "return {headers = {b = true, A = 5, [3] = 2.5, c = {}, a = 'x'}, timeout = 0, json = "
                             "true}"),
            0);
  // luaL_dostring leaves the returned table on top of the stack, and lua_gettop gives its index.
  // Later tables pile up above it, so the index has to be read again for each one.
  auto o = vexmora_script::parse_http_options(L, "http.get", lua_gettop(L));
  ASSERT_TRUE(o) << o.error().message;
  // Numbers and booleans become text, also as a key, and the table under c is dropped without an
  // error. Order is by byte value, so "3" comes before "A" and "A" before "a".
  EXPECT_EQ(o->headers, (std::vector<std::pair<std::string, std::string>>{
                            {"3", "2.5"}, {"A", "5"}, {"a", "x"}, {"b", "true"}}));
  // Timeouts are held between 0.1 and 120 seconds, so 0 is raised and 1000 lowered. 0/0 is NaN,
  // which no clamp can order, and it gives 15.
  EXPECT_DOUBLE_EQ(o->timeout, 0.1);
  EXPECT_EQ(o->json, true);
  ASSERT_EQ(luaL_dostring(L, "return {timeout = 1000}"), 0);
  EXPECT_DOUBLE_EQ(vexmora_script::parse_http_options(L, "http.get", lua_gettop(L))->timeout, 120.0);
  ASSERT_EQ(luaL_dostring(L, "return {timeout = 0/0}"), 0);
  EXPECT_DOUBLE_EQ(vexmora_script::parse_http_options(L, "http.get", lua_gettop(L))->timeout, 15.0);
  // A header's name that is no text is refused, whatever its value.
  ASSERT_EQ(luaL_dostring(L, "return {headers = {a = 'x', [true] = {}}}"), 0);
  // The table value alone would merely be skipped, as c was above; the boolean key is what makes
  // the whole parse fail.
  auto refused = vexmora_script::parse_http_options(L, "http.get", lua_gettop(L));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "error converting Lua boolean to String");
}

// Runs each test against its own loopback server, with a host in Play that may reach local
// addresses. Members are built in declaration order, so server must stay above base, which asks it
// for its address. Destruction runs the other way, so the host goes before the server it talks to.
class HttpServer : public testing::Test {
 protected:
  FakeService server;
  ScriptHost host = playing_host(true);
  std::string base = server.base();

  // Runs `code` (which leaves its reply in the global `got`) and waits for
  // the callback.
  void request(const std::string& code) {
    // Clearing got first keeps the reply of an earlier request from ending the wait at once. The
    // callback must therefore set got to something other than nil.
    ASSERT_EQ(error_of(host, "got = nil " + code), "(no error)") << code;
    ASSERT_TRUE(pump(host, [&] { return first(host, "return got ~= nil") == "true"; })) << code;
  }
};

TEST_F(HttpServer, RequestsGoOutAsWrittenAndRepliesComeBack) {
  server.set_handler([](const FakeRequest& r) {
    if (r.path == "/moved") return FakeResponse{302, "", {{"Location", "https://example.com/new"}}};
    if (r.path == "/missing") return FakeResponse{404, "no such thing", {}};
    if (r.path == "/problem")
      return FakeResponse{200, R"({"title":"t"})", {{"Content-Type", "application/problem+json; charset=utf-8"}}};
    if (r.path == "/empty") return FakeResponse{200, "", {{"Content-Type", "application/json"}}};
    return FakeResponse{200, "plain", {}};
  });
  request("http.post('" + base +
          "/echo', {n = 1}, {headers = {zeta = 'z', Alpha = 2.5, beta = true}}, function(r) got = r end)");
  // Taking a copy keeps this request at hand while later ones are added to the server's list.
  // Header names are looked up in lower case.
  auto sent = server.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, R"({"n":1})");
  EXPECT_EQ(sent.headers["alpha"], "2.5");
  EXPECT_EQ(sent.headers["beta"], "true");
  // A table body is encoded as JSON, but no content type is added on the script's behalf.
  EXPECT_FALSE(sent.headers.contains("content-type"));
  std::vector<std::string> mine;
  // Headers the transport adds itself are filtered out, leaving the script's three in sorted
  // order. Luau tables promise no order of iteration, so sorting is what makes the sequence
  // repeatable.
  for (const auto& n : sent.header_names)
    if (n == "alpha" || n == "beta" || n == "zeta") mine.push_back(n);
  EXPECT_EQ(mine, (std::vector<std::string>{"alpha", "beta", "zeta"}));
  EXPECT_EQ(first(host, "return tostring(got.ok) .. got.status .. got.body .. tostring(got.error)"),
            "true200plainnil");

  request("http.get('" + base + "/moved', function(r) got = r end)");
  // A redirect is not followed: the script gets status 302 and the Location text, with ok false.
  // error stays nil because the exchange itself worked.
  EXPECT_EQ(first(host, "return tostring(got.ok) .. got.status .. got.location .. tostring(got.error)"),
            "false302https://example.com/newnil");
  EXPECT_EQ(server.count("/moved"), 1u);
  EXPECT_EQ(server.count("/new"), 0u);

  request("http.delete('" + base + "/missing', function(r) got = r end)");
  // The same holds for a 404: ok reflects the status, while error is left for failures of the
  // exchange or of decoding.
  EXPECT_EQ(first(host, "return tostring(got.ok) .. got.status .. got.body .. tostring(got.error)"),
            "false404no such thingnil");
  EXPECT_EQ(server.requests().back().method, "DELETE");

  request("http.get('" + base + "/problem', function(r) got = r end)");
  // A JSON content type, here with a +json suffix and a charset parameter, has the body decoded
  // without the script asking.
  EXPECT_EQ(first(host, "return tostring(got.ok) .. got.json.title"), "truet");

  request("http.put('" + base + "/empty', 'raw', function(r) got = r end)");
  EXPECT_EQ(server.requests().back().body, "raw");
  // An empty body marked as JSON counts as a decoding failure, so ok is false despite status 200.
  // The first 29 characters are the fixed part of the message; the parser's own wording follows.
  EXPECT_EQ(first(host, "return tostring(got.ok) .. ' ' .. got.error:sub(1, 29)"),
            "false the reply is not valid JSON: ");
  // A nil body is an empty one, sent with its length as any body is.
  for (const char* verb : {"put", "post"}) {
    request("http." + std::string(verb) + "('" + base + "/nothing', nil, function(r) got = r end)");
    sent = server.requests().back();
    EXPECT_EQ(sent.body, "") << verb;
    EXPECT_EQ(sent.headers["content-length"], "0") << verb;
  }

  // Reading JSON can be asked for; a body that is not JSON then fails.
  request("http.get('" + base + "/plain', {json = true}, function(r) got = r end)");
  EXPECT_EQ(first(host, "return tostring(got.ok) .. ' ' .. got.error:sub(1, 29)"),
            "false the reply is not valid JSON: ");
  EXPECT_EQ(first(host, "return http.inFlight()"), "0");
  // The first local address warned once, and only then.
  EXPECT_EQ(console_texts(host),
            (std::vector<std::string>{"http: 127.0.0.1 is a local address. The editor allows it; an exported game "
                                      "and a dedicated server refuse local and private addresses."}));
}

TEST_F(HttpServer, RepliesAreReadUpToTheLimit) {
  server.set_handler([](const FakeRequest& r) {
    // Every path except /big gets a body of exactly 8388608 bytes, which must still be accepted.
    return FakeResponse{200, std::string(r.path == "/big" ? 8388609 : 8388608, 'b'), {}};
  });
  request("http.get('" + base + "/full', function(r) got = r end)");
  EXPECT_EQ(first(host, "return tostring(got.ok) .. #got.body .. tostring(got.error)"), "true8388608nil");
  request("http.get('" + base + "/big', function(r) got = r end)");
  // The joined text reads as ok false, status 200, body length 0, then the error: an oversized
  // reply keeps its status but hands over none of its body.
  EXPECT_EQ(first(host, "return tostring(got.ok) .. got.status .. #got.body .. got.error"),
            "false2000the reply is larger than the 8388608 byte limit");
  // A body of exactly the limit goes out; a URL of exactly 2048 bytes starts.
  const std::string path = "/" + std::string(2048 - base.size() - 1, 'p');
  // The path fills the URL up to 2048 bytes, one less than the length refused in HttpChecks, and
  // the body sits exactly on its own limit.
  request("http.post('" + base + path + "', string.rep('x', 8388608), function(r) got = r end)");
  EXPECT_EQ(server.requests().back().body.size(), 8388608u);
}

TEST_F(HttpServer, LimitsCountStartsAndRequestsInFlight) {
  auto& state = host.http;
  // Twenty starts in one second, their replies not yet delivered.
  state->borrow_mut()->clock = 100.0;
  const std::string start = "http.get('" + base + "/x', function() calls = (calls or 0) + 1 end)";
  // Nothing is delivered inside this loop, so requests stay in flight even if the server has
  // answered. The eighth fills the limit and the ninth is refused.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(error_of(host, start), "(no error)") << i;
  EXPECT_EQ(error_of(host, start), "http rate limit: 8 requests already in flight");
  EXPECT_EQ(first(host, "return http.inFlight()"), "8");
  // Cancelling also forgets the recorded starts: twenty more are accepted below at the same clock
  // reading. The local-address notice is reset as well, which is why it appears twice in the
  // expected lines.
  ASSERT_EQ(error_of(host, "http.cancelAll()"), "(no error)");
  EXPECT_EQ(first(host, "return http.inFlight()"), "0");
  // The cancelled requests' replies arrive and are dropped.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  vexmora_script::deliver_http_replies(host, 100.0);
  // calls was never set, so no callback of a cancelled request has run.
  EXPECT_EQ(first(host, "return calls"), "nil");

  // Rounds of 7, 7 and 6 stay under the limit of eight in flight and add up to twenty starts.
  // Emptying in_flight between rounds keeps that limit out of the way, so the next refusal comes
  // from the start rate.
  for (int round : {7, 7, 6}) {
    for (int i = 0; i < round; ++i) ASSERT_EQ(error_of(host, start), "(no error)");
    ASSERT_TRUE(pump(host, [&] { return state->borrow()->in_flight.empty(); }));
  }
  // The 21st start since the clock last moved is refused.
  EXPECT_EQ(error_of(host, start), "http rate limit: 20 requests started in the last second");
  // Refused a second time to show that each call still raises, while the Console gets a single
  // line about it.
  EXPECT_EQ(error_of(host, start), "http rate limit: 20 requests started in the last second");
  // A start exactly one second old no longer counts.
  vexmora_script::deliver_http_replies(host, 101.0);
  // The twenty starts were made at 100.0 and the clock now reads 101.0, so their age is exactly
  // one second and they have left the window.
  EXPECT_EQ(error_of(host, start), "(no error)");
  ASSERT_TRUE(pump(host, [&] { return state->borrow()->in_flight.empty(); }));

  auto lines = console_texts(host);
  const std::string tail =
      ". Further calls fail fast until it clears. This is nearly always a request inside update() — move it to "
      "start(), a timer, or fire it once and keep the answer.";
  const std::vector<std::string> expected = {
      "http: 127.0.0.1 is a local address. The editor allows it; an exported game and a dedicated server refuse "
      "local and private addresses.",
      "http rate limit: 8 requests already in flight" + tail,
      "http: 127.0.0.1 is a local address. The editor allows it; an exported game and a dedicated server refuse "
      "local and private addresses.",
      "http rate limit: 20 requests started in the last second" + tail};
  EXPECT_EQ(lines, expected);
  // Twenty callbacks from the rounds and one after the clock moved; the eight cancelled requests
  // and the refused ones add nothing.
  EXPECT_EQ(first(host, "return calls"), "21");
}

TEST_F(HttpServer, AResolvedLocalAddressIsRefusedAtTheWorker) {
  // Overrides the fixture, which allows local addresses, so that the refusals below can happen.
  host.http->borrow_mut()->allow_local = false;
  // Stands in for DNS, so the names need not exist. The host name itself looks public and passes
  // the check at the call; the addresses it resolves to are what gets refused.
  host.http->borrow_mut()->resolver = [](const std::string& name) -> vexmora_core::Result<std::vector<std::string>> {
    if (name == "h.test") return std::vector<std::string>{"127.0.0.1"};
    return std::vector<std::string>{"::ffff:192.168.0.1", "fe80::1"};
  };
  request("http.get('http://h.test:" + std::to_string(server.port()) + "/x', function(r) got = r end)");
  // The refusal arrives through the callback as a reply with status 0, since the call had already
  // returned. It names the host rather than the address found.
  EXPECT_EQ(first(host, "return tostring(got.ok) .. got.status .. got.error"),
            "false0http: refused — h.test resolves to a loopback address" + std::string(kOff));
  request("http.get('https://mapped.test/', function(r) got = r end)");
  EXPECT_EQ(first(host, "return got.error"),
            "http: refused — mapped.test resolves to a private-network address" + std::string(kOff));
  // Numeric forms of an address are read as the URL parser reads them, the
  // dotted quad they stand for, and refused before a request starts.
  host.http->borrow_mut()->resolver = nullptr;
  for (const char* written : {"2130706433", "0x7f000001", "127.1", "0177.0.0.1"}) {
    EXPECT_EQ(error_of(host, "http.get('http://" + std::string(written) + ":" + std::to_string(server.port()) +
                                 "/', function(r) got = r end)"),
              "http: refused — 127.0.0.1 is a loopback address" + std::string(kOff))
        << written;
  }
  // The URLs for h.test and the numeric forms carried the server's real port, so a connection that
  // slipped through would have been recorded here.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpServer, CallbacksFromFixedUpdateWarnOnceAndFailuresReachTheConsole) {
  *host.fixed_phase->borrow_mut() = true;
  // got is set before the error is raised, so the wait in request still ends although the callback
  // fails.
  request("http.get('" + base + "/a', function(r) got = r error('boom') end)");
  request("http.get('" + base + "/b', function(r) got = r end)");
  auto lines = console_texts(host);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1],
            "http called from fixedUpdate: a reply arrives when it arrives, so no replay can reproduce it and a "
            "rollback match will diverge. Move the call to update, start, a timer, or an RPC handler.");
  EXPECT_TRUE(lines[2].starts_with("http callback: ")) << lines[2];
  EXPECT_NE(lines[2].find("boom"), std::string::npos);
  // Stopping Play forgets what is in flight.
  ASSERT_EQ(error_of(host, "http.get('" + base + "/c', function() got = 'late' end)"), "(no error)");
  // The request is still in flight here because nothing has been delivered since it started;
  // leaving Play is what brings the count to 0.
  vexmora_script::set_play_active(host, false);
  EXPECT_EQ(first(host, "return http.inFlight()"), "0");
}

}  // namespace http_api_test
