// The HTTP client over libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <string_view>

#include "platform/files.hpp"
#include "platform/http_client.hpp"
#include "platform/platform.hpp"

namespace kavelin::platform {
namespace {

struct Exchange {
  HttpReply reply;
  std::size_t maxBody = 0;
};

std::size_t keepBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  std::size_t room = ex->maxBody - ex->reply.body.size();
  ex->reply.body.append(data, std::min(n, room));
  // Returning less than n stops the transfer; what was kept is the body.
  return n <= room ? n : 0;
}

// Called for the header lines of every reply on the way, redirects and interim replies
// included: only the last reply's blank line means the answer arrived.
std::size_t noteHeader(char* data, std::size_t size, std::size_t count, void* user) {
  std::string_view line(data, size * count);
  auto* ex = static_cast<Exchange*>(user);
  if (line.substr(0, 5) == "HTTP/") ex->reply.answered = false;
  if (line == "\r\n" || line == "\n") ex->reply.answered = true;
  return size * count;
}

// The variable the TLS library's own tools read; libcurl itself does not.
std::string certificateBundle() {
  std::string file = env("SSL_CERT_FILE");
  return !file.empty() && isFile(file) ? file : std::string();
}

struct Easy {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    if (handle) curl_easy_cleanup(handle);
  }
};

}  // namespace

void initHttpClient() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

HttpReply httpExchange(const HttpRequest& request) {
  Easy easy;
  if (!easy.handle) return {};
  Exchange ex;
  ex.maxBody = request.maxBody;
  curl_easy_setopt(easy.handle, CURLOPT_URL, request.url.c_str());
  if (request.direct) curl_easy_setopt(easy.handle, CURLOPT_PROXY, "");
  // Nothing but the web; and a redirect only to https, so that a feed read over TLS never comes
  // to be read in the clear.
  curl_easy_setopt(easy.handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy.handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (request.maxRedirects > 0) {
    curl_easy_setopt(easy.handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy.handle, CURLOPT_MAXREDIRS, static_cast<long>(request.maxRedirects));
  }
  // Verification is libcurl's default; said here so that no change of default can drop it.
  curl_easy_setopt(easy.handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy.handle, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string bundle = certificateBundle();
  if (!bundle.empty()) {
    // Instead of the system's store, not beside it.
    curl_easy_setopt(easy.handle, CURLOPT_CAINFO, bundle.c_str());
    curl_easy_setopt(easy.handle, CURLOPT_CAPATH, nullptr);
  }
  // A time-out must not raise a signal in a process with other threads.
  curl_easy_setopt(easy.handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit.count()));
  for (const auto& header : request.headers) {
    easy.headers = curl_slist_append(easy.headers, header.c_str());
  }
  if (request.body) {
    // libcurl would otherwise label the body as a form.
    easy.headers = curl_slist_append(easy.headers, "Content-Type:");
    curl_easy_setopt(easy.handle, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(easy.handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body->size()));
  }
  curl_easy_setopt(easy.handle, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(easy.handle, CURLOPT_HEADERFUNCTION, noteHeader);
  curl_easy_setopt(easy.handle, CURLOPT_HEADERDATA, &ex);
  CURLcode done = curl_easy_perform(easy.handle);
  long status = 0;
  curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &status);
  // A failure after a redirect's headers (too many redirects, the next address unreachable, the
  // time limit) means the final reply never came.
  if (request.maxRedirects > 0 && done != CURLE_OK && status >= 300 && status < 400) {
    ex.reply.answered = false;
  }
  ex.reply.status = ex.reply.answered ? static_cast<int>(status) : 0;
  return std::move(ex.reply);
}

}  // namespace kavelin::platform
