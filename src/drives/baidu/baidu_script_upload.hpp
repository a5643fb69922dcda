// Hands a Baidu upload to the external script BaiduUpload.py in the folder
// "baidu" beside the executable, run by the program "python" from the
// search path, and a fixed answer for the fuller upload request that has no
// script behind it.
//
// The script's command line: its full path, "--local-path" L,
// "--remote-path" R, "--cookie-stdin", then "--overwrite" only when asked.
// The account cookie never appears on a command line (other users can read
// those): the script reads it as the first line of its standard input,
// which is closed after it. Exit code 0 means success with the reason on
// standard output; any other exit (or a signal) failure with the reason on
// standard error. There is no time limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "ipc/command_env.hpp"

namespace lumdra::drives {

struct ScriptOutcome {
  bool success = false;
  std::string message;  // the trimmed output (success) or error output (failure)
};
// {"success", "message"}
void to_json(Json& j, const ScriptOutcome& outcome);

struct ScriptEnv {
  // The running executable; the script lies in "baidu" beside it.
  std::optional<std::filesystem::path> executable;
  // The folders searched for "python", separated by ":".
  std::string search_path;
};

// Rejections: "获取应用目录失败: {}" (the executable is unknown),
// "无法获取应用目录", "百度上传脚本不存在" (nothing is started),
// "执行百度上传脚本失败: {}" (no python on the search path, or it cannot be
// started). A failing script is no rejection: `success` is false.
Result<ScriptOutcome> run_upload_script(const ScriptEnv& env, const std::string& local_path,
                                        const std::string& remote_path, bool overwrite, const std::string& cookie);

// The commands.
Result<ScriptOutcome> run_baidu_upload(ipc::CommandEnv& env, std::string localPath, std::string remotePath,
                                       bool overwrite, std::string cookie);
// {success, message, overwrite (not when the cookie is blank), detail} where
// detail echoes the request with the mode trimmed and in lower case.
Json run_baidu_upload_complete(std::string mode, std::string targetPath, std::string cookie, bool overwrite,
                               std::optional<std::string> fileName, std::optional<std::string> folderName,
                               std::optional<std::uint64_t> fileCount, std::optional<std::uint64_t> totalSize,
                               std::optional<std::uint64_t> fileSize);

}  // namespace lumdra::drives
