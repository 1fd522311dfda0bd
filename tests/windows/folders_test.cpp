// The folder locations on Windows: the environment and the shell are asked afresh on every call,
// each with its fallback, and paths are Windows paths in UTF-8.
#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "shell/folders.hpp"
#include "store/safe_names.hpp"
#include "win_test.hpp"

namespace kavelin {
namespace {

using namespace wintest;

TEST(WindowsFolders, FollowTheEnvironmentAndFallBackToTheTemporaryFolder) {
  Scratch scratch(L"folders");
  EnvScope env;
  env.set(L"APPDATA", wide(scratch.at("Roaming")));
  env.set(L"LOCALAPPDATA", wide(scratch.at("Local//x\\..")));
  EXPECT_EQ(configDir(), scratch.at("Roaming") + "\\Merovak");
  EXPECT_EQ(dataPath(), scratch.at("Roaming") + "\\Merovak\\data.json");
  EXPECT_EQ(backupDir(), scratch.at("Roaming") + "\\Merovak\\backups");
  EXPECT_EQ(localDir(), scratch.at("Local") + "\\Merovak") << "joined in clean form";

  env.set(L"APPDATA", std::nullopt);
  env.set(L"LOCALAPPDATA", L"");
  env.set(L"TMP", wide(scratch.at("tmp")));
  EXPECT_EQ(configDir(), scratch.at("tmp") + "\\Merovak");
  EXPECT_EQ(localDir(), scratch.at("tmp") + "\\Merovak");
}

TEST(WindowsFolders, HebrewFoldersReachTheSystemAsTheyAre) {
  Scratch scratch(L"hebrew");
  EnvScope env;
  env.set(L"APPDATA", (scratch.path() / L"\u05E0\u05EA\u05D5\u05E0\u05D9\u05DD").wstring());
  ASSERT_TRUE(writeFileSafe(dataPath(), "{\"a\":1}").ok());
  fs::path written =
      scratch.path() / L"\u05E0\u05EA\u05D5\u05E0\u05D9\u05DD" / L"Merovak" / L"data.json";
  EXPECT_TRUE(fs::is_regular_file(written));
  EXPECT_EQ(fs::file_size(written), 7u);
}

// The shell reads the Documents folder from the person's settings on every call.
class MovedDocuments : public ::testing::Test {
 protected:
  static constexpr wchar_t kKey[] =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  void SetUp() override {
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_),
              ERROR_SUCCESS);
    wchar_t value[MAX_PATH + 1];
    DWORD size = sizeof value;
    DWORD type = 0;
    if (RegQueryValueExW(key_, L"Personal", nullptr, &type, reinterpret_cast<BYTE*>(value),
                         &size) == ERROR_SUCCESS) {
      old_ = std::wstring(value, size / sizeof(wchar_t) - 1);
      oldType_ = type;
    }
  }
  void TearDown() override {
    if (old_) {
      RegSetValueExW(key_, L"Personal", 0, oldType_, reinterpret_cast<const BYTE*>(old_->c_str()),
                     static_cast<DWORD>((old_->size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key_);
  }
  void moveTo(const std::wstring& folder) {
    RegSetValueExW(key_, L"Personal", 0, REG_EXPAND_SZ,
                   reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  }
  HKEY key_ = nullptr;
  std::optional<std::wstring> old_;
  DWORD oldType_ = REG_EXPAND_SZ;
};

TEST_F(MovedDocuments, TheOutputFolderFollowsWithoutARestart) {
  std::string before = documentsDir();
  EXPECT_TRUE(fs::path(wide(before)).is_absolute()) << before;
  EXPECT_EQ(fs::path(wide(before)).filename(), L"Documents");

  Scratch scratch(L"moved");
  fs::path moved = scratch.path() / L"Moved Docs";
  fs::create_directories(moved);
  moveTo(moved.wstring());
  EXPECT_EQ(documentsDir(), utf8(moved));
  EXPECT_EQ(outputDir(), utf8(moved / L"Kavelin"));
  EXPECT_TRUE(fs::is_directory(moved / L"Kavelin"));
}

TEST(WindowsFolders, TheTemporaryFolderIsTheSystemsWithoutItsTrailingBackslash) {
  EnvScope env;
  Scratch scratch(L"temp");
  env.set(L"TMP", scratch.path().wstring() + L"\\");
  EXPECT_EQ(platform::tempDir(), utf8(scratch.path()));
}

}  // namespace
}  // namespace kavelin
