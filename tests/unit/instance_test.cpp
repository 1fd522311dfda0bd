// A second start recognises a running instance only by the marks of its page.
#include <gtest/gtest.h>

#include "shell/instance.hpp"

namespace kavelin {
namespace {

TEST(InstanceFromPage, ReadsTheFirstOfEachMark) {
  struct Case {
    const char* what;
    const char* page;
    bool found;
    const char* version;
    const char* token;
  };
  const Case cases[] = {
      {"all three marks",
       R"(<html data-app="Merovak" data-version="1.0.0"><script>var TOKEN = "0a9f";</script>)",
       true, "1.0.0", "0a9f"},
      {"the first version and token count",
       R"(data-version="2.1" data-app="Merovak" data-version="1.0.0" var TOKEN = "ab" var TOKEN = "cd")",
       true, "2.1", "ab"},
      {"no version, no token", R"(<html data-app="Merovak">)", true, "", ""},
      {"a token line with upper-case digits is no token line",
       R"(data-app="Merovak" var TOKEN = "AB12")", true, "", ""},
      {"another program of the maker", R"(data-app="Orvanel" data-version="1.0.0")", false, "", ""},
      {"AppId with another case", R"(data-app="merovak" data-version="1.0.0")", false, "", ""},
      {"AppId as a prefix", R"(data-app="MerovakPlus" data-version="1.0.0")", false, "", ""},
      {"only the first data-app counts", R"(data-app="Other" data-app="Merovak")", false, "", ""},
      {"no marks", "<html><body>hello</body></html>", false, "", ""},
      {"empty", "", false, "", ""},
  };
  for (const Case& c : cases) {
    RunningInstance got = instanceFromPage(c.page);
    EXPECT_EQ(got.found, c.found) << c.what;
    EXPECT_EQ(got.version, c.version) << c.what;
    EXPECT_EQ(got.token, c.token) << c.what;
  }
}

}  // namespace
}  // namespace kavelin
