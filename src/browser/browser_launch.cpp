/*
 * Starts a browser with a DevTools port, ends the one it started before, and picks a page's
 * WebSocket URL from the port's page list. ensure_browser drives the rest: it reuses a port that
 * already answers with pages, otherwise it ends the browser of the automation folder, waits for
 * the port, launches and polls until ready. Browsers to end are matched by that folder, not by
 * their image name. The record of the started browser is shared with a detached thread that drains
 * its stderr and reaps it, so it is touched only under its mutex.
 */
#include "browser/browser_launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"
#include "browser/devtools_http.hpp"

extern char** environ;

namespace lumdra::browser {

namespace fs = std::filesystem;

namespace {

// The browser last spawned by this process, with the folder it was given. own_browsers compares
// that folder, so a browser started for another folder is left alone.
struct StartedBrowser {
  pid_t pid = 0;
  std::string automation_dir;
};

std::mutex& started_mutex() {
  static std::mutex m;
  return m;
}
std::optional<StartedBrowser>& started_record() {
  static std::optional<StartedBrowser> record;
  return record;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 can be.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string port_text(const EdgeConfig& config) { return std::to_string(config.debug_port); }

std::string page_list_url(const EdgeConfig& config) { return "http://127.0.0.1:" + port_text(config) + "/json"; }

// Alive and not a zombie.
bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The process name sits in parentheses and may itself contain spaces or ")", so the search
  // starts from the end. In "12 (a) b) S 1" the last ")" is followed by a space and then the state
  // "S".
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  // A zombie has exited and only waits to be reaped, so it counts as gone.
  return state != 'Z' && state != 'X';
}

// Arguments in cmdline are separated by zero bytes, so whole arguments are compared:
// "--user-data-dir=/x/edge" does not match a process run with "/x/edge2".
bool has_argument(pid_t pid, const std::string& argument) {
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(cmdline, arg, '\0')) {
    if (arg == argument) return true;
  }
  return false;
}

// The browser holding the profile lock of `dir`, when it runs on this host
// with exactly that folder.
std::optional<pid_t> lock_holder(const std::string& dir) {
  std::error_code ec;
  // Chromium makes this lock a symbolic link whose target is the text "host-pid", not a real path,
  // so the link is read and not followed.
  const auto target = fs::read_symlink(fs::path(dir) / "SingletonLock", ec);
  if (ec) return std::nullopt;
  const auto text = target.string();
  // Host names may contain dashes, so the last one is the divider: "my-pc-4321" splits into
  // "my-pc" and 4321.
  const auto dash = text.rfind('-');
  if (dash == std::string::npos) return std::nullopt;
  char host[256] = {};
  // A pid written by another host that shares the folder means nothing here, so the host must
  // match. The zeroed buffer with one byte held back keeps the name terminated.
  if (gethostname(host, sizeof host - 1) != 0 || text.substr(0, dash) != host) return std::nullopt;
  pid_t pid = 0;
  try {
    pid = static_cast<pid_t>(std::stol(text.substr(dash + 1)));
  } catch (...) {
    return std::nullopt;
  }
  // A lock can outlive its browser and its pid can be reused by another program. Requiring the
  // exact folder argument keeps such a process from being signalled.
  if (!process_alive(pid) || !has_argument(pid, "--user-data-dir=" + dir)) return std::nullopt;
  return pid;
}

// Combines two sources: the record covers a browser started by this process, and the lock covers
// one left over from an earlier run. Both often name the same pid, which is listed once.
std::vector<pid_t> own_browsers(const std::string& dir) {
  std::vector<pid_t> pids;
  {
    std::lock_guard lock(started_mutex());
    const auto& started = started_record();
    if (started && started->automation_dir == dir && process_alive(started->pid)) pids.push_back(started->pid);
  }
  if (const auto holder = lock_holder(dir); holder && std::find(pids.begin(), pids.end(), *holder) == pids.end()) {
    pids.push_back(*holder);
  }
  return pids;
}

// Tells whether anything at all accepts connections on the loopback port, unlike check_debug_port,
// which wants a valid page list. A listener that never speaks DevTools still blocks a new browser
// from the port.
bool port_open(std::uint16_t port) {
  namespace asio = boost::asio;
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  if (ec) return false;
  socket.close(ec);
  return true;
}

std::string image_name(const EdgeConfig& config) {
  const auto name = fs::path(config.executable_path).filename().string();
  return name.empty() ? config.executable_path : name;
}

// Runs on its own thread for as long as the browser's stderr is open. Without a reader the pipe
// would fill up and the browser would block while writing to it. The thread owns the descriptor:
// fclose closes it along with the stream.
void drain_browser_stderr(int fd, pid_t pid, LogSink log) {
  FILE* stream = fdopen(fd, "r");
  if (stream != nullptr) {
    char* line = nullptr;
    std::size_t capacity = 0;
    ssize_t n;
    while ((n = getline(&line, &capacity, stream)) >= 0) {
      std::string text(line, static_cast<std::size_t>(n));
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      log("[Edge stderr] " + text);
    }
    std::free(line);
    std::fclose(stream);
  } else {
    ::close(fd);
  }
  log("[Edge stderr] 读取结束 (PID: Some(" + std::to_string(pid) + "))");
  int status = 0;
  // End of input only means that every holder of the write end has closed it, so the browser may
  // still be running. waitpid blocks until it exits and reaps it, which leaves no zombie.
  waitpid(pid, &status, 0);
  std::lock_guard lock(started_mutex());
  // A newer launch may have replaced the record by now, so it is cleared only if it still holds
  // this pid.
  if (started_record() && started_record()->pid == pid) started_record().reset();
}

}  // namespace

// The path counts as well as the type: a configuration of type edge whose executable path contains
// "chrome" gets the "chrome-automation" folder, so the two kinds do not share one.
std::string automation_folder(const EdgeConfig& config, const platform::EnvLookup& env) {
  const bool chrome = config.browser_type == BrowserType::chrome || lower(config.executable_path).find("chrome") != std::string::npos;
  return automation_profile_dir(chrome ? "chrome-automation" : "edge-automation", env);
}

// Only the profile name comes from the user's configuration; the data folder is the automation
// one. The "--user-data-dir=" text must stay exactly as has_argument looks for it, or lock_holder
// stops recognising browsers from earlier runs.
std::vector<std::string> browser_launch_args(const EdgeConfig& config, const std::string& automation_dir, bool as_root) {
  const auto profile = resolve_profile_dir(config).second;
  std::vector<std::string> args = {
      "--user-data-dir=" + automation_dir,
      "--profile-directory=" + profile,
      "--remote-debugging-port=" + port_text(config),
      "--remote-allow-origins=http://127.0.0.1:" + port_text(config),
      "--no-first-run",
      "--no-default-browser-check",
      config.window_visible ? "--window-position=100,100" : "--window-position=10000,10000",
      "--window-size=1920,1080",
  };
  if (!config.window_visible) args.push_back("--headless");
  // Chromium refuses to start as root while its sandbox is on.
  if (as_root) args.push_back("--no-sandbox");
  // Opening a blank page gives get_page_ws_url the kind of page it prefers.
  args.push_back("about:blank");
  return args;
}

bool own_browser_running(const std::string& automation_dir) { return !own_browsers(automation_dir).empty(); }

// Only sends the signal and returns at once, so callers poll own_browser_running to learn the
// outcome. A browser that does not lead its own group is signalled alone, because its group may
// hold unrelated processes.
void end_own_browser(const std::string& automation_dir, bool force) {
  for (const pid_t pid : own_browsers(automation_dir)) {
    const int sig = force ? SIGKILL : SIGTERM;
    // Started by us in a group of its own: the group holds its helpers too.
    if (getpgid(pid) == pid) {
      ::kill(-pid, sig);
    } else {
      ::kill(pid, sig);
    }
  }
}

// True only for a 2xx reply whose body is a JSON array with at least one entry. A cancelled run
// also gives false, so callers must check the flag before they take false to mean that the port is
// unusable.
bool check_debug_port(const EdgeConfig& config, const BrowserOptions& options) {
  if (automation_cancelled()) return false;
  const auto& log = options.log;
  const auto url = page_list_url(config);
  log("[Browser Manager] 检查端口: " + url);
  auto reply = devtools_request(config.debug_port, "GET", "/json", stoppable_request(options.request_deadline));
  if (!reply) {
    log("[Browser Manager] ❌ 端口检查失败: " + url + " - 错误类型: " + reply.error());
    return false;
  }
  const auto status = std::to_string(reply->status) + " " + reply->reason;
  log("[Browser Manager] 端口响应状态: " + status);
  if (reply->status < 200 || reply->status > 299) {
    log("[Browser Manager] ❌ 端口响应状态不是成功: " + status);
    return false;
  }
  // With exceptions turned off, bad JSON comes back as a discarded value, which has to be tested
  // before any other use.
  auto value = Json::parse(reply->body, nullptr, false);
  if (value.is_discarded()) {
    log("[Browser Manager] ❌ 解析 JSON 失败: invalid JSON");
    return false;
  }
  log("[Browser Manager] 端口响应内容: " + dump_sorted(value));
  if (!value.is_array()) {
    log("[Browser Manager] ⚠️ 端口响应不是数组: " + dump_sorted(value));
    return false;
  }
  log("[Browser Manager] 找到 " + std::to_string(value.size()) + " 个页面");
  if (value.empty()) {
    log("[Browser Manager] ⚠️ 端口响应为空数组");
    return false;
  }
  log("[Browser Manager] ✅ 端口可用，找到 " + std::to_string(value.size()) + " 个页面");
  return true;
}

// Searches the list twice, so a blank page wins wherever it stands: with a news page first and
// "about:blank" second, the second is returned. Only when no blank page has a WebSocket URL does
// the first usable page get taken, whatever it shows.
Result<std::string> get_page_ws_url(const EdgeConfig& config, const BrowserOptions& options) {
  if (automation_cancelled()) return fail("已取消");
  const auto& log = options.log;
  log("[Browser Manager] 获取 CDP WebSocket URL...");
  log("[Browser Manager] 请求 CDP 页面列表: " + page_list_url(config));
  auto reply = devtools_request(config.debug_port, "GET", "/json", stoppable_request(options.request_deadline));
  if (!reply) {
    log("[Browser Manager] ❌ 无法连接到 CDP 端口: " + reply.error());
    return fail("无法连接到 CDP 端口: " + reply.error());
  }
  auto pages = Json::parse(reply->body, nullptr, false);
  if (pages.is_discarded() || !pages.is_array()) {
    const std::string why = pages.is_discarded() ? "invalid JSON" : "expected a JSON array";
    log("[Browser Manager] ❌ 解析 CDP 响应失败: " + why);
    return fail("解析 CDP 响应失败: " + why);
  }
  log("[Browser Manager] 找到 " + std::to_string(pages.size()) + " 个 CDP 页面");
  const auto is_page = [](const Json& e) { return e.is_object() && e.contains("type") && e["type"] == "page"; };
  const auto has_ws = [](const Json& e) { return e.contains("webSocketDebuggerUrl") && e["webSocketDebuggerUrl"].is_string(); };
  for (std::size_t n = 0; n < pages.size(); ++n) {
    const auto& e = pages[n];
    if (!is_page(e) || !e.contains("url") || !e["url"].is_string()) continue;
    const std::string url = e["url"];
    log("[Browser Manager] 页面 " + std::to_string(n) + ": " + url);
    // rfind with position 0 is a prefix test, so new-tab addresses with a trailing slash or more
    // text match too.
    const bool blank = url == "about:blank" || url.rfind("edge://newtab", 0) == 0 || url.rfind("chrome://newtab", 0) == 0 ||
                       url.rfind("chrome://new-tab-page", 0) == 0;
    if (blank && has_ws(e)) {
      log("[Browser Manager] ✅ 选择空白页/新标签页 WebSocket URL");
      return e["webSocketDebuggerUrl"].get<std::string>();
    }
  }
  // This pass does not look at "url", so a page entry that lacks one can still be chosen.
  for (const auto& e : pages) {
    if (is_page(e) && has_ws(e)) {
      log("[Browser Manager] ⚠️ 未找到空白页/新标签页，使用第一个可用页面(type=page)");
      return e["webSocketDebuggerUrl"].get<std::string>();
    }
  }
  log("[Browser Manager] ❌ 没有找到可用的 CDP 页面");
  return fail("没有找到可用的 CDP 页面");
}

Result<void> launch_browser(const EdgeConfig& config, const BrowserOptions& options) {
  if (automation_cancelled()) return fail("已取消");
  const auto& log = options.log;
  const auto profile = resolve_profile_dir(config).second;
  const bool chrome = config.browser_type == BrowserType::chrome || lower(config.executable_path).find("chrome") != std::string::npos;
  log(chrome ? "[Browser Manager] Chrome：改用专用自动化目录（规避默认 profile 的 CDP 限制）"
             : "[Browser Manager] Edge：改用专用自动化目录（规避默认 profile 的 CDP 限制）");
  const auto dir = automation_folder(config, options.env);
  log("[Browser Manager] 准备启动浏览器...");
  log("[Browser Manager] 可执行文件: " + config.executable_path);
  log("[Browser Manager] 用户数据目录: " + dir);
  log("[Browser Manager] Profile: " + profile);
  log("[Browser Manager] CDP 端口: " + port_text(config));
  const auto args = browser_launch_args(config, dir, geteuid() == 0);
  std::string line = config.executable_path;
  for (const auto& a : args) line += " " + a;
  log("[Browser Manager] 完整启动命令: " + line);
  log("[Browser Manager] 正在启动 Edge 进程...");

  int pipe_fds[2];
  // Both ends close on exec, so children do not inherit them by accident. A stray copy of the
  // write end would keep the drain from ever reaching end of input. The copy that dup2 makes for
  // stderr lacks the flag and survives.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    const std::string why = std::strerror(errno);
    log("[Browser Manager] ❌ 启动 Edge 失败: " + why);
    return fail("启动 Edge 失败: " + why);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group whose id is its own pid. end_own_browser
  // relies on this to reach the helper processes as well.
  posix_spawnattr_setpgroup(&attr, 0);
  // argv only borrows the characters of config and args, so both must stay alive and unchanged
  // until posix_spawn returns.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(config.executable_path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, config.executable_path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up its write end next, whether or not the spawn worked. If it kept it, the
  // drain would wait for end of input even after the browser had gone.
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    // posix_spawn returns the error number instead of setting errno, so rc is what gets
    // translated.
    const std::string why = std::strerror(rc);
    log("[Browser Manager] ❌ 启动 Edge 失败: " + why);
    return fail("启动 Edge 失败: " + why);
  }
  {
    std::lock_guard lock(started_mutex());
    // Recorded before the drain thread starts. Otherwise a browser that exits at once could be
    // drained first, and the record written afterwards would never be cleared.
    started_record() = StartedBrowser{pid, dir};
  }
  log("[Browser Manager] ✅ Edge 进程已启动，PID: Some(" + std::to_string(pid) + ")");
  // The drain outlives the call, so it writes to the native log, never the caller's sink.
  std::thread(drain_browser_stderr, pipe_fds[0], pid, console_log()).detach();
  return {};
}

// Returns the WebSocket URL of a page once the port answers. The pauses go through Clock::sleep,
// which takes no cancel condition, so a stop is noticed at the next flag check after a pause.
// Validation comes first, so a bad configuration fails before any running browser is ended.
Result<std::string> ensure_browser(const EdgeConfig& config, const BrowserOptions& options) {
  const auto& log = options.log;
  auto& clock = *options.clock;
  const auto& s = options.schedule;
  const auto cancelled = [] { return automation_cancelled(); };
  log("[Browser Manager] 开始确保 Edge 运行...");
  if (cancelled()) return fail("已取消");
  if (auto valid = validate_browser_config(config); !valid) {
    log("[Browser Manager] ❌ 配置验证失败: " + valid.error());
    return fail(valid.error());
  }
  log("[Browser Manager] 检查端口 " + port_text(config) + " 是否可用...");
  // Any browser answering on the port is reused, whoever started it and whatever folder it uses.
  if (check_debug_port(config, options)) {
    log("[Browser Manager] ✅ 端口已有 Edge 在运行且 CDP 服务正常，直接复用");
    clock.sleep(s.reuse_pause);
    return get_page_ws_url(config, options);
  }
  // check_debug_port is also false after a stop, so the flag is read again here before anything is
  // ended.
  if (cancelled()) return fail("已取消");
  log("[Browser Manager] 端口不可用或返回错误，关闭自动化浏览器进程后重新启动...");
  const auto dir = automation_folder(config, options.env);
  const auto image = image_name(config);
  for (int attempt = 1; attempt <= s.end_attempts; ++attempt) {
    log("[Browser Manager] 第 " + std::to_string(attempt) + " 次关闭自动化浏览器进程（" + image + "）...");
    // The first attempt sends SIGTERM, so the browser can shut down in order; later ones send
    // SIGKILL. With nothing running, the loop ends after one round. Running out of attempts is no
    // error, and the launch still goes ahead.
    end_own_browser(dir, attempt > 1);
    clock.sleep(s.end_pause);
    if (own_browser_running(dir)) {
      log("[Browser Manager] ⚠️ " + image + " 进程仍在运行，继续重试...");
      continue;
    }
    log("[Browser Manager] ✅ 自动化浏览器进程已关闭（" + image + "）");
    break;
  }
  bool released = false;
  for (int k = 0; k < s.release_checks; ++k) {
    if (!port_open(config.debug_port)) {
      log("[Browser Manager] ✅ CDP 端口已释放");
      released = true;
      break;
    }
    log("[Browser Manager] 端口 " + port_text(config) + " 仍有进程监听");
    if (k == 0) log("[Browser Manager] 等待 CDP 端口释放...");
    clock.sleep(s.release_pause);
  }
  // A port still in use does not end the run; the readiness checks after the launch decide.
  if (!released) log("[Browser Manager] ⚠️ CDP 端口可能仍被占用");
  clock.sleep(s.before_launch);
  if (cancelled()) return fail("已取消");
  log("[Browser Manager] 启动新的 Edge 实例...");
  if (auto launched = launch_browser(config, options); !launched) {
    log("[Browser Manager] ❌ 启动 Edge 失败: " + launched.error());
    return fail(launched.error());
  }
  log("[Browser Manager] Edge 已启动，等待 CDP 端口就绪...");
  log("[Browser Manager] 等待 5 秒让 Edge 完全启动...");
  // The readiness phase has its own budget, the start wait and the pauses
  // (5 s + 40 × 0.5 s): a port that accepts and never answers cannot stretch
  // it with its request deadlines, since each check gets only what is left.
  const auto ready_by = clock.now() + s.after_launch + s.ready_checks * s.ready_pause;
  const auto left = [&] { return std::chrono::duration_cast<Millis>(ready_by - clock.now()); };
  clock.sleep(s.after_launch);
  if (cancelled()) return fail("已取消");
  // Ends on whichever comes first, the number of checks or the time budget. Slow checks use up the
  // budget, so fewer of them may run.
  for (int i = 0; i < s.ready_checks && left() > Millis(0); ++i) {
    if (cancelled()) return fail("已取消");
    // Logs every fourth check with a running number: i = 0, 4 and 8 print 1, 2 and 3.
    if (i % 4 == 0) log("[Browser Manager] 第 " + std::to_string(i / 4 + 1) + " 次检查端口...");
    BrowserOptions check = options;
    // The copy is made afresh in each round because the time left shrinks. With 300 ms left and a
    // 2 s request deadline, the check gets 300 ms.
    check.request_deadline = std::min(options.request_deadline, left());
    if (check_debug_port(config, check)) {
      log("[Browser Manager] ✅ CDP 端口已就绪");
      clock.sleep(s.ready_settle);
      // Uses the caller's options again, so fetching the URL gets the full request deadline and
      // not the shortened one.
      return get_page_ws_url(config, options);
    }
    if (i > 0 && i % 20 == 0) log("[Browser Manager] 等待中... (" + std::to_string(i) + "/40)");
    // The check may have overrun the budget and left a negative rest, which is raised to zero; a
    // rest shorter than the usual pause cuts the pause down to it.
    clock.sleep(std::clamp(left(), Millis(0), s.ready_pause));
  }
  log("[Browser Manager] ❌ Edge 启动超时（已等待约 25 秒）");
  log("[Browser Manager] 提示：请检查 Edge 是否已正确启动，以及 CDP 端口 " + port_text(config) + " 是否被占用");
  return fail("Edge 启动超时，无法连接到 CDP 端口");
}

}  // namespace lumdra::browser
