/*
 * Moves the path into the job, so the walk reads a copy of its own on the pool's thread.
 */
#include "drives/common/folder_upload_walk.hpp"

#include "runtime/blocking_job.hpp"

namespace lumdra::drives {

Result<std::vector<platform::WalkEntry>> walk_upload_folder(ipc::CommandEnv& env, std::string dir) {
  return runtime::run_blocking(env.blocking, "walk_dir 任务失败: ", [dir = std::move(dir)] {
    return platform::walk_local_dir(dir);
  });
}

}  // namespace lumdra::drives
