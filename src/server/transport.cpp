// Boost.Beast over Asio, one thread per connection. Beast stays in this file: it costs many
// seconds of compile time and nothing else needs to know it.
//
// Every socket is read and written with plain blocking calls on the connection's own thread, so
// a route may take as long as it needs. What the connections share is one io_context (its
// reactor's descriptors are made once) and one timer thread, which ends a header read or a
// drain at its deadline by shutting the socket down: the blocked read then returns (so it does
// on Linux; the Windows build's header-deadline test shows whether Winsock does the same). An
// idle connection thus costs one descriptor, its socket.
#include <utility>  // before Boost: asio/awaitable.hpp uses std::exchange without it

#include "server/transport.hpp"

#include "base/locks.hpp"
#include "platform/platform.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>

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
// Open connections at most. With the usual limit of 1,024 open files, every one of them can
// hold a socket and an upload's file at once and still leave over a hundred descriptors for
// the rest of the program (the feed client, the PDF printer, reading prefs and backups).
constexpr std::size_t kMaxConnections = 448;
// How long accepting waits for a descriptor to come free after the system had none to give.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// A clock that does not jump when the system's date is changed.
using Clock = std::chrono::steady_clock;

struct Connection;

// Every open connection, and the timer shared by all of them.
class Connections {
 public:
  enum class Phase { header, drain };

  // Counts a new connection in. While the cap is reached, the connection waiting longest for
  // its next request's header is cut; when none is waiting, blocks until one ends or waits.
  void admit(const Connection& conn) KAVELIN_EXCLUDES(mutex_);
  // Counts a connection out. After this no cut reaches its socket, so it may be closed.
  void leave(const Connection& conn) KAVELIN_EXCLUDES(mutex_);
  // The connection is cut (its socket shut down) at the deadline unless it calls settle first.
  void arm(Connection& conn, Phase phase, Clock::time_point deadline) KAVELIN_EXCLUDES(mutex_);
  // Ends the watch. False when the connection was cut meanwhile.
  bool settle(const Connection& conn) KAVELIN_EXCLUDES(mutex_);
  bool wasCut(const Connection& conn) KAVELIN_EXCLUDES(mutex_);
  // After the system had no descriptor or memory for a new connection: cuts the connection
  // waiting longest for a header and waits until some connection has ended, at most pause.
  void relieve(Clock::duration pause) KAVELIN_EXCLUDES(mutex_);
  // The timer: cuts each armed connection at its deadline. Never returns.
  void watch() KAVELIN_EXCLUDES(mutex_);

 private:
  struct Watch {
    Connection* conn;
    Phase phase;
  };
  using Watches = std::multimap<Clock::time_point, Watch>;
  struct State {
    std::optional<Watches::iterator> watch;
    bool cut = false;
  };

  bool cutLongestIdle() KAVELIN_REQUIRES(mutex_);
  void cut(Watches::iterator it) KAVELIN_REQUIRES(mutex_);

  Mutex mutex_;
  // Woken when the earliest deadline changes.
  std::condition_variable_any timerWake_;
  // Woken when a connection ends or starts waiting for a header.
  std::condition_variable_any changed_;
  // By deadline. All header reads have the same limit, so the first header watch is the
  // connection that has waited longest.
  Watches watches_ KAVELIN_GUARDED_BY(mutex_);
  std::unordered_map<const Connection*, State> states_ KAVELIN_GUARDED_BY(mutex_);
  // Cut but not yet counted out: they are on their way and make room.
  std::size_t leaving_ KAVELIN_GUARDED_BY(mutex_) = 0;
  std::uint64_t ended_ KAVELIN_GUARDED_BY(mutex_) = 0;
};

// What every connection of one listener shares. Connections hold it too, so it outlives the
// last of them.
struct Shared {
  net::io_context ioc{1};
  Connections connections;
};

struct Connection {
  explicit Connection(std::shared_ptr<Shared> s) : shared(std::move(s)), socket(shared->ioc) {}
  ~Connection() {
    if (admitted) shared->connections.leave(*this);
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::shared_ptr<Shared> shared;
  tcp::socket socket;
  beast::flat_buffer buffer;
  bool admitted = false;
};

void Connections::admit(const Connection& conn) {
  Hold hold(mutex_);
  while (states_.size() - leaving_ >= kMaxConnections) {
    if (!cutLongestIdle()) changed_.wait(mutex_);
  }
  states_.emplace(&conn, State{});
}

void Connections::leave(const Connection& conn) {
  Hold hold(mutex_);
  auto it = states_.find(&conn);
  if (it == states_.end()) return;
  if (it->second.watch) watches_.erase(*it->second.watch);
  if (it->second.cut) --leaving_;
  states_.erase(it);
  ++ended_;
  changed_.notify_all();
}

void Connections::arm(Connection& conn, Phase phase, Clock::time_point deadline) {
  Hold hold(mutex_);
  State& state = states_.at(&conn);
  if (state.cut) return;
  auto it = watches_.emplace(deadline, Watch{&conn, phase});
  state.watch = it;
  if (it == watches_.begin()) timerWake_.notify_one();
  if (phase == Phase::header) changed_.notify_all();
}

bool Connections::settle(const Connection& conn) {
  Hold hold(mutex_);
  State& state = states_.at(&conn);
  if (state.watch) {
    watches_.erase(*state.watch);
    state.watch.reset();
  }
  return !state.cut;
}

bool Connections::wasCut(const Connection& conn) {
  Hold hold(mutex_);
  return states_.at(&conn).cut;
}

void Connections::relieve(Clock::duration pause) {
  Hold hold(mutex_);
  cutLongestIdle();
  std::uint64_t before = ended_;
  auto until = Clock::now() + pause;
  while (ended_ == before && changed_.wait_until(mutex_, until) == std::cv_status::no_timeout) {
  }
}

void Connections::watch() {
  Hold hold(mutex_);
  for (;;) {
    if (watches_.empty()) {
      timerWake_.wait(mutex_);
    } else if (Clock::time_point first = watches_.begin()->first; first > Clock::now()) {
      // A copy: the watch may be gone while this waits.
      timerWake_.wait_until(mutex_, first);
    } else {
      cut(watches_.begin());
    }
  }
}

bool Connections::cutLongestIdle() {
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    if (it->second.phase == Phase::header) {
      cut(it);
      return true;
    }
  }
  return false;
}

void Connections::cut(Watches::iterator it) {
  Connection& conn = *it->second.conn;
  State& state = states_.at(&conn);
  state.watch.reset();
  state.cut = true;
  ++leaving_;
  watches_.erase(it);
  // The connection's own thread may be blocked reading this socket. Shutting it down is one
  // system call on the descriptor, which the connection has not closed: it stays open until
  // leave, which waits for this lock.
  beast::error_code ec;
  conn.socket.shutdown(tcp::socket::shutdown_both, ec);
}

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
      net::write(conn_.socket, net::buffer(kContinue, sizeof kContinue - 1), ec);
      if (ec) return fail();
    }
    auto& body = parser_.get().body();
    body.data = dst;
    body.size = size;
    beast::error_code ec;
    bhttp::read(conn_.socket, conn_.buffer, parser_, ec);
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
// it reads the reply instead of a reset. The connection is closed afterwards.
void drain(Connection& conn) {
  beast::error_code ec;
  conn.socket.shutdown(tcp::socket::shutdown_send, ec);
  Connections& connections = conn.shared->connections;
  connections.arm(conn, Connections::Phase::drain, Clock::now() + kDrainTime);
  std::vector<char> sink(kReadBuffer);
  // Bytes that arrived before the cut are still handed out after it: ask whether it came.
  while (!ec && !connections.wasCut(conn)) {
    conn.socket.read_some(net::buffer(sink.data(), sink.size()), ec);
  }
  connections.settle(conn);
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
    bhttp::write_header(conn.socket, sr, ec);
  } else {
    bhttp::write(conn.socket, res, ec);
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
  // connection closes this long after its last reply. While it waits here the connection
  // counts as idle: it is the one cut first when room is needed.
  Connections& connections = conn.shared->connections;
  connections.arm(conn, Connections::Phase::header, Clock::now() + headerLimit);
  bhttp::read_header(conn.socket, conn.buffer, parser, ec);
  if (!connections.settle(conn)) return false;
  if (ec) {
    bool clientGone = ec == bhttp::error::end_of_stream || ec == net::error::eof ||
                      ec == net::error::connection_reset;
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
    // A client that stops sending the body it announced must not hold its connection (and a
    // place under the cap) for ever: the skip has the drain's time.
    connections.arm(conn, Connections::Phase::drain, Clock::now() + kDrainTime);
    bodyDone = skipBody(body, kSkipLimit);
    if (!connections.settle(conn)) return false;
  }
  if (!bodyDone) keepAlive = false;

  writeReply(conn, reply, headOnly, keepAlive, ec);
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
    platform::runDetached([shared = shared_] { shared->connections.watch(); });
    for (;;) {
      auto conn = std::make_unique<Connection>(shared_);
      beast::error_code ec;
      acceptor_.accept(conn->socket, ec);
      if (ec) {
        AcceptFailure failure = classify(ec);
        if (failure == AcceptFailure::listenerBroken) return;
        if (failure == AcceptFailure::shortOfResources) shared_->connections.relieve(kAcceptPause);
        if (failure == AcceptFailure::retryLater) std::this_thread::sleep_for(kAcceptPause);
        continue;
      }
      shared_->connections.admit(*conn);
      conn->admitted = true;
      try {
        platform::runDetached([c = std::move(conn), routes, headerLimit]() mutable {
          serveConnection(std::move(c), *routes, headerLimit);
        });
      } catch (const std::system_error&) {
        // No thread to be had: the connection, already moved into the thread's function, was
        // closed with it. Make room as for any other shortage.
        shared_->connections.relieve(kAcceptPause);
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
