// A chain of folders deeper than the longest path the system takes, made
// and removed through descriptors.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lumdra::testing {

namespace fs = std::filesystem;

// Folders `depth` levels deep under `root`, each named `name`, with one file
// at the bottom; made and removed through descriptors, as their paths pass
// the longest one the system takes.
class DeepTree {
 public:
  DeepTree(const fs::path& root, const std::string& name, int depth) : root_(root), name_(name) {
    fs::create_directories(root);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth && fd >= 0; ++i) {
      ::mkdirat(fd, name.c_str(), 0755);
      const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
      ++made_;
    }
    if (fd >= 0) {
      const int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      made_file_ = file >= 0 && ::write(file, "x", 1) == 1;
      if (file >= 0) ::close(file);
      ::close(fd);
    }
  }
  ~DeepTree() { remove(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), made_); }

  bool made() const { return made_file_; }

 private:
  // Removes the chain from the top: each time the second folder is moved
  // up beside the first, which is then empty. No long path and two
  // descriptors at most.
  void remove(int root, int levels) {
    if (root < 0) return;
    for (int left = levels; left > 0; --left) {
      const int top = ::openat(root, name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (top < 0) break;
      if (left == 1) ::unlinkat(top, "bottom.txt", 0);
      const bool lifted = left > 1 && ::renameat(top, name_.c_str(), root, ".lift") == 0;
      ::close(top);
      ::unlinkat(root, name_.c_str(), AT_REMOVEDIR);
      if (lifted) ::renameat(root, ".lift", root, name_.c_str());
    }
    ::close(root);
  }

  fs::path root_;
  std::string name_;
  int made_ = 0;
  bool made_file_ = false;
};

}  // namespace lumdra::testing
