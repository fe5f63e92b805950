/*
 * Checks how address text is read, tidied and split, using tables that pair each input with its
 * expected output. Where an output can be missing, a null pointer in the table means the input
 * must be refused. The cases separate two policies: reaching a relay falls back to a default port,
 * while reading a full address refuses what it can't put into canonical form.
 */
#include "vexmora_net/relay.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vexmora_net;

// The "host:port" a relay is reached at: a relay part without a port that
// reads gets the default one, as the canonical form has it.
TEST(NetAddress, RelaysWithoutAPortAreReachedOnTheDefaultOne) {
  // The port is normalised but the host keeps its case: "+0443" becomes 443, "Relay.Example" stays
  // as typed. 99999 is above 65535 and does not read as a port, so the whole of "host:99999"
  // counts as the host and gets ":7788" appended.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"127.0.0.1", "127.0.0.1:7788"},
      {"Relay.Example", "Relay.Example:7788"},
      {"relay.example:9000", "relay.example:9000"},
      {"relay.example:+0443", "relay.example:443"},
      {"[::1]", "[::1]:7788"},
      {"[::1]:9000", "[::1]:9000"},
      {"host:99999", "host:99999:7788"},
  };
  for (const auto& [relay, reached] : cases) EXPECT_EQ(relay_host_port(relay), reached) << relay;
}

TEST(NetAddress, CanonicalForms) {
  // Scheme and host come out in lower case, codes in upper case, and outer blanks and trailing
  // slashes go. A quic address must bring its own port, whereas a relay address may leave it out
  // but must have a code.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {" \tQUIC://Example.ORG:0443/ \n", "quic://example.org:443"},
      {"quic://host:+7000", "quic://host:7000"},
      {"quic://[::1]:7000", "quic://[::1]:7000"},
      {"quic://example.org", nullptr},
      {"quic://:7000", nullptr},
      {"quic://us@er:7000", nullptr},
      {"quic://host:+", nullptr},
      {"quic://host:-1", nullptr},
      {"quic://host:65536", nullptr},
      {"quic://::1:7000", nullptr},
      {"relay://Relay.Example:9000/ab12", "relay://relay.example:9000/AB12"},
      {"relay://relay.example/ab12", "relay://relay.example:7788/AB12"},
      {"relay://relay.example/ab12///", "relay://relay.example:7788/AB12"},
      {"relay://relay.example", nullptr},
      {"relay://relay.example/AB-12", nullptr},
      {"relay://a/b/CODE", nullptr},
      {"relay://host:99999/CODE", "relay://host:99999:7788/CODE"},
      {"Cloud://  qk7rm ", "cloud://QK7RM"},
      {"cloud://", nullptr},
      {"cloud://QK 7RM", nullptr},
      {"cloud://ÄB", nullptr},
      {"ws://host:7789/CODE", nullptr},
      {"wss://host:7789/CODE", nullptr},
      {"local://", nullptr},
      {"host:7000", nullptr},
  };
  // A NUL byte would cut the name short at the look-up.
  for (std::string_view bad : {std::string_view("quic://evil.example\0.good.example:7000", 38),
                               std::string_view("relay://relay.example\0x:9000/AB12", 33)})
    EXPECT_FALSE(parse_net_address(bad)) << bad;
  // The longest host name passes; one byte more does not.
  const std::string longest(253, 'h');
  // The limit counts the host alone, without scheme or port. The input is already canonical, so it
  // must come back unchanged.
  EXPECT_EQ(parse_net_address("quic://" + longest + ":1"), "quic://" + longest + ":1");
  EXPECT_FALSE(parse_net_address("quic://" + longest + "h:1"));
  for (const auto& [in, out] : cases) {
    const auto got = parse_net_address(in);
    // The null check has to come first, since comparing a string with a null character pointer is
    // undefined. In the other branch "(none)" stands in for a refused address, so the mismatch is
    // reported without reading an empty optional.
    if (out == nullptr)
      EXPECT_FALSE(got.has_value()) << in << " gave " << got.value_or("");
    else
      EXPECT_EQ(got.value_or("(none)"), out) << in;
  }
}

TEST(NetAddress, HostPortSplitsAtTheLastColon) {
  EXPECT_EQ(split_host_port("[::1]:80"), (HostPort{"[::1]", 80}));
  EXPECT_EQ(split_host_port(":0"), (HostPort{"", 0}));
  for (const char* bad : {"host", "host:", "host:x1", "::1:80", "host:+-1"})
    EXPECT_FALSE(split_host_port(bad).has_value()) << bad;
}

TEST(NetAddress, ServiceHostNames) {
  // A name matches if it equals the service domain or ends with it after a dot, so "xsvc.example"
  // fails. Case is ignored for the match but kept in the result, while port, brackets and a final
  // dot are dropped.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"relay1.svc.example:7788", "relay1.svc.example"},
      {"RELAY1.Svc.Example.:7788", "RELAY1.Svc.Example"},
      {"svc.example", "svc.example"},
      {"[relay.svc.example]:1", "relay.svc.example"},
      {"xsvc.example:7788", nullptr},
      {"svc.example.org", nullptr},
      {"[::1]:7788", nullptr},
      {"127.0.0.1:7788", nullptr},
      {":7788", nullptr},
  };
  for (const auto& [in, out] : cases) {
    const auto got = service_host_name(in, "svc.example");
    if (out == nullptr)
      EXPECT_FALSE(got.has_value()) << in;
    else
      EXPECT_EQ(got.value_or("(none)"), out) << in;
  }
}

}  // namespace
