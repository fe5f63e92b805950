/*
 * Runs QUIC connections on ngtcp2 and GnuTLS, with the UDP socket helpers and the Retry address
 * check a host needs. Incoming packets enter at receive(), where ngtcp2 calls back through
 * Callbacks into the on_* methods. Outgoing messages wait in chunks_ and datagrams_out_ until
 * flush() packs them into packets and hands them in batches to transmit_. A failure noticed inside
 * a callback is parked in pending_close_ and acted on once ngtcp2 has returned. After ended_ is
 * set, the sending, receiving and timer methods do nothing.
 */
#include "quic/conn.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace vexmora_net::quic {

namespace {

// Size of the stack buffers packets are written into, so no outgoing packet is larger.
constexpr std::size_t kPacketSize = 1452;
constexpr std::uint64_t kIdleTimeout = 8000 * NGTCP2_MILLISECONDS;
// Far below the 8 s idle timeout, so a quiet but living connection has about 16 chances to show
// itself before it expires.
constexpr std::uint64_t kKeepAlive = 500 * NGTCP2_MILLISECONDS;
constexpr std::uint64_t kDatagramReceiveBuffer = 1250000;
// Room taken in a packet by everything but a datagram's own bytes.
constexpr std::size_t kDatagramOverhead = 64;

void random_bytes(std::uint8_t* dest, std::size_t n) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, n); }

void rand_cb(std::uint8_t* dest, std::size_t n, const ngtcp2_rand_ctx*) { random_bytes(dest, n); }

// ngtcp2 asks here for each further connection ID; the length is its choice, and the reset token
// must be filled in along with the ID.
int new_cid_cb(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void*) {
  random_bytes(cid->data, cidlen);
  cid->datalen = cidlen;
  random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  return 0;
}

// The TLS glue finds the connection through this, so ref_.user_data has to be set before the
// session is put to use.
ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<ngtcp2_conn*>(ref->user_data); }

// The path points into the two addresses rather than copying them, so both must outlive it.
ngtcp2_path make_path(Address& local, Address& remote) {
  ngtcp2_path path{};
  path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&local.storage);
  path.local.addrlen = local.length;
  path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&remote.storage);
  path.remote.addrlen = remote.length;
  return path;
}

void shared_settings(ngtcp2_settings& settings, ngtcp2_transport_params& params) {
  ngtcp2_settings_default(&settings);
  // Has to come from the same clock as the timestamps given to ngtcp2 later, or its timers would
  // be meaningless.
  settings.initial_ts = now_ns();
  settings.handshake_timeout = kIdleTimeout;
  // Windows grow with the measured throughput up to these bounds.
  settings.max_window = 24 * 1024 * 1024;
  settings.max_stream_window = 16 * 1024 * 1024;
  ngtcp2_transport_params_default(&params);
  params.initial_max_streams_bidi = 100;
  params.initial_max_streams_uni = 100;
  params.initial_max_stream_data_uni = 1250000;
  params.initial_max_stream_data_bidi_local = 1250000;
  params.initial_max_stream_data_bidi_remote = 1250000;
  // 16 MiB over all streams together, while a single stream starts with 1,250,000 bytes;
  // on_stream_data() hands credit back as bytes arrive.
  params.initial_max_data = 1ull << 24;
  params.max_idle_timeout = kIdleTimeout;
  // A value above zero tells the peer it may send datagrams; max_datagram_payload() reads the
  // peer's own value the same way.
  params.max_datagram_frame_size = 65535;
}

}  // namespace

// Steady rather than wall time, so a clock adjustment can't fire or stall timers. The values mean
// nothing outside this machine's current run.
std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

namespace {

// Shared by all sockets of the process: one refusal turns segmented sends off for good. It guards
// no other data, so relaxed loads are enough.
std::atomic<bool> segmentation_works{true};

// Sends one buffer, asking the kernel to cut it into `segment`-sized packets when it is longer
// than that. False means a real socket error, with errno still set for send_packets() to inspect.
bool send_one(int fd, const Address* to, const std::uint8_t* data, std::size_t size, std::size_t segment) {
  iovec iov{const_cast<std::uint8_t*>(data), size};
  msghdr msg{};
  if (to) {
    msg.msg_name = const_cast<sockaddr_storage*>(&to->storage);
    msg.msg_namelen = to->length;
  }
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Zeroed and aligned as a cmsghdr, because the CMSG macros write a header straight into it.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  if (segment < size) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    // The kernel expects exactly 16 bits here, so the segment size must stay below 65536.
    std::uint16_t value = static_cast<std::uint16_t>(segment);
    std::memcpy(CMSG_DATA(c), &value, sizeof value);
  }
  // A full buffer is waited on for up to 100 rounds of 10 ms, about one second in all. After that
  // the packets count as sent: QUIC recovers from loss, and false would wrongly suggest that
  // segmentation failed.
  for (int tries = 0; tries < 100; ++tries) {
    if (sendmsg(fd, &msg, 0) >= 0) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 10);
  }
  return true;
}

}  // namespace

// A refusal is ignored, since receive_packets() then finds no UDP_GRO message and reports a single
// packet per read.
void enable_coalesced_receive(int fd) {
  int on = 1;
  setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on);
}

// Doesn't block. With 3000 bytes read and a reported segment of 1200, the caller splits the buffer
// into 1200, 1200 and 600. On a return of 0, `segment` is left untouched.
std::size_t receive_packets(int fd, Address* from, std::span<std::uint8_t> buffer, std::size_t& segment) {
  iovec iov{buffer.data(), buffer.size()};
  msghdr msg{};
  if (from) {
    msg.msg_name = &from->storage;
    msg.msg_namelen = sizeof from->storage;
  }
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
  if (n <= 0) return 0;
  if (from) from->length = msg.msg_namelen;
  // One packet unless the kernel says otherwise: without a UDP_GRO message the whole read is a
  // single segment.
  segment = static_cast<std::size_t>(n);
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
      int value = 0;
      std::memcpy(&value, CMSG_DATA(c), sizeof value);
      if (value > 0) segment = static_cast<std::size_t>(value);
    }
  }
  return static_cast<std::size_t>(n);
}

// `segment` must not be zero, as the fallback loop advances by it.
void send_packets(int fd, const Address* to, std::span<const std::uint8_t> packets, std::size_t segment) {
  if (segment < packets.size() && segmentation_works.load(std::memory_order_relaxed)) {
    if (send_one(fd, to, packets.data(), packets.size(), segment)) return;
    // These codes mean the system or device can't segment, so the same bytes are sent again one by
    // one. Other errors would hit single packets too, and loss recovery deals with those.
    if (errno != EIO && errno != EINVAL && errno != ENOPROTOOPT && errno != EOPNOTSUPP) return;
    segmentation_works = false;
  }
  for (std::size_t at = 0; at < packets.size(); at += segment) {
    // SIZE_MAX is above any packet size, which keeps send_one() from attaching the segmentation
    // request.
    send_one(fd, to, packets.data() + at, std::min(segment, packets.size() - at), SIZE_MAX);
  }
}

// Static functions that turn ngtcp2's C callbacks into calls on the Connection given as user data.
// They return 0 even when a handler finds a failure, because that travels through pending_close_
// instead of aborting ngtcp2's read.
struct Callbacks {
  static Connection* self(void* user) { return static_cast<Connection*>(user); }
  static int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                              std::size_t len, void* user, void*) {
    self(user)->on_stream_data(id, flags, {data, len});
    return 0;
  }
  static int acked(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len, void* user, void*) {
    // chunks_ holds our own stream alone, so offsets acknowledged on another stream must not
    // release its bytes.
    if (id == self(user)->stream_id_) self(user)->on_acked(offset, len);
    return 0;
  }
  static int recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t len, void* user) {
    self(user)->on_datagram({data, len});
    return 0;
  }
  static int stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* user, void*) {
    self(user)->on_stream_reset(id, code);
    return 0;
  }
  static int handshake_completed(ngtcp2_conn*, void* user) {
    self(user)->on_handshake_completed();
    return 0;
  }
  // The two sides differ in how the handshake starts: a client sends the first Initial and may be
  // answered with a Retry, a server reacts to a client's Initial.
  static ngtcp2_callbacks make(bool server) {
    ngtcp2_callbacks cb{};
    if (server) {
      cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
      cb.client_initial = ngtcp2_crypto_client_initial_cb;
      cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = rand_cb;
    cb.get_new_connection_id = new_cid_cb;
    cb.recv_stream_data = recv_stream_data;
    cb.acked_stream_data_offset = acked;
    cb.recv_datagram = recv_datagram;
    cb.handshake_completed = handshake_completed;
    cb.stream_reset = stream_reset;
    return cb;
  }
};

Connection::Connection(const Address& local, const Address& remote, std::shared_ptr<Credentials> cred,
                       ConnectionEvents events, Transmit transmit)
    : cred_(std::move(cred)), local_(local), remote_(remote), events_(std::move(events)), transmit_(std::move(transmit)) {
  ref_.get_conn = get_conn;
}

Connection::~Connection() {
  // Both handles may still be null when creation stopped halfway, and this destructor also cleans
  // up those partial objects.
  if (conn_) ngtcp2_conn_del(conn_);
  if (session_) gnutls_deinit(session_);
}

// Creates the client side without sending anything; the first handshake packet leaves with the
// first flush(). ngtcp2 keeps the object's raw pointer as user data, so the Connection must stay
// at its heap address.
vexmora_core::Result<std::unique_ptr<Connection>> Connection::client(const Address& local, const Address& remote,
                                                                     std::shared_ptr<Credentials> cred,
                                                                     const std::string& server_name, bool verify_name,
                                                                     ConnectionEvents events, Transmit transmit) {
  std::unique_ptr<Connection> c(new Connection(local, remote, cred, std::move(events), std::move(transmit)));
  ngtcp2_cid dcid{}, scid{};
  dcid.datalen = 18;
  random_bytes(dcid.data, dcid.datalen);
  scid.datalen = 17;
  random_bytes(scid.data, scid.datalen);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  shared_settings(settings, params);
  ngtcp2_callbacks cb = Callbacks::make(false);
  ngtcp2_path path = make_path(c->local_, c->remote_);
  int rv = ngtcp2_conn_client_new(&c->conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params, nullptr,
                                  c.get());
  if (rv != 0) return vexmora_core::fail(std::string("bind: ") + ngtcp2_strerror(rv));
  // Comes before new_session(), which is given ref_ and needs it to lead to a live ngtcp2
  // connection.
  c->ref_.user_data = c->conn_;
  // Stored in the object first, since the session is handed a pointer to this text and the
  // caller's string may be gone later.
  c->server_name_ = server_name;
  auto session = new_session(false, *cred, &c->ref_, c->server_name_.c_str(), verify_name);
  if (!session) return std::unexpected(session.error());
  c->session_ = *session;
  ngtcp2_conn_set_tls_native_handle(c->conn_, c->session_);
  ngtcp2_conn_set_keep_alive_timeout(c->conn_, kKeepAlive);
  return c;
}

// Reads just the header of the first packet. Its contents still have to be passed to receive()
// once the connection exists.
std::unique_ptr<Connection> Connection::server(const Address& local, const Address& remote,
                                               std::span<const std::uint8_t> first_packet,
                                               std::shared_ptr<Credentials> cred, ConnectionEvents events,
                                               Transmit transmit, const std::optional<RetryProof>& proof) {
  ngtcp2_pkt_hd hd{};
  if (ngtcp2_accept(&hd, first_packet.data(), first_packet.size()) != 0) return nullptr;
  std::unique_ptr<Connection> c(new Connection(local, remote, cred, std::move(events), std::move(transmit)));
  ngtcp2_cid scid{};
  scid.datalen = 18;
  random_bytes(scid.data, scid.datalen);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  shared_settings(settings, params);
  // Without a Retry, the ID the client addressed is the one it chose itself. After a Retry it is
  // the ID this host issued, and the first choice comes from the proof.
  params.original_dcid = hd.dcid;
  if (proof) {
    // The client's address is proven: no amplification limit, and the
    // parameters name both connection IDs as the client will check them.
    params.original_dcid = proof->original_dcid;
    params.retry_scid = proof->retry_scid;
    params.retry_scid_present = 1;
    settings.token = hd.token;
  }
  ngtcp2_callbacks cb = Callbacks::make(true);
  ngtcp2_path path = make_path(c->local_, c->remote_);
  if (ngtcp2_conn_server_new(&c->conn_, &hd.scid, &scid, &path, hd.version, &cb, &settings, &params, nullptr, c.get()) != 0)
    return nullptr;
  c->ref_.user_data = c->conn_;
  auto session = new_session(true, *cred, &c->ref_, nullptr, false);
  if (!session) return nullptr;
  c->session_ = *session;
  ngtcp2_conn_set_tls_native_handle(c->conn_, c->session_);
  ngtcp2_conn_set_keep_alive_timeout(c->conn_, kKeepAlive);
  return c;
}

// ---- Retry ----

namespace {

// A token is good for the few seconds a client needs to answer its Retry.
constexpr ngtcp2_duration kRetryTokenLife = 10 * NGTCP2_SECONDS;

const ngtcp2_sockaddr* sockaddr_of(const Address& a) { return reinterpret_cast<const ngtcp2_sockaddr*>(&a.storage); }

}  // namespace

// A fresh secret per gate, so a token made by one gate fails the check of another, or of the same
// host after a restart.
RetryGate::RetryGate() { random_bytes(secret_.data(), secret_.size()); }

// The token is bound to the client's address, its original connection ID and the new random
// `scid`. The client then addresses its next Initial to that `scid`, which is how check() can
// verify it as hd.dcid.
std::size_t RetryGate::write_retry(const ngtcp2_pkt_hd& hd, const Address& remote, std::span<std::uint8_t> out) const {
  ngtcp2_cid scid{};
  scid.datalen = 18;
  random_bytes(scid.data, scid.datalen);
  std::uint8_t token[NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN];
  ngtcp2_ssize tokenlen = ngtcp2_crypto_generate_retry_token(
      token, secret_.data(), secret_.size(), hd.version, sockaddr_of(remote), remote.length, &scid, &hd.dcid, now_ns());
  if (tokenlen < 0) return 0;
  ngtcp2_ssize n = ngtcp2_crypto_write_retry(out.data(), out.size(), hd.version, &hd.scid, &scid, &hd.dcid, token,
                                             static_cast<std::size_t>(tokenlen));
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Three outcomes: a proof, no Retry token (empty result, `valid` true), or a bad one (empty
// result, `valid` false).
std::optional<RetryProof> RetryGate::check(const ngtcp2_pkt_hd& hd, const Address& remote, bool& valid) const {
  valid = true;
  if (hd.type != NGTCP2_PKT_INITIAL || hd.token.len == 0 || hd.token.base[0] != NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY)
    return std::nullopt;
  RetryProof proof;
  if (ngtcp2_crypto_verify_retry_token(&proof.original_dcid, hd.token.base, hd.token.len, secret_.data(),
                                       secret_.size(), hd.version, sockaddr_of(remote), remote.length, &hd.dcid,
                                       kRetryTokenLife, now_ns()) != 0) {
    valid = false;
    return std::nullopt;
  }
  proof.retry_scid = hd.dcid;
  return proof;
}

void Connection::end() {
  ended_ = true;
}

// Ends the connection after an ngtcp2 error. The peer is told with a close packet unless the error
// means it is gone, already closing, or should get no answer.
void Connection::fail_local(int liberr) {
  if (ended_) return;
  // Covers failures before the handshake completed, and the first reason found is kept.
  if (!connected_ && failure_.empty()) failure_ = verify_failure(session_, ngtcp2_strerror(liberr));
  if (liberr != NGTCP2_ERR_IDLE_CLOSE && liberr != NGTCP2_ERR_HANDSHAKE_TIMEOUT && liberr != NGTCP2_ERR_DRAINING &&
      liberr != NGTCP2_ERR_CLOSING && liberr != NGTCP2_ERR_DROP_CONN) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
    std::uint8_t buf[kPacketSize];
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, nullptr, buf, sizeof buf, &ccerr, now_ns());
    if (n > 0) transmit_({buf, static_cast<std::size_t>(n)}, static_cast<std::size_t>(n));
  }
  // Draining means the peer's own close has arrived, so its code and reason are saved before the
  // connection ends.
  if (liberr == NGTCP2_ERR_DRAINING) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_conn_get_connection_close_error(conn_, &ccerr);
    peer_close_ = CloseInfo{ccerr.error_code, std::string(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen)};
  }
  end();
}

// Handlers run inside ngtcp2_conn_read_pkt(). Acknowledgements and replies it gives rise to stay
// unsent until flush().
void Connection::receive(std::span<const std::uint8_t> packet) {
  if (ended_) return;
  ngtcp2_path path = make_path(local_, remote_);
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, packet.data(), packet.size(), now_ns());
  if (rv != 0) {
    fail_local(rv);
    return;
  }
  after_callbacks();
}

void Connection::on_timer() {
  if (ended_) return;
  int rv = ngtcp2_conn_handle_expiry(conn_, now_ns());
  if (rv != 0) {
    fail_local(rv);
    return;
  }
  flush();
}

void Connection::after_callbacks() {
  if (connected_ && !announced_) {
    announced_ = true;
    if (events_.connected) events_.connected();
  }
  if (pending_close_) {
    // Taken out and cleared before closing, so the same request can't be acted on twice.
    auto info = std::move(*pending_close_);
    pending_close_.reset();
    close(info.code, info.reason);
  }
}

std::uint64_t Connection::expiry() const {
  // An ended connection reports the far end of time, so it asks for no further timer.
  return ended_ ? UINT64_MAX : ngtcp2_conn_get_expiry(conn_);
}

// Opens our one sending stream. Reliable messages queued before this point have been waiting in
// chunks_ for stream_id_ to become valid.
void Connection::on_handshake_completed() {
  connected_ = true;
  if (int rv = ngtcp2_conn_open_uni_stream(conn_, &stream_id_, nullptr); rv != 0) {
    stream_id_ = -1;
    // Closing would write a packet, which ngtcp2 doesn't allow from inside its callbacks, so the
    // close is left to after_callbacks().
    pending_close_ =
        CloseInfo{kCloseStreamFailed, stream_failure(std::string("could not open it (") + ngtcp2_strerror(rv) + ")")};
  }
  // Announced at once: the peer's first frames may follow in the same packet.
  announced_ = true;
  if (events_.connected) events_.connected();
}

void Connection::on_stream_data(std::int64_t stream_id, std::uint32_t flags, std::span<const std::uint8_t> data) {
  // Credit is returned for every stream, ignored ones included; otherwise their bytes would use up
  // the connection's window and stall the peer.
  ngtcp2_conn_extend_max_stream_offset(conn_, stream_id, data.size());
  ngtcp2_conn_extend_max_offset(conn_, data.size());
  // Only the peer's first stream of its own carries frames.
  if (peer_stream_id_ < 0 && !ngtcp2_is_bidi_stream(stream_id) && ngtcp2_conn_is_local_stream(conn_, stream_id) == 0)
    peer_stream_id_ = stream_id;
  if (stream_id != peer_stream_id_ || pending_close_) return;
  std::vector<std::vector<std::uint8_t>> frames;
  auto failure = reader_.feed(data, frames);
  // Frames completed before a framing error are still delivered; the error closes the connection
  // afterwards.
  for (auto& f : frames) events_.message(DeliveryMode::Reliable, std::move(f));
  if (failure) {
    // The peer's stream is meant to last as long as the connection, so a plain end of stream below
    // is a failure as well.
    pending_close_ = CloseInfo{kCloseStreamFailed, stream_failure(*failure)};
  } else if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) {
    pending_close_ = CloseInfo{kCloseStreamFailed, stream_failure(stream_end_detail(reader_))};
  }
}

// A reset can arrive before any data, so the peer's stream may have to be identified here too.
void Connection::on_stream_reset(std::int64_t stream_id, std::uint64_t code) {
  if (peer_stream_id_ < 0 && !ngtcp2_is_bidi_stream(stream_id) && ngtcp2_conn_is_local_stream(conn_, stream_id) == 0)
    peer_stream_id_ = stream_id;
  if (stream_id != peer_stream_id_ || pending_close_) return;
  pending_close_ = CloseInfo{kCloseStreamFailed,
                             stream_failure("read (the peer reset the stream with code " + std::to_string(code) + ")")};
}

void Connection::on_datagram(std::span<const std::uint8_t> data) {
  if (auto accepted = datagrams_in_.accept(data)) events_.message(accepted->mode, std::move(accepted->bytes));
}

// Releases chunks that are acknowledged in full. With chunks of 4 and 100 bytes from offset 0, an
// acknowledgement up to 50 drops the first, moves front_offset_ to 4 and keeps the second, which
// ends at 104.
void Connection::on_acked(std::uint64_t offset, std::uint64_t length) {
  std::uint64_t acked = offset + length;
  while (!chunks_.empty() && front_offset_ + chunks_.front().size() <= acked) {
    front_offset_ += chunks_.front().size();
    chunks_.pop_front();
  }
}

void Connection::send_stream_bytes(std::vector<std::uint8_t> bytes) {
  if (ended_ || bytes.empty()) return;
  // Counted before the move empties the vector. The offsets keep the order front_offset_ <=
  // sent_offset_ <= end_offset_.
  end_offset_ += bytes.size();
  chunks_.push_back(std::move(bytes));
}

void Connection::reset_stream(std::uint64_t code) {
  if (!ended_ && stream_id_ >= 0) ngtcp2_conn_shutdown_stream_write(conn_, stream_id_, code);
}

void Connection::stop_peer_stream(std::uint64_t code) {
  if (!ended_ && peer_stream_id_ >= 0) ngtcp2_conn_shutdown_stream_read(conn_, peer_stream_id_, code);
}

// Works before the handshake too: the bytes wait until the stream opens. An empty message still
// goes out, as a header alone.
void Connection::send_reliable(std::vector<std::uint8_t> bytes) {
  if (bytes.size() > kFrameLimit) {
    std::fprintf(stderr, "%s\n", oversized_send_warning(bytes.size()).c_str());
    return;
  }
  if (ended_) return;
  auto header = frame_header(static_cast<std::uint32_t>(bytes.size()));
  send_stream_bytes(std::vector<std::uint8_t>(header.begin(), header.end()));
  send_stream_bytes(std::move(bytes));
}

// The limit includes the datagram header, so callers add kDatagramHeader to their own size. Zero
// means datagrams can't be used now.
std::size_t Connection::max_datagram_payload() const {
  if (!connected_ || ended_) return 0;
  const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(conn_);
  if (!remote || remote->max_datagram_frame_size == 0) return 0;
  std::size_t path = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
  std::size_t room = path > kDatagramOverhead ? path - kDatagramOverhead : 0;
  // With a 1200-byte path and a peer limit of 65535, this is min(1136, 65527) = 1136. Both
  // subtractions are guarded because unsigned values would wrap around.
  return std::min<std::size_t>(room, remote->max_datagram_frame_size > 8 ? remote->max_datagram_frame_size - 8 : 0);
}

// Dropped before the handshake completes, unlike a reliable message, which is queued.
void Connection::send_unreliable(DeliveryMode mode, std::span<const std::uint8_t> bytes) {
  if (ended_ || !connected_) return;
  std::uint64_t sequence = ++datagram_sequence_;
  std::uint8_t mode_byte = mode == DeliveryMode::Sequenced ? 2 : 1;
  if (bytes.size() + kDatagramHeader <= max_datagram_payload()) {
    datagrams_out_.push_back(encode_datagram(mode_byte, sequence, bytes));
    return;
  }
  // The mode and sequence number are lost on this route, so a receiver using this class delivers
  // the message as Reliable. The number it took is simply skipped.
  send_reliable(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void Connection::close(std::uint64_t code, std::string_view reason) {
  if (ended_) return;
  // Gives queued messages a last chance to leave; whatever congestion or flow control holds back
  // is lost with the connection.
  flush();
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_set_application_error(&ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()),
                                                      reason.size());
  std::uint8_t buf[kPacketSize];
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, nullptr, buf, sizeof buf, &ccerr, now_ns());
  if (n > 0) transmit_({buf, static_cast<std::size_t>(n)}, static_cast<std::size_t>(n));
  end();
}

float Connection::rtt_ms() const {
  if (!connected_ || ended_) return 0.0f;
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(conn_, &stat);
  // ngtcp2 counts in nanoseconds: 25,000,000 becomes 25.0 ms.
  return static_cast<float>(stat.smoothed_rtt) / 1e6f;
}

// Each round adds to the current packet: datagrams first, then stream bytes, then whatever ngtcp2
// itself has to send. It stops when ngtcp2 has nothing more or may not send more.
void Connection::flush() {
  if (ended_) return;
  // Lives outside the loop because a packet answered with WRITE_MORE is unfinished, and the next
  // round continues it in this same buffer.
  std::uint8_t buf[kPacketSize];
  std::uint64_t ts = now_ns();
  bool stream_blocked = false;
  int datagram_misses = 0;
  for (;;) {
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    ngtcp2_ssize n;
    if (!datagrams_out_.empty() && connected_) {
      ngtcp2_vec v{datagrams_out_.front().data(), datagrams_out_.front().size()};
      int accepted = 0;
      n = ngtcp2_conn_writev_datagram(conn_, &ps.path, &pi, buf, sizeof buf, &accepted, NGTCP2_WRITE_DATAGRAM_FLAG_MORE,
                                      0, &v, 1, ts);
      // A datagram can miss because the packet was already partly full, so it is tried again in a
      // later one. Three misses are counted, and a fourth in the same flush moves it to the
      // stream.
      if (accepted || n == NGTCP2_ERR_INVALID_ARGUMENT || datagram_misses > 2) {
        if (!accepted) {
          // Never going to fit: the bytes go on the stream instead.
          auto d = std::move(datagrams_out_.front());
          // The datagram header is cut off, since send_reliable() puts the stream's own framing in
          // front.
          send_reliable(std::vector<std::uint8_t>(d.begin() + kDatagramHeader, d.end()));
        }
        datagrams_out_.pop_front();
        datagram_misses = 0;
      } else {
        ++datagram_misses;
      }
      // Both codes are negative but not fatal, so they must be caught before the general error
      // check below.
      if (n == NGTCP2_ERR_WRITE_MORE || n == NGTCP2_ERR_INVALID_ARGUMENT) continue;
    } else if (stream_id_ >= 0 && sent_offset_ < end_offset_ && !stream_blocked) {
      ngtcp2_vec vecs[16];
      std::size_t count = 0;
      // Walks the chunks to find the unsent bytes. With front_offset_ 100, chunks of 4 and 50 and
      // sent_offset_ 110, the first chunk ends at 104 and is passed over; the second starts at
      // 104, so 6 bytes are skipped and 44 offered.
      std::uint64_t at = front_offset_;
      for (auto& chunk : chunks_) {
        std::uint64_t chunk_end = at + chunk.size();
        if (chunk_end > sent_offset_) {
          std::size_t skip = sent_offset_ > at ? static_cast<std::size_t>(sent_offset_ - at) : 0;
          vecs[count++] = ngtcp2_vec{chunk.data() + skip, chunk.size() - skip};
          if (count == 16) break;
        }
        at = chunk_end;
      }
      ngtcp2_ssize consumed = -1;
      n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buf, sizeof buf, &consumed, NGTCP2_WRITE_STREAM_FLAG_MORE,
                                    stream_id_, vecs, count, ts);
      // Done before looking at `n`, because bytes placed in a still unfinished packet count as
      // taken and would otherwise be offered twice.
      if (consumed > 0) sent_offset_ += static_cast<std::uint64_t>(consumed);
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        // Flow control is full. The flag lasts for this flush, steering the next rounds to plain
        // packets, which also finish one already begun.
        stream_blocked = true;
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        // The peer stopped our stream: no later reliable message can reach it.
        stream_blocked = true;
        // Recorded once: close() flushes again and meets the same error, which must not set a new
        // write failure.
        if (!stream_write_failed_) {
          stream_write_failed_ = true;
          write_failure_ = stream_failure(std::string("write (") + ngtcp2_strerror(static_cast<int>(n)) + ")");
        }
        continue;
      }
    } else {
      // Finishes a packet left open by WRITE_MORE and carries acknowledgements, handshake data and
      // retransmissions.
      n = ngtcp2_conn_write_pkt(conn_, &ps.path, &pi, buf, sizeof buf, ts);
    }
    if (n < 0) {
      // Packets already built go out ahead of the close packet that fail_local() may send.
      send_batch();
      fail_local(static_cast<int>(n));
      return;
    }
    if (n == 0) break;
    queue_packet({buf, static_cast<std::size_t>(n)});
  }
  send_batch();
  // The text is emptied before close() runs, because close() calls flush() again and would
  // otherwise come back here without end.
  if (!write_failure_.empty()) close(kCloseStreamFailed, std::exchange(write_failure_, std::string()));
}

// Keeps a batch in the shape a segmented send needs: equal sizes, with a shorter packet allowed at
// the end. Sizes 1200, 1200 and 500 leave as one batch of 2900 bytes with segment 1200.
void Connection::queue_packet(std::span<const std::uint8_t> packet) {
  // At most 40 * 1452 = 58,080 bytes, which stays within what one UDP send can carry.
  constexpr std::size_t kMaxBatch = 40;
  // A larger packet can't join, as it would be cut at the wrong place, so the earlier ones leave
  // first and it sets a new segment size.
  if (batched_ > 0 && packet.size() > segment_) send_batch();
  if (batched_ == 0) segment_ = packet.size();
  batch_.insert(batch_.end(), packet.begin(), packet.end());
  ++batched_;
  if (packet.size() < segment_ || batched_ == kMaxBatch) send_batch();
}

void Connection::send_batch() {
  if (batched_ == 0) return;
  // The span points into batch_, which is cleared right after, so a transmit function must use or
  // copy the bytes before it returns.
  transmit_(batch_, segment_);
  batch_.clear();
  batched_ = 0;
}

}  // namespace vexmora_net::quic
