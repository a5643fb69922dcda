// A Baidu folder's file count, sub-folder count and total size, counted by
// the drive through its asynchronous folder-size task, under the identity
// of the drive's iPhone client. Each request has a 30 s total time-out.
// Progress lines ("[baidu_dirsize] …") (log_line) carry the folder,
// the task id and the figures, never the cookie.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "drives/common/drive_http.hpp"

namespace lumdra::drives {

struct BaiduFolderStats {
  std::string path;
  std::uint64_t filenum = 0;
  std::uint64_t dirnum = 0;
  std::uint64_t size = 0;
};
// {"path", "filenum", "dirnum", "size"}
void to_json(Json& j, const BaiduFolderStats& stats);

struct BaiduDirsizeEnv {
  DriveHttp http = [] {
    DriveHttp env;
    env.request_timeout = std::chrono::seconds(30);
    return env;
  }();
  // The wait after each poll that finds the task still running, and at most
  // how many polls there are.
  std::chrono::milliseconds poll_interval{1000};
  int max_polls = 30;
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

// Starts the task for `folder_path` ("/" put in front when missing) and
// polls it until it succeeds or fails. The task list is serialised JSON and
// the form body is form-encoded, so no folder name can change the request.
// Resolves with the task's list (empty when it has none). Rejections:
// "dirsize 请求失败: {}", "dirsize HTTP {status}: {body}",
// "dirsize 响应解析失败: {} - {}", "dirsize errno={}, response: {}",
// "dirsize 未返回 taskid: {}", "taskquery 请求失败: {}",
// "taskquery 响应解析失败: {} - {}", "taskquery errno={}, response: {}",
// "taskquery 任务失败: task_errno={}, response: {}", and after max_polls
// unfinished polls "taskquery 轮询超时（30 秒）".
Result<std::vector<BaiduFolderStats>> baidu_folder_stats(const BaiduDirsizeEnv& env, const std::string& cookie,
                                                         const std::string& folder_path);

// The command.
Result<std::vector<BaiduFolderStats>> baidu_get_folder_stats(std::string cookie, std::string folderPath);

}  // namespace lumdra::drives
