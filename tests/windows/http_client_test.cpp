// The HTTP client on WinHTTP, against a loopback server whose every byte the test decides: the
// request as sent, redirects (none when the caller asks for none, never to plain http), the body
// cap, and one time limit for the whole exchange even when the server never answers or trickles,
// after which the exchange's own thread soon lets go of a body that never ends.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/http_client.hpp"
#include "win_test.hpp"

namespace kavelin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Accepts connections on a free loopback port; each request's head and body are kept, then the
// script answers on the socket.
class ScriptedServer {
 public:
  using Script = std::function<void(SOCKET)>;
  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    int size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    closesocket(listener_);
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      SOCKET conn = accept(listener_, nullptr, nullptr);
      if (conn == INVALID_SOCKET) return;
      std::string request = readRequest(conn);
      {
        std::lock_guard<std::mutex> hold(lock_);
        requests_.push_back(request);
      }
      script_(conn);
      closesocket(conn);
    }
  }
  static std::string readRequest(SOCKET conn) {
    std::string text;
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    while (wanted == std::string::npos || text.size() < wanted) {
      int n = recv(conn, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      text.append(buffer, n);
      std::size_t end = text.find("\r\n\r\n");
      if (end != std::string::npos && wanted == std::string::npos) {
        std::size_t length = 0;
        std::size_t at = text.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(text.substr(at + 16));
        wanted = end + 4 + length;
      }
    }
    return text;
  }

  Script script_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> requests_;
};

void sendText(SOCKET conn, const std::string& text) {
  send(conn, text.data(), static_cast<int>(text.size()), 0);
}

// Whether the client has closed the connection, waiting up to the given time for it.
bool closedByClient(SOCKET conn, std::chrono::milliseconds wait) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(conn, &readable);
  timeval tv{static_cast<long>(wait.count() / 1000), static_cast<long>(wait.count() % 1000 * 1000)};
  if (select(0, &readable, nullptr, nullptr, &tv) != 1) return false;
  char byte;
  return recv(conn, &byte, 1, 0) <= 0;
}

ScriptedServer::Script answer(const std::string& reply) {
  return [reply](SOCKET conn) { sendText(conn, reply); };
}

platform::HttpRequest get(const std::string& url) {
  platform::HttpRequest request;
  request.url = url;
  request.direct = true;
  return request;
}

TEST(WinHttpClient, ReadsTheReplyOfAGet) {
  ScriptedServer server(answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
  platform::HttpReply reply = platform::httpExchange(get(server.url("/page?q=1")));
  EXPECT_TRUE(reply.answered);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "hello");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].rfind("GET /page?q=1 HTTP/1.1\r\n", 0), 0u)
      << server.requests()[0];
}

TEST(WinHttpClient, PostsTheBodyAndHeadersAsGivenWithoutAContentType) {
  ScriptedServer server(answer("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"ok\":true}"));
  platform::HttpRequest quit = get(server.url("/api/quit"));
  quit.body = "{}";
  quit.headers = {"X-Token: 0a1b"};
  platform::HttpReply reply = platform::httpExchange(quit);
  EXPECT_EQ(reply.status, 200);
  ASSERT_EQ(server.requests().size(), 1u);
  std::string sent = server.requests()[0];
  EXPECT_EQ(sent.rfind("POST /api/quit HTTP/1.1\r\n", 0), 0u) << sent;
  EXPECT_NE(sent.find("\r\nX-Token: 0a1b\r\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("Content-Type"), std::string::npos) << sent;
  EXPECT_EQ(sent.substr(sent.size() - 6), "\r\n\r\n{}");
}

TEST(WinHttpClient, NeverFollowsARedirect) {
  ScriptedServer server(
      answer("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n"));
  platform::HttpReply reply = platform::httpExchange(get(server.url("/")));
  EXPECT_TRUE(reply.answered);
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(WinHttpClient, StopsReadingAtTheCap) {
  std::string body(100000, 'x');
  ScriptedServer server(answer("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body));
  platform::HttpRequest request = get(server.url("/"));
  request.maxBody = 1000;
  platform::HttpReply reply = platform::httpExchange(request);
  EXPECT_TRUE(reply.answered);
  EXPECT_EQ(reply.body, std::string(1000, 'x'));
}

TEST(WinHttpClient, OneTimeLimitForAServerThatNeverAnswers) {
  ScriptedServer server([](SOCKET) { std::this_thread::sleep_for(3500ms); });
  platform::HttpRequest request = get(server.url("/"));
  request.limit = 1500ms;
  auto begin = Clock::now();
  platform::HttpReply reply = platform::httpExchange(request);
  auto took = Clock::now() - begin;
  EXPECT_FALSE(reply.answered);
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 3500ms);
}

TEST(WinHttpClient, ATrickledBodyCountsWithWhatArrivedByTheLimit) {
  ScriptedServer server([](SOCKET conn) {
    sendText(conn, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    std::this_thread::sleep_for(3500ms);
  });
  platform::HttpRequest request = get(server.url("/"));
  request.limit = 2000ms;
  auto begin = Clock::now();
  platform::HttpReply reply = platform::httpExchange(request);
  auto took = Clock::now() - begin;
  EXPECT_TRUE(reply.answered);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "abc");
  EXPECT_LT(took, 4000ms);
}

// The exchange's own thread stops reading at the limit too: it lets go of a connection whose
// body never ends soon after the caller has its reply.
TEST(WinHttpClient, ABodyThatNeverEndsLetsGoOfTheConnectionSoonAfterTheLimit) {
  std::optional<Clock::time_point> closed;
  ScriptedServer server([&closed](SOCKET conn) {
    sendText(conn, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc");
    for (int i = 0; i < 100 && !closed; ++i) {
      if (closedByClient(conn, 100ms)) closed = Clock::now();
    }
  });
  platform::HttpRequest request = get(server.url("/"));
  request.limit = 1500ms;
  auto begin = Clock::now();
  platform::HttpReply reply = platform::httpExchange(request);
  EXPECT_TRUE(reply.answered);
  EXPECT_EQ(reply.body, "abc");
  for (int i = 0; i < 100 && !closed; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(closed) << "the connection was still open 5 s later";
  EXPECT_LT(*closed - begin, 3500ms);
}

// Redirects are followed only to https: one to plain http comes to no answer, and the address
// it names is never asked.
TEST(WinHttpClient, ARedirectToPlainHttpIsNotFollowed) {
  ScriptedServer target(answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno"));
  ScriptedServer server(answer("HTTP/1.1 302 Found\r\nLocation: " + target.url("/clear") +
                               "\r\nContent-Length: 0\r\n\r\n"));
  platform::HttpRequest request = get(server.url("/"));
  request.maxRedirects = 10;
  platform::HttpReply reply = platform::httpExchange(request);
  EXPECT_FALSE(reply.answered);
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(target.requests().empty());
}

TEST(WinHttpClient, NoServerIsNoAnswer) {
  int port;
  {
    ScriptedServer gone(answer(""));
    port = std::stoi(gone.url("").substr(17));
  }
  platform::HttpReply reply =
      platform::httpExchange(get("http://127.0.0.1:" + std::to_string(port) + "/"));
  EXPECT_FALSE(reply.answered);
}

}  // namespace
}  // namespace kavelin
