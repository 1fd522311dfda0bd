#include "shell/window.hpp"

#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "shell/folders.hpp"
#include "shell/identity.hpp"

namespace kavelin {

std::string edgePath() {
  for (const auto& candidate : platform::appBrowserCandidates()) {
    if (platform::isFile(candidate)) return candidate;
  }
  return {};
}

std::vector<std::string> appArguments(const std::string& browser, const std::string& url, int width,
                                      int height) {
  std::vector<std::string> args{
      browser,
      "--app=" + url,
      "--user-data-dir=" + platform::joinPath(localDir(), "window"),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-features=Translate",
      "--autoplay-policy=no-user-gesture-required",
      "--window-size=" + std::to_string(width) + "," + std::to_string(height),
  };
  // Chromium will not start as root without it; a person's own account never needs it.
  if (platform::runningAsRoot()) args.push_back("--no-sandbox");
  return args;
}

void openApp(const std::string& url, int width, int height, bool fallback) {
  std::string browser = edgePath();
  if (!browser.empty() && platform::startDetached(appArguments(browser, url, width, height))) {
    return;
  }
  if (fallback) openBrowser(url);
}

void openBrowser(const std::string& url) {
  platform::openWithDefault(url);
}

void openFile(const std::string& path) {
  platform::openWithDefault(path);
}

void selectInFolder(const std::string& path) {
  platform::showInFolder(path);
}

void messageBox(const std::string& text) {
  platform::showMessage(text, std::string(kIdentity.Title));
}

}  // namespace kavelin
