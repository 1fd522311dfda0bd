#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http.hpp"

namespace kavelin {
namespace {

// The copy route reads its folder chain from every value of "p" and its name from the first of
// "n", both by these two.
TEST(Query, GivesEveryValueOfANameInOrderAndItsFirstAlone) {
  struct Case {
    const char* query;
    const char* name;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"p=run&n=a.jpg&p=2023&p=05+-+May", "p", {"run", "2023", "05 - May"}},
      {"n=first.jpg&n=second.jpg", "n", {"first.jpg", "second.jpg"}},
      {"p&p=&x=1", "p", {"", ""}},
      {"%70=a%2Fb&pp=no&P=no", "p", {"a/b"}},
      {"", "p", {}},
      {"n=x", "p", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::queryValues(c.query, c.name), c.values) << c.query;
    http::Request req;
    req.query = c.query;
    EXPECT_EQ(req.queryParam(c.name), c.values.empty() ? "" : c.values.front()) << c.query;
  }
}

}  // namespace
}  // namespace kavelin
