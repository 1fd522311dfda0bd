// The HTTP client over WinHTTP, the system's own: certificates are checked against the
// system's store, and the proxy is the one the system is set up for.
//
// WinHTTP's time-outs bound each step, not the whole exchange, and closing the handles does not
// end a read that is waiting for bytes. So the exchange runs on a worker thread of its own while
// the caller waits until the time limit; at the limit the caller returns with what has arrived,
// and the worker stops at its next check (WinHTTP's own time-outs, each set to the whole limit,
// end a read that never returns).
#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/http_client.hpp"
#include "platform/win32_text.hpp"

namespace kavelin::platform {
namespace {

using Clock = std::chrono::steady_clock;
using win32::widen;

constexpr wchar_t kAgent[] = L"Kavelin";

// What the worker has received so far, handed over to the caller. The platform layer sits
// below the lock marks of base/, so this is a plain mutex.
struct Progress {
  std::mutex lock;
  std::condition_variable changed;
  HttpReply reply;
  bool finished = false;
  bool abandoned = false;
};

struct Handle {
  HINTERNET h = nullptr;
  explicit Handle(HINTERNET handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) ::WinHttpCloseHandle(h);
  }
  explicit operator bool() const { return h != nullptr; }
};

struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
};

std::optional<Target> targetOf(const std::string& url) {
  std::wstring wide = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    return std::nullopt;
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return std::nullopt;
  }
  Target target;
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  if (parts.lpszUrlPath) target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path.empty()) target.path = L"/";
  return target;
}

HINTERNET openSession(bool direct) {
  if (direct) {
    return ::WinHttpOpen(kAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, 0);
  }
  // The proxy the system is set up for; before Windows 8.1 only the default one is known.
  HINTERNET session = ::WinHttpOpen(kAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session) return session;
  return ::WinHttpOpen(kAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                       WINHTTP_NO_PROXY_BYPASS, 0);
}

std::wstring headerBlock(const std::vector<std::string>& headers) {
  std::wstring block;
  for (const auto& header : headers) block += widen(header) + L"\r\n";
  return block;
}

bool stopped(Progress& progress, Clock::time_point until) {
  std::lock_guard<std::mutex> hold(progress.lock);
  return progress.abandoned || Clock::now() >= until;
}

// The whole exchange; what arrives is handed over piece by piece.
void exchange(const HttpRequest& request, Progress& progress, Clock::time_point until) {
  auto target = targetOf(request.url);
  if (!target) return;
  Handle session(openSession(request.direct));
  if (!session) return;
  int limit = static_cast<int>(request.limit.count());
  ::WinHttpSetTimeouts(session.h, limit, limit, limit, limit);
  Handle connection(::WinHttpConnect(session.h, target->host.c_str(), target->port, 0));
  if (!connection) return;
  const wchar_t* verb = request.body ? L"POST" : L"GET";
  Handle exchange(::WinHttpOpenRequest(connection.h, verb, target->path.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                       target->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!exchange) return;
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(exchange.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);

  std::wstring headers = headerBlock(request.headers);
  void* body = request.body ? const_cast<char*>(request.body->data()) : WINHTTP_NO_REQUEST_DATA;
  DWORD bodySize = request.body ? static_cast<DWORD>(request.body->size()) : 0;
  if (!::WinHttpSendRequest(
          exchange.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
          headers.empty() ? 0 : static_cast<DWORD>(-1), body, bodySize, bodySize, 0) ||
      !::WinHttpReceiveResponse(exchange.h, nullptr)) {
    return;
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  ::WinHttpQueryHeaders(exchange.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  {
    std::lock_guard<std::mutex> hold(progress.lock);
    progress.reply.answered = true;
    progress.reply.status = static_cast<int>(status);
  }

  std::size_t kept = 0;
  std::string piece;
  while (kept < request.maxBody && !stopped(progress, until)) {
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(exchange.h, &available) || available == 0) break;
    // Exactly what has arrived, so that the read never waits and the limit is checked between
    // pieces; never past the cap.
    std::size_t room = request.maxBody - kept;
    DWORD want = available < room ? available : static_cast<DWORD>(room);
    piece.resize(want);
    DWORD got = 0;
    if (!::WinHttpReadData(exchange.h, piece.data(), want, &got) || got == 0) break;
    std::lock_guard<std::mutex> hold(progress.lock);
    progress.reply.body.append(piece.data(), got);
    kept += got;
  }
}

}  // namespace

void initHttpClient() {
  // WinHTTP needs no set-up of its own.
}

HttpReply httpExchange(const HttpRequest& request) {
  auto until = Clock::now() + request.limit;
  auto progress = std::make_shared<Progress>();
  std::thread([request, progress, until] {
    exchange(request, *progress, until);
    std::lock_guard<std::mutex> hold(progress->lock);
    progress->finished = true;
    progress->changed.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(progress->lock);
  progress->changed.wait_until(hold, until, [&] { return progress->finished; });
  progress->abandoned = true;
  return progress->reply;
}

}  // namespace kavelin::platform
