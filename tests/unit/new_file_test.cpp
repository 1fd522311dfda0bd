// A new file for the person goes through a part file of its own and takes its free name only
// when whole: a held part file keeps its name taken, one a crash left is cleared away, and a
// write that fails leaves nothing.
#include "store/new_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace kavelin {
namespace {

namespace fs = std::filesystem;

class NewFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = fs::temp_directory_path() / ("kavelin-new-" + std::to_string(stamp));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string folder() const { return root_.string(); }
  std::string at(const std::string& name) const { return (root_ / name).string(); }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root_)) out.insert(e.path().filename().string());
    return out;
  }
  void put(const std::string& name, const std::string& text) const {
    std::ofstream(root_ / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    auto text = platform::readWholeFile(at(name));
    return text ? *text : "(missing)";
  }

  fs::path root_;
};

TEST_F(NewFile, TheContentIsWrittenToAPartFileAndAppearsUnderItsNameOnlyWhenWhole) {
  std::set<std::string> seen;
  auto path = writeNewFileWith(folder(), "list", ".csv", kPartSuffix, [&](platform::FileHandle f) {
    seen = names();
    return platform::writeFile(f, "a,b", 3);
  });
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, at("list.csv"));
  EXPECT_EQ(seen, std::set<std::string>{"list.csv.part"}) << "while it is written";
  EXPECT_EQ(names(), std::set<std::string>{"list.csv"});
  EXPECT_EQ(read("list.csv"), "a,b");
  EXPECT_EQ(fs::status(at("list.csv")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST_F(NewFile, APartFileACrashLeftIsClearedAndOneBeingWrittenKeepsItsNameTaken) {
  put("left.docx.part", "a crash's half file");
  auto left = writeNewFile(folder(), "left", ".docx", "whole");
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(*left, at("left.docx"));
  EXPECT_EQ(names(), std::set<std::string>{"left.docx"});

  // Another writer holds its part file: that name is not free, the next one is.
  auto other = platform::createHeld(at("busy.docx.part"), 0644);
  ASSERT_TRUE(other && *other);
  auto busy = writeNewFile(folder(), "busy", ".docx", "mine");
  ASSERT_TRUE(busy.ok());
  EXPECT_EQ(*busy, at("busy (2).docx"));
  EXPECT_EQ(read("busy (2).docx"), "mine");
  ASSERT_TRUE(platform::closeFile(**other));
  EXPECT_TRUE(fs::exists(at("busy.docx.part"))) << "another writer's part file is never touched";
}

TEST_F(NewFile, AFailedWriteLeavesNothingAndAFileOfTheNameIsNeverReplaced) {
  auto failed = writeNewFileWith(folder(), "x", ".pdf", ".part.pdf",
                                 [](platform::FileHandle) -> Status { return fail("no room"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no room");
  EXPECT_TRUE(names().empty());

  put("x.pdf", "the person's");
  // The name is taken between the choice and the move: the whole file takes the next free name.
  auto moved = writeNewFileWith(folder(), "y", ".pdf", ".part.pdf", [&](platform::FileHandle f) {
    put("y.pdf", "made meanwhile");
    return platform::writeFile(f, "%PDF-", 5);
  });
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(*moved, at("y (2).pdf"));
  EXPECT_EQ(read("x.pdf"), "the person's");
  EXPECT_EQ(read("y.pdf"), "made meanwhile");
  EXPECT_EQ(read("y (2).pdf"), "%PDF-");
  EXPECT_EQ(names(), (std::set<std::string>{"x.pdf", "y.pdf", "y (2).pdf"}));
}

}  // namespace
}  // namespace kavelin
