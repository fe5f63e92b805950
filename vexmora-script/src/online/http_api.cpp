/*
 * Gives Lua scripts an asynchronous HTTP client and a call that opens an address in the browser. A
 * verb call is checked on the Lua side, entered in HttpState under an id with a reference to its
 * callback, and handed to a worker thread that runs libcurl and never touches Lua. The worker
 * sends its result through a channel, and deliver_http_replies matches it by id and epoch, builds
 * the reply table and runs the callback. Destinations are classed when the call is made, again
 * after name resolution, and again as sockets open. Delivery also advances the clock that the rate
 * limit reads.
 */
#include "vexmora_script/http_api.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/text.hpp>
#include <vx_luau/state.hpp>

#include "online/json.hpp"
#include "runtime/function_record.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/error_text.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/number_text.hpp"
#include "vexmora_script/options.hpp"

namespace vexmora_script {

namespace {

constexpr std::string_view kHttpLimitEnding =
    ". A game reaches public addresses only; local and private ones are allowed in the editor's Play and nowhere "
    "else.";
constexpr std::string_view kHttpLinkLocalEnding = ". Link-local addresses are never reachable from a script.";

// Changes only A to Z, whatever the locale, so UTF-8 bytes pass through untouched. Header names,
// hosts and schemes are compared in this form.
std::string http_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// ---- address classes ----

enum class HttpAddrClass { public_, loopback, private_, cgnat, unique_local, link_local, broadcast, multicast, unspecified };

// Nullopt is how a public address is marked: callers may read the text only after they have ruled
// that class out.
std::optional<std::string_view> http_class_text(HttpAddrClass c) {
  switch (c) {
    case HttpAddrClass::public_: return std::nullopt;
    case HttpAddrClass::loopback: return "a loopback address";
    case HttpAddrClass::private_: return "a private-network address";
    case HttpAddrClass::cgnat: return "a carrier-grade NAT address";
    case HttpAddrClass::unique_local: return "a unique-local address";
    case HttpAddrClass::link_local: return "a link-local address";
    case HttpAddrClass::broadcast: return "the broadcast address";
    case HttpAddrClass::multicast: return "a multicast address";
    case HttpAddrClass::unspecified: return "the unspecified address";
  }
  return std::nullopt;
}

// The classes that allow_local opens up. Link-local, broadcast, multicast and unspecified stay
// refused even then. A public address gives false here, so callers test for it separately.
bool http_class_admitted_locally(HttpAddrClass c) {
  return c == HttpAddrClass::loopback || c == HttpAddrClass::private_ || c == HttpAddrClass::cgnat ||
         c == HttpAddrClass::unique_local;
}

// `a` in host order.
HttpAddrClass http_v4_class(std::uint32_t a) {
  const std::uint32_t top = a >> 24;
  if (a == 0) return HttpAddrClass::unspecified;
  if (a == 0xFFFFFFFFu) return HttpAddrClass::broadcast;
  if (top == 127) return HttpAddrClass::loopback;
  if (top == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8) return HttpAddrClass::private_;
  if ((a >> 22) == (0x64400000u >> 22)) return HttpAddrClass::cgnat;
  if ((a >> 16) == 0xA9FE) return HttpAddrClass::link_local;
  if ((a >> 28) == 0xE) return HttpAddrClass::multicast;
  return HttpAddrClass::public_;
}

// Reads four bytes in network order into a host-order number. The casts come before the shifts
// because a first byte of 128 or more would otherwise be shifted into the sign bit of an int.
std::uint32_t http_v4_at(const unsigned char* b) {
  return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

// Takes the 16 address bytes in network order. The tests run from the special forms to the general
// ones, and the order is part of the result.
HttpAddrClass http_v6_class(const unsigned char* b) {
  static const unsigned char zero[16] = {};
  // Forms that carry an IPv4 address are classed by it: a tunnel or
  // translator delivers them to that address. Mapped ::ffff:a.b.c.d, SIIT
  // ::ffff:0:a.b.c.d, NAT64 64:ff9b::/96 and its local-use 64:ff9b:1::/48.
  if (std::memcmp(b, zero, 10) == 0 && b[10] == 0xFF && b[11] == 0xFF) return http_v4_class(http_v4_at(b + 12));
  if (std::memcmp(b, zero, 8) == 0 && b[8] == 0xFF && b[9] == 0xFF && b[10] == 0 && b[11] == 0)
    return http_v4_class(http_v4_at(b + 12));
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B &&
      (std::memcmp(b + 4, zero, 8) == 0 || (b[4] == 0 && b[5] == 1)))
    return http_v4_class(http_v4_at(b + 12));
  if (std::memcmp(b, zero, 16) == 0) return HttpAddrClass::unspecified;
  if (std::memcmp(b, zero, 15) == 0 && b[15] == 1) return HttpAddrClass::loopback;
  // IPv4-compatible ::a.b.c.d.
  if (std::memcmp(b, zero, 12) == 0) return http_v4_class(http_v4_at(b + 12));
  // 6to4 2002:aabb:ccdd::/48.
  if (b[0] == 0x20 && b[1] == 0x02) return http_v4_class(http_v4_at(b + 2));
  // Teredo 2001:0::/32: the server's address, then the client's, stored
  // with every bit flipped; the first that is not public decides.
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0) {
    const HttpAddrClass server = http_v4_class(http_v4_at(b + 4));
    if (server != HttpAddrClass::public_) return server;
    return http_v4_class(~http_v4_at(b + 12));
  }
  // The mask ignores the lowest bit, so both fc and fd prefixes match. The link-local test below
  // keeps ten bits, which covers fe80 to febf.
  if ((b[0] & 0xFE) == 0xFC) return HttpAddrClass::unique_local;
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return HttpAddrClass::link_local;
  if (b[0] == 0xFF) return HttpAddrClass::multicast;
  return HttpAddrClass::public_;
}

// Nullopt means the text is no address literal, and callers then treat it as a name. Brackets must
// be off already, and short IPv4 forms such as 127.1 are not recognised by inet_pton.
std::optional<HttpAddrClass> http_text_class(std::string_view text) {
  // inet_pton needs a terminating NUL, which a string_view does not promise.
  const std::string s(text);
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) return http_v4_class(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) return http_v6_class(v6.s6_addr);
  return std::nullopt;
}

// The same classing for an address in socket form. IPv4 is turned to host order first, while IPv6
// stays as bytes because http_v6_class reads them in network order.
std::optional<HttpAddrClass> http_sockaddr_class(const sockaddr* sa) {
  if (sa->sa_family == AF_INET)
    return http_v4_class(ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr));
  if (sa->sa_family == AF_INET6) return http_v6_class(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr);
  return std::nullopt;
}

// Judges by spelling alone, without a lookup. Trailing dots are dropped first, so "localhost."
// counts too, and the leading dot in the suffixes keeps "mylocalhost" from matching while
// "a.localhost" does.
bool http_local_name(std::string_view host) {
  std::string name = http_lower_ascii(host);
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name == "localhost" || name.ends_with(".localhost") || name.ends_with(".local") ||
         name.ends_with(".internal");
}

// ---- the worker ----

struct HttpJob {
  // The key of this request in HttpState::in_flight, carried back in the result.
  std::uint64_t id = 0;
  // The state's epoch when the request started. A cancel raises the state's number, so a result
  // carrying an older one is dropped on delivery.
  std::uint64_t epoch = 0;
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Nullopt sends no body for PUT and DELETE, while an empty string is sent as a body of length
  // zero.
  std::optional<std::string> body;
  double timeout = kHttpDefaultTimeout;
  // Copied from the state at the start, like the resolver and the sender, so the worker never has
  // to read HttpState from its own thread.
  bool allow_local = false;
  // When set, it replaces the system lookup and is called on the worker thread.
  HttpResolver resolver;
  vexmora_core::channel::Sender<HttpResult> sender;
};

// What the curl callbacks of one request share. It lives on the stack of http_execute_request,
// whose curl handle holds raw pointers to it during the transfer.
struct HttpTransfer {
  std::string body;
  bool too_large = false;
  // The Location value of the latest response; http_execute_request passes it on only for a 3xx
  // status.
  std::optional<std::string> location;
  std::optional<std::string> refused;  // a connection the address rule stopped
  bool allow_local = false;
};

// curl's body callback, which may run many times per reply. Returning a count other than the one
// offered makes curl abort the transfer.
size_t http_write_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<HttpTransfer*>(user);
  const size_t bytes = size * n;
  // One byte past the limit is let in, so that a body of exactly the limit can be told from a
  // longer one. With a limit of 10, 8 bytes held and 5 arriving, room is 3, the size becomes 11
  // and the transfer stops. The body never exceeds limit + 1, so the subtraction cannot wrap.
  const size_t room = kHttpBodyLimit + 1 - t->body.size();
  t->body.append(data, std::min(bytes, room));
  if (t->body.size() > kHttpBodyLimit) {
    t->too_large = true;
    return 0;  // stops the transfer: the rest is never held
  }
  return bytes;
}

// curl calls this once per header line, the status line included, with text that has no
// terminating NUL.
size_t http_read_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<HttpTransfer*>(user);
  std::string_view line(data, size * n);
  // Redirects are not followed, so a second status line comes from an interim reply such as 103;
  // its Location must not be taken for the final one.
  if (line.starts_with("HTTP/")) t->location.reset();  // a new response's headers
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && http_lower_ascii(line.substr(0, colon)) == "location") {
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
    t->location = std::string(v);
  }
  // Even a line of no interest must be reported as fully consumed, or curl would end the transfer
  // with a write error.
  return size * n;
}

// Every socket the client opens is checked again: a name that resolves to
// something else by the time it connects still cannot reach a local address.
curl_socket_t http_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<HttpTransfer*>(user);
  // Works on the address curl is about to connect to, so it also covers address literals, which
  // http_pinned_addresses lets through unchecked.
  if (auto c = http_sockaddr_class(&address->addr)) {
    const bool admitted =
        *c == HttpAddrClass::public_ || (t->allow_local && http_class_admitted_locally(*c));
    if (!admitted) {
      char text[INET6_ADDRSTRLEN] = "?";
      if (address->family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address->addr)->sin_addr, text, sizeof text);
      else
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address->addr)->sin6_addr, text, sizeof text);
      // The class text exists here, because a public address was admitted above. The text is kept
      // in the transfer since curl itself would report only a failed connection; if several
      // addresses are refused, the last one stays.
      t->refused = http_refusal_text(std::string(text) + " is " + std::string(*http_class_text(*c)), t->allow_local);
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

// Blocks until the system resolver answers, so it belongs on the worker thread. A successful
// result can still be an empty list, which http_pinned_addresses reports as a failure to resolve.
vexmora_core::Result<std::vector<std::string>> http_system_resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list); rc != 0)
    return vexmora_core::fail("could not resolve " + host + ": " + ::gai_strerror(rc));
  std::vector<std::string> out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    else if (a->ai_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
    else
      continue;
    // Drops duplicates by comparing text and otherwise keeps the resolver's order of preference.
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  ::freeaddrinfo(list);
  return out;
}

// Owns one curl URL handle and frees it at the end of the scope. Use it as a local and do not copy
// it: two objects would free the same handle.
struct HttpCurlUrl {
  CURLU* u = curl_url();
  ~HttpCurlUrl() { curl_url_cleanup(u); }
  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* out = nullptr;
    // A part the URL does not have is reported by curl as an error, so it also comes back as
    // nullopt. The text curl hands out is copied and then released with curl_free.
    if (curl_url_get(u, which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

// The addresses the request may connect to, in curl's "host:port:a,b" form,
// or the refusal that ends the request; none for an address literal.
vexmora_core::Result<std::optional<std::string>> http_pinned_addresses(const HttpJob& job) {
  HttpCurlUrl url;
  // A URL that does not parse gets no pin and no refusal here; the transfer parses it again and
  // reports the problem.
  if (curl_url_set(url.u, CURLUPART_URL, job.url.c_str(), 0) != CURLUE_OK) return std::optional<std::string>{};
  auto host = url.part(CURLUPART_HOST);
  // The flag supplies the scheme's port when the URL names none, 443 for https. The pin needs it,
  // since curl applies an entry only to the same host and port.
  auto port = url.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host || !port) return std::optional<std::string>{};
  const std::string bare = *host;
  // An address literal is checked when the socket opens. The URL parser
  // writes numeric forms such as 2130706433 or 127.1 out as the dotted quad
  // they stand for, and the checks and the messages go by that reading.
  if (bare.starts_with('[') || address_class(bare)) return std::optional<std::string>{};
  // A name that is local by its spelling is refused before any lookup is made.
  if (auto verdict = classify_host(bare, job.allow_local); verdict.refused)
    return vexmora_core::fail(http_refusal_text(*verdict.refused, job.allow_local));
  auto resolved = job.resolver ? job.resolver(bare) : http_system_resolve(bare);
  if (!resolved) return vexmora_core::fail(resolved.error().message);
  std::string kept;
  std::optional<std::string> reason;
  // A mixed answer does not end the request: addresses that are not admitted are left out and the
  // rest are kept. The first reason is remembered and used only if nothing remains.
  for (const std::string& a : *resolved) {
    const auto c = address_class(a);
    if (!c) continue;
    if (!c->admitted(job.allow_local)) {
      if (!reason) reason = bare + " resolves to " + std::string(*c->text);
      continue;
    }
    if (!kept.empty()) kept += ',';
    // IPv6 addresses go in brackets, because a colon separates the fields of the entry.
    kept += a.find(':') != std::string::npos ? "[" + a + "]" : a;
  }
  if (kept.empty()) {
    if (reason) return vexmora_core::fail(http_refusal_text(*reason, job.allow_local));
    return vexmora_core::fail("could not resolve " + bare);
  }
  return std::optional<std::string>{http_lower_ascii(bare) + ":" + *port + ":" + kept};
}

// Runs one request from start to end on the worker thread. Failures are put into result.error,
// since there is no Lua state here to raise them in.
HttpResult http_execute_request(const HttpJob& job) {
  HttpResult result;
  // Set before anything can fail, because delivery needs both numbers to find the callback even
  // for an early error.
  result.id = job.id;
  result.epoch = job.epoch;
  auto pinned = http_pinned_addresses(job);
  if (!pinned) {
    result.error = pinned.error().message;
    return result;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.error = "could not make an HTTP client";
    return result;
  }
  HttpTransfer transfer;
  transfer.allow_local = job.allow_local;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  bool content_type = false;
  for (const auto& [name, value] : job.headers) {
    content_type = content_type || http_lower_ascii(name) == "content-type";
    // curl_slist_append copies the text, so the temporary string may go away at once.
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  // No header the script did not ask for: no form type for a body, no wait
  // for a "100 Continue".
  headers = curl_slist_append(headers, "Expect:");
  if (!content_type) headers = curl_slist_append(headers, "Content-Type:");
  if (*pinned) resolve = curl_slist_append(resolve, (*pinned)->c_str());

  // parse_http_options already clamps its values, but HttpCall carries a plain double, and
  // rounding an infinity or NaN to an integer has no defined value. A timeout of 0.1 becomes 100
  // ms.
  const double timeout = std::isfinite(job.timeout) ? job.timeout : kHttpDefaultTimeout;
  curl_easy_setopt(curl, CURLOPT_URL, job.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for its timeouts, which act on the whole process and do not suit
  // a worker thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A redirect is handed to the script as a 3xx status with its location. Following it takes a new
  // call, which goes through the address checks again.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::llround(timeout * 1000.0)));
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Only set when a name was resolved; for an address literal there is nothing to pin.
  if (resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, http_open_socket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, http_write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, http_read_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  const std::string& m = job.method;
  // A body is attached for these three methods only; every other method goes out as curl's
  // default, GET.
  if (m == "POST" || m == "PUT" || m == "DELETE") {
    // This changes only the method word on the request line. When a body follows, PUT and DELETE
    // send it the way curl sends a POST.
    if (m != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, m.c_str());
    if (job.body) {
      // The explicit size lets the body contain NUL bytes. curl keeps the pointer set next without
      // copying the data, so the job must outlive the transfer.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job.body->size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, job.body->data());
    } else if (m == "POST") {
      // A POST with no body needs an explicit length of zero; without post data curl would look
      // for the body through its read callback, which reads standard input by default.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    }
  }
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // A status of 0 means no response line arrived, and the error branch below then applies. Once
  // there is a status, the script gets it even if the body failed.
  if (status > 0 && status <= 0xFFFF) {
    result.status = static_cast<std::uint16_t>(status);
    const char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    // A substring test, so "application/problem+json" counts as well. It makes delivery decode the
    // body even when the script did not ask for it.
    result.json = type && http_lower_ascii(type).find("json") != std::string::npos;
    if (status >= 300 && status <= 399) result.location = transfer.location;
    // The cut-off body is discarded here, so the script sees the status and the error with an
    // empty body. A transfer that broke for another reason keeps the bytes that did arrive, next
    // to its error.
    if (transfer.too_large) {
      result.error = "the reply is larger than the " + std::to_string(kHttpBodyLimit) + " byte limit";
    } else {
      result.body = std::move(transfer.body);
      if (rc != CURLE_OK) result.error = "could not read the reply: " + std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    }
  } else if (rc != CURLE_OK) {
    // The address refusal comes first because it names the real cause. Otherwise curl's detailed
    // message is used, or the generic one if the buffer stayed empty.
    result.error = transfer.refused ? *transfer.refused : std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc));
  }
  // curl keeps pointers to both lists, so they can be freed only after the transfer. Freeing a
  // null list does nothing, which covers a request without a pin.
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  curl_easy_cleanup(curl);
  return result;
}

// Starts one thread per request and returns at once. A failure here means no result will ever
// arrive, so the caller has to undo its own records.
vexmora_core::Status spawn_http_worker(HttpJob job) {
  // curl's global setup must be finished before a worker uses the library, and must not run twice
  // at once; call_once gives both.
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // The thread's closure shares ownership, which keeps the job alive after this function has
  // returned.
  auto shared = std::make_shared<HttpJob>(std::move(job));
  auto started = vexmora_core::channel::start_named_thread("vexmora-http", 2 * 1024 * 1024, [shared] {
    HttpResult r = http_execute_request(*shared);
    shared->sender.send(std::move(r));  // dropped when the host is gone
  });
  if (!started) return vexmora_core::fail("http: could not start a worker: " + started.error().message);
  return {};
}

// ---- the script functions ----

struct HttpVerbRecord {
  Shared<HttpState> state;
  Shared<ConsoleQueue> console;
  // Read at each call to learn whether the script is inside fixedUpdate at that moment.
  Shared<bool> fixed_phase;
  std::string name;    // "http.get"
  std::string method;  // "GET"
  bool takes_body = false;
};

struct HttpStateRecord {
  Shared<HttpState> state;
  Shared<ConsoleQueue> console;
};

// Lua gets its own copy of the text before the error leaves the function, so the caller's string
// need not survive.
[[noreturn]] void http_raise(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_error(L);
  __builtin_unreachable();
}

}  // namespace

// Accepts url and callback, with opts optionally before the callback and, for verbs with a body,
// the body right after the URL. Errors are returned rather than raised, which leaves the raising
// to the caller.
vexmora_core::Result<HttpArgs> parse_http_args(lua_State* L, bool takes_body) {
  const int top = lua_gettop(L);
  if (top < 1 || lua_type(L, 1) != LUA_TSTRING) return vexmora_core::fail("the first argument is a URL string");
  HttpArgs out;
  // The index where opts would stand: 2, or 3 once a body has been read.
  int next = 2;
  if (takes_body && top >= 2) {
    // With a body verb the second argument is taken as the body whatever its type, so a function
    // placed there is refused as a body and not accepted as the callback.
    next = 3;
    switch (lua_type(L, 2)) {
      case LUA_TNIL: out.body = std::string(); break;  // an empty body, sent with its length
      case LUA_TSTRING: {
        std::size_t n = 0;
        const char* s = lua_tolstring(L, 2, &n);
        out.body = std::string(s, n);
        break;
      }
      case LUA_TTABLE: {
        auto text = online::json_encode_text(L, 2);
        if (!text) return vexmora_core::fail(body_encoding_refusal(text.error().message));
        out.body = std::move(*text);
        break;
      }
      default: return vexmora_core::fail("the body is a string or a table, not a " + std::string(type_word(L, 2)));
    }
  }
  // Counts what is left after the URL and body. For url, body, opts, callback, top is 4 and next
  // is 3, giving 2; without opts it is 1. Anything else is refused below.
  const int tail = top - next + 1;
  if (tail == 2) {
    if (!lua_isnil(L, next) && !lua_istable(L, next))
      return vexmora_core::fail("opts is a table like { headers = {}, timeout = 10 }, not a " +
                                std::string(type_word(L, next)));
    // A nil opts leaves the field as it was, the same as leaving opts out.
    if (lua_istable(L, next)) out.options = next;
  }
  if ((tail != 1 && tail != 2) || !lua_isfunction(L, top))
    return vexmora_core::fail("the last argument is the callback: function(res) ... end");
  out.callback = top;
  return out;
}

namespace {

// The one body behind all verbs; the record attached to the function says which verb it is.
// Parsing finishes before the state is borrowed.
int http_verb(lua_State* L) {
  auto& rec = runtime::record_of<HttpVerbRecord>(L);
  auto args = parse_http_args(L, rec.takes_body);
  if (!args) http_raise(L, args.error().message);
  auto options = parse_http_options(L, rec.name, args->options);
  if (!options) http_raise(L, options.error().message);
  HttpCall call;
  call.method = rec.method;
  std::size_t n = 0;
  const char* url = lua_tolstring(L, 1, &n);
  // Invalid UTF-8 in the URL is replaced here, so the later checks and messages work on valid
  // text.
  call.url = vexmora_core::text::utf8_lossy(std::string_view(url, n));
  call.body = std::move(args->body);
  call.headers = std::move(options->headers);
  call.timeout = options->timeout;
  call.force_json = options->json.value_or(false);
  const bool fixed = *rec.fixed_phase->borrow();
  // Declared outside the block so that the borrow of the state has ended before http_raise leaves
  // the function.
  vexmora_core::Status st;
  {
    auto state = rec.state->borrow_mut();
    st = http_request(L, *state, *rec.console, fixed, std::move(call), args->callback);
  }
  if (!st) http_raise(L, st.error().message);
  return 0;
}

int http_in_flight(lua_State* L) {
  auto& rec = runtime::record_of<HttpStateRecord>(L);
  // Counts requests until they are delivered or cancelled, so a reply already waiting in the
  // channel is still included.
  lua_pushnumber(L, static_cast<lua_Number>(rec.state->borrow()->in_flight.size()));
  return 1;
}

int http_cancel_all(lua_State* L) {
  auto& rec = runtime::record_of<HttpStateRecord>(L);
  auto state = rec.state->borrow_mut();
  cancel_all_http(L, *state);
  return 0;
}

// A bad address is a script error, but a browser that fails to open is only a console message,
// which gives the address as the script wrote it.
int http_open_url(lua_State* L) {
  auto& rec = runtime::record_of<HttpStateRecord>(L);
  std::size_t n = 0;
  const char* s = luaL_checklstring(L, 1, &n);
  const std::string text(s, n);
  UrlOpener opener;
  {
    auto state = rec.state->borrow();
    if (!state->playing) http_raise(L, "openUrl is Play-only");
    // Copied out so that the opener runs after the borrow of the state has ended.
    opener = state->opener;
  }
  auto checked = check_open_url(text);
  if (!checked) http_raise(L, checked.error().message);
  vexmora_core::Status opened =
      opener ? opener(*checked) : vexmora_core::fail("this build has no system browser to hand it to");
  if (!opened)
    push_host_message(*rec.console, 1, "openUrl: " + opened.error().message + " — open it yourself: " + text);
  return 0;
}

// Registry reference of the callback, built under protection.
struct HttpDeliveryArgs {
  // Borrowed from the list in deliver_http_replies; it stays valid because the builder runs to its
  // end inside that loop.
  const HttpResult* result;
  bool read_json;
};

// Called through lua_pcall, so an error while building the table becomes a console message and
// does not escape from delivery.
int http_build_reply(lua_State* L) {
  auto* a = static_cast<HttpDeliveryArgs*>(lua_touserdata(L, 1));
  // Removes the light userdata. The struct it pointed to is C++ memory of the caller, so the
  // pointer stays good.
  lua_settop(L, 0);
  auto st = http_reply_to_lua(L, a->result->status, a->result->body, a->result->error, a->read_json);
  if (!st) http_raise(L, st.error().message);
  if (a->result->location) {
    lua_pushlstring(L, a->result->location->data(), a->result->location->size());
    lua_setfield(L, -2, "location");
  }
  return 1;
}

}  // namespace

// Each job gets its own copy of this sender, and all results come together in the single receiver
// that deliver_http_replies empties.
HttpState::HttpState() {
  auto [tx, rx] = vexmora_core::channel::make_channel<HttpResult>();
  sender = std::move(tx);
  receiver = std::move(rx);
}

// Empty when the URL cannot be parsed. An IPv6 host keeps its brackets, which classify_host
// removes.
std::string http_url_host(std::string_view url) {
  // libcurl makes the request, so its own parser says which host that is:
  // a reading of our own could be made to disagree with it.
  HttpCurlUrl parsed;
  const std::string owned(url);
  if (!parsed.u ||
      curl_url_set(parsed.u, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK)
    return {};
  return parsed.part(CURLUPART_HOST).value_or(std::string{});
}

// Two kinds of empty: no AddressClass at all means the text is not an address, while an
// AddressClass without text means the address is public.
std::optional<AddressClass> address_class(std::string_view text) {
  const auto c = http_text_class(text);
  if (!c) return std::nullopt;
  return AddressClass{http_class_text(*c), http_class_admitted_locally(*c)};
}

// Reports two separate things: whether the host is local, and why it is refused, if it is.
// "localhost" with allow_local is local and not refused, which lets http_request warn; without it
// the refusal says that it names a local service.
HostVerdict classify_host(std::string_view host, bool allow_local) {
  std::string_view bare = host;
  while (bare.starts_with('[')) bare.remove_prefix(1);
  while (bare.ends_with(']')) bare.remove_suffix(1);
  HostVerdict v;
  if (const auto c = address_class(bare)) {
    if (!c->text) return v;
    v.local = true;
    if (!c->admitted(allow_local)) v.refused = std::string(host) + " is " + std::string(*c->text);
    return v;
  }
  if (http_local_name(bare)) {
    v.local = true;
    if (!allow_local) v.refused = std::string(host) + " names a local service";
  }
  // Any other name passes at this point; what it resolves to is judged later on the worker.
  return v;
}

// The ending follows the permission: without allow_local it explains that only public addresses
// are reachable, with it the note on link-local addresses is used.
std::string http_refusal_text(std::string_view reason, bool allow_local) {
  return "http: refused — " + std::string(reason) +
         std::string(allow_local ? kHttpLinkLocalEnding : kHttpLimitEnding);
}

// No table means defaults for everything. Each field is popped once read, and the failures inside
// the header loop cut the stack back, so it is left as it was found.
vexmora_core::Result<HttpOptions> parse_http_options(lua_State* L, std::string_view call, int index) {
  HttpOptions out;
  if (index == 0 || !lua_istable(L, index)) return out;
  static constexpr std::string_view kNames[] = {"headers", "timeout", "json"};
  if (auto err = check_option_keys(L, index, call, kNames)) return vexmora_core::fail(*err);
  lua_getfield(L, index, "headers");
  if (lua_istable(L, -1)) {
    // An absolute index is needed, because lua_next keeps moving the top and -1 would soon mean
    // something else.
    const int t = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, t) != 0) {
      std::optional<std::string> value;
      switch (lua_type(L, -1)) {
        case LUA_TSTRING: {
          std::size_t n = 0;
          const char* s = lua_tolstring(L, -1, &n);
          value = std::string(s, n);
          break;
        }
        case LUA_TBOOLEAN: value = lua_toboolean(L, -1) ? "true" : "false"; break;
        case LUA_TNUMBER: value = format_number_text(lua_tonumber(L, -1)); break;
        // A value of another type makes the header be skipped, but its key is still checked first.
        default: break;
      }
      std::optional<std::string> name;
      if (lua_type(L, -2) == LUA_TSTRING) {
        std::size_t n = 0;
        const char* s = lua_tolstring(L, -2, &n);
        name = std::string(s, n);
      } else if (lua_type(L, -2) == LUA_TNUMBER) {
        // The text is made from the number itself. lua_tolstring would turn the key into a string
        // in place and confuse the next lua_next.
        name = format_number_text(lua_tonumber(L, -2));
      } else {
        // A header's name is text: a key of another type is a script error.
        const std::string type = lua_typename(L, lua_type(L, -2));
        // Drops the headers table and everything above it, so an early return leaves the stack
        // balanced.
        lua_settop(L, t - 1);
        return vexmora_core::fail("error converting Lua " + type + " to String");
      }
      lua_pop(L, 1);
      if (!value) continue;
      const std::string lower = http_lower_ascii(*name);
      // These headers decide routing and where a message ends, so a value that disagreed with what
      // curl sends would corrupt the exchange. The comparison ignores case.
      if (lower == "host" || lower == "connection" || lower == "content-length" || lower == "transfer-encoding") {
        lua_settop(L, t - 1);
        return vexmora_core::fail(std::string(call) + ": the " + *name +
                                  " header is the transport's to set, not the script's");
      }
      // A line break would end the header early and start another on the
      // wire, past the rule above.
      if (name->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
          value->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        lua_settop(L, t - 1);
        return vexmora_core::fail(std::string(call) + ": the " + vexmora_core::text::utf8_lossy(*name) +
                                  " header holds a line break or a NUL byte");
      }
      out.headers.emplace_back(std::move(*name), std::move(*value));
    }
    // lua_next promises no order, so sorting makes the same table give the same header order each
    // time.
    std::sort(out.headers.begin(), out.headers.end());
  }
  lua_pop(L, 1);
  lua_getfield(L, index, "timeout");
  if (lua_type(L, -1) == LUA_TNUMBER) {
    // An infinity is clamped to 120 seconds, and zero or a negative number to 0.1. A numeric
    // string is not a number here and leaves the default.
    const double t = lua_tonumber(L, -1);
    // A NaN passes any clamp; it takes the default.
    out.timeout = std::isnan(t) ? kHttpDefaultTimeout : std::clamp(t, 0.1, 120.0);
  }
  lua_pop(L, 1);
  lua_getfield(L, index, "json");
  if (lua_type(L, -1) == LUA_TBOOLEAN) out.json = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return out;
}

// Every check that can refuse comes before an id or a callback reference is taken, so a refused
// call leaves nothing to release. Success means only that a worker has started; the outcome
// arrives through deliver_http_replies.
vexmora_core::Status http_request(lua_State* L, HttpState& state, Cell<ConsoleQueue>& console, bool in_fixed_update,
                                  HttpCall call, int callback_index) {
  using vexmora_core::fail;
  const std::string lower_method = http_lower_ascii(call.method);
  if (!state.playing)
    return fail(
        "http is Play-only — edit mode never opens a socket (a script being edited must not be able to hit a live "
        "endpoint because the Inspector re-ran it)");
  if (call.url.size() > kHttpUrlLimit) return fail("that URL is absurdly long");
  if (!call.url.starts_with("http://") && !call.url.starts_with("https://"))
    return fail("http." + lower_method + ": the URL must start with http:// or https:// (got '" + call.url + "')");
  if (call.body && call.body->size() > kHttpBodyLimit)
    return fail("http." + lower_method + ": the body is larger than the " + std::to_string(kHttpBodyLimit) +
                " byte limit");
  const std::string host = http_url_host(call.url);
  const HostVerdict verdict = classify_host(host, state.allow_local);
  if (verdict.refused) return fail(http_refusal_text(*verdict.refused, state.allow_local));
  // Given once, until cancel_all_http clears the flag; the request itself goes ahead.
  if (state.allow_local && verdict.local && !state.local_warned) {
    state.local_warned = true;
    push_host_message(console, 1,
                      "http: " + std::string(host) +
                          " is a local address. The editor allows it; an exported game and a dedicated server "
                          "refuse local and private addresses.");
  }
  // Also a warning only: the call continues after it.
  if (in_fixed_update && !state.fixed_warned) {
    state.fixed_warned = true;
    push_host_message(console, 1,
                      "http called from fixedUpdate: a reply arrives when it arrives, so no replay can reproduce it "
                      "and a rollback match will diverge. Move the call to update, start, a timer, or an RPC "
                      "handler.");
  }
  // Keeps the starts of the last second. At clock 5.0 a start at 4.1 stays and one at 4.0 goes.
  std::erase_if(state.recent_starts, [&](double t) { return !(state.clock - t < 1.0); });
  std::string reason;
  if (state.in_flight.size() >= kHttpMaxInFlight)
    reason = std::to_string(kHttpMaxInFlight) + " requests already in flight";
  else if (state.recent_starts.size() >= kHttpMaxStartsPerSecond)
    reason = std::to_string(kHttpMaxStartsPerSecond) + " requests started in the last second";
  if (!reason.empty()) {
    // The explanation is printed once, but each call over the limit still fails.
    if (!state.rate_warned) {
      state.rate_warned = true;
      push_host_message(console, 1,
                        "http rate limit: " + reason +
                            ". Further calls fail fast until it clears. This is nearly always a request inside "
                            "update() — move it to start(), a timer, or fire it once and keep the answer.");
    }
    return fail("http rate limit: " + reason);
  }
  // Ids are not reset by a cancel, so a late result cannot be mistaken for a newer request.
  const std::uint64_t id = state.next_id++;
  state.recent_starts.push_back(state.clock);
  lua_pushvalue(L, callback_index);
  const int ref = vx_luau::ref(L);
  // This entry holds the only record of the reference. Delivery, cancelling and the failed start
  // below each release it as they remove the entry.
  state.in_flight[id] = PendingHttpRequest{ref, call.force_json};
  HttpJob job;
  job.id = id;
  job.epoch = state.epoch;
  job.method = std::move(call.method);
  job.url = std::move(call.url);
  job.headers = std::move(call.headers);
  job.body = std::move(call.body);
  job.timeout = call.timeout;
  job.allow_local = state.allow_local;
  job.resolver = state.resolver;
  job.sender = state.sender;
  // Without a worker no result would come to clear the entry, so both it and the reference are
  // taken back here.
  if (auto st = spawn_http_worker(std::move(job)); !st) {
    state.in_flight.erase(id);
    vx_luau::unref(L, ref);
    return st;
  }
  return {};
}

// Forgets the requests without stopping their threads. A worker started in epoch 3 still sends its
// result, but the state is then at 4 and delivery skips it. Callbacks of cancelled requests are
// not called.
void cancel_all_http(lua_State* L, HttpState& state) {
  // Must come before the clear, because the entries are where the references are kept.
  for (const auto& [id, pending] : state.in_flight) vx_luau::unref(L, pending.callback);
  state.in_flight.clear();
  state.recent_starts.clear();
  state.epoch += 1;
  state.rate_warned = state.fixed_warned = state.local_warned = false;
}

// Leaves the reply table on the stack for the caller, which may add a location. The status is 0
// when no response arrived.
vexmora_core::Status http_reply_to_lua(lua_State* L, std::uint16_t status, std::string_view body,
                                       const std::optional<std::string>& error, bool read_json) {
  lua_createtable(L, 0, 6);
  const int t = lua_gettop(L);
  // An error outweighs a good status: a 200 whose body was cut off is not ok.
  lua_pushboolean(L, status >= 200 && status <= 299 && !error);
  lua_setfield(L, t, "ok");
  lua_pushnumber(L, status);
  lua_setfield(L, t, "status");
  lua_pushlstring(L, body.data(), body.size());
  lua_setfield(L, t, "body");
  if (error) {
    lua_pushlstring(L, error->data(), error->size());
    lua_setfield(L, t, "error");
  }
  if (read_json) {
    if (auto bad = online::json_decode_push(L, body)) {
      // An error from the transfer is kept, since it explains the broken JSON better than the
      // parser's position would.
      if (!error) {
        lua_pushboolean(L, 0);
        lua_setfield(L, t, "ok");
        const std::string text = "the reply is not valid JSON: " + bad->with_position();
        lua_pushlstring(L, text.data(), text.size());
        lua_setfield(L, t, "error");
      }
    } else {
      lua_setfield(L, t, "json");
    }
  }
  return {};
}

// Returns the address as curl's parser writes it back, not the text that came in, so what is
// opened is what was checked.
vexmora_core::Result<std::string> check_open_url(std::string_view text) {
  using vexmora_core::fail;
  const std::string prefix = "openUrl: ";
  // Decoded one character at a time; a broken byte is no blank.
  for (std::size_t i = 0; i < text.size();) {
    const auto d = vexmora_core::text::decode_utf8(text, i);
    // Moves on by at least one byte, so the loop ends even on input that does not decode.
    i += d.length ? d.length : 1;
    const std::uint32_t cp = d.code_point;
    // Covers the ASCII and C1 control characters, the space and no-break space, and the wider
    // Unicode blanks. U+3000 is three bytes in UTF-8 and is caught as one character.
    const bool blank = cp <= 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
                       cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    if (blank) return fail(prefix + "the address contains whitespace or a control character");
  }
  if (text.find_first_of("\"'<>`^|\\") != std::string_view::npos)
    return fail(prefix + "the address contains a character a shell would read: \" ' < > ` ^ | \\");
  // A scheme other than http and https is refused by name, whether or not the
  // parser knows it.
  if (const auto colon = text.find(':'); colon != std::string_view::npos && colon > 0) {
    const std::string_view scheme = text.substr(0, colon);
    // Tests for the shape of a scheme: a letter, then letters, digits, plus, minus or dot.
    // "mailto:x" is refused here, and so is "host:8080", where "host" reads as a scheme. The casts
    // are needed because isalpha is undefined for negative values.
    const bool word = std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                      std::all_of(scheme.begin(), scheme.end(), [](char c) {
                        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                      });
    const std::string lower = http_lower_ascii(scheme);
    if (word && lower != "http" && lower != "https") return fail(prefix + "only http:// and https:// addresses open");
  }
  HttpCurlUrl url;
  const std::string owned(text);
  // No flag for guessing a scheme is given, so an address without one fails here.
  if (CURLUcode rc = curl_url_set(url.u, CURLUPART_URL, owned.c_str(), 0); rc != CURLUE_OK)
    return fail(prefix + "not a URL — " + curl_url_strerror(rc));
  const auto scheme = url.part(CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https"))
    return fail(prefix + "only http:// and https:// addresses open");
  const auto host = url.part(CURLUPART_HOST);
  if (!host || host->empty()) return fail(prefix + "the address has no host");
  // Host names compare without case; the address opens in its usual form.
  curl_url_set(url.u, CURLUPART_HOST, http_lower_ascii(*host).c_str(), 0);
  const auto user = url.part(CURLUPART_USER);
  // An empty user name is tolerated, but a password part is refused even when it is empty.
  if ((user && !user->empty()) || url.part(CURLUPART_PASSWORD))
    return fail(prefix + "an address with a username or password in it does not open");
  auto whole = url.part(CURLUPART_URL);
  if (!whole) return fail(prefix + "not a URL — the address could not be written back");
  return *whole;
}

// Works in two steps: results are collected while the state is borrowed, and callbacks run after
// the borrow has ended, because a callback may itself start or cancel requests and needs the
// state.
void deliver_http_replies(ScriptHost& host, double clock) {
  lua_State* L = host.state();
  std::vector<std::pair<HttpResult, PendingHttpRequest>> ready;
  {
    auto state = host.http->borrow_mut();
    // The rate limit measures with this value, so all requests started between two deliveries
    // carry the same time.
    state->clock = clock;
    std::optional<HttpResult> r;
    while (state->receiver.try_recv(r) == vexmora_core::channel::RecvStatus::Message) {
      HttpResult result = std::move(*r);
      r.reset();
      if (result.epoch != state->epoch) continue;
      auto it = state->in_flight.find(result.id);
      if (it == state->in_flight.end()) continue;
      ready.emplace_back(std::move(result), it->second);
      // Removed before any callback runs, so the request no longer counts as in flight and a
      // cancelAll inside a callback cannot release its reference a second time.
      state->in_flight.erase(it);
    }
  }
  for (auto& [result, pending] : ready) {
    const int top = lua_gettop(L);
    HttpDeliveryArgs args{&result, pending.force_json || result.json};
    // The stack slot keeps the callback alive once its reference is released on the next line. It
    // is pushed first because it must lie beneath its argument.
    vx_luau::push_ref(L, pending.callback);
    vx_luau::unref(L, pending.callback);
    lua_pushcfunction(L, http_build_reply);
    lua_pushlightuserdata(L, &args);
    // The first call replaces the builder and its pointer with the reply table, right above the
    // callback. That is the layout the second call needs to pass the table as its one argument.
    if (lua_pcall(L, 1, 1, 0) != 0) {
      const char* e = lua_tostring(L, -1);
      push_host_message(*host.console, 2, "http reply: " + std::string(e ? e : "(error object is not a string)"));
    } else if (lua_pcall(L, 1, 0, 0) != 0) {
      const char* e = lua_tostring(L, -1);
      push_host_message(*host.console, 2, "http callback: " + std::string(e ? e : "(error object is not a string)"));
    }
    // Clears whatever is left, such as an error value or a callback that was not run, so one
    // failed reply does not disturb the next.
    lua_settop(L, top);
  }
}

// Leaving Play cancels everything still in flight; repeating the current setting does not cancel
// anything.
void set_http_playing(ScriptHost& host, bool playing) {
  auto state = host.http->borrow_mut();
  if (!playing && state->playing) cancel_all_http(host.state(), *state);
  state->playing = playing;
}

void install_http_table(ScriptHost& host, const InstallOptions& options) {
  InstallStep table;
  for (const char* n : {"get", "post", "put", "delete", "inFlight", "cancelAll"})
    table.names.push_back({std::string("http.") + n, "function"});
  table.names.push_back({"http", "table"});
  // Captures the shared handles by value, and each function gets its own record made from them.
  table.run = [state = host.http, console = host.console, fixed = host.fixed_phase](lua_State* L) {
    lua_createtable(L, 0, 6);
    struct Verb {
      const char* name;
      const char* method;
      bool body;
    };
    // The flag tells http_verb how to read the second argument: as a body for post and put, as
    // opts or the callback for get and delete.
    for (const Verb& v : {Verb{"get", "GET", false}, Verb{"post", "POST", true}, Verb{"put", "PUT", true},
                          Verb{"delete", "DELETE", false}}) {
      runtime::push_script_function(
          L, HttpVerbRecord{state, console, fixed, std::string("http.") + v.name, v.method, v.body}, http_verb);
      lua_setfield(L, -2, v.name);
    }
    runtime::push_script_function(L, HttpStateRecord{state, console}, http_in_flight);
    lua_setfield(L, -2, "inFlight");
    runtime::push_script_function(L, HttpStateRecord{state, console}, http_cancel_all);
    lua_setfield(L, -2, "cancelAll");
    lua_setglobal(L, "http");
  };
  // openUrl is a step of its own and is tried only if the table's step succeeded.
  if (!run_silent_step(host, options, table)) return;
  InstallStep open;
  open.names.push_back({"openUrl", "function"});
  open.run = [state = host.http, console = host.console](lua_State* L) {
    runtime::push_script_function(L, HttpStateRecord{state, console}, http_open_url);
    lua_setglobal(L, "openUrl");
  };
  run_silent_step(host, options, open);
}

}  // namespace vexmora_script
