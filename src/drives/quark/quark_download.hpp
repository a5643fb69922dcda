// Commands `download_file` and `download_file_with_progress`: one file in a
// single stream, presented to the server as the Quark desktop client (its
// header set first, then the caller's). The second also sends
// "download-progress" events.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "ipc/command_env.hpp"

namespace lumdra::drives {

// Command `download_file`.
Result<bool> download_file(const std::string& url, const std::string& file_path,
                           const std::optional<std::map<std::string, std::string>>& headers);

// Command `download_file_with_progress`.
Result<bool> download_file_with_progress(ipc::CommandEnv& env, const std::string& url, const std::string& file_path,
                                         const std::optional<std::map<std::string, std::string>>& headers);

}  // namespace lumdra::drives
