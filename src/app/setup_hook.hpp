// The setup hook of window "main": run once by the shell on the main thread
// after the window exists and before the page is served.
#pragma once

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace lumdra::app {

// The window title of a debug build, compared exactly.
inline constexpr const char* kDebugWindowTitle = "Lumdra (Prod Debug)";

// Without window "main" does nothing. Otherwise, in this order: switches
// the window's native frame and title bar off (a failure is ignored); opens
// the web inspector when the title is exactly kDebugWindowTitle (an
// unreadable title skips this); asks the shell to run
// enable_webview_autosave with the window's native web view, writing one
// "[lumdra]" line to standard error when the shell cannot. Always succeeds.
Result<void> setup_main_window(shell::AppHandle& app);

// Switches on password autosave and form autofill of the native web view.
// WebKitGTK has no such settings, so on Linux this only reports that it
// could not, with a "[lumdra]" line on standard error. Never fails start-up.
void enable_webview_autosave(shell::NativeWebView& webview);

}  // namespace lumdra::app
