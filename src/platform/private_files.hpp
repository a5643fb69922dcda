// Files of the application folder kept private to their user: the folder
// made 0700 at start, and the folders and files the page creates in it.
#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace lumdra::platform {

// Makes the application folder `dir` private to its user: a missing one is
// created 0700 (its missing ancestors as usual); an existing one loses every
// permission of its group and others. The error text is the cause.
Result<void> make_app_folder_private(const std::filesystem::path& dir);

// Whether `path` (made absolute against the working folder) names `folder`
// or something inside it, compared by name after removing "." and ".."
// components; links are not resolved.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Creates `dir` and its missing ancestors; with `owner_only` each folder it
// creates is 0700. An existing folder is success. The error text is the cause.
Result<void> create_folders(const std::filesystem::path& dir, bool owner_only);

}  // namespace lumdra::platform
