// Names from the page become names on disk; these cases are what keeps them inside their folder
// and keeps the person's files from being replaced.
#include <gtest/gtest.h>
#include <unistd.h>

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
    EXPECT_EQ(freePath(root_.string(), "photo", ".jpg"), at(c.expected))
        << "with " << c.present.size() << " present, expected " << c.expected;
  }
}

TEST_F(OnDisk, FreePathTakesALinkToAFileAsTaken) {
  touch("target.txt");
  fs::create_symlink(root_ / "target.txt", root_ / "photo.jpg");
  EXPECT_EQ(freePath(root_.string(), "photo", ".jpg"), at("photo (2).jpg"));
}

TEST_F(OnDisk, FreePathGivesUpAfterTenThousand) {
  touch("a.csv");
  for (int n = 2; n <= 10000; ++n) touch("a (" + std::to_string(n) + ").csv");
  EXPECT_EQ(freePath(root_.string(), "a", ".csv"), std::nullopt);
  fs::remove(root_ / "a (10000).csv");
  EXPECT_EQ(freePath(root_.string(), "a", ".csv"), at("a (10000).csv"));
}

TEST_F(OnDisk, WriteFileSafeCreatesParentsAndReplacesWhole) {
  fs::path target = root_ / "deep" / "er" / "prefs.json";
  EXPECT_EQ(writeFileSafe(target.string(), "{\"a\":1}"), std::nullopt);
  EXPECT_EQ(read(target), "{\"a\":1}");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  EXPECT_EQ(writeFileSafe(target.string(), "2"), std::nullopt);
  EXPECT_EQ(read(target), "2");
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
  EXPECT_EQ(writeFileSafe(target.string(), ""), std::nullopt);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(OnDisk, WriteFileSafeKeepsTheOldTargetWhenTheRenameFails) {
  // A folder in the target's place cannot be replaced by a file.
  fs::create_directories(root_ / "data.json" / "inside");
  auto error = writeFileSafe(at("data.json"), "new");
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  EXPECT_TRUE(fs::is_directory(root_ / "data.json" / "inside"));
  EXPECT_EQ(read(root_ / "data.json.tmp"), "new");
}

TEST_F(OnDisk, WriteFileSafeReportsTheSystemErrorForAnUnusableParent) {
  touch("file");
  auto error = writeFileSafe(at("file/below/x.json"), "x");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "Not a directory");
}

TEST_F(OnDisk, WriteFileSafeOverwritesALeftOverTemporaryFile) {
  touch("d.json.tmp", "stale stale stale");
  touch("d.json", "old");
  EXPECT_EQ(writeFileSafe(at("d.json"), "new"), std::nullopt);
  EXPECT_EQ(read(root_ / "d.json"), "new");
  EXPECT_FALSE(fs::exists(root_ / "d.json.tmp"));
}

}  // namespace
}  // namespace kavelin
