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

}  // namespace
}  // namespace kavelin
