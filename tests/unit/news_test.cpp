#include "site/news.hpp"

#include <gtest/gtest.h>

namespace kavelin {
namespace {

TEST(NewerThan, ComparesTheFirstThreePartsAsNumbers) {
  struct Case {
    const char* feed;
    const char* own;
    bool newer;
  } cases[] = {
      {"1.10.0", "1.9.0", true},
      {"1.9.0", "1.10.0", false},  // not as text
      {"2", "1.99.99", true},
      {"1.0.0", "1.0.0", false},
      {"1.02.0", "1.2", false},  // leading zeros spell the same number
      {"1.0.0.9", "1.0.0", false},
      {"1.0.1-beta", "1.0.0", true},
      {"ver2.0.0", "1.0.0", false},
      {"1..1", "1.0.0", true},
      {"", "0.0.0", false},
      // Longer than any machine integer: still compared by value.
      {"1.0.100000000000000000000001", "1.0.100000000000000000000000", true},
      {"1.0.99999999999999999999", "1.0.100000000000000000000", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(newerThan(c.feed, c.own), c.newer) << c.feed << " against " << c.own;
  }
}

TEST(NewsCache, FreshForLessThanThirtyMinutes) {
  using namespace std::chrono;
  NewsCache cache;
  auto t = NewsCache::Clock::now();
  EXPECT_FALSE(cache.fresh(t)) << "an empty cache is never fresh";
  cache.builtAt = t;
  EXPECT_TRUE(cache.fresh(t + seconds(1799)));
  EXPECT_FALSE(cache.fresh(t + seconds(1800)));
}

}  // namespace
}  // namespace kavelin
