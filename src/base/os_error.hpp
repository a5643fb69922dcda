// Texts for operating-system failures, in the form the page shows:
// "<system message> (os error <code>)".
#pragma once

#include <string>
#include <system_error>

namespace lumdra {

// The message of errno value `code` followed by " (os error <code>)".
std::string os_error_text(int code);

// The same for a std::error_code from <filesystem> or <system_error>.
std::string os_error_text(const std::error_code& ec);

// The text for the current errno.
std::string last_os_error_text();

}  // namespace lumdra
