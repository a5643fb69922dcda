// Whole-file replacement that a reader never sees half done.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace lumdra::platform {

// A replacement's temporary name: prefix, kTempRandomLength hex digits, suffix.
inline constexpr std::string_view kWriteTempPrefix = ".lumdra-write-";
inline constexpr std::string_view kWriteTempSuffix = ".tmp";
inline constexpr std::size_t kTempRandomLength = 16;

// Replaces the file at `path` with `content`: the bytes go to a fresh
// temporary file (".lumdra-write-<random>.tmp") in the same folder, are
// flushed to disk and renamed over the target, and the folder is flushed
// after the rename. A link is followed to the file it names, which is
// replaced in its own folder. An existing file must be writable by the
// caller (checked by opening it for writing, so the error is the one writing
// in place would give, e.g. EACCES); the replacement takes its owner, group
// and permission bits. When the owner or group cannot be given (another
// user's file that the caller may write), the file is rewritten in place
// instead, without the all-or-nothing guarantee. A device or pipe is written
// into, never replaced; a pipe without a reader fails (ENXIO) rather than
// wait. Missing parent folders are not created. The error text is the cause
// ("<message> (os error N)"); on failure the old file stays and no temporary
// is left.
//
// `owner_only`: the file ends with no permission for its group and others
// (a new file is created 0600; a replacement keeps only the owner's bits).
Result<void> replace_file(const std::filesystem::path& path, std::string_view content, bool owner_only = false);

}  // namespace lumdra::platform
