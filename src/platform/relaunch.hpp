// Starting the program again in place of this process.
#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace lumdra::platform {

// Replaces this process with `executable` run with `argv` (NULL-terminated).
// Pass the path the program was started from, read before anything could
// replace it: after an update /proc/self/exe still names the old file. Returns
// only on failure, with "restart failed: <cause>".
Result<void> relaunch(const std::filesystem::path& executable, char** argv);

}  // namespace lumdra::platform
