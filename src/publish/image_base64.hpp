// read_image_as_base64: a file's bytes as padded standard Base64 on one line,
// whatever the file holds (nothing is examined or converted).
//
// Fails with "无法读取图片文件: <cause>"; the cause is "<message> (os error N)"
// for a system failure (a folder reads as "Is a directory (os error 21)"),
// "不是普通文件" for a device, pipe or socket, "路径包含空字符" for a path
// holding NUL. The path is opened as shown (platform::open_shown_path: a
// listing's marked form names the file listed; one that could name two files
// is refused); relative paths go against the working folder. Logs "读取图片文件: {path}" and, on failure, "读取图片文件失败: {cause}"
// with log_line.
#pragma once

#include <string>

#include "base/result.hpp"

namespace lumdra::publish {

Result<std::string> read_image_as_base64(std::string imagePath);

// The file's bytes, or the cause alone (as above, without prefix or log line).
Result<std::string> read_image_file(const std::string& path);

}  // namespace lumdra::publish
