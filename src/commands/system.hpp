// Local file and system commands, and the application-folder commands.
//
// Sync commands: each runs to completion on the calling thread and keeps no
// state. Paths are used as given (no expansion or normalisation); a path in
// a listing's marked form names the file listed (platform::shown_path_target),
// and one that could name two different files is refused. Failures
// are "<step>失败: <cause>", the cause of an OS failure being
// "<message> (os error N)". A path holding a NUL character names no file: it
// is refused with the cause "路径包含空字符" before anything is touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ipc/command_env.hpp"
#include "base/result.hpp"

namespace lumdra::commands {

// The cause given for a path argument that holds a NUL character.
inline constexpr const char* kPathHasNul = "路径包含空字符";
// The cause given when a file to read is a device, pipe or socket.
inline constexpr const char* kNotRegularFile = "不是普通文件";

// True when `path` holds a NUL character (the system would cut it there).
bool holds_nul(const std::string& path);

// Whether the path's metadata can be read, links followed (a file or a
// folder). Never fails: a missing path, a dangling link, no access, an
// empty path or one holding a NUL character give false.
bool file_exists(const std::string& path);

// The largest file read_text_file reads: its reply, escaped as JSON, may
// take several times this.
inline constexpr std::uint64_t kMaxTextFileBytes = 32u << 20;
// The cause given for a file above that size.
inline constexpr const char* kTextFileTooLarge = "文件过大（上限 32 MiB）";
// The longest text read_text_file answers once escaped as a JSON string
// (quotes not counted): twice the file limit, so any text of ordinary lines
// passes while one of control characters (six bytes each) is refused.
inline constexpr std::uint64_t kMaxTextReplyBytes = 2 * kMaxTextFileBytes;
// The cause given for a text whose escaped form passes that length.
inline constexpr const char* kTextReplyTooLarge = "文件含有过多需转义的字符（转义后超过 64 MiB）";

// The whole file, unchanged (a byte-order mark stays). Fails with
// "读取文件失败: {}"; the cause is "stream did not contain valid UTF-8" when
// the content is not UTF-8, "不是普通文件" for a device, pipe or socket
// (refused without waiting for a writer or reading a byte),
// kTextFileTooLarge for a file above kMaxTextFileBytes (refused before
// reading, or as soon as a growing file passes it), and kTextReplyTooLarge
// for a text whose reply would pass kMaxTextReplyBytes.
Result<std::string> read_text_file(const std::string& path);

// Replaces the file with `content` atomically: the bytes go to a fresh
// temporary file in the same folder, are flushed to disk and renamed over
// the target (through links to the file they point at), so a reader sees
// the old content or the new, never a part. An existing file the user may
// not write is refused as writing in place would refuse it ("Permission
// denied (os error 13)"); one that is replaced keeps its owner, group and
// permission bits. A pipe without a reader fails rather than wait. Missing
// parent folders are not created. Fails with "写入文件失败: {}", leaving the
// old file and no temporary behind. Inside the application folder the file
// is private to its user (0600 when new; a replacement keeps only the
// owner's permission bits).
Result<void> write_text_file(ipc::CommandEnv& env, const std::string& path, const std::string& content);

// Creates the folder and its missing ancestors; an existing folder is
// success. Inside the application folder each folder made is 0700. Fails
// with "创建目录失败: {}".
Result<void> create_dir_all(ipc::CommandEnv& env, const std::string& path);

// Bare entry names (files and folders alike) in enumeration order, without
// "." and "..", each in its marked form (utf8::to_marked: a name that is
// not valid UTF-8 keeps its bad bytes in hex), so no two entries show alike;
// the path commands open each by that name (platform::open_shown_path), and
// refuse a path that could name two different files. Fails with
// "读取目录失败: {}" only when the folder cannot be opened.
Result<std::vector<std::string>> list_directory(const std::string& path);

// Bytes the calling user may still write on the volume holding `path`.
// Fails with "查询磁盘可用空间失败: {}".
Result<std::uint64_t> get_available_space(const std::string& path);

// Puts `text` on the clipboard as plain text. Fails with "写入剪贴板失败: {}".
Result<void> write_clipboard(ipc::CommandEnv& env, const std::string& text);

// Opens the web inspector of window "main". Fails with "找不到主窗口".
Result<void> open_devtools(ipc::CommandEnv& env);

// Lays out the upload test tree under `base_path`/lumdra-upload-test-data
// (five folders, five small files, existing files rewritten) and returns the
// root's path. Fails with "创建测试目录失败: {}" or "写入测试文件失败: {}" at
// the first failure; what was made before stays.
Result<std::string> create_test_folder_structure(const std::string& base_path);

// The application folder (it need not exist). Before answering, copies an
// older `config` folder beside the executable to `config` in the
// application folder when only the older one exists; the copy appears under
// its final name only when complete, so a failed copy is tried again at the
// next call. Fails only with "获取应用数据目录失败: {}" when the folder
// cannot be resolved.
Result<std::string> get_app_directory(ipc::CommandEnv& env);

// The application folder, without side effects. Fails with
// "获取应用数据目录失败: {}".
Result<std::string> get_app_data_dir(ipc::CommandEnv& env);

}  // namespace lumdra::commands
