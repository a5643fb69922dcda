/*
 * Carries out commands on files, folders, free space, the clipboard, the inspector and the
 * application folder. A path that arrives as a string is first refused if it holds a NUL, then
 * opened or handed to a platform helper. Failures mostly come back as the name of the step joined
 * with its cause. Writing a file and creating folders also ask whether the path lies in the
 * application folder, because files there are private. No state is kept here between calls.
 */
#include "commands/system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/log_line.hpp"
#include "base/unique_fd.hpp"
#include "base/os_error.hpp"
#include "base/marked_text.hpp"
#include "base/utf8.hpp"
#include "platform/app_folder.hpp"
#include "platform/private_files.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_status.hpp"
#include "platform/shown_path.hpp"

namespace fs = std::filesystem;

namespace lumdra::commands {

namespace {

// For messages and replies only; the file calls keep working on the fs::path itself.
std::string lossy(const fs::path& p) { return utf8::to_lossy(p.string()); }

// stat follows links, so a dangling link counts as absent, and so does a path that cannot be
// examined. A file and a folder count alike.
bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Copies an older `config` folder beside the executable into the
// application folder when only the older one exists. Silent on failure:
// nothing appears under the final name, so the next start tries again.
void migrate_config(const fs::path& app_dir, const std::optional<fs::path>& exe) {
  if (!exe || !exe->has_parent_path()) return;
  const fs::path old_dir = exe->parent_path() / platform::kConfigFolderName;
  const fs::path new_dir = app_dir / platform::kConfigFolderName;
  // An existing new folder is left alone, never merged or overwritten, so the copy happens at most
  // once.
  if (path_exists(new_dir) || !path_exists(old_dir)) return;
  if (!platform::copy_dir_into_place(old_dir, new_dir)) return;
  log_line("[Config Migration] 已从旧位置迁移配置目录: " + lossy(old_dir) + " -> " + lossy(new_dir));
}

// Whether `path` lies in the application folder, whose files are private.
bool in_app_folder(ipc::CommandEnv& env, const std::string& path) {
  // When the folder cannot be determined the answer is false and the path is treated as an
  // ordinary one.
  const Result<fs::path> dir = env.mediator.app_data_dir();
  return dir && platform::is_inside(path, *dir);
}

Result<fs::path> resolve_app_dir(ipc::CommandEnv& env) {
  Result<fs::path> dir = env.mediator.app_data_dir();
  if (!dir) return step_failed("获取应用数据目录", dir.error());
  return dir;
}

// One sample file; its path is relative to kTestRoot.
struct TestFile {
  const char* path;
  const char* content;
};

constexpr const char* kTestRoot = "lumdra-upload-test-data";
// Parents are created along the way. No file below goes into archive/2026/02, so the tree also
// holds an empty folder.
constexpr const char* kTestFolders[] = {"docs", "images", "archive/2026/01", "archive/2026/02",
                                        "mixed/a/b/c"};
constexpr TestFile kTestFiles[] = {
    {"README.txt", "Lumdra upload test root file\n"},
    {"docs/intro.md", "# Upload Test\nThis is a markdown test file.\n"},
    {"images/index.txt", "image placeholder list\n"},
    {"archive/2026/01/report.csv", "name,size\nfoo,123\nbar,456\n"},
    {"mixed/a/b/c/deep.json", "{\"ok\":true,\"source\":\"lumdra\"}\n"},
};

// The length of `text` escaped as the body of a JSON string: quote,
// backslash and the short-escaped controls take two bytes, other controls
// six ("\u001f"), everything else its own bytes.
std::uint64_t escaped_length(std::string_view text) {
  std::uint64_t length = 0;
  for (const char c : text) {
    // char may be signed: without the cast, bytes from 0x80 up would be negative, pass the test
    // for controls and count as six instead of one. As an example, the letter a, a quote, a
    // newline and the byte 0x01 give 1 + 2 + 2 + 6 = 11.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\' || byte == '\b' || byte == '\f' || byte == '\n' || byte == '\r' ||
        byte == '\t') {
      length += 2;
    } else if (byte < 0x20) {
      length += 6;
    } else {
      length += 1;
    }
  }
  return length;
}

}  // namespace

// System calls end a path at its first NUL, so "a\0b" would act on "a", a different file from the
// one asked for.
bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

bool file_exists(const std::string& path) {
  if (holds_nul(path)) return false;
  const std::optional<std::string> target = platform::shown_path_target(path);
  // No target: both readings of the path name a file.
  return !target || platform::path_exists(*target);
}

Result<std::string> read_text_file(const std::string& path) {
  const auto failed = [](std::string_view cause) { return step_failed("读取文件", cause); };
  if (holds_nul(path)) return failed(kPathHasNul);
  // Non-blocking, so a pipe without a writer is refused instead of waited on.
  const int fd = platform::open_shown_path(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failed(path_error_text(path, errno));
  // Closes the descriptor on every return below.
  const UniqueFd closer(fd);

  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return failed(os_error_text(EISDIR));
  // A device or pipe may never end: only regular files are read.
  if (!S_ISREG(st.st_mode)) return failed(kNotRegularFile);

  // Refuses a large file before any memory is reserved for it.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxTextFileBytes) return failed(kTextFileTooLarge);

  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(os_error_text(errno));
    }
    if (n == 0) break;
    // Checked again while reading, because the file can grow after fstat, and some regular files,
    // such as those in /proc, report size 0. Testing before the append keeps the text within the
    // limit.
    if (text.size() + static_cast<std::size_t>(n) > kMaxTextFileBytes) return failed(kTextFileTooLarge);
    text.append(buf, static_cast<std::size_t>(n));
  }
  // The whole text is checked at once, since a multi-byte character may be split between two
  // reads.
  if (!utf8::is_valid(text)) return failed("stream did not contain valid UTF-8");
  // Escaping can make the reply up to six times as long as the file, so a text within the file
  // limit may still be too long to send.
  if (escaped_length(text) > kMaxTextReplyBytes) return failed(kTextReplyTooLarge);
  return text;
}

Result<void> write_text_file(ipc::CommandEnv& env, const std::string& path, const std::string& content) {
  if (holds_nul(path)) return step_failed("写入文件", kPathHasNul);
  Result<void> done = platform::replace_file(path, content, in_app_folder(env, path));
  if (!done) return step_failed("写入文件", done.error());
  return ok();
}

Result<void> create_dir_all(ipc::CommandEnv& env, const std::string& path) {
  if (holds_nul(path)) return step_failed("创建目录", kPathHasNul);
  Result<void> done = platform::create_folders(path, in_app_folder(env, path));
  if (!done) return step_failed("创建目录", done.error());
  return ok();
}

Result<std::vector<std::string>> list_directory(const std::string& path) {
  if (holds_nul(path)) return step_failed("读取目录", kPathHasNul);
  // O_DIRECTORY makes the open fail with ENOTDIR on anything but a folder.
  const int fd = platform::open_shown_path(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return step_failed("读取目录", path_error_text(path, errno));
  // On success the stream takes over the descriptor and DirHandle closes both. On failure the
  // descriptor is still ours and is closed by hand below.
  DirHandle dir(::fdopendir(fd));
  if (!dir) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(fd);
    return step_failed("读取目录", os_error_text(error));
  }
  std::vector<std::string> names;
  // A read error ends the listing; what was read so far is the answer.
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // Converted inside the loop, as the entry's buffer may be overwritten by the next readdir. The
    // names keep readdir's order, which is not sorted.
    names.push_back(utf8::to_marked(name));
  }
  return names;
}

Result<std::uint64_t> get_available_space(const std::string& path) {
  if (holds_nul(path)) return step_failed("查询磁盘可用空间", kPathHasNul);
  Result<std::uint64_t> free = platform::available_space(path);
  if (!free) return step_failed("查询磁盘可用空间", free.error());
  return free;
}

Result<void> write_clipboard(ipc::CommandEnv& env, const std::string& text) {
  Result<void> done = env.mediator.write_clipboard(text);
  if (!done) return step_failed("写入剪贴板", done.error());
  return ok();
}

Result<void> open_devtools(ipc::CommandEnv& env) {
  if (!env.mediator.open_inspector()) return fail("找不到主窗口");
  return ok();
}

Result<std::string> create_test_folder_structure(const std::string& base_path) {
  if (holds_nul(base_path)) return step_failed("创建测试目录", kPathHasNul);
  // An empty base path gives a relative root, created under the working directory.
  const fs::path root = fs::path(base_path) / kTestRoot;
  std::error_code ec;
  for (const char* folder : kTestFolders) {
    // A folder that already exists is no error, so the command can be repeated over an earlier
    // tree. A failure stops the work and leaves what was made so far.
    fs::create_directories(root / folder, ec);
    if (ec) return step_failed("创建测试目录", os_error_text(ec));
  }
  for (const TestFile& file : kTestFiles) {
    const fs::path target = root / file.path;
    // Covers a file whose folder is not in kTestFolders; for README.txt the parent is the root
    // itself.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return step_failed("创建测试目录", os_error_text(ec));
    Result<void> written = platform::replace_file(target, file.content);
    if (!written) return step_failed("写入测试文件", written.error());
  }
  return lossy(root);
}

Result<std::string> get_app_directory(ipc::CommandEnv& env) {
  Result<fs::path> dir = resolve_app_dir(env);
  if (!dir) return std::move(dir).take_error();
  // Runs before the folder is returned, so a caller that then looks for its configuration finds
  // the migrated copy. A failed migration does not change the answer.
  migrate_config(*dir, env.mediator.executable_path());
  return lossy(*dir);
}

// Gives the same folder as get_app_directory but does not start the migration.
Result<std::string> get_app_data_dir(ipc::CommandEnv& env) {
  Result<fs::path> dir = resolve_app_dir(env);
  if (!dir) return std::move(dir).take_error();
  return lossy(*dir);
}

}  // namespace lumdra::commands
