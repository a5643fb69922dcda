// What an interrupted write leaves behind in the application folder, removed
// once at start-up.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

namespace lumdra::platform {

// Entries younger than this are left alone: another running instance (or
// this one, already at work) may still be writing them.
inline constexpr std::chrono::seconds kSweepMinAge{60};

// Removes, from the application folder `app_dir`, what an interrupted write
// left, and nothing else:
// - in "<app_dir>/config" and "<app_dir>/config/sync_cache" (not below
//   them): regular files named like a replace_file temporary
//   (".lumdra-write-<16 hex>.tmp");
// - in "<app_dir>/.keys": regular files named like a key being created
//   ("seal.key.<6 letters or digits>");
// - in "<app_dir>": real folders named like an unfinished migration
//   ("config.migrating-<16 hex>"), with everything in them.
// - beside `executable`, when given: the regular file "<executable>.new"
//   that an interrupted self-update install left.
// Only entries last modified at least `min_age` ago are removed; links are
// never followed. A missing folder is no error; what cannot be removed is
// skipped. Returns the paths removed.
std::vector<std::filesystem::path> sweep_interrupted_writes(
    const std::filesystem::path& app_dir, std::chrono::seconds min_age = kSweepMinAge,
    const std::optional<std::filesystem::path>& executable = std::nullopt);

}  // namespace lumdra::platform
