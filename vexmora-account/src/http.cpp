/*
 * Runs single HTTP requests through libcurl and encodes form fields. send makes a new easy handle
 * for each call, so calls on several threads share only the one-time global setup and the debug
 * callback, which a mutex guards. The body collects in a Transfer through on_body, up to the
 * request's limit. A reply of any HTTP status is a success here; a failed transfer becomes an
 * error, or a partial Response with read_error when the request asks for that.
 */
#include "vexmora_account/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "url_parse.hpp"

namespace vexmora_account::http {
namespace {

std::mutex g_debug_mutex;
std::shared_ptr<std::function<void(std::string_view)>> g_debug;

std::shared_ptr<std::function<void(std::string_view)>> debug_callback() {
  std::lock_guard lock(g_debug_mutex);
  return g_debug;
}

// Has to be done before the first handle is made; call_once also makes threads that arrive
// together wait for it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  Response response;
  std::size_t limit = 0;
};

// libcurl takes a return value other than n as a failure and ends the transfer with
// CURLE_WRITE_ERROR. With a limit of 10 and 8 bytes held, a chunk of 5 finds room for 2: two bytes
// are kept, cut_short is set and 2 is returned. The body never grows past limit, so room cannot
// wrap.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::size_t room = t->limit - t->response.body.size();
  if (n > room) {
    t->response.body.append(data, room);
    t->response.cut_short = true;
    // Stops the transfer: what follows is never read.
    return room;
  }
  t->response.body.append(data, n);
  return n;
}

// Only libcurl's own notes pass; headers and data in either direction carry
// tokens and are dropped unseen.
int on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  if (type != CURLINFO_TEXT) return 0;
  auto* callback = static_cast<std::function<void(std::string_view)>*>(user);
  std::string_view text(data, size);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  (*callback)(text);
  return 0;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

void set_debug_callback(std::function<void(std::string_view)> callback) {
  std::lock_guard lock(g_debug_mutex);
  // Swaps the pointer only: a transfer under way holds its own shared_ptr and keeps the callback
  // it began with. Transfers on several threads may call it at the same time.
  g_debug = callback ? std::make_shared<std::function<void(std::string_view)>>(std::move(callback)) : nullptr;
}

vexmora_core::Result<Response> send(const Request& request) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return vexmora_core::fail("the HTTP client could not be created");
  CURL* c = easy.get();
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Plain http only where nothing leaves the machine.
  // The host is taken as libcurl itself reads it, so no reading of the
  // address that differs from the one the request follows can widen this.
  const auto parsed = parse_scheme_host(request.url);
  const bool loopback = parsed && is_loopback_name(parsed->second);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, loopback ? "http,https" : "https");
  // A redirect comes back as the reply itself, so the Authorization header is not carried on to
  // another address.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty proxy turns off the proxy variables of the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  // No byte for the idle time ends the transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // libcurl counts whole seconds here and takes 0 as no check at all, hence the floor of 1: 400 ms
  // and 1500 ms both become 1.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(std::max<long long>(1, request.idle_timeout.count() / 1000)));
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);

  // A GET with a body goes as a custom GET: libcurl would make it a POST.
  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // libcurl does not copy the body, so request has to stay alive until the transfer ends. These
    // fields alone would make it a POST; a verb set through CUSTOMREQUEST still goes out as given.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "POST") {
    // Without fields libcurl would fetch the body of a POST from its read callback, by default
    // standard input.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
  }

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      // After the first line curl_slist_append returns the same head, so reset without release
      // would free the very list it is given.
      headers.release();
      headers.reset(next);
    }
  };
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
  // libcurl adds these by itself; the service gets only what we send.
  add_header("Accept:");
  add_header("Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  Transfer transfer;
  transfer.limit = request.body_limit;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  const auto debug = debug_callback();
  if (debug) {
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, debug.get());
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  }

  const CURLcode code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  if (const char* type = nullptr; curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
    transfer.response.content_type = type;
  // Stopping at the limit is a write error to libcurl but a usable, shortened reply here.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.response.cut_short)) {
    std::string text = curl_easy_strerror(code);
    if (error[0] != '\0') text += std::string(": ") + error;
    // A status of 0 means that not even a status line arrived, so there is no reply to keep.
    if (request.keep_partial && transfer.response.status > 0) {
      transfer.response.read_error = std::move(text);
      return std::move(transfer.response);
    }
    return vexmora_core::fail(text);
  }
  return std::move(transfer.response);
}

std::string form_encode(const std::vector<std::pair<std::string_view, std::string_view>>& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  auto encode = [&](std::string_view text) {
    for (const char ch : text) {
      // Unsigned, since a negative char would give a negative index into kHex. Bytes are encoded
      // one by one: 'a b&ü' becomes 'a+b%26%C3%BC'.
      const auto c = static_cast<unsigned char>(ch);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out += ch;
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    encode(name);
    out += '=';
    encode(value);
  }
  return out;
}

}  // namespace vexmora_account::http
