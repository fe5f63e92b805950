// The `net` table against a fresh host: what it reads, what it queues for the
// shell, what it refuses, and the rewind of a stamped remote call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include <vx_luau/state.hpp>

#include "script_support.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/net_api.hpp"

namespace net_api_test {

namespace vs = vexmora_script;
using vexmora_script_test::drain_texts;
using Lines = std::vector<std::string>;

// Runs `source`; the error text, or "" when it ran.
std::string net_run(vs::ScriptHost& host, const std::string& source) {
  // The chunk name "k" matters to the refusal tests: an error raised on the first line comes back
  // as "k:1: " followed by the message, and they compare that whole text.
  auto st = vs::run_chunk(host, source, "k");
  return st ? std::string() : st.error().message;
}

std::vector<vs::NetCommand> net_taken(vs::ScriptHost& host) {
  std::vector<vs::NetCommand> out;
  // Swapping with an empty vector empties the host's queue as it is read, so a later call returns
  // just what was queued in between. NodeCallsAreTheServers relies on this when it runs the same
  // calls twice on one host.
  out.swap(*host.net_commands->borrow_mut());
  return out;
}

TEST(NetTable, OfflineReadersAndTheRandomDraw) {
  // A fresh host has no session, so the readers answer their offline values. The count of 34
  // entries pins the size of the `net` table and must change whenever an entry is added or
  // removed.
  auto host = vs::install_global_api();
  // A table without `__id` is not mine even offline, while node 5 is. An unknown peer still gets
  // an identity table with `verified` false, so a script can index the result without a nil check.
  // `net.joinState()` stands last in its print, so both its results show: "offline" and nil.
  EXPECT_EQ(net_run(host,
                    "local n = 0 for _ in pairs(net) do n = n + 1 end\n"
                    "print(n, net.off, net.role(), net.joinState())\n"
                    "print(net.isMine({__id = 5}), net.isMine({}), net.identity(3).verified, next(net.identity(3), 'verified'))\n"
                    "print(net.rollbackDepth(), net.rollbackAverage(), net.inputDelay(), net.stalled(), net.replaying())\n"
                    "print(net.random(), net.random(10), net.random(1, 6), net.random(0))\n"
                    "print(#net.peers(), #net.receiving(), net.notice(), net.lobbyCode(), net.ping(), net.ping(7))"),
            "");
  // The warning comes before the line of draws because Lua evaluates the arguments before `print`
  // runs. Four draws give one warning.
  EXPECT_EQ(drain_texts(host),
            (Lines{"34\tnil\toffline\toffline\tnil", "true\tfalse\tfalse\tnil", "0\t0\t0\tfalse\tfalse",
                   "net.random() outside a rollback session \u2014 deterministic per tick, but there is no peer to "
                   "agree with",
                   "0\t10\t1\t1", "0\t0\tnil\tnil\t0\t0"}));
  // Once per host only.
  EXPECT_EQ(net_run(host, "net.random()"), "");
  EXPECT_TRUE(drain_texts(host).empty());

  // The k-th draw of a tick is fixed by seed, tick and k.
  {
    // The block ends the mutable borrow of the view before the script below draws from it.
    auto v = host.rollback_view->borrow_mut();
    v->seed = 42;
    v->tick = 7;
    v->active = true;
  }
  *host.draw_counter->borrow_mut() = 0;
  // The counter was set back to 0 because the draws above ran on this same host, and k has to
  // start from a known value. Seventeen significant digits are enough to tell any two doubles
  // apart, so the expected text pins the exact results.
  EXPECT_EQ(net_run(host, "print(string.format('%.17g %.17g', net.random(), net.random()))"), "");
  EXPECT_EQ(drain_texts(host), Lines{"0.21840519371218436 0.18902235610943607"});
  // Two draws from 0 leave the counter at 2: it moves by one for each draw, which is what makes
  // the second number differ from the first within one tick.
  EXPECT_EQ(*host.draw_counter->borrow(), 2u);
}

TEST(NetTable, RefusalsRaiseWithTheirOwnWords) {
  // `error` leaves out the "k:1: " position, which the loop puts in front, so a source here must
  // raise on its first line.
  struct Case {
    const char* source;
    const char* error;
  };
  // The suggestions cover a difference in case (`X` for `x`) and a near spelling (`maxplayer` for
  // `maxPlayers`). For the account lists, a plain string is refused, and so is a list with one
  // element that is not a string: {'a', 5} fails as a whole instead of keeping 'a'. A timeout of
  // exactly 0 is refused along with negative ones.
  const Case cases[] = {
      {"net.spawn('x', {X = 1})", "net.spawn: no option called `X` (did you mean `x`?)"},
      {"net.host{maxplayer = 2}", "net.host: no option called `maxplayer` (did you mean `maxPlayers`?)"},
      {"net.host{allow = 'abc'}",
       "net.host: `allow` must be a list of account ids \u2014 allow = { \"abc123\", \"def456\" }. It was something "
       "else, and an empty allow would let the server start with the filter doing nothing."},
      {"net.host{deny = {'a', 5}}",
       "net.host: `deny` must be a list of account ids \u2014 deny = { \"abc123\", \"def456\" }. It was something "
       "else, and an empty deny would let the server start with the filter doing nothing."},
      {"net.join('quic://h:1', {timeout = 0})", "net.join: timeout must be a positive number of seconds, got 0"},
      {"net.join('quic://h:1', {timeout = -1})", "net.join: timeout must be a positive number of seconds, got -1"},
      {"net.rpc('hit', 1, {To = 1})", "net.rpc: no option called `To` (did you mean `to`?)"},
  };
  for (const auto& c : cases) {
    // A new host for each case keeps a command queued by one source from being blamed on another.
    // The empty queue afterwards shows that a refused call raises before it queues anything.
    auto host = vs::install_global_api();
    EXPECT_EQ(net_run(host, c.source), "k:1: " + std::string(c.error)) << c.source;
    EXPECT_TRUE(host.net_commands->borrow()->empty()) << c.source;
  }
  // Wrong argument types are the runtime's bad-argument error.
  for (const char* source : {"net.setInputDelay(-1)", "net.setInputDelay(2.5)", "net.ping(-1)", "net.identity()",
                             "net.kick('x')", "net.rewind(1, 2)", "net.on('x')"}) {
    auto host = vs::install_global_api();
    // Just the common part of the message is matched, since the argument number and the function
    // name differ from source to source.
    EXPECT_NE(net_run(host, source).find("invalid argument #"), std::string::npos) << source;
    EXPECT_TRUE(host.net_commands->borrow()->empty()) << source;
  }
}

TEST(NetTable, SessionCommandsTakeTheirDefaults) {
  auto host = vs::install_global_api();
  // Unlike a misspelt option, a value that is out of range or of the wrong type does not raise
  // here. The port 70000 is dropped, `maxPlayers = 'x'` falls back to 16, and the delays 1000 and
  // 300 are both cut to 255. The unknown key `timeoutt` of `net.join` leaves the timeout unset.
  ASSERT_EQ(net_run(host,
                    "net.host() net.host{port = 70000, maxPlayers = 'x', inputDelay = 1000, allow = {}, "
                    "requireVerified = true, relay = 'cloud'}\n"
                    "net.setInputDelay(300) net.join('quic://h:1', {timeoutt = 3}) net.join('quic://h:1', "
                    "{timeout = 2.5}) net.leave()"),
            "");
  auto q = net_taken(host);
  ASSERT_EQ(q.size(), 6u);
  EXPECT_EQ(std::get<vs::HostSession>(q[0]), vs::HostSession{});
  EXPECT_EQ(std::get<vs::HostSession>(q[0]).max_players, 16u);
  const auto& h = std::get<vs::HostSession>(q[1]);
  EXPECT_FALSE(h.port);
  EXPECT_EQ(h.max_players, 16u);
  EXPECT_EQ(h.input_delay, std::optional<std::uint8_t>(255));
  EXPECT_TRUE(h.require_verified);
  EXPECT_EQ(h.relay, std::optional<std::string>("cloud"));
  EXPECT_EQ(std::get<vs::SetInputDelay>(q[2]).ticks, 255);
  EXPECT_EQ(std::get<vs::JoinSession>(q[3]), (vs::JoinSession{"quic://h:1", std::nullopt}));
  EXPECT_EQ(std::get<vs::JoinSession>(q[4]), (vs::JoinSession{"quic://h:1", 2.5f}));
  // The command of `net.leave()` is recognised by its position in the NetCommand variant, so
  // reordering the alternatives breaks this check even when the behaviour is unchanged.
  EXPECT_EQ(q[5].index(), 3u);
  EXPECT_TRUE(drain_texts(host).empty());
}

TEST(NetTable, RemoteCallsCheckTheirValue) {
  auto host = vs::install_global_api();
  // Six calls, of which the first three are dropped with a warning and the last three are queued.
  // A dropped value does not raise, so the script carries on to the next call.
  ASSERT_EQ(net_run(host,
                    "net.rpc('hit', string.rep('a', 2000)) net.rpc('f', print)\n"
                    "local t = {} t.t = t net.rpc('c', t)\n"
                    "net.rpc('n') net.rpc('to', {1}, {to = 'x', withInput = true}) net.send('d', '', {to = 2})"),
            "");
  const auto warned = drain_texts(host);
  ASSERT_EQ(warned.size(), 3u);
  // The size is that of the encoded value and not of the string: 2000 characters take 2003 bytes,
  // so a string shorter than 1024 characters can still be over the limit.
  EXPECT_EQ(warned[0],
            "net.rpc(\"hit\"): replicated value encodes to 2003 bytes (limit 1024) \u2014 writes this large are "
            "dropped, not truncated \u2014 dropped");
  EXPECT_EQ(warned[1], "net.rpc(\"f\"): functions can't replicate \u2014 dropped");
  // A table holding itself is refused as too deep, whichever check sees it first.
  EXPECT_EQ(warned[2].rfind("net.rpc(\"c\"): ", 0), 0u) << warned[2];
  EXPECT_NE(warned[2].find("nests deeper than 4 levels"), std::string::npos) << warned[2];
  auto q = net_taken(host);
  ASSERT_EQ(q.size(), 3u);
  // A call without a value sends an explicit nil value, has no target and carries no input.
  EXPECT_EQ(std::get<vs::CallRpc>(q[0]), (vs::CallRpc{"n", vexmora_core::save::SaveValue::nil(), std::nullopt, false}));
  const auto& to = std::get<vs::CallRpc>(q[1]);
  // A target that is not a number counts as no target, while `withInput` from the same options
  // table is still taken.
  EXPECT_FALSE(to.to);
  EXPECT_TRUE(to.with_input);
  EXPECT_EQ(std::get<vs::SendData>(q[2]), (vs::SendData{"d", "", 2}));
}

TEST(NetTable, NodeCallsAreTheServers) {
  auto host = vs::install_global_api();
  // Nine calls run twice, first offline and then as the server. The last one passes a node without
  // `__id`: offline it still brings the ninth warning, so the role is checked before the node is
  // looked at.
  const char* calls =
      "net.spawn('prefabs/crate') net.despawn({__id = 3}) net.setOwner({__id = 3}, 4) "
      "net.setRelevant({__id = 3}, 2, 1) net.setRelevant({__id = 3}, 2) net.kick(4) "
      "net.spawn('p', {x = 1, y = 2}) net.spawn('q', {x = 1, y = 2, z = 3, owner = 6}) net.despawn({})";
  ASSERT_EQ(net_run(host, calls), "");
  EXPECT_TRUE(net_taken(host).empty());
  const auto warned = drain_texts(host);
  ASSERT_EQ(warned.size(), 9u);
  EXPECT_EQ(warned[0], "net.spawn(\"prefabs/crate\"): only the server spawns \u2014 ignored");
  EXPECT_EQ(warned[5], "net.kick: only the server removes players \u2014 ignored");

  // Role 1 is the server. The host is the same, and its queue was emptied above, so the commands
  // read next come from the second run alone.
  host.net_status->borrow_mut()->role = 1;
  ASSERT_EQ(net_run(host, calls), "");
  EXPECT_TRUE(drain_texts(host).empty());
  auto q = net_taken(host);
  ASSERT_EQ(q.size(), 8u);  // the node without `__id` queues nothing
  EXPECT_EQ(std::get<vs::SpawnNode>(q[0]).path, "prefabs/crate");
  EXPECT_EQ(std::get<vs::DespawnNode>(q[1]).node, 3u);
  EXPECT_EQ(std::get<vs::SetNodeOwner>(q[2]), (vs::SetNodeOwner{3, 4}));
  // The third argument of `setRelevant` has three outcomes to keep apart: the truthy number 1
  // becomes true, and leaving it out gives nullopt instead of false.
  EXPECT_EQ(std::get<vs::SetNodeRelevance>(q[3]), (vs::SetNodeRelevance{3, 2, true}));
  EXPECT_EQ(std::get<vs::SetNodeRelevance>(q[4]), (vs::SetNodeRelevance{3, 2, std::nullopt}));
  // `net.kick(4)` gives no reason, so the command carries the default text.
  EXPECT_EQ(std::get<vs::KickPeer>(q[5]), (vs::KickPeer{4, "removed by the server"}));
  // A position needs x, y and z together. With z missing the node is spawned without any position,
  // not at z = 0.
  EXPECT_FALSE(std::get<vs::SpawnNode>(q[6]).position);
  EXPECT_EQ(std::get<vs::SpawnNode>(q[7]),
            (vs::SpawnNode{"q", vexmora_core::math::DVec3{1, 2, 3}, std::uint64_t{6}}));
}

TEST(NetTable, OwnershipByRole) {
  auto host = vs::install_global_api();
  {
    // Four ownership states are probed: an entry without an owner set, an entry owned by 0, one
    // owned by peer 3, and node 9, which has no entry.
    auto owners = host.node_owners->borrow_mut();
    (*owners)[1] = vs::NodeOwnership{};
    (*owners)[2] = vs::NodeOwnership{0};
    (*owners)[3] = vs::NodeOwnership{3};
  }
  const std::string probe = "print(net.isMine({__id = 1}), net.isMine({__id = 2}), net.isMine({__id = 3}), "
                            "net.isMine({__id = 9}))";
  ASSERT_EQ(net_run(host, probe), "");
  host.net_status->borrow_mut()->role = 1;
  ASSERT_EQ(net_run(host, probe), "");
  host.net_status->borrow_mut()->role = 2;
  ASSERT_EQ(net_run(host, probe), "");
  host.net_status->borrow_mut()->my_peer = 3;
  ASSERT_EQ(net_run(host, probe), "");
  // One row per probe. Offline, every probed node is mine. The server loses just node 3, which
  // belongs to a peer. A client that has no matching peer number owns none of the listed nodes,
  // and gains node 3 once `my_peer` is 3. Node 9 stays mine in all four rows, as it has no
  // ownership entry.
  EXPECT_EQ(drain_texts(host), (Lines{"true\ttrue\ttrue\ttrue", "true\ttrue\tfalse\ttrue", "false\tfalse\tfalse\ttrue",
                                      "false\tfalse\ttrue\ttrue"}));
}

TEST(NetTable, PeerIdentities) {
  auto host = vs::install_global_api();
  {
    auto s = host.net_status->borrow_mut();
    // Peer 2 has an account id and peer 3 has none. The missing id must reach Lua as nil and not
    // as an empty string, which a script would take as true.
    s->identities[2] = vexmora_net::PeerIdentity{std::string("acc"), "Ann", "pro", true};
    s->identities[3] = vexmora_net::PeerIdentity{std::nullopt, "Bo", "free", false};
  }
  ASSERT_EQ(net_run(host,
                    "local a, b = net.identity(2), net.identity(3)\n"
                    "print(a.id, a.name, a.tier, a.verified, b.id, b.name, b.verified)"),
            "");
  EXPECT_EQ(drain_texts(host), Lines{"acc\tAnn\tpro\ttrue\tnil\tBo\tfalse"});
}

TEST(NetTable, OnNeedsARunningScript) {
  auto host = vs::install_global_api();
  // Calling `net.on` from a bare chunk is not an error: it warns, returns, and leaves the handler
  // table empty.
  ASSERT_EQ(net_run(host, "net.on('connected', print)"), "");
  EXPECT_EQ(drain_texts(host), Lines{"net.on(\"connected\") outside a script \u2014 ignored"});
  EXPECT_TRUE(host.net_handlers->borrow()->empty());
}

// A stamped call's view: a body and a synced value of instance (5, "k").
struct NetRewindFixture {
  vs::ScriptHost host = vs::install_global_api();
  NetRewindFixture() {
    lua_State* L = host.state();
    EXPECT_EQ(net_run(host, "hpvalues = {hp = 100}"), "");
    lua_getglobal(L, "hpvalues");
    // The host is given a reference to the same table that the global `hpvalues` names, so
    // whatever the rewind puts into the synced values can be read by the test script through that
    // global.
    host.synced_values->borrow_mut()->emplace(vs::InstanceKey{5, "k"}, vx_luau::ref(L));
    host.query_bodies->borrow_mut()->push_back(vs::QueryBody{7, {1, 1, 1}});
    host.query_bodies->borrow_mut()->push_back(vs::QueryBody{7, {5, 5, 5}});  // a second shape of the body
    *host.floating_origin->borrow_mut() = {10, 0, 0};
    vs::LagCompContext ctx;
    ctx.sender = 4;
    // Context positions are absolute, while query bodies are relative to the floating origin. With
    // the origin at x = 10, body 7 at x = 12 has to show up at x = 2 during the rewind.
    ctx.bodies.push_back({7, {12, 3, 4}});
    ctx.bodies.push_back({8, {0, 0, 0}});  // not among the query bodies
    ctx.synced.push_back({5, "k", {{"hp", vexmora_core::save::SaveValue::num(40)}}});
    // Instance (6, "gone") has no entry among the synced values, so the rewind has to pass over
    // it, as it does for body 8.
    ctx.synced.push_back({6, "gone", {{"hp", vexmora_core::save::SaveValue::num(1)}}});
    *host.lag_comp->borrow_mut() = ctx;
  }
  // Writes x and y of each query body as whole numbers, for example "1,1;5,5;". A script calls it
  // in the middle of a rewind, so it takes a shared borrow for reading.
  std::string pose() {
    auto b = host.query_bodies->borrow();
    std::string out;
    for (const auto& q : *b) out += std::to_string(int(q.position.x)) + "," + std::to_string(int(q.position.y)) + ";";
    return out;
  }
};

TEST(NetTable, RewindShowsTheSendersViewAndRestores) {
  NetRewindFixture f;
  std::string seen;
  lua_State* L = f.host.state();
  // The closure keeps a bare pointer to the fixture as its upvalue. That works because `f` lives
  // on this test's stack for as long as its host can call `pose`.
  lua_pushlightuserdata(L, &f);
  lua_pushcclosure(
      L,
      [](lua_State* L) {
        auto* fx = static_cast<NetRewindFixture*>(lua_touserdata(L, lua_upvalueindex(1)));
        lua_pushstring(L, fx->pose().c_str());
        return 1;
      },
      1);
  lua_setglobal(L, "pose");
  // The rewound function returns three values to show that they all pass through. The second call
  // raises inside the rewind, and the line after it checks that the live state is back even so.
  // Level 0 keeps the position out of the text, which leaves plain "boom".
  ASSERT_EQ(net_run(f.host,
                    "print(net.rewind(4, function() return hpvalues.hp, pose(), 3 end))\n"
                    "print(hpvalues.hp, pose())\n"
                    "print(pcall(net.rewind, 4, function() error('boom', 0) end))\n"
                    "print(hpvalues.hp, pose())\n"
                    "print(net.rewind(5, function() return hpvalues.hp end))"),
            "");
  // Both shapes of body 7 move to the one recorded position, giving "2,3;2,3;", and each then
  // returns to its own. Asking for peer 5 while the sender is 4 warns and runs the function on
  // live values, hence 100 and not 40.
  EXPECT_EQ(drain_texts(f.host),
            (Lines{"40\t2,3;2,3;\t3", "100\t1,1;5,5;", "false\tboom", "100\t1,1;5,5;",
                   "net.rewind(5): the current rpc was sent by peer 4 \u2014 rewinding to ITS view; queries run at "
                   "server time instead",
                   "100"}));

  *f.host.lag_comp->borrow_mut() = std::nullopt;
  // Without a context the function still runs and its results are returned, so a script gets an
  // answer after the warning.
  ASSERT_EQ(net_run(f.host, "print(net.rewind(1, function() return 1, 2, 3 end))"), "");
  EXPECT_EQ(drain_texts(f.host),
            (Lines{"net.rewind: no lag-comp context \u2014 call it on the SERVER inside an onRpc handler for an rpc "
                   "sent {withInput = true}; queries run at server time instead",
                   "1\t2\t3"}));
}

}  // namespace net_api_test
