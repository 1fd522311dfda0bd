#include "server/routes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kavelin {
namespace {

// Every path the program answers, with its frame, in the order the table registers them.
struct Row {
  const char* path;
  const char* frame;
};
const Row kPaths[] = {
    {"/", "page"},
    {"/kit", "page"},
    {"/api/ping", "api"},
    {"/api/put", "own"},
    {"/api/puts", "own"},
    {"/api/space", "api"},
    {"/api/opendir", "api+body"},
    {"/api/state", "api"},
    {"/api/accept", "api"},
    {"/api/draft", "api+body"},
    {"/api/data", "api+body"},
    {"/api/backupfile", "api+body"},
    {"/api/csv", "api+body"},
    {"/api/backups", "api"},
    {"/api/backupread", "api"},
    {"/api/print", "api+body"},
    {"/api/pdf", "api+body"},
    {"/api/docx", "api+body"},
    {"/api/folder", "api"},
    {"/api/link", "api+body"},
    {"/api/news", "api"},
    {"/api/adseen", "api+body"},
    {"/api/quit", "api"},
    {"/api/hold", "api"},
    {"/gosite", "bare"},
    {"/alive", "bare"},
};

TEST(RouteTable, HoldsEveryPathOnceWithItsFrameInOrder) {
  ASSERT_EQ(std::size(kPaths), 26u);
  std::vector<Route> table = routeTable([] {});
  std::size_t at = 0;
  std::map<std::string, int> seen;
  for (const Row& row : kPaths) {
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
