// The Quark upload's local file commands: size and times, the whole-file
// digests (common/file_facts.hpp) and the files of a folder with their
// drive-side folders. Each runs its file work as one job on the blocking
// pool; rejections add "stat 任务失败: {}", "hash 任务失败: {}",
// "walk_dir 任务失败: {}" for a job that does not finish normally.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "drives/common/file_facts.hpp"
#include "ipc/command_env.hpp"
#include "platform/folder_walk.hpp"

namespace lumdra::drives {

Result<FileStat> quark_file_stat(ipc::CommandEnv& env, std::string filePath);
Result<FileFacts> quark_file_hashes(ipc::CommandEnv& env, std::string filePath);
Result<std::vector<platform::WalkEntry>> quark_walk_dir(ipc::CommandEnv& env, std::string dir);

}  // namespace lumdra::drives
