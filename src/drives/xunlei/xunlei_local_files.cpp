#include "drives/xunlei/xunlei_local_files.hpp"

#include <utility>

#include "drives/common/folder_upload_walk.hpp"
#include "drives/xunlei/xunlei_announced_uploads.hpp"
#include "runtime/blocking_job.hpp"

namespace lumdra::drives {

Result<FileGcid> xunlei_file_gcid(ipc::CommandEnv& env, std::string filePath) {
  return runtime::run_blocking(env.blocking, "gcid 任务失败: ", [path = std::move(filePath)] {
    return xunlei::hash_for_upload(path);
  });
}

Result<std::vector<platform::WalkEntry>> xunlei_walk_dir(ipc::CommandEnv& env, std::string dir) {
  return walk_upload_folder(env, std::move(dir));
}

}  // namespace lumdra::drives
