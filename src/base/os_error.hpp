// Texts for operating-system failures, in the form the page shows:
// "<system message> (os error <code>)".
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace lumdra {

// The message of errno value `code` followed by " (os error <code>)".
std::string os_error_text(int code);

// The same for a std::error_code from <filesystem> or <system_error>.
std::string os_error_text(const std::error_code& ec);

// The text for the current errno.
std::string last_os_error_text();

// The text for errno value `code` from opening or looking up `path`.
// ENOTUNIQ (platform::shown_path_target: the path's two readings name two
// different files) says the name cannot be told apart, with the path. A
// path that is not found and holds a U+FFFD that no "[" follows came from a
// conversion that dropped a name's bytes that are not UTF-8: the text says
// so, so the user knows to rename that file.
std::string path_error_text(std::string_view path, int code);

}  // namespace lumdra
