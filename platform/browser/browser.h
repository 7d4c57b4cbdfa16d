// Opens an address in the user's default browser through the desktop's opener ("xdg-open"), run
// directly (no shell) with the address as its only argument and its output discarded. Only
// "http://" and "https://" addresses are opened. Tests put a fake browser in its place.
//
// Threading: blocks until the opener exits; call it from a thread that may block. The test hook
// is set before the code under test runs and cleared after it.
#ifndef PLATFORM_BROWSER_BROWSER_H_
#define PLATFORM_BROWSER_BROWSER_H_

#include <functional>
#include <string>

namespace ombrel::platform {

// True when the opener started and exited with status 0.
bool OpenUrlInBrowser(const std::string& url);

// Replaces the opener (an empty function restores it).
void SetBrowserOpenerForTesting(std::function<bool(const std::string& url)> opener);

}  // namespace ombrel::platform

#endif  // PLATFORM_BROWSER_BROWSER_H_
