// Safe names and safe writes on a Windows file system: backslash paths, names that differ only
// by case, device names, Hebrew names, paths past the old length limit and file times.
#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "store/new_file.hpp"
#include "store/safe_names.hpp"
#include "win_test.hpp"

namespace kavelin {
namespace {

using namespace wintest;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void touch(const fs::path& path, const std::string& bytes = "x") {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string pathOf(const Result<std::string>& r) {
  return r.ok() ? *r : "failed: " + r.error();
}

TEST(WindowsPaths, AreJoinedWithBackslashesInCleanForm) {
  EXPECT_EQ(platform::joinPath("C:\\base", "a b"), "C:\\base\\a b");
  EXPECT_EQ(platform::joinPath("C:/base//x/../", "y"), "C:\\base\\y");
  EXPECT_EQ(platform::cleanPath("C:/Users/x/./Documents/"), "C:\\Users\\x\\Documents\\");
  EXPECT_EQ(platform::joinPath("", "Documents"), "Documents");
  EXPECT_EQ(platform::parentPath("C:\\a\\b.txt"), "C:\\a");
  EXPECT_EQ(platform::fileName("C:\\a\\b.txt"), "b.txt");
  EXPECT_EQ(safeDir("C:\\base", {"a/b", "..", "", "c"}), "C:\\base\\a b\\c");
  EXPECT_EQ(safeDir("C:\\base", {"../..", "C:\\Windows", "\\\\server\\share"}),
            "C:\\base\\C Windows\\server share");
}

class WindowsDisk : public ::testing::Test {
 protected:
  Scratch scratch_{L"disk"};
  std::string root() const { return utf8(scratch_.path()); }
};

TEST_F(WindowsDisk, FreePathCountsNamesThatDifferOnlyByCaseAndDeviceNamesAsTaken) {
  struct Case {
    std::string base;
    std::string present;  // empty: none
    std::string expected;
  };
  const Case cases[] = {
      {"photo", "", "photo.jpg"},
      {"photo", "Photo.JPG", "photo (2).jpg"},  // one file on this system
      {"NUL", "", "NUL (2).jpg"},
      {"con", "", "con (2).jpg"},
      {"Com1", "", "Com1 (2).jpg"},
      {"LPT9", "", "LPT9 (2).jpg"},
      {"COM0", "", "COM0 (2).jpg"},
      {"lpt0", "", "lpt0 (2).jpg"},
      {"COM\xC2\xB9", "", "COM\xC2\xB9 (2).jpg"},  // COM¹
      {"lpt\xC2\xB3", "", "lpt\xC2\xB3 (2).jpg"},  // lpt³
      {"CONIN$", "", "CONIN$ (2).jpg"},
      {"aux ", "", "aux  (2).jpg"},
      {"console", "", "console.jpg"},
      {"COM10", "", "COM10.jpg"},
      {"COM\xC2\xB4", "", "COM\xC2\xB4.jpg"},  // an accent, no digit
      // The device is named by the part before the first dot, so the number goes there too.
      {"con.2019", "", "con (2).2019.jpg"},
      {"Aux.Party", "", "Aux (2).Party.jpg"},
      {"nul.backup.2024", "", "nul (2).backup.2024.jpg"},
      {"com1.scan", "", "com1 (2).scan.jpg"},
      {"LPT1.clip", "", "LPT1 (2).clip.jpg"},
      {"prn .x", "", "prn  (2).x.jpg"},
      {"conout$.log", "", "conout$ (2).log.jpg"},
      {"con.2019", "CON (2).2019.JPG", "con (3).2019.jpg"},
      {"console.2019", "", "console.2019.jpg"},
      {"a.con", "", "a.con.jpg"},
      {".con", "", ".con.jpg"},
  };
  for (const auto& c : cases) {
    fs::remove_all(scratch_.path());
    fs::create_directories(scratch_.path());
    if (!c.present.empty()) touch(scratch_.path() / wide(c.present));
    EXPECT_EQ(pathOf(freePath(root(), c.base, ".jpg")), scratch_.at(c.expected)) << c.base;
  }
}

TEST_F(WindowsDisk, CreateNewNeverOpensAnExistingEntry) {
  touch(scratch_.path() / L"taken.txt", "keep");
  fs::create_directory(scratch_.path() / L"folder");
  for (const char* name : {"taken.txt", "TAKEN.TXT", "folder", "nul.txt"}) {
    auto created = platform::createNew(scratch_.at(name), 0644);
    ASSERT_TRUE(created.ok()) << name << ": " << created.error();
    EXPECT_FALSE(*created) << name;
  }
  EXPECT_EQ(read(scratch_.path() / L"taken.txt"), "keep");
  auto fresh = platform::createNew(scratch_.at("fresh.txt"), 0644);
  ASSERT_TRUE(fresh.ok() && *fresh);
  EXPECT_TRUE(platform::writeFile(**fresh, "new", 3).ok());
  EXPECT_TRUE(platform::closeFile(**fresh).ok());
  EXPECT_EQ(read(scratch_.path() / L"fresh.txt"), "new");
}

TEST_F(WindowsDisk, HebrewNamesAreWrittenListedAndRead) {
  std::string folder = scratch_.at("\xD7\xAA\xD7\x9E\xD7\x95\xD7\xA0\xD7\x95\xD7\xAA");  // תמונות
  ASSERT_TRUE(platform::makeFolders(folder, 0755).ok());
  auto path = writeNewFile(folder, "\xD7\x93\xD7\x95\xD7\x97", ".csv", "a,b\n");  // דוח
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, folder + "\\\xD7\x93\xD7\x95\xD7\x97.csv");
  fs::path onDisk =
      scratch_.path() / L"\u05EA\u05DE\u05D5\u05E0\u05D5\u05EA" / L"\u05D3\u05D5\u05D7.csv";
  EXPECT_EQ(read(onDisk), "a,b\n");
  auto names = platform::listFolder(folder);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, std::vector<std::string>{"\xD7\x93\xD7\x95\xD7\x97.csv"});
  auto again = writeNewFile(folder, "\xD7\x93\xD7\x95\xD7\x97", ".csv", "c\n");
  EXPECT_EQ(pathOf(again), folder + "\\\xD7\x93\xD7\x95\xD7\x97 (2).csv");
  auto whole = platform::readWholeFile(*path);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, "a,b\n");
}

TEST_F(WindowsDisk, WriteFileSafeReplacesWholeAndKeepsAFolderInTheWay) {
  std::string target = scratch_.at("deep\\er\\prefs.json");
  ASSERT_TRUE(writeFileSafe(target, "{\"a\":1}").ok());
  EXPECT_TRUE(writeFileSafe(target, "2").ok());
  EXPECT_EQ(read(wide(target)), "2");
  std::vector<std::wstring> left;
  for (const auto& e : fs::directory_iterator(scratch_.path() / L"deep" / L"er")) {
    left.push_back(e.path().filename().wstring());
  }
  EXPECT_EQ(left, std::vector<std::wstring>{L"prefs.json"});

  fs::create_directories(scratch_.path() / L"data.json" / L"inside");
  auto written = writeFileSafe(scratch_.at("data.json"), "new");
  ASSERT_FALSE(written.ok());
  EXPECT_FALSE(written.error().empty());
  EXPECT_TRUE(fs::is_directory(scratch_.path() / L"data.json" / L"inside"));

  touch(scratch_.path() / L"file");
  auto below = writeFileSafe(scratch_.at("file\\below\\x.json"), "x");
  EXPECT_FALSE(below.ok());
}

// A page that reads its draft while saving the next one: Windows refuses the replace while the
// reader holds the old file open, so the save waits until the reader lets go.
TEST_F(WindowsDisk, WriteFileSafeWaitsForAReaderOfTheOldFile) {
  std::string target = scratch_.at("draft.json");
  ASSERT_TRUE(writeFileSafe(target, "old").ok());
  HANDLE reader = CreateFileW(wide(target).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::thread done([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CloseHandle(reader);
  });
  Status written = writeFileSafe(target, "new");
  done.join();
  EXPECT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(read(wide(target)), "new");
  std::vector<std::wstring> left;
  for (const auto& e : fs::directory_iterator(scratch_.path())) {
    left.push_back(e.path().filename().wstring());
  }
  EXPECT_EQ(left, std::vector<std::wstring>{L"draft.json"});
}

TEST_F(WindowsDisk, RenameNoReplaceLeavesATakenNameAlone) {
  touch(scratch_.path() / L"a.part", "new");
  touch(scratch_.path() / L"A.jpg", "old");
  EXPECT_EQ(platform::renameNoReplace(scratch_.at("a.part"), scratch_.at("a.jpg")),
            platform::RenameResult::exists);
  EXPECT_EQ(read(scratch_.path() / L"A.jpg"), "old");
  EXPECT_EQ(platform::renameNoReplace(scratch_.at("a.part"), scratch_.at("b.jpg")),
            platform::RenameResult::done);
  EXPECT_EQ(read(scratch_.path() / L"b.jpg"), "new");
}

// A dated folder chain under a long Documents path passes the old limit of 260 characters.
TEST_F(WindowsDisk, PathsPastTheOldLengthLimitWork) {
  std::string folder = root();
  while (folder.size() < 300) folder = platform::joinPath(folder, std::string(50, 'd'));
  ASSERT_TRUE(platform::makeFolders(folder, 0755).ok());
  std::string file = platform::joinPath(folder, "photo.jpg");
  ASSERT_GT(file.size(), 300u);
  ASSERT_TRUE(writeFileSafe(file, "bytes").ok());
  auto whole = platform::readWholeFile(file);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(*whole, "bytes");
  platform::Entry entry = platform::entryAt(file);
  EXPECT_EQ(entry.kind, platform::EntryKind::file);
  EXPECT_EQ(entry.size, 5u);
  EXPECT_EQ(pathOf(freePath(folder, "photo", ".jpg")), platform::joinPath(folder, "photo (2).jpg"));
  auto names = platform::listFolder(folder);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names->size(), 1u);
}

// The print scratch folder: made new or not at all, removed whole with a read-only file in it
// and a Hebrew name; a file for the person appears through its part file, which a new writer
// clears when nobody holds it.
TEST_F(WindowsDisk, ScratchFoldersAndPartFilesComeAndGo) {
  std::string folder = platform::joinPath(root(), "הדפסה");
  EXPECT_EQ(platform::createFolder(folder, 0700).value(), true);
  EXPECT_EQ(platform::createFolder(folder, 0700).value(), false);
  ASSERT_TRUE(platform::makeFolders(platform::joinPath(folder, "profile\\Default"), 0700).ok());
  fs::path inner =
      scratch_.path() / L"\u05D4\u05D3\u05E4\u05E1\u05D4" / L"profile" / L"Default" / L"x";
  touch(inner);
  fs::permissions(inner, fs::perms::owner_read);
  ASSERT_TRUE(platform::removeTree(folder).ok());
  EXPECT_EQ(platform::entryAt(folder).kind, platform::EntryKind::none);
  EXPECT_TRUE(platform::removeTree(folder).ok()) << "nothing there is nothing left";

  touch(scratch_.path() / L"list.csv.part", "a crash's half file");
  auto written = writeNewFile(root(), "list", ".csv", "whole");
  EXPECT_EQ(pathOf(written), scratch_.at("list.csv"));
  EXPECT_EQ(read(scratch_.path() / L"list.csv"), "whole");
  EXPECT_EQ(platform::entryAt(scratch_.at("list.csv.part")).kind, platform::EntryKind::none);
}

TEST_F(WindowsDisk, FileTimesAreSetToTheMillisecond) {
  touch(scratch_.path() / L"t.jpg");
  const std::int64_t taken = 1622550896789;  // 2021-06-01 12:34:56.789 UTC
  ASSERT_TRUE(platform::setFileTimes(scratch_.at("t.jpg"), taken));
  EXPECT_EQ(platform::entryAt(scratch_.at("t.jpg")).modifiedMs, taken);
  auto written = fs::last_write_time(scratch_.path() / L"t.jpg");
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  EXPECT_EQ(seconds.count(), taken / 1000);
  EXPECT_FALSE(platform::setFileTimes(scratch_.at("missing.jpg"), taken));
}

}  // namespace
}  // namespace kavelin
