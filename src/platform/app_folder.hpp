// The per-user application folder, the running executable, folder copies and
// free space: the operating-system facts the application-folder commands use.
//
// Linux stand-in: the application folder is `$XDG_DATA_HOME/com.lumdra.app`,
// or `$HOME/.local/share/com.lumdra.app` when XDG_DATA_HOME is unset, empty
// or relative. The environment is read only through an injected lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace lumdra::platform {

inline constexpr const char* kAppIdentifier = "com.lumdra.app";

// The folder under the application folder that holds the page's own files.
inline constexpr const char* kConfigFolderName = "config";

// The infix of copy_dir_into_place's temporary folder: "<name>.migrating-"
// and kMigrationRandomLength hex digits.
inline constexpr std::string_view kMigrationInfix = ".migrating-";
inline constexpr std::size_t kMigrationRandomLength = 16;

// Looks up one environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The lookup of this process's environment (getenv).
EnvLookup process_env();

// The per-user application folder; it need not exist. Fails with the cause
// "no home directory: neither XDG_DATA_HOME nor HOME is set" when neither
// variable gives a usable folder.
Result<std::filesystem::path> app_data_dir(const EnvLookup& env);

// The running executable's full path (/proc/self/exe); nothing when it
// cannot be read.
std::optional<std::filesystem::path> executable_path();

// Copies the folder `source` into `target`: creates `target` with its
// missing ancestors, then, in enumeration order, recurses into real
// sub-folders (a link to a folder is not one) and copies every other entry
// as a file (links followed), replacing files that exist and keeping their
// permission bits from the source. The first error ends the copy; what was
// copied before stays. The error text is the cause ("... (os error N)").
Result<void> copy_dir_recursive(const std::filesystem::path& source,
                                const std::filesystem::path& target);

// Copies `source` to `target` as a whole or not at all: the copy is made in
// a fresh folder beside `target` ("<name>.migrating-<random>", in the
// target's parent, which is created when missing), its files and folders are
// flushed to disk, and it is renamed to `target` only once complete (the
// parent is flushed after the rename). On failure the temporary folder is
// removed and `target` is left as it was; the error text is the cause. A
// temporary folder a crash left behind is removed by the start-up sweep.
Result<void> copy_dir_into_place(const std::filesystem::path& source,
                                 const std::filesystem::path& target);

// Bytes the calling user may still write on the volume holding `path`
// (statvfs: f_bavail * f_frsize, which honours the reserved blocks). The
// error text is the cause.
Result<std::uint64_t> available_space(const std::filesystem::path& path);

}  // namespace lumdra::platform
