// Runs a piece of a test in a child process that hands its text result back
// through a pipe: for limits that must not touch the test process, and for
// file modes, which root ignores (run_unprivileged).
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace lumdra::testing {

inline constexpr uid_t kNobody = 65534;
inline constexpr const char* kChildFailed = "<child failed>";

namespace detail {

inline constexpr int kCannotDrop = 77;

inline std::optional<std::string> run_child(const std::function<std::string()>& job, bool drop) {
  int fds[2];
  if (::pipe(fds) != 0) return kChildFailed;
  const pid_t pid = ::fork();
  if (pid < 0) return kChildFailed;
  if (pid == 0) {
    ::close(fds[0]);
    if (drop && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(kCannotDrop);
    }
    const std::string out = job();
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (drop && WIFEXITED(status) && WEXITSTATUS(status) == kCannotDrop) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return kChildFailed;
  return out;
}

}  // namespace detail

// The job's result, run in a child process as this user.
inline std::string run_in_child(const std::function<std::string()>& job) {
  return *detail::run_child(job, false);
}

// The job's result, run in a child process where file modes apply: as user
// and group 65534 (nobody) when this process is root, else as this user.
// Nothing when root cannot become nobody; the caller then skips.
inline std::optional<std::string> run_unprivileged(const std::function<std::string()>& job) {
  return detail::run_child(job, true);
}

}  // namespace lumdra::testing
