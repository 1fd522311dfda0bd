// A small HTTP client: the probe of a running instance on the loopback address and, later, the
// maker's feeds. libcurl on Linux, WinHTTP on Windows.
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
  // For the whole exchange, connecting included.
  std::chrono::milliseconds limit{3000};
  // Body bytes past this are not read; the exchange ends there with what was read.
  std::size_t maxBody = 8 * 1024 * 1024;
  // Loopback exchanges must not reach a proxy configured in the environment.
  bool direct = false;
};

struct HttpReply {
  // The status line and headers arrived: a body cut short afterwards (the cap, the time
  // limit, a dropped connection) still counts, with what was read.
  bool answered = false;
  int status = 0;
  std::string body;
};

// Must run once before any other task starts (the library's set-up is not thread-safe).
void initHttpClient();
// Never follows a redirect. Never fails: no answer reads as answered false.
HttpReply httpExchange(const HttpRequest& request);

}  // namespace kavelin::platform
