// The message box of a failed start: it shows the text with the caption Title, the OK button
// and the information icon, and returns once it is dismissed. Needs a display
// (scripts/test-windows.sh starts Xvfb).
#include <gtest/gtest.h>

#include <future>

#include "shell/window.hpp"
#include "win_test.hpp"

namespace kavelin {
namespace {

using namespace std::chrono_literals;

constexpr char kCannotStart[] =
    "\xD7\x94\xD7\xAA\xD7\x95\xD7\x9B\xD7\xA0\xD7\x94 \xD7\x9C\xD7\x90 "
    "\xD7\x94\xD7\xA6\xD7\x9C\xD7\x99\xD7\x97\xD7\x94 "
    "\xD7\x9C\xD7\x94\xD7\x99\xD7\xA4\xD7\xAA\xD7\x97. \xD7\xA0\xD7\xA1\xD7\x95 "
    "\xD7\x9C\xD7\x94\xD7\xA4\xD7\xA2\xD7\x99\xD7\x9C \xD7\x9E\xD7\x97\xD7\x93\xD7\xA9 "
    "\xD7\x90\xD7\xAA \xD7\x94\xD7\x9E\xD7\x97\xD7\xA9\xD7\x91.";

std::wstring textOf(HWND window) {
  wchar_t text[1024];
  int n = GetWindowTextW(window, text, 1024);
  return std::wstring(text, n > 0 ? n : 0);
}

struct Controls {
  std::vector<std::wstring> texts;
  int buttons = 0;
  bool okButton = false;
  HICON icon = nullptr;
};

BOOL CALLBACK noteControl(HWND child, LPARAM param) {
  auto* found = reinterpret_cast<Controls*>(param);
  wchar_t kind[64];
  GetClassNameW(child, kind, 64);
  LONG style = GetWindowLongW(child, GWL_STYLE);
  if (lstrcmpiW(kind, L"Button") == 0) ++found->buttons;
  if (GetDlgCtrlID(child) == IDOK) found->okButton = true;
  if (lstrcmpiW(kind, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
    found->icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
  }
  found->texts.push_back(textOf(child));
  return TRUE;
}

HWND waitForWindow(const wchar_t* caption, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (HWND found = FindWindowW(nullptr, caption)) return found;
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

TEST(StartFailureMessage, ShowsTheTextWithTheCaptionAndReturnsWhenDismissed) {
  ASSERT_TRUE(wintest::getEnv(L"DISPLAY") || GetSystemMetrics(SM_CXSCREEN) > 0)
      << "the message box needs a display";
  auto shown = std::async(std::launch::async, [] { messageBox(kCannotStart); });
  HWND box = waitForWindow(L"Kavelin", 20s);
  ASSERT_NE(box, nullptr) << "no window with the caption Kavelin";
  EXPECT_EQ(shown.wait_for(300ms), std::future_status::timeout) << "it waits to be dismissed";

  Controls controls;
  EnumChildWindows(box, noteControl, reinterpret_cast<LPARAM>(&controls));
  std::wstring expected = wintest::wide(kCannotStart);
  EXPECT_NE(std::find(controls.texts.begin(), controls.texts.end(), expected), controls.texts.end())
      << "the text is shown as it was given";
  EXPECT_EQ(controls.buttons, 1);
  EXPECT_TRUE(controls.okButton) << "the OK button only";
  EXPECT_EQ(controls.icon, LoadIconW(nullptr, MAKEINTRESOURCEW(32516)))
      << "the information icon (IDI_INFORMATION)";
  // Wine draws neither MB_RIGHT nor MB_RTLREADING, so the right-to-left style is checked where
  // the style value is made.

  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(shown.wait_for(10s), std::future_status::ready) << "returns once dismissed";
}

}  // namespace
}  // namespace kavelin
