// Names from the page become names on disk; these cases are what keeps them inside their folder
// and keeps the person's files from being replaced.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "store/safe_names.hpp"

namespace kavelin {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  std::string text;
  std::string fallback;
  std::string expected;
};

TEST(SafeName, CleansEveryKindOfText) {
  const std::string seventy(70, 'x');
  const std::string sixty(60, 'x');
  const NameCase cases[] = {
      {"  a<b>c  ", "x", "a b c"},
      {"a::b", "x", "a b"},
      {"a/b\\c", "x", "a b c"},
      {"a|b?c*d\"e", "x", "a b c d e"},
      {"report. . .", "x", "report"},
      {"a. . .", "x", "a"},
      {"...", "x", "x"},
      {".", "x", "x"},
      {"..", "x", "x"},
      {".hidden", "x", ".hidden"},
      {"<>:\"/\\|?*", "x", "x"},
      {" \t<> \n ", "x", "x"},
      {"<>", "", ""},
      {"", "photo", "photo"},
      {"//", " fallback. ", " fallback. "},
      {"חופשה באילת 2023.תמונות", "x", "חופשה באילת 2023.תמונות"},
      {"a\tb", "x", "a b"},
      {"a \t \n b", "x", "a b"},
      {"a\r\n\r\nb", "x", "a b"},
      {std::string("a\0b", 3), "x", "a b"},
      {"a\x01\x1f"
       "b",
       "x", "a b"},
      {"a\u00a0\u2003\u3000b\u2028", "x", "a b"},
      {"\u0085a\u2029", "x", "a"},
      {"(1) it's [ok] {x} #%&!", "x", "(1) it's [ok] {x} #%&!"},
      {"IMG_0001.JPG", "x", "IMG_0001.JPG"},
      {"a\x7f"
       "b",
       "x",
       "a\x7f"
       "b"},
      {"a\xff"
       "b",
       "x",
       "a\uFFFD"
       "b"},
      {"\xe2\x82", "x", "\uFFFD\uFFFD"},
      {seventy, "x", sixty},
      {std::string(59, 'x') + " yz", "x", std::string(59, 'x') + " "},
      {std::string(59, 'x') + ".yz", "x", std::string(59, 'x') + "."},
      {std::string(70, 'x') + "...", "x", sixty},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safeName(c.text, c.fallback), c.expected) << "text: " << c.text;
  }
}

TEST(SafeName, CountsCodePointsNotBytes) {
  std::string alef70;
  for (int i = 0; i < 70; ++i) alef70 += "א";
  std::string alef60;
  for (int i = 0; i < 60; ++i) alef60 += "א";
  EXPECT_EQ(safeName(alef70, "x"), alef60);
  std::string emoji61;
  for (int i = 0; i < 61; ++i) emoji61 += "\U0001F600";
  EXPECT_EQ(safeName(emoji61, "x").size(), 60u * 4);
}

TEST(SafeDir, AddsOneLevelPerUsableSegment) {
  struct Case {
    std::vector<std::string> segments;
    std::string expected;
  };
  const Case cases[] = {
      {{"a/b", "..", "", "c"}, "/base/a b/c"},
      {{"run", "2023", "05 - May"}, "/base/run/2023/05 - May"},
      {{}, "/base"},
      {{"..", ".", "...", "<>", "  "}, "/base"},
      {{"../..", "/etc", "C:\\Windows"}, "/base/etc/C Windows"},
      {{"~", "$HOME"}, "/base/~/$HOME"},
      {{std::string("a\0b", 3)}, "/base/a b"},
  };
  for (const auto& c : cases) {
    std::ostringstream what;
    for (const auto& s : c.segments) what << '[' << s << ']';
    EXPECT_EQ(safeDir("/base", c.segments), c.expected) << what.str();
  }
}

class OnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kavelin-safe-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void touch(const std::string& name, const std::string& bytes = "x") {
    std::ofstream(root_ / name, std::ios::binary) << bytes;
  }
  std::string at(const std::string& name) const { return (root_ / name).string(); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string pathOf(const Result<std::string>& r) {
    return r.ok() ? *r : "failed: " + r.error();
  }
  static std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path root_;
};

TEST_F(OnDisk, FreePathNumbersPastTakenNames) {
  struct Case {
    std::vector<std::string> present;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "photo.jpg"},
      {{"photo.jpg"}, "photo (2).jpg"},
      {{"photo.jpg", "photo (2).jpg"}, "photo (3).jpg"},
      {{"photo (2).jpg"}, "photo.jpg"},
      {{"photo.jpg", "photo (3).jpg"}, "photo (2).jpg"},
      {{"photo.jpg/"}, "photo (2).jpg"},  // a folder of that name is taken too
      {{"Photo.jpg"}, "photo.jpg"},       // names differ by case on this system
  };
  for (const auto& c : cases) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto& p : c.present) {
      if (p.back() == '/') {
        fs::create_directory(root_ / p.substr(0, p.size() - 1));
      } else {
        touch(p);
      }
    }
    EXPECT_EQ(pathOf(freePath(root_.string(), "photo", ".jpg")), at(c.expected))
        << "with " << c.present.size() << " present, expected " << c.expected;
  }
}

TEST_F(OnDisk, FreePathTakesAnyLinkAsTaken) {
  touch("target.txt");
  fs::create_symlink(root_ / "target.txt", root_ / "photo.jpg");
  fs::create_symlink(root_ / "nowhere", root_ / "photo (2).jpg");  // dangling
  EXPECT_EQ(pathOf(freePath(root_.string(), "photo", ".jpg")), at("photo (3).jpg"));
}

TEST_F(OnDisk, FreePathGivesUpAfterTenThousand) {
  touch("a.csv");
  for (int n = 2; n <= 10000; ++n) touch("a (" + std::to_string(n) + ").csv");
  EXPECT_FALSE(freePath(root_.string(), "a", ".csv").ok());
  fs::remove(root_ / "a (10000).csv");
  EXPECT_EQ(pathOf(freePath(root_.string(), "a", ".csv")), at("a (10000).csv"));
}

TEST_F(OnDisk, WriteFileSafeCreatesParentsAndReplacesWhole) {
  fs::path target = root_ / "deep" / "er" / "prefs.json";
  EXPECT_TRUE(writeFileSafe(target.string(), "{\"a\":1}").ok());
  EXPECT_EQ(read(target), "{\"a\":1}");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  EXPECT_TRUE(writeFileSafe(target.string(), "2").ok());
  EXPECT_EQ(read(target), "2");
  EXPECT_EQ(names(target.parent_path()), std::vector<std::string>{"prefs.json"});
  EXPECT_TRUE(writeFileSafe(target.string(), "").ok());
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(OnDisk, WriteFileSafeKeepsTheOldTargetWhenTheRenameFails) {
  // A folder in the target's place cannot be replaced by a file.
  fs::create_directories(root_ / "data.json" / "inside");
  auto written = writeFileSafe(at("data.json"), "new");
  ASSERT_FALSE(written.ok());
  EXPECT_FALSE(written.error().empty());
  EXPECT_TRUE(fs::is_directory(root_ / "data.json" / "inside"));
  EXPECT_EQ(names(root_), std::vector<std::string>{"data.json"});  // no temporary file left
}

TEST_F(OnDisk, WriteFileSafeReportsTheSystemErrorForAnUnusableParent) {
  touch("file");
  auto written = writeFileSafe(at("file/below/x.json"), "x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Not a directory");
}

// Each writer has a temporary file of its own, so a file or a link planted under the old fixed
// temporary name is neither written through nor removed.
TEST_F(OnDisk, WriteFileSafeNeverWritesThroughAPlantedTemporaryName) {
  touch("outside.txt", "keep");
  touch("d.json", "old");
  fs::create_symlink(root_ / "outside.txt", root_ / "d.json.tmp");
  EXPECT_TRUE(writeFileSafe(at("d.json"), "new").ok());
  EXPECT_EQ(read(root_ / "d.json"), "new");
  EXPECT_EQ(read(root_ / "outside.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink(root_ / "d.json.tmp"));
  EXPECT_EQ(names(root_), (std::vector<std::string>{"d.json", "d.json.tmp", "outside.txt"}));
}

}  // namespace
}  // namespace kavelin
