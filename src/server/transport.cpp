// Boost.Beast over Asio, one thread per connection. Beast stays in this file: it costs many
// seconds of compile time and nothing else needs to know it.
#include <utility>  // before Boost: asio/awaitable.hpp uses std::exchange without it

#include "server/transport.hpp"

#include "platform/platform.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <thread>

namespace kavelin::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

constexpr std::size_t kReadBuffer = 64 * 1024;
// A body the handler left unread is skipped up to this size to keep the connection; past it
// the connection is closed after the reply instead.
constexpr std::uint64_t kSkipLimit = 1 << 20;
constexpr auto kDrainTime = std::chrono::seconds(2);

struct Connection {
  net::io_context ioc{1};
  beast::tcp_stream stream{ioc};
  beast::flat_buffer buffer;
};

using Parser = bhttp::request_parser<bhttp::buffer_body>;

// Streams the body straight from the socket into the caller's buffer.
class SocketBody : public BodySource {
 public:
  SocketBody(Connection& conn, Parser& parser, bool expectContinue)
      : conn_(conn), parser_(parser), expectContinue_(expectContinue) {}

  std::int64_t read(char* dst, std::size_t size) override {
    if (failed_) return -1;
    if (parser_.is_done() || size == 0) return 0;
    if (expectContinue_) {
      // Beast never sends it; a client that waits for it would otherwise wait in vain.
      expectContinue_ = false;
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      beast::error_code ec;
      net::write(conn_.stream.socket(), net::buffer(kContinue, sizeof kContinue - 1), ec);
      if (ec) return fail();
    }
    auto& body = parser_.get().body();
    body.data = dst;
    body.size = size;
    beast::error_code ec;
    bhttp::read(conn_.stream, conn_.buffer, parser_, ec);
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) return fail();
    return static_cast<std::int64_t>(size - body.size);
  }

  std::optional<std::uint64_t> declaredLength() const override {
    auto length = parser_.content_length();
    if (length) return *length;
    return std::nullopt;
  }

  bool failed() const { return failed_; }
  // The client still waits for 100 Continue: no body byte has been asked for.
  bool continuePending() const { return expectContinue_; }

 private:
  std::int64_t fail() {
    failed_ = true;
    return -1;
  }

  Connection& conn_;
  Parser& parser_;
  bool expectContinue_;
  bool failed_ = false;
};

// Reads and drops what is left of a body, up to limit bytes. True when the body is done.
bool skipBody(SocketBody& body, std::uint64_t limit) {
  char sink[16 * 1024];
  std::uint64_t skipped = 0;
  while (skipped <= limit) {
    std::int64_t n = body.read(sink, sizeof sink);
    if (n < 0) return false;
    if (n == 0) return true;
    skipped += static_cast<std::uint64_t>(n);
  }
  return false;
}

// After an early reply: stop sending, absorb what the client still sends for a while so that
// it reads the reply instead of a reset, then close.
void drainAndClose(Connection& conn) {
  beast::error_code ec;
  conn.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  std::vector<char> sink(kReadBuffer);
  bool open = true;
  conn.stream.expires_after(kDrainTime);
  std::function<void()> next = [&] {
    conn.stream.async_read_some(net::buffer(sink.data(), sink.size()),
                                [&](beast::error_code e, std::size_t) {
                                  if (e) {
                                    open = false;
                                    return;
                                  }
                                  next();
                                });
  };
  next();
  conn.ioc.restart();
  conn.ioc.run();
  (void)open;
  conn.stream.socket().close(ec);
}

bool bodyAllowed(int status) {
  return !(status < 200 || status == 204 || status == 304);
}

void writeReply(Connection& conn, const Reply& reply, bool headOnly, bool keepAlive,
                beast::error_code& ec) {
  bhttp::response<bhttp::string_body> res;
  res.version(11);
  res.result(static_cast<unsigned>(reply.status));
  for (const auto& h : reply.headers) res.insert(h.name, h.value);
  if (bodyAllowed(reply.status)) {
    res.content_length(reply.body.size());
    if (!headOnly) res.body() = reply.body;
  }
  res.keep_alive(keepAlive);
  if (headOnly) {
    bhttp::response_serializer<bhttp::string_body> sr{res};
    bhttp::write_header(conn.stream.socket(), sr, ec);
  } else {
    bhttp::write(conn.stream.socket(), res, ec);
  }
}

void writeBadRequest(Connection& conn) {
  Reply reply;
  reply.status = 400;
  reply.set("Content-Type", "text/plain; charset=utf-8");
  reply.set("X-Content-Type-Options", "nosniff");
  reply.body = "400 Bad Request\n";
  beast::error_code ec;
  writeReply(conn, reply, false, false, ec);
}

Request toRequest(const bhttp::request<bhttp::buffer_body>& msg) {
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  splitTarget(req.target, req.path, req.query);
  for (const auto& field : msg) {
    req.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  return req;
}

bool expectsContinue(const Request& req) {
  std::string v(req.header("Expect"));
  for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v == "100-continue";
}

// One request on the connection. Returns whether the connection stays open.
bool serveOne(Connection& conn, const Handler& handler, std::chrono::seconds headerLimit) {
  Parser parser;
  // Beast's own limit is 1 MiB, and turning it off is broken in 1.74: the routes count.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());

  beast::error_code ec;
  // A total deadline: a header trickled byte by byte is cut too, and an idle keep-alive
  // connection closes this long after its last reply.
  conn.stream.expires_after(headerLimit);
  bhttp::async_read_header(conn.stream, conn.buffer, parser,
                           [&](beast::error_code e, std::size_t) { ec = e; });
  conn.ioc.restart();
  conn.ioc.run();
  conn.stream.expires_never();
  if (ec) {
    bool clientGone = ec == bhttp::error::end_of_stream || ec == net::error::eof ||
                      ec == beast::error::timeout || ec == net::error::connection_reset ||
                      ec == net::error::operation_aborted;
    if (!clientGone) writeBadRequest(conn);
    return false;
  }

  Request req = toRequest(parser.get());
  SocketBody body(conn, parser, expectsContinue(req));
  req.body = &body;
  bool headOnly = req.method == "HEAD";

  Reply reply = handler(req);

  bool keepAlive = parser.get().keep_alive() && !reply.close;
  bool bodyDone = parser.is_done();
  // A refusal before the body was asked for never sends 100 Continue to skip the body: a client
  // that waits for it would wait for the refusal in vain. Closing after the reply ends the body.
  if (!bodyDone && !body.failed() && !body.continuePending() && keepAlive) {
    bodyDone = skipBody(body, kSkipLimit);
  }
  if (!bodyDone) keepAlive = false;

  writeReply(conn, reply, headOnly, keepAlive, ec);
  if (ec) return false;
  if (!bodyDone) {
    drainAndClose(conn);
    return false;
  }
  return keepAlive;
}

void serveConnection(std::unique_ptr<Connection> conn, Handler handler,
                     std::chrono::seconds headerLimit) {
  beast::error_code ec;
  conn->stream.socket().set_option(tcp::no_delay(true), ec);
  conn->buffer.reserve(kReadBuffer);
  while (serveOne(*conn, handler, headerLimit)) {
  }
  conn->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  conn->stream.socket().close(ec);
}

class BeastListener : public Listener {
 public:
  bool bind(int port) {
    beast::error_code ec;
    acceptor_.open(tcp::v4(), ec);
    if (ec) return false;
    // Two listeners must never share the port, yet a restart must not wait out old
    // connections: the socket option that gives both differs by system.
    platform::makeListenerExclusive(static_cast<std::uintptr_t>(acceptor_.native_handle()));
    acceptor_.bind({net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    if (ec) return false;
    acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return false;
    port_ = acceptor_.local_endpoint(ec).port();
    return !ec;
  }

  int port() const override { return port_; }

  void serve(Handler handler, std::chrono::seconds headerLimit) override {
    auto shared = std::make_shared<Handler>(std::move(handler));
    for (;;) {
      auto conn = std::make_unique<Connection>();
      beast::error_code ec;
      acceptor_.accept(conn->stream.socket(), ec);
      if (ec) {
        // A connection that went away before it was taken is no reason to stop serving.
        if (ec == net::error::connection_aborted || ec == net::error::interrupted) continue;
        return;
      }
      std::thread([c = std::move(conn), shared, headerLimit]() mutable {
        serveConnection(std::move(c), *shared, headerLimit);
      }).detach();
    }
  }

 private:
  net::io_context ioc_{1};
  tcp::acceptor acceptor_{ioc_};
  int port_ = 0;
};

}  // namespace

std::unique_ptr<Listener> Listener::open(int port) {
  auto listener = std::make_unique<BeastListener>();
  if (!listener->bind(port)) return nullptr;
  return listener;
}

}  // namespace kavelin::http
