#include "docs/print_jobs.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kavelin {
namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;

// A table on a clock that moves only when the test moves it.
struct FrozenTable {
  JobClock::time_point now{};
  JobTable table{[this] { return now; }};
};

TEST(JobTable, KeepsAJobOfExactlyTwoHoursAndPurgesAnOlderOneOnTheNextFiling) {
  FrozenTable t;
  std::string old = t.table.addJob(std::string(R"({"a":1})"), std::vector<std::string>{"p"});

  t.now += hours(2);
  std::string atTwoHours = t.table.addJob(std::nullopt, std::nullopt);
  ASSERT_TRUE(t.table.getJob(old)) << "a job of exactly two hours stays";

  t.now += nanoseconds(1);
  // Older than two hours, but no job has been filed since: still served, any number of times.
  ASSERT_TRUE(t.table.getJob(old));
  ASSERT_TRUE(t.table.getJob(old));

  std::string next = t.table.addJob(std::nullopt, std::nullopt);
  EXPECT_FALSE(t.table.getJob(old)) << "the next filing purges it";
  EXPECT_TRUE(t.table.getJob(atTwoHours));
  EXPECT_TRUE(t.table.getJob(next));
}

TEST(JobTable, GivesBackWhatWasFiledUnderFreshIds) {
  FrozenTable t;
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    std::string id = t.table.addJob(std::nullopt, std::nullopt);
    EXPECT_EQ(id.size(), 20u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 50u);

  std::string id = t.table.addJob(std::string(R"( {"x" : 1.50} )"), std::vector<std::string>{});
  std::optional<PrintJob> found = t.table.getJob(id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Data, std::optional<std::string>(R"( {"x" : 1.50} )"));
  ASSERT_TRUE(found->Parts);
  EXPECT_TRUE(found->Parts->empty()) << "an empty list stays a list";

  std::optional<PrintJob> bare = t.table.getJob(*ids.begin());
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->Data);
  EXPECT_FALSE(bare->Parts);
  EXPECT_FALSE(t.table.getJob("0123456789abcdef0123"));
  EXPECT_FALSE(t.table.getJob(""));
}

TEST(JobTable, DropsTheOldestJobsFirstBeyondItsCountOrItsBytes) {
  JobClock::time_point now{};
  auto clock = [&] { return now; };
  struct Case {
    const char* what;
    std::size_t maxJobs;
    std::size_t maxBytes;
    std::vector<std::size_t> sizes;  // the bytes of each job filed, data and parts together
    std::vector<bool> kept;          // which of them the table holds afterwards
  };
  const Case cases[] = {
      {"the count", 3, 1000, {1, 1, 1, 1, 1}, {false, false, true, true, true}},
      {"the bytes", 64, 10, {4, 4, 4, 1}, {false, true, true, true}},
      {"the bytes, several old ones for one large new one",
       64,
       10,
       {3, 3, 3, 9},
       {false, false, false, true}},
      {"a job larger than all stays alone rather than not at all", 64, 10, {2, 11}, {false, true}},
      {"within both, nothing goes", 4, 10, {2, 2, 2, 2}, {true, true, true, true}},
  };
  for (const auto& c : cases) {
    JobTable table(clock, c.maxJobs, c.maxBytes);
    std::vector<std::string> ids;
    for (std::size_t size : c.sizes) {
      // Half of it data, half parts: both count.
      std::string data(size / 2, 'd');
      std::vector<std::string> parts{std::string(size - size / 2, 'p')};
      ids.push_back(table.addJob(data, parts));
      now += std::chrono::seconds(1);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(table.getJob(ids[i]).has_value(), c.kept[i]) << c.what << ", job " << i;
    }
  }
}

TEST(JobTable, HoldsAtMostItsOwnLimits) {
  static_assert(JobTable::kMaxJobs == 64);
  static_assert(JobTable::kMaxBytes == 256u << 20);
  JobClock::time_point now{};
  JobTable table([&] { return now; });
  std::vector<std::string> ids;
  for (int i = 0; i < 65; ++i) ids.push_back(table.addJob(std::nullopt, std::nullopt));
  EXPECT_FALSE(table.getJob(ids.front())) << "the 65th filing drops the first";
  EXPECT_TRUE(table.getJob(ids[1]));
  EXPECT_TRUE(table.getJob(ids.back()));
}

}  // namespace
}  // namespace kavelin
