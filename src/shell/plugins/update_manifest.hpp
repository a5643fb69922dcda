// The update manifest the update host serves:
//   {"version": "3.3.0", "notes": "…", "pub_date": "2025-01-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/lumdra-3.3.0.tar.gz",
//                                   "signature": "<Base64 of the .minisig>"}}}
// A manifest without "platforms" carries "url" and "signature" at its top
// level. "notes" and "pub_date" may be absent; a leading "v" of the version
// is allowed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/app_context.hpp"

namespace lumdra::shell::update {

// The platform entry this build reads.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct Manifest {
  SemVer version;
  std::string version_text;  // as the manifest wrote it, without a leading "v"
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
  std::string raw_json;  // the manifest as it came
};

// Errors: "update manifest is not JSON", "update manifest has no valid
// `version`: …", "the platform linux-x86_64 was not found in the update
// manifest", "the update manifest entry for linux-x86_64 has no `url`"
// (or `signature`).
Result<Manifest> parse_manifest(std::string_view body, std::string_view platform = kPlatformKey);

// <0, 0, >0 as `a` precedes, equals or follows `b` (build metadata ignored).
int compare_versions(const SemVer& a, const SemVer& b);

}  // namespace lumdra::shell::update
