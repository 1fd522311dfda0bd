// The open connections of one listener: how many may be open at once, which one makes room for
// a new one, and the deadlines of header reads and drains. It knows nothing of sockets: each
// connection comes with a cut, which the table calls to end it (the transport shuts its socket
// down, and the thread blocked on that socket returns).
//
// Making room. While the cap is reached, a new connection pushes one out. Only a connection
// that waits on its client may go (for a request header, for body bytes, or for the client to
// take a reply), never one the program is working on; in this order:
//   1. A connection waiting for a request, the one that has waited longest first: closing it
//      loses no work. The 16 that began waiting last are kept for their first second, because
//      a request may be on its way (the page's, while slow bodies hold every other place).
//   2. A slow request: the one that has moved the fewest bytes in the last 10 s, counted in
//      both directions since its header was read, then the one that has waited longest. An
//      honest request is never pushed out: one that has moved at least 4 KiB a second over the
//      last 10 s, or since its header was read when that is more recent (an upload of 64 kB/s
//      is honest, a body sent a byte now and then is not). Nor is a request in its first
//      second: slow bodies that come back as soon as they are pushed out then take places no
//      faster than the cap a second, and cannot crowd out the connections kept in 1.
// When nobody may go, the new connection waits.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <unordered_map>

#include "base/locks.hpp"

namespace kavelin::http {

// The figures of the rule above; tests choose their own.
struct ConnectionRules {
  // Open connections at most. With the usual limit of 1,024 open files, every connection can hold a
  // socket and an upload's file at once and still leave over a hundred descriptors for the rest of
  // the program (the feed client, the PDF printer, reading prefs and backups).
  std::size_t cap = 448;
  // How many of the connections that began waiting for a request last are kept, and for how
  // long after they began; a request is kept as long after its header.
  std::size_t keptWaiting = 16;
  std::chrono::milliseconds grace{1000};
  // Bytes a second, both directions together, that make a request honest.
  std::uint64_t honestRate = 4 * 1024;
};

class Connections {
 public:
  // A clock that does not jump when the system's date is changed.
  using Clock = std::chrono::steady_clock;
  using Id = std::uint64_t;
  // Ends the connection. Called at most once, with the table's lock held: it must not call back
  // into the table.
  using Cut = std::function<void()>;

  // How far back the bytes a request has moved are counted, to the second.
  static constexpr int kWindowSeconds = 10;

  // now judges ages, rates and deadlines; tests pass a clock of their own. Waits (in admit,
  // relieve and watch) always run on the steady clock.
  explicit Connections(ConnectionRules rules = {},
                       std::function<Clock::time_point()> now = Clock::now);
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Counts a new connection in, pushing one out while the cap is reached. Returns nothing,
  // and counts nothing in, when the cap is reached and no connection may be pushed out.
  std::optional<Id> tryAdmit(Cut cut) KAVELIN_EXCLUDES(mutex_);
  // As tryAdmit, but waits until there is room.
  Id admit(Cut cut) KAVELIN_EXCLUDES(mutex_);
  // Counts a connection out. After this the table never calls its cut.
  void leave(Id id) KAVELIN_EXCLUDES(mutex_);

  // The connection waits for a request header; it is cut when limit has passed.
  void awaitRequest(Id id, Clock::duration limit) KAVELIN_EXCLUDES(mutex_);
  // The header was read (headerBytes of it): a request starts, which the program works on.
  // False when the connection was cut meanwhile.
  bool requestStarted(Id id, std::uint64_t headerBytes) KAVELIN_EXCLUDES(mutex_);
  // The connection waits on its client: to read body bytes or to write a reply. False when it
  // was cut.
  bool awaitClient(Id id) KAVELIN_EXCLUDES(mutex_);
  // The wait on the client is over, having moved this many bytes; the program works on the
  // request again. False when the connection was cut meanwhile.
  bool moved(Id id, std::uint64_t bytes) KAVELIN_EXCLUDES(mutex_);
  // The connection is cut when limit has passed, unless clearDeadline comes first (a skip or a
  // drain).
  void setDeadline(Id id, Clock::duration limit) KAVELIN_EXCLUDES(mutex_);
  // False when the connection was cut meanwhile.
  bool clearDeadline(Id id) KAVELIN_EXCLUDES(mutex_);

  // After the system had no descriptor or memory for a new connection: pushes one out by the
  // rule above and waits until some connection has left, at most pause.
  void relieve(Clock::duration pause) KAVELIN_EXCLUDES(mutex_);
  // Cuts every connection whose deadline has come. Returns the earliest deadline left.
  std::optional<Clock::time_point> cutOverdue() KAVELIN_EXCLUDES(mutex_);
  // The timer: cuts each connection at its deadline, until stop is requested.
  void watch(std::stop_token stop = {}) KAVELIN_EXCLUDES(mutex_);

 private:
  enum class Phase { working, request, client };
  using Deadlines = std::multimap<Clock::time_point, Id>;

  // Bytes moved per second over the last kWindowSeconds seconds.
  class Window {
   public:
    void add(std::int64_t second, std::uint64_t bytes);
    std::uint64_t sum(std::int64_t second) const;
    void clear() { slots_ = {}; }

   private:
    struct Slot {
      std::int64_t second = -1;
      std::uint64_t bytes = 0;
    };
    std::array<Slot, kWindowSeconds> slots_{};
  };

  struct Entry {
    Cut end;
    Phase phase = Phase::working;
    // When the current wait on the client began.
    Clock::time_point waitingSince;
    // When the request in progress started (its header was read).
    Clock::time_point requestStart;
    Window window;
    std::optional<Deadlines::iterator> deadline;
    bool cut = false;
  };

  std::optional<Id> enter(Cut& cut) KAVELIN_REQUIRES(mutex_);
  Entry* longestWaitingForARequest(Clock::time_point now) KAVELIN_REQUIRES(mutex_);
  Entry* slowestRequest(Clock::time_point now) KAVELIN_REQUIRES(mutex_);
  Entry& entry(Id id) KAVELIN_REQUIRES(mutex_);
  std::int64_t second(Clock::time_point t) const;
  bool honest(const Entry& e, Clock::time_point now) const;
  // Cuts the connection the rule above picks. False when nobody may go.
  bool pushOut() KAVELIN_REQUIRES(mutex_);
  void cut(Entry& e) KAVELIN_REQUIRES(mutex_);
  void arm(Id id, Entry& e, Clock::time_point deadline) KAVELIN_REQUIRES(mutex_);
  void dropDeadline(Entry& e) KAVELIN_REQUIRES(mutex_);
  std::optional<Clock::time_point> cutOverdueLocked() KAVELIN_REQUIRES(mutex_);

  const ConnectionRules rules_;
  const std::function<Clock::time_point()> now_;
  const Clock::time_point epoch_;

  Mutex mutex_;
  // Woken when the earliest deadline changes.
  std::condition_variable_any timerWake_;
  // Woken when a connection leaves or starts waiting for a request.
  std::condition_variable_any changed_;
  std::unordered_map<Id, Entry> entries_ KAVELIN_GUARDED_BY(mutex_);
  Deadlines deadlines_ KAVELIN_GUARDED_BY(mutex_);
  Id lastId_ KAVELIN_GUARDED_BY(mutex_) = 0;
  // Cut but not yet counted out: they are on their way and make room.
  std::size_t leaving_ KAVELIN_GUARDED_BY(mutex_) = 0;
  std::uint64_t left_ KAVELIN_GUARDED_BY(mutex_) = 0;
};

}  // namespace kavelin::http
