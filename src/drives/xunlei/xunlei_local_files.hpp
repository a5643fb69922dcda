// The Xunlei upload's local file commands: the GCID and size of a file
// (xunlei_file_gcid.hpp; recorded for its upload, xunlei_announced_uploads.hpp)
// and the files of a folder with their drive-side folders. Each runs its file work as one job on the blocking pool;
// rejections add "gcid 任务失败: {}" or "walk_dir 任务失败: {}" for a job that
// does not finish normally.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "drives/xunlei/xunlei_file_gcid.hpp"
#include "ipc/command_env.hpp"
#include "platform/folder_walk.hpp"

namespace lumdra::drives {

Result<FileGcid> xunlei_file_gcid(ipc::CommandEnv& env, std::string filePath);
Result<std::vector<platform::WalkEntry>> xunlei_walk_dir(ipc::CommandEnv& env, std::string dir);

}  // namespace lumdra::drives
