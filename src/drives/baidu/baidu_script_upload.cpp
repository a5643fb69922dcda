/*
 * Starts a Python script as a child process and turns its exit status and output into a success
 * flag and a message. run_baidu_upload supplies the executable's path and the search path,
 * run_upload_script finds the script and the interpreter before anything is started, and
 * run_captured feeds and drains the child in one poll loop, then reaps it. A child that cannot be
 * started is an error, while one that ran and failed is an outcome with success false. The second
 * command starts nothing and answers with JSON built from its arguments.
 */
#include "drives/baidu/baidu_script_upload.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

// POSIX leaves this declaration to the program; posix_spawn is given it so the child inherits the
// environment.
extern char** environ;

namespace lumdra::drives {
namespace {

namespace fs = std::filesystem;


// The first executable regular file `name` in the folders of `search_path`.
std::optional<std::string> find_program(const std::string& name, const std::string& search_path) {
  std::size_t start = 0;
  // The test is <= so that a trailing colon still yields its empty last entry: "/bin:" has size 5,
  // start becomes 5 after the colon, and one more round runs.
  while (start <= search_path.size()) {
    const auto colon = search_path.find(':', start);
    std::string folder = search_path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry in a search path means the current folder, as in a shell.
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + name;
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts. The type test is needed
    // because folders usually carry execute bits too.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

struct Captured {
  // Exit code 1 is stored as 256 on Linux, so read this through WIFEXITED and WEXITSTATUS.
  int status = 0;  // as waitpid reports it
  std::string out;
  std::string err;
};

// Starts `argv` with `input` on its standard input (a socket, so a child
// that exits unread cannot raise SIGPIPE here) and collects both outputs.
Result<Captured> run_captured(const std::string& program, const std::vector<std::string>& argv,
                              const std::string& input) {
  int in[2];
  int out[2];
  int err[2];
  // All six descriptors are close-on-exec, so the child keeps only the copies dup2 makes below.
  // Otherwise a program started meanwhile by another thread could inherit a pipe's write end and
  // delay its end of file.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return fail(last_os_error_text());
  UniqueFd in_child(in[0]), in_parent(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(last_os_error_text());
  UniqueFd out_parent(out[0]), out_child(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return fail(last_os_error_text());
  UniqueFd err_parent(err[0]), err_child(err[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_child.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_child.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_child.get(), 2);
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the spawn call; the null added after
  // them ends the list.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno, hence os_error_text(rc).
  if (rc != 0) return fail(os_error_text(rc));
  // The child's ends must be closed here: while this process held the write ends of the pipes, the
  // reads below would never see end of file.
  in_child.close();
  out_child.close();
  err_child.close();

  Captured captured;
  std::size_t written = 0;
  bool writing = true;
  bool out_open = true;
  bool err_open = true;
  ::fcntl(in_parent.get(), F_SETFL, O_NONBLOCK);
  // With nothing to send, the child sees end of input at once and the socket is left out of the
  // polling.
  if (input.empty()) {
    ::shutdown(in_parent.get(), SHUT_WR);
    writing = false;
  }
  char buffer[65536];
  // Both outputs are drained together, since a child blocked on a full error pipe would never
  // finish its standard output. The loop waits for end of file on both, not for the child's exit,
  // so a descendant that keeps them open prolongs it.
  while (out_open || err_open) {
    pollfd fds[3] = {{out_parent.get(), POLLIN, 0}, {err_parent.get(), POLLIN, 0}, {in_parent.get(), POLLOUT, 0}};
    // poll skips negative descriptors and clears their revents, so the positions stay fixed: 0
    // output, 1 errors, 2 input.
    if (!out_open) fds[0].fd = -1;
    if (!err_open) fds[1].fd = -1;
    if (!writing) fds[2].fd = -1;
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Error and hang-up also lead to send, whose failure then ends the writing.
    if (writing && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::send(in_parent.get(), input.data() + written, input.size() - written, MSG_NOSIGNAL);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A partial send only advances `written`, and EAGAIN or EINTR wait for the next round. Other
      // errors, such as EPIPE after the child has gone, stop the writing while its outputs are
      // still collected.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        ::shutdown(in_parent.get(), SHUT_WR);
        writing = false;
      }
    }
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report POLLHUP without POLLIN; reading on it returns what is left and
      // then 0, which marks the stream as finished.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? captured.out : captured.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        (i == 0 ? out_open : err_open) = false;
      }
    }
  }
  // Reaping comes after the draining, because a child with unread output could block and never
  // exit. A signal only restarts the wait.
  while (::waitpid(pid, &captured.status, 0) < 0 && errno == EINTR) {
  }
  return captured;
}

// An absent value becomes JSON null, so its key stays in the reply.
Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }
Json number_or_null(const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(); }

}  // namespace

// The JSON library finds this by argument-dependent lookup, so it must stay in the namespace of
// ScriptOutcome.
void to_json(Json& j, const ScriptOutcome& o) { j = Json{{"success", o.success}, {"message", o.message}}; }

Result<ScriptOutcome> run_upload_script(const ScriptEnv& env, const std::string& local_path,
                                        const std::string& remote_path, bool overwrite, const std::string& cookie) {
  if (!env.executable) return fail("获取应用目录失败: 找不到正在运行的程序");
  const fs::path app_dir = env.executable->parent_path();
  // A bare file name such as "app" has an empty parent path.
  if (app_dir.empty()) return fail("无法获取应用目录");
  const fs::path script = app_dir / "baidu" / "BaiduUpload.py";
  struct stat st {};
  if (::stat(script.c_str(), &st) != 0) return fail("百度上传脚本不存在");

  const auto python = find_program("python", env.search_path);
  // ENOENT gives a missing interpreter the same wording as a start that fails for a missing file.
  if (!python) return fail("执行百度上传脚本失败: " + os_error_text(ENOENT));
  // The script's own interface: the cookie is an argument, so it shows in the
  // process list while the script runs (the README says so).
  std::vector<std::string> argv = {"python",        script.string(), "--local-path", local_path,
                                   "--remote-path", remote_path,     "--cookie",     cookie};
  if (overwrite) argv.push_back("--overwrite");
  // No shell is involved: each element arrives as one argument, so spaces or quotes in a path need
  // no escaping.
  auto ran = run_captured(*python, argv, "");
  if (!ran.ok()) return fail("执行百度上传脚本失败: " + ran.error());

  ScriptOutcome outcome;
  // WEXITSTATUS has a meaning only after WIFEXITED; a script killed by a signal therefore counts
  // as failed.
  outcome.success = WIFEXITED(ran->status) && WEXITSTATUS(ran->status) == 0;
  // The script may print any bytes, and the JSON library by default throws when it dumps text that
  // is not valid UTF-8.
  outcome.message = ascii::trim(utf8::to_lossy(outcome.success ? ran->out : ran->err));
  return outcome;
}

Result<ScriptOutcome> run_baidu_upload(ipc::CommandEnv& env, std::string localPath, std::string remotePath,
                                       bool overwrite, std::string cookie) {
  // getenv returns null when PATH is unset, and the usual system folders stand in.
  const char* path = std::getenv("PATH");
  ScriptEnv script_env{env.mediator.executable_path(), path ? path : "/usr/local/bin:/usr/bin:/bin"};
  return run_upload_script(script_env, localPath, remotePath, overwrite, cookie);
}

Json run_baidu_upload_complete(std::string mode, std::string targetPath, std::string cookie, bool overwrite,
                               std::optional<std::string> fileName, std::optional<std::string> folderName,
                               std::optional<std::uint64_t> fileCount, std::optional<std::uint64_t> totalSize,
                               std::optional<std::uint64_t> fileSize) {
  // Used for both the comparison and the echo, so " Test " selects the test answer and is reported
  // as "test".
  const std::string normalised = ascii::to_lower(ascii::trim(mode));
  const Json detail = {{"mode", normalised},
                       {"targetPath", targetPath},
                       {"fileName", text_or_null(fileName)},
                       {"folderName", text_or_null(folderName)},
                       {"fileCount", number_or_null(fileCount)},
                       {"totalSize", number_or_null(totalSize)},
                       {"fileSize", number_or_null(fileSize)}};
  // The cookie is tested before the mode, so a blank one fails even in test mode.
  if (ascii::trim(cookie).empty()) return Json{{"success", false}, {"message", "Cookie 不能为空"}, {"detail", detail}};
  if (normalised == "test") {
    return Json{{"success", true},
                {"message", "run_baidu_upload_complete 测试模式通过（仅连通性占位）"},
                {"overwrite", overwrite},
                {"detail", detail}};
  }
  return Json{{"success", false},
              {"message", "run_baidu_upload_complete 暂未接入真实上传参数（缺少 local_path），请改用 run_baidu_upload"},
              {"overwrite", overwrite},
              {"detail", detail}};
}

}  // namespace lumdra::drives
