#pragma once
// One blocking HTTP request through libcurl, made the cautious way every
// account request needs: https only (plain http to a loopback host), the
// peer's certificate and name checked against the system's CA store, no
// redirects followed, no proxy taken from the environment, and a reply body
// read only up to a limit. Nothing of a request's headers or body is ever
// written anywhere: the optional debug callback receives libcurl's own notes
// only.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexmora_core/result.hpp"

namespace vexmora_account::http {

struct Request {
  std::string method = "GET";
  std::string url;
  /// Header lines as name and value.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds connect_timeout{10'000};
  /// The longest time without a byte moving either way.
  std::chrono::milliseconds idle_timeout{30'000};
  /// The limit on the whole request; zero for none.
  std::chrono::milliseconds total_timeout{0};
  /// Reply bodies are read up to this many bytes; the rest is dropped.
  std::size_t body_limit = 1024 * 1024;
  /// A reply whose body failed part-way is returned, with `read_error` set
  /// and the bytes read so far, instead of failing the request.
  bool keep_partial = false;
};

struct Response {
  long status = 0;
  std::string body;
  /// The body went past `body_limit` and was cut there.
  bool cut_short = false;
  /// The reply's Content-Type header as sent; empty without one.
  std::string content_type;
  /// With `keep_partial`: why the body could not be read to its end.
  std::optional<std::string> read_error;
};

/// Sends `request` and waits for the reply. Fails, with a description of the
/// failure, only when no reply came (refused address, connection, TLS or
/// time-out failure); any status is a reply.
vexmora_core::Result<Response> send(const Request& request);

/// Receives libcurl's informational notes (never headers or bodies) for every
/// later request of the process; empty to stop.
void set_debug_callback(std::function<void(std::string_view)> callback);

/// `fields` as an application/x-www-form-urlencoded body: letters, digits and
/// "*-._" kept, a space as '+', every other byte percent-encoded.
std::string form_encode(const std::vector<std::pair<std::string_view, std::string_view>>& fields);

}  // namespace vexmora_account::http
