/*
 * Keeps the open connections in one table under one mutex and ends some of them to make room or
 * because a deadline came. After admission a connection reports its phase through the calls that
 * take its id, until leave erases it. pushOut and the timer both end a connection through cut,
 * which marks the entry but keeps it in the table; a call that returns false is how the connection
 * learns of it. Threads waiting for room sleep on changed_, the timer on timerWake_.
 */
#include "server/connections.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace kavelin::http {
namespace {

// How often a new connection that found no room looks again: a connection's first second of
// waiting passes, or a request stops being honest, without anyone telling.
constexpr auto kRecheck = std::chrono::milliseconds(50);

}  // namespace

void Connections::Window::add(std::int64_t second, std::uint64_t bytes) {
  // The slots form a ring: second 23 lands in slot 3 and replaces what second 13 left there.
  Slot& slot = slots_[static_cast<std::size_t>(second % kWindowSeconds)];
  if (slot.second != second) slot = Slot{second, 0};
  slot.bytes += bytes;
}

std::uint64_t Connections::Window::sum(std::int64_t second) const {
  std::uint64_t total = 0;
  for (const Slot& slot : slots_) {
    // A slot not reused since may be stale: at second 25 the bytes of second 16 count and those of
    // 15 do not. A slot never used holds -1.
    if (slot.second >= 0 && second - slot.second < kWindowSeconds) total += slot.bytes;
  }
  return total;
}

Connections::Connections(ConnectionRules rules, std::function<Clock::time_point()> now)
    : rules_(rules), now_(std::move(now)), epoch_(now_()) {}

std::optional<Connections::Id> Connections::tryAdmit(Cut cut) {
  Hold hold(mutex_);
  return enter(cut);
}

Connections::Id Connections::admit(Cut cut) {
  Hold hold(mutex_);
  for (;;) {
    if (auto id = enter(cut)) return *id;
    changed_.wait_for(mutex_, kRecheck);
  }
}

std::optional<Connections::Id> Connections::enter(Cut& cut) {
  // Entries already cut are still in the table but take no place: with a cap of 448, 450 entries
  // of which 3 are leaving count as 447, and a new one enters.
  while (entries_.size() - leaving_ >= rules_.cap) {
    if (!pushOut()) return std::nullopt;
  }
  Id id = ++lastId_;
  // The cut is moved only once there is room, so admit can try again with the same one after a
  // failure.
  entries_[id].end = std::move(cut);
  return id;
}

void Connections::leave(Id id) {
  Hold hold(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  dropDeadline(it->second);
  if (it->second.cut) --leaving_;
  entries_.erase(it);
  ++left_;
  changed_.notify_all();
}

void Connections::awaitRequest(Id id, Clock::duration limit) {
  Hold hold(mutex_);
  Entry& e = entry(id);
  // A cut connection gets no new deadline, or the timer would call its end a second time and count
  // it twice in leaving_.
  if (e.cut) return;
  e.phase = Phase::request;
  e.waitingSince = now_();
  arm(id, e, e.waitingSince + limit);
  changed_.notify_all();
}

bool Connections::requestStarted(Id id, std::uint64_t headerBytes) {
  Hold hold(mutex_);
  Entry& e = entry(id);
  // The header's deadline must go here, or it would cut the request while the program works on it.
  dropDeadline(e);
  Clock::time_point now = now_();
  e.phase = Phase::working;
  e.requestStart = now;
  // Bytes of an earlier request on the same connection must not make this one look honest.
  e.window.clear();
  e.window.add(second(now), headerBytes);
  return !e.cut;
}

bool Connections::awaitClient(Id id) {
  Hold hold(mutex_);
  Entry& e = entry(id);
  if (e.cut) return false;
  e.phase = Phase::client;
  e.waitingSince = now_();
  return true;
}

bool Connections::moved(Id id, std::uint64_t bytes) {
  Hold hold(mutex_);
  Entry& e = entry(id);
  e.phase = Phase::working;
  e.window.add(second(now_()), bytes);
  return !e.cut;
}

void Connections::setDeadline(Id id, Clock::duration limit) {
  Hold hold(mutex_);
  Entry& e = entry(id);
  if (e.cut) return;
  arm(id, e, now_() + limit);
}

bool Connections::clearDeadline(Id id) {
  Hold hold(mutex_);
  Entry& e = entry(id);
  dropDeadline(e);
  return !e.cut;
}

void Connections::relieve(Clock::duration pause) {
  Hold hold(mutex_);
  pushOut();
  std::uint64_t before = left_;
  auto until = Clock::now() + pause;
  // changed_ also wakes when a connection starts waiting for a request, so only a changed left_ or
  // the timeout ends the wait.
  while (left_ == before && changed_.wait_until(mutex_, until) == std::cv_status::no_timeout) {
  }
}

std::optional<Connections::Clock::time_point> Connections::cutOverdue() {
  Hold hold(mutex_);
  return cutOverdueLocked();
}

void Connections::watch(std::stop_token stop) {
  // Takes the lock to wake the timer, so that a stop cannot fall between the check below and
  // the wait.
  std::stop_callback wake(stop, [this] {
    Hold hold(mutex_);
    timerWake_.notify_all();
  });
  Hold hold(mutex_);
  while (!stop.stop_requested()) {
    if (auto next = cutOverdueLocked()) {
      // A copy of the deadline: its connection may be gone while this waits.
      Clock::time_point first = *next;
      timerWake_.wait_until(mutex_, first);
    } else {
      timerWake_.wait(mutex_);
    }
  }
}

Connections::Entry& Connections::entry(Id id) {
  // Throws for an id that is not in the table, so the calls that use it must come before leave,
  // which itself ignores an unknown id.
  return entries_.at(id);
}

std::int64_t Connections::second(Clock::time_point t) const {
  // Never negative, since the result picks a slot in the window.
  return std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(t - epoch_).count());
}

bool Connections::honest(const Entry& e, Clock::time_point now) const {
  auto counted = std::clamp<Clock::duration>(now - e.requestStart, Clock::duration::zero(),
                                             std::chrono::seconds(kWindowSeconds));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(counted).count();
  // With the usual rate of 4096, a request 2.5 s old needs 10240 bytes; from 10 s on the need
  // stays at 40960.
  std::uint64_t needed = rules_.honestRate * static_cast<std::uint64_t>(ms) / 1000;
  return e.window.sum(second(now)) >= needed;
}

bool Connections::pushOut() {
  Clock::time_point now = now_();
  Entry* victim = longestWaitingForARequest(now);
  if (!victim) victim = slowestRequest(now);
  if (!victim) return false;
  cut(*victim);
  return true;
}

Connections::Entry* Connections::longestWaitingForARequest(Clock::time_point now) {
  std::vector<Entry*> waiting;
  for (auto& item : entries_) {
    Entry& e = item.second;
    if (!e.cut && e.phase == Phase::request) waiting.push_back(&e);
  }
  std::sort(waiting.begin(), waiting.end(),
            [](const Entry* a, const Entry* b) { return a->waitingSince < b->waitingSince; });
  std::size_t kept = std::min(waiting.size(), rules_.keptWaiting);
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    // The oldest stands first. With 20 waiting and 16 kept it goes at any age; with 16 or fewer it
    // goes only once it has waited for the grace time.
    bool newest = i >= waiting.size() - kept;
    if (!newest || now - waiting[i]->waitingSince >= rules_.grace) return waiting[i];
  }
  return nullptr;
}

Connections::Entry* Connections::slowestRequest(Clock::time_point now) {
  std::int64_t nowSecond = second(now);
  Entry* slowest = nullptr;
  std::pair<std::uint64_t, Clock::time_point> least;
  for (auto& item : entries_) {
    Entry& e = item.second;
    if (e.cut || e.phase != Phase::client || now - e.requestStart < rules_.grace) continue;
    if (honest(e, now)) continue;
    // Pairs compare by bytes first, so the waiting time decides only between requests that moved
    // equally little.
    std::pair key{e.window.sum(nowSecond), e.waitingSince};
    if (!slowest || key < least) {
      slowest = &e;
      least = key;
    }
  }
  return slowest;
}

void Connections::cut(Entry& e) {
  // Taking the deadline out keeps the timer from cutting the entry again, and is also what moves
  // the loop in cutOverdueLocked forward.
  dropDeadline(e);
  e.cut = true;
  ++leaving_;
  // The connection's own thread may be blocked on its socket: ending it there is what the cut
  // is for. Its socket stays open until leave, which waits for this lock.
  e.end();
}

void Connections::arm(Id id, Entry& e, Clock::time_point deadline) {
  dropDeadline(e);
  auto it = deadlines_.emplace(deadline, id);
  // A multimap iterator stays valid while other deadlines come and go, so the entry can later
  // erase exactly its own, even among equal times.
  e.deadline = it;
  if (it == deadlines_.begin()) timerWake_.notify_one();
}

void Connections::dropDeadline(Entry& e) {
  if (!e.deadline) return;
  deadlines_.erase(*e.deadline);
  e.deadline.reset();
}

std::optional<Connections::Clock::time_point> Connections::cutOverdueLocked() {
  Clock::time_point now = now_();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    cut(entry(deadlines_.begin()->second));
  }
  if (deadlines_.empty()) return std::nullopt;
  return deadlines_.begin()->first;
}

}  // namespace kavelin::http
