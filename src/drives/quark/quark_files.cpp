/*
 * Runs the Quark upload's local file reads as jobs on the blocking pool. Each path is moved into
 * its job, so the job owns it and does not depend on the caller's string; the folder walk is left
 * to the shared walker.
 */
#include "drives/quark/quark_files.hpp"

#include <utility>

#include "drives/common/folder_upload_walk.hpp"
#include "runtime/blocking_job.hpp"

namespace lumdra::drives {

Result<FileStat> quark_file_stat(ipc::CommandEnv& env, std::string filePath) {
  return runtime::run_blocking(env.blocking, "stat 任务失败: ", [path = std::move(filePath)] {
    return read_file_stat(path);
  });
}

Result<FileFacts> quark_file_hashes(ipc::CommandEnv& env, std::string filePath) {
  return runtime::run_blocking(env.blocking, "hash 任务失败: ", [path = std::move(filePath)] {
    return read_file_facts(path);
  });
}

Result<std::vector<platform::WalkEntry>> quark_walk_dir(ipc::CommandEnv& env, std::string dir) {
  return walk_upload_folder(env, std::move(dir));
}

}  // namespace lumdra::drives
