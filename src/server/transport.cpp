// Boost.Beast over Asio, one thread per connection. Beast stays in this file: it costs many
// seconds of compile time and nothing else needs to know it.
//
// Every socket is read and written with plain blocking calls on the connection's own thread, so
// a route may take as long as it needs. What the connections share is one io_context (its
// reactor's descriptors are made once) and the connection table (server/connections.hpp) with
// its one timer thread, which ends a header read or a drain at its deadline, or a connection
// that must make room, by shutting the socket down: the blocked read then returns (so it does
// on Linux; the Windows build's header-deadline test shows whether Winsock does the same). An
// idle connection thus costs one descriptor, its socket.
#include <utility>  // before Boost: asio/awaitable.hpp uses std::exchange without it

#include "server/transport.hpp"

#include "http/reply.hpp"
#include "platform/platform.hpp"
#include "server/connections.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <system_error>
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
// How long accepting waits for a descriptor to come free after the system had none to give.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// What every connection of one listener shares. Connections hold it too, so it outlives the
// last of them.
struct Shared {
  net::io_context ioc{1};
  Connections table;
};

struct Connection {
  explicit Connection(std::shared_ptr<Shared> s) : shared(std::move(s)), socket(shared->ioc) {}
  ~Connection() {
    if (id) shared->table.leave(*id);
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // What the table calls to end the connection. Its own thread may be blocked reading or
  // writing the socket: shutting it down is one system call on the descriptor, which stays open
  // until the connection has left the table.
  Connections::Cut cut() {
    return [&s = socket] {
      beast::error_code ec;
      s.shutdown(tcp::socket::shutdown_both, ec);
    };
  }

  // Brackets one blocking call on the socket, so that the table sees the connection wait on its
  // client and the bytes it moved. False when the connection was cut.
  template <class Call>
  bool onClient(Call call) {
    if (!shared->table.awaitClient(*id)) return false;
    std::size_t bytes = call();
    return shared->table.moved(*id, bytes);
  }

  std::shared_ptr<Shared> shared;
  tcp::socket socket;
  beast::flat_buffer buffer;
  // Set once the table has counted the connection in.
  std::optional<Connections::Id> id;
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
    beast::error_code ec;
    if (expectContinue_) {
      // Beast never sends it; a client that waits for it would otherwise wait in vain.
      expectContinue_ = false;
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      bool kept = conn_.onClient([&] {
        return net::write(conn_.socket, net::buffer(kContinue, sizeof kContinue - 1), ec);
      });
      if (ec || !kept) return fail();
    }
    auto& body = parser_.get().body();
    body.data = dst;
    body.size = size;
    // One socket read at a time, so that the table counts a slow body's bytes as they come
    // rather than once the whole chunk is in.
    while (body.size > 0 && !parser_.is_done()) {
      bool kept =
          conn_.onClient([&] { return bhttp::read_some(conn_.socket, conn_.buffer, parser_, ec); });
      if (ec == bhttp::error::need_buffer) break;
      if (ec || !kept) return fail();
    }
    return static_cast<std::int64_t>(size - body.size);
  }

  std::optional<std::uint64_t> declaredLength() const override {
    auto length = parser_.content_length();
    if (length) return *length;
    return std::nullopt;
  }

  void awaitHangUp() override {
    // Bytes already read past the header: the client did not wait.
    if (conn_.buffer.size() > 0) return;
    // Blocks until the client closes the connection, or the connection table cuts it.
    char byte;
    beast::error_code ec;
    conn_.socket.read_some(net::buffer(&byte, 1), ec);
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
// it reads the reply instead of a reset. The connection is closed afterwards.
void drain(Connection& conn) {
  beast::error_code ec;
  conn.socket.shutdown(tcp::socket::shutdown_send, ec);
  Connections& table = conn.shared->table;
  table.setDeadline(*conn.id, kDrainTime);
  std::vector<char> sink(kReadBuffer);
  // Bytes that arrived before the cut are still handed out after it: the table says whether it
  // came.
  while (!ec && conn.onClient([&] {
    return conn.socket.read_some(net::buffer(sink.data(), sink.size()), ec);
  })) {
  }
  table.clearDeadline(*conn.id);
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
  bhttp::response_serializer<bhttp::string_body> sr{res};
  // Header and body go out together, in one send where they fit (a reply in two sends waits on
  // the client's delayed acknowledgement); a send at a time, so that the table sees how fast
  // the client takes the reply.
  auto done = [&] { return headOnly ? sr.is_header_done() : sr.is_done(); };
  while (!ec && !done()) {
    bool kept = conn.onClient([&] {
      return headOnly ? bhttp::write_header(conn.socket, sr, ec)
                      : bhttp::write_some(conn.socket, sr, ec);
    });
    if (!kept && !ec) ec = net::error::operation_aborted;
  }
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
  Connections& table = conn.shared->table;
  // A total deadline: a header trickled byte by byte is cut too, and an idle keep-alive
  // connection closes this long after its last reply.
  table.awaitRequest(*conn.id, headerLimit);
  std::size_t headerBytes = bhttp::read_header(conn.socket, conn.buffer, parser, ec);
  if (!table.requestStarted(*conn.id, headerBytes)) return false;
  if (ec) {
    bool clientGone = ec == bhttp::error::end_of_stream || ec == net::error::eof ||
                      ec == net::error::connection_reset;
    // Plain text, as the frame answers the requests it refuses.
    beast::error_code writeError;
    if (!clientGone) writeReply(conn, plainError(400, "400 Bad Request"), false, false, writeError);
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
    // A client that stops sending the body it announced must not hold its connection (and a
    // place under the cap) for ever: the skip has the drain's time.
    table.setDeadline(*conn.id, kDrainTime);
    bodyDone = skipBody(body, kSkipLimit);
    if (!table.clearDeadline(*conn.id)) return false;
  }
  if (!bodyDone) keepAlive = false;

  writeReply(conn, reply, headOnly, keepAlive, ec);
  reply.holds.reset();
  if (ec) return false;
  if (!bodyDone) {
    drain(conn);
    return false;
  }
  return keepAlive;
}

void serveConnection(std::unique_ptr<Connection> conn, const Handler& handler,
                     std::chrono::seconds headerLimit) {
  beast::error_code ec;
  conn->socket.set_option(tcp::no_delay(true), ec);
  conn->buffer.reserve(kReadBuffer);
  while (serveOne(*conn, handler, headerLimit)) {
  }
}

enum class AcceptFailure { retryNow, retryLater, shortOfResources, listenerBroken };

AcceptFailure classify(const beast::error_code& ec) {
  namespace errc = boost::system::errc;
  // The system had no descriptor or memory for the new connection: it waits in the queue.
  if (ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
      ec == errc::no_buffer_space || ec == errc::not_enough_memory) {
    return AcceptFailure::shortOfResources;
  }
  if (ec == errc::bad_file_descriptor || ec == errc::not_a_socket || ec == errc::invalid_argument ||
      ec == errc::bad_address) {
    return AcceptFailure::listenerBroken;
  }
  // A connection that went away before it was taken.
  if (ec == errc::connection_aborted || ec == errc::interrupted ||
      ec == errc::resource_unavailable_try_again) {
    return AcceptFailure::retryNow;
  }
  // Most likely a network error of the new connection passed on by the system. None is a
  // reason to stop serving; the pause keeps a failure that repeats from spinning.
  return AcceptFailure::retryLater;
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
    auto routes = std::make_shared<Handler>(std::move(handler));
    platform::runDetached([shared = shared_] { shared->table.watch(); });
    for (;;) {
      auto conn = std::make_unique<Connection>(shared_);
      beast::error_code ec;
      acceptor_.accept(conn->socket, ec);
      if (ec) {
        AcceptFailure failure = classify(ec);
        if (failure == AcceptFailure::listenerBroken) return;
        if (failure == AcceptFailure::shortOfResources) shared_->table.relieve(kAcceptPause);
        if (failure == AcceptFailure::retryLater) std::this_thread::sleep_for(kAcceptPause);
        continue;
      }
      conn->id = shared_->table.admit(conn->cut());
      try {
        platform::runDetached([c = std::move(conn), routes, headerLimit]() mutable {
          serveConnection(std::move(c), *routes, headerLimit);
        });
      } catch (const std::system_error&) {
        // No thread to be had: the connection, already moved into the thread's function, was
        // closed with it. Make room as for any other shortage.
        shared_->table.relieve(kAcceptPause);
      }
    }
  }

 private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  tcp::acceptor acceptor_{shared_->ioc};
  int port_ = 0;
};

}  // namespace

std::unique_ptr<Listener> Listener::open(int port) {
  auto listener = std::make_unique<BeastListener>();
  if (!listener->bind(port)) return nullptr;
  return listener;
}

}  // namespace kavelin::http
