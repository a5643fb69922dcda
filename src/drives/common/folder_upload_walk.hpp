// The walk behind the folder-upload commands of every drive: the files of a
// local folder with their drive-side folders (platform/folder_walk.hpp), as
// one job on the blocking pool. A job that does not finish normally fails
// with "walk_dir 任务失败: {}"; the walk's own errors pass unchanged.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "ipc/command_env.hpp"
#include "platform/folder_walk.hpp"

namespace lumdra::drives {

Result<std::vector<platform::WalkEntry>> walk_upload_folder(ipc::CommandEnv& env, std::string dir);

}  // namespace lumdra::drives
