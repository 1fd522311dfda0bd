// The launcher of the headless printer and the removal of its scratch folder: a program waited
// for leaves nothing running when it ends, its temporary files go where it is told, a status
// counts only when the program ended by itself; a tree is removed without following a link out
// of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/files.hpp"
#include "platform/platform.hpp"

namespace kavelin {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = fs::temp_directory_path() / ("kavelin-run-" + std::to_string(stamp));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string at(const std::string& name) const { return (root_ / name).string(); }
  std::string read(const std::string& name) const {
    std::ifstream in(root_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root_;
};

bool running(pid_t pid) {
  // A process that has ended but not yet been reaped by its new parent still answers.
  for (int i = 0; i < 100; ++i) {
    if (::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text(std::istreambuf_iterator<char>(stat), {});
    if (text.find(") Z ") != std::string::npos) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

using RunWithDeadline = Scratch;

TEST_F(RunWithDeadline, AProgramThatEndsInTimeTakesWhatItLeftRunningWithIt) {
  auto status = platform::runWithDeadline(
      {"/bin/sh", "-c", "sleep 30 & echo $! > " + at("helper") + "; exit 0"}, milliseconds(10000));
  ASSERT_EQ(status, 0);
  pid_t helper = std::stoi(read("helper"));
  EXPECT_FALSE(running(helper)) << "the helper it started is gone with it";
}

TEST_F(RunWithDeadline, ItsTemporaryFilesGoWhereItIsTold) {
  std::string temp = at("tmp");
  fs::create_directories(temp);
  std::string script = "printf %s \"$TMPDIR\" > " + at("said");
  ASSERT_EQ(platform::runWithDeadline({"/bin/sh", "-c", script}, milliseconds(10000), temp), 0);
  EXPECT_EQ(read("said"), temp);
  const char* was = ::getenv("TMPDIR");
  std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  ::setenv("TMPDIR", "/elsewhere", 1);
  auto status = platform::runWithDeadline({"/bin/sh", "-c", script}, milliseconds(10000));
  if (saved) {
    ::setenv("TMPDIR", saved->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_EQ(status, 0);
  EXPECT_EQ(read("said"), "/elsewhere") << "without a folder, the program's own";
}

TEST_F(RunWithDeadline, AStatusCountsOnlyWhenTheProgramEndedByItself) {
  struct Case {
    const char* what;
    std::string script;
    std::optional<int> status;
  };
  const Case cases[] = {
      {"ends well", "exit 0", 0},
      {"ends with a status", "exit 3", 3},
      {"crashes", "kill -SEGV $$", std::nullopt},
      {"hangs past the deadline", "sleep 30", std::nullopt},
  };
  for (const auto& c : cases) {
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::runWithDeadline({"/bin/sh", "-c", c.script}, milliseconds(1500)), c.status)
        << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5)) << c.what;
  }
}

using RemoveTree = Scratch;

TEST_F(RemoveTree, ATreeGoesWholeAndALinkInItIsRemovedNotFollowed) {
  fs::create_directories(root_ / "outside");
  std::ofstream(root_ / "outside" / "keep") << "the person's";
  fs::create_directories(root_ / "tree" / "a" / "b");
  std::ofstream(root_ / "tree" / "a" / "b" / "file") << "x";
  std::ofstream(root_ / "tree" / "top") << "y";
  fs::create_directory_symlink(root_ / "outside", root_ / "tree" / "a" / "to-outside");
  fs::create_symlink(root_ / "outside" / "keep", root_ / "tree" / "to-keep");

  ASSERT_TRUE(platform::removeTree(at("tree")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "tree")));
  EXPECT_EQ(read("outside/keep"), "the person's");
  EXPECT_TRUE(platform::removeTree(at("tree"))) << "nothing there is nothing left";
}

TEST_F(RemoveTree, ANewFolderIsNeverOneThatWasThere) {
  EXPECT_EQ(platform::createFolder(at("new"), 0700).value(), true);
  EXPECT_EQ(platform::createFolder(at("new"), 0700).value(), false);
  fs::create_directory_symlink(root_ / "new", root_ / "link");
  EXPECT_EQ(platform::createFolder(at("link"), 0700).value(), false) << "a link is taken, not used";
  EXPECT_EQ(fs::status(root_ / "new").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(platform::createFolder(at("missing/parent"), 0700).ok());
}

}  // namespace
}  // namespace kavelin
