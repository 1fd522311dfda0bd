#include "store/work_data.hpp"

#include <gtest/gtest.h>

namespace kavelin {
namespace {

std::vector<std::string> days(int first, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "data-2024-%02d-%02d.json", 1 + (first + i) / 28,
                  1 + (first + i) % 28);
    out.push_back(name);
  }
  return out;
}

TEST(TrimBackups, KeepsTheNewestFortyNames) {
  EXPECT_TRUE(backupsToRemove(days(0, 40)).empty());
  EXPECT_TRUE(backupsToRemove({}).empty());

  // Listed in any order, the smallest names go.
  auto names = days(0, 43);
  std::reverse(names.begin(), names.end());
  EXPECT_EQ(backupsToRemove(names),
            (std::vector<std::string>{"data-2024-01-01.json", "data-2024-01-02.json",
                                      "data-2024-01-03.json"}));
}

TEST(TrimBackups, CountsEveryDataEntryAndIgnoresOthers) {
  auto names = days(0, 40);
  // A stray name sorts after every date, so a dated backup goes first; a leftover temporary
  // file counts too. Names without the prefix are never touched.
  names.push_back("data-notes.txt");
  names.push_back("data-2023-12-31.json.tmp");
  names.push_back("notes.txt");
  names.push_back("Data-2000-01-01.json");
  EXPECT_EQ(backupsToRemove(names),
            (std::vector<std::string>{"data-2023-12-31.json.tmp", "data-2024-01-01.json"}));
}

}  // namespace
}  // namespace kavelin
