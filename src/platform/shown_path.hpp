// Local paths as the page names them. A listing shows a name that is not
// valid UTF-8 in its marked form (utf8::to_marked: list_directory, the folder
// walk); these open such a path by the bytes it marks, and refuse a path
// whose two readings name two different files.
#pragma once

#include <optional>
#include <string>

namespace lumdra::platform {

// The local path `shown` stands for: `shown` itself when it is no marked
// form or names the same file as the bytes it marks; the marked bytes
// (utf8::from_marked) when `shown` read as it is names nothing. Nothing,
// with errno ENOTUNIQ, when the two readings name two different files
// (path_error_text says so). Links are followed; a long path is looked up
// as open_walked_path opens it. Blocking.
std::optional<std::string> shown_path_target(const std::string& shown);

// Opens the file `shown` stands for as open_walked_path does: the
// descriptor, or -1 with errno set (ENOTUNIQ as above). For reading: the
// choice between the readings asks which exists, so `flags` never create.
int open_shown_path(const std::string& shown, int flags);

}  // namespace lumdra::platform
