// Folders follow the environment on every call; the start-up patterns match what their users need.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/folders.hpp"
#include "shell/patterns.hpp"

namespace kavelin {
namespace {

namespace fs = std::filesystem;

// Each test changes the process's environment; the fixture puts it back, so no test sees what
// another left (a TMPDIR pointing into a removed folder, say).
class Folders : public ::testing::Test {
 protected:
  static constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                               "TMPDIR"};
  void SetUp() override {
    for (const char* v : kVariables) {
      const char* value = ::getenv(v);
      saved_.emplace_back(v, value ? std::optional<std::string>(value) : std::nullopt);
    }
    root_ = fs::temp_directory_path() / ("kavelin-folders-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "home");
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR"}) ::unsetenv(v);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    fs::remove_all(root_);
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Folders, FollowTheEnvironmentAndFallBack) {
  std::string home = (root_ / "home").string();
  EXPECT_EQ(configDir(), home + "/.config/Merovak");
  EXPECT_EQ(dataPath(), home + "/.config/Merovak/data.json");
  EXPECT_EQ(backupDir(), home + "/.config/Merovak/backups");
  EXPECT_EQ(localDir(), home + "/.local/share/Merovak");
  EXPECT_EQ(documentsDir(), home + "/Documents");

  ::setenv("XDG_CONFIG_HOME", (root_ / "cfg//x/../").c_str(), 1);
  EXPECT_EQ(configDir(), (root_ / "cfg" / "Merovak").string()) << "joined in clean form";

  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  EXPECT_EQ(configDir(), (root_ / "tmp" / "Merovak").string());
  EXPECT_EQ(localDir(), (root_ / "tmp" / "Merovak").string());
  EXPECT_EQ(documentsDir(), "Documents");
}

TEST_F(Folders, DocumentsFollowsTheDesktopSettingWithoutRestart) {
  fs::create_directories(root_ / "home" / ".config");
  std::string home = (root_ / "home").string();
  EXPECT_EQ(documentsDir(), home + "/Documents");
  std::ofstream(root_ / "home" / ".config" / "user-dirs.dirs")
      << "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      << "XDG_DOCUMENTS_DIR=\"$HOME/Moved Docs\"\n";
  EXPECT_EQ(documentsDir(), home + "/Moved Docs");
  EXPECT_EQ(outputDir(), home + "/Moved Docs/Kavelin");
  EXPECT_TRUE(fs::is_directory(root_ / "home" / "Moved Docs" / "Kavelin"));
}

TEST(Patterns, BehaveAsTheirUsersNeed) {
  const Patterns& p = patterns();
  EXPECT_TRUE(RE2::FullMatch("2024-03-07", p.dateKeyPattern));
  EXPECT_FALSE(RE2::FullMatch("2024-03-07\n", p.dateKeyPattern));
  EXPECT_FALSE(RE2::FullMatch("٢٠٢٤-03-07", p.dateKeyPattern)) << "digits are ASCII only";
  EXPECT_TRUE(RE2::FullMatch(".jpeg", p.extPattern));
  EXPECT_FALSE(RE2::FullMatch(".JPG", p.extPattern));
  EXPECT_FALSE(RE2::FullMatch(".abcdef", p.extPattern));
  std::string name = "a<>b\x01\x1f:c";
  RE2::GlobalReplace(&name, p.unsafeNamePattern, " ");
  EXPECT_EQ(name, "a b c");
  std::string token, version, app;
  std::string page = R"(<html data-app="Merovak" data-version="1.0.0" data-version="2">)"
                     R"(<script>var TOKEN = "ab12";</script>)";
  EXPECT_TRUE(RE2::PartialMatch(page, p.tokenPattern, &token));
  EXPECT_TRUE(RE2::PartialMatch(page, p.versionPattern, &version));
  EXPECT_TRUE(RE2::PartialMatch(page, p.appPattern, &app));
  EXPECT_EQ(token, "ab12");
  EXPECT_EQ(version, "1.0.0");
  EXPECT_EQ(app, "Merovak");
  std::string kind, data;
  EXPECT_TRUE(RE2::FullMatch("data:image/jpeg;base64,AAA=", p.dataPicturePattern, &kind, &data));
  EXPECT_EQ(kind, "jpeg");
  EXPECT_TRUE(RE2::FullMatch("00ffAA", p.hexColorPattern));
}

}  // namespace
}  // namespace kavelin
