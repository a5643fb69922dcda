// Fixtures for the start-up tests: temporary folders, capture of standard
// error, and child processes run from a folder of the test's choosing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/panic.hpp"

namespace lumdra::startup_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with its
// contents (whatever their modes) on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& text);
std::vector<std::string> split_lines(const std::string& text);

// Sends file descriptor 2 to a file until take() returns what was written.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  std::string take();

 private:
  TempDir dir_;
  int saved_ = -1;
};

// Puts the process-wide panic hook back as it was on destruction.
class PanicHookGuard {
 public:
  PanicHookGuard();
  ~PanicHookGuard();
  const PanicHook& original() const { return saved_; }

 private:
  PanicHook saved_;
};

struct ChildResult {
  int exit_status = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Runs `exe` with `args` and the test's environment plus `env` (NAME=VALUE
// entries, overriding), and waits for it.
ChildResult run_child(const fs::path& exe, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {});

// Copies the helper executable `name` from the build folder into `folder`.
fs::path copy_helper(const std::string& name, const fs::path& folder);

}  // namespace lumdra::startup_test
