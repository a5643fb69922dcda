// Owns one file descriptor, or one open folder listing, and closes it when
// it goes.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <memory>

namespace lumdra {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports the close error (written data may surface here).
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
// An opendir() listing; empty when the folder could not be opened.
using DirHandle = std::unique_ptr<DIR, DirCloser>;

}  // namespace lumdra
