// The HTTP client over WinHTTP, the system's own: certificates are checked against the
// system's store (or the bundle SSL_CERT_FILE names), and the proxy is the one the system is
// set up for.
//
// WinHTTP's time-outs bound each step, not the whole exchange, and closing the handles does not
// end a read that is waiting for bytes. So the exchange runs on a worker thread of its own while
// the caller waits until the time limit; at the limit the caller returns with what has arrived,
// and the worker stops at its next check. Each step of the worker is bounded by WinHTTP's own
// time-outs, set before each request of the exchange (each redirect is one), and before each
// read of the body, to the time then left of the whole limit: resolving the name, connecting,
// sending, each receive, and receiving the whole reply header. So the worker outlives the
// caller's deadline by one step's wait at most, never longer than the time that was left when
// that step began (at most the caller's limit).
//
// Redirects are followed here, not by WinHTTP, so that each one is counted and checked: only to
// an https address, and with the bundle's check of the certificate at every step.
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/files.hpp"
#include "platform/http_client.hpp"
#include "platform/platform.hpp"
#include "platform/win32_text.hpp"

namespace kavelin::platform {
namespace {

using Clock = std::chrono::steady_clock;
using win32::narrow;
using win32::widen;

// No agent name: the requests carry no header of the program's own beyond the caller's.
constexpr const wchar_t* kAgent = nullptr;
// A time-out of 0 means none to WinHTTP: a step that starts with no time left gets this much.
constexpr int kLeastTimeoutMs = 1;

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

// Certificates the exchange trusts in place of the system's store.
struct Bundle {
  HCERTSTORE store = nullptr;
  Bundle() = default;
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;
  ~Bundle() {
    if (store) ::CertCloseStore(store, 0);
  }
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

// The address a Location header leads to from the address that answered with it: absolute, or
// relative to the same server (with or without a path of its own).
std::string resolveLocation(const std::string& from, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  std::size_t scheme = from.find("://");
  if (scheme == std::string::npos) return location;
  if (location.rfind("//", 0) == 0) return from.substr(0, scheme + 1) + location;
  std::size_t pathStart = from.find('/', scheme + 3);
  std::string origin = from.substr(0, pathStart);
  if (!location.empty() && location[0] == '/') return origin + location;
  std::string path = pathStart == std::string::npos ? "/" : from.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

bool isRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The bundle of PEM certificates that SSL_CERT_FILE names, as the TLS libraries of Linux read
// it; none when the variable does not name a file. A file without a certificate trusts nothing.
std::unique_ptr<Bundle> certificateBundle() {
  std::string file = env("SSL_CERT_FILE");
  if (file.empty() || !isFile(file)) return nullptr;
  auto bundle = std::make_unique<Bundle>();
  bundle->store = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  auto text = readWholeFile(file);
  if (!bundle->store || !text) return bundle;
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  for (std::size_t at = text->find(kBegin); at != std::string::npos;
       at = text->find(kBegin, at + 1)) {
    std::size_t end = text->find(kEnd, at);
    if (end == std::string::npos) break;
    std::string pem = text->substr(at, end + kEnd.size() - at);
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                                CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      continue;
    }
    std::string der(size, '\0');
    if (::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                               CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                               &size, nullptr, nullptr)) {
      ::CertAddEncodedCertificateToStore(bundle->store, X509_ASN_ENCODING,
                                         reinterpret_cast<const BYTE*>(der.data()), size,
                                         CERT_STORE_ADD_USE_EXISTING, nullptr);
    }
  }
  return bundle;
}

// With a bundle, WinHTTP checks the server's certificate as always (name, dates, use) except
// that its authority may be unknown to the system; this then demands that the chain ends at a
// certificate of the bundle and holds no other fault, before anything of the reply is used.
bool trustedByBundle(HINTERNET request, const Bundle& bundle, const std::wstring& host) {
  PCCERT_CONTEXT server = nullptr;
  DWORD size = sizeof server;
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) ||
      !server) {
    return false;
  }
  bool trusted = false;
  HCERTSTORE known = ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  if (known) {
    ::CertAddStoreToCollection(known, bundle.store, 0, 0);
    if (server->hCertStore) ::CertAddStoreToCollection(known, server->hCertStore, 0, 0);
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (::CertGetCertificateChain(nullptr, server, nullptr, known, &para, 0, nullptr, &chain)) {
      const CERT_SIMPLE_CHAIN* simple = chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
      PCCERT_CONTEXT root = simple && simple->cElement > 0
                                ? simple->rgpElement[simple->cElement - 1]->pCertContext
                                : nullptr;
      PCCERT_CONTEXT inBundle =
          root ? ::CertFindCertificateInStore(bundle.store, X509_ASN_ENCODING, 0,
                                              CERT_FIND_EXISTING, root, nullptr)
               : nullptr;
      SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
      ssl.cbSize = sizeof ssl;
      ssl.dwAuthType = AUTHTYPE_SERVER;
      ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
      CERT_CHAIN_POLICY_PARA policy{};
      policy.cbSize = sizeof policy;
      policy.pvExtraPolicyPara = &ssl;
      CERT_CHAIN_POLICY_STATUS status{};
      status.cbSize = sizeof status;
      bool clean = (chain->TrustStatus.dwErrorStatus & ~CERT_TRUST_IS_UNTRUSTED_ROOT) == 0;
      trusted =
          inBundle && clean &&
          ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
          status.dwError == 0;
      if (inBundle) ::CertFreeCertificateContext(inBundle);
      ::CertFreeCertificateChain(chain);
    }
    ::CertCloseStore(known, 0);
  }
  ::CertFreeCertificateContext(server);
  return trusted;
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

int millisLeft(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left < kLeastTimeoutMs ? kLeastTimeoutMs : static_cast<int>(left);
}

void setOption(HINTERNET h, DWORD option, DWORD value) {
  ::WinHttpSetOption(h, option, &value, sizeof value);
}

// Every wait of the request bounded by what is left of the whole limit.
void boundWaits(HINTERNET request, Clock::time_point until) {
  int left = millisLeft(until);
  ::WinHttpSetTimeouts(request, left, left, left, left);
  setOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(left));
}

std::string locationOf(HINTERNET request) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                        &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring location(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                             location.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  location.resize(size / sizeof(wchar_t));
  return narrow(location);
}

// Reads the body into the progress until it ends, the cap, or the time limit.
void readBody(HINTERNET request, const HttpRequest& asked, Progress& progress,
              Clock::time_point until) {
  std::size_t kept = 0;
  std::string piece;
  while (kept < asked.maxBody && !stopped(progress, until)) {
    setOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(millisLeft(until)));
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(request, &available) || available == 0) break;
    // Exactly what has arrived, so that the read never waits and the limit is checked between
    // pieces; never past the cap.
    std::size_t room = asked.maxBody - kept;
    DWORD want = available < room ? available : static_cast<DWORD>(room);
    piece.resize(want);
    DWORD got = 0;
    if (!::WinHttpReadData(request, piece.data(), want, &got) || got == 0) break;
    std::lock_guard<std::mutex> hold(progress.lock);
    progress.reply.body.append(piece.data(), got);
    kept += got;
  }
}

// The whole exchange, redirect by redirect; what arrives is handed over piece by piece. Any
// failure on the way leaves the reply unanswered.
void exchange(const HttpRequest& asked, Progress& progress, Clock::time_point until) {
  Handle session(openSession(asked.direct));
  if (!session) return;
  std::unique_ptr<Bundle> bundle = certificateBundle();
  std::string url = asked.url;
  std::optional<std::string> body = asked.body;
  std::wstring headers = headerBlock(asked.headers);
  // A redirect to the same server goes on over the same connection, as WinHTTP keeps it open.
  std::unique_ptr<Handle> connection;
  std::optional<Target> connected;
  for (int redirects = 0;; ++redirects) {
    auto target = targetOf(url);
    if (!target || stopped(progress, until)) return;
    if (!connected || connected->host != target->host || connected->port != target->port) {
      connection = std::make_unique<Handle>(
          ::WinHttpConnect(session.h, target->host.c_str(), target->port, 0));
      if (!*connection) return;
      connected = target;
    }
    Handle request(::WinHttpOpenRequest(
        connection->h, body ? L"POST" : L"GET", target->path.c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, target->secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return;
    setOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    if (target->secure && bundle) {
      setOption(request.h, WINHTTP_OPTION_SECURITY_FLAGS, SECURITY_FLAG_IGNORE_UNKNOWN_CA);
    }
    boundWaits(request.h, until);
    void* data = body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA;
    DWORD dataSize = body ? static_cast<DWORD>(body->size()) : 0;
    if (!::WinHttpSendRequest(
            request.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            headers.empty() ? 0 : static_cast<DWORD>(-1), data, dataSize, dataSize, 0) ||
        !::WinHttpReceiveResponse(request.h, nullptr)) {
      return;
    }
    if (target->secure && bundle && !trustedByBundle(request.h, *bundle, target->host)) return;
    DWORD status = 0;
    DWORD size = sizeof status;
    ::WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    std::string location =
        asked.maxRedirects > 0 && isRedirect(status) ? locationOf(request.h) : std::string();
    if (!location.empty()) {
      // One redirect too many, or one away from https, never comes to a reply.
      if (redirects == asked.maxRedirects) return;
      url = resolveLocation(url, location);
      auto next = targetOf(url);
      if (!next || !next->secure) return;
      // As browsers do: after 301, 302 and 303 the next request is a GET.
      if (status != 307 && status != 308) body.reset();
      continue;
    }
    {
      std::lock_guard<std::mutex> hold(progress.lock);
      progress.reply.answered = true;
      progress.reply.status = static_cast<int>(status);
    }
    readBody(request.h, asked, progress, until);
    return;
  }
}

}  // namespace

void initHttpClient() {
  // WinHTTP needs no set-up of its own.
}

HttpReply httpExchange(const HttpRequest& request) {
  auto until = Clock::now() + request.limit;
  auto progress = std::make_shared<Progress>();
  runDetached([request, progress, until] {
    exchange(request, *progress, until);
    std::lock_guard<std::mutex> hold(progress->lock);
    progress->finished = true;
    progress->changed.notify_all();
  });
  std::unique_lock<std::mutex> hold(progress->lock);
  progress->changed.wait_until(hold, until, [&] { return progress->finished; });
  progress->abandoned = true;
  return progress->reply;
}

}  // namespace kavelin::platform
