// A small HTTP client: the probe of a running instance on the loopback address and the maker's
// feeds over HTTPS. libcurl on Linux, WinHTTP on Windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kavelin::platform {

struct HttpRequest {
  std::string url;
  // A body makes the request a POST; none, a GET.
  std::optional<std::string> body;
  // Each "Name: value". The client adds no Content-Type of its own.
  std::vector<std::string> headers;
  // For the whole exchange: connecting, the TLS handshake, every redirect and the body.
  std::chrono::milliseconds limit{3000};
  // Body bytes past this are not read; the exchange ends there with what was read.
  std::size_t maxBody = 8 * 1024 * 1024;
  // How many redirects are followed, each only to an https address: one more, or one that leads
  // anywhere else, comes to no answer. 0 makes a redirect the reply itself.
  int maxRedirects = 0;
  // Loopback exchanges must not reach a proxy configured in the environment.
  bool direct = false;
};

struct HttpReply {
  // The status line and headers of the final reply arrived: a body cut short afterwards (the
  // cap, the time limit, a dropped connection) still counts, with what was read.
  bool answered = false;
  int status = 0;
  std::string body;
};

// Must run once before any other task starts (the library's set-up is not thread-safe).
void initHttpClient();
// Speaks HTTP and HTTPS only. Server certificates are always verified, against the system's
// store, or against the PEM bundle that the standard variable SSL_CERT_FILE names when it names
// a file (then in place of the system's store, not beside it). Never fails: no answer (a refused
// connection, a failed handshake, the time limit before the headers, a redirect too many or to
// plain HTTP) reads as answered false.
HttpReply httpExchange(const HttpRequest& request);

}  // namespace kavelin::platform
