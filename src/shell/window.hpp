// The program window and the other hand-offs to the desktop. None of these reports a failure
// or waits for what it starts: a program that cannot be started is simply not there.
#pragma once

#include <string>
#include <vector>

namespace kavelin {

// The browser for the program window, or empty text when none is found.
std::string edgePath();
// The arguments of the program window, browser first.
std::vector<std::string> appArguments(const std::string& browser, const std::string& url, int width,
                                      int height);
// Opens a program window on the URL; with fallback, the default browser when no app-mode
// browser starts.
void openApp(const std::string& url, int width, int height, bool fallback);
void openBrowser(const std::string& url);
void openFile(const std::string& path);
void selectInFolder(const std::string& path);
// Shows the message with the caption Title; returns when it is dismissed.
void messageBox(const std::string& text);

}  // namespace kavelin
