#include "server/connections.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kavelin::http {
namespace {

using namespace std::chrono_literals;
using Clock = Connections::Clock;
using Id = Connections::Id;

constexpr auto kHeaderLimit = 10s;

// A table of three places, which keeps the one connection that began waiting for a request
// last for a second, on a clock that moves only when the test moves it. Each connection has a
// name, and its cut records that name.
struct Table {
  std::atomic<Clock::time_point> now{Clock::time_point{} + 1h};
  std::vector<std::string> cuts;
  Connections table{ConnectionRules{.cap = 3, .keptWaiting = 1, .grace = 1s, .honestRate = 4096},
                    [this] { return now.load(); }};
  std::map<std::string, Id> ids;

  void pass(Clock::duration d) { now = now.load() + d; }

  std::optional<Id> tryAdmit(const std::string& name) {
    auto id = table.tryAdmit([this, name] { cuts.push_back(name); });
    if (id) ids[name] = *id;
    return id;
  }
  Id admit(const std::string& name) {
    auto id = tryAdmit(name);
    EXPECT_TRUE(id) << name << " found no room";
    return id.value_or(0);
  }
  Id operator[](const std::string& name) { return ids.at(name); }

  // A connection that waits for its next request.
  void idle(const std::string& name) { table.awaitRequest(admit(name), kHeaderLimit); }
  // A connection whose request header of 100 bytes has come, now waiting on its client.
  void request(const std::string& name) {
    idle(name);
    table.requestStarted(ids.at(name), 100);
    table.awaitClient(ids.at(name));
  }
  // The request moves bytes, and waits on its client again.
  void moves(const std::string& name, std::uint64_t bytes) {
    table.moved(ids.at(name), bytes);
    table.awaitClient(ids.at(name));
  }
  // The request sends bytesPerSecond for a number of seconds.
  void streams(const std::string& name, std::uint64_t bytesPerSecond, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      pass(1s);
      moves(name, bytesPerSecond);
    }
  }
  // The program works on the request: no wait on the client.
  void works(const std::string& name) { table.moved(ids.at(name), 0); }
};

// Which connection a newcomer pushes out when all three places are taken.
TEST(Connections, PushesOutTheConnectionThatMovedTheLeast) {
  struct Case {
    const char* what;
    std::function<void(Table&)> setup;
    std::vector<std::string> cut;  // empty: the newcomer finds no room
  };
  const std::vector<Case> cases = {
      {"between requests, the one that has waited longest",
       [](Table& t) {
         t.idle("a");
         t.pass(1s);
         t.idle("b");
         t.pass(1s);
         t.idle("c");
         t.pass(1s);
       },
       {"a"}},
      {"of slow bodies, the one with the fewest bytes, whichever waited longest",
       [](Table& t) {
         t.request("a");
         t.request("b");
         t.request("c");
         t.pass(11s);  // the headers fall out of the count
         t.moves("a", 20);
         t.pass(500ms);
         t.moves("b", 5);
         t.moves("c", 30);
         t.pass(1s);
       },
       {"b"}},
      {"bytes older than 10 s no longer count",
       [](Table& t) {
         t.request("a");
         t.moves("a", 30000);
         t.request("b");
         t.request("c");
         t.pass(6s);
         t.moves("b", 200);
         t.moves("c", 300);
         t.pass(5s);
         t.moves("a", 10);
         t.pass(1s);
       },
       {"a"}},
      {"between requests goes before a request that moved as little",
       [](Table& t) {
         t.request("a");
         t.request("b");
         t.pass(11s);
         t.idle("c");
         t.pass(1s);
       },
       {"c"}},
      {"never one the program works on, however long",
       [](Table& t) {
         t.request("a");
         t.works("a");
         t.request("b");
         t.request("c");
         t.pass(60s);
         t.moves("b", 50);
         t.moves("c", 30);
         t.pass(1s);
       },
       {"c"}},
      {"an upload of 64 kB/s stays, one of a byte a second goes",
       [](Table& t) {
         t.request("a");
         t.request("b");
         t.request("c");
         for (int i = 0; i < 20; ++i) {
           t.pass(1s);
           t.moves("a", 64000);
           t.moves("b", 1);
           t.moves("c", 64000);
         }
       },
       {"b"}},
      {"an upload is honest from its first moments",
       [](Table& t) {
         t.request("b");
         t.streams("b", 3000, 12);  // below 4 KiB/s, though 30 kB in the last 10 s
         t.request("c");
         t.works("c");
         t.idle("a");
         t.pass(1s);
         t.table.requestStarted(t["a"], 200);
         t.table.awaitClient(t["a"]);
         t.pass(1500ms);
         t.moves("a", 6500);  // 6,700 bytes in 1.5 s
       },
       {"b"}},
      {"the one that began waiting for a request last stays its first second",
       [](Table& t) {
         t.request("a");
         t.request("b");
         t.pass(11s);
         t.moves("a", 500);
         t.moves("b", 400);
         t.idle("c");
         t.pass(900ms);
       },
       {"b"}},
      {"a request stays in its first second, however slow",
       [](Table& t) {
         t.request("a");
         t.request("b");
         t.pass(11s);
         t.moves("a", 500);
         t.moves("b", 400);
         t.request("c");  // its header alone is 100 bytes
         t.pass(900ms);
       },
       {"b"}},
      {"the others waiting for a request go before any request, however fresh",
       [](Table& t) {
         t.request("a");
         t.pass(11s);
         t.idle("b");
         t.pass(100ms);
         t.idle("c");
         t.pass(100ms);
       },
       {"b"}},
      {"nobody may go: the newcomer waits",
       [](Table& t) {
         t.request("b");
         t.works("b");
         t.pass(30s);
         t.request("a");
         t.streams("a", 64000, 12);
         t.idle("c");
         t.pass(100ms);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table t;
    c.setup(t);
    ASSERT_TRUE(t.cuts.empty()) << "a cut before the table was full";
    bool admitted = t.tryAdmit("new").has_value();
    EXPECT_EQ(t.cuts, c.cut);
    EXPECT_EQ(admitted, !c.cut.empty());
  }
}

TEST(Connections, KeepsTheLastToWaitForARequestForItsFirstSecondOnly) {
  Table t;
  t.request("a");
  t.request("b");
  t.pass(11s);
  t.moves("a", 20);
  t.moves("b", 10);
  t.idle("c");
  t.pass(500ms);
  t.idle("new");
  EXPECT_EQ(t.cuts, std::vector<std::string>{"b"});
  t.table.leave(t["b"]);
  t.table.requestStarted(t["new"], 100);
  t.pass(500ms);
  EXPECT_TRUE(t.tryAdmit("next"));
  EXPECT_EQ(t.cuts, (std::vector<std::string>{"b", "c"})) << "c has waited a second";
}

TEST(Connections, KeepsToTheCapAndPushesOutEachConnectionOnce) {
  Table t;
  t.idle("a");
  t.pass(1s);
  t.idle("b");
  t.pass(1s);
  t.idle("c");
  t.pass(1s);
  t.table.leave(t["b"]);
  t.idle("d");
  EXPECT_TRUE(t.cuts.empty()) << "a place that was left is free";
  t.pass(1s);

  t.idle("e");
  t.pass(1s);
  // "a" is cut but has not left yet: it counts as gone, and is not cut again.
  t.idle("f");
  EXPECT_EQ(t.cuts, (std::vector<std::string>{"a", "c"}));
}

TEST(Connections, CutsAtTheDeadlineUnlessTheWaitEndsFirst) {
  Table t;
  Clock::time_point start = t.now;
  t.idle("a");  // header due at start + 10 s
  t.pass(1s);
  t.idle("b");  // header due at start + 11 s, but it comes
  t.idle("c");
  t.table.requestStarted(t["c"], 100);
  t.table.setDeadline(t["c"], 2s);  // a drain, due at start + 3 s
  t.pass(4s);
  EXPECT_TRUE(t.table.requestStarted(t["b"], 100));

  t.now = start + 2900ms;
  EXPECT_EQ(t.table.cutOverdue(), start + 3s);
  EXPECT_TRUE(t.cuts.empty());
  t.now = start + 3s;
  EXPECT_EQ(t.table.cutOverdue(), start + 10s);
  EXPECT_EQ(t.cuts, std::vector<std::string>{"c"});
  EXPECT_FALSE(t.table.awaitClient(t["c"])) << "a cut connection never waits again";
  EXPECT_FALSE(t.table.clearDeadline(t["c"]));

  t.now = start + 10s;
  EXPECT_EQ(t.table.cutOverdue(), std::nullopt);
  EXPECT_EQ(t.cuts, (std::vector<std::string>{"c", "a"}));
  EXPECT_FALSE(t.table.requestStarted(t["a"], 100));
  t.now = start + 60s;
  t.table.cutOverdue();
  EXPECT_EQ(t.cuts.size(), 2u) << "a header that came is not cut later";
}

TEST(Connections, TheTimerWakesForAnEarlierDeadline) {
  Connections table;
  std::promise<void> cut;
  Id late = table.admit([] {});
  Id early = table.admit([&cut] { cut.set_value(); });
  auto start = Clock::now();
  std::jthread timer([&table](std::stop_token stop) { table.watch(stop); });
  table.awaitRequest(late, 60s);
  std::this_thread::sleep_for(20ms);
  table.awaitRequest(early, 50ms);
  ASSERT_EQ(cut.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_FALSE(table.requestStarted(early, 0));
  EXPECT_TRUE(table.requestStarted(late, 0));
}

TEST(Connections, ANewConnectionWaitsForRoom) {
  Table t;
  t.request("a");
  t.works("a");
  t.request("b");
  t.works("b");
  t.idle("c");  // a newcomer
  std::future<Id> next = std::async(std::launch::async, [&t] { return t.table.admit([] {}); });
  EXPECT_EQ(next.wait_for(200ms), std::future_status::timeout);
  t.table.leave(t["a"]);
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(t.cuts.empty());
}

TEST(Connections, ReliefPushesOneOutAndWaitsForItToLeave) {
  Table t;
  t.request("a");
  t.works("a");
  std::promise<void> cut;
  Id b = t.table.tryAdmit([&cut] { cut.set_value(); }).value();
  t.table.awaitRequest(b, kHeaderLimit);
  t.pass(1s);
  std::future<void> relieved = std::async(std::launch::async, [&t] { t.table.relieve(30s); });
  ASSERT_EQ(cut.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(relieved.wait_for(50ms), std::future_status::timeout) << "it waits for the leave";
  t.table.leave(b);
  ASSERT_EQ(relieved.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(t.cuts.empty()) << "the request the program works on stays";
}

}  // namespace
}  // namespace kavelin::http
