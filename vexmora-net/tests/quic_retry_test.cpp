// The host's Retry tokens: one made for a client's Initial proves that
// client's address when it comes back, and nothing else does.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "quic/conn.hpp"

namespace quic_retry_test {
using namespace vexmora_net::quic;

Address loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address out;
  std::memcpy(&out.storage, &a, sizeof a);
  out.length = sizeof a;
  return out;
}

bool same(const ngtcp2_cid& a, const ngtcp2_cid& b) {
  return a.datalen == b.datalen && std::memcmp(a.data, b.data, a.datalen) == 0;
}

TEST(QuicRetry, ATokenProvesOnlyTheAddressItWasMadeFor) {
  // A real client Initial, as the client's first flush sends it.
  std::vector<std::uint8_t> initial;
  auto cred = client_credentials(false, std::nullopt);
  ASSERT_TRUE(cred);
  auto client = Connection::client(loopback(40001), loopback(40002), *cred, "localhost", false, {},
                                   [&](std::span<const std::uint8_t> p, std::size_t segment) {
                                     if (initial.empty()) initial.assign(p.begin(), p.begin() + static_cast<long>(std::min(segment, p.size())));
                                   });
  ASSERT_TRUE(client) << client.error().message;
  (*client)->flush();
  ngtcp2_pkt_hd hd{};
  ASSERT_EQ(ngtcp2_accept(&hd, initial.data(), initial.size()), 0);

  const RetryGate gate;
  const Address from = loopback(40001);
  bool valid = false;
  EXPECT_FALSE(gate.check(hd, from, valid));  // no token: nothing proven, nothing wrong
  EXPECT_TRUE(valid);

  std::uint8_t retry[256];
  const std::size_t n = gate.write_retry(hd, from, retry);
  ASSERT_GT(n, 16u);
  ngtcp2_pkt_hd rhd{};
  const ngtcp2_ssize head = ngtcp2_pkt_decode_hd_long(&rhd, retry, n);
  ASSERT_GT(head, 0);
  ASSERT_EQ(rhd.type, NGTCP2_PKT_RETRY);
  EXPECT_TRUE(same(rhd.dcid, hd.scid));  // addressed to the client
  // The token lies between the header and the 16-byte integrity tag.
  std::vector<std::uint8_t> token(retry + head, retry + n - 16);

  // The client's next Initial carries the token to the connection ID the
  // Retry gave it.
  ngtcp2_pkt_hd again = hd;
  again.dcid = rhd.scid;
  again.token = {token.data(), token.size()};
  auto proof = gate.check(again, from, valid);
  ASSERT_TRUE(proof);
  EXPECT_TRUE(valid);
  EXPECT_TRUE(same(proof->original_dcid, hd.dcid));
  EXPECT_TRUE(same(proof->retry_scid, rhd.scid));

  // Another port, a changed byte, another host's secret or another
  // connection ID: refused.
  EXPECT_FALSE(gate.check(again, loopback(40003), valid));
  EXPECT_FALSE(valid);
  EXPECT_FALSE(RetryGate().check(again, from, valid));
  EXPECT_FALSE(valid);
  ngtcp2_pkt_hd moved = again;
  moved.dcid = hd.dcid;
  EXPECT_FALSE(gate.check(moved, from, valid));
  EXPECT_FALSE(valid);
  token[token.size() / 2] ^= 1;
  EXPECT_FALSE(gate.check(again, from, valid));
  EXPECT_FALSE(valid);
}

}  // namespace quic_retry_test
