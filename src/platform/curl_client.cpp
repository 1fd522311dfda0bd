// The HTTP client over libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <string_view>

#include "platform/http_client.hpp"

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

std::size_t noteHeader(char* data, std::size_t size, std::size_t count, void* user) {
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") static_cast<Exchange*>(user)->reply.answered = true;
  return size * count;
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
  curl_easy_perform(easy.handle);
  long status = 0;
  curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &status);
  ex.reply.status = static_cast<int>(status);
  return std::move(ex.reply);
}

}  // namespace kavelin::platform
