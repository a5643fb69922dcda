// Installing a verified update package on Linux: a .tar.gz that holds the
// new executable, a regular file named as the running one (at any depth;
// other entries are ignored).
//
// The install writes the new file beside the executable as "<name>.new",
// keeps the running one as "<name>.old" (a hard link, else a copy), then
// renames the new file over the executable, so the path always names a
// complete program. The next start removes "<name>.old".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace lumdra::shell::update {

// The contents of the regular file named `name` in the gzip-compressed tar
// `package`. Errors: "update package is not a gzip file: …", "update package
// is not a tar archive", "update package holds no file named NAME".
Result<std::string> extract_executable(std::string_view package, std::string_view name);

// Replaces `executable` with `contents` (mode 0755) as described above.
// On failure the executable is untouched and "<name>.new" is gone.
Result<void> install_executable(const std::filesystem::path& executable, std::string_view contents);

// "<executable>.old" / "<executable>.new".
std::filesystem::path previous_path(const std::filesystem::path& executable);
std::filesystem::path staged_path(const std::filesystem::path& executable);

// Removes the kept previous executable, if any; for the start of the new one.
void remove_previous(const std::filesystem::path& executable);

}  // namespace lumdra::shell::update
