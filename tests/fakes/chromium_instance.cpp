/*
 * Runs a headless Chromium on a throwaway profile for browser tests and finds the DevTools port it
 * chose. The constructor returns once the port is known or failure_ is set, and the destructor
 * kills the browser before deleting its profile.
 */
#include "fakes/chromium_instance.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

extern char** environ;

namespace lumdra::testing {

namespace fs = std::filesystem;

bool chromium_available() {
  std::error_code ec;
  return fs::exists(kChromiumPath, ec);
}

TempFolder::TempFolder() {
  // mkdtemp replaces the X's in place, so it needs this writable copy. If it fails, path_ stays
  // empty and the destructor removes nothing.
  std::string pattern = (fs::temp_directory_path() / "lumdra-browser-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

std::uint16_t free_loopback_port() {
  namespace asio = boost::asio;
  asio::io_context ioc;
  // Port 0 lets the kernel choose. The acceptor closes on return, so the port is free again but
  // not reserved.
  asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::make_address_v4("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

ChromiumInstance::ChromiumInstance() {
  std::string pattern = (fs::temp_directory_path() / "lumdra-chromium-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    failure_ = "no temporary folder";
    return;
  }
  profile_ = pattern;
  std::vector<std::string> args = {kChromiumPath,
                                   "--headless",
                                   "--user-data-dir=" + profile_.string(),
                                   "--remote-debugging-port=0",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-gpu",
                                   "--window-size=1280,800",
                                   "about:blank"};
  // Chromium refuses to run as root with its sandbox on. Inserting at end() - 1 keeps the page
  // address last.
  if (geteuid() == 0) args.insert(args.end() - 1, "--no-sandbox");
  std::vector<char*> argv;
  // These pointers refer into args, which must not change from here until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child lead a new group numbered by its own pid, which lets the destructor's
  // kill(-pid_) reach its helper processes but not the test.
  posix_spawnattr_setpgroup(&attr, 0);
  const int rc = posix_spawn(&pid_, kChromiumPath, &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    // Zero keeps alive() and the destructor from acting on a process that never started.
    pid_ = 0;
    failure_ = "chromium did not start";
    return;
  }
  // Chromium writes its port into the profile once it listens.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < limit) {
    std::ifstream file(profile_ / "DevToolsActivePort");
    int port = 0;
    // A missing or still empty file fails this read, and the loop tries again after 50 ms.
    if (file >> port && port > 0) {
      port_ = static_cast<std::uint16_t>(port);
      return;
    }
    if (!alive()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  failure_ = "chromium did not open its DevTools port";
}

bool ChromiumInstance::alive() const {
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG gives 0 while the child runs. Once it has exited, the first call reaps it and returns
  // its pid, and later ones return -1, so all of them answer false.
  return waitpid(pid_, &status, WNOHANG) == 0;
}

ChromiumInstance::~ChromiumInstance() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    // Waits until the browser is gone, so it cannot write to the profile while it is being
    // deleted.
    waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  if (!profile_.empty()) fs::remove_all(profile_, ec);
}

}  // namespace lumdra::testing
