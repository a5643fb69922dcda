// Self-update from the JSON manifest with a signature check. Settings (the
// "updater" plugin settings): {"endpoints": [URL], "pubkey": TEXT}; the
// manifest is fetched from the first endpoint's path on the update host of
// the endpoints table (role "update_host"), and "pubkey" is the minisign
// public key (Base64 of the key file) every package must be signed with.
//
//   check -> null when the manifest offers no version newer than the running
//     one, else {rid, currentVersion, version, date, body, rawJson}; fails
//     when the host cannot be reached, answers other than 2xx, or the
//     manifest lacks the linux-x86_64 entry or its url or signature
//     (update_manifest.hpp).
//   download_and_install {onEvent, rid} -> null once the package of that
//     check is downloaded, verified and installed (update_install.hpp).
//     Events on the channel `onEvent` ("__CHANNEL__:<id>", delivered as a
//     window event of that name, in order): {"event": "Started", "data":
//     {"contentLength"?}}, {"event": "Progress", "data": {"chunkLength"}},
//     {"event": "Finished"} after the last byte. A package whose signature
//     does not verify fails with kSignatureRefused + ": " + the cause and
//     nothing is installed. The page restarts through the process plugin.
//     The package goes to an unnamed file in the executable's folder, at most
//     max_package_bytes, and is read from there; the executable's entry
//     streams into place (update_install.hpp). The signature's trusted
//     comment must name the file "lumdra-<version>-linux-x86_64.tar.gz" of
//     the manifest's version (minisign writes "file:<name>" for the file it
//     signs), so a package signed for another version is refused. A
//     download that receives fewer than low_speed_bytes in any
//     low_speed_window, or runs past download_limit, fails; so does one
//     cancelled (cancel_update_download), with kDownloadCancelled.
//   download, install -> "Command … not available".
//
// A manifest above max_manifest_bytes fails the check.
// At start the plugin removes the previous executable that an install kept.
// Calls block the worker that runs them until they answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace lumdra::shell::plugins {

inline constexpr std::string_view kSignatureRefused = "update signature verification failed";
inline constexpr std::string_view kDownloadCancelled = "update download cancelled";
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

struct UpdaterOptions {
  // The executable an install replaces; nothing: the running one.
  std::optional<std::filesystem::path> executable;
  std::uint64_t max_manifest_bytes = 1u << 20;
  std::uint64_t max_package_bytes = 512u << 20;
  std::uint64_t max_expanded_bytes = 1ull << 30;
  // The slowest download kept: at least this many bytes in every window.
  std::uint64_t low_speed_bytes = 1024;
  std::chrono::milliseconds low_speed_window{30'000};
  std::chrono::milliseconds download_limit{30 * 60'000};
  // The clock of the two limits above; nothing: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // The check that a new program starts before it replaces the running one;
  // nothing: update::probe_start.
  std::function<Result<void>(const std::filesystem::path&)> start_probe;
};

// The "updater" plugin.
PluginPtr updater_plugin(UpdaterOptions options = {});

// Ends every package download under way; true when there was one. The
// program command `cancel_update_download` (the update dialog's cancel
// button); callable from any thread.
bool cancel_update_download();

}  // namespace lumdra::shell::plugins
