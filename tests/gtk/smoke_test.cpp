// The real window under a virtual X server: the entry page loads from the
// embedded store, page and core talk both ways, local storage persists, a
// page of another origin is refused, and quitting ends with status 0.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  return {pid, pipefd[0]};
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// Reads `fd` until what was read holds `wanted` or `limit` passes; returns
// what was read (the descriptor stays open for the rest).
std::string read_until(int fd, const std::string& wanted, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buf[4096];
  while (out.find(wanted) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Waits up to `limit` for the child; kills it when it overruns.
int wait_for(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One virtual X server for the whole suite.
class Display : public ::testing::Environment {
 public:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start (is the xvfb package installed?)";
    display = ":" + number;
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  static inline std::string display;

 private:
  pid_t pid_ = -1;
};

const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new Display);

class GtkShell : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("lumdra-gtk-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "bin");
    // Addresses handed to the desktop's opener land here instead of a browser.
    fs::create_directories(root_ / "stub");
    std::ofstream(root_ / "stub" / "xdg-open") << "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/opened\"\n";
    fs::permissions(root_ / "stub" / "xdg-open", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::vector<std::string> env() const {
    return {"DISPLAY=" + Display::display, "XDG_DATA_HOME=" + (root_ / "data").string(),
            "GDK_BACKEND=x11", "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1",
            "PATH=" + (root_ / "stub").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
  }

  // A copy of a built program in a folder of its own, so its panic.log is ours.
  std::string install(const std::string& name) {
    const fs::path target = root_ / "bin" / name;
    fs::copy_file(fs::path(LUMDRA_BUILD_DIR) / name, target);
    return target.string();
  }

  fs::path root_;
};

TEST_F(GtkShell, PageAndCoreTalkBothWaysAndForeignPagesGetNothing) {
  const std::string smoke = install("lumdra_gtk_smoke");
  const fs::path shot = root_ / "window.png";
  Child first = spawn({smoke, shot.string()}, env());
  const std::string out = read_all(first.out);
  ASSERT_EQ(wait_for(first.pid, 120s), 0) << out;

  const std::string folder = (root_ / "data" / "com.lumdra.app").string();
  EXPECT_NE(out.find("storage: none\n"), std::string::npos) << out;
  EXPECT_NE(out.find("loaded: ok:application folder: " + folder + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find(R"(event: {"downloaded":5,"total":10,"file_path":"/x"})"), std::string::npos) << out;
  EXPECT_NE(out.find("settings: 账户|浏览器|个性化|关于\n"), std::string::npos) << out;
  EXPECT_NE(out.find("acl: Command plugin:window|set_size not allowed by ACL\n"), std::string::npos) << out;
  EXPECT_NE(out.find("clipboard: written\n"), std::string::npos) << out;
  const std::string refused = R"({"ok":false,"value":"IPC call refused for this origin"})";
  EXPECT_NE(out.find("untokened: " + refused + " | " + refused + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("navigation: refused\n"), std::string::npos) << out;
  std::ifstream opened(root_ / "stub" / "opened");
  std::string handed((std::istreambuf_iterator<char>(opened)), std::istreambuf_iterator<char>());
  EXPECT_NE(handed.find("http://foreign.test/"), std::string::npos) << "the refused address goes to the opener";
  EXPECT_NE(out.find("foreign: "), std::string::npos) << out;
  EXPECT_EQ(out.find("(called)"), std::string::npos) << "a foreign page reached a command: " << out;
  EXPECT_NE(out.find("bridge undefined"), std::string::npos) << out;

  std::ifstream png(shot, std::ios::binary);
  char magic[8] = {};
  png.read(magic, 8);
  EXPECT_EQ(std::string(magic, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_FALSE(fs::exists(root_ / "bin" / "panic.log"));
  std::error_code ignored;
  fs::create_directories(fs::path(LUMDRA_BUILD_DIR) / "e2e", ignored);
  fs::copy_file(shot, fs::path(LUMDRA_BUILD_DIR) / "e2e" / "window-settings.png", fs::copy_options::overwrite_existing, ignored);

  // The page's local storage outlives the process.
  Child second = spawn({smoke, shot.string()}, env());
  const std::string again = read_all(second.out);
  ASSERT_EQ(wait_for(second.pid, 120s), 0) << again;
  EXPECT_NE(again.find("storage: kept\n"), std::string::npos) << again;
}

TEST_F(GtkShell, TheApplicationQuitsWithStatusZeroAndNoPanicRecord) {
  const std::string lumdra = install("lumdra");
  // An older configuration folder beside the program: the page's first call
  // (the application folder, asked for by its configuration store) moves it
  // into the application folder before it answers and says so on standard
  // output, the program's console; that line says the page is up and
  // talking to the core.
  fs::create_directories(root_ / "bin" / "config");
  std::ofstream(root_ / "bin" / "config" / "app-config.json") << "{}";
  Child app = spawn({lumdra}, env());
  const std::string moved_line = "[Config Migration] 已从旧位置迁移配置目录: ";
  std::string out = read_until(app.out, moved_line, 60s);
  ASSERT_NE(out.find(moved_line), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(root_ / "data" / "com.lumdra.app" / "config"));
  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(wait_for(app.pid, 30s), 0);
  out += read_all(app.out);
  EXPECT_FALSE(fs::exists(root_ / "bin" / "panic.log")) << out;
}

}  // namespace
