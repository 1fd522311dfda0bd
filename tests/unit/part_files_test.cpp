// A part file that is being written must never be taken for one that a crashed writer left
// behind, and one left behind must not block its name for ever. Runs on both sides of the seam.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/files.hpp"

namespace kavelin {
namespace {

namespace fs = std::filesystem;

class PartFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = fs::temp_directory_path() / ("kavelin-part-" + std::to_string(stamp));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string at(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
};

TEST_F(PartFiles, AHeldPartFileStaysAndAnUnheldOneIsRemoved) {
  std::string part = at("a.jpg.part");
  auto made = platform::createHeld(part, 0644);
  ASSERT_TRUE(made && *made);
  ASSERT_TRUE(platform::writeFile(**made, "abc", 3));

  // A second open of the same file, as another request or program would make, finds it held.
  EXPECT_FALSE(platform::removeStale(part));
  EXPECT_TRUE(fs::exists(part));

  ASSERT_TRUE(platform::closeFile(**made));
  EXPECT_TRUE(platform::removeStale(part));
  EXPECT_FALSE(fs::exists(part));
  // Removed once: the name is free again and can be held anew.
  auto again = platform::createHeld(part, 0644);
  ASSERT_TRUE(again && *again);
  ASSERT_TRUE(platform::closeFile(**again));
}

TEST_F(PartFiles, AHeldFileMovedToItsFinalNameIsWhole) {
  std::string part = at("b.jpg.part");
  std::string final = at("b.jpg");
  auto made = platform::createHeld(part, 0644);
  ASSERT_TRUE(made && *made);
  ASSERT_TRUE(platform::writeFile(**made, "whole", 5));
  ASSERT_TRUE(platform::moveToNewName(part, final));
  ASSERT_TRUE(platform::closeFile(**made));
  auto read = platform::readWholeFile(final);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "whole");
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(PartFiles, ATakenNameIsNotHeldAndNothingButARegularFileIsRemoved) {
  std::string taken = at("c.jpg.part");
  {
    auto made = platform::createNew(taken, 0644);
    ASSERT_TRUE(made && *made);
    ASSERT_TRUE(platform::closeFile(**made));
  }
  auto held = platform::createHeld(taken, 0644);
  ASSERT_TRUE(held);
  EXPECT_FALSE(*held);  // ok and empty: the caller moves on to another name

  fs::create_directory(at("d.jpg.part"));
  EXPECT_FALSE(platform::removeStale(at("d.jpg.part")));
  EXPECT_TRUE(fs::is_directory(at("d.jpg.part")));
  EXPECT_FALSE(platform::removeStale(at("missing.part")));
}

}  // namespace
}  // namespace kavelin
