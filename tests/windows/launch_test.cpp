// Starting programs on Windows: each argument arrives as it was given, system programs are found
// on PATH, Edge in its three places, hidden windows where asked, and a deadline that kills the
// program with what it started. The started programs are copies of the recording stand-in.
#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "shell/folders.hpp"
#include "shell/window.hpp"
#include "win_test.hpp"

namespace kavelin {
namespace {

using namespace wintest;
using Args = std::vector<std::string>;

constexpr int kHidden = SW_HIDE;
constexpr int kShown = SW_SHOWNORMAL;

// Programs started by a test record into the scratch folder's log.
class Launching : public ::testing::Test {
 protected:
  void SetUp() override { env_.set(L"KAVELIN_STANDIN_LOG", log().wstring()); }
  fs::path log() const { return scratch_.path() / L"launched.log"; }
  std::string standin() const { return utf8(standinExe()); }
  // PATH with the folder first, as a system folder would be.
  void putFirstOnPath(const fs::path& folder) {
    env_.set(L"PATH", folder.wstring() + L";" + getEnv(L"PATH").value_or(L""));
  }
  Scratch scratch_{L"launch"};
  EnvScope env_;
};

bool processGone(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return true;
  bool gone = WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return gone;
}

TEST_F(Launching, EveryArgumentArrivesAsItWasGiven) {
  const Args args{
      "plain",
      "two words",
      "",
      "a \"quoted\" word",
      "trailing\\",
      "C:\\Program Files\\with space\\",
      "back\\\\\"slash",
      "/select,",
      "C:\\Users\\x\\Documents\\Kavelin\\My Run\\a.csv",
      "\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA \xD7\x95\xD7\xA8\xD7\x95\xD7\x95\xD7\x97",
      "tab\there"};
  Args argv{standin()};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_TRUE(platform::startDetached(argv));
  auto lines = waitForLines(log(), 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["prog"], "standin.exe");
  EXPECT_EQ(lines[0]["args"].get<Args>(), args);
  EXPECT_EQ(lines[0]["show"], kShown);
}

TEST_F(Launching, AProgramThatIsNotThereIsNotStarted) {
  EXPECT_FALSE(platform::startDetached({utf8(scratch_.path() / L"missing.exe")}));
  EXPECT_FALSE(platform::startDetached({"no-such-program-anywhere.exe"}));
  EXPECT_FALSE(platform::startDetached({}));
  EXPECT_FALSE(
      platform::runWithDeadline({"no-such-program-anywhere.exe"}, std::chrono::seconds(1)));
}

TEST_F(Launching, FilesAndFoldersGoToTheSystemProgramsOnPath) {
  fs::path system = scratch_.path() / L"system";
  placeStandin(system, L"rundll32.exe");
  placeStandin(system, L"explorer.exe");
  putFirstOnPath(system);
  std::string csv = "C:\\Users\\Dana Levi\\Documents\\Kavelin\\\xD7\x93\xD7\x95\xD7\x97.csv";
  openFile(csv);
  openBrowser("https://example.invalid/apps?x=1&y=2");
  selectInFolder("C:\\Users\\Dana Levi\\AppData\\Roaming\\Merovak\\backups\\data-2024-05-01.json");
  auto lines = waitForLines(log(), 3);
  ASSERT_EQ(lines.size(), 3u);
  std::map<std::string, std::vector<Args>> byProgram;
  std::map<std::string, int> shown;
  for (const auto& line : lines) {
    byProgram[line["prog"]].push_back(line["args"].get<Args>());
    shown[line["prog"]] = line["show"];
  }
  std::vector<Args> opened = byProgram["rundll32.exe"];
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<Args>{
                        {"url.dll,FileProtocolHandler", csv},
                        {"url.dll,FileProtocolHandler", "https://example.invalid/apps?x=1&y=2"}}));
  EXPECT_EQ(shown["rundll32.exe"], kHidden) << "rundll32's own window is hidden";
  EXPECT_EQ(byProgram["explorer.exe"],
            (std::vector<Args>{{"/select,",
                                "C:\\Users\\Dana Levi\\AppData\\Roaming\\Merovak\\backups\\"
                                "data-2024-05-01.json"}}));
  EXPECT_EQ(shown["explorer.exe"], kShown);
}

TEST_F(Launching, EdgeIsLookedForInItsThreePlacesInOrder) {
  fs::path x86 = scratch_.path() / L"Program Files (x86)";
  fs::path programs = scratch_.path() / L"Program Files";
  fs::path local = scratch_.path() / L"Local";
  env_.set(L"ProgramFiles(x86)", x86.wstring());
  env_.set(L"ProgramFiles", programs.wstring());
  env_.set(L"LocalAppData", local.wstring());
  const fs::path inside = fs::path(L"Microsoft") / L"Edge" / L"Application";
  EXPECT_EQ(edgePath(), "");
  placeStandin(local / inside, L"msedge.exe");
  EXPECT_EQ(edgePath(), utf8(local / inside / L"msedge.exe"));
  placeStandin(programs / inside, L"msedge.exe");
  EXPECT_EQ(edgePath(), utf8(programs / inside / L"msedge.exe"));
  env_.set(L"ProgramFiles", L"");
  EXPECT_EQ(edgePath(), utf8(local / inside / L"msedge.exe")) << "an empty variable is skipped";
  placeStandin(x86 / inside, L"msedge.exe");
  fs::create_directories(programs / inside / L"msedge.exe.d");
  EXPECT_EQ(edgePath(), utf8(x86 / inside / L"msedge.exe"));
}

TEST_F(Launching, TheProgramWindowIsEdgeInAppModeWithItsOwnProfile) {
  fs::path local = scratch_.path() / L"Local";
  env_.set(L"ProgramFiles(x86)", std::nullopt);
  env_.set(L"ProgramFiles", std::nullopt);
  env_.set(L"LocalAppData", local.wstring());
  placeStandin(local / L"Microsoft" / L"Edge" / L"Application", L"msedge.exe");
  openApp("http://127.0.0.1:47956/", 1400, 900, true);
  auto lines = waitForLines(log(), 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["prog"], "msedge.exe");
  EXPECT_EQ(lines[0]["args"].get<Args>(),
            (Args{"--app=http://127.0.0.1:47956/",
                  "--user-data-dir=" + utf8(local / L"Merovak" / L"window"), "--no-first-run",
                  "--no-default-browser-check", "--disable-features=Translate",
                  "--autoplay-policy=no-user-gesture-required", "--window-size=1400,900"}));
  EXPECT_EQ(lines[0]["show"], kShown);
}

TEST_F(Launching, WithoutEdgeTheDefaultBrowserOpensThePage) {
  env_.set(L"ProgramFiles(x86)", std::nullopt);
  env_.set(L"ProgramFiles", std::nullopt);
  env_.set(L"LocalAppData", std::nullopt);
  fs::path system = scratch_.path() / L"system";
  placeStandin(system, L"rundll32.exe");
  putFirstOnPath(system);
  openApp("http://127.0.0.1:50000/", 1000, 800, true);
  openApp("http://127.0.0.1:50001/", 1000, 800, false);
  auto lines = waitForLines(log(), 2, std::chrono::seconds(3));
  ASSERT_EQ(lines.size(), 1u) << "without the fallback nothing opens";
  EXPECT_EQ(lines[0]["prog"], "rundll32.exe");
  EXPECT_EQ(lines[0]["args"].get<Args>(),
            (Args{"url.dll,FileProtocolHandler", "http://127.0.0.1:50000/"}));
}

TEST_F(Launching, RunWithDeadlineGivesTheExitStatus) {
  auto status = platform::runWithDeadline({standin(), "--exit=7"}, std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 7);
  auto lines = logLines(log());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["show"], kHidden) << "the headless printer's window is hidden";
}

TEST_F(Launching, PastTheDeadlineTheProgramAndWhatItStartedAreKilled) {
  auto begin = std::chrono::steady_clock::now();
  // Long enough for both programs to start under a loaded Wine.
  auto status =
      platform::runWithDeadline({standin(), "--child", "--sleep=60000"}, std::chrono::seconds(8));
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_FALSE(status.has_value());
  // The system's wait counts in ticks of its own clock (about 16 ms), so it may end a hair
  // before the steady clock says the 8 s are up.
  EXPECT_GE(took, std::chrono::seconds(8) - std::chrono::milliseconds(50));
  EXPECT_LT(took, std::chrono::seconds(25));
  auto lines = waitForLines(log(), 2);
  ASSERT_EQ(lines.size(), 2u) << "the program and its child both ran";
  for (const auto& line : lines) {
    EXPECT_TRUE(processGone(line["pid"].get<DWORD>())) << line.dump();
  }
}

TEST_F(Launching, AProgramThatEndsInTimeTakesWhatItStartedWithIt) {
  // The program ends once its child has written its line; the child would sleep for a minute.
  auto status = platform::runWithDeadline({standin(), "--child"}, std::chrono::seconds(20));
  ASSERT_EQ(status, 0);
  auto lines = waitForLines(log(), 2);
  ASSERT_EQ(lines.size(), 2u) << "the program and its child both ran";
  for (const auto& line : lines) {
    EXPECT_TRUE(processGone(line["pid"].get<DWORD>())) << line.dump();
  }
}

TEST_F(Launching, TheTemporaryFilesOfTheProgramGoWhereItIsTold) {
  std::string folder = utf8(scratch_.path() / L"scratch tmp");
  ASSERT_EQ(platform::runWithDeadline({standin()}, std::chrono::seconds(20), folder), 0);
  auto lines = logLines(log());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["temp"], folder);
  EXPECT_EQ(lines[0]["tmp"], folder);
}

}  // namespace
}  // namespace kavelin
