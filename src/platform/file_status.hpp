// Whether something exists at a path, without opening it.
#pragma once

#include <string>

namespace lumdra::platform {

// True when the path names an existing file, folder or other entry (a link
// is followed). A path holding a NUL, or an empty one, names nothing.
bool path_exists(const std::string& path);

}  // namespace lumdra::platform
