/*
 * Prepares the GnuTLS side of a QUIC connection: a self-signed certificate, credentials for either
 * role, and sessions tied to ngtcp2. The PEM pair from `make_self_signed` can go straight into
 * `server_credentials`, and the resulting `Credentials` are then lent to `new_session`. Library
 * errors come back as readable text with a prefix naming the step, and handles made before a
 * failure are released first. After a failed handshake, `verify_failure` looks in the session for
 * a certificate reason.
 */
#include "quic/tls.hpp"

#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <ctime>
#include <utility>

namespace vexmora_net::quic {

namespace {

// TLS 1.3 alone, with the suites, groups and signature schemes in order of
// preference; QUIC forbids the middlebox compatibility mode.
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:"
    "-SIGN-ALL:+SIGN-ECDSA-SECP384R1-SHA384:+SIGN-ECDSA-SECP256R1-SHA256:+SIGN-EDDSA-ED25519:"
    "+SIGN-RSA-PSS-RSAE-SHA512:+SIGN-RSA-PSS-RSAE-SHA384:+SIGN-RSA-PSS-RSAE-SHA256:"
    "+SIGN-RSA-SHA512:+SIGN-RSA-SHA384:+SIGN-RSA-SHA256:%DISABLE_TLS13_COMPAT_MODE";

std::string text(int code) { return gnutls_strerror(code); }

// Takes over a buffer that GnuTLS allocated: the bytes are copied and the buffer freed, so the
// datum must not be used afterwards.
std::string datum_text(const gnutls_datum_t& d) {
  std::string out(reinterpret_cast<const char*>(d.data), d.size);
  gnutls_free(d.data);
  return out;
}

}  // namespace

// Sessions refer to these credentials without copying them, so this object has to outlive every
// session given its handle.
Credentials::~Credentials() { gnutls_certificate_free_credentials(cred_); }

vexmora_core::Result<Pem> make_self_signed() {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  // Both handles start as null, so this works at whichever step a failure occurs.
  auto cleanup = [&] {
    if (crt) gnutls_x509_crt_deinit(crt);
    if (key) gnutls_x509_privkey_deinit(key);
  };
  auto failed = [&](int rv) {
    cleanup();
    return vexmora_core::fail("self-signed cert: " + text(rv));
  };
  int rv = gnutls_x509_privkey_init(&key);
  if (rv < 0) return failed(rv);
  if ((rv = gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0)) < 0)
    return failed(rv);
  if ((rv = gnutls_x509_crt_init(&crt)) < 0) return failed(rv);
  unsigned char serial[16];
  gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial);
  // A serial is a signed integer in DER, so clearing the top bit keeps it positive: a first byte
  // of 0xFF becomes 0x7F.
  serial[0] &= 0x7f;
  std::time_t now = std::time(nullptr);
  // Signing comes last because the signature covers the fields set before it; the certificate is
  // passed as its own issuer. Validity starts an hour back, so a peer whose clock runs up to an
  // hour slow still accepts it, and ends 3650 days ahead. Both name calls pass a length of 11,
  // which must be kept in step with `kDirectServerName`.
  if ((rv = gnutls_x509_crt_set_version(crt, 3)) < 0 || (rv = gnutls_x509_crt_set_serial(crt, serial, sizeof serial)) < 0 ||
      (rv = gnutls_x509_crt_set_activation_time(crt, now - 3600)) < 0 ||
      (rv = gnutls_x509_crt_set_expiration_time(crt, now + 3650L * 86400)) < 0 ||
      (rv = gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, kDirectServerName, 11)) < 0 ||
      (rv = gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, kDirectServerName, 11, GNUTLS_FSAN_SET)) < 0 ||
      (rv = gnutls_x509_crt_set_key(crt, key)) < 0 || (rv = gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0)) < 0)
    return failed(rv);
  gnutls_datum_t c{}, k{};
  if ((rv = gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &c)) < 0) return failed(rv);
  std::string cert = datum_text(c);
  // The key is written as unencrypted PKCS#8, with no password, which lets `server_credentials`
  // load it without one.
  if ((rv = gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, &k)) < 0)
    return failed(rv);
  std::string key_pem = datum_text(k);
  cleanup();
  return Pem{std::move(cert), std::move(key_pem)};
}

vexmora_core::Result<std::shared_ptr<Credentials>> server_credentials(const Pem& pem) {
  gnutls_certificate_credentials_t cred = nullptr;
  int rv = gnutls_certificate_allocate_credentials(&cred);
  if (rv < 0) return vexmora_core::fail("server tls: " + text(rv));
  // Ownership passes to the shared pointer before the key pair is loaded, so the error return
  // below frees the credentials too.
  auto owned = std::make_shared<Credentials>(cred);
  // `gnutls_datum_t` has no const form, hence the casts; the PEM text is only read.
  gnutls_datum_t c{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.certificate.data())),
                   static_cast<unsigned>(pem.certificate.size())};
  gnutls_datum_t k{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.key.data())),
                   static_cast<unsigned>(pem.key.size())};
  rv = gnutls_certificate_set_x509_key_mem(cred, &c, &k, GNUTLS_X509_FMT_PEM);
  if (rv < 0) return vexmora_core::fail("server tls: " + text(rv));
  return owned;
}

vexmora_core::Result<std::shared_ptr<Credentials>> client_credentials(bool service,
                                                                     const std::optional<std::string>& ca_file) {
  gnutls_certificate_credentials_t cred = nullptr;
  int rv = gnutls_certificate_allocate_credentials(&cred);
  if (rv < 0) return vexmora_core::fail("tls: " + text(rv));
  auto owned = std::make_shared<Credentials>(cred);
  // Without `service` no trust anchors are loaded and `ca_file` is ignored. Both loaders answer a
  // certificate count on success, so only a negative result is an error.
  if (service) {
    rv = ca_file ? gnutls_certificate_set_x509_trust_file(cred, ca_file->c_str(), GNUTLS_X509_FMT_PEM)
                 : gnutls_certificate_set_x509_system_trust(cred);
    if (rv < 0) return vexmora_core::fail("tls: " + text(rv));
  }
  return owned;
}

// On success the caller owns the raw session and must deinitialise it. `conn_ref` is stored as the
// session pointer, where ngtcp2's GnuTLS callbacks look for their connection reference, so it must
// stay valid as long as the session does.
vexmora_core::Result<gnutls_session_t> new_session(bool server, const Credentials& cred, void* conn_ref,
                                                   const char* server_name, bool verify_name) {
  const char* prefix = server ? "server tls: " : "tls: ";
  gnutls_session_t session = nullptr;
  // QUIC does not use TLS's EndOfEarlyData message, so the flag turns it off.
  int rv = gnutls_init(&session, (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv < 0) return vexmora_core::fail(prefix + text(rv));
  auto failed = [&](std::string why) {
    gnutls_deinit(session);
    return vexmora_core::fail(prefix + std::move(why));
  };
  if ((rv = gnutls_priority_set_direct(session, kPriority, nullptr)) < 0) return failed(text(rv));
  if ((server ? ngtcp2_crypto_gnutls_configure_server_session(session)
              : ngtcp2_crypto_gnutls_configure_client_session(session)) != 0)
    return failed("the QUIC layer refused the session");
  if ((rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, cred.get())) < 0) return failed(text(rv));
  gnutls_session_set_ptr(session, conn_ref);
  if (!server) {
    if ((rv = gnutls_server_name_set(session, GNUTLS_NAME_DNS, server_name, std::char_traits<char>::length(server_name))) < 0)
      return failed(text(rv));
    // The name is sent to the server whether or not `verify_name` is set. GnuTLS keeps this
    // pointer for the check made during the handshake, so the string must outlive the session.
    if (verify_name) gnutls_session_set_verify_cert(session, server_name, 0);
  }
  return session;
}

std::string verify_failure(gnutls_session_t session, std::string fallback) {
  unsigned status = gnutls_session_get_verify_cert_status(session);
  // A zero status carries no certificate failure, so the caller's own explanation stands; it is
  // also used if GnuTLS cannot put the status into words.
  if (status == 0) return fallback;
  gnutls_datum_t out{};
  if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) < 0) return fallback;
  std::string why = datum_text(out);
  while (!why.empty() && (why.back() == ' ' || why.back() == '\n')) why.pop_back();
  return why;
}

}  // namespace vexmora_net::quic
