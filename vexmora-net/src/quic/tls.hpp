#pragma once
// TLS 1.3 for the QUIC links: the host's self-signed certificate, the
// server and client credentials and the sessions handed to the QUIC layer.
#include <gnutls/gnutls.h>

#include <memory>
#include <optional>
#include <string>

#include "vexmora_core/result.hpp"

namespace vexmora_net::quic {

/// The name of a player's own host: its certificate names it and a direct
/// client sends it.
inline constexpr const char* kDirectServerName = "vexmora-dev";

struct Pem {
  std::string certificate;
  std::string key;
};

/// A fresh ECDSA P-256 key and a certificate for "vexmora-dev" signed with it.
vexmora_core::Result<Pem> make_self_signed();

class Credentials {
 public:
  explicit Credentials(gnutls_certificate_credentials_t c) : cred_(c) {}
  ~Credentials();
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
  gnutls_certificate_credentials_t get() const { return cred_; }

 private:
  gnutls_certificate_credentials_t cred_;
};

/// The host's credentials from a certificate chain and key in PEM.
vexmora_core::Result<std::shared_ptr<Credentials>> server_credentials(const Pem& pem);

/// Service mode trusts `ca_file` when given, else the system's store; direct
/// mode trusts nothing and checks nothing but the handshake signature.
vexmora_core::Result<std::shared_ptr<Credentials>> client_credentials(bool service,
                                                                     const std::optional<std::string>& ca_file);

/// A session prepared for the QUIC layer; `verify_name` asks for the chain
/// and the host name to be checked.
vexmora_core::Result<gnutls_session_t> new_session(bool server, const Credentials& cred, void* conn_ref,
                                                   const char* server_name, bool verify_name);

/// Why a service host's certificate was refused, or `fallback` when the
/// certificate was not the trouble.
std::string verify_failure(gnutls_session_t session, std::string fallback);

}  // namespace vexmora_net::quic
