// Host and client over 127.0.0.1, with certificates made here.
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "vexmora_net/quic.hpp"

namespace vexmora_net {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Polls `t` until `done` is true of the events gathered so far, or 60 s pass.
bool gather(Transport& t, std::vector<TransportEvent>& seen,
            const std::function<bool(const std::vector<TransportEvent>&)>& done) {
  // The steady clock is not moved by changes to the system time, so the wait can't be stretched or
  // cut short by them.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Events are appended and nothing is removed, so `done` counts from the start of the list, not
    // from this call. A second wait for the same kind has to ask for a higher count.
    for (auto& e : t.poll_events()) seen.push_back(std::move(e));
    if (done(seen)) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// Finds the nth event of one kind, counted from 0. The countdown sits behind the kind test, so
// other events don't use it up: with Connected, Message, Message and nth = 1, the first Message
// takes nth to 0 and the second is returned. The pointer leads into `seen` and may dangle once
// more events are appended.
template <class Kind>
const Kind* find(const std::vector<TransportEvent>& seen, std::size_t nth = 0) {
  for (auto& e : seen)
    if (auto* k = std::get_if<Kind>(&e.kind))
      if (nth-- == 0) return k;
  return nullptr;
}

// Builds a condition for `gather`. The count starts at 1 while `find` starts at 0, hence the
// subtraction; a count of 0 would wrap to the largest size_t and never be met.
template <class Kind>
std::function<bool(const std::vector<TransportEvent>&)> has(std::size_t count = 1) {
  return [count](const std::vector<TransportEvent>& seen) { return find<Kind>(seen, count - 1) != nullptr; };
}

using Connected = TransportEvent::PeerConnected;
using Lost = TransportEvent::PeerLost;
using Message = TransportEvent::Message;

// Success here means only that the attempt has begun. How the handshake ended comes later as a
// Connected or Lost event. On an error the failure is recorded and null is returned, because
// EXPECT does not leave the function.
std::unique_ptr<QuicClient> join(std::uint16_t port, const QuicConnectOptions& options = {}) {
  auto c = quic_connect("127.0.0.1:" + std::to_string(port), options);
  EXPECT_TRUE(c) << (c ? "" : c.error().message);
  return c ? std::move(*c) : nullptr;
}

// Members are destroyed in reverse order, so the client goes away before its host. The two event
// lists grow over the whole test.
struct Pair {
  std::unique_ptr<QuicServer> host;
  std::unique_ptr<QuicClient> client;
  std::vector<TransportEvent> host_seen, client_seen;
};

// Returns void because the ASSERT macros need it. They leave just this function, so callers wrap
// the call in ASSERT_NO_FATAL_FAILURE to stop as well.
void open_pair(Pair& p) {
  // Port 0 lets the system choose a free port, which is then read back for the client.
  auto host = host_quic(0);
  ASSERT_TRUE(host) << host.error().message;
  p.host = std::move(*host);
  ASSERT_NE(p.host->local_port(), 0);
  p.client = join(p.host->local_port());
  ASSERT_TRUE(p.client);
  // Each side learns of the connection in its own time. Waiting for both means `host_seen` holds
  // the peer number the tests go on to use.
  ASSERT_TRUE(gather(*p.client, p.client_seen, has<Connected>()));
  ASSERT_TRUE(gather(*p.host, p.host_seen, has<Connected>()));
}

TEST(QuicLink, MessagesInEveryModeBothWays) {
  Pair p;
  ASSERT_NO_FATAL_FAILURE(open_pair(p));
  PeerId peer = find<Connected>(p.host_seen)->peer;
  // Peers are numbered from 1; a client addresses its host as 0.
  EXPECT_EQ(peer, 1u);
  p.client->send(0, DeliveryMode::Reliable, Bytes{1});
  // An empty message still has to arrive as an event of its own, with size 0.
  p.client->send(0, DeliveryMode::Reliable, Bytes{});
  p.client->send(0, DeliveryMode::Unreliable, Bytes{3, 3});
  // At 4000 bytes this one travels on the ordered stream instead of as a datagram, so the host
  // reports it as Reliable, in its place after the other two.
  p.client->send(0, DeliveryMode::Sequenced, Bytes(4000, 4));
  ASSERT_TRUE(gather(*p.host, p.host_seen, has<Message>(4)));
  std::vector<std::pair<DeliveryMode, std::size_t>> got;
  for (std::size_t i = 0; i < 4; ++i) got.emplace_back(find<Message>(p.host_seen, i)->mode, find<Message>(p.host_seen, i)->bytes.size());
  // The datagram may overtake the stream; the stream keeps its order.
  std::vector<std::pair<DeliveryMode, std::size_t>> reliable;
  // Dropping the datagram from the list leaves an order that does not depend on when it arrived.
  for (auto& g : got)
    if (g.first == DeliveryMode::Reliable) reliable.push_back(g);
  EXPECT_EQ(reliable, (std::vector<std::pair<DeliveryMode, std::size_t>>{
                          {DeliveryMode::Reliable, 1}, {DeliveryMode::Reliable, 0}, {DeliveryMode::Reliable, 4000}}));
  EXPECT_NE(std::find(got.begin(), got.end(), std::pair{DeliveryMode::Unreliable, std::size_t{2}}), got.end());

  p.host->send(peer, DeliveryMode::Sequenced, Bytes{5});
  p.host->send(peer, DeliveryMode::Reliable, Bytes{6});
  // No peer has the number 99. The send must go nowhere and leave the real connection working, and
  // the round trip asked for under that number reads 0.
  p.host->send(99, DeliveryMode::Reliable, Bytes{7});
  ASSERT_TRUE(gather(*p.client, p.client_seen, has<Message>(2)));
  EXPECT_GT(p.client->rtt(0).rtt_ms, 0.0f);
  EXPECT_GT(p.host->rtt(peer).rtt_ms, 0.0f);
  EXPECT_EQ(p.host->rtt(99).rtt_ms, 0.0f);
}

TEST(QuicLink, FrameLimitOnBothSides) {
  Pair p;
  ASSERT_NO_FATAL_FAILURE(open_pair(p));
  // The limit is 64 * 1024 * 1024 = 67108864 bytes, and this is one more. The `pop_back` further
  // down brings the same buffer to exactly the limit, so both sides of the boundary are tried.
  Bytes big(67108865, 9);
  ::testing::internal::CaptureStderr();
  p.client->send(0, DeliveryMode::Reliable, big);
  // The capture ends right after `send` returns, so the warning has to be written during the call
  // itself.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vexmora: warning: dropped a 67108865 byte reliable message, over the 67108864 byte limit\n");
  big.pop_back();
  p.client->send(0, DeliveryMode::Reliable, big);
  ASSERT_TRUE(gather(*p.host, p.host_seen, has<Message>()));
  // This is the first message the host saw, so its size also shows that the larger one never left
  // the client.
  EXPECT_EQ(find<Message>(p.host_seen)->bytes.size(), 67108864u);
  EXPECT_FALSE(find<Lost>(p.host_seen));

  // A peer announcing a frame over the limit loses its connection.
  p.client->send_raw_stream({0x01, 0x00, 0x00, 0x04});
  ASSERT_TRUE(gather(*p.client, p.client_seen, has<Lost>()));
  // The announced length, low byte first, is 0x04000001 = 67108865. No payload follows it, so the
  // host refuses on the length alone.
  EXPECT_EQ(p.client->peer_close(),
            (QuicClose{1, "reliable stream failed: a 67108865 byte frame is over the 67108864 byte limit"}));
  // When the other side closes, its words are found in `peer_close`, and the Lost event carries no
  // reason of its own.
  EXPECT_EQ(find<Lost>(p.client_seen)->reason, std::nullopt);
  ASSERT_TRUE(gather(*p.host, p.host_seen, has<Lost>()));
}

TEST(QuicLink, ABrokenReliableStreamClosesWithHowItBroke) {
  {
    // The client abandons its stream: the host closes, naming the reset.
    Pair p;
    ASSERT_NO_FATAL_FAILURE(open_pair(p));
    // A delivered message proves that the host is already reading this stream before it is reset.
    p.client->send(0, DeliveryMode::Reliable, Bytes{1});
    ASSERT_TRUE(gather(*p.host, p.host_seen, has<Message>()));
    p.client->reset_raw_stream(7);
    ASSERT_TRUE(gather(*p.client, p.client_seen, has<Lost>()));
    EXPECT_EQ(p.client->peer_close(),
              (QuicClose{1, "reliable stream failed: read (the peer reset the stream with code 7)"}));
  }
  {
    // The client stops the host's stream: the host abandons it, and the
    // connection ends on both sides instead of holding the host's reliable
    // messages for ever.
    Pair p;
    ASSERT_NO_FATAL_FAILURE(open_pair(p));
    // The host must have sent something first, so that there is a stream of its own for the client
    // to stop.
    p.host->send(1, DeliveryMode::Reliable, Bytes{1});
    ASSERT_TRUE(gather(*p.client, p.client_seen, has<Message>()));
    p.client->stop_peer_stream(9);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // `gather` only polls, while here the host has to keep sending on the stopped stream as it
    // waits, so the loop is written out with the same 60 s limit.
    while (!find<Lost>(p.host_seen) && std::chrono::steady_clock::now() < deadline) {
      p.host->send(1, DeliveryMode::Reliable, Bytes{2});
      for (auto& e : p.host->poll_events()) p.host_seen.push_back(std::move(e));
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(find<Lost>(p.host_seen));
    ASSERT_TRUE(gather(*p.client, p.client_seen, has<Lost>()));
  }
}

// One address may hold so many connections: the next one is closed as its
// handshake ends, without a number, and one more fits once one has gone.
TEST(QuicLink, AnAddressHoldsNoMoreConnectionsThanItsBound) {
  auto host = host_quic(0);
  ASSERT_TRUE(host) << host.error().message;
  // Keeps the clients alive: destroying one ends its connection and would free a place.
  std::vector<std::unique_ptr<QuicClient>> held;
  std::vector<TransportEvent> host_seen;
  for (std::size_t k = 0; k < kQuicConnectionsPerAddress; ++k) held.push_back(join((*host)->local_port()));
  // The host must have counted the full number before one more tries, or the extra client might
  // still find room.
  ASSERT_TRUE(gather(**host, host_seen, has<Connected>(kQuicConnectionsPerAddress)));
  auto over = join((*host)->local_port());
  std::vector<TransportEvent> over_seen;
  ASSERT_TRUE(gather(*over, over_seen, has<Lost>()));
  EXPECT_EQ(over->peer_close(), (QuicClose{0, "too many connections"}));
  (*host)->kick(1);
  // The kicked connection has to be gone before the next join, which needs its place.
  ASSERT_TRUE(gather(**host, host_seen, has<Lost>()));
  auto again = join((*host)->local_port());
  std::vector<TransportEvent> again_seen;
  ASSERT_TRUE(gather(*again, again_seen, has<Connected>()));
  ASSERT_TRUE(gather(**host, host_seen, has<Connected>(kQuicConnectionsPerAddress + 1)));
  // `find` counts from 0, so this is the first arrival after the initial batch. Its number shows
  // that the refused client took none and that the kicked client's 1 is not handed out again.
  EXPECT_EQ(find<Connected>(host_seen, kQuicConnectionsPerAddress)->peer, kQuicConnectionsPerAddress + 1);
}

TEST(QuicLink, KickAndLeave) {
  Pair p;
  ASSERT_NO_FATAL_FAILURE(open_pair(p));
  p.host->kick(1);
  // Kicking a number nobody holds does nothing.
  p.host->kick(42);
  // Neither side has polled yet, so the zero shows that `kick` drops the peer at once and not when
  // its Lost event is read.
  EXPECT_EQ(p.host->rtt(1).rtt_ms, 0.0f);
  ASSERT_TRUE(gather(*p.client, p.client_seen, has<Lost>()));
  EXPECT_EQ(p.client->peer_close(), (QuicClose{0, "kicked"}));
  ASSERT_TRUE(gather(*p.host, p.host_seen, has<Lost>()));
  EXPECT_EQ(find<Lost>(p.host_seen)->peer, 1u);

  // A client whose handshake fails takes no number: this one wants the
  // host's certificate to verify for "localhost".
  QuicConnectOptions strict;
  strict.service_domain = "localhost";
  // Leads the name to loopback without asking a name server, so the certificate is what decides
  // the outcome.
  strict.resolve = [](const std::string&) { return vexmora_core::Result<std::vector<std::string>>{{"127.0.0.1"}}; };
  auto refused = quic_connect("localhost:" + std::to_string(p.host->local_port()), strict);
  // The attempt itself starts normally. The refusal comes as a Lost event, with a reason, since
  // here it is the client that gives up.
  ASSERT_TRUE(refused);
  std::vector<TransportEvent> refused_seen;
  ASSERT_TRUE(gather(**refused, refused_seen, has<Lost>()));
  EXPECT_TRUE(find<Lost>(refused_seen)->reason);

  // The next client is 2; a reliable message sent at once waits for the
  // handshake. Its leaving reaches the host.
  auto second = join(p.host->local_port());
  second->send(0, DeliveryMode::Reliable, Bytes{2});
  std::vector<TransportEvent> seen;
  ASSERT_TRUE(gather(*second, seen, has<Connected>()));
  ASSERT_TRUE(gather(*p.host, p.host_seen, has<Message>()));
  EXPECT_EQ(find<Connected>(p.host_seen, 1)->peer, 2u);
  EXPECT_EQ(*find<Message>(p.host_seen), (Message{{2}, 2, DeliveryMode::Reliable}));
  // Destroying the client is how it leaves; there is no separate call.
  second.reset();
  // The kick of peer 1 already gave one Lost event, so this departure is the second.
  ASSERT_TRUE(gather(*p.host, p.host_seen, has<Lost>(2)));
  EXPECT_EQ(find<Lost>(p.host_seen, 1)->peer, 2u);
}

// Resident memory of this process, in bytes.
std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The line has the form "VmRSS: 2048 kB". Cutting 6 characters removes the label, `stoull` skips
  // the blanks and stops at the unit, and 2048 * 1024 gives 2097152 bytes. If the line is absent
  // the answer is 0.
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// A UDP socket of this machine's loopback; -1 when `port` is taken.
int loopback_socket(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  // The flood tries thousands of ports, so a failed bind must not leave its descriptor open.
  if (fd >= 0) ::close(fd);
  return -1;
}

// One client Initial replayed from 10,000 loopback ports: the host answers
// them with Retries instead of opening a connection for each, and a real
// client joining in the middle of the flood still gets in at once.
TEST(QuicLink, AFloodOfReplayedInitialsCostsTheHostLittle) {
  // A real Initial, caught on its way to a socket that never answers.
  int catcher = loopback_socket(0);
  ASSERT_GE(catcher, 0);
  sockaddr_in caught{};
  socklen_t caught_len = sizeof caught;
  ASSERT_EQ(::getsockname(catcher, reinterpret_cast<sockaddr*>(&caught), &caught_len), 0);
  // Without a time limit a missing packet would hang the test in `recv`.
  timeval wait{5, 0};
  ::setsockopt(catcher, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  Bytes initial(2048);
  {
    auto lost = join(ntohs(caught.sin_port));
    ASSERT_TRUE(lost);
    ssize_t n = ::recv(catcher, initial.data(), initial.size(), 0);
    // QUIC has clients pad the datagram of their first Initial to at least 1200 bytes, so a
    // shorter one is not what the test wants to replay.
    ASSERT_GE(n, 1200);
    initial.resize(static_cast<std::size_t>(n));
  }
  ::close(catcher);

  auto host = host_quic(0);
  ASSERT_TRUE(host) << host.error().message;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((*host)->local_port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Measured with the host already running, so its own start-up does not count as growth.
  const std::size_t before = resident_bytes();

  std::atomic<int> sent{0};
  std::thread flood([&] {
    std::uint16_t port = 20000;
    // `port` moves on every turn but `i` only after a send: when port 20003 is taken, the count
    // stays and 20004 is tried. The upper bound ends the loop if too few ports are free.
    for (int i = 0; i < 10000 && port < 65000; ++port) {
      int fd = loopback_socket(port);
      if (fd < 0) continue;
      ::sendto(fd, initial.data(), initial.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      ::close(fd);
      sent = ++i;
      // Twenty pauses in all, so the flood is spread over at least 20 ms.
      if (i % 500 == 0) std::this_thread::sleep_for(1ms);
    }
  });
  while (sent < 2000) std::this_thread::sleep_for(1ms);
  // By now at least 2000 packets are out, so the time measured is that of a join under load.
  const auto start = std::chrono::steady_clock::now();
  auto client = join((*host)->local_port());
  ASSERT_TRUE(client);
  std::vector<TransportEvent> client_seen, host_seen;
  EXPECT_TRUE(gather(*client, client_seen, has<Connected>()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  flood.join();
  EXPECT_EQ(sent, 10000);
  EXPECT_TRUE(gather(**host, host_seen, has<Connected>()));
  // Number 1 shows that none of the replayed packets was counted as a peer.
  EXPECT_EQ(find<Connected>(host_seen)->peer, 1u);
  // Gives the host time to work through what is still queued before memory is read again.
  std::this_thread::sleep_for(300ms);
  const std::size_t after = resident_bytes();
  // 64 MiB over 10,000 packets allows roughly 6,700 bytes for each, joined client included.
  EXPECT_LT(after, before + (64u << 20)) << "before " << before << " after " << after;

  // The joined client still talks to the host.
  client->send(0, DeliveryMode::Reliable, Bytes{7});
  EXPECT_TRUE(gather(**host, host_seen, has<Message>()));
}

// A port where nothing listens answers the first datagram with a refusal:
// the join ends at once, saying so, instead of waiting out the handshake.
TEST(QuicLink, AJoinToAPortWhereNothingListensEndsAtOnceSayingSo) {
  std::uint16_t port = 0;
  {
    // Opening and dropping a host yields a port number that was free a moment ago.
    auto probe = host_quic(0);
    ASSERT_TRUE(probe);
    port = (*probe)->local_port();
  }
  const auto began = std::chrono::steady_clock::now();
  auto client = join(port);
  ASSERT_TRUE(client);
  std::vector<TransportEvent> seen;
  ASSERT_TRUE(gather(*client, seen, has<Lost>()));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  EXPECT_EQ(find<Connected>(seen), nullptr);
  const Lost* lost = find<Lost>(seen);
  // No peer took part in this ending, so the reason has to come from the client itself.
  ASSERT_TRUE(lost->reason);
  EXPECT_EQ(*lost->reason, "nothing answered at 127.0.0.1:" + std::to_string(port) +
                               " \u2014 no server is listening on that port");
}

TEST(QuicLink, StartAndAddressErrors) {
  auto first = host_quic(0);
  ASSERT_TRUE(first);
  std::uint16_t port = (*first)->local_port();
  // The first host is still alive and holds the port, so this bind must fail.
  auto second = host_quic(port);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "bind 0.0.0.0:" + std::to_string(port) + ": Address already in use");
  // Ports end at 65535. Just the start of the message is compared, since what follows is the
  // detail of the failed look-up.
  auto bad = quic_connect("127.0.0.1:99999");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("resolve 127.0.0.1:99999: ")) << bad.error().message;
  QuicConnectOptions none;
  // An empty Result holds a value, a list without addresses. A look-up that succeeds but finds
  // nothing must still end as an error.
  none.resolve = [](const std::string&) { return vexmora_core::Result<std::vector<std::string>>{}; };
  auto empty = quic_connect("nowhere.test:1", none);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "resolve nowhere.test:1: no address");
  // Refused before any look-up: the resolver would see a shorter name.
  QuicConnectOptions never;
  never.resolve = [](const std::string& host) -> vexmora_core::Result<std::vector<std::string>> {
    // Reaching the resolver at all fails the test, whatever the error text says afterwards.
    ADD_FAILURE() << "looked up " << host;
    return {};
  };
  // The length is given because a string built from the bare literal would end at the NUL: 9
  // characters, the NUL and 12 more make 22.
  const std::string nul("evil.test\0.good.test:1", 22);
  EXPECT_EQ(quic_connect(nul, never).error().message, "resolve " + nul + ": the host name holds a NUL byte");
  // One byte longer than a host name may be.
  const std::string long_name = std::string(254, 'h') + ":1";
  EXPECT_EQ(quic_connect(long_name, never).error().message,
            "resolve " + long_name + ": the host name is 254 bytes; the most a host name may have is 253");
}

// ---- certificates made for the TLS cases ----

struct Key {
  // Owned here and released in the destructor, so a Key must not be copied.
  gnutls_x509_privkey_t key = nullptr;
  Key() {
    gnutls_x509_privkey_init(&key);
    // The macro packs the curve into the argument that otherwise holds a key length, which selects
    // P-256.
    gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
  }
  ~Key() { gnutls_x509_privkey_deinit(key); }
  std::string pem() const {
    gnutls_datum_t d{};
    // Exported without a password. GnuTLS allocates the buffer, so it is copied into the string
    // and then freed with `gnutls_free`.
    gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, &d);
    std::string s(reinterpret_cast<char*>(d.data), d.size);
    gnutls_free(d.data);
    return s;
  }
};

struct Cert {
  gnutls_x509_crt_t crt = nullptr;
  // Signed by `issuer` (itself when null); a CA when `ca`.
  Cert(const Key& key, const char* name, bool ca, const Cert* issuer, const Key* issuer_key, bool expired = false) {
    gnutls_x509_crt_init(&crt);
    unsigned char serial[8];
    gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial);
    // Clearing the top bit keeps the serial a positive number: 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    std::time_t now = std::time(nullptr);
    gnutls_x509_crt_set_version(crt, 3);
    gnutls_x509_crt_set_serial(crt, serial, sizeof serial);
    // Starts ten days back so that an expired certificate, which ended yesterday, still has a
    // start before its end.
    gnutls_x509_crt_set_activation_time(crt, now - 86400 * 10);
    gnutls_x509_crt_set_expiration_time(crt, expired ? now - 86400 : now + 86400);
    gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, name, std::strlen(name));
    gnutls_x509_crt_set_key(crt, key.key);
    gnutls_x509_crt_set_basic_constraints(crt, ca ? 1 : 0, -1);
    if (ca) {
      gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN);
    } else {
      // Clients match the host name against this entry, so a certificate made for "elsewhere"
      // fails for "localhost".
      gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, name, std::strlen(name), GNUTLS_FSAN_SET);
      gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE);
    }
    unsigned char id[20];
    std::size_t id_size = sizeof id;
    gnutls_x509_crt_get_key_id(crt, 0, id, &id_size);
    gnutls_x509_crt_set_subject_key_id(crt, id, id_size);
    // Has to come last, because the signature covers everything set above.
    gnutls_x509_crt_sign2(crt, issuer ? issuer->crt : crt, issuer_key ? issuer_key->key : key.key, GNUTLS_DIG_SHA256, 0);
  }
  ~Cert() { gnutls_x509_crt_deinit(crt); }
  std::string pem() const {
    gnutls_datum_t d{};
    gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &d);
    std::string s(reinterpret_cast<char*>(d.data), d.size);
    gnutls_free(d.data);
    return s;
  }
};

struct Tls : ::testing::Test {
  // The keys stand before the certificates because members are built in this order and `ca` and
  // `other_ca` sign with them.
  Key ca_key, other_ca_key, key;
  Cert ca{ca_key, "test root", true, nullptr, nullptr};
  Cert other_ca{other_ca_key, "other root", true, nullptr, nullptr};
  // The process number keeps test processes running side by side from sharing the file.
  std::string ca_file = (std::filesystem::temp_directory_path() /
                         ("vexmora_quic_ca_" + std::to_string(::getpid()) + ".pem")).string();

  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // test body reads it.
  void SetUp() override { std::ofstream(ca_file) << ca.pem(); }
  void TearDown() override { std::filesystem::remove(ca_file); }

  QuicConnectOptions service() const {
    QuicConnectOptions o;
    o.service_domain = "localhost";
    o.ca_file = ca_file;
    o.resolve = [](const std::string&) { return vexmora_core::Result<std::vector<std::string>>{{"127.0.0.1"}}; };
    return o;
  }

  // Joins a host presenting `cert`; answers the client's events.
  std::vector<TransportEvent> attempt(const Cert& cert, const QuicConnectOptions& options, bool by_name,
                                      std::vector<TransportEvent>* host_seen = nullptr) {
    // The host always presents the fixture's `key`, so `cert` must have been made for that key.
    // Failures are recorded and answered with an empty list, as ASSERT can't be used in a function
    // that returns a value.
    auto host = start_quic_server(0, cert.pem(), key.pem());
    EXPECT_TRUE(host);
    if (!host) return {};
    std::string address = (by_name ? "localhost:" : "127.0.0.1:") + std::to_string((*host)->local_port());
    auto client = quic_connect(address, options);
    EXPECT_TRUE(client);
    if (!client) return {};
    std::vector<TransportEvent> seen;
    // Stops at either outcome, so a refused join does not wait out the full minute.
    EXPECT_TRUE(gather(**client, seen, [](auto& s) { return find<Connected>(s) || find<Lost>(s); }));
    if (host_seen) {
      if (find<Connected>(seen)) {
        EXPECT_TRUE(gather(**host, *host_seen, has<Connected>()));
      } else {
        // There is no event to wait for when nothing should arrive, so the host gets a short while
        // to show a connection it ought not to report.
        std::this_thread::sleep_for(300ms);
        *host_seen = (*host)->poll_events();
      }
    }
    return seen;
  }
};

TEST_F(Tls, ServiceHostWithATrustedCertificateIsJoined) {
  Cert cert(key, "localhost", false, &ca, &ca_key);
  std::vector<TransportEvent> host_seen;
  auto seen = attempt(cert, service(), true, &host_seen);
  EXPECT_TRUE(find<Connected>(seen)) << (find<Lost>(seen) ? find<Lost>(seen)->reason.value_or("") : "");
  EXPECT_TRUE(find<Connected>(host_seen));
}

TEST_F(Tls, ServiceHostWithoutAVerifiableCertificateIsRefused) {
  Key other_key;
  Cert wrong_name(key, "elsewhere", false, &ca, &ca_key);
  Cert self_signed(key, "localhost", false, nullptr, nullptr);
  Cert foreign(key, "localhost", false, &other_ca, &other_ca_key);
  // Each certificate differs from a good one in a single way: the name, no outside issuer, or an
  // issuer that is not in the client's CA file.
  for (const Cert* cert : {&wrong_name, &self_signed, &foreign}) {
    std::vector<TransportEvent> host_seen;
    auto seen = attempt(*cert, service(), true, &host_seen);
    EXPECT_FALSE(find<Connected>(seen));
    const Lost* lost = find<Lost>(seen);
    ASSERT_TRUE(lost);
    ASSERT_TRUE(lost->reason);
    EXPECT_TRUE(lost->reason->starts_with("the relay at localhost:")) << *lost->reason;
    // The text in the brackets depends on which check failed, so only the fixed parts around it
    // are compared.
    EXPECT_NE(lost->reason->find(" did not present a certificate for localhost that this build can verify ("),
              std::string::npos)
        << *lost->reason;
    EXPECT_TRUE(lost->reason->ends_with(")"));
    EXPECT_FALSE(find<Connected>(host_seen));
  }
}

TEST_F(Tls, DirectModeTakesAnExpiredSelfSignedHost) {
  Cert expired(key, "anything", false, nullptr, nullptr, true);
  // Default options name no service domain and the address is a bare IP, so the certificate's
  // name, dates and issuer do not stop the join.
  auto seen = attempt(expired, {}, false);
  EXPECT_TRUE(find<Connected>(seen));
}

}  // namespace
}  // namespace vexmora_net
