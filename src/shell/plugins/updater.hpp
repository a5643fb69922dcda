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
//   download, install -> "Command … not available".
//
// At start the plugin removes the previous executable that an install kept.
// Calls block the worker that runs them until they answer.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "shell/shell.hpp"

namespace lumdra::shell::plugins {

inline constexpr std::string_view kSignatureRefused = "update signature verification failed";
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

struct UpdaterOptions {
  // The executable an install replaces; nothing: the running one.
  std::optional<std::filesystem::path> executable;
};

// The "updater" plugin.
PluginPtr updater_plugin(UpdaterOptions options = {});

}  // namespace lumdra::shell::plugins
