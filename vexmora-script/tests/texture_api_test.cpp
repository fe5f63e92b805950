// Textures scripts make: the ids and keys the registry hands out, answers
// that wait for a later pass, releases, and downloads shared by URL against
// a stand-in server on the loopback address.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "online_eval.hpp"
#include "vexmora_account_testing/fake_service.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/texture_api.hpp"

namespace texture_api_test {

using vexmora_account::testing::FakeRequest;
using vexmora_account::testing::FakeResponse;
using vexmora_account::testing::FakeService;
using vexmora_script::ScriptHost;

using online_eval::error_of;
using online_eval::first;

// Ids start at 1, and a request uses one up even when its bytes are refused: the 8388609-byte
// string takes id 1 and fails, so the 8388608-byte one becomes img:2.
TEST(ScriptTextures, BytesBecomeKeyedTexturesAnsweredInALaterPass) {
  ScriptHost host = vexmora_script::install_global_api();
  EXPECT_EQ(error_of(host, "assets.textureFromBytes(5, function() end)"),
            "invalid argument #1 to 'assets.textureFromBytes' (string expected, got integer)");
  EXPECT_EQ(error_of(host, "assets.textureFromBytes('x')"),
            "invalid argument #2 to 'assets.textureFromBytes' (function expected, got nil)");
  EXPECT_EQ(error_of(host, "assets.release(1)"), "invalid argument #1 to 'assets.release' (string expected, got integer)");
  // The first callback passes n through tostring because n is nil on failure, and joining nil to a
  // string raises an error in Lua. got is a global, so later chunks can read it.
  ASSERT_EQ(error_of(host, R"(
    got = {}
    assets.textureFromBytes(string.rep('x', 8388609), function(n, e) got[#got + 1] = tostring(n) .. '/' .. e end)
    assets.textureFromBytes(string.rep('y', 8388608), function(n, e) got[#got + 1] = n end)
  )"),
            "(no error)");
  // Even the size refusal, already known during the call, waits for the delivery pass.
  EXPECT_EQ(first(host, "return #got"), "0");
  // Only the bytes within the limit go to the decoder, under the next id.
  const auto decodes = vexmora_script::take_texture_decodes(host);
  ASSERT_EQ(decodes.size(), 1u);
  EXPECT_EQ(decodes[0].key, "img:2");
  EXPECT_EQ(decodes[0].id, 2u);
  EXPECT_EQ(decodes[0].bytes.size(), vexmora_script::kScriptImageByteLimit);
  // The test plays the decoder here. The borrow is a temporary that ends with this statement,
  // before the delivery pass starts.
  vexmora_script::post_texture_reply(*host.textures->borrow_mut(), 2, std::string("img:2"));
  vexmora_script::deliver_texture_replies(host);
  EXPECT_EQ(first(host, "return table.concat(got, ' ')"), "nil/larger than the 8388608 byte limit img:2");

  // A key that was never made and one already released both answer false, and the second release
  // adds no second entry to the list taken below.
  EXPECT_EQ(first(host, "return tostring(assets.release('img:99'))"), "false");
  EXPECT_EQ(first(host, "return tostring(assets.release('img:2'))"), "true");
  EXPECT_EQ(first(host, "return tostring(assets.release('img:2'))"), "false");
  EXPECT_EQ(vexmora_script::take_texture_releases(host), std::vector<std::string>{"img:2"});
}

// No script asked for ids 7, 8 and 9, so their answers find no callback. 7 is released, 8 stays
// live because its key is in used_keys, and 9 failed, so it has no texture to release.
TEST(ScriptTextures, AFinishedTextureNobodyWaitsForIsReleasedUnlessNamed) {
  ScriptHost host = vexmora_script::install_global_api();
  {
    // The inner block ends this borrow before the delivery pass works on the same registry.
    auto reg = host.textures->borrow_mut();
    reg->used_keys.insert("img:8");
    vexmora_script::post_texture_reply(*reg, 7, std::string("img:7"));
    vexmora_script::post_texture_reply(*reg, 8, std::string("img:8"));
    vexmora_script::post_texture_reply(*reg, 9, vexmora_core::fail("not a picture"));
  }
  vexmora_script::deliver_texture_replies(host);
  EXPECT_EQ(vexmora_script::take_texture_releases(host), std::vector<std::string>{"img:7"});
  EXPECT_TRUE(host.textures->borrow()->live_keys.contains("img:8"));
}

// Play is on and drawing is off. Both requests are still accepted without a Lua error; the refusal
// reaches the script through its callbacks.
TEST(ScriptTextures, AHostThatDrawsNothingMakesNoTextures) {
  ScriptHost host = vexmora_script::install_global_api();
  vexmora_script::set_play_active(host, true);
  vexmora_script::set_host_draws(host, false);
  ASSERT_EQ(error_of(host, R"(
    got = {}
    assets.textureFromBytes('png', function(n, e) got[#got + 1] = e end)
    assets.textureFromUrl('https://example.com/a.png', function(n, e) got[#got + 1] = e end)
  )"),
            "(no error)");
  // Checked before the delivery pass: the calls themselves queued no decode and started no web
  // request.
  EXPECT_TRUE(vexmora_script::take_texture_decodes(host).empty());
  EXPECT_TRUE(host.http->borrow()->in_flight.empty());
  vexmora_script::deliver_texture_replies(host);
  const std::string text(vexmora_script::kNoTexturesText);
  EXPECT_EQ(first(host, "return table.concat(got, '|')"), text + "|" + text);
}

// server is declared before host, so it is built first and destroyed last, and the host never
// outlives the server its downloads go to.
class UrlTextures : public testing::Test {
 protected:
  void SetUp() override {
    host.http->borrow_mut()->allow_local = true;
    vexmora_script::set_play_active(host, true);
  }

  // Delivers web replies until the decoder has work or a texture answer is
  // waiting.
  bool pump() {
    // Gives up after 1000 rounds of 5 ms, at least 5 seconds of sleep, so a lost reply fails the
    // test instead of hanging it. A failed fetch ends the wait too, since its error lands in
    // replies without a decode.
    for (int i = 0; i < 1000; ++i) {
      vexmora_script::deliver_http_replies(host, 0.0);
      // This borrow lasts to the end of the round, so it is gone when the next round delivers
      // replies.
      auto reg = host.textures->borrow();
      if (!reg->decode_requests.empty() || !reg->replies.empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Decodes every queued download "successfully", then delivers.
  void decode_all() {
    // The key sent back is the one the request carried, which is how the waiting callbacks come to
    // receive it.
    for (const auto& d : vexmora_script::take_texture_decodes(host))
      vexmora_script::post_texture_reply(*host.textures->borrow_mut(), d.id, d.key);
    vexmora_script::deliver_texture_replies(host);
  }

  std::string url(const std::string& path) { return server.base() + path; }

  FakeService server;
  ScriptHost host = vexmora_script::install_global_api();
};

TEST_F(UrlTextures, OneUrlIsFetchedOnceUntilItsTextureIsReleased) {
  server.set_handler([](const FakeRequest&) { return FakeResponse{200, "\x89PNG picture", {}}; });
  const std::string u = url("/a.png");
  // u and got are globals that the later chunks reuse. The second call has options of its own and
  // still joins the first download.
  ASSERT_EQ(error_of(host, "got = {} u = '" + u + R"('
    assets.textureFromUrl(u, function(n, e) got[#got + 1] = n end)
    assets.textureFromUrl(u, {timeout = 5}, function(n, e) got[#got + 1] = n end)
  )"),
            "(no error)");
  ASSERT_TRUE(pump());
  EXPECT_EQ(server.requests().size(), 1u);
  // auto makes a copy here, so the requests stay queued for decode_all to take.
  const auto decodes = host.textures->borrow()->decode_requests;
  ASSERT_EQ(decodes.size(), 1u);
  EXPECT_EQ(decodes[0].bytes, "\x89PNG picture");
  decode_all();
  EXPECT_EQ(first(host, "return table.concat(got, ' ')"), "img:1 img:1");

  // Made once, the URL answers with its key without a fetch.
  ASSERT_EQ(error_of(host, "assets.textureFromUrl(u, function(n) got[#got + 1] = n end)"), "(no error)");
  vexmora_script::deliver_texture_replies(host);
  EXPECT_EQ(first(host, "return got[3]"), "img:1");
  EXPECT_EQ(server.requests().size(), 1u);

  // Released, it is fetched again under a new key.
  EXPECT_EQ(first(host, "return tostring(assets.release('img:1'))"), "true");
  ASSERT_EQ(error_of(host, "assets.textureFromUrl(u, function(n) got[#got + 1] = n end)"), "(no error)");
  ASSERT_TRUE(pump());
  decode_all();
  EXPECT_EQ(server.requests().size(), 2u);
  // This is the second fetch, yet the key is img:3: the number in a key does not count downloads.
  EXPECT_EQ(first(host, "return got[4]"), "img:3");
}

TEST_F(UrlTextures, AFailedFetchSaysWhyAndIsTriedAgain) {
  int calls = 0;
  // calls counts requests to both paths: /gone.png is 1, the first /plain.png is 2 and gets the
  // plain 404, the second /plain.png is 3 and gets the picture.
  server.set_handler([&](const FakeRequest& r) {
    ++calls;
    if (r.path == "/gone.png") return FakeResponse{404, R"({"error":"gone"})", {{"Content-Type", "application/json"}}};
    if (calls <= 2) return FakeResponse{404, "not here", {}};
    return FakeResponse{200, "picture", {}};
  });
  ASSERT_EQ(error_of(host, "got = {} assets.textureFromUrl('" + url("/gone.png") +
                               "', function(n, e) got[#got + 1] = tostring(n) .. '/' .. e end)"),
            "(no error)");
  // A failed download queues no decode. pump returns on the waiting answer, which is then
  // delivered without decode_all.
  ASSERT_TRUE(pump());
  vexmora_script::deliver_texture_replies(host);
  ASSERT_EQ(error_of(host, "assets.textureFromUrl('" + url("/plain.png") +
                               "', function(n, e) got[#got + 1] = tostring(n) .. '/' .. e end)"),
            "(no error)");
  ASSERT_TRUE(pump());
  vexmora_script::deliver_texture_replies(host);
  // The error field of a JSON body becomes the message; for the plain body the status code is
  // named instead.
  EXPECT_EQ(first(host, "return table.concat(got, ' | ')"), "nil/gone | nil/the server answered HTTP 404");
  // The failure was forgotten: the next request fetches again.
  ASSERT_EQ(error_of(host, "assets.textureFromUrl('" + url("/plain.png") + "', function(n) got[#got + 1] = n end)"),
            "(no error)");
  ASSERT_TRUE(pump());
  decode_all();
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(first(host, "return got[3]"), "img:3");
}

TEST_F(UrlTextures, ACancelledDownloadIsNotWaitedForAgain) {
  server.set_handler([](const FakeRequest&) { return FakeResponse{200, "picture", {}}; });
  // e goes through tostring as well, since the callback that succeeds gets nil there.
  const std::string call = "assets.textureFromUrl('" + url("/c.png") +
                           "', function(n, e) got[#got + 1] = tostring(n) .. '/' .. tostring(e) end)";
  // Both calls run in one chunk with no pass between them, so the second meets the same URL right
  // after the cancel. It has to start its own download, under id 2, rather than join the cancelled
  // one.
  ASSERT_EQ(error_of(host, "got = {} " + call + " http.cancelAll() " + call), "(no error)");
  // pump returns as soon as an answer is waiting, so answers queued so far are delivered first;
  // otherwise it could stop before the second download arrives.
  vexmora_script::deliver_texture_replies(host);
  ASSERT_TRUE(pump());
  decode_all();
  EXPECT_EQ(first(host, "return table.concat(got, ' | ')"), "nil/the download was cancelled | img:2/nil");

  // A reset forgets the downloads under way as well; made textures stay.
  ASSERT_EQ(error_of(host, "assets.textureFromUrl('" + url("/d.png") + "', function() end)"), "(no error)");
  vexmora_script::reset_host(host, {});
  // The entry left is /c.png, whose texture img:2 was made before the reset.
  EXPECT_EQ(host.textures->borrow()->url_cache.size(), 1u);
  EXPECT_FALSE(host.textures->borrow()->url_cache.contains(url("/d.png")));
  EXPECT_TRUE(host.textures->borrow()->fetches.empty());
}

// These mistakes are raised in the calling script instead of going to the callback. A leftover
// cache entry could make a later request for the same URL wait on a download that never began.
TEST_F(UrlTextures, ARefusedFetchIsRaisedAndLeavesNothingBehind) {
  EXPECT_EQ(error_of(host, "assets.textureFromUrl('ftp://example.com/a.png', function() end)"),
            "http.get: the URL must start with http:// or https:// (got 'ftp://example.com/a.png')");
  EXPECT_EQ(error_of(host, "assets.textureFromUrl('https://example.com/a.png')"),
            "the last argument is the callback: function(res) ... end");
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this prefix. The rest of the wording is left open.
  EXPECT_EQ(error_of(host, "assets.textureFromUrl('https://example.com/a.png', {tries = 2}, function() end)")
                .rfind("assets.textureFromUrl: ", 0),
            0u);
  auto reg = host.textures->borrow();
  EXPECT_TRUE(reg->pending.empty());
  EXPECT_TRUE(reg->url_cache.empty());
  EXPECT_TRUE(reg->fetches.empty());
}

}  // namespace texture_api_test
