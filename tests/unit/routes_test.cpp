#include "server/routes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kavelin {
namespace {

// Every path the program answers, with its frame, in the order the table registers them. A
// path whose subsystem is not built yet is listed with the work that brings it.
struct Row {
  const char* path;
  const char* frame;
  const char* comingWith;  // nullptr: in the table now
};
const Row kPaths[] = {
    {"/", "page", nullptr},
    {"/kit", "page", nullptr},
    {"/api/ping", "api", nullptr},
    {"/api/put", "own", nullptr},
    {"/api/opendir", "api+body", nullptr},
    {"/api/state", "api", nullptr},
    {"/api/accept", "api", nullptr},
    {"/api/draft", "api+body", nullptr},
    {"/api/data", "api+body", nullptr},
    {"/api/backupfile", "api+body", nullptr},
    {"/api/csv", "api+body", nullptr},
    {"/api/backups", "api", nullptr},
    {"/api/backupread", "api", nullptr},
    {"/api/print", "api+body", nullptr},
    {"/api/pdf", "api+body", nullptr},
    {"/api/docx", "api+body", nullptr},
    {"/api/folder", "api", nullptr},
    {"/api/link", "api+body", nullptr},
    {"/api/news", "api", nullptr},
    {"/api/adseen", "api+body", nullptr},
    {"/api/quit", "api", nullptr},
    {"/gosite", "bare", nullptr},
    {"/alive", "bare", nullptr},
};

TEST(RouteTable, HoldsEveryBuiltPathOnceWithItsFrameInOrder) {
  ASSERT_EQ(std::size(kPaths), 23u);
  std::vector<Route> table = routeTable([] {});
  std::size_t at = 0;
  std::map<std::string, int> seen;
  for (const Row& row : kPaths) {
    if (row.comingWith) continue;
    ASSERT_LT(at, table.size()) << row.path << " is missing";
    EXPECT_EQ(table[at].path, row.path) << "row " << at;
    EXPECT_EQ(frameName(table[at].frame), row.frame) << row.path;
    ++at;
  }
  for (const Route& route : table) ++seen[std::string(route.path)];
  EXPECT_EQ(at, table.size()) << "the table holds a path the program does not answer";
  for (const auto& [path, count] : seen) EXPECT_EQ(count, 1) << path;
}

}  // namespace
}  // namespace kavelin
